// Clipped drawing primitives, their unclipped stores and the flood fill.
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>

#include "display/kgr.h"
#include "mem/kmlc0.h"
#include "tests/display/kgr_canvas.h"
#include "tests/support/ktest_name.h"

namespace {

// Each test draws on a kgr_canvas, a window record over its own pixel buffer, and compares the set
// of pixels that changed since an earlier snap with a set computed independently. That expected
// set comes from plain rectangle arithmetic, a hand-written list or picture, a formula, or the
// unclipped form drawn on a larger canvas. Clipped forms get boxes and lines that leave the
// buffer, often with a check that the guard words survived; unclipped forms only get shapes that
// fit. Many tests select XOR, so that a pixel drawn twice drops out of the changed set. INK
// differs from the paper colours and has bit 31 clear, so drawing it is visible.
constexpr uint32_t INK = 0x0000FF00;

struct pset_case {
  int32_t x, y;
  uint32_t colour;
  uint8_t rop;
  // The paper value 0x00F0F0F0 doubles as the mark for "nothing drawn", so a case whose operation
  // really yields that value could not be told apart from one that is rejected.
  uint32_t want; // the pixel at (x, y) afterwards; PAPER-coloured when unchanged
};

// gtest accepts only letters, digits and underscores in a parameter name and requires names to be
// unique within an instantiation. `want` is not part of the name, so two cases that differ only in
// `want` would clash.
std::string name_of(const pset_case& c) {
  return "x" + ktest_n(c.x) + "_y" + ktest_n(c.y) + "_c" + ktest_hex(c.colour) + "_rop" +
         ktest_n(c.rop);
}

// gtest finds this overload by argument-dependent lookup and prints the case by name in failure
// messages instead of dumping its bytes.
void PrintTo(const pset_case& c, std::ostream* os) {
  *os << name_of(c);
}

class Pset : public ::testing::TestWithParam<pset_case> {};

// The plot rule: bounds, bit 31 and the four raster operations; any other
// rop leaves the pixel.
TEST_P(Pset, FollowsThePlotRule) {
  const pset_case& k = GetParam();
  kgr_canvas c(8, 6, 0x00F0F0F0);
  c.win.rop = k.rop;
  auto before = c.snap();
  kgr_pset(&c.win, c.pix, k.x, k.y, k.colour);
  // changed() looks only at the window's own pixels, so a stray store before or after the buffer
  // shows up in guards_intact() alone.
  kgr_pts ch = c.changed(before);
  EXPECT_TRUE(c.guards_intact());
  if (k.want == 0x00F0F0F0) {
    EXPECT_TRUE(ch.empty());
    return;
  }
  // Comparing the whole set, not just one pixel, also proves that no neighbour was touched.
  EXPECT_EQ(ch, (kgr_pts{{k.x, k.y}}));
  EXPECT_EQ(c.at(k.x, k.y), k.want);
}

// The canvas is 8 x 6, so x = 8 and y = 6 are the first coordinates outside and (7, 5) is the last
// one inside. The results follow byte by byte from paper F0F0F0 and colour FF00FF: OR gives
// FFF0FF, AND gives F000F0 and XOR gives 0FF00F. Operations 4 and 255 are not among the four known
// ones.
INSTANTIATE_TEST_SUITE_P(Rule, Pset,
                         ::testing::Values(pset_case{-1, 0, INK, KROP_COPY, 0x00F0F0F0},
                                           pset_case{8, 0, INK, KROP_COPY, 0x00F0F0F0},
                                           pset_case{0, -1, INK, KROP_COPY, 0x00F0F0F0},
                                           pset_case{0, 6, INK, KROP_COPY, 0x00F0F0F0},
                                           pset_case{INT32_MIN, INT32_MAX, INK, KROP_COPY,
                                                     0x00F0F0F0},
                                           pset_case{0, 0, 0x80000000, KROP_COPY, 0x00F0F0F0},
                                           pset_case{2, 3, 0xFFFFFFFF, KROP_XOR, 0x00F0F0F0},
                                           pset_case{0, 0, 0x00FF00FF, KROP_COPY, 0x00FF00FF},
                                           pset_case{7, 5, 0x00FF00FF, KROP_COPY, 0x00FF00FF},
                                           pset_case{2, 3, 0x00FF00FF, KROP_OR, 0x00FFF0FF},
                                           pset_case{2, 3, 0x00FF00FF, KROP_AND, 0x00F000F0},
                                           pset_case{2, 3, 0x00FF00FF, KROP_XOR, 0x000FF00F},
                                           pset_case{2, 3, 0x00FF00FF, 4, 0x00F0F0F0},
                                           pset_case{2, 3, 0x00FF00FF, 255, 0x00F0F0F0}),
                         [](const auto& i) { return name_of(i.param); });

// Size comes before position, the same order as the arguments of the drawing calls and of
// kgr_rect_pts. Swapping the pairs would still compile.
struct rect_case {
  int32_t w, h, x, y;
};

std::string name_of(const rect_case& c) {
  return "w" + ktest_n(c.w) + "_h" + ktest_n(c.h) + "_x" + ktest_n(c.x) + "_y" + ktest_n(c.y);
}

void PrintTo(const rect_case& c, std::ostream* os) {
  *os << name_of(c);
}

class FillClip : public ::testing::TestWithParam<rect_case> {};

TEST_P(FillClip, DrawsTheRectangleInsideTheBuffer) {
  const rect_case& r = GetParam();
  kgr_canvas c(12, 10);
  auto before = c.snap();
  kgr_fill_clip(&c.win, c.pix, r.w, r.h, r.x, r.y, INK);
  // kgr_rect_pts works in 64 bits and clamps before looping, so the expected set stays right and
  // small even for sizes near INT32_MAX.
  EXPECT_EQ(c.changed(before), kgr_rect_pts(r.w, r.h, r.x, r.y, 12, 10));
  EXPECT_TRUE(c.guards_intact());
  kgr_fill_clip(&c.win, c.pix, r.w, r.h, r.x, r.y, 0x80FFFFFF);
  EXPECT_EQ(c.changed(before), kgr_rect_pts(r.w, r.h, r.x, r.y, 12, 10)) << "transparent";
}

// Partly and wholly hidden boxes on all four sides, empty and negative sizes, and edges that do
// not fit in 32 bits. For example {4, 3, 10, 2} leaves columns 10 and 11 of rows 2 to 4. The last
// case ends at INT32_MIN + 5 + INT32_MAX = 4, so rows 0 to 3 of columns 0 and 1 are drawn.
const rect_case kClipRects[] = {
    {4, 3, 2, 2},
    {4, 3, -2, 2},
    {4, 3, 10, 2},
    {4, 3, 2, -2},
    {4, 3, 2, 8},
    {20, 20, -4, -4},
    {12, 10, 0, 0},
    {0, 3, 2, 2},
    {3, 0, 2, 2},
    {-5, 3, 2, 2},
    {3, -5, 2, 2},
    {4, 3, 12, 0},
    {4, 3, 0, 10},
    {4, 3, -4, 0},
    {4, 3, 0, -3},
    {INT32_MAX, INT32_MAX, 3, 4},
    {INT32_MAX, 2, INT32_MIN, 0},
    {INT32_MAX, 2, INT32_MAX, 0},
    {2, INT32_MAX, 0, INT32_MIN + 5},
};

INSTANTIATE_TEST_SUITE_P(Edges, FillClip, ::testing::ValuesIn(kClipRects),
                         [](const auto& i) { return name_of(i.param); });

// The outline of a w x h box: whole box when thin, else its border.
kgr_pts outline(int64_t w, int64_t h, int64_t x, int64_t y, int32_t width, int32_t height) {
  // This also takes zero and negative sizes, for which kgr_rect_pts returns an empty set.
  if (w <= 1 || h <= 1) return kgr_rect_pts(w, h, x, y, width, height);
  kgr_pts all = kgr_rect_pts(w, h, x, y, width, height), out;
  // The test is against the box's real edges, not the clipped ones, so cutting a box at the buffer
  // edge adds no border there. The 14 x 12 box at (-1, -1) has its edges at columns -1 and 12 and
  // rows -1 and 10, so nothing of it is expected.
  for (const kgr_pt& p : all)
    if (p.first == x || p.first == x + w - 1 || p.second == y || p.second == y + h - 1)
      out.insert(p);
  return out;
}

class BoxClip : public ::testing::TestWithParam<rect_case> {};

// XOR shows every pixel drawn exactly once: a pixel drawn twice would come
// back to the paper colour.
TEST_P(BoxClip, DrawsEachOutlinePixelOnce) {
  const rect_case& r = GetParam();
  kgr_canvas c(12, 10);
  c.win.rop = KROP_XOR;
  auto before = c.snap();
  kgr_box_clip(&c.win, c.pix, r.w, r.h, r.x, r.y, INK);
  kgr_pts want = outline(r.w, r.h, r.x, r.y, 12, 10);
  EXPECT_EQ(c.changed(before), want);
  for (const kgr_pt& p : want) EXPECT_EQ(c.at(p.first, p.second), kgr_canvas::PAPER ^ INK);
  // The second, identical XOR call must cancel the first one exactly and bring back every paper
  // pixel.
  kgr_box_clip(&c.win, c.pix, r.w, r.h, r.x, r.y, INK);
  EXPECT_TRUE(c.changed(before).empty());
  EXPECT_TRUE(c.guards_intact());
}

// A width or height of 1 or 2 is where opposite sides coincide or touch, so drawing the four sides
// carelessly would hit corners twice. For the 6 x 6 box at (9, 7) only its top left part shows:
// three pixels of row 7 and three of column 9 share a corner, making five.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BoxClip,
    ::testing::Values(rect_case{1, 5, 3, 2}, rect_case{5, 1, 3, 2}, rect_case{2, 2, 3, 3},
                      rect_case{2, 5, 3, 3}, rect_case{6, 4, 2, 3}, rect_case{12, 10, 0, 0},
                      rect_case{14, 12, -1, -1}, rect_case{6, 6, -3, -2}, rect_case{6, 6, 9, 7},
                      rect_case{0, 4, 1, 1}, rect_case{4, -1, 1, 1},
                      rect_case{INT32_MAX, INT32_MAX, -5, -5},
                      rect_case{INT32_MAX, INT32_MAX, 4, 5}, rect_case{INT32_MAX, 3, INT32_MAX, 2}),
    [](const auto& i) { return name_of(i.param); });

