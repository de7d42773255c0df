// kx80's rare cases: results outside the range, operands far apart or zero,
// and subtractions whose top word cancels; and the operations off mandel's
// path: division and the conversions to float and int32_t.
#include "x87/kx80.h"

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

// Long division, one quotient bit a step: the remainder r stays below the
// divisor, and 2r is the remainder shifted with its top bit carried
// aside. The integer bit first, 63 more, then the rounding bit; the
// remainder left over is the sticky bit.
kx80 kx80_div(kx80 a, kx80 b) {
  uint32_t s = a.s ^ b.s;
  if (a.e == 0) return kx80(0, 0, s);
  if (b.e == 0) return kx80_outside(s, KX80_EMAX + 1);
  int32_t e = a.e - b.e + KX80_BIAS;
  uint64_t r = a.m;
  if (r >= b.m) {
    r -= b.m;
  } else { // the quotient is below 1: 2 * a.m - b.m, below b.m
    r = (r << 1) - b.m;
    e--;
  }
  uint64_t q = 1, bit = 0;
  for (int i = 0; i < 64; i++) {
    uint64_t carry = r >> 63;
    r <<= 1;
    bit = carry | uint64_t(r >= b.m);
    r -= b.m & (0 - bit);
    if (i < 63) q = q << 1 | bit;
  }
  return kx80_round(s, e, q, bit << 63 | uint64_t(r != 0));
}

// The significand's bits below float's last place, d of them (40 for a
// normal float, more for a denormal), rounded off; the float's bits are
// then the biased exponent's field plus the kept significand with its
// integer bit, so that a carry out of the significand raises the exponent,
// up to the infinity's pattern.
float kx80_to_float(kx80 a) {
  uint32_t sign = a.s << 31;
  int32_t e = a.e - KX80_BIAS; // a = m * 2^(e - 63)
  if (a.e == 0) return std::bit_cast<float>(sign);
  if (e > 127) return std::bit_cast<float>(sign | 0x7F800000u);
  int32_t d = 40 + (e < -126 ? -126 - e : 0);
  if (d > 64) return std::bit_cast<float>(sign); // below half the smallest denormal
  uint64_t kept = d == 64 ? 0 : a.m >> d;
  uint64_t rest = d == 64 ? a.m : a.m & ((uint64_t(1) << d) - 1);
  uint64_t half = uint64_t(1) << (d - 1);
  kept += rest > half || (rest == half && (kept & 1) != 0);
  uint32_t field = e < -126 ? 0 : uint32_t(e + 126) << 23;
  return std::bit_cast<float>(sign | (field + uint32_t(kept)));
}

int32_t kx80_to_int32(kx80 a) {
  if (a.e < KX80_BIAS) return 0; // below 1 in magnitude, zero included
  int32_t e = a.e - KX80_BIAS;
  if (e > 31) return INT32_MIN;
  uint64_t mag = a.m >> (63 - e);
  if (mag > uint64_t(INT32_MAX) + a.s) return INT32_MIN;
  return a.s ? int32_t(0 - mag) : int32_t(mag);
}
