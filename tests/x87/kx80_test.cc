// kx80 against the x87's own long double, every result compared to the
// bit: hand-picked cases, the coordinates of every mandel sample, the
// conversions to float and int32_t, and seeded sweeps, over mandel's range
// and over the bottom of the range, where results become denormals. Also
// the range's top, and the 32-bit-limb product that hosts without a 128-bit
// integer use, against the 128-bit one. Where long double is not the x87's,
// the same cases and sweeps are checked against a digest of the x87's
// results, taken on x86.
#include "x87/kx80.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr bool X87 = std::numeric_limits<long double>::digits == 64 &&
                     std::numeric_limits<long double>::max_exponent == 16384;
// Every value of the cases is exact in a long double of 64 bits of
// significand or more and the x87's exponent range: there comparisons and
// conversions give the x87's answers, while the arithmetic rounds elsewhere.
constexpr bool LD_WIDE = std::numeric_limits<long double>::digits >= 64 &&
                         std::numeric_limits<long double>::max_exponent >= 16384;
constexpr size_t LD_BYTES = sizeof(long double) < 10 ? sizeof(long double) : 10;

// The value as a kx80: the x87's ten bytes (the significand, then sign and
// exponent in 16 bits); from a wider long double, its exact significand
// and exponent.
kx80 of_ld(long double v) {
  if (!X87) {
    int ex = 0;
    long double f = std::frexp(std::fabs(v), &ex); // in [1/2, 1)
    uint64_t m = f == 0 ? 0 : uint64_t(std::ldexp(f, 64));
    int32_t e = m == 0 ? 0 : ex + KX80_BIAS - 1;
    if (m != 0 && e < 1) m >>= 1 - e, e = 0;
    return kx80(m, e, uint32_t(std::signbit(v)));
  }
  unsigned char b[16] = {};
  std::memcpy(b, &v, LD_BYTES);
  uint64_t m;
  uint16_t se;
  std::memcpy(&m, b, 8);
  std::memcpy(&se, b + 8, 2);
  return kx80(m, se & 0x7FFF, uint32_t(se >> 15));
}

long double ld_of(kx80 x) {
  if (!X87) {
    long double v = std::ldexp((long double)x.m, (x.e == 0 ? 1 : x.e) - KX80_BIAS - 63);
    return x.s ? -v : v;
  }
  unsigned char b[16] = {};
  uint16_t se = uint16_t(x.s << 15 | uint32_t(x.e));
  std::memcpy(b, &x.m, 8);
  std::memcpy(b + 8, &se, 2);
  long double v = 0;
  std::memcpy(&v, b, LD_BYTES);
  return v;
}

std::string bits(kx80 x) {
  char t[64];
  std::snprintf(t, sizeof t, "%c e=%d m=%016llx", x.s ? '-' : '+', x.e, (unsigned long long)x.m);
  return t;
}

::testing::AssertionResult same(kx80 got, kx80 want) {
  if (got.m == want.m && got.e == want.e && got.s == want.s) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bits(got) << ", want " << bits(want);
}

// The x87's result as a kx80: zero, denormal or normal, never an
// infinity or NaN (the cases stay finite).
::testing::AssertionResult same_as_x87(kx80 got, long double want) {
  kx80 w = of_ld(want);
  if (w.e == 0x7FFF) return ::testing::AssertionFailure() << "x87 infinity or NaN";
  return same(got, w);
}

// FNV-1a over every result of a table or sweep: what the x87 gives is
// written down once (the digests below, taken on x86, where every result
// is also compared with the x87's), so that hosts without it check the
// same results.
struct digest {
  uint64_t h = 0xCBF29CE484222325u;
  void add(uint64_t v) {
    for (int i = 0; i < 8; i++) h = (h ^ (v >> (8 * i) & 0xFF)) * 0x100000001B3u;
  }
  void add(kx80 x) {
    add(x.m);
    add(uint64_t(uint32_t(x.e)) << 1 | x.s);
  }
};

// The x87's results, as digests (taken on x86, where each result is also
// compared with the x87's own).
constexpr uint64_t OP_CASES_DIGEST = 0x9543514c1a069b64;
constexpr uint64_t BOTTOM_CASES_DIGEST = 0x17cebae3d54c54d3;
constexpr uint64_t MANDEL_COORDS_DIGEST = 0x8c36f9f111747e0b;
constexpr uint64_t SWEEP_DIGEST = 0x42a3bf44d9e7b589;
constexpr uint64_t BOTTOM_SWEEP_DIGEST = 0xbb4907662022a323;

