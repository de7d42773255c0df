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

// The same, and the cell's colours: the glyph's ink and its background. A
// cell of one colour is a space with that colour as both; a cell that is no
// character reports the first two colours met.
char kscreen_cell_ink(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t* ink,
                      uint32_t* bg);
