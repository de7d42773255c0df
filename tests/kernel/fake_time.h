// A host time source the test sets by hand: the time of day only moves when
// the test or a sleep moves it, and every sleep is recorded.
#pragma once
#include <atomic>
#include <vector>

#include "host/khost.h"
#include "kernel/kclock.h"

struct fake_time {
  static inline std::atomic<int32_t> tod{0}; // millisecond of the day; host threads read it too
  static inline std::vector<int32_t> sleeps; // every sleep asked for, in ms

  static int32_t read() { return tod; }
  static void sleep(int32_t ms) {
    sleeps.push_back(ms);
    advance(ms);
  }
  static void advance(int32_t ms) { tod = (tod + ms) % 86400000; }

  static constexpr khost_time ops = {read, sleep};

  // Installs the fake at `start` and restarts the kernel clock.
  static void install(int32_t start) {
    tod = start;
    sleeps.clear();
    khost_tm = &ops;
    kclock_reset();
  }
};
