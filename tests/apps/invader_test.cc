#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tests/apps/app_fixture.h"
#include "tests/apps/golden.h"

namespace {

constexpr int32_t W = 324, H = 228;
constexpr uint32_t CYAN = 0x00FFFF, GREEN = 0x00FF00, YELLOW = 0xFFFF00;

struct box {
  int32_t x0, y0, x1, y1; // inclusive; x0 > x1 when empty
  bool operator==(const box&) const = default;
};

// The smallest box around the pixels of `colour` inside the region.
box bounds(const uint32_t* pix, uint32_t colour, box region) {
  box b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int32_t y = region.y0; y <= region.y1; y++)
    for (int32_t x = region.x0; x <= region.x1; x++) {
      if (pix[y * W + x] != colour) continue;
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
  return b;
}

int32_t count(const uint32_t* pix, uint32_t colour) {
  int32_t n = 0;
  for (int32_t i = 0; i < W * H; i++) n += pix[i] == colour;
  return n;
}

class Invader : public AppTest {
protected:
  kpcb* p = nullptr;
  invader_ctx* g = nullptr;

  void SetUp() override {
    AppTest::SetUp();
    p = start(invader_spawn, "invader", "run 5");
    g = reinterpret_cast<invader_ctx*>(p->ctx);
    ASSERT_EQ(step(p), 1); // open
    ASSERT_EQ(step(p), 2); // new game
    ASSERT_EQ(step(p), 3); // new stage
    ASSERT_TRUE(shown(p));
  }

  int32_t frame_step() { return invader_steps[3](p->ctx, 0); }
  int32_t logic() { return invader_steps[4](p->ctx, 0); }
  const uint32_t* pix() { return window(p)->pix; }

