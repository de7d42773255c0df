#include "apps/cube.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "tests/apps/app_fixture.h"
#include "tests/apps/golden.h"

namespace {

uint32_t bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The three sums are formed in single precision; the expected bits were
// worked out once from the float additions (6.27f is 0x40C8A3D7, the full
// turn 0x40C90FDB). A sum at or past the full turn loses one full turn and
// keeps the rest, it is not reset to 0.
TEST(CubeAngles, StepAndWrapByTheFullTurn) {
  struct {
    float before;
    uint32_t x, y, z;
  } cases[] = {
      {0.0f, 0x3C8EFA35, 0x3CD67750, 0x3D0EFA35},  // the increments themselves
      {0.5f, 0x3F0477D2, 0x3F06B3BA, 0x3F08EFA3},  // far from the turn
      {6.25f, 0x40C88EFA, 0x40C8D677, 0x3AE19000}, // only z reaches the turn
      {6.27f, 0x3B8BD800, 0x3C54E600, 0x3CB1F000}, // all three wrap
      {std::bit_cast<float>(0x40C90FDBu), 0x3C8EFA00, 0x3CD67700, 0x3D0EFA00},
  };
  for (auto c : cases) {
    cube_angles a = cube_advance({c.before, c.before, c.before});
    EXPECT_EQ(bits(a.x), c.x) << c.before;
    EXPECT_EQ(bits(a.y), c.y) << c.before;
    EXPECT_EQ(bits(a.z), c.z) << c.before;
  }
}

// A 160 x 160 record with its own buffer, for drawing without a host.
struct bare_window {
  kwin w;
  uint32_t pix[CUBE_SIZE * CUBE_SIZE];
  bare_window() {
    w.width = w.height = CUBE_SIZE;
    w.pix = pix;
    w.rop = 0;
    for (uint32_t& v : pix) v = 0x123456;
  }
};

TEST(CubeFrame, FirstFrameSortsFarthestFirstAndFillsTheThreeFacingFaces) {
  static bare_window b;
  cube_trace t{};
  cube_draw(&b.w, cube_advance({0, 0, 0}), &t);
  EXPECT_EQ(std::vector<int32_t>(t.order, t.order + 6), (std::vector<int32_t>{0, 4, 3, 5, 2, 1}));
  EXPECT_EQ(std::vector<int32_t>(t.filled, t.filled + t.nfilled), (std::vector<int32_t>{5, 2, 1}));
  EXPECT_EQ(b.pix[0], 0u);                    // cleared
  EXPECT_EQ(b.pix[80 * 160 + 80], 0x00FF00u); // the green face is nearest
}

cube_view view_with(int32_t stale) {
  cube_view v{};
  v.scale = 150;
  v.distance = 400;
  v.cx = v.cy = 80;
  v.rows = CUBE_SIZE;
  for (int32_t i = 0; i < CUBE_SIZE; i++) v.left[i] = v.right[i] = stale;
  return v;
}

// Fills a quadrilateral of four projected corners and reports the pixels set.
int32_t fill_count(cube_vertex (&c)[4], cube_view* view, bare_window* b) {
  cube_face f{4, 0xFF0000, 0, {&c[0], &c[1], &c[2], &c[3]}};
  cube_fill(&b->w, view, &f);
  int32_t n = 0;
  for (uint32_t v : b->pix) n += v == 0xFF0000;
  return n;
}

// Corners on one row leave nothing of this polygon in the tables; what the
// tables hold from an earlier polygon must not be drawn.
TEST(CubeFill, OneRowPolygonDrawsNothing) {
  static bare_window b;
  cube_view view = view_with(40);
  view.right[50] = 120;
  cube_vertex c[4] = {{0, 0, 0, 30, 50}, {0, 0, 0, 90, 50}, {0, 0, 0, 60, 50}, {0, 0, 0, 10, 50}};
  EXPECT_EQ(fill_count(c, &view, &b), 0);
}

TEST(CubeFill, SpansRunBetweenBothTablesAndRowsOutsideTheRasterAreSkipped) {
  struct {
    cube_vertex c[4];
    int32_t pixels;
  } cases[] = {
      // an upright square, corners included: 11 x 11
      {{{0, 0, 0, 10, 10}, {0, 0, 0, 20, 10}, {0, 0, 0, 20, 20}, {0, 0, 0, 10, 20}}, 121},
      // the same corners in the other turning sense
      {{{0, 0, 0, 10, 10}, {0, 0, 0, 10, 20}, {0, 0, 0, 20, 20}, {0, 0, 0, 20, 10}}, 121},
      // a bar from row -40 to row 200: only rows 0..159 are written, 3 wide
      {{{0, 0, 0, 70, -40}, {0, 0, 0, 72, -40}, {0, 0, 0, 72, 200}, {0, 0, 0, 70, 200}}, 480},
  };
  static bare_window b;
  for (auto& c : cases) {
    for (uint32_t& v : b.pix) v = 0;
    cube_view view = view_with(-1000);
    EXPECT_EQ(fill_count(c.c, &view, &b), c.pixels);
  }
}

constexpr uint64_t FNV_START = 0xCBF29CE484222325u; // FNV-1a, 64 bits

// The digest h carried on over a frame's pixels, each pixel one step.
uint64_t digest(uint64_t h, const bare_window& b) {
  for (uint32_t v : b.pix) h = (h ^ v) * 0x100000001B3u;
  return h;
}

// The angles of frame n of the animation (frame 1 the first the cube shows).
cube_angles frame_angles(int32_t n) {
  cube_angles a{0, 0, 0};
  for (int32_t i = 0; i < n; i++) a = cube_advance(a);
  return a;
}

// The digest of frames first .. first + CUBE_RUN - 1, frame by frame.
constexpr int32_t CUBE_RUN = 1200; // one minute of frames
uint64_t run_digest(int32_t first) {
  static bare_window b;
  cube_angles a = frame_angles(first - 1);
  uint64_t h = FNV_START;
  for (int32_t i = 0; i < CUBE_RUN; i++) {
    a = cube_advance(a);
    cube_draw(&b.w, a, nullptr);
    h = digest(h, b);
  }
  return h;
}

// The first four minutes of the animation, a minute a test, are the
// pictures the x87's long double draws, on every processor: the digests
// were taken once on the x87.
class CubeRun : public ::testing::TestWithParam<int32_t> {};

TEST_P(CubeRun, FramesAreTheX87s) {
  const uint64_t x87[4] = {0x064BD3F055996D90u, 0x9A4EDE8B25DDCE45u, 0x3274AE7A88621181u,
                           0x4616747C2C1F7344u};
  EXPECT_EQ(run_digest(GetParam() * CUBE_RUN + 1), x87[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Minutes, CubeRun, ::testing::Range(0, 4));

// Frame 4604114 (some 64 hours in) is one where IEEE quadruple precision,
// the long double of aarch64, draws 58 pixels other than the x87 does.
TEST(CubeFrame, FrameWhereAWiderFormatDrawsOtherPixelsIsTheX87s) {
  static bare_window b;
  cube_draw(&b.w, frame_angles(4604114), nullptr);
  EXPECT_EQ(digest(FNV_START, b), 0xD27A20C14E67D401u);
}

class Cube : public AppTest {
protected:
  kpcb* p = nullptr;
  cube_ctx* c = nullptr;

  void SetUp() override {
    AppTest::SetUp();
    p = start(cube_spawn, "cube", "run 3");
    c = reinterpret_cast<cube_ctx*>(p->ctx);
    ASSERT_EQ(step(p), 1);
    ASSERT_TRUE(shown(p));
  }
};

TEST_F(Cube, OneFrameAdvancesTheAnglesAndWaitsOnePeriod) {
  kwin* w = window(p);
  EXPECT_EQ(w->width, 160);
  EXPECT_EQ(w->height, 160);
  EXPECT_STREQ(w->title, "#1 cube");
  int64_t base = p->base_us;
  EXPECT_EQ(step(p), KSTEP_WAIT | 1);
  EXPECT_EQ(bits(c->theta_x), 0x3C8EFA35u);
  EXPECT_EQ(bits(c->theta_y), 0x3CD67750u);
  EXPECT_EQ(bits(c->theta_z), 0x3D0EFA35u);
  EXPECT_EQ(p->wake_us, base + 50000);
  EXPECT_EQ(p->base_us, base + 50000);
}

// Frames that cost 7 ms each (of the fake clock, between the wake and the
// frame's end) keep the 50 ms period: every wake time is the last one plus
// 50000 us, so 10 s hold 200 frames, 20.0 a second, whatever a frame costs.
TEST_F(Cube, FramesThatCostTimeKeepThePeriod) {
  constexpr int32_t COST_MS = 7, PERIOD_MS = 50, FRAMES = 200;
  int64_t first = p->base_us;
  for (int32_t i = 0; i < FRAMES; i++) {
    int64_t before = p->base_us;
    ktest_time::advance(COST_MS);
    ASSERT_EQ(step(p), KSTEP_WAIT | 1);
    ASSERT_EQ(p->wake_us, before + PERIOD_MS * 1000) << "frame " << i;
    ktest_time::advance(PERIOD_MS - COST_MS); // to the wake time
  }
  EXPECT_EQ(p->wake_us, first + int64_t(FRAMES) * PERIOD_MS * 1000);
}

// The first frame as the host shows it, against the picture checked by eye.
TEST_F(Cube, FirstFrameMatchesTheGoldenPicture) {
  step(p);
  std::vector<uint32_t> f;
  frame(p, &f);
  golden_expect({"cube_frame1.txt", 0, {{0, 0, CUBE_SIZE, CUBE_SIZE}}, true}, f.data(), CUBE_SIZE,
                CUBE_SIZE);
}

} // namespace
