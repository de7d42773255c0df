#include "kernel/kclock.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ktest_time.h"

namespace {

constexpr int32_t tod(int h, int m, int s, int ms) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

class Clock : public ::testing::Test {
protected:
  void SetUp() override { ktest_time::install(tod(12, 0, 0, 0)); }
  void TearDown() override { khost_tm = &khost_time_real; }
};

TEST_F(Clock, FirstReadingIsZeroAndRepeatsWithinAMillisecond) {
  EXPECT_EQ(kclock_us(), 0);
  EXPECT_EQ(kclock_us(), 0);
  ktest_time::advance(3);
  EXPECT_EQ(kclock_us(), 3000);
}

TEST_F(Clock, MidnightWrapCountsForward) {
  ktest_time::tod = tod(23, 59, 59, 950);
  EXPECT_EQ(kclock_us(), 0);
  ktest_time::tod = tod(0, 0, 0, 20);
  EXPECT_EQ(kclock_us(), 70000);
}

TEST_F(Clock, SetBackThirtySecondsHoldsUntilCaughtUp) {
  ktest_time::advance(1000);
  kclock_us();
  ktest_time::advance(1000);
  ASSERT_EQ(kclock_us(), 1000000);
  ktest_time::advance(-30000);
  EXPECT_EQ(kclock_us(), 1000000);
  ktest_time::advance(29999);
  EXPECT_EQ(kclock_us(), 1000000);
  ktest_time::advance(1);
  EXPECT_EQ(kclock_us(), 1000000);
  ktest_time::advance(5);
  EXPECT_EQ(kclock_us(), 1005000);
}

// The raw reading shows how a difference was read, without the clamp.
struct step_case {
  int32_t raw_ms;  // difference between two readings of the time of day
  int64_t read_ms; // what the clock counted
};

void PrintTo(const step_case& c, std::ostream* os) {
  *os << "raw " << c.raw_ms << " ms, read " << c.read_ms << " ms";
}

class ClockStep : public ::testing::TestWithParam<step_case> {
protected:
  void SetUp() override { ktest_time::install(tod(12, 0, 0, 0)); }
  void TearDown() override { khost_tm = &khost_time_real; }
};

// The two readings are taken so that cur - prev is the raw difference itself.
TEST_P(ClockStep, DifferenceIsReadIntoItsWindow) {
  const step_case& c = GetParam();
  ktest_time::tod = c.raw_ms > 0 ? 0 : 86399999;
  ASSERT_EQ(kclock_raw_us(), 0);
  ktest_time::tod += c.raw_ms;
  EXPECT_EQ(kclock_raw_us(), c.read_ms * 1000);
}

std::string step_name(const ::testing::TestParamInfo<step_case>& i) {
  return (i.param.raw_ms < 0 ? "back" : "fwd") +
         std::to_string(i.param.raw_ms < 0 ? -i.param.raw_ms : i.param.raw_ms);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ClockStep,
                         ::testing::Values(step_case{-60000, -60000}, step_case{-60001, 86339999},
                                           step_case{86340000, 86340000},
                                           step_case{86340001, -59999}, step_case{300000, 300000}),
                         step_name);

TEST_F(Clock, ForwardJumpIsCountedAndClampResumesAfterRaw) {
  kclock_us();
  ktest_time::advance(5 * 60 * 1000);
  EXPECT_EQ(kclock_us(), 300000000);
  // A raw reading that steps back leaves the clamp in place...
  ktest_time::advance(-10);
  EXPECT_EQ(kclock_raw_us(), 299990000);
  EXPECT_EQ(kclock_us(), 300000000);
  // ...and a raw step forward past the last value is not hidden by it.
  ktest_time::advance(20);
  EXPECT_EQ(kclock_raw_us(), 300010000);
  EXPECT_EQ(kclock_us(), 300010000);
}

TEST(ClockReal, AdvancesWithoutGoingBack) {
  khost_tm = &khost_time_real;
  kclock_reset();
  int64_t a = kclock_us();
  ksleep_ms(3);
  int64_t b = kclock_us();
  EXPECT_EQ(a, 0);
  EXPECT_GE(b, 2000);
  EXPECT_EQ(b % 1000, 0);
  int32_t t = khost_time_real.tod_ms();
  EXPECT_GE(t, 0);
  EXPECT_LT(t, 86400000);
}

} // namespace