enum kx_op { ADD, SUB, MUL, TWICE, DIV };
const char* const op_name[] = {"+", "-", "*", "2*", "/"};

kx80 soft(kx_op op, kx80 a, kx80 b) {
  switch (op) {
  case ADD: return a + b;
  case SUB: return a - b;
  case MUL: return a * b;
  case TWICE: return 2 * a;
  case DIV: return a / b;
  }
  return kx80(0, 0, 0);
}

long double hard(kx_op op, long double a, long double b) {
  volatile long double va = a, vb = b; // computed by the x87 at run time
  switch (op) {
  case ADD: return va + vb;
  case SUB: return va - vb;
  case MUL: return va * vb;
  case TWICE: return 2 * va;
  case DIV: return va / vb;
  }
  return 0;
}

bool hard_gt(long double a, long double b) {
  volatile long double va = a, vb = b;
  return va > vb;
}

// Operands as significand * 2^k where the rounding is the point.
struct op_case {
  kx_op op;
  long double a, b;
  const char* what;
};
const op_case op_cases[] = {
    {ADD, 1.0L, 0x1p-64L, "tie, 1 is even: stays"},
    {ADD, 0x8000000000000001p-63L, 0x1p-64L, "tie, odd: up to even"},
    {ADD, 1.0L, 0x8000000000000001p-127L, "just above the tie: up"},
    {ADD, 0x8000000000000001p-63L, 0xFFFFFFFFFFFFFFFFp-128L, "just below the tie: down"},
    {ADD, 0xFFFFFFFFFFFFFFFFp-63L, 0x1p-63L, "carry out of the significand, exact"},
    {ADD, 0xFFFFFFFFFFFFFFFFp-63L, 0x1p-64L, "tie at all ones: rounds up past 2"},
    {ADD, 0x8000000000000001p-63L, 1.0L, "carry, then a tie to even: down"},
    {ADD, 0x8000000000000003p-63L, 1.0L, "carry, then a tie to even: up"},
    {ADD, 0xFFFFFFFFFFFFFFFFp-63L, 0xFFFFFFFFFFFFFFFFp-63L, "carry of equal operands"},
    {ADD, 0xFFFFFFFFFFFFFFFFp-63L, 0xC000000000000000p-126L, "carry, sticky bit beyond"},
    {ADD, 1.25L, -1.25L, "exact cancellation: +0"},
    {SUB, 1.25L, 1.25L, "x - x: +0"},
    {SUB, -1.25L, -1.25L, "-x - -x: +0"},
    {ADD, -0.0L, -0.0L, "-0 + -0: -0"},
    {ADD, -0.0L, 0.0L, "-0 + +0: +0"},
    {SUB, -0.0L, 0.0L, "-0 - +0: -0"},
    {ADD, 3.5L, -0.0L, "x + -0: x"},
    {ADD, -0.0L, -3.5L, "-0 + x: x"},
    {SUB, 0x8000000000000001p-63L, 1.0L, "cancellation to one bit"},
    {SUB, 1.0L, 0xFFFFFFFFFFFFFFFFp-64L, "one exponent apart to one bit"},
    {SUB, 2.0L, 0xFFFFFFFFFFFFFFFFp-63L, "one apart, borrow"},
    {SUB, 0xB504F333F9DE6484p-63L, 0xB504F333F9DE6000p-63L, "cancellation near 2^-52"},
    {SUB, 1.0L, 0x1p-70L, "below 1 by little: back to 1"},
    {SUB, 1.0L, 0xC000000000000000p-128L, "below 1 by 3/4 ulp: 1 - 2^-64"},
    {SUB, 1.0L, 0x1p-65L, "tie below 1: stays at even 1"},
    {SUB, 1.0L, 0xC000000000000000p-127L, "tie below 1: to even 1 - 2^-63"},
    {SUB, 1.0L, 0x8000000000000001p-128L, "far, the subtrahend just above the tie below 1"},
    {ADD, 1.0L, 0x8000000000000001p-127L, "64 apart, above the tie"},
    {ADD, 0x8000000000000001p-63L, 0x1p-64L, "64 apart, tie"},
    {ADD, 1.0L, 0x1p-65L, "65 apart"},
    {ADD, 1.0L, 0x1p-200L, "far apart"},
    {SUB, 1.0L, 0x1p-200L, "far apart below 1"},
    {SUB, 0x8000000000000001p-63L, 0x1p-200L, "far apart, not at a power of two"},
    {ADD, -1.5L, 0.25L, "opposite signs, larger negative"},
    {ADD, 0.25L, -1.5L, "opposite signs, smaller first"},
    {ADD, 0x1p-60L, 0x1.8p-61L, "tiny operands"},
    {ADD, 0x1.8p20L, 0x1.fffffffffffffffep19L, "large operands"},
    {MUL, 0xAAAAAAAAAAAAAAAEp-63L, 1.5L, "product tie, even: down"},
    {MUL, 0xAAAAAAAAAAAAAAB2p-63L, 1.5L, "product tie, odd: up"},
    {MUL, 0x8000000000000001p-63L, 1.5L, "product below 2, tie, odd: up"},
    {MUL, 0x8000000000000003p-63L, 1.5L, "product below 2, tie, even: down"},
    {MUL, 0x8000000000000001p-63L, 0xFFFFFFFFFFFFFFFEp-63L, "rounds up to 2"},
    {MUL, 0xFFFFFFFFFFFFFFFFp-63L, 0xFFFFFFFFFFFFFFFFp-63L, "all ones squared"},
    {MUL, 1.0L, 1.0L, "one"},
    {MUL, -1.5L, 2.0L, "negative"},
    {MUL, -1.5L, -0.75L, "two negatives"},
    {MUL, -0.0L, 3.0L, "-0 * x: -0"},
    {MUL, 0.0L, -3.0L, "0 * -x: -0"},
    {MUL, -0.0L, -0.0L, "-0 * -0: +0"},
    {MUL, 0x1.23456789abcdef01p-60L, 0x1.fedcba9876543211p-61L, "tiny"},
    {MUL, 0x1.8p20L, 0x1.fffffffffffffffep19L, "large"},
    {MUL, 3.337860107421875e-06L, 0x1.0000000000000002p11L, "mandel's spacing"},
    {TWICE, 1.5L, 0, "doubling"},
    {TWICE, -0.0L, 0, "doubling -0"},
    {TWICE, 0.0L, 0, "doubling +0"},
    {TWICE, -0x1.fffffffffffffffep19L, 0, "doubling a negative"},
    {DIV, 1.0L, 3.0L, "a third"},
    {DIV, 2.0L, 3.0L, "quotient below 1"},
    {DIV, -150.0L, 0x1.9p8L, "the cube's projection"},
    {DIV, 150.0L, 0x1.2345678p8L, "the cube's projection, another depth"},
    {DIV, 6.0L, 3.0L, "exact"},
    {DIV, 1.0L, 0xFFFFFFFFFFFFFFFFp-63L, "just below 1 over all ones"},
    {DIV, 0xFFFFFFFFFFFFFFFFp-63L, 0x8000000000000001p-63L, "just below 2"},
    {DIV, 0x8000000000000001p-63L, 0xFFFFFFFFFFFFFFFFp-63L, "just above 1/2"},
    {DIV, 0xFFFFFFFFFFFFFFFFp-63L, 0xFFFFFFFFFFFFFFFFp-63L, "equal: 1"},
    {DIV, 0x8000000000000001p-63L, 2.0L, "exact halving"},
    {DIV, -0.0L, 3.0L, "-0 / x: -0"},
    {DIV, 0.0L, -3.0L, "0 / -x: -0"},
    {DIV, -5.0L, -0.25L, "two negatives"},
    {DIV, 0x1p-60L, 0x1.8p20L, "tiny over large"},
    {DIV, 0x1.8p20L, 0x1.fffffffffffffffep-61L, "large over tiny"},
};

