// Fills, text, the font and the palette.
#include "display/kgr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/display/kgr_canvas.h"
#include "tests/support/ktest_name.h"

namespace {

// Bit 31 is clear, so both the clipped and the unclipped drawing calls put it down as an ordinary
// colour.
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t CLEAR = 0xFFFFFFFF; // bit 31: transparent for clipped drawing

// One font character and its bitmap, top row first, one byte per row. The highest bit is the
// leftmost pixel: '|' has 0x10, bit 4, in its rows and is expected at column 7 - 4 = 3.
struct glyph_case {
  int ch;
  uint8_t rows[KGR_CH];
};

// A sample that includes both ends of the font, 32 and 127, so a table shifted by one glyph fails
// here.
const glyph_case kListed[] = {
    {32,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00}},
    {33,
     {0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0x10, 0x10, 0x00,
      0x00}},
    {48,
     {0x00, 0x18, 0x24, 0x24, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x24, 0x24, 0x18, 0x00,
      0x00}},
    {65,
     {0x00, 0x18, 0x18, 0x18, 0x18, 0x24, 0x24, 0x24, 0x24, 0x7E, 0x42, 0x42, 0x42, 0xE7, 0x00,
      0x00}},
    {97,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x08, 0x04, 0x3C, 0x44, 0x84, 0x84, 0x8C, 0x76, 0x00,
      0x00}},
    {103,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x4C, 0x84, 0x84, 0x84, 0x84, 0x4C, 0x34, 0x04, 0x04,
      0x78}},
    {95,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE,
      0x00}},
    {124,
     {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10}},
    {126,
     {0x00, 0x72, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00}},
    {127,
     {0x00, 0x00, 0x00, 0x00, 0x10, 0x28, 0x44, 0x82, 0xFE, 0x82, 0xFE, 0x00, 0x00, 0x00, 0x00,
      0x00}},
};

TEST(Font, ListedGlyphsMatchByteForByte) {
  // The font is a flat array with no header. 'A' is 65, so its glyph starts at (65 - 32) * 16 =
  // 528 and its row 1, 0x18, is byte 529.
  for (const glyph_case& g : kListed)
    for (int r = 0; r < KGR_CH; r++)
      EXPECT_EQ(kgr_font[(g.ch - 32) * KGR_CH + r], g.rows[r]) << "char " << g.ch << " row " << r;
}

// The screen-text decoder matches cells against the font: equal glyphs would
// make two characters indistinguishable.
TEST(Font, EveryGlyphIsDistinct) {
  // Starting b at a + 1 compares each pair once and never a glyph with itself. It also means that
  // a single glyph at most may be blank, and the space already is.
  for (int a = 0; a < KGR_GLYPHS; a++)
    for (int b = a + 1; b < KGR_GLYPHS; b++)
      EXPECT_NE(std::memcmp(kgr_font + a * KGR_CH, kgr_font + b * KGR_CH, KGR_CH), 0)
          << "chars " << a + 32 << " and " << b + 32;
}

// Does no range check: a character below 32 would index before the start of the font.
bool row_blank(int ch, int r) {
  return kgr_font[(ch - 32) * KGR_CH + r] == 0;
}

TEST(Font, LettersAndDigitsStandOnTheirRows) {
  const std::string tall = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char ch : tall) {
    // Digits and capitals have ink in rows 1 and 13 and none in rows 0, 14 and 15, so they share
    // one top line and one baseline.
    EXPECT_TRUE(row_blank(ch, 0) && row_blank(ch, 14) && row_blank(ch, 15)) << ch;
    EXPECT_FALSE(row_blank(ch, 1) || row_blank(ch, 13)) << ch;
  }
  const std::string descends = "gjpqy";
  for (char ch = 'a'; ch <= 'z'; ch++) {
    bool down = descends.find(ch) != std::string::npos;
    EXPECT_FALSE(row_blank(ch, 13)) << ch;
    // Checked in both directions: a descender must reach the last row and any other letter must
    // leave it empty. 'g' ends in 0x78 there, while 'a' ends in 0x00.
    EXPECT_EQ(row_blank(ch, 15), !down) << ch;
    // Row 14 is tested just for letters without a descender; the others may have ink there or not.
    EXPECT_TRUE(down || row_blank(ch, 14)) << ch;
  }
}

