// kx80's rare cases: results outside the range, operands far apart or zero,
// and subtractions whose top word cancels; and the operations off mandel's
// path: division and the conversions to float and int32_t.
#include "x87/kx80.h"

namespace {

constexpr kx80 kx80_max(uint32_t s) {
  return kx80(~uint64_t(0), KX80_EMAX, s);
}

// A zero, denormal or normal value as a significand with its integer bit
// set and an exponent that may lie below 1; zero stays m = 0.
struct kx80_wide {
  uint64_t m;
  int32_t e;
};

kx80_wide kx80_widen(kx80 a) {
  if (a.m == 0 || (a.m >> 63) != 0) return {a.m, a.e};
  int n = std::countl_zero(a.m);
  return {a.m << n, 1 - n};
}

// (hi:lo) shifted right by k > 0, the bits shifted out kept as a sticky bit
// in lo's last place.
void kx80_shift_right(uint64_t* hi, uint64_t* lo, int32_t k) {
  if (k >= 128) {
    *lo = uint64_t((*hi | *lo) != 0);
    *hi = 0;
    return;
  }
  if (k >= 64) {
    uint64_t out = k == 64 ? *lo : *lo | *hi << (128 - k);
    *lo = k == 64 ? *hi : *hi >> (k - 64);
    *lo |= uint64_t(out != 0);
    *hi = 0;
    return;
  }
  uint64_t out = *lo << (64 - k);
  *lo = *lo >> k | *hi << (64 - k);
  *lo |= uint64_t(out != 0);
  *hi >>= k;
}

} // namespace

// Below 1 the exact value is moved to the denormals' places, 1 - e bits
// right, and rounded there: a carry into the integer bit makes it the
// smallest normal value, as the x87 rounds it. At the top a carry, or an
// exponent beyond, gives the largest value.
kx80 kx80_round_edge(uint32_t s, int32_t e, uint64_t hi, uint64_t lo) {
  if (e > KX80_EMAX) return kx80_max(s);
  if (e >= 1) {
    kx80 r = kx80_round_inside(s, e, hi, lo);
    return r.e > KX80_EMAX ? kx80_max(s) : r;
  }
  kx80_shift_right(&hi, &lo, 1 - e);
  hi += lo > KX80_TOP - (hi & 1);
  return kx80(hi, int32_t(hi >> 63), s);
}

// Beyond 2^64 apart y only rounds: its bits below the low word are jammed
// into the low word's last bit, which lies far below any rounding point.
// Denormal operands are first widened to an integer bit and an exponent of
// their own.
kx80 kx80_add_far(uint64_t xm, int32_t xe, uint32_t xs, uint64_t ym, int32_t ye, uint32_t ys) {
  kx80 x(xm, xe, xs), y(ym, ye, ys);
  if (y.m == 0) return x.m != 0 ? x : kx80(0, 0, x.s & y.s);
  kx80_wide wx = kx80_widen(x), wy = kx80_widen(y);
  uint32_t d = uint32_t(wx.e - wy.e);
  uint64_t yh = 0, yl = 1;
  if (d < 64) {
    yh = wy.m >> d;
    yl = wy.m << 1 << (63 - d);
  } else if (d == 64) {
    yl = wy.m;
  } else if (d < 128) {
    uint32_t k = d - 64; // y's shift into the low word
    yl = wy.m >> k | uint64_t((wy.m << (64 - k)) != 0);
  }
  if (x.s == y.s) return kx80_add_mag(x.s, wx.e, wx.m, yh, yl);
  return kx80_sub_mag(x.s, wx.e, wx.m, yh, yl);
}

// Only operands at most one exponent apart cancel their top word; the
// rest, lo, is then exact. Equal operands give +0.
kx80 kx80_sub_cancelled(uint32_t s, int32_t e, uint64_t lo) {
  if (lo == 0) return kx80(0, 0, 0);
  int n = std::countl_zero(lo);
  return kx80_round(s, e - 64 - n, lo << n, 0);
}

kx80 kx80_mul_edge(uint64_t am, int32_t ae, uint32_t as, uint64_t bm, int32_t be, uint32_t bs) {
  kx80 a(am, ae, as), b(bm, be, bs);
  uint32_t s = a.s ^ b.s;
  if (a.m == 0 || b.m == 0) return kx80(0, 0, s);
  kx80_wide wa = kx80_widen(a), wb = kx80_widen(b);
  int32_t n;
  uint64_t lo, hi = kx80_mul_norm(wa.m, wb.m, &lo, &n);
  return kx80_round(s, wa.e + wb.e - (KX80_BIAS - 1) - n, hi, lo);
}

kx80 kx80_twice_edge(uint64_t m, int32_t e, uint32_t s) {
  kx80 a(m, e, s);
  if (a.m == 0) return a;
  kx80_wide w = kx80_widen(a);
  return kx80_round(a.s, w.e + 1, w.m, 0);
}

// Long division in base 2^32: each quotient digit estimated from d's top
// half and corrected at most twice.
uint64_t kx80_div128_digits(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* r) {
  constexpr uint64_t B = uint64_t(1) << 32;
  uint64_t d1 = d >> 32, d0 = uint32_t(d);
  uint64_t digits[2] = {lo >> 32, uint32_t(lo)};
  uint64_t q = 0, rest = hi;
  for (uint64_t u : digits) {
    uint64_t qd = rest / d1, rhat = rest - qd * d1;
    while (qd >= B || qd * d0 > (rhat << 32 | u)) {
      qd--;
      rhat += d1;
      if (rhat >= B) break;
    }
    rest = (rest << 32 | u) - qd * d; // below d
    q = q << 32 | qd;
  }
  *r = rest;
  return q;
}

uint64_t kx80_div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* r) {
#if defined(__x86_64__)
  uint64_t q;
  __asm__("divq %[d]" : "=a"(q), "=d"(*r) : [d] "r"(d), "a"(lo), "d"(hi));
  return q;
#else
  return kx80_div128_digits(hi, lo, d, r);
#endif
}

// The quotient of the significands scaled to 64 bits, with the remainder
// against half the divisor as the rounding word: above half, half, below,
// or exact.
kx80 kx80_div(kx80 a, kx80 b) {
  uint32_t s = a.s ^ b.s;
  if (a.m == 0) return kx80(0, 0, s);
  if (b.m == 0) return kx80_max(s);
  kx80_wide wa = kx80_widen(a), wb = kx80_widen(b);
  int32_t e = wa.e - wb.e + KX80_BIAS;
  uint64_t hi = wa.m, lo = 0;
  if (hi >= wb.m) { // the quotient lies in [1, 2): one place right
    lo = hi << 63;
    hi >>= 1;
  } else {
    e--;
  }
  uint64_t r, q = kx80_div128(hi, lo, wb.m, &r);
  uint64_t half = wb.m - r; // r > half of wb.m exactly when r > half
  uint64_t round = r == 0 ? 0 : r > half ? KX80_TOP | 1 : r == half ? KX80_TOP : 1;
  return kx80_round(s, e, q, round);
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
