// Clipped drawing primitives and their unclipped stores: pixel, rectangle
// fill and outline, line, filled oval, oval outline, flood fill.
#include <cstddef>

#include "display/kgr.h"
#include "display/kgr_plot.h"
#include "display/kwin.h"
#include "mem/kmlc0.h"

namespace {

// Plots every pixel of a w x h box at (x, y), a run per visible row; 64-bit
// so that the outline's bottom row and right column never overflow.
void kgr_rect_clip(kwin* win, uint32_t* pix, int64_t w, int64_t h, int64_t x, int64_t y,
                   uint32_t colour) {
  kgr_vis v = kgr_visible(win, w, h, x, y);
  for (int64_t i = v.i0; i < v.i1; i++)
    kgr_plot_run(win, pix, x + v.j0, y + i, v.j1 - v.j0, colour);
}

// Bresenham's walk from (x0, y0) to (x1, y1), both ends included; draw(x, y)
// is called once per point. The error terms are 64-bit: |x1 - x0| of two
// int32 needs 32 bits unsigned, and 2 x err one more.
template <class Draw>
void kgr_walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Draw draw) {
  int64_t dx = x1 < x0 ? int64_t(x0) - x1 : int64_t(x1) - x0;
  int64_t dy = y1 < y0 ? int64_t(y0) - y1 : int64_t(y1) - y0;
  int64_t sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
  int64_t err = dx - dy, x = x0, y = y0;
  for (;;) {
    draw(x, y);
    if (x == x1 && y == y1) return;
    int64_t e2 = 2 * err;
    if (e2 > -dy) err -= dy, x += sx;
    if (e2 < dx) err += dx, y += sy;
  }
}

// An oval fitted to a w x h box: centre (a, b) in box coordinates, and the
// bound r^2 that a pixel's weighted distance must not exceed. The offsets are
// weighted by the other axis's half-size ka, kb, so one test serves the outer
// oval (ka = a, kb = b) and the inner one of the outline.
struct kgr_ovl {
  double a, b;   // centre
  double ka, kb; // weights of the row and the column offset
  double r2;     // ((a' + 0.5)(b' + 0.5) - 0.1)^2 for half-sizes a', b'
};

kgr_ovl kgr_oval_of(int64_t w, int64_t h, int64_t shrink) {
  kgr_ovl o;
  o.a = double(w - 1) * 0.5;
  o.b = double(h - 1) * 0.5;
  o.ka = double(w - 1 - shrink) * 0.5;
  o.kb = double(h - 1 - shrink) * 0.5;
  double r = (o.ka + 0.5) * (o.kb + 0.5) - 0.1;
  o.r2 = r * r;
  return o;
}

// ((j - a) kb)^2 + ((i - b) ka)^2: compared with r2 by the callers.
double kgr_dist2(const kgr_ovl& o, int64_t j, int64_t i) {
  double u = (double(j) - o.a) * o.kb, v = (double(i) - o.b) * o.ka;
  return u * u + v * v;
}

bool kgr_in_oval(const kgr_ovl& o, int64_t j, int64_t i) {
  return kgr_dist2(o, j, i) <= o.r2;
}

// The columns j0 <= j < j1 of row i that belong to the oval, within
// lo <= j < hi. The distance never decreases with |j - a| (j - a is exact,
// and rounding keeps order), so the pixels of a row form one run and only
// those outside it are tested one by one.
struct kgr_run {
  int64_t j0, j1;
};

kgr_run kgr_oval_row(const kgr_ovl& o, int64_t i, int64_t lo, int64_t hi) {
  while (lo < hi && !kgr_in_oval(o, lo, i)) lo++;
  while (hi > lo && !kgr_in_oval(o, hi - 1, i)) hi--;
  return kgr_run{lo, hi};
}

// A pixel of the outline: inside the outer oval, and on the box's border or
// not strictly inside the inner oval.
bool kgr_on_ring(const kgr_ovl& out, const kgr_ovl& in, int64_t w, int64_t h, int64_t j,
                 int64_t i) {
  if (!kgr_in_oval(out, j, i)) return false;
  if (j == 0 || i == 0 || j == w - 1 || i == h - 1) return true;
  return kgr_dist2(in, j, i) >= in.r2;
}

// The flood fill's working state: the stack holds (x, y) pairs of pixels
// already recoloured whose neighbours are still to be looked at.
struct kgr_fld {
  uint32_t* pix;
  ptrdiff_t stride;
  uint32_t old, colour;
  int32_t* st; // 2 int32 per entry
  int64_t n;   // entries on the stack
};

// Recolours (x, y) and pushes it when it still has the old value; a pixel
// pushed has the new colour, so none is pushed twice.
void kgr_fld_visit(kgr_fld& f, int32_t x, int32_t y) {
  uint32_t* p = f.pix + y * f.stride + x;
  if (*p != f.old) return;
  *p = f.colour;
  f.st[2 * f.n] = x;
  f.st[2 * f.n + 1] = y;
  f.n++;
}

