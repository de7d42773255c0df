// The backend in use, the zoom, and the copies of window buffers that the
// backends share.
#include "host/khost.h"

#include <cstddef>
#include <cstring>

khost_text khost_text_cells;
void (*khost_view_key)();
void (*khost_view_text)(khost_cell*, int32_t, int32_t);

void khost_use(const khost_ops* ops) {
  khost = ops;
}

int32_t khost_zoom = 0;

int32_t khost_zoom_of_dpi(double dpi) {
  if (!(dpi > 0)) return 1; // no figure (or NaN): as a 96 dpi screen
  double z = dpi / 96.0 + 0.5;
  if (z < 1) return 1;
  return z >= KHOST_ZOOM_MAX ? KHOST_ZOOM_MAX : static_cast<int32_t>(z);
}

int32_t khost_zoom_fit(int32_t z, int32_t sw, int32_t sh) {
  int32_t cw = khost_text_cells.cols * khost_text_cells.cw;
  int32_t ch = khost_text_cells.rows * khost_text_cells.ch;
  if (cw <= 0 || ch <= 0) return z;
  while (z > 1 && (z * cw > sw || z * ch > sh)) z--;
  return z;
}

#ifdef KHOST_TSAN
KHOST_BUFFER_READER void khost_buffer_copy(uint32_t* dst, const uint32_t* src, int64_t n) {
  const volatile uint32_t* s = src; // volatile: not turned back into memcpy
  for (int64_t i = 0; i < n; i++) dst[i] = s[i];
}
#else
void khost_buffer_copy(uint32_t* dst, const uint32_t* src, int64_t n) {
  std::memcpy(dst, src, static_cast<size_t>(n) * 4);
}
#endif

namespace {

// One row widened: every pixel Z times. Z is a constant so that the inner
// loop unrolls into plain stores, which the compiler turns into vector
// ones for 2 and 4.
template <int32_t Z>
KHOST_BUFFER_READER void khost_zoom_row(uint32_t* d, const uint32_t* s, int32_t w) {
  for (int32_t i = 0; i < w; i++, d += Z)
    for (int32_t k = 0; k < Z; k++) d[k] = s[i];
}

// At 3 the compiler's stores stay single: four pixels at a time make three
// vectors of four instead, lane l of vector j taking pixel (4 j + l) / 3 of
// the four (every pixel is read whole, as one lane of an unaligned 16-byte
// load); the last w % 4 one by one. __builtin_shufflevector is what g++
// (from 12) and clang both know.
using khost_px4 = uint32_t __attribute__((vector_size(16)));

template <>
KHOST_BUFFER_READER void khost_zoom_row<3>(uint32_t* d, const uint32_t* s, int32_t w) {
  int32_t i = 0;
  for (; i + 4 <= w; i += 4, d += 12) {
    khost_px4 a;
    std::memcpy(&a, s + i, sizeof a);
    khost_px4 v[3] = {__builtin_shufflevector(a, a, 0, 0, 0, 1),
                      __builtin_shufflevector(a, a, 1, 1, 2, 2),
                      __builtin_shufflevector(a, a, 2, 3, 3, 3)};
    std::memcpy(d, v, sizeof v);
  }
  for (; i < w; i++, d += 3) d[0] = d[1] = d[2] = s[i];
}

KHOST_BUFFER_READER void khost_zoom_row_any(uint32_t* d, const uint32_t* s, int32_t w, int32_t z) {
  for (int32_t i = 0; i < w; i++, d += z)
    for (int32_t k = 0; k < z; k++) d[k] = s[i];
}

} // namespace

// Each source row is widened once into the block's first row; the other
// z - 1 rows are copies of it, so most of the work runs at memcpy speed.
void khost_zoom_copy(uint32_t* dst, int32_t dst_stride, const uint32_t* src, int32_t src_stride,
                     int32_t w, int32_t h, int32_t z) {
  if (w <= 0 || h <= 0 || z <= 0) return;
  size_t row = static_cast<size_t>(w) * static_cast<size_t>(z) * 4;
  for (int32_t y = 0; y < h; y++) {
    const uint32_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint32_t* d = dst + static_cast<ptrdiff_t>(y) * z * dst_stride;
    switch (z) {
    case 1: khost_buffer_copy(d, s, w); break;
    case 2: khost_zoom_row<2>(d, s, w); break;
    case 3: khost_zoom_row<3>(d, s, w); break;
    case 4: khost_zoom_row<4>(d, s, w); break;
    default: khost_zoom_row_any(d, s, w, z); break;
    }
    for (int32_t k = 1; k < z; k++) std::memcpy(d + static_cast<ptrdiff_t>(k) * dst_stride, d, row);
  }
}