TEST(Box, StoresTheSameOutlineIgnoringRop) {
  // kgr_box does not clip, so each of these boxes must lie wholly inside the 12 x 10 canvas. The 3
  // x 0 box expects no pixel at all.
  for (rect_case r : {rect_case{1, 5, 3, 2}, rect_case{2, 2, 0, 0}, rect_case{6, 4, 2, 3},
                      rect_case{12, 10, 0, 0}, rect_case{3, 0, 1, 1}}) {
    kgr_canvas c(12, 10);
    c.win.rop = KROP_AND;
    auto before = c.snap();
    // The colour has bit 31 set, which the clipped forms treat as transparent, but here it must be
    // stored as it is. Had AND been applied, the pixels would read 0x00123456 & 0x80000001 = 0.
    kgr_box(&c.win, c.pix, r.w, r.h, r.x, r.y, 0x80000001);
    kgr_pts want = outline(r.w, r.h, r.x, r.y, 12, 10);
    EXPECT_EQ(c.changed(before), want) << r.w << "x" << r.h;
    for (const kgr_pt& p : want) EXPECT_EQ(c.at(p.first, p.second), 0x80000001u);
  }
}

struct line_case {
  int32_t x0, y0, x1, y1;
  // A set, so the order in which a case lists its points, and hence the drawing direction, is not
  // checked.
  kgr_pts pts;
};

