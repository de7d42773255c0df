// The view's picture, checked on its pixels: each live lane in its row in
// slot order with the idle lane last, each bar over the pixel columns its
// times fall in at every time scale, in its lane's colour, and nothing of
// an earlier incarnation of the slot. Bars are laid on whole columns, so
// that every column they touch is wholly covered at any scale.
#include "program/kview_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program/kscreen.h"
#include "program/kview_model.h"
#include "tests/program/ktrace_rec.h"

namespace {

constexpr kpace_now RUNNING = {false, 1, 0};
// Past the widest axis, and not on a column's edge at any scale.
constexpr int64_t NOW_US = 60654321;

std::vector<uint32_t> pix(size_t(KVIEW_W) * KVIEW_H);

uint32_t at(int32_t x, int32_t y) {
  return pix[size_t(y) * KVIEW_W + size_t(x)];
}

// The time axis as kview_draw lays it for NOW_US at scale ms.
struct axis {
  int64_t us_px, left;
  explicit axis(int32_t ms)
      : us_px(int64_t(ms) * 1000), left(kview_edge_us(NOW_US, ms) - int64_t(KVIEW_GW) * us_px) {}
  int64_t time(int32_t col) const { return left + col * us_px; } // axis column 0..KVIEW_GW-1
};

void spawn(int16_t slot, int32_t tid, int64_t ts, const char* name) {
  ktrace_ev e = ktrace_rec(KTR_SPAWN, slot, tid, ts, name, KQ_READY);
  e.a[0] = 4000;
  kview_model_apply(e);
}

// A slice of the lane's process (an idle sleep for KVIEW_IDLE) over axis
// columns [c0, c1).
void bar(const axis& a, int16_t slot, int32_t tid, int32_t c0, int32_t c1) {
  ktrace_ev e = ktrace_rec(slot == KVIEW_IDLE ? KTR_IDLE : KTR_SLICE, slot, tid, a.time(c0));
  e.dur = a.time(c1) - a.time(c0);
  e.dur_k = 4000;
  kview_model_apply(e);
}

void draw(int32_t ms) {
  kview_draw(pix.data(), NOW_US, RUNNING, ms);
}

// The pixel rows a bar fills in text row r.
int32_t bar_top(int32_t r) {
  return r * KVIEW_ROW + KVIEW_BAR_Y0;
}
int32_t bar_bottom(int32_t r) {
  return r * KVIEW_ROW + KVIEW_BAR_Y1; // past the bar
}

// The first place in axis columns [c0, c1) of text row r where the bar's
// rows do not show `colour` (want true) or do (want false), or "".
std::string bar_differs(int32_t r, int32_t c0, int32_t c1, uint32_t colour, bool want) {
  for (int32_t c = c0; c < c1; c++)
    for (int32_t y = bar_top(r); y < bar_bottom(r); y++)
      if ((at(KVIEW_GX + c, y) == colour) != want)
        return "column " + std::to_string(c) + " pixel row " + std::to_string(y);
  return "";
}

// Lanes in slots 1 and 4 and the idle lane; one bar each, apart.
struct lane_case {
  int16_t slot;
  int32_t tid;
  int32_t row; // text row the lane must take
  int32_t c0, c1;
};
const lane_case lanes[] = {
    {1, 1, KVIEW_LANE_ROW, 10, 60},
    {4, 2, KVIEW_LANE_ROW + 1, 60, 61},
    {KVIEW_IDLE, 0, KVIEW_LANE_ROW + 2, 200, KVIEW_GW},
};

TEST(ViewDraw, BarsLieInTheirLanesColumnsAtEveryScale) {
  for (int32_t i = 0; i < KVIEW_SCALE_N; i++) {
    int32_t ms = KVIEW_SCALES[i];
    axis a(ms);
    int64_t edge = kview_edge_us(NOW_US, ms); // now, down to a whole column
    EXPECT_EQ(edge % a.us_px, 0) << ms;
    EXPECT_TRUE(edge <= NOW_US && NOW_US - edge < a.us_px) << ms;
    kview_model_reset(0);
    spawn(1, 1, 0, "cube");
    spawn(4, 2, 0, "mandel");
    for (const lane_case& l : lanes) bar(a, l.slot, l.tid, l.c0, l.c1);
    draw(ms);
    for (const lane_case& l : lanes) {
      uint32_t colour = kview_colour(l.slot);
      SCOPED_TRACE(std::to_string(ms) + " ms a pixel, slot " + std::to_string(l.slot));
      EXPECT_EQ(bar_differs(l.row, l.c0, l.c1, colour, true), "");
      EXPECT_EQ(bar_differs(l.row, l.c0 - 1, l.c0, colour, false), "");
      if (l.c1 < KVIEW_GW) {
        EXPECT_EQ(bar_differs(l.row, l.c1, l.c1 + 1, colour, false), "");
      }
      for (int32_t y : {bar_top(l.row) - 1, bar_bottom(l.row)})
        EXPECT_NE(at(KVIEW_GX + l.c0 + 1, y), colour) << "pixel row " << y;
      // No lane's bar shows in another lane's row.
      for (const lane_case& o : lanes)
        if (o.row != l.row) {
          EXPECT_EQ(bar_differs(o.row, l.c0, l.c1, colour, false), "");
        }
    }
  }
}

// Each lane's text sits in its row and its lane's colour: every lit pixel
// of the label's cells is that colour, and the row reads back as the name
// and `ps`'s letter.
TEST(ViewDraw, LanesAreLabelledInTheirColour) {
  kview_model_reset(0);
  spawn(1, 1, 0, "cube");
  spawn(4, 2, 0, "mandel");
  draw(KVIEW_SCALES[KVIEW_SCALE_DEFAULT]);
  std::string text(size_t(kscreen_text(pix.data(), KVIEW_W, KVIEW_H, nullptr, 0)) + 1, 0);
  kscreen_text(pix.data(), KVIEW_W, KVIEW_H, text.data(), int32_t(text.size()));
  const int32_t cols = KVIEW_W / 8 + 1; // characters of a text row and its '\n'
  for (const lane_case& l : lanes) {
    std::string row = text.substr(size_t(l.row * cols), size_t(cols - 1));
    const char* name = l.slot == 1 ? "#1 cube" : l.slot == 4 ? "#4 mandel" : "idle";
    EXPECT_EQ(row.substr(0, std::string(name).size()), name) << row;
    if (l.slot != KVIEW_IDLE) {
      EXPECT_EQ(row[13], kview_letter(kview_m.lane[l.slot])) << row;
    }
    uint32_t colour = kview_colour(l.slot), lit = 0;
    for (int32_t y = l.row * KVIEW_ROW; y < (l.row + 1) * KVIEW_ROW; y++)
      for (int32_t x = 0; x < KVIEW_GX; x++) {
        uint32_t p = at(x, y);
        if (p != at(KVIEW_W - 1, y)) { // not the ground
          EXPECT_EQ(p, colour) << "slot " << l.slot << " pixel " << x << "," << y;
          lit++;
        }
      }
    EXPECT_GT(lit, 0u) << "slot " << l.slot;
  }
}

// Lanes of different slots differ in colour, and none is the ground's.
TEST(ViewDraw, LaneColoursTellNeighboursApart) {
  kview_model_reset(0);
  draw(KVIEW_SCALES[KVIEW_SCALE_DEFAULT]);
  uint32_t ground = at(KVIEW_W - 1, KVIEW_H / 2);
  for (int32_t s = 0; s < KVIEW_LANES; s++) {
    EXPECT_NE(kview_colour(s), ground) << s;
    if (s > 0) {
      EXPECT_NE(kview_colour(s), kview_colour(s - 1)) << s;
    }
  }
}

// A slot's new process starts with an empty lane: the bars of the one
// before it are not drawn, though the model still holds them.
TEST(ViewDraw, AnEarlierIncarnationsBarsAreNotDrawn) {
  int32_t ms = KVIEW_SCALES[KVIEW_SCALE_DEFAULT];
  axis a(ms);
  kview_model_reset(0);
  spawn(2, 1, 0, "cube");
  bar(a, 2, 1, 100, 150);
  spawn(2, 2, a.time(160), "mandel");
  bar(a, 2, 2, 170, 180);
  draw(ms);
  uint32_t colour = kview_colour(2);
  EXPECT_EQ(bar_differs(KVIEW_LANE_ROW, 100, 150, colour, false), "");
  EXPECT_EQ(bar_differs(KVIEW_LANE_ROW, 170, 180, colour, true), "");
}

// The time to a wake is whole milliseconds cut as ps cuts its figures:
// 12.999 ms to go reads 12ms, and a wake due reads 0ms.
TEST(ViewDraw, TheTimeToAWakeIsCutAsPsCutsIt) {
  const struct {
    int64_t left_us;
    const char* want;
  } table[] = {{12999, "w 12ms"}, {13000, "w 13ms"}, {999, "w 0ms"}, {0, "w 0ms"}, {-500, "w 0ms"}};
  for (const auto& c : table) {
    kview_model_reset(0);
    spawn(1, 1, NOW_US - 1000, "cube");
    ktrace_ev e = ktrace_rec(KTR_SLICE, 1, 1, NOW_US - 900, "cube", KTE_WAIT);
    e.dur = 100, e.dur_k = 4000;
    kview_model_apply(e);
    ktrace_ev w = ktrace_rec(KTR_WAIT, 1, 1, NOW_US - 800, "cube");
    w.a[0] = c.left_us + 800;
    kview_model_apply(w);
    draw(2);
    std::vector<char> out(size_t(KVIEW_W / 8 + 1) * (KVIEW_H / 16) + 1);
    kscreen_text(pix.data(), KVIEW_W, KVIEW_H, out.data(), int32_t(out.size()));
    std::string t = out.data();
    std::string lane = t.substr(t.find("#1 cube"), 40);
    EXPECT_NE(lane.find(c.want), std::string::npos) << c.left_us << ": " << lane;
  }
}

} // namespace

