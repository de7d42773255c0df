// kx80's rare cases: results outside the range, operands far apart or zero,
// and subtractions whose top word cancels.
#include "apps/kx80.h"

kx80 kx80_outside(uint32_t s, int32_t e) {
  if (e < 1) return kx80(0, 0, s);
  return kx80(~uint64_t(0), KX80_EMAX, s);
}

// Beyond 2^64 apart y only rounds: its bits below the low word are jammed
// into the low word's last bit, which lies far below any rounding point.
kx80 kx80_add_far(kx80 x, kx80 y) {
  if (y.e == 0) return x.e != 0 ? x : kx80(0, 0, x.s & y.s);
  uint32_t k = uint32_t(x.e - y.e) - 64; // y's shift into the low word
  uint64_t yl = 1;
  if (k == 0) yl = y.m;
  if (k > 0 && k < 64) yl = y.m >> k | uint64_t((y.m << (64 - k)) != 0);
  if (x.s == y.s) return kx80_add_mag(x.s, x.e, x.m, 0, yl);
  return kx80_sub_mag(x.s, x.e, x.m, 0, yl);
}

// Only operands at most one exponent apart cancel their top word; the
// rest, lo, is then exact. Equal operands give +0.
kx80 kx80_sub_cancelled(uint32_t s, int32_t e, uint64_t lo) {
  if (lo == 0) return kx80(0, 0, 0);
  int n = std::countl_zero(lo);
  return kx80_round(s, e - 64 - n, lo << n, 0);
}
