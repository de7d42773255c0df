// A window record over a test-owned pixel buffer for the drawing tests, with
// guard words before and after the buffer that no drawing may touch.
#pragma once
#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "display/kgr.h"
#include "display/kwin.h"

using kgr_pt = std::pair<int32_t, int32_t>; // (x, y)
using kgr_pts = std::set<kgr_pt>;

struct kgr_canvas {
  static constexpr int GUARD = 256;                  // words on each side
  static constexpr uint32_t GUARD_WORD = 0x5A5A5A5A; // bit 31 clear, like a colour
  static constexpr uint32_t PAPER = 0x00123456;      // initial pixels

  kwin win{};
  std::vector<uint32_t> mem;
  uint32_t* pix;

  kgr_canvas(int32_t w, int32_t h, uint32_t paper = PAPER)
      : mem(size_t(w) * size_t(h) + 2 * GUARD, GUARD_WORD) {
    pix = mem.data() + GUARD;
    std::fill_n(pix, size_t(w) * size_t(h), paper);
    win.width = w;
    win.height = h;
    win.pix = pix;
    win.rop = KROP_COPY;
  }

  uint32_t at(int32_t x, int32_t y) const { return pix[size_t(y) * size_t(win.width) + size_t(x)]; }
  std::vector<uint32_t> snap() const { return mem; }

  bool guards_intact() const {
    auto pred = [](uint32_t v) { return v == GUARD_WORD; };
    return std::all_of(mem.begin(), mem.begin() + GUARD, pred) &&
           std::all_of(mem.end() - GUARD, mem.end(), pred);
  }

  // Pixels that differ from an earlier snap.
  kgr_pts changed(const std::vector<uint32_t>& before) const {
    kgr_pts out;
    for (int32_t y = 0; y < win.height; y++)
      for (int32_t x = 0; x < win.width; x++)
        if (at(x, y) != before[GUARD + size_t(y) * size_t(win.width) + size_t(x)])
          out.insert({x, y});
    return out;
  }
};

// Every pixel of the w x h rectangle at (x, y) that lies inside a width x
// height buffer.
inline kgr_pts kgr_rect_pts(int64_t w, int64_t h, int64_t x, int64_t y, int32_t width,
                            int32_t height) {
  kgr_pts out;
  for (int64_t py = std::max<int64_t>(y, 0); py < std::min<int64_t>(y + h, height); py++)
    for (int64_t px = std::max<int64_t>(x, 0); px < std::min<int64_t>(x + w, width); px++)
      out.insert({int32_t(px), int32_t(py)});
  return out;
}

// Bit c (0 = leftmost) of row r of the glyph of character ch (32..127).
inline bool kgr_font_bit(int ch, int r, int c) {
  return (kgr_font[(ch - 32) * KGR_CH + r] >> (7 - c)) & 1;
}
