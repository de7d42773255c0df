// Reading a painted frame back as text, the way a person reads the screen:
// each 8 x 16 cell is matched against the system font in its two colours.
#pragma once
#include <cstdint>

// Decodes the frame (w x h pixels, top-down 0x00RRGGBB) into one line per
// 16-pixel row, each of w / 8 characters followed by '\n'. A cell matches a
// glyph when its pixels take exactly two colours (or one, for a space) laid
// out as that glyph's bits; '?' marks a cell that matches no glyph.
// Writes at most cap bytes including the terminating NUL; returns the length
// the whole text needs (without the NUL).
int32_t kscreen_text(const uint32_t* pix, int32_t w, int32_t h, char* out, int32_t cap);

// Decodes one cell at pixel (x, y); returns the character, or '?'.
char kscreen_cell(const uint32_t* pix, int32_t w, int32_t x, int32_t y);

// One cell as drawn: its character and the two colours it shows.
struct kscreen_look {
  char ch;     // as kscreen_cell reads it
  uint32_t fg; // colour of the glyph's set bits; a blank's one colour
  uint32_t bg; // colour of the rest of the cell; a blank's one colour
};

// Decodes one cell at pixel (x, y) with its colours. For a cell that is no
// glyph ('?') the colours are two of those the cell shows.
kscreen_look kscreen_cell_look(const uint32_t* pix, int32_t w, int32_t x, int32_t y);

// The same as kscreen_cell_look, in the form the terminal backend takes:
// the character (0 where the cell shows none), with the glyph's ink and
// its background.
char kscreen_cell_ink(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t* ink,
                      uint32_t* bg);