  // Fires from column fx and runs logic steps until the laser is gone.
  int32_t fire_and_fly(int32_t fx) {
    g->fx = fx;
    EXPECT_TRUE(press(p, VK_SPACE));
    int32_t steps = 0;
    do logic(), steps++;
    while (g->ly != 0 && steps < 20);
    return steps;
  }
};

TEST_F(Invader, StartScreen) {
  EXPECT_EQ(frame_step(), KSTEP_WAIT | 4);
  EXPECT_EQ(p->wake_us, p->born_us + 1024000);
  std::vector<uint32_t> f;
  frame(p, &f);
  EXPECT_EQ(app_text(f, W, 34, 2, 32), "SCORE:00000000     HIGH:00000000");
  // The fighter's cell box is 146..169 x 210..225; its lit pixels keep a
  // black border of one column on each side and one row below.
  EXPECT_EQ(bounds(f.data(), CYAN, {0, 0, W - 1, H - 1}), (box{147, 210, 168, 224}));
  // Five invaders on each of rows 1 to 6, at columns 8, 13, 18, 23, 28, all
  // drawn from the same sprite.
  const int32_t cols[] = {8, 13, 18, 23, 28};
  box first = bounds(f.data(), GREEN, {66, 18, 97, 33});
  EXPECT_EQ(first, (box{67, 19, 96, 32}));
  for (int32_t row = 1; row <= 6; row++)
    for (int32_t col : cols) {
      int32_t x = 2 + 8 * col, y = 2 + 16 * row;
      EXPECT_EQ(bounds(f.data(), GREEN, {x, y, x + 31, y + 15}),
                (box{first.x0 - 66 + x, first.y0 - 18 + y, first.x1 - 66 + x, first.y1 - 18 + y}))
          << "row " << row << " column " << col;
    }
  int32_t per_sprite = 0;
  for (int32_t y = 18; y < 34; y++)
    for (int32_t x = 66; x < 98; x++) per_sprite += f[size_t(y * W + x)] == GREEN;
  EXPECT_EQ(count(f.data(), GREEN), 30 * per_sprite);
}

TEST_F(Invader, FighterMovesWithTheLastArrowAndStaysInsideColumns0To37) {
  struct {
    int32_t fx;
    std::vector<uint32_t> keys;
    int32_t after;
  } cases[] = {
      {18, {VK_LEFT}, 17},
      {18, {VK_RIGHT}, 19},
      {0, {VK_LEFT}, 0},
      {37, {VK_RIGHT}, 37},
      {36, {VK_RIGHT}, 37},
      {18, {VK_LEFT, VK_RIGHT}, 19},
      {18, {VK_RIGHT, 'A', VK_LEFT}, 17},
      {18, {'A'}, 18},
  };
  for (auto& c : cases) {
    g->fx = c.fx;
    for (uint32_t k : c.keys) ASSERT_TRUE(press(p, k, k == 'A' ? KM_LSHIFT : 0));
    EXPECT_EQ(logic(), 3);
    EXPECT_EQ(g->fx, c.after) << "from " << c.fx;
    EXPECT_EQ(kwin_peekkey(window(p)), 0u); // every pending event consumed
  }
}

TEST_F(Invader, FiringStartsTheCooldownAndSpacesDuringItAreIgnored) {
  g->fx = 10;
  ASSERT_TRUE(press(p, VK_SPACE));
  ASSERT_TRUE(press(p, VK_SPACE)); // a second space in the same logic step
  logic();
  EXPECT_EQ(g->lx, 11);
  EXPECT_EQ(g->ly, 12); // fired in row 13 and moved before it is drawn
  EXPECT_EQ(g->lwait, 15);
  g->fx = 20;
  for (int32_t i = 1; i < 15; i++) {
    ASSERT_TRUE(press(p, VK_SPACE));
    logic();
    EXPECT_EQ(g->lx, 11) << "logic step " << i << " after the shot";
    EXPECT_EQ(g->lwait, 15 - i);
  }
  // The fifteenth logic step after the shot may fire again.
  ASSERT_TRUE(press(p, VK_SPACE));
  logic();
  EXPECT_EQ(g->lx, 21);
  EXPECT_EQ(g->ly, 12);
  EXPECT_EQ(g->lwait, 15);
}

TEST_F(Invader, LaserIsDrawnInTheMiddleOfItsCell) {
  g->fx = 2; // laser in column 3, left of the formation
  ASSERT_TRUE(press(p, VK_SPACE));
  logic();
  frame_step();
  EXPECT_EQ(bounds(pix(), YELLOW, {0, 0, W - 1, H - 1}), (box{29, 195, 30, 208}));
}

// The formation's lowest row is playfield row 6; from column 17 the laser
// (column 18) meets grid cell (5, 11), the left column of an invader.
TEST_F(Invader, HitRemovesTheInvaderAndItsGapsAndScores) {
  g->point = 7;
  EXPECT_EQ(fire_and_fly(17), 7);
  EXPECT_EQ(g->score, 7);
  EXPECT_EQ(g->point, 8);
  EXPECT_EQ(g->high, 7);
  const int8_t row5[26] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 0, 0,
                           0, 0, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0};
  EXPECT_EQ(std::vector<int8_t>(g->grid[5], g->grid[5] + 26), std::vector<int8_t>(row5, row5 + 26));
  for (int32_t r = 0; r < 5; r++) EXPECT_EQ(g->grid[r][11], 1);
}

// A laser in a gap column passes between the invaders (collisions are per
// cell) and leaves the playfield after row 1.
TEST_F(Invader, MissLowersPointByTenButNotBelowOne) {
  struct {
    int32_t gap, point, after;
  } cases[] = {{0, 5, 1}, {5, 10, 1}, {10, 11, 1}, {15, 15, 5}, {20, 1, 1}, {25, 30, 20}};
  for (auto c : cases) {
    g->point = c.point;
    g->lwait = 0;
    g->mwait = 100; // the formation holds still during the flight
    EXPECT_EQ(fire_and_fly(g->ix + c.gap - 1), 13) << "gap " << c.gap;
    EXPECT_EQ(g->point, c.after) << "from " << c.point;
    EXPECT_EQ(g->score, 0);
  }
}

TEST_F(Invader, FormationRestsMwait0LogicStepsBetweenMoves) {
  g->mwait0 = g->mwait = 3;
  const int32_t ix[] = {7, 7, 7, 8, 8, 8, 8, 9};
  for (int32_t want : ix) {
    logic();
    EXPECT_EQ(g->ix, want);
  }
}

