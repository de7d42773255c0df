// Helpers of the soak, storm and fault tests: the booted system on the
// headless host with the real clock, snapshots of what it holds, and a
// watchdog that ends a case which hangs instead of letting it block.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "apps/kapp.h"
#include "console/kcon.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/ksys.h"

namespace ksoak {

// The real time of day with the host's sleep cut to at most 2 ms. The clock
// still moves with host time, so spinning processes use up their slices;
// only the waits of the kernel thread (the idle sleep, the 128 ms polls of a
// closing window) come round sooner, which keeps hundreds of closes quick.
// Waiting less often than the design says changes no result: every wait
// loops until its condition holds.
constexpr int32_t SHORT_SLEEP_MS = 2;
inline int32_t real_tod() {
  return khost_time_real.tod_ms();
}
inline void short_sleep(int32_t ms) {
  khost_time_real.sleep_ms(ms < SHORT_SLEEP_MS ? ms : SHORT_SLEEP_MS);
}
inline const khost_time short_time = {real_tod, short_sleep, nullptr, nullptr};

// The used count of every size class.
using used_t = std::array<int32_t, kmlc0_ncls>;
inline used_t used_counts() {
  used_t u{};
  for (int i = 0; i < kmlc0_ncls; i++) u[size_t(i)] = kmlc0_cls[i].used;
  return u;
}

inline int live_procs() {
  return kq_count[KQ_READY] + kq_count[KQ_TIMER] + kq_count[KQ_STOP];
}

// Only the console lives: one queue member, slot 0, and no other slot in use.
inline bool console_alone() {
  if (live_procs() != 1) return false;
  int q = kq_count[KQ_READY] == 1 ? KQ_READY : KQ_TIMER;
  if (kq_count[q] != 1 || kq_head[q] != 0) return false;
  for (int i = 1; i < KPROC_N; i++)
    if (kproc_tbl[i].flags != 0) return false;
  return true;
}

// The console's answer to memall (its one output row), typed as a user.
inline std::string memall() {
  if (!ksys::enter("cls") || !ksys::enter("memall")) return "(no answer)";
  return ksys::row(ksys::CONSOLE, 1);
}

// The process slot of the first living process of an application, or -1.
inline int slot_of(const kstep* steps) {
  for (int i = 1; i < KPROC_N; i++)
    if ((kproc_tbl[i].flags & KPF_USED) && kproc_tbl[i].steps == steps) return i;
  return -1;
}

// The window slot of a process's window, or -1 while it has none.
inline int win_slot(int proc) {
  kpcb* p = &kproc_tbl[proc];
  if (!(p->flags & KPF_USED) || p->win < 0) return -1;
  kwin* w = static_cast<kwin*>(kps_get2(p->ctx->pool, p->win));
  return w ? w->slot : -1;
}

// The argument character the shell reads as process slot s.
inline char ps_char(int s) {
  return char('0' + s);
}

// Runs the dispatcher until every host thread but `n` has ended.
inline bool threads_down_to(int n, int64_t max_ms = ksys::WAIT_MS) {
  return ksys::run_until([n] { return kst_threads() == n; }, max_ms);
}

// Ends the test program with a message when a case runs past its bound:
// a deadlock fails the case at once instead of waiting for ctest's timeout.
class watchdog {
public:
  explicit watchdog(int64_t max_ms) : t_([this, max_ms] { watch(max_ms); }) {}
  ~watchdog() {
    done_.store(true);
    t_.join();
  }

private:
  void watch(int64_t max_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!done_.load()) {
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "watchdog: the case ran past %lld ms\n", (long long)max_ms);
        _exit(9);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::atomic<bool> done_{false};
  std::thread t_;
};

// The booted system with its console at the first prompt, on the real clock
// with short sleeps. Teardown ends every host thread.
class SoakTest : public ::testing::Test {
protected:
  void SetUp() override {
    ksys::boot();
    khost_tm = &short_time;
    ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  }
  void TearDown() override {
    EXPECT_TRUE(ksys::halt());
    khost_tm = &khost_time_real;
  }
};

} // namespace ksoak