// The bottom of the range: results that become denormals, or round up to
// the smallest normal value, or down to zero; denormal operands.
constexpr long double MIN_NORMAL = 0x1p-16382L, DENORM_MIN = 0x1p-16445L;
const op_case bottom_cases[] = {
    {MUL, 0xFFFFFFFFFFFFFFFFp-64L, MIN_NORMAL, "(1 - 2^-64) 2^-16382 rounds up to 2^-16382"},
    {MUL, 0xFFFFFFFFFFFFFFFEp-64L, MIN_NORMAL, "(1 - 2^-63) 2^-16382: the largest denormal"},
    {MUL, 0.5L, MIN_NORMAL, "half the smallest normal: a denormal"},
    {MUL, -0.75L, MIN_NORMAL, "a negative denormal"},
    {MUL, 0x1.8p-63L, MIN_NORMAL, "a denormal of two bits"},
    {MUL, 0.5L, DENORM_MIN, "half the smallest denormal: a tie, to even 0"},
    {MUL, 0x1.0000000000000002p-1L, DENORM_MIN, "just above half of it: the smallest"},
    {MUL, 1.5L, DENORM_MIN, "a tie at the last place, odd: up to two"},
    {MUL, 2.5L, DENORM_MIN, "a tie at the last place, even: down to two"},
    {MUL, -0x1p-3L, DENORM_MIN, "far below: -0"},
    {MUL, 0x1.123456789abcdef1p-8000L, 0x1.fedcba9876543211p-8400L, "two normals to a denormal"},
    {MUL, 0x1.23456789p-16400L, 0x1p+40L, "a denormal times a normal: a normal"},
    {MUL, 0x1.23456789p-16400L, 0x1.8p-3L, "a denormal times a normal: a denormal"},
    {MUL, 0x1p-16400L, 0x1p-16400L, "two denormals: 0"},
    {MUL, MIN_NORMAL, MIN_NORMAL, "two smallest normals: 0"},
    {ADD, MIN_NORMAL, -DENORM_MIN, "2^-16382 less its last denormal place"},
    {SUB, 0x1.0000000000000002p-16382L, 0x1.8p-16444L, "a normal less a denormal: a denormal"},
    {SUB, 0x1.0000000000000002p-16382L, MIN_NORMAL, "the difference of two normals: a denormal"},
    {ADD, 0x1p-16400L, 0x1p-16401L, "two denormals"},
    {ADD, 0x1.fffffffffffffffcp-16383L, 0x1p-16444L, "two denormals to the smallest normal"},
    {SUB, 0x1p-16400L, 0x1p-16400L, "a denormal less itself: +0"},
    {ADD, -0x1p-16400L, 0.0L, "a denormal and zero"},
    {ADD, 1.0L, 0x1p-16400L, "a denormal far below"},
    {SUB, 0x1p-16300L, 0x1.8p-16440L, "a normal and a denormal a little apart"},
    {SUB, 0x1p-16380L, 0x1.fffffffffffffffep-16384L, "cancellation into the denormals"},
    {TWICE, 0x1p-16400L, 0, "doubling a denormal"},
    {TWICE, 0x1.fffffffffffffffcp-16383L, 0, "doubling the largest denormals to a normal"},
    {TWICE, -0x1p-16445L, 0, "doubling the smallest negative denormal"},
    {DIV, MIN_NORMAL, 3.0L, "a third of the smallest normal"},
    {DIV, 0x1p-16000L, 0x1.5p+400L, "a normal over a large one: a denormal"},
    {DIV, 0x1p-16400L, 0x1p-16430L, "two denormals: a normal"},
    {DIV, 0x1.23p-16400L, 7.0L, "a denormal over a normal"},
    {DIV, 3.0L, 0x1p16383L, "below the smallest denormal's half: 0"},
    {DIV, 0x1p-20L, 0x1.8p-16400L, "over a denormal"},
};