TEST_F(Invader, HitInTheFirstStepIsNeverDrawn) {
  g->iy = 7; // lowest invaders in row 12
  g->fx = 7; // laser in column 8, an invader's left column
  ASSERT_TRUE(press(p, VK_SPACE));
  logic();
  EXPECT_EQ(g->ly, 0);
  EXPECT_EQ(g->score, 1);
  frame_step();
  EXPECT_EQ(count(pix(), YELLOW), 0);
}

TEST_F(Invader, ClearedStagesSpeedUpTheFormation) {
  // The last invader is shot; the frame after finds every row empty.
  for (int32_t r = 0; r < 6; r++)
    for (int32_t j = 0; j < 26; j++)
      g->grid[r][j] = r == 5 && j >= 11 && j <= 14 ? int8_t(j - 10) : 0;
  fire_and_fly(17);
  ASSERT_EQ(g->score, 1);
  int64_t base = p->base_us;
  EXPECT_EQ(frame_step(), KSTEP_WAIT | 2);
  EXPECT_EQ(g->ibot, -1);
  EXPECT_EQ(p->wake_us, base + 1024000);
  EXPECT_EQ(g->mwait0, 14);
  const int32_t later[] = {10, 7, 5, 4, 3, 2, 2};
  for (int32_t m : later) {
    EXPECT_EQ(invader_steps[2](p->ctx, 0), 3);
    EXPECT_EQ(g->mwait, g->mwait0);
    EXPECT_EQ(g->grid[0][1], 1);
    for (int32_t r = 0; r < 6; r++)
      for (int32_t j = 0; j < 26; j++) g->grid[r][j] = 0;
    EXPECT_EQ(frame_step(), KSTEP_WAIT | 2);
    EXPECT_EQ(g->mwait0, m);
  }
  EXPECT_EQ(g->score, 1); // the score carries over
}

TEST_F(Invader, FormationMarchesTurnsAndEndsTheGameOnlyAtASide) {
  struct {
    int32_t ix, idir, iy;
    int32_t ret, ix_after, iy_after, idir_after;
  } cases[] = {
      {5, 1, 7, 3, 6, 7, 1},    // lowest row 12, not at a side: marches on
      {14, 1, 6, 3, 14, 7, -1}, // at the right side above row 12: down and back
      {0, -1, 6, 3, 0, 7, 1},   // at the left side
      {14, 1, 7, 5, 15, 7, 1},  // at the right side in row 12: game over
      {0, -1, 7, 5, -1, 7, -1}, // at the left side in row 12
  };
  for (auto c : cases) {
    g->ix = c.ix, g->idir = c.idir, g->iy = c.iy, g->mwait = 0;
    EXPECT_EQ(logic(), c.ret);
    EXPECT_EQ(g->ix, c.ix_after);
    EXPECT_EQ(g->iy, c.iy_after);
    EXPECT_EQ(g->idir, c.idir_after);
    EXPECT_EQ(g->mwait, g->mwait0);
  }
  std::vector<uint32_t> f;
  frame(p, &f);
  EXPECT_EQ(app_text(f, W, 122, 98, 9), "GAME OVER");
}

TEST_F(Invader, EnterStartsANewGameAndTheHighScoreIsKept) {
  g->score = 41, g->high = 41, g->point = 9, g->mwait0 = 5, g->fx = 3;
  g->ix = 14, g->iy = 7, g->mwait = 0;
  p->state = logic();
  ASSERT_EQ(p->state, 5);
  int64_t base = p->base_us;
  ASSERT_TRUE(press(p, 'X', KM_LSHIFT));
  ASSERT_TRUE(press(p, VK_RETURN));
  EXPECT_EQ(step(p), KSTEP_WAIT | 5); // one key per period: the X
  EXPECT_EQ(p->wake_us, base + 128000);
  EXPECT_EQ(step(p), 1); // the Enter
  EXPECT_EQ(step(p), 2);
  EXPECT_EQ(g->score, 0);
  EXPECT_EQ(g->point, 1);
  EXPECT_EQ(g->mwait0, 20);
  EXPECT_EQ(g->fx, 18);
  EXPECT_EQ(step(p), 3);
  EXPECT_EQ(g->ix, 7);
  EXPECT_EQ(g->iy, 1);
  EXPECT_EQ(step(p), KSTEP_WAIT | 4);
  std::vector<uint32_t> f;
  frame(p, &f);
  EXPECT_EQ(app_text(f, W, 34, 2, 32), "SCORE:00000000     HIGH:00000041");
}

