// Fills and text: the unclipped fast paths that every frame and console
// line uses, and the clipped text that follows the plot rule.
#include <algorithm>
#include <cstddef>

#include "display/kgr.h"
#include "display/kgr_plot.h"
#include "display/kwin.h"

namespace {

// The 16 rows of the glyph that draws byte ch: characters outside 32..127
// (controls, and bytes 128..255, negative as signed 8-bit) draw as a blank.
const uint8_t* kgr_glyph(char ch) {
  int8_t c = int8_t(ch);
  if (c < 32) c = 32;
  return kgr_font + (c - 32) * KGR_CH;
}

// One row of one cell: 8 stores, leftmost pixel from bit 7.
inline void kgr_cell_row(uint32_t* px, unsigned bits, uint32_t fg, uint32_t bg) {
  for (int c = 0; c < KGR_CW; c++) px[c] = (bits << c) & 0x80 ? fg : bg;
}

// Row bits of one cell at (x, y) under the plot rule, each stretch of equal
// bits plotted as one run.
void kgr_cell_row_clip(kwin* win, uint32_t* pix, int64_t x, int64_t y, unsigned bits, uint32_t fg,
                       uint32_t bg) {
  for (int c = 0, e; c < KGR_CW; c = e) {
    unsigned on = (bits << c) & 0x80;
    for (e = c + 1; e < KGR_CW && ((bits << e) & 0x80) == on;) e++;
    kgr_plot_run(win, pix, x + c, y, e - c, on ? fg : bg);
  }
}

} // namespace

void kgr_fill(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
              uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  ptrdiff_t stride = win->width;
  uint32_t* row = pix + y * stride + x;
  if (w == stride) { // whole rows adjoin: one run
    std::fill_n(row, stride * h, colour);
    return;
  }
  for (int32_t r = 0; r < h; r++, row += stride) std::fill_n(row, w, colour);
}

// Row by row across the whole string, so the stores run in buffer order.
void kgr_text(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t fg, uint32_t bg,
              const char* text) {
  ptrdiff_t stride = win->width;
  uint32_t* row = pix + y * stride + x;
  for (int r = 0; r < KGR_CH; r++, row += stride) {
    uint32_t* px = row;
    for (const char* s = text; *s != 0; s++, px += KGR_CW)
      kgr_cell_row(px, kgr_glyph(*s)[r], fg, bg);
  }
}

// Cells wholly left of the buffer are skipped and the walk ends at the first
// cell right of it; every other pixel goes through the plot rule.
void kgr_text_clip(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t fg, uint32_t bg,
                   const char* text) {
  if (y >= win->height || int64_t(y) + KGR_CH <= 0) return;
  int64_t cx = x;
  for (const char* s = text; *s != 0 && cx < win->width; s++, cx += KGR_CW) {
    if (cx + KGR_CW <= 0) continue;
    const uint8_t* g = kgr_glyph(*s);
    for (int r = 0; r < KGR_CH; r++) kgr_cell_row_clip(win, pix, cx, int64_t(y) + r, g[r], fg, bg);
  }
}
