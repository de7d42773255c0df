// The plot rule and the box clipping shared by every clipped drawing
// operation (kgr.cc, kgr_prim.cc), and the only place that applies a rop. Coordinates are 64-bit
// here so that a position plus an offset never overflows, whatever int32 the caller passed.
#pragma once
#include <algorithm>
#include <cstdint>

#include "display/kgr.h"
#include "display/kwin.h"

inline int64_t kgr_max(int64_t a, int64_t b) {
  return a > b ? a : b;
}
inline int64_t kgr_min(int64_t a, int64_t b) {
  return a < b ? a : b;
}

// Plots the n pixels (x, y) .. (x + n - 1, y) with colour: a pixel changes
// only when colour has bit 31 clear and the pixel lies inside the buffer,
// and is then combined with colour by win->rop; a rop outside 0..3 leaves it
// as it is. The tests are made once for the run, not per pixel.
inline void kgr_plot_run(const kwin* win, uint32_t* pix, int64_t x, int64_t y, int64_t n,
                         uint32_t colour) {
  int64_t x0 = kgr_max(x, 0), x1 = kgr_min(x + n, win->width);
  if ((colour >> 31) != 0 || y < 0 || y >= win->height || x0 >= x1) return;
  uint32_t* p = pix + y * win->width + x0;
  uint32_t* end = p + (x1 - x0);
  switch (win->rop) {
  case KROP_COPY:
    for (; p < end; p++) *p = colour;
    break;
  case KROP_OR:
    for (; p < end; p++) *p |= colour;
    break;
  case KROP_AND:
    for (; p < end; p++) *p &= colour;
    break;
  case KROP_XOR:
    for (; p < end; p++) *p ^= colour;
    break;
  default: break;
  }
}

// The plot rule for the single pixel (x, y).
inline void kgr_plot(const kwin* win, uint32_t* pix, int64_t x, int64_t y, uint32_t colour) {
  kgr_plot_run(win, pix, x, y, 1, colour);
}

// The part of a w x h box at (x, y) that lies inside the buffer, in box
// coordinates: columns j0 <= j < j1, rows i0 <= i < i1. Empty (j0 >= j1 or
// i0 >= i1) when the box is empty or wholly outside.
struct kgr_vis {
  int64_t j0, j1, i0, i1;
};

inline kgr_vis kgr_visible(const kwin* win, int64_t w, int64_t h, int64_t x, int64_t y) {
  return kgr_vis{kgr_max(0, -x), kgr_min(w, win->width - x), kgr_max(0, -y),
                 kgr_min(h, win->height - y)};
}