TEST_F(Invader, NewStageForgetsKeysPressedBefore) {
  ASSERT_TRUE(press(p, VK_SPACE));
  ASSERT_TRUE(press(p, VK_LEFT));
  EXPECT_EQ(invader_steps[2](p->ctx, 0), 3);
  EXPECT_EQ(kwin_peekkey(window(p)), 0u);
}

// Frames of the game against their pictures under golden/, pixel for pixel:
// the sprites with their black pixels, the white score line, the yellow
// laser, the red GAME OVER, and black everywhere else.
class InvaderPicture;
struct invader_scene {
  const char* name;
  void (InvaderPicture::*play)(); // brings the game to the frame to compare
  golden_pic pic;
};

void PrintTo(const invader_scene& s, std::ostream* os) {
  *os << s.name;
}

class InvaderPicture : public Invader, public ::testing::WithParamInterface<invader_scene> {
public:
  void start_screen() { frame_step(); }
  // Fired from column 17, the laser (column 18) rises six rows to row 7,
  // below the invader at grid cell (5, 11), which its next step hits.
  void laser() {
    g->fx = 17;
    ASSERT_TRUE(press(p, VK_SPACE));
    for (int32_t i = 0; i < 6; i++) logic();
    frame_step();
  }
  void hit() {
    laser();
    logic();
    ASSERT_EQ(g->score, 1);
    frame_step();
  }
  // The formation at the right side with its lowest live row in row 12.
  void game_over(int32_t bottom_rows_gone) {
    for (int32_t r = 6 - bottom_rows_gone; r < 6; r++)
      std::fill(std::begin(g->grid[r]), std::end(g->grid[r]), 0);
    g->ix = 14, g->iy = 7 + bottom_rows_gone, g->mwait = 0;
    frame_step();
    ASSERT_EQ(logic(), 5);
  }
  void game_over_full() { game_over(0); }
  void game_over_thinned() { game_over(1); }
  // The last invader is shot; the frame after shows an empty playfield.
  void cleared() {
    for (int32_t r = 0; r < 6; r++)
      for (int32_t j = 0; j < 26; j++)
        g->grid[r][j] = r == 5 && j >= 11 && j <= 14 ? int8_t(j - 10) : 0;
    fire_and_fly(17);
    ASSERT_EQ(frame_step(), KSTEP_WAIT | 2);
  }
};

// A picture with a rest colour covers the whole frame; the others look only
// at what their frame changes.
constexpr golden_crop SCORE = {34, 2, 256, 16};      // the score line
constexpr golden_crop FORMATION = {66, 18, 192, 96}; // at ix 7, iy 1
constexpr golden_crop FIGHTER18 = {146, 210, 24, 16}, FIGHTER17 = {138, 210, 24, 16};
constexpr golden_crop LASER = {146, 114, 8, 96};  // column 18 from row 7 down to row 12
constexpr golden_crop OVER = {122, 98, 192, 112}; // GAME OVER above a formation at ix 14
constexpr golden_crop OVER_TOP = {122, 98, 192, 32};

const invader_scene invader_scenes[] = {
    {"start",
     &InvaderPicture::start_screen,
     {"invader_start.txt", '.', {SCORE, FORMATION, FIGHTER18}, false}},
    {"laser", &InvaderPicture::laser, {"invader_laser.txt", 0, {LASER, FIGHTER17}, false}},
    {"hit", &InvaderPicture::hit, {"invader_hit.txt", '.', {SCORE, FORMATION, FIGHTER17}, false}},
    {"game_over",
     &InvaderPicture::game_over_full,
     {"invader_game_over.txt", 0, {SCORE, OVER_TOP}, false}},
    {"game_over_thinned",
     &InvaderPicture::game_over_thinned,
     {"invader_game_over_thinned.txt", '.', {SCORE, OVER, FIGHTER18}, false}},
    {"cleared", &InvaderPicture::cleared, {"invader_cleared.txt", '.', {SCORE, FIGHTER17}, false}},
};