TEST(Palette, IndexBitsAreBlueGreenRed) {
  for (int i = 0; i < 8; i++) {
    // Each index bit switches one whole channel. Index 5 is 4 + 1, giving 0xFF0000 | 0x0000FF =
    // 0xFF00FF.
    uint32_t want = (i & 4 ? 0xFF0000u : 0) | (i & 2 ? 0x00FF00u : 0) | (i & 1 ? 0x0000FFu : 0);
    EXPECT_EQ(kgr_palette[i], want) << i;
  }
}

// The fields stand in the argument order of kgr_fill, size before position, so {16, 1, 0, 11} is
// the full bottom row of a 16 by 12 canvas.
struct rect_case {
  int32_t w, h, x, y;
};

// Becomes part of the test's name, where googletest accepts letters, digits and underscores and
// needs every name in a suite to differ. All four fields go in, so two different rectangles keep
// different names.
std::string name_of(const rect_case& c) {
  return "w" + ktest_n(c.w) + "_h" + ktest_n(c.h) + "_x" + ktest_n(c.x) + "_y" + ktest_n(c.y);
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const rect_case& c, std::ostream* os) {
  *os << name_of(c);
}

class Fill : public ::testing::TestWithParam<rect_case> {};

TEST_P(Fill, SetsExactlyTheRectangle) {
  const rect_case& r = GetParam();
  kgr_canvas c(16, 12);
  auto before = c.snap();
  kgr_fill(&c.win, c.pix, r.w, r.h, r.x, r.y, 0x00ABCDEF);
  // Comparing the whole set of changed points catches both a missed pixel and a stray one. A pixel
  // counts as changed when its value differs, so the fill colour must not equal the paper.
  EXPECT_EQ(c.changed(before), kgr_rect_pts(r.w, r.h, r.x, r.y, 16, 12));
  for (const kgr_pt& p : c.changed(before)) EXPECT_EQ(c.at(p.first, p.second), 0x00ABCDEFu);
  // The canvas keeps guard words before and after the pixels, which show a write that left the
  // buffer and so could not appear among the changed points.
  EXPECT_TRUE(c.guards_intact());
}

// The rectangles with a positive size all lie inside the canvas, as kgr_fill does not clip. {1, 1,
// 15, 11} is its very last pixel; the zero and negative sizes sit at (2, 2), where a wrong fill
// would be seen.
INSTANTIATE_TEST_SUITE_P(Rects, Fill,
                         ::testing::Values(rect_case{0, 5, 2, 2}, rect_case{5, 0, 2, 2},
                                           rect_case{-3, 4, 2, 2}, rect_case{4, -3, 2, 2},
                                           rect_case{16, 12, 0, 0}, rect_case{3, 2, 5, 4},
                                           rect_case{1, 1, 15, 11}, rect_case{16, 1, 0, 11}),
                         [](const auto& i) { return name_of(i.param); });

// The unclipped forms store the colour as given: no raster operation, and a
// colour with bit 31 is stored rather than treated as transparent.
TEST(Unclipped, IgnoreRopAndBit31) {
  for (uint8_t rop : {KROP_OR, KROP_AND, KROP_XOR, uint8_t(9)}) {
    // This paper makes an applied operation visible: with 0x800F0F0F, OR and XOR would both give
    // 0x80FFFFFF and AND would give 0, none of them the colour passed in.
    kgr_canvas c(16, 16, 0x00F0F0F0);
    c.win.rop = rop;
    kgr_fill(&c.win, c.pix, 4, 4, 0, 0, 0x800F0F0F);
    kgr_text(&c.win, c.pix, 8, 0, 0x800000FF, 0x0000FF00, "|");
    EXPECT_EQ(c.at(0, 0), 0x800F0F0Fu) << int(rop);
    EXPECT_EQ(c.at(3, 3), 0x800F0F0Fu) << int(rop);
    EXPECT_EQ(c.at(8 + 3, 5), 0x800000FFu) << int(rop);
    EXPECT_EQ(c.at(8, 5), 0x0000FF00u) << int(rop);
  }
}

TEST(Text, LetterAStaysInItsCell) {
  kgr_canvas c(24, 20);
  auto before = c.snap();
  kgr_text(&c.win, c.pix, 0, 0, WHITE, 0, "A");
  // Row 1 of 'A' is 0x18, bits 4 and 3, which are columns 3 and 4. The letter is symmetrical, so
  // bit order is left to the test of every character.
  EXPECT_EQ(c.at(3, 1), WHITE);
  EXPECT_EQ(c.at(4, 1), WHITE);
  EXPECT_EQ(c.at(0, 0), 0u);
  for (const kgr_pt& p : c.changed(before)) EXPECT_TRUE(p.first < 8 && p.second < 16);
  EXPECT_TRUE(c.guards_intact());
}