// Bytes of a stack for every pixel of the buffer. A size past int32 is
// passed on as INT32_MAX so that the allocator rejects it with its own
// fatal message instead of receiving a wrapped size.
int32_t kgr_fld_bytes(const kwin* win) {
  int64_t bytes = int64_t(win->width) * win->height * 2 * int64_t(sizeof(int32_t));
  return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

} // namespace

void kgr_pset(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t colour) {
  kgr_plot(win, pix, x, y, colour);
}

void kgr_fill_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                   uint32_t colour) {
  kgr_rect_clip(win, pix, w, h, x, y, colour);
}

// Top row, bottom row, then the columns between them: each pixel once, so
// that an XOR outline drawn twice restores the buffer.
void kgr_box(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
             uint32_t colour) {
  if (w <= 1 || h <= 1) return kgr_fill(win, pix, w, h, x, y, colour);
  kgr_fill(win, pix, w, 1, x, y, colour);
  kgr_fill(win, pix, w, 1, x, y + h - 1, colour);
  kgr_fill(win, pix, 1, h - 2, x, y + 1, colour);
  kgr_fill(win, pix, 1, h - 2, x + w - 1, y + 1, colour);
}

void kgr_box_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                  uint32_t colour) {
  if (w <= 1 || h <= 1) return kgr_rect_clip(win, pix, w, h, x, y, colour);
  kgr_rect_clip(win, pix, w, 1, x, y, colour);
  kgr_rect_clip(win, pix, w, 1, x, int64_t(y) + h - 1, colour);
  kgr_rect_clip(win, pix, 1, int64_t(h) - 2, x, int64_t(y) + 1, colour);
  kgr_rect_clip(win, pix, 1, int64_t(h) - 2, int64_t(x) + w - 1, int64_t(y) + 1, colour);
}

void kgr_line(kwin* win, uint32_t* pix, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              uint32_t colour) {
  ptrdiff_t stride = win->width;
  kgr_walk(x0, y0, x1, y1, [&](int64_t x, int64_t y) { pix[y * stride + x] = colour; });
}

// Walks the whole line, also outside the buffer: one plot per point.
void kgr_line_clip(kwin* win, uint32_t* pix, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   uint32_t colour) {
  kgr_walk(x0, y0, x1, y1, [&](int64_t x, int64_t y) { kgr_plot(win, pix, x, y, colour); });
}

void kgr_oval(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
              uint32_t colour) {
  kgr_ovl o = kgr_oval_of(w, h, 0);
  for (int32_t i = 0; i < h; i++) {
    kgr_run run = kgr_oval_row(o, i, 0, w);
    kgr_fill(win, pix, int32_t(run.j1 - run.j0), 1, x + int32_t(run.j0), y + i, colour);
  }
}

// Only the visible part of the box is tested, so a huge oval far off the
// buffer costs nothing.
void kgr_oval_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                   uint32_t colour) {
  kgr_ovl o = kgr_oval_of(w, h, 0);
  kgr_vis v = kgr_visible(win, w, h, x, y);
  for (int64_t i = v.i0; i < v.i1; i++) {
    kgr_run run = kgr_oval_row(o, i, v.j0, v.j1);
    kgr_plot_run(win, pix, x + run.j0, y + i, run.j1 - run.j0, colour);
  }
}

void kgr_ring_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                   uint32_t colour) {
  kgr_ovl out = kgr_oval_of(w, h, 0), in = kgr_oval_of(w, h, 2);
  kgr_vis v = kgr_visible(win, w, h, x, y);
  for (int64_t i = v.i0; i < v.i1; i++)
    for (int64_t j = v.j0; j < v.j1; j++)
      if (kgr_on_ring(out, in, w, h, j, i)) kgr_plot(win, pix, x + j, y + i, colour);
}

// Neighbours in the order below, above, right, left; whole 32-bit values are
// compared and the colour is stored without rop.
void kgr_flood(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t colour) {
  int32_t w = win->width, h = win->height;
  if (x < 0 || x >= w || y < 0 || y >= h || (colour >> 31) != 0) return;
  kgr_fld f{pix, w, pix[y * ptrdiff_t(w) + x], colour, nullptr, 0};
  if (f.old == colour) return;
  int32_t bytes = kgr_fld_bytes(win);
  f.st = static_cast<int32_t*>(kmlc0_alloc(bytes));
  kgr_fld_visit(f, x, y);
  while (f.n > 0) {
    f.n--;
    int32_t cx = f.st[2 * f.n], cy = f.st[2 * f.n + 1];
    if (cy + 1 < h) kgr_fld_visit(f, cx, cy + 1);
    if (cy >= 1) kgr_fld_visit(f, cx, cy - 1);
    if (cx + 1 < w) kgr_fld_visit(f, cx + 1, cy);
    if (cx >= 1) kgr_fld_visit(f, cx - 1, cy);
  }
  kmlc0_free(f.st, bytes);
}
