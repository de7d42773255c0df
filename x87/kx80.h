// kx80: the x87 80-bit extended format in plain integer arithmetic, so that
// a picture defined by that format comes out the same on every host.
//
// A value is (-1)^s * m * 2^(e - 16383 - 63): sign, 15-bit biased exponent,
// 64-bit significand with its integer bit explicit at bit 63. Each operation
// rounds its exact result to 64 bits, ties to even, as the x87 does with
// its precision control at 64 bits and rounding to nearest; every finite
// result is the x87's to the bit, signed zeros included (x - x is +0,
// -0 + -0 is -0, zero times a negative is -0), and so are the denormals:
// e = 0 with the integer bit clear, m * 2^(1 - 16383 - 63), which the x87
// makes by gradual underflow. A result whose exact value lies below
// 2^-16382 is rounded at the denormals' last place, so that one rounding
// up to 2^-16382 gives that normal value, as the x87 gives it.
//
// Outside: infinities and NaN. Nothing makes or reads them:
//  - a result above the largest finite value becomes the largest finite
//    value of its sign (the x87 makes an infinity);
//  - an infinity or NaN converted from double becomes the largest finite
//    value of its sign; double's denormals are normal here and exact;
//  - a divisor of zero gives the largest finite value of the quotient's
//    sign, or zero when the dividend is zero (the x87 makes an infinity or
//    a NaN).
// The conversions to float and to int32_t are the x87's for every value:
// float rounded to nearest, ties to even, denormals and infinities
// included; int32_t truncated, INT32_MIN (the x87's integer indefinite)
// outside its range.
// mandel's values stay far inside: it stops once |z|^2 > 4, which keeps
// them below 2^5, and the smallest it makes, squares of what cancellation
// leaves, lie far above 2^-16382. The cube's, made from floats, lie inside
// too: below 2^18, and the smallest, products of two differences of floats,
// above 2^-300.
#pragma once
#include <bit>
#include <concepts>
#include <cstdint>

// The operations on mandel's path, inlined whatever the compiler's measure
// of their size: a call passes and returns kx80 through memory on some
// targets (WebAssembly), which costs more than the operation.
#define KX80_HOT [[gnu::always_inline]] inline

constexpr int32_t KX80_BIAS = 16383;                        // exponent of 1.0
constexpr int32_t KX80_EMAX = 32766;                        // largest biased exponent of a value
constexpr uint64_t KX80_TOP = uint64_t(1) << 63;            // the integer bit
constexpr uint64_t KX80_DBL_FRAC = (uint64_t(1) << 52) - 1; // double's fraction field

// Zero is m = 0, e = 0; a denormal has e = 0 and m below 2^63; a normal
// value has the integer bit set, so that m's top bit tells normal from the
// rest. The conversions are
// implicit, as they are for long double, so that code written for long
// double reads the same with kx80.
struct kx80 {
  uint64_t m; // significand, integer bit at bit 63
  int32_t e;  // biased exponent
  uint32_t s; // sign: 0 positive, 1 negative

  kx80() = default;
  constexpr kx80(uint64_t m_, int32_t e_, uint32_t s_) : m(m_), e(e_), s(s_) {}
  constexpr kx80(int64_t v);
  constexpr kx80(int32_t v) : kx80(int64_t(v)) {}
  constexpr kx80(double v);
  constexpr kx80(float v) : kx80(double(v)) {}
  explicit operator float() const;
  explicit operator int32_t() const;
};

// Out of line, off the hot paths. Their operands come field by field: a
// kx80 passed whole is packed into a register pair on the hot path, taken
// or not, and the packing costs mandel's loop a tenth of its time.
kx80 kx80_round_edge(uint32_t s, int32_t e, uint64_t hi, uint64_t lo); // near or beyond the range
// x + y, |x| >= |y|, y zero, denormal or 64 exponents below x
kx80 kx80_add_far(uint64_t xm, int32_t xe, uint32_t xs, uint64_t ym, int32_t ye, uint32_t ys);
kx80 kx80_sub_cancelled(uint32_t s, int32_t e, uint64_t lo); // the top word cancelled
// a * b, either zero or denormal
kx80 kx80_mul_edge(uint64_t am, int32_t ae, uint32_t as, uint64_t bm, int32_t be, uint32_t bs);
kx80 kx80_twice_edge(uint64_t m, int32_t e, uint32_t s); // 2 * a, a zero, denormal or large
kx80 kx80_div(kx80 a, kx80 b);                           // a / b
float kx80_to_float(kx80 a);
// (hi:lo) / d for hi < d, d's top bit set: the quotient, the remainder in
// *r. The hardware's division where the processor has one; the digits'
// method, which every processor runs, beside it.
uint64_t kx80_div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* r);
uint64_t kx80_div128_digits(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* r);
int32_t kx80_to_int32(kx80 a);

