/*
 * Checks how the kernel clock turns a millisecond time of day, which wraps at midnight and can be
 * set back, into a running count of microseconds. The first tests set the time by hand and compare
 * kclock_us, which holds its last value over a step back, with kclock_raw_us, which shows the
 * step. Two tests then use the host's real time source. The last group plays one list of moves
 * through a source with counts and through one without, and compares results and clock state after
 * each move. Source and clock state are global, so the clock is reset under the chosen source
 * before it is read.
 */
#include "kernel/kclock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ktest_time.h"

namespace {

constexpr int32_t tod(int h, int m, int s, int ms) {
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

class Clock : public ::testing::Test {
protected:
  void SetUp() override { ktest_time::install(tod(12, 0, 0, 0)); }
  // The source is a global pointer, so the real one must go back for the tests that follow.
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
  // The raw difference is 20 - 86399950 = -86399930 ms; a day added makes it 70 ms forward.
  ktest_time::tod = tod(0, 0, 0, 20);
  EXPECT_EQ(kclock_us(), 70000);
}

TEST_F(Clock, SetBackThirtySecondsHoldsUntilCaughtUp) {
  ktest_time::advance(1000);
  // The first reading only sets the starting point, so the second before it is not counted and the
  // next reading gives 1000000, not 2000000.
  kclock_us();
  ktest_time::advance(1000);
  ASSERT_EQ(kclock_us(), 1000000);
  ktest_time::advance(-30000);
  EXPECT_EQ(kclock_us(), 1000000);
  // The step back took the sum from 1000 to -29000 ms; this brings it to 999, one short of the
  // value held. The next millisecond only equals it, and the 5 ms after that show.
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
  // Starting at the end of the day that leaves room keeps the sum below within 0 to 86399999, so
  // no wrap alters the raw difference.
  ktest_time::tod = c.raw_ms > 0 ? 0 : 86399999;
  ASSERT_EQ(kclock_raw_us(), 0);
  ktest_time::tod += c.raw_ms;
  EXPECT_EQ(kclock_raw_us(), c.read_ms * 1000);
}

std::string step_name(const ::testing::TestParamInfo<step_case>& i) {
  // Test names may not hold a minus sign, so the direction is spelt out: -60001 becomes back60001.
  return (i.param.raw_ms < 0 ? "back" : "fwd") +
         std::to_string(i.param.raw_ms < 0 ? -i.param.raw_ms : i.param.raw_ms);
}

// Differences from -60000 to 86340000 ms count as they are, both ends included. Just outside, a
// day is added or taken away: -60001 + 86400000 = 86339999, and 86340001 - 86400000 = -59999. So a
// small step back is kept as one, and a larger one is taken for a passed midnight.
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
  // One millisecond less than the sleep is accepted.
  EXPECT_GE(b, 2000);
  EXPECT_EQ(b % 1000, 0);
  int32_t t = khost_time_real.tod_ms();
  EXPECT_GE(t, 0);
  EXPECT_LT(t, 86400000);
}

TEST(ClockReal, CountsOfOneMillisecondShareItsTimeOfDay) {
  int64_t t = khost_time_real.ticks();
  int64_t lo, hi, lo2, hi2;
  // lo and hi bound the counts that share this millisecond, lo included and hi not, so hi already
  // belongs to the next one and lo - 1 to the one before.
  int32_t now = khost_time_real.tod_at(t, &lo, &hi);
  EXPECT_LE(lo, t);
  EXPECT_LT(t, hi);
  EXPECT_EQ(khost_time_real.tod_at(lo, &lo2, &hi2), now);
  EXPECT_EQ(khost_time_real.tod_at(hi - 1, &lo2, &hi2), now);
  EXPECT_EQ(khost_time_real.tod_at(hi, &lo2, &hi2), (now + 1) % KHOST_DAY_MS);
  EXPECT_EQ(lo2, hi);
  EXPECT_EQ(khost_time_real.tod_at(lo - 1, &lo2, &hi2), (now + KHOST_DAY_MS - 1) % KHOST_DAY_MS);
  EXPECT_EQ(hi2, lo);
  int32_t before = khost_time_real.tod_at(khost_time_real.ticks(), &lo, &hi);
  int32_t read = khost_time_real.tod_ms();
  int32_t after = khost_time_real.tod_at(khost_time_real.ticks(), &lo, &hi);
  // The millisecond may change between the three readings, so either neighbour will do.
  EXPECT_TRUE(read == before || read == after);
}

// A source with counts (microseconds, set by the test) and its twin without
// them, which reads the same time of day the slow way; and a second pair
// that shows 7 ms less on the same counts, as the paced source hides time.
struct counted {
  static inline int64_t t = 0;    // the count, microseconds
  static inline int32_t base = 0; // time of day at count 0

  static int32_t tod_at(int64_t c, int64_t* lo, int64_t* hi) {
    // Rounds down for negative counts too: -1 gives -1 and -1001 gives -2. Plain division would
    // put -1 into millisecond 0 and make that one twice as long.
    int64_t ms = c >= 0 ? c / 1000 : -((999 - c) / 1000);
    *lo = ms * 1000;
    *hi = *lo + 1000;
    int64_t d = (base + ms) % KHOST_DAY_MS;
    return int32_t(d < 0 ? d + KHOST_DAY_MS : d);
  }
  static int64_t ticks() { return t; }
  static int32_t tod() {
    int64_t lo, hi;
    return tod_at(t, &lo, &hi);
  }
  static int32_t hidden_at(int64_t c, int64_t* lo, int64_t* hi) {
    // The day is added before the remainder so that a time below 7 ms wraps to the end of the day:
    // 3 becomes 86399996.
    return (tod_at(c, lo, hi) + KHOST_DAY_MS - 7) % KHOST_DAY_MS;
  }
  static int32_t hidden() { return (tod() + KHOST_DAY_MS - 7) % KHOST_DAY_MS; }
  static void sleep(int32_t) {}