std::string name_of(const line_case& c) {
  return "from" + ktest_n(c.x0) + "_" + ktest_n(c.y0) + "_to" + ktest_n(c.x1) + "_" + ktest_n(c.y1);
}

void PrintTo(const line_case& c, std::ostream* os) {
  *os << name_of(c);
}

class Line : public ::testing::TestWithParam<line_case> {};

TEST_P(Line, DrawsTheBresenhamPoints) {
  const line_case& k = GetParam();
  // The same points are expected from both forms, so each line must lie inside the 10 x 10 canvas
  // for the unclipped call.
  for (bool clip : {false, true}) {
    kgr_canvas c(10, 10);
    c.win.rop = clip ? KROP_XOR : KROP_AND; // XOR: each point once; AND: ignored
    auto before = c.snap();
    if (clip)
      kgr_line_clip(&c.win, c.pix, k.x0, k.y0, k.x1, k.y1, INK);
    else
      kgr_line(&c.win, c.pix, k.x0, k.y0, k.x1, k.y1, INK);
    EXPECT_EQ(c.changed(before), k.pts) << "clip " << clip;
    // XOR turns the paper 0x00123456 into 0x0012CB56, while the unclipped form must leave INK
    // itself although the window says AND.
    uint32_t want = clip ? kgr_canvas::PAPER ^ INK : INK;
    for (const kgr_pt& p : k.pts) EXPECT_EQ(c.at(p.first, p.second), want);
  }
}