TEST_P(InvaderPicture, FrameMatchesItsPicture) {
  (this->*GetParam().play)();
  if (HasFatalFailure()) return;
  std::vector<uint32_t> f;
  frame(p, &f);
  golden_expect(GetParam().pic, f.data(), W, H);
}

INSTANTIATE_TEST_SUITE_P(Frames, InvaderPicture, ::testing::ValuesIn(invader_scenes),
                         [](const ::testing::TestParamInfo<invader_scene>& i) {
                           return std::string(i.param.name);
                         });

// A logic step sets twait to 40: every frame after it waits 40 ms for the
// next logic step. A new stage sets 1024 again, so the first logic step of
// each stage comes 1024 ms after its first frame. Each wait counts from the
// last wake, however late the step before it ran.
TEST_F(Invader, FrameWaitsTwaitCountedFromTheLastWake) {
  enum { NOTHING, LOGIC, LATE_LOGIC, CLEAR, STAGE };
  struct {
    int before;
    int32_t ret, ms;
  } cases[] = {
      {NOTHING, KSTEP_WAIT | 4, 1024},  {LOGIC, KSTEP_WAIT | 4, 40},
      {LATE_LOGIC, KSTEP_WAIT | 4, 40}, {LOGIC, KSTEP_WAIT | 4, 40},
      {CLEAR, KSTEP_WAIT | 2, 1024},    {STAGE, KSTEP_WAIT | 4, 1024},
      {LOGIC, KSTEP_WAIT | 4, 40},      {LOGIC, KSTEP_WAIT | 4, 40},
  };
  int i = 0;
  for (auto c : cases) {
    switch (c.before) {
    case LATE_LOGIC: ktest_time::advance(25); [[fallthrough]];
    case LOGIC: ASSERT_EQ(logic(), 3); break;
    case CLEAR:
      for (auto& row : g->grid) std::fill(std::begin(row), std::end(row), 0);
      break;
    case STAGE: ASSERT_EQ(invader_steps[2](p->ctx, 0), 3); break;
    }
    int64_t base = p->base_us;
    EXPECT_EQ(frame_step(), c.ret) << "frame " << i;
    EXPECT_EQ(p->wake_us, base + 1000 * int64_t(c.ms)) << "frame " << i;
    EXPECT_EQ(p->base_us, p->wake_us) << "frame " << i;
    i++;
  }
}

// The game ends at a side when the lowest row that still holds an invader is
// in playfield row 12; rows emptied from the bottom let the formation descend
// further, an empty row above a live one does not. The frame finds the lowest
// live row (ibot) before the logic step tests it.
TEST_F(Invader, GameOverTakesTheLowestLiveRow) {
  struct {
    const char* rows; // grid rows 0 to 5: '#' full, '1' one invader left, '.' empty
    int32_t iy, ret;
  } cases[] = {
      {"######", 7, 5}, {"#####.", 7, 3}, {"#####.", 8, 5},  {"####..", 8, 3},  {"####..", 9, 5},
      {"##.###", 7, 5}, {"#####1", 7, 5}, {"#.....", 11, 3}, {"#.....", 12, 5}, {".....1", 7, 5},
  };
  for (auto c : cases) {
    for (int32_t r = 0; r < 6; r++)
      for (int32_t j = 0; j < 26; j++)
        g->grid[r][j] =
            c.rows[r] == '#' || (c.rows[r] == '1' && j >= 16 && j < 20) ? int8_t(j % 5) : 0;
    g->ibot = 5;
    ASSERT_EQ(frame_step(), KSTEP_WAIT | 4) << c.rows;
    g->ix = 14, g->idir = 1, g->iy = c.iy, g->mwait = 0;
    EXPECT_EQ(logic(), c.ret) << c.rows << " iy " << c.iy;
    EXPECT_EQ(g->iy, c.ret == 5 ? c.iy : c.iy + 1) << c.rows << " iy " << c.iy;
    EXPECT_EQ(g->ix, c.ret == 5 ? 15 : 14) << c.rows << " iy " << c.iy;
  }
}