// The ops of `cases`, each compared with the x87 where it is there, and
// the digest of kx80's results, compared with the one the x87 gave.
void check_table(const op_case* cases, size_t n, uint64_t x87_digest) {
  digest d;
  for (size_t i = 0; i < n; i++) {
    const op_case& c = cases[i];
    kx80 got = soft(c.op, of_ld(c.a), of_ld(c.b));
    d.add(got);
    if (X87) {
      EXPECT_TRUE(same_as_x87(got, hard(c.op, c.a, c.b))) << op_name[c.op] << ": " << c.what;
    }
  }
  EXPECT_EQ(d.h, x87_digest) << std::hex << "digest 0x" << d.h;
}

TEST(Kx80, HandPickedCasesAgreeWithTheX87) {
  check_table(op_cases, std::size(op_cases), OP_CASES_DIGEST);
}

TEST(Kx80, DenormalResultsAndOperandsAgreeWithTheX87) {
  if (!LD_WIDE) GTEST_SKIP() << "long double cannot hold the cases";
  check_table(bottom_cases, std::size(bottom_cases), BOTTOM_CASES_DIGEST);
}

struct gt_case {
  long double a, b;
};
const gt_case gt_cases[] = {
    {4.0L, 4.0L},
    {0x8000000000000001p-61L, 4.0L},
    {0xFFFFFFFFFFFFFFFFp-62L, 4.0L},
    {0.0L, -0.0L},
    {-0.0L, 0.0L},
    {-1.0L, -2.0L},
    {-2.0L, -1.0L},
    {1.0L, -1.0L},
    {-1.0L, 1.0L},
    {0.0L, -1.0L},
    {-0.0L, 0x1p-60L},
    {0x1p-60L, 0.0L},
    {2.0L, 1.5L},
    {1.5L, 2.0L},
    {-1.5L, -1.5L},
};