  static constexpr khost_time fast = {tod, sleep, ticks, tod_at};
  static constexpr khost_time slow = {tod, sleep, nullptr, nullptr};
  static constexpr khost_time other_fast = {hidden, sleep, ticks, hidden_at};
  static constexpr khost_time other_slow = {hidden, sleep, nullptr, nullptr};
};

enum clock_op : uint8_t { OP_US, OP_RAW, OP_RESET, OP_OTHER };

struct clock_move {
  int64_t step_us; // the count moves by this first (back: a reading of an earlier count)
  clock_op op;
};

// The value returned and the clock's own state after a move; the defaulted comparison covers all
// four fields.
struct clock_seen {
  int64_t r, acc, last;
  int32_t prev;
  bool operator==(const clock_seen&) const = default;
};

// Plays the moves from count 0 with `main` as the source of OP_US and
// OP_RAW; OP_OTHER reads through `other`.
std::vector<clock_seen> play(const khost_time* main, const khost_time* other,
                             const std::vector<clock_move>& moves) {
  std::vector<clock_seen> seen;
  // Both runs must start from the same count; base is left as the test set it.
  counted::t = 0;
  khost_tm = main;
  kclock_reset();
  for (const clock_move& m : moves) {
    counted::t += m.step_us;
    int64_t r = 0;
    // Chosen anew for each move, so an OP_OTHER changes the source under a running clock without a
    // reset.
    khost_tm = m.op == OP_OTHER ? other : main;
    if (m.op == OP_US || m.op == OP_OTHER) r = kclock_us();
    if (m.op == OP_RAW) r = kclock_raw_us();
    if (m.op == OP_RESET) kclock_reset();
    seen.push_back({r, kclk_acc_ms.load(), kclk_last_us.load(), kclk_prev_ms.load()});
  }
  return seen;
}

void expect_same_paths(const std::vector<clock_move>& moves) {
  std::vector<clock_seen> fast = play(&counted::fast, &counted::other_fast, moves);
  std::vector<clock_seen> slow = play(&counted::slow, &counted::other_slow, moves);
  // Put back before the first assertion, which may leave the function early.
  khost_tm = &khost_time_real;
  ASSERT_EQ(fast.size(), slow.size());
  for (size_t i = 0; i < fast.size(); i++) {
    EXPECT_EQ(fast[i].r, slow[i].r) << "move " << i;
    // Also catches state that has drifted apart while the returned values still agree.
    EXPECT_TRUE(fast[i] == slow[i]) << "move " << i;
  }
}

TEST(ClockFastPath, SameAsTheSlowPathAtTheBoundaries) {
  counted::base = 12 * 3600000;
  expect_same_paths({{0, OP_US},    {999, OP_US},  {1, OP_US},      {-1, OP_US},    {1, OP_US},
                     {0, OP_US},    {999, OP_US},  {1, OP_US},      {-1001, OP_US}, {1001, OP_US},
                     {500, OP_RAW}, {0, OP_US},    {-2000, OP_RAW}, {0, OP_US},     {1, OP_US},
                     {5000, OP_US}, {0, OP_OTHER}, {0, OP_US},      {1, OP_OTHER},  {1, OP_US},
                     {0, OP_RESET}, {0, OP_US},    {999, OP_US},    {1, OP_US}});
}

TEST(ClockFastPath, SameAsTheSlowPathAcrossMidnightAndJumps) {
  counted::base = KHOST_DAY_MS - 50;
  // Starting 50 ms before midnight, count 49999 is still the day's last millisecond and 50000 is
  // the next day's first. The later moves set the time back 30 s over midnight, catch up in two
  // steps, jump five minutes ahead, then step back and forward with raw readings.
  expect_same_paths({{0, OP_US},
                     {49999, OP_US},
                     {1, OP_US},
                     {20000, OP_US},
                     {-30000000, OP_US},
                     {29999000, OP_US},
                     {1000, OP_US},
                     {300000000, OP_US},
                     {-10000, OP_RAW},
                     {0, OP_US},
                     {20000, OP_RAW},
                     {0, OP_US}});
}

TEST(ClockFastPath, SameAsTheSlowPathOnAWalk) {
  counted::base = 86340000;
  const int64_t steps[] = {0, 1, 7, 250, 999, 1000, 1001, -1, -999, -1000, -1001, 61000000};
  std::vector<clock_move> moves;
  // A fixed nonzero seed gives the same walk on each run; from zero the shifts would yield only
  // zeros.
  uint32_t x = 2463534242u;
  for (int i = 0; i < 20000; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    int64_t step = steps[x % 12];
    // Keeps about one in fifty of the 61 s jumps and turns the others into 3 us, so most moves
    // stay near a millisecond's edge. From this base, a minute before midnight, one jump is enough
    // to cross it.
    if (step == 61000000 && (x >> 8) % 50 != 0) step = 3;
    uint32_t k = (x >> 16) % 100;
    clock_op op = k < 85 ? OP_US : k < 92 ? OP_RAW : k < 99 ? OP_OTHER : OP_RESET;
    moves.push_back({step, op});
  }
  expect_same_paths(moves);
}

} // namespace