// Without a laser in flight nothing is hit, also when set has moved the
// formation up to row 0 where the last laser's column meets an invader.
TEST_F(Invader, NoLaserNoHit) {
  g->iy = 0, g->lx = 8, g->ly = 0;
  logic();
  EXPECT_EQ(g->score, 0);
  EXPECT_EQ(g->grid[0][1], 1);
}

// The shell's set can place the formation off the playfield. Sprites are
// clipped to the window: what lies inside is drawn, nothing else. The buffer
// is swapped for one with guard zones around it, so that any write outside
// the window's pixels shows.
TEST_F(Invader, FormationOffTheFieldIsClippedToTheWindow) {
  constexpr size_t GUARD = 64 * 1024;
  constexpr uint32_t CANARY = 0xDEADBEEF;
  std::vector<uint32_t> buf(GUARD + size_t(W * H) + GUARD, CANARY);
  kwin* w = window(p);
  uint32_t* own = w->pix;
  w->pix = buf.data() + GUARD;
  // The first invader's column starts at pixel 66; sprite row 14 is lit at
  // columns 2..9, sprite row 1 at columns 12..19.
  struct {
    int32_t iy;
    int32_t probe_x, probe_y; // a pixel that shows a clipped sprite, or -1
  } cases[] = {
      {-1, 68, 0},   // grid row 0: sprite rows 14, 15 in window rows 0, 1
      {-3, 68, 0},   // grid row 2 likewise, rows 0 and 1 wholly outside
      {12, 78, 227}, // grid row 2: sprite rows 0, 1 in window rows 226, 227
      {20, -1, -1},  {-40, -1, -1}, {INT_MIN, -1, -1}, {INT_MAX, -1, -1},
  };
  for (auto c : cases) {
    g->ix = 7;
    g->iy = c.iy;
    EXPECT_EQ(frame_step(), KSTEP_WAIT | 4);
    if (c.probe_x >= 0) {
      EXPECT_EQ(w->pix[c.probe_y * W + c.probe_x], GREEN) << "iy " << c.iy;
    } else {
      EXPECT_EQ(count(w->pix, GREEN), 0) << "iy " << c.iy;
    }
    size_t bad = 0;
    for (size_t i = 0; i < GUARD; i++)
      bad += (buf[i] != CANARY) + (buf[buf.size() - 1 - i] != CANARY);
    EXPECT_EQ(bad, 0u) << "iy " << c.iy;
    // The formation goes on descending at each side: the game-over test is
    // an equality that a formation past row 12 never meets.
    g->ix = 14, g->idir = 1, g->mwait = 0;
    EXPECT_EQ(logic(), 3) << "iy " << c.iy;
  }
  w->pix = own;
}

// The same through the shell's set: the game goes on with the formation
// partly above the window, then wholly below it.
TEST_F(SysTest, InvaderSetOfIyOffTheField) {
  ASSERT_TRUE(ksys::enter("run 5"));
  int win = ksys::wait_window("#1 invader");
  ASSERT_GE(win, 0);
  static std::vector<uint32_t> f(size_t(W * H));
  auto green_rows = [&](int32_t y0, int32_t y1) {
    kst_frame(win, f.data(), int32_t(f.size()), nullptr, nullptr);
    int32_t n = 0;
    for (int32_t y = y0; y <= y1; y++)
      for (int32_t x = 0; x < W; x++) n += f[size_t(y * W + x)] == GREEN;
    return n;
  };
  // The formation rests after its next move, so that it cannot reach a side
  // and descend while a slow run (a sanitizer, a loaded machine) looks.
  ASSERT_TRUE(ksys::enter("set 1 mwait0 1000000"));
  ASSERT_TRUE(ksys::enter("set 1 iy -1"));
  EXPECT_TRUE(ksys::run_until([&] { return green_rows(0, 1) > 0; }));
  ASSERT_TRUE(ksys::enter("set 1 iy 30"));
  EXPECT_TRUE(ksys::run_until([&] { return green_rows(0, H - 1) == 0; }));
  EXPECT_GE(reinterpret_cast<invader_ctx*>(kproc_tbl[1].ctx)->iy, 30);
}

} // namespace