// A result from out of line, copied field by field into a value of its
// own. Where a kx80 is returned through memory (WebAssembly), the inlined
// operation's result would otherwise share the call's return slot, and
// every result, from the hot path too, would pass through memory.
KX80_HOT kx80 kx80_cold(const kx80& r) {
  return kx80(r.m, r.e, r.s);
}

// Exact: a magnitude below 2^64 with its sign.
constexpr kx80 kx80_of_mag(uint64_t mag, uint32_t s) {
  if (mag == 0) return kx80(0, 0, s);
  int n = std::countl_zero(mag);
  return kx80(mag << n, KX80_BIAS + 63 - n, s);
}

constexpr kx80::kx80(int64_t v) : kx80(kx80_of_mag(v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0)) {}

constexpr kx80 kx80_of_double(double v) {
  uint64_t b = std::bit_cast<uint64_t>(v);
  uint32_t s = uint32_t(b >> 63);
  int32_t be = int32_t(b >> 52 & 0x7FF);
  uint64_t f = b & KX80_DBL_FRAC;
  if (be == 0x7FF) return kx80(~uint64_t(0), KX80_EMAX, s);
  if (be == 0) { // zero or a denormal, f * 2^-1074
    kx80 d = kx80_of_mag(f, s);
    return kx80(d.m, d.e == 0 ? 0 : d.e - 1074, s);
  }
  return kx80((f | (KX80_DBL_FRAC + 1)) << 11, be - 1023 + KX80_BIAS, s);
}

constexpr kx80::kx80(double v) : kx80(kx80_of_double(v)) {}