// One picture of a sequence drawn into a kept buffer: the model it shows,
// the moment, the scale and the caption.
struct scene {
  int32_t lanes;  // processes in slots 0.., each with a bar and a mark
  int64_t now_us; // the moment drawn
  int32_t ms;     // the time scale
  const char* caption;
  bool paused;
  bool forget = false; // the buffer is scribbled on before, its cover no longer known
};

void show(const scene& s) {
  kview_model_reset(0);
  axis a(s.ms);
  for (int16_t i = 0; i < s.lanes; i++) {
    spawn(i, i + 1, 0, i % 2 ? "mandel" : "a long process name");
    bar(a, i, i + 1, 20 * i, 20 * i + 90);
    kview_model_apply(ktrace_rec(KTR_KEY, i, i + 1, a.time(20 * i + 5)));
    ktrace_ev q = ktrace_rec(KTR_QUEUES, 0, 0, a.time(30 * i));
    q.a[0] = i, q.a[1] = s.lanes - i;
    kview_model_apply(q);
  }
  bar(a, KVIEW_IDLE, 0, 400, KVIEW_GW);
  std::snprintf(kview_words.caption, sizeof kview_words.caption, "%s", s.caption);
  kview_words.holding = s.caption[0] != 0;
}

// Pictures drawn one over another into a kept buffer come out as each one
// drawn alone into a fresh buffer, and every pixel that changed from one
// to the next lies in the spans the cover names as changed.
TEST(ViewDraw, APictureDrawnOverTheLastIsThePictureAlone) {
  const scene table[] = {
      {12, NOW_US, 5, "A lesson's caption, long enough to reach the middle", false},
      {2, NOW_US + 1234567, 1, "", false},
      {15, NOW_US + 2345678, 20, "short", true},
      {0, NOW_US + 2400000, 2, "", false},
      {3, NOW_US + 2400000, 10, "", true},
      {5, NOW_US + 2500000, 2, "after a scribble", false, true},
      {1, NOW_US + 2600000, 5, "", false},
  };
  static kview_cover kept;
  kept = kview_cover{};
  std::vector<uint32_t> buf(pix.size(), 0xABCDEF), last;
  for (size_t i = 0; i < std::size(table); i++) {
    const scene& s = table[i];
    SCOPED_TRACE("picture " + std::to_string(i));
    show(s);
    if (s.forget) std::fill(buf.begin(), buf.end(), 0x5A5A5A), kept.known = false, last.clear();
    kview_draw(buf.data(), s.now_us, kpace_now{s.paused, 1, 0}, s.ms, &kept);
    kview_draw(pix.data(), s.now_us, kpace_now{s.paused, 1, 0}, s.ms);
    size_t wrong = 0, outside = 0;
    for (int32_t y = 0; y < KVIEW_H; y++)
      for (int32_t x = 0; x < KVIEW_W; x++) {
        size_t k = size_t(y) * KVIEW_W + size_t(x);
        wrong += buf[k] != pix[k];
        bool changed = last.empty() || last[k] != buf[k];
        outside += changed && (x < kept.c0[y] || x >= kept.c1[y]);
      }
    EXPECT_EQ(wrong, 0u) << "pixels unlike the picture drawn alone";
    EXPECT_EQ(outside, 0u) << "changed pixels outside the changed spans";
    kview_cover_shown(&kept);
    last = buf;
  }
  kview_words = kview_lesson{};
}
