// Time control on a fake clock: the test plays the kernel thread itself,
// one slice at a time (gate, the slice's work, stretch), and moves the
// clock only where a slice or a hold would; a hold runs on a second thread
// while the test lets wall time pass. A simple model says what each
// control must do to the wall time, the system's time and the time hidden.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "instruments/kpace.h"
#include "instruments/ktrace.h"

namespace {

constexpr int64_t SLICE_US = 4000; // every slice's own length

std::atomic<int64_t> fake_us{1000000};

int64_t fake_mono() {
  return fake_us.load();
}
int32_t fake_tod() {
  return int32_t(fake_us.load() / 1000 % KHOST_DAY_MS);
}
void fake_sleep(int32_t ms) {
  fake_us.fetch_add(int64_t(ms) * 1000);
}
constexpr khost_time fake_time = {fake_tod, fake_sleep, nullptr, nullptr};

// What the controls must have done so far.
struct model {
  int64_t wall = 0; // wall microseconds since the start
  int64_t sys = 0;  // system microseconds: the slices' own lengths
  bool paused = false;
  int32_t steps = 0;
  int32_t slow = 1;
};

struct pace : ::testing::Test {
  model m;
  int64_t wall0 = 0, sys0 = 0;
  void SetUp() override {
    kpace_reset(&fake_time, fake_mono);
    ASSERT_EQ(ktrace_init(1u << 12, 1u << 4), 0);
    ktrace_on.store(true);
    wall0 = fake_mono();
    sys0 = kpace_mono_us();
  }
  void TearDown() override { ktrace_on.store(false); }

  // The kernel thread's part of one slice.
  static void slice() {
    kpace_gate();
    fake_us.fetch_add(SLICE_US);
    kpace_stretch();
  }

  // One slice that the model says passes the gate at once.
  void run_one() {
    slice();
    if (m.paused) m.steps--;
    m.wall += SLICE_US * m.slow;
    m.sys += SLICE_US;
  }

  // A slice met by a hold of hold_us of wall time, ended by a step or a
  // resume from `who`.
  void held_one(int64_t hold_us, bool by_step) {
    std::thread k(slice);
    ASSERT_TRUE(kpace_settle(5000)) << "the kernel thread was not held";
    fake_us.fetch_add(hold_us);
    if (by_step)
      kpace_step();
    else
      kpace_run(), m.paused = false;
    k.join();
    m.wall += hold_us + SLICE_US * m.slow;
    m.sys += SLICE_US;
  }

  void check(const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(fake_mono() - wall0, m.wall) << "wall time";
    EXPECT_EQ(kpace_mono_us() - sys0, m.sys) << "system time";
    EXPECT_EQ(kpace_state().hidden_us, m.wall - m.sys) << "hidden time";
    EXPECT_EQ(kpace_state().paused, m.paused);
    EXPECT_EQ(kpace_state().slow, m.slow);
  }

  // The KTR_PACE records put so far: b and a[1] (hidden_us) of each.
  std::vector<std::pair<int, int64_t>> records() {
    std::vector<std::pair<int, int64_t>> v;
    ktrace_ev e;
    while (ktrace_take(KTRACE_KERNEL, &e))
      if (e.kind == KTR_PACE) v.push_back({e.b, e.a[1]});
    return v;
  }
};

// Every factor of the ladder: each slice lasts N times its own length, no
// more; nothing of it reaches the system's time.
TEST_F(pace, EachSliceLastsNTimesItsLength) {
  for (int32_t n : {1, 2, 5, 10, 20, 50, 100}) {
    ASSERT_EQ(kpace_slow(n), 0) << n;
    m.slow = n;
    for (int i = 0; i < 3; i++) run_one();
    check(("slow " + std::to_string(n)).c_str());
  }
  EXPECT_EQ(kpace_slow(0), -1);
  EXPECT_EQ(kpace_slow(KPACE_SLOW_MAX + 1), -1);
}

// A pause while slowed costs the pause and nothing after it: the slices
// that follow a resume or a step last N times their length.
TEST_F(pace, APauseWhileSlowedCostsThePauseOnly) {
  for (bool by_step : {false, true}) {
    kpace_slow(10);
    m.slow = 10;
    run_one();
    kpace_pause();
    m.paused = true;
    held_one(3000000, by_step);
    check(by_step ? "the step after the pause" : "the slice after the resume");
    if (by_step) {
      kpace_run();
      m.paused = false;
    }
    run_one();
    run_one();
    check("two slices on");
  }
}

// A step while time runs pauses first: one slice passes, then the kernel
// thread is held.
TEST_F(pace, AStepWhileRunningPausesFirst) {
  run_one();
  kpace_step();
  m.paused = true, m.steps = 1;
  run_one();
  check("the step");
  held_one(500000, false);
  check("held after the step");
}

// The run after a pause says how much wall time was hidden by then.
TEST_F(pace, TheRunAfterAPauseCarriesTheTimeItHid) {
  kpace_pause();
  m.paused = true;
  held_one(2000000, false);
  std::vector<std::pair<int, int64_t>> r = records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], std::make_pair(int(KTP_PAUSE), int64_t(0)));
  EXPECT_EQ(r[1], std::make_pair(int(KTP_RUN), int64_t(2000000)));
}

// Closing the view releases time the learner held; a script's hold stays
// until the script resumes or ends.
TEST_F(pace, ReleasingTimeShownSparesOnlyAScriptsHold) {
  kpace_pause();
  kpace_slow(5);
  kpace_release_shown();
  EXPECT_FALSE(kpace_state().paused);
  EXPECT_EQ(kpace_state().slow, 1);
  kpace_slow(5, KPACE_SCRIPT);
  kpace_pause(KPACE_SCRIPT);
  kpace_release_shown();
  EXPECT_TRUE(kpace_state().paused);
  EXPECT_EQ(kpace_state().slow, 5);
  kpace_release();
  EXPECT_FALSE(kpace_state().paused);
  EXPECT_EQ(kpace_state().slow, 1);
}

// Any sequence of controls at any factor, seeded: after each slice the
// wall, system and hidden times are the model's to the microsecond.
TEST_F(pace, RandomControlsComposeAsTheModelSays) {
  const int32_t ladder[] = {1, 2, 5, 10, 20, 50, 100};
  for (uint32_t seed = 1; seed <= 4; seed++) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 120; i++) {
      switch (rng() % 5) {
      case 0: kpace_pause(), m.paused = true; break;
      case 1: kpace_run(), m.paused = false, m.steps = 0; break;
      case 2: kpace_step(), m.paused = true, m.steps++; break;
      case 3: {
        int32_t n = ladder[rng() % 7];
        kpace_slow(n);
        m.slow = n;
        break;
      }
      default:
        if (!m.paused || m.steps > 0)
          run_one();
        else
          held_one(int64_t(rng() % 5000) * 1000, rng() % 2 == 0);
      }
      check(("seed " + std::to_string(seed) + " control " + std::to_string(i)).c_str());
      if (HasFailure()) return;
    }
  }
}

} // namespace