// The 128-bit product a * b in 32-bit limbs: the high word, the low in *lo.
constexpr uint64_t kx80_mul64_limbs(uint64_t a, uint64_t b, uint64_t* lo) {
  uint64_t a0 = uint32_t(a), a1 = a >> 32, b0 = uint32_t(b), b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t mid = (p00 >> 32) + uint32_t(p01) + uint32_t(p10); // below 3 * 2^32
  *lo = mid << 32 | uint32_t(p00);
  return p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// The 128-bit product a * b: the high word, the low in *lo. WebAssembly has
// the 128-bit integer but no instruction for its product, which becomes a
// call; 32-bit limbs are four of its own multiplies.
KX80_HOT uint64_t kx80_mul64(uint64_t a, uint64_t b, uint64_t* lo) {
#if defined(__SIZEOF_INT128__) && !defined(__wasm__)
  __extension__ typedef unsigned __int128 kx80_u128;
  kx80_u128 p = kx80_u128(a) * b;
  *lo = uint64_t(p);
  return uint64_t(p >> 64);
#else
  return kx80_mul64_limbs(a, b, lo);
#endif
}

// (-1)^s * (hi + lo / 2^64) * 2^(e - 16383 - 63), hi's top bit set, rounded
// to 64 bits, ties to even: lo above half, or half with hi odd, rounds up.
// For e from 1 to KX80_EMAX - 1, where a carry stays inside the range.
KX80_HOT kx80 kx80_round_inside(uint32_t s, int32_t e, uint64_t hi, uint64_t lo) {
  hi += lo > KX80_TOP - (hi & 1);
  // hi was all ones and is now 0: 2^64 is 2^63 one exponent up. Otherwise
  // the integer bit is set already. Rare, and a branch: the exponent does
  // not wait for the rounding then.
  if (hi == 0) [[unlikely]]
    return kx80(KX80_TOP, e + 1, s);
  return kx80(hi, e, s);
}

// The same for any e: below 1 the value becomes a denormal or zero, above
// the range the largest value; the top exponent, where a carry could leave
// the range, is taken there too.
KX80_HOT kx80 kx80_round(uint32_t s, int32_t e, uint64_t hi, uint64_t lo) {
  if (uint32_t(e - 1) >= uint32_t(KX80_EMAX - 1)) [[unlikely]]
    return kx80_cold(kx80_round_edge(s, e, hi, lo));
  return kx80_round_inside(s, e, hi, lo);
}

// x + y of one sign s at exponent e, y aligned to x as yh + yl / 2^64.
KX80_HOT kx80 kx80_add_mag(uint32_t s, int32_t e, uint64_t xm, uint64_t yh, uint64_t yl) {
  uint64_t hi = xm + yh;
  // The sum reached 2^64: one shift right. The bit shifted out of yl is
  // zero: yl is y's low d bits moved to its top (d < 64), or else the
  // operands lie 64 or more apart, yh is 0 and there is no carry. A branch:
  // along mandel's orbits, which settle into cycles, it is foreseen far
  // more often than not, and the shifts cost every sum.
  if (hi < yh) return kx80_round(s, e + 1, hi >> 1 | KX80_TOP, yl >> 1 | hi << 63);
  return kx80_round(s, e, hi, yl);
}

// x - y with |x| >= |y|, y aligned to x as yh + yl / 2^64, the sign s of x.
KX80_HOT kx80 kx80_sub_mag(uint32_t s, int32_t e, uint64_t xm, uint64_t yh, uint64_t yl) {
  uint64_t lo = 0 - yl;
  uint64_t hi = xm - yh - (yl != 0);
  if (hi == 0) [[unlikely]]
    return kx80_cold(kx80_sub_cancelled(s, e, lo));
  if (hi >> 63) return kx80_round(s, e, hi, lo); // nothing cancelled
  int n = std::countl_zero(hi);
  hi = hi << n | lo >> 1 >> (63 - n);
  lo <<= n;
  return kx80_round(s, e - n, hi, lo);
}

KX80_HOT kx80 kx80_add(kx80 a, kx80 b) {
  bool swap = b.e > a.e || (b.e == a.e && b.m > a.m);
  kx80 x = swap ? b : a, y = swap ? a : b; // |x| >= |y|
  uint32_t d = uint32_t(x.e - y.e);
  if ((d >= 64) | (y.e == 0)) [[unlikely]]
    return kx80_cold(kx80_add_far(x.m, x.e, x.s, y.m, y.e, y.s));
  uint64_t yh = y.m >> d, yl = y.m << 1 << (63 - d);
  if (x.s == y.s) return kx80_add_mag(x.s, x.e, x.m, yh, yl);
  return kx80_sub_mag(x.s, x.e, x.m, yh, yl);
}

KX80_HOT kx80 kx80_neg(kx80 a) {
  return kx80(a.m, a.e, a.s ^ 1);
}

KX80_HOT kx80 kx80_sub(kx80 a, kx80 b) {
  return kx80_add(a, kx80_neg(b));
}

// The product of two significands with their integer bits set, shifted to
// set its top bit: the high word, the low in *lo, and in *n the shift (0,
// or 1 when the product lies below 2^127).
KX80_HOT uint64_t kx80_mul_norm(uint64_t am, uint64_t bm, uint64_t* lo, int32_t* n) {
  uint64_t l, hi = kx80_mul64(am, bm, &l);
  uint64_t k = ~hi >> 63;
  *lo = l << k;
  *n = int32_t(k);
  return hi << k | (l >> 63 & k);
}

// One test, beside the product, keeps the rest off the rounding's path:
// both operands normal, and the product's exponent inside the range
// whichever shift and carry the rounding makes.
KX80_HOT kx80 kx80_mul(kx80 a, kx80 b) {
  int32_t e = a.e + b.e - (KX80_BIAS - 1), n;
  if ((((a.m & b.m) >> 63) == 0) | (uint32_t(e - 2) >= uint32_t(KX80_EMAX - 2))) [[unlikely]]
    return kx80_cold(kx80_mul_edge(a.m, a.e, a.s, b.m, b.e, b.s));
  uint64_t lo, hi = kx80_mul_norm(a.m, b.m, &lo, &n);
  return kx80_round_inside(a.s ^ b.s, e - n, hi, lo);
}

// 2 * a: exact, zero stays zero of its sign.
KX80_HOT kx80 kx80_twice(kx80 a) {
  if (uint32_t(a.e - 1) >= uint32_t(KX80_EMAX - 1)) [[unlikely]]
    return kx80_cold(kx80_twice_edge(a.m, a.e, a.s));
  return kx80(a.m, a.e + 1, a.s);
}

// a > b; +0 and -0 are equal.
KX80_HOT bool kx80_gt(kx80 a, kx80 b) {
  if (a.s != b.s) return a.s == 0 && (a.m | b.m) != 0;
  bool above = a.e > b.e || (a.e == b.e && a.m > b.m);
  bool below = a.e < b.e || (a.e == b.e && a.m < b.m);
  return a.s ? below : above;
}

KX80_HOT kx80 operator+(kx80 a, kx80 b) {
  return kx80_add(a, b);
}
KX80_HOT kx80 operator-(kx80 a, kx80 b) {
  return kx80_sub(a, b);
}
KX80_HOT kx80 operator-(kx80 a) {
  return kx80_neg(a);
}
KX80_HOT kx80 operator*(kx80 a, kx80 b) {
  return kx80_mul(a, b);
}
// k * a, the doubling 2 * a without a multiplication. Only an int32_t
// chooses it: a float or a double factor converts to kx80, exactly, and is
// not truncated to an integer on the way.
template <std::same_as<int32_t> K>
KX80_HOT kx80 operator*(K k, kx80 a) {
  return k == 2 ? kx80_twice(a) : kx80_mul(kx80(k), a);
}
KX80_HOT kx80 operator/(kx80 a, kx80 b) {
  return kx80_div(a, b);
}
KX80_HOT kx80& operator+=(kx80& a, kx80 b) {
  return a = kx80_add(a, b);
}
KX80_HOT bool operator>(kx80 a, kx80 b) {
  return kx80_gt(a, b);
}
KX80_HOT bool operator<=(kx80 a, kx80 b) {
  return !kx80_gt(a, b);
}

inline kx80::operator float() const {
  return kx80_to_float(*this);
}
inline kx80::operator int32_t() const {
  return kx80_to_int32(*this);
}