// The coordinate on the shorter axis is rounded to the nearest pixel. From (1, 0) to (2, 5) the
// exact x is 1.4 at y = 2 and 1.6 at y = 3, so the step to column 2 falls between them. An exact
// half stays on the start's side: (0, 0) to (1, 2) has x = 0.5 at y = 1 and draws (0, 1).
INSTANTIATE_TEST_SUITE_P(
    Points, Line,
    ::testing::Values(line_case{0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
                      line_case{3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
                      line_case{5, 5, 5, 5, {{5, 5}}},
                      line_case{1, 0, 2, 5, {{1, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}}},
                      line_case{2, 7, 2, 4, {{2, 7}, {2, 6}, {2, 5}, {2, 4}}},
                      line_case{6, 3, 2, 3, {{6, 3}, {5, 3}, {4, 3}, {3, 3}, {2, 3}}},
                      line_case{0, 4, 3, 1, {{0, 4}, {1, 3}, {2, 2}, {3, 1}}},
                      line_case{0, 0, 1, 2, {{0, 0}, {0, 1}, {1, 2}}},
                      line_case{0, 0, 2, 1, {{0, 0}, {1, 0}, {2, 1}}}),
    [](const auto& i) { return name_of(i.param); });

// The clipped line walks from its real start: its visible points are those
// of the same line drawn unclipped on a larger buffer.
TEST(LineClip, VisiblePointsAreTheWholeLinesPoints) {
  // The shift must carry every end point into the 92 x 90 big canvas, because kgr_line does not
  // clip. The end points run from -39 to 45, so they land between 1 and 85. New lines must keep
  // within that margin.
  constexpr int32_t OFF = 40;
  // The last two lines stay left of column 0 throughout, so they expect an empty set.
  const int32_t lines[][4] = {{-20, -5, 30, 18}, {15, -30, -6, 25},  {-39, 9, 45, 2},
                              {5, -35, 6, 45},   {-30, -30, -2, 39}, {-35, -35, -5, -5}};
  for (const auto& l : lines) {
    kgr_canvas small(12, 10), big(12 + 2 * OFF, 10 + 2 * OFF);
    auto before_small = small.snap(), before_big = big.snap();
    kgr_line_clip(&small.win, small.pix, l[0], l[1], l[2], l[3], INK);
    kgr_line(&big.win, big.pix, l[0] + OFF, l[1] + OFF, l[2] + OFF, l[3] + OFF, INK);
    kgr_pts want;
    for (const kgr_pt& p : big.changed(before_big)) {
      // Shifting back by OFF and keeping only the 12 x 10 area turns the big picture into what the
      // small canvas should show.
      int32_t x = p.first - OFF, y = p.second - OFF;
      if (x >= 0 && x < 12 && y >= 0 && y < 10) want.insert({x, y});
    }
    EXPECT_EQ(small.changed(before_small), want)
        << l[0] << "," << l[1] << " " << l[2] << "," << l[3];
    EXPECT_TRUE(small.guards_intact());
  }
}

// Pixels per row of an oval drawn alone on a canvas of its size; each row
// must be one run centred in the box.
std::vector<int> oval_rows(int32_t w, int32_t h, bool clip) {
  kgr_canvas c(w, h);
  if (clip)
    kgr_oval_clip(&c.win, c.pix, w, h, 0, 0, INK);
  else
    kgr_oval(&c.win, c.pix, w, h, 0, 0, INK);
  std::vector<int> rows;
  for (int32_t y = 0; y < h; y++) {
    int n = 0;
    for (int32_t x = 0; x < w; x++) n += c.at(x, y) == INK;
    // With w = 7 and n = 5 the run must cover columns 1 to 5. A gap, or a run shifted by one,
    // fails the comparison below even though the count is right.
    int left = (w - n) / 2;
    for (int32_t x = 0; x < w; x++)
      EXPECT_EQ(c.at(x, y) == INK, x >= left && x < left + n) << w << "x" << h << " row " << y;
    rows.push_back(n);
  }
  return rows;
}

struct oval_case {
  int32_t w, h;
  std::vector<int> rows;
};

std::string name_of(const oval_case& c) {
  return "w" + ktest_n(c.w) + "_h" + ktest_n(c.h);
}

void PrintTo(const oval_case& c, std::ostream* os) {
  *os << name_of(c);
}

class Oval : public ::testing::TestWithParam<oval_case> {};

// Both forms must give the same rows when the oval exactly fills its canvas and nothing needs
// clipping.
TEST_P(Oval, RowWidths) {
  const oval_case& k = GetParam();
  EXPECT_EQ(oval_rows(k.w, k.h, false), k.rows);
  EXPECT_EQ(oval_rows(k.w, k.h, true), k.rows);
}

// The widths follow from the inequality in MatchesItsDefinitionPixelByPixel. For 7 x 7, a = b = 3
// and r = 12.15, so r * r is about 147.6. A corner gives 81 + 81 = 162 and is left out, while its
// neighbour gives 36 + 81 = 117 and is drawn, hence 5 pixels in the first row.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Oval,
    ::testing::Values(oval_case{7, 7, {5, 7, 7, 7, 7, 7, 5}},
                      oval_case{8, 8, {6, 8, 8, 8, 8, 8, 8, 6}},
                      oval_case{9, 9, {7, 9, 9, 9, 9, 9, 9, 9, 7}},
                      oval_case{
                          16, 16, {8, 12, 14, 14, 16, 16, 16, 16, 16, 16, 16, 16, 14, 14, 12, 8}},
                      oval_case{1, 5, {1, 1, 1, 1, 1}}, oval_case{1, 12, std::vector<int>(12, 1)},
                      oval_case{9, 1, {9}}),
    [](const auto& i) { return name_of(i.param); });

// At 6 x 6 a corner still passes: a = b = 2.5 gives 78.125 against r * r = 79.21. From 7 x 7 on it
// does not.
TEST(Oval, BoxesUpToSixAreFull) {
  for (int32_t w = 1; w <= 6; w++)
    for (int32_t h = 1; h <= 6; h++)
      EXPECT_EQ(oval_rows(w, h, true), std::vector<int>(size_t(h), w)) << w << "x" << h;
}

// A clipped oval at any position is the crop of the same oval drawn whole.
TEST(OvalClip, IsTheCropOfTheWholeOval) {
  // The list includes boxes that only touch the buffer from outside, such as 7 x 7 at x = 12 or x
  // = -7, and two with no area.
  const rect_case ovals[] = {{9, 7, -4, 1}, {9, 7, 8, -3},      {16, 16, -5, -6}, {16, 16, 3, 2},
                             {11, 5, 6, 8}, {30, 30, -10, -12}, {0, 5, 1, 1},     {5, -1, 1, 1},
                             {7, 7, 12, 0}, {7, 7, -7, 0}};
  constexpr int32_t OFF = 40;
  for (const rect_case& r : ovals) {
    kgr_canvas small(12, 10), big(12 + 2 * OFF, 10 + 2 * OFF);
    small.win.rop = KROP_XOR;
    auto before_small = small.snap(), before_big = big.snap();
    kgr_oval_clip(&small.win, small.pix, r.w, r.h, r.x, r.y, INK);
    // Empty and negative sizes are kept from the unclipped form, so `want` stays empty and the
    // clipped form must draw nothing. The small canvas uses XOR, so a pixel drawn twice would be
    // missing from its changed set.
    if (r.w > 0 && r.h > 0) kgr_oval(&big.win, big.pix, r.w, r.h, r.x + OFF, r.y + OFF, INK);
    kgr_pts want;
    for (const kgr_pt& p : big.changed(before_big))
      if (p.first >= OFF && p.first < OFF + 12 && p.second >= OFF && p.second < OFF + 10)
        want.insert({p.first - OFF, p.second - OFF});
    EXPECT_EQ(small.changed(before_small), want)
        << r.w << "x" << r.h << " at " << r.x << "," << r.y;
    EXPECT_TRUE(small.guards_intact());
  }
}

// The oval's definition evaluated pixel by pixel, against both forms drawn
// whole and clipped at an offset, for boxes of many proportions.
TEST(Oval, MatchesItsDefinitionPixelByPixel) {
  for (int32_t w = 1; w <= 40; w += 3)
    for (int32_t h : {1, 2, 3, 5, 8, 13, 21, 34}) {
      // a and b are the distances from the centre to the outermost pixel centres. r is the product
      // of the half-sizes, each half a pixel larger, less a small margin.
      double a = (w - 1) * 0.5, b = (h - 1) * 0.5, r = (a + 0.5) * (b + 0.5) - 0.1;
      kgr_canvas whole(w, h), part(w, h);
      kgr_oval(&whole.win, whole.pix, w, h, 0, 0, INK);
      kgr_oval_clip(&part.win, part.pix, w, h, -w / 3, h / 4, INK);
      for (int32_t i = 0; i < h; i++)
        for (int32_t j = 0; j < w; j++) {
          // Each offset is multiplied by the other axis's half-size instead of divided by its own,
          // so nothing is divided by zero when a side is 1. In that case u and v are both 0 and
          // the whole box is drawn.
          double u = (j - a) * b, v = (i - b) * a;
          bool in = u * u + v * v <= r * r;
          ASSERT_EQ(whole.at(j, i) == INK, in) << w << "x" << h << " at " << j << "," << i;
          // Integer division truncates towards zero, so -w / 3 in the call equals -(w / 3) here.
          // Pixels pushed past the left or bottom edge are skipped; the other two edges cannot be
          // crossed.
          int32_t px = j - w / 3, py = i + h / 4;
          ASSERT_TRUE(px < 0 || py >= h || (part.at(px, py) == INK) == in) << w << "x" << h;
        }
    }
}

// Only the visible part of a huge box is visited (else this would not end),
// and the middle of the oval covers the whole buffer while its outline
// passes far outside.
TEST(OvalClip, HugeOvalCoversTheBuffer) {
  kgr_canvas c(12, 10);
  int32_t s = 1 << 30;
  // Subtracting half the size puts the centre near (6, 5) while all the arguments still fit in 32
  // bits.
  kgr_oval_clip(&c.win, c.pix, s, s, 6 - s / 2, 5 - s / 2, INK);
  // The ring is drawn last in another colour, so one visible ring pixel would replace INK and fail
  // the check below.
  kgr_ring_clip(&c.win, c.pix, s, s, 6 - s / 2, 5 - s / 2, 0x00FF0000);
  for (int32_t y = 0; y < 10; y++)
    for (int32_t x = 0; x < 12; x++) ASSERT_EQ(c.at(x, y), INK);
  EXPECT_TRUE(c.guards_intact());
}

kgr_pts border(int32_t w, int32_t h) {
  return outline(w, h, 0, 0, w, h);
}

struct ring_case {
  int32_t w, h;
  kgr_pts pts;
};

std::string name_of(const ring_case& c) {
  return "w" + ktest_n(c.w) + "_h" + ktest_n(c.h);
}

void PrintTo(const ring_case& c, std::ostream* os) {
  *os << name_of(c);
}

class Ring : public ::testing::TestWithParam<ring_case> {};

TEST_P(Ring, DrawsTheOutline) {
  const ring_case& k = GetParam();
  kgr_canvas c(k.w, k.h);
  c.win.rop = KROP_XOR;
  auto before = c.snap();
  // A point drawn twice under XOR would return to paper and be missing from the changed set, so
  // this also checks that each point is drawn only once.
  kgr_ring_clip(&c.win, c.pix, k.w, k.h, 0, 0, INK);
  EXPECT_EQ(c.changed(before), k.pts);
}

// This is the 9 x 9 oval minus a centred 7 x 7 one. The outer oval lacks its corners, and the
// inner one lacks its own at (1, 1) and the like, so those four pixels remain as part of the
// outline.
kgr_pts ring9() {
  kgr_pts p = border(9, 9);
  for (kgr_pt corner : {kgr_pt{0, 0}, kgr_pt{8, 0}, kgr_pt{0, 8}, kgr_pt{8, 8}}) p.erase(corner);
  for (kgr_pt in : {kgr_pt{1, 1}, kgr_pt{7, 1}, kgr_pt{1, 7}, kgr_pt{7, 7}}) p.insert(in);
  return p;
}

// The points of a picture: '#' is drawn, '.' is not; one string per row.
kgr_pts picture(std::initializer_list<const char*> rows) {
  kgr_pts p;
  int32_t y = 0;
  for (const char* r : rows) {
    for (int32_t x = 0; r[x] != 0; x++)
      if (r[x] == '#') p.insert({x, y});
    y++;
  }
  return p;
}

// Up to 5 x 5 both the outer oval and the one inside it are full boxes, so the outline is the
// plain border. 9 x 9 is the first example here where it is not.
INSTANTIATE_TEST_SUITE_P(Examples, Ring,
                         ::testing::Values(ring_case{3, 3, border(3, 3)},
                                           ring_case{5, 5, border(5, 5)}, ring_case{9, 9, ring9()},
                                           ring_case{1, 4, border(1, 4)},
                                           ring_case{2, 2, border(2, 2)}),
                         [](const auto& i) { return name_of(i.param); });

// Boxes wider than high and higher than wide: each half-size weighs the
// other axis's offset, in the outer and the inner oval alike.
INSTANTIATE_TEST_SUITE_P(Oblong, Ring,
                         ::testing::Values(ring_case{13, 7,
                                                     picture({
                                                         "..#########..",
                                                         "##.........##",
                                                         "#...........#",
                                                         "#...........#",
                                                         "#...........#",
                                                         "##.........##",
                                                         "..#########..",
                                                     })},
                                           ring_case{7, 13,
                                                     picture({
                                                         ".#####.",
                                                         ".#...#.",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         "#.....#",
                                                         ".#...#.",
                                                         ".#####.",
                                                     })},
                                           ring_case{16, 6,
                                                     picture({
                                                         "..############..",
                                                         "#..............#",
                                                         "#..............#",
                                                         "#..............#",
                                                         "#..............#",
                                                         "..############..",
                                                     })},
                                           ring_case{5, 9,
                                                     picture({
                                                         ".###.",
                                                         "#...#",
                                                         "#...#",
                                                         "#...#",
                                                         "#...#",
                                                         "#...#",
                                                         "#...#",
                                                         "#...#",
                                                         ".###.",
                                                     })}),
                         [](const auto& i) { return name_of(i.param); });

TEST(RingClip, ClippedAndEmpty) {
  kgr_canvas c(12, 10);
  // One snapshot serves the whole test: the first three calls must leave it unchanged, so the
  // points found after the fourth belong to that call alone.
  auto before = c.snap();
  kgr_ring_clip(&c.win, c.pix, 0, 9, 1, 1, INK);
  kgr_ring_clip(&c.win, c.pix, 9, -2, 1, 1, INK);
  kgr_ring_clip(&c.win, c.pix, 5, 5, 12, 0, INK);
  EXPECT_TRUE(c.changed(before).empty());
  kgr_ring_clip(&c.win, c.pix, 5, 5, -2, -2, INK); // its lower right quarter is visible
  EXPECT_EQ(c.changed(before), (kgr_pts{{2, 0}, {2, 1}, {2, 2}, {0, 2}, {1, 2}}));
  EXPECT_TRUE(c.guards_intact());
}

class Flood : public ::testing::Test {
protected:
  // The flood takes its stack from this allocator, so the allocator has to be initialised before
  // the first fill.
  void SetUp() override { kmlc0_init(); }

  static int32_t used_blocks(const kgr_canvas& c) {
    // The size must be the same 8 bytes a pixel that the fill requests, or another class's count
    // would be read. For 37 x 23 that is 6808 bytes.
    return kmlc0_cls[kmlc0_class(c.win.width * c.win.height * 8)].used;
  }

  // One letter per pixel, row by row; each letter a colour.
  static void paint(kgr_canvas& c, const char* rows) {
    for (int32_t i = 0; rows[i] != 0; i++) c.pix[i] = uint32_t(rows[i]);
  }
};

// Six calls share one snapshot: a target that already has the colour, a start just outside each of
// the four edges, and a colour with bit 31 set.
TEST_F(Flood, SameColourOrBadStartChangesNothing) {
  kgr_canvas c(6, 5, INK);
  auto before = c.snap();
  kgr_flood(&c.win, c.pix, 2, 2, INK);
  kgr_flood(&c.win, c.pix, -1, 2, 7);
  kgr_flood(&c.win, c.pix, 6, 2, 7);
  kgr_flood(&c.win, c.pix, 2, -1, 7);
  kgr_flood(&c.win, c.pix, 2, 5, 7);
  kgr_flood(&c.win, c.pix, 2, 2, 0x80000007);
  EXPECT_TRUE(c.changed(before).empty());
  EXPECT_TRUE(c.guards_intact());
}

TEST_F(Flood, RecoloursAUniformBufferIgnoringRopAndFreesItsStack) {
  kgr_canvas c(37, 23);
  c.win.rop = KROP_XOR;
  // The fill starts in the top right corner and has to reach all the others. If XOR were honoured,
  // the pixels would become 0x0012CB56 instead of INK.
  kgr_flood(&c.win, c.pix, 36, 0, INK);
  for (int32_t y = 0; y < 23; y++)
    for (int32_t x = 0; x < 37; x++) ASSERT_EQ(c.at(x, y), INK) << x << "," << y;
  EXPECT_TRUE(c.guards_intact());
  EXPECT_EQ(used_blocks(c), 0);
}

// 4-connected only: the diagonal between the two 'a' squares is no path, and
// a value that differs only in its top byte is another colour.
TEST_F(Flood, DoesNotCrossADiagonalOrAnotherValue) {
  kgr_canvas c(6, 4);
  // The break between the literals also ends the hex escape. Joined into one literal, the b and a
  // letters that follow would be read as further hex digits.
  paint(c, "aabbaa"
           "aabb\x7f\x7f"
           "bbaaaa"
           "bbaaaa");
  c.pix[5] = 'a' | 0x01000000;
  kgr_flood(&c.win, c.pix, 0, 0, 'Z');
  kgr_canvas want(6, 4);
  paint(want, "ZZbbaa"
              "ZZbb\x7f\x7f"
              "bbaaaa"
              "bbaaaa");
  want.pix[5] = 'a' | 0x01000000;
  EXPECT_TRUE(std::equal(c.pix, c.pix + 24, want.pix));
}

TEST_F(Flood, FollowsAWindingCorridor) {
  kgr_canvas c(9, 7);
  paint(c, ".#......."
           ".#.#####."
           ".#.#...#."
           ".#.#.#.#."
           ".#.#.#.#."
           ".#...#..."
           ".#####.#.");
  // Column 1 is a solid wall, so this fill must colour the left column and nothing else. The next
  // one starts in the middle of the spiral and has to turn back through columns 2 and 8, including
  // the dead end at the bottom of column 6.
  kgr_flood(&c.win, c.pix, 0, 6, 'o');
  kgr_flood(&c.win, c.pix, 4, 2, '+');
  const char* want = "o#+++++++"
                     "o#+#####+"
                     "o#+#+++#+"
                     "o#+#+#+#+"
                     "o#+#+#+#+"
                     "o#+++#+++"
                     "o#####+#+";
  for (int32_t i = 0; i < 63; i++) ASSERT_EQ(c.pix[i], uint32_t(want[i])) << i;
  EXPECT_EQ(used_blocks(c), 0);
}

// The stack needs 8 bytes a pixel. Past the allocator's largest class the
// allocator's own fatal message ends the program, also when the size does
// not fit in 32 bits (it must not wrap round to a small block). Only the
// start pixel is read before the allocation, so one real pixel suffices.
TEST_F(Flood, OversizedStackIsTheAllocatorsFatalError) {
  // The first size needs 16793600 bytes, one row of 2048 pixels more than 2^24. The second has
  // 2^32 pixels, which is 0 in 32 bits. The third has 2147488281 pixels, just past INT32_MAX, and
  // its byte count would wrap to 37064.
  const int32_t dims[][2] = {{2048, 1025}, {65536, 65536}, {46341, 46341}};
  for (const auto& d : dims) {
    kgr_canvas c(1, 1);
    // Only the record claims the large size; the buffer keeps its single pixel, so the fill must
    // not touch any other before it allocates.
    c.win.width = d[0];
    c.win.height = d[1];
    // The statement runs in a child process, so the fatal exit ends only that child and the loop
    // goes on to the next size. The message is matched against the child's standard error.
    EXPECT_EXIT(kgr_flood(&c.win, c.pix, 0, 0, INK), ::testing::ExitedWithCode(1),
                "kmlc0: too large size")
        << d[0] << "x" << d[1];
  }
}

} // namespace
