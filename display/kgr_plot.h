// The plot rule and the box clipping shared by every clipped drawing
// operation (kgr.cc, kgr_prim.cc). Coordinates are 64-bit here so that a
// position plus an offset never overflows, whatever int32 the caller passed.
#pragma once
#include <cstdint>

#include "display/kgr.h"
#include "display/kwin.h"

// Plots (x, y) with colour: changed only when colour has bit 31 clear and
// the pixel lies inside the buffer, then combined with it by win->rop; a rop
// outside 0..3 leaves the pixel as it is.
inline void kgr_plot(const kwin* win, uint32_t* pix, int64_t x, int64_t y, uint32_t colour) {
  if ((colour >> 31) != 0 || x < 0 || y < 0 || x >= win->width || y >= win->height) return;
  uint32_t* p = pix + y * win->width + x;
  switch (win->rop) {
  case KROP_COPY: *p = colour; break;
  case KROP_OR: *p |= colour; break;
  case KROP_AND: *p &= colour; break;
  case KROP_XOR: *p ^= colour; break;
  default: break;
  }
}

// The part of a w x h box at (x, y) that lies inside the buffer, in box
// coordinates: columns j0 <= j < j1, rows i0 <= i < i1. Empty (j0 >= j1 or
// i0 >= i1) when the box is empty or wholly outside.
struct kgr_vis {
  int64_t j0, j1, i0, i1;
};

inline int64_t kgr_max(int64_t a, int64_t b) {
  return a > b ? a : b;
}
inline int64_t kgr_min(int64_t a, int64_t b) {
  return a < b ? a : b;
}

inline kgr_vis kgr_visible(const kwin* win, int64_t w, int64_t h, int64_t x, int64_t y) {
  return kgr_vis{kgr_max(0, -x), kgr_min(w, win->width - x), kgr_max(0, -y),
                 kgr_min(h, win->height - y)};
}
