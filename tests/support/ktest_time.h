// The tests' host time source: the time of day moves only when the test or
// a sleep moves it, and every sleep is recorded. Where host threads must
// make progress while the kernel side sleeps (windows, applications), each
// sleep also gives them a real millisecond.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/khost.h"
#include "kernel/kclock.h"

struct ktest_time {
  static inline std::atomic<int32_t> tod{0};     // millisecond of the day; host threads read it
  static inline std::atomic<int32_t> nsleeps{0}; // sleeps asked for
  static inline std::vector<int32_t> sleeps;     // each sleep in ms; the kernel thread's alone
  static inline std::atomic<bool> moment{false}; // a sleep also waits a real millisecond

  static int32_t read() { return tod.load(); }
  static void sleep(int32_t ms) {
    sleeps.push_back(ms);
    nsleeps.fetch_add(1);
    advance(ms);
    if (moment.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void advance(int32_t ms) { tod.store((tod.load() + ms) % KHOST_DAY_MS); }

  static constexpr khost_time ops = {read, sleep, nullptr, nullptr}; // no counts: the slow path

  // Installs the fake at `start` and restarts the kernel clock.
  static void install(int32_t start, bool real_moment = false) {
    tod.store(start);
    sleeps.clear();
    nsleeps.store(0);
    moment.store(real_moment);
    khost_tm = &ops;
    kclock_reset();
  }
};