TEST(Kx80, ComparisonAgreesWithTheX87) {
  if (!LD_WIDE) GTEST_SKIP() << "long double cannot hold the cases";
  for (const gt_case& c : gt_cases) {
    EXPECT_EQ(of_ld(c.a) > of_ld(c.b), hard_gt(c.a, c.b)) << double(c.a) << " > " << double(c.b);
    EXPECT_EQ(of_ld(c.b) > of_ld(c.a), hard_gt(c.b, c.a)) << double(c.b) << " > " << double(c.a);
  }
}

TEST(Kx80, ConversionsAreExact) {
  if (!LD_WIDE) GTEST_SKIP() << "long double cannot hold the cases";
  const int32_t i32[] = {0, 1, -1, 2, 7, 2047, -2048, INT32_MAX, INT32_MIN};
  for (int32_t v : i32) EXPECT_TRUE(same_as_x87(kx80(v), (long double)v)) << v;
  const int64_t i64[] = {0, -1, (int64_t(1) << 53) + 1, INT64_MAX, INT64_MIN, -0x123456789ABCDEF};
  for (int64_t v : i64) EXPECT_TRUE(same_as_x87(kx80(v), (long double)v)) << v;
  const double d[] = {0.0,
                      -0.0,
                      1.0,
                      -0.1,
                      3.337860107421875e-06,
                      -0.0074462890625,
                      std::numeric_limits<double>::max(),
                      -std::numeric_limits<double>::min(),
                      std::numeric_limits<double>::denorm_min(),
                      -3 * std::numeric_limits<double>::denorm_min(),
                      0x1.fffffffffffffp-1023};
  for (double v : d) EXPECT_TRUE(same_as_x87(kx80(v), (long double)v)) << v;
}

float hard_float(long double a) {
  volatile long double va = a;
  return float(va);
}

// The x87's int32_t of a, truncated: INT32_MIN beyond int32_t's range, where
// another long double's conversion is undefined (WebAssembly saturates).
int32_t hard_int32(long double a) {
  volatile long double va = a;
  if (!X87 && !(va > -2147483649.0L && va < 2147483648.0L)) return INT32_MIN;
  return int32_t(va);
}

uint32_t fbits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// Values where float's rounding or int32_t's truncation is the point, and
// float's edges: denormals, the smallest, overflow to infinity.
const long double to_cases[] = {
    0.0L,
    -0.0L,
    1.0L,
    -1.0L,
    0.5L,
    -0.999999L,
    1.5L,
    -2.5L,
    0x1.000001p0L,           // float's tie, even: down
    0x1.000003p0L,           // float's tie, odd: up
    0x1.0000010000000002p0L, // just above the tie
    0x1.000000fffffffffep0L, // just below the tie
    0x1.fffffffp0L,          // rounds up to 2
    123.456L,
    -99.999999999L,
    2147483647.0L,    // INT32_MAX
    2147483647.999L,  // truncates to INT32_MAX
    2147483648.0L,    // beyond int32_t
    -2147483648.0L,   // INT32_MIN
    -2147483648.999L, // truncates to INT32_MIN
    -2147483649.0L,   // beyond int32_t
    0x1p40L,
    0x1.fffffep127L,            // float's largest
    0x1.ffffffp127L,            // the tie above it: infinity
    0x1.fffffefffffffffep127L,  // just below the tie: the largest
    -0x1p128L,                  // infinity
    0x1p1000L,                  // infinity
    0x1p-126L,                  // float's smallest normal
    0x1.fffffep-127L,           // the largest denormal
    0x1.ffffffp-127L,           // rounds up to the smallest normal
    0x1p-149L,                  // the smallest denormal
    0x1p-150L,                  // half of it: a tie to even, 0
    0x1.0000000000000002p-150L, // just above half: the smallest denormal
    0x1.8p-149L,                // a tie, odd: up to two
    -0x1.4p-148L,               // a denormal tie to even
    0x1p-151L,                  // below half: 0
    0x1p-1000L,                 // far below: 0
};

