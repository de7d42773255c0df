/*
 * Keeps a private copy of the latest frame in a buffer that grows but never shrinks, beside its
 * size and count.
 */
#include "host/khost_kept.h"

#include <cstdlib>
#include <cstring>

#include "host/khost.h"

void khost_keep(khost_kept* k, const uint32_t* pix, int32_t w, int32_t h) {
  int64_t n = int64_t(w) * h;
  if (n > k->cap) {
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(k->pix, size_t(n) * sizeof(uint32_t)));
    // A failed realloc leaves the old block intact, so the previous frame, size and count still
    // agree.
    if (grown == nullptr) return;
    k->pix = grown;
    k->cap = int32_t(n);
  }
  khost_buffer_copy(k->pix, pix, n);
  k->w = w, k->h = h;
  k->paints++;
}

int64_t khost_kept_copy(const khost_kept* k, uint32_t* out, int32_t cap, int32_t* w, int32_t* h) {
  *w = *h = 0;
  if (k->paints == 0) return 0;
  *w = k->w, *h = k->h;
  int64_t n = int64_t(k->w) * k->h;
  // Too small a cap leaves out untouched, though size and count are still reported.
  if (n <= cap) std::memcpy(out, k->pix, size_t(n) * sizeof(uint32_t));
  return k->paints;
}