// Every character drawn in one line reads back as its glyph: bit order, row
// stride and the advance of 8 pixels.
TEST(Text, EveryCharacterDrawsItsGlyph) {
  // The extra element stays zero and ends the string.
  char line[KGR_GLYPHS + 1] = {};
  for (int i = 0; i < KGR_GLYPHS; i++) line[i] = char(32 + i);
  // Leaves 8 columns free on either side and 4 rows above and below, so the checks at the end can
  // see paper just outside the first and last cells.
  kgr_canvas c(KGR_GLYPHS * KGR_CW + 16, KGR_CH + 8);
  kgr_text(&c.win, c.pix, 8, 4, WHITE, 0x000001, line);
  for (int i = 0; i < KGR_GLYPHS; i++)
    for (int r = 0; r < KGR_CH; r++)
      for (int col = 0; col < KGR_CW; col++)
        ASSERT_EQ(c.at(8 + i * KGR_CW + col, 4 + r), kgr_font_bit(32 + i, r, col) ? WHITE : 1u)
            << "char " << 32 + i << " row " << r << " col " << col;
  EXPECT_EQ(c.at(7, 4), kgr_canvas::PAPER);
  EXPECT_EQ(c.at(8 + KGR_GLYPHS * KGR_CW, 4), kgr_canvas::PAPER);
}

class TextBlank : public ::testing::TestWithParam<int> {};

std::string name_of(int byte) {
  return "byte" + ktest_n(byte);
}

// Bytes outside 32..127 draw a background cell and still advance.
TEST_P(TextBlank, ByteDrawsABlankCellThenMovesOn) {
  // Where char is signed, 200 becomes -56, and a font index taken from it would be (-56 - 32) * 16
  // = -1408. Such a byte has to be recognised before the lookup.
  const char text[] = {char(GetParam()), 'A', 0};
  for (bool clip : {false, true}) {
    kgr_canvas c(24, 16);
    if (clip)
      kgr_text_clip(&c.win, c.pix, 0, 0, WHITE, 0x000002, text);
    else
      kgr_text(&c.win, c.pix, 0, 0, WHITE, 0x000002, text);
    for (int r = 0; r < KGR_CH; r++)
      for (int col = 0; col < KGR_CW; col++) {
        ASSERT_EQ(c.at(col, r), 2u) << "clip " << clip << " row " << r << " col " << col;
        ASSERT_EQ(c.at(8 + col, r), kgr_font_bit('A', r, col) ? WHITE : 2u) << "clip " << clip;
      }
    // The canvas has room for a third cell, which must stay untouched: the text stops at its zero
    // byte.
    EXPECT_EQ(c.at(16, 0), kgr_canvas::PAPER);
  }
}

// 31 and 128 are the nearest bytes outside the font's range. 10 shows that a newline gets a blank
// cell too and starts no new line.
INSTANTIATE_TEST_SUITE_P(Bytes, TextBlank, ::testing::Values(10, 200, 1, 31, 128, 255),
                         [](const auto& i) { return name_of(i.param); });

struct colour_case {
  uint32_t fg, bg;
};

std::string name_of(const colour_case& c) {
  return "fg" + ktest_hex(c.fg) + "_bg" + ktest_hex(c.bg);
}

void PrintTo(const colour_case& c, std::ostream* os) {
  *os << name_of(c);
}

class TextClipColours : public ::testing::TestWithParam<colour_case> {};

