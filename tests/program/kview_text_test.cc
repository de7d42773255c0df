// The scheduler view as text, from a model fed records by hand: its lanes'
// names and letters as characters, a slice as cells in its lane's colour
// where the axis has its time, a mark as its character, the queue lengths
// as digits; and the room it is given used.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/kparam.h"
#include "program/kview_draw.h"
#include "program/kview_model.h"
#include "program/kview_text.h"

namespace {

constexpr int64_t NOW = 10000000;                 // system time of the picture, 10 s
constexpr int32_t MS_PX = 2;                      // the default scale
constexpr int64_t SPAN = KVIEW_GW * MS_PX * 1000; // the axis' microseconds

ktrace_ev ev(uint8_t kind, int16_t slot, int64_t ts, const char* name) {
  ktrace_ev e{};
  e.kind = kind, e.slot = slot, e.ts = ts, e.name = name, e.tid = slot + 1;
  return e;
}

class KviewText : public ::testing::Test {
protected:
  std::vector<khost_cell> cells;
  int32_t cols = 0, rows = 0;

  void SetUp() override {
    kview_model_reset(0);
    ktrace_ev s = ev(KTR_SPAWN, 0, NOW - SPAN, "console");
    s.b = KQ_READY, s.a[0] = 4000;
    kview_model_apply(s);
    s = ev(KTR_SPAWN, 1, NOW - SPAN / 2, "cube");
    s.b = KQ_READY, s.a[0] = 4000;
    kview_model_apply(s);
    // The cube's one slice, a tenth of the axis long, ending in a wait.
    ktrace_ev sl = ev(KTR_SLICE, 1, NOW - SPAN / 4, "cube");
    sl.dur = SPAN / 10, sl.b = KTE_WAIT, sl.dur_k = 4000;
    kview_model_apply(sl);
    ktrace_ev q = ev(KTR_QUEUES, 0, NOW - SPAN / 4, nullptr);
    q.a[0] = 1, q.a[1] = 1, q.a[2] = 0;
    kview_model_apply(q);
  }

  void draw(int32_t c, int32_t r) {
    cols = c, rows = r;
    cells.assign(size_t(c) * size_t(r), khost_cell{});
    kview_text_draw(cells.data(), c, r, NOW, kpace_now{}, MS_PX);
  }
  std::string row(int32_t y) {
    std::string s;
    for (int32_t x = 0; x < cols; x++) s += char(cells[size_t(y * cols + x)].ch);
    return s;
  }
  const khost_cell& at(int32_t x, int32_t y) { return cells[size_t(y * cols + x)]; }
  // The row whose text begins with `start`; -1 when none does.
  int32_t row_of(const std::string& start) {
    for (int32_t y = 0; y < rows; y++)
      if (row(y).rfind(start, 0) == 0) return y;
    return -1;
  }
};

TEST_F(KviewText, LanesAreTextAndSlicesAreCellsOnTheAxis) {
  for (int32_t c : {39, 80, 200}) {
    SCOPED_TRACE(c);
    draw(c, 22);
    EXPECT_EQ(row(0).rfind("Kolvar-6R scheduler  t=10.000 s", 0), 0u) << row(0);
    int32_t con = row_of("#0 console"), cube = row_of("#1 cube"), idle = row_of("idle");
    ASSERT_GE(con, 0);
    ASSERT_EQ(cube, con + 1);
    ASSERT_EQ(idle, cube + 1);
    EXPECT_EQ(row(cube).substr(13, 1), "w") << row(cube);
    // The axis: the columns after the label, the last ending at now.
    int32_t x0 = c >= KVIEW_TEXT_WIDE ? 32 : 15, axis = c - x0;
    int32_t from = x0 + int32_t((SPAN * 3 / 4) * axis / SPAN);
    int32_t to = x0 + int32_t((SPAN * 3 / 4 + SPAN / 10) * axis / SPAN);
    // Cells wholly inside the slice are in the cube's colour, cells outside
    // it are empty; the two it shares with the time around it show its
    // colour, or a dot of it, by how much of them it ran.
    for (int32_t x = x0; x < c; x++) {
      const khost_cell& k = at(x, cube);
      bool edge = x == from || x == to;
      bool filled = k.bg == kview_colour(1), dot = k.ch == '.' && k.ink == kview_colour(1);
      bool empty = k.bg == 0 && k.ch == ' ';
      EXPECT_TRUE(x > from && x < to ? filled
                  : edge             ? filled || dot || empty
                                     : k.bg == 0)
          << "column " << x;
    }
    // The cube's spawn, at the axis' middle.
    EXPECT_EQ(at(x0 + axis / 2, cube).ch, uint32_t(KVIEW_MARK_SPAWN)) << row(cube);
    // One ready from the slice on, one waiting.
    int32_t ready = row_of("ready");
    ASSERT_GT(ready, idle);
    EXPECT_EQ(at(c - 1, ready).ch, uint32_t('1')) << row(ready);
    EXPECT_EQ(at(x0, ready).ch, uint32_t(' ')) << row(ready);
    EXPECT_EQ(row(21).rfind("keys: Space pause/run", 0), 0u) << row(21);
  }
}

// A lane that runs a moment in each of many cells, as the idle console
// does, reads as nearly empty: dots of its colour, no cell filled.
TEST_F(KviewText, ACellShowsHowMuchOfItTheLaneRan) {
  draw(80, 22);
  int32_t x0 = 32, axis = 80 - x0;
  int64_t cell = SPAN / axis;
  for (int32_t i = 0; i < axis; i += 2) {
    ktrace_ev sl = ev(KTR_SLICE, 0, NOW - SPAN + i * cell + cell / 4, "console");
    sl.dur = cell / 10, sl.b = KTE_WAIT, sl.dur_k = 4000;
    kview_model_apply(sl);
  }
  draw(80, 22);
  int32_t con = row_of("#0 console");
  ASSERT_GE(con, 0);
  int32_t dots = 0;
  for (int32_t x = x0; x < 80; x++) {
    EXPECT_NE(at(x, con).bg, kview_colour(0)) << "column " << x << " filled by a tenth of it";
    dots += at(x, con).ch == '.' && at(x, con).ink == kview_colour(0);
  }
  EXPECT_GE(dots, axis / 2 - 2);
}

// The view keeps to the room: on a short one the lanes and the keys stay,
// the rest goes.
TEST_F(KviewText, AShortRoomKeepsTheLanesAndTheKeys) {
  draw(80, 6);
  EXPECT_EQ(row_of("#0 console"), 2);
  EXPECT_EQ(row_of("idle"), 4);
  EXPECT_EQ(row_of("keys:"), 5);
  EXPECT_EQ(row_of("ready"), -1);
}

// A lesson's caption, and the hint of its hold, below the lanes.
TEST_F(KviewText, ALessonsCaptionIsARowOfText) {
  std::snprintf(kview_words.caption, sizeof kview_words.caption, "%s", "the cube waits");
  kview_words.holding = true;
  draw(80, 22);
  int32_t at = row_of("the cube waits (Space goes on)");
  EXPECT_EQ(at, row_of("idle") + 1);
  kview_words = kview_lesson{};
}

} // namespace