TEST(Kx80, ToFloatAndToInt32AgreeWithTheX87) {
  if (!LD_WIDE) GTEST_SKIP() << "long double cannot hold the cases";
  for (long double v : to_cases) {
    kx80 x = of_ld(v);
    EXPECT_EQ(fbits(float(x)), fbits(hard_float(v))) << bits(x);
    if (v > -0x1p32L && v < 0x1p32L) {
      EXPECT_EQ(int32_t(x), hard_int32(v)) << bits(x);
    }
  }
}

// Every sample coordinate of mandel's view, in its own formula:
// (long double)(int) * double + double and double - (long double)(int) * double.
TEST(Kx80, MandelSampleCoordinatesAgreeWithTheX87) {
  const double step = 3.337860107421875e-06, re0 = 0.278564453125, im0 = -0.0074462890625;
  int32_t bad = 0;
  digest d;
  for (int32_t n = 0; n < 4 * 512; n++) {
    kx80 re = kx80(n) * kx80(step) + kx80(re0), im = kx80(im0) - kx80(n) * kx80(step);
    d.add(re), d.add(im);
    if (!X87) continue;
    volatile int32_t vn = n;
    bad += !same_as_x87(re, (long double)vn * step + re0);
    bad += !same_as_x87(im, im0 - (long double)vn * step);
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(d.h, MANDEL_COORDS_DIGEST) << std::hex << "digest 0x" << d.h;
}

// Results beyond the range, as the header says: saturated at the largest
// value of their sign.
TEST(Kx80, OutsideTheRangeSaturates) {
  const kx80 max(~uint64_t(0), KX80_EMAX, 0);
  struct {
    kx80 got, want;
    const char* what;
  } cases[] = {
      {max * kx80(2.0), max, "beyond the largest: the largest"},
      {kx80(0x8000000000000001, KX80_EMAX, 0) * kx80(0xFFFFFFFFFFFFFFFE, KX80_BIAS, 0), max,
       "a carry beyond the largest"},
      {2 * -max, -max, "doubling beyond: the largest negative"},
      {max + max, max, "sum beyond"},
      {max / kx80(0.5), max, "quotient beyond"},
      {kx80(std::numeric_limits<double>::infinity()), max, "infinity"},
      {kx80(-std::numeric_limits<double>::infinity()), -max, "negative infinity"},
      {kx80(-std::numeric_limits<double>::quiet_NaN()), -max, "NaN keeps its sign"},
  };
  for (auto c : cases) EXPECT_TRUE(same(c.got, c.want)) << c.what;
}

// Operands over mandel's range, 2^-64 to 2^21, with significands shaped
// to meet exact results, ties and carries often; the second operand is now
// and then the first slightly changed, to meet cancellation.
kx80 random_operand(std::mt19937_64& g) {
  uint64_t r = g();
  uint64_t m = g() | KX80_TOP;
  int32_t e = KX80_BIAS - 64 + int32_t(g() % 86);
  switch (r & 3) {
  case 0: m &= ~uint64_t(0) << (g() % 64); break; // few significant bits
  case 1: m |= ~uint64_t(0) >> (g() % 64); break; // trailing ones
  default: break;
  }
  if ((r >> 8 & 63) == 0) return kx80(0, 0, uint32_t(r >> 2 & 1));
  return kx80(m, e, uint32_t(r >> 2 & 1));
}

kx80 random_second(std::mt19937_64& g, kx80 a) {
  uint64_t r = g();
  if ((r & 3) != 0 || a.e == 0) return random_operand(g);
  kx80 b = a;
  b.m = (a.m ^ (g() >> (r >> 2 & 63))) | KX80_TOP;
  b.e += int32_t(r >> 8 & 3) - 1;
  if (b.e < 1) b.e = 1; // e = 0 with the integer bit set is no value the x87 makes
  b.s ^= uint32_t(r >> 10 & 1);
  return b;
}

// A sweep of n pairs from `pair`, every operation's result compared with
// the x87's where it is there, and the digest of them all.
template <typename P>
void check_sweep(uint64_t seed, int32_t n, P pair, uint64_t x87_digest) {
  std::mt19937_64 g(seed);
  int32_t bad = 0;
  digest d;
  for (int32_t i = 0; i < n; i++) {
    kx80 a, b;
    pair(g, &a, &b);
    long double la = ld_of(a), lb = ld_of(b);
    for (kx_op op : {ADD, SUB, MUL, TWICE, DIV}) {
      if (op == DIV && b.m == 0) continue; // the x87's infinity or NaN lies outside
      kx80 got = soft(op, a, b);
      d.add(got);
      if (!X87) continue;
      ::testing::AssertionResult ok = same_as_x87(got, hard(op, la, lb));
      if (!ok && ++bad <= 10)
        ADD_FAILURE() << bits(a) << " " << op_name[op] << " " << bits(b) << ": " << ok.message();
    }
    d.add(uint64_t(a > b));
    if (X87 && (a > b) != hard_gt(la, lb) && ++bad <= 10)
      ADD_FAILURE() << bits(a) << " > " << bits(b);
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(d.h, x87_digest) << std::hex << "digest 0x" << d.h;
}

TEST(Kx80, SeededSweepAgreesWithTheX87) {
  check_sweep(
      0x6B783830, 1 << 21,
      [](std::mt19937_64& g, kx80* a, kx80* b) {
        *a = random_operand(g);
        *b = random_second(g, *a);
      },
      SWEEP_DIGEST);
}

// Operands at the bottom of the range: denormals and the lowest normal
// exponents, against a second operand as small, or near 1 (products and
// quotients that land among the denormals), or the first slightly changed.
kx80 random_tiny(std::mt19937_64& g) {
  kx80 x = random_operand(g);
  if (x.m == 0) return x;
  uint64_t r = g();
  if ((r & 3) == 0) return kx80(x.m >> (1 + (r >> 2) % 63), 0, x.s); // a denormal
  x.e = 1 + int32_t(r >> 8 & 127);
  return x;
}

TEST(Kx80, SeededSweepOfTheBottomOfTheRangeAgreesWithTheX87) {
  check_sweep(
      0x6B786475, 1 << 20,
      [](std::mt19937_64& g, kx80* a, kx80* b) {
        *a = random_tiny(g);
        uint64_t r = g();
        if ((r & 3) == 0) {
          *b = random_tiny(g);
        } else if ((r & 3) == 1) {
          *b = random_operand(g);
          if (b->m != 0) b->e = KX80_BIAS - 140 + int32_t(r >> 8 & 255);
        } else {
          *b = random_second(g, *a);
        }
      },
      BOTTOM_SWEEP_DIGEST);
}

// Operands over float's whole range and beyond it, 2^-160 to 2^140, and
// over int32_t's, shaped as the sweep's are.
TEST(Kx80, SeededSweepOfTheConversionsAgreesWithTheX87) {
  if (!LD_WIDE) GTEST_SKIP() << "long double cannot hold the cases";
  std::mt19937_64 g(0x6B786674);
  int32_t bad = 0;
  for (int32_t i = 0; i < (1 << 20); i++) {
    kx80 x = random_operand(g);
    if (x.e != 0) x.e = KX80_BIAS - 160 + int32_t(g() % 300);
    long double v = ld_of(x);
    if (fbits(float(x)) != fbits(hard_float(v)) && ++bad <= 10)
      ADD_FAILURE() << bits(x) << " to float";
    kx80 n = random_operand(g);
    if (n.e != 0) n.e = KX80_BIAS - 2 + int32_t(g() % 36);
    if (int32_t(n) != hard_int32(ld_of(n)) && ++bad <= 10) ADD_FAILURE() << bits(n) << " to int32";
  }
  EXPECT_EQ(bad, 0);
}

// A zero divisor, as the header says: the largest value of the quotient's
// sign, or zero for a zero dividend.
TEST(Kx80, DivisionByZeroSaturates) {
  const kx80 max(~uint64_t(0), KX80_EMAX, 0), zero(0, 0, 0);
  EXPECT_TRUE(same(kx80(3.0) / zero, max));
  EXPECT_TRUE(same(kx80(-3.0) / zero, -max));
  EXPECT_TRUE(same(kx80(3.0) / -zero, -max));
  EXPECT_TRUE(same(zero / zero, zero));
  EXPECT_TRUE(same(-zero / zero, -zero));
}

// A float or a double factor is not taken for the integer one of k * a.
TEST(Kx80, FloatFactorsConvertExactly) {
  EXPECT_TRUE(same(0.75f * kx80(2.0), kx80(1.5)));
  EXPECT_TRUE(same(2.5 * kx80(2.0), kx80(5.0)));
  EXPECT_TRUE(same(2 * kx80(2.0), kx80(4.0)));
}

// Worked out by hand, so they hold without a 128-bit integer too.
static_assert([] {
  uint64_t lo = 0, hi = kx80_mul64_limbs(~uint64_t(0), ~uint64_t(0), &lo);
  return hi == ~uint64_t(1) && lo == 1;
}());
static_assert([] {
  uint64_t lo = 0, hi = kx80_mul64_limbs(uint64_t(1) << 63, 6, &lo);
  return hi == 3 && lo == 0;
}());

TEST(Kx80, LimbProductAgreesWithThe128BitOne) {
#if defined(__SIZEOF_INT128__)
  const uint64_t edge[] = {0,
                           1,
                           2,
                           0xFFFFFFFF,
                           0x100000000,
                           0x1FFFFFFFF,
                           KX80_TOP,
                           KX80_TOP + 1,
                           0xFFFFFFFF00000000,
                           0xFFFFFFFF00000001,
                           ~uint64_t(0),
                           ~uint64_t(1)};
  for (uint64_t a : edge) {
    for (uint64_t b : edge) {
      uint64_t lo, hi = kx80_mul64(a, b, &lo), lo2, hi2 = kx80_mul64_limbs(a, b, &lo2);
      EXPECT_EQ(hi2, hi) << std::hex << a << " * " << b;
      EXPECT_EQ(lo2, lo) << std::hex << a << " * " << b;
    }
  }
  std::mt19937_64 g(0x6C696D62);
  int32_t bad = 0;
  for (int32_t i = 0; i < (1 << 20); i++) {
    uint64_t a = g() >> (g() % 64), b = g() | (g() % 2 ? KX80_TOP : 0);
    uint64_t lo, hi = kx80_mul64(a, b, &lo), lo2, hi2 = kx80_mul64_limbs(a, b, &lo2);
    bad += hi != hi2 || lo != lo2;
  }
  EXPECT_EQ(bad, 0);
#else
  GTEST_SKIP() << "no 128-bit integer to compare with";
#endif
}

} // namespace

namespace {

// The digits' division, which hosts without a 128 / 64 division use,
// against the host's own: quotient and remainder, at the edges and over a
// seeded sweep of divisors with their top bit set.
TEST(Kx80, DigitDivisionAgreesWithTheHostsOwn) {
  const uint64_t d_edge[] = {KX80_TOP,           KX80_TOP + 1,       0xFFFFFFFF00000000,
                             0xFFFFFFFF00000001, 0x80000000FFFFFFFF, ~uint64_t(0)};
  std::mt19937_64 g(0x64697634);
  int32_t bad = 0;
  for (int32_t i = 0; i < (1 << 20) + 36; i++) {
    uint64_t d = i < 36 ? d_edge[i % 6] : g() | KX80_TOP;
    uint64_t hi = i < 36 ? (i / 6 % 2 ? d - 1 : 0) : g() % d,
             lo = i < 36 ? ~uint64_t(0) >> (i / 12) : g();
    uint64_t r1, q1 = kx80_div128(hi, lo, d, &r1), r2, q2 = kx80_div128_digits(hi, lo, d, &r2);
    if ((q1 != q2 || r1 != r2) && ++bad <= 10)
      ADD_FAILURE() << std::hex << hi << ":" << lo << " / " << d << ": " << q2 << " r " << r2
                    << ", want " << q1 << " r " << r1;
  }
  EXPECT_EQ(bad, 0);
}

} // namespace