// A negative colour is transparent: its pixels keep what was there.
TEST_P(TextClipColours, TransparentColourLeavesPixels) {
  const colour_case& k = GetParam();
  kgr_canvas c(16, 16);
  kgr_text_clip(&c.win, c.pix, 0, 0, k.fg, k.bg, "g");
  for (int r = 0; r < KGR_CH; r++)
    for (int col = 0; col < KGR_CW; col++) {
      uint32_t want = kgr_font_bit('g', r, col) ? k.fg : k.bg;
      // Bit 31 of the chosen colour decides, separately for ink and background. With 0x80000000
      // and 0xFFFFFFFF both are transparent and the canvas must stay all paper.
      if (want >> 31) want = kgr_canvas::PAPER;
      ASSERT_EQ(c.at(col, r), want) << "row " << r << " col " << col;
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, TextClipColours,
                         ::testing::Values(colour_case{WHITE, CLEAR}, colour_case{CLEAR, WHITE},
                                           colour_case{0x80000000, 0xFFFFFFFF},
                                           colour_case{WHITE, 0}),
                         [](const auto& i) { return name_of(i.param); });

// Holds the bare pointer, so the text must outlive the registration of the tests; string literals
// do.
struct place_case {
  int32_t x, y;
  const char* text;
};

// The text is not part of the name, so a new case needs an x and y pair that no other case uses.
std::string name_of(const place_case& c) {
  return "x" + ktest_n(c.x) + "_y" + ktest_n(c.y);
}

void PrintTo(const place_case& c, std::ostream* os) {
  *os << name_of(c) << " \"" << c.text << "\"";
}

class TextClipPlace : public ::testing::TestWithParam<place_case> {};

// Wherever the text lands, exactly its cells' pixels inside the buffer are
// drawn; the model below is the text rule written out pixel by pixel.
TEST_P(TextClipPlace, DrawsTheVisiblePartOfEveryCell) {
  const place_case& p = GetParam();
  constexpr int32_t W = 40, H = 24;
  kgr_canvas c(W, H);
  // The model starts as a copy of the canvas without its guards, so pixels outside the text are
  // expected to keep their old value.
  std::vector<uint32_t> want(c.mem.begin() + kgr_canvas::GUARD, c.mem.end() - kgr_canvas::GUARD);
  for (int i = 0; p.text[i] != 0; i++)
    for (int r = 0; r < KGR_CH; r++)
      for (int col = 0; col < KGR_CW; col++) {
        // Worked out in 64 bits because the extreme cases leave the 32-bit range: from x =
        // INT32_MAX - 4, column 5 of the first cell is already one past INT32_MAX and would wrap
        // to a negative position.
        int64_t px = int64_t(p.x) + KGR_CW * i + col, py = int64_t(p.y) + r;
        if (px >= 0 && px < W && py >= 0 && py < H)
          want[py * W + px] = kgr_font_bit(p.text[i], r, col) ? WHITE : 0;
      }
  kgr_text_clip(&c.win, c.pix, p.x, p.y, WHITE, 0, p.text);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), c.pix));
  EXPECT_TRUE(c.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TextClipPlace,
    ::testing::Values(place_case{-4, 0, "AB"}, place_case{-7, 3, "AB"}, place_case{36, 0, "AB"},
                      place_case{0, 16, "Ag"}, place_case{0, -8, "Ag"}, place_case{-24, 2, "ABCD"},
                      place_case{-3, -5, "|~"}, place_case{37, 21, "0|"}, place_case{40, 0, "A"},
                      place_case{0, 24, "A"}, place_case{-8, -16, "A"},
                      place_case{INT32_MIN, INT32_MIN, "A"}, place_case{INT32_MAX - 4, 0, "AB"},
                      place_case{INT32_MIN + 3, 0, "AB"}, place_case{0, INT32_MAX - 3, "A"}),
    [](const auto& i) { return name_of(i.param); });

TEST(TextClip, XorTwiceRestoresAndOrCombines) {
  kgr_canvas c(48, 20);
  // The product wraps modulo 2^32 and the mask clears the top byte, giving a varied background
  // with bit 31 clear.
  for (int i = 0; i < 48 * 20; i++) c.pix[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  auto before = c.snap();
  // XOR undoes itself, (p ^ c) ^ c = p, so the second identical call must restore every pixel,
  // including those of the first cell cut by x = -3.
  c.win.rop = KROP_XOR;
  kgr_text_clip(&c.win, c.pix, -3, 2, 0x00FF00FF, 0x0000FF00, "Kolvar");
  // Without this check, a call that drew nothing would pass the comparison after the second draw.
  EXPECT_FALSE(c.changed(before).empty());
  kgr_text_clip(&c.win, c.pix, -3, 2, 0x00FF00FF, 0x0000FF00, "Kolvar");
  EXPECT_TRUE(c.changed(before).empty());

  kgr_canvas o(8, 16, 0x00000F0F);
  o.win.rop = KROP_OR;
  kgr_text_clip(&o.win, o.pix, 0, 0, 0x00F00000, 0x00000100, "|");
  // 0x00000F0F | 0x00F00000 = 0x00F00F0F. For the background, 0x100 is already set in 0x0F0F, so
  // OR keeps the value where a plain store would leave 0x100.
  EXPECT_EQ(o.at(3, 0), 0x00F00F0Fu);
  EXPECT_EQ(o.at(0, 0), 0x00000F0Fu | 0x100u);
}

} // namespace
