// Reading frames back as text: each cell against the font, in whatever two
// colours it was drawn.
#include "program/kscreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/kgr.h"

namespace {

// A frame of cols x rows cells filled with `bg`.
struct frame {
  int32_t w, h;
  std::vector<uint32_t> pix;
  frame(int cols, int rows, uint32_t bg) : w(cols * 8), h(rows * 16), pix(size_t(w) * h, bg) {}
  // Draws character ch into cell (c, r) straight from the font's bits.
  void put(int c, int r, char ch, uint32_t fg, uint32_t bg) {
    const uint8_t* g = kgr_font + (uint8_t(ch) - 32) * 16;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 8; x++) at(c * 8 + x, r * 16 + y) = (g[y] >> (7 - x)) & 1 ? fg : bg;
  }
  uint32_t& at(int x, int y) { return pix[size_t(y) * w + x]; }
};

struct cell_case {
  const char* what;
  char ch;
  uint32_t fg, bg;
};

TEST(Kscreen, CellsReadInAnyTwoColours) {
  const cell_case cases[] = {
      {"black on white", 'A', 0x000000, 0xFFFFFF},
      {"white on black", 'g', 0xFFFFFF, 0x000000},
      {"red on blue", '~', 0xFF0000, 0x0000FF},
      {"bar through the whole cell", '|', 0x123456, 0xFFFFFF},
      {"underscore", '_', 0, 0xFFFFFF},
      {"house", char(127), 0, 0xFFFFFF},
      {"digit", '0', 0xFFFFFF, 0},
  };
  for (const cell_case& c : cases) {
    frame f(1, 1, 0);
    f.put(0, 0, c.ch, c.fg, c.bg);
    EXPECT_EQ(kscreen_cell(f.pix.data(), f.w, 0, 0), c.ch) << c.what;
    // The look tells the glyph's colour from the background's, whichever
    // of the two covers more of the cell.
    kscreen_look l = kscreen_cell_look(f.pix.data(), f.w, 0, 0);
    EXPECT_EQ(l.ch, c.ch) << c.what;
    EXPECT_EQ(l.fg, c.fg) << c.what;
    EXPECT_EQ(l.bg, c.bg) << c.what;
  }
  frame blank(2, 1, 0x00FF00);
  blank.put(1, 0, 'x', 0xFF0000, 0x0000FF);
  kscreen_look l = kscreen_cell_look(blank.pix.data(), blank.w, 0, 0);
  EXPECT_EQ(l.ch, ' ');
  EXPECT_EQ(l.fg, 0x00FF00u);
  EXPECT_EQ(l.bg, 0x00FF00u);
  l = kscreen_cell_look(blank.pix.data(), blank.w, 8, 0); // the cell at x 8 of a wider frame
  EXPECT_EQ(l.ch, 'x');
  EXPECT_EQ(l.fg, 0xFF0000u);
  EXPECT_EQ(l.bg, 0x0000FFu);
}

TEST(Kscreen, CellsThatAreNoGlyphReadAsQuestionMarks) {
  frame one(1, 1, 0xABCDEF);
  EXPECT_EQ(kscreen_cell(one.pix.data(), one.w, 0, 0), ' '); // a single colour is a blank
  frame three(1, 1, 0xFFFFFF);
  three.put(0, 0, 'A', 0, 0xFFFFFF);
  three.at(0, 0) = 0xFF0000;
  EXPECT_EQ(kscreen_cell(three.pix.data(), three.w, 0, 0), '?');
  frame stray(1, 1, 0xFFFFFF);
  stray.put(0, 0, 'A', 0, 0xFFFFFF);
  stray.at(0, 0) = 0; // one pixel more than the glyph
  EXPECT_EQ(kscreen_cell(stray.pix.data(), stray.w, 0, 0), '?');
}

TEST(Kscreen, TextHasOneLinePerRowOfWholeCells) {
  frame f(3, 2, 0xFFFFFF);
  f.put(0, 0, 'O', 0, 0xFFFFFF);
  f.put(1, 0, 'k', 0, 0xFFFFFF);
  f.put(2, 1, '!', 0, 0xFFFFFF);
  f.at(0, 20) = 0xFF; // cell (0, 1): three colours
  char out[64];
  EXPECT_EQ(kscreen_text(f.pix.data(), f.w, f.h, out, sizeof out), 8);
  EXPECT_STREQ(out, "Ok \n? !\n");
  EXPECT_EQ(kscreen_text(f.pix.data(), f.w, f.h, out, 3), 8); // cut, still terminated
  EXPECT_STREQ(out, "Ok");
  // A width that is no multiple of 8 ignores the partial cell.
  frame g(1, 1, 0xFFFFFF);
  g.w = 12;
  g.pix.assign(12 * 16, 0xFFFFFF);
  g.put(0, 0, 'x', 0, 0xFFFFFF);
  EXPECT_EQ(kscreen_text(g.pix.data(), g.w, g.h, out, sizeof out), 2);
  EXPECT_STREQ(out, "x\n");
}

} // namespace
