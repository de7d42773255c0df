// A kernel thread's view of windows on the headless host: the allocator, one
// memory space made current, empty window tables, and the user's side of the
// host through the headless driver. The time source is a thread-safe fake
// that moves only when the test or a sleep moves it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "display/kwin.h"
#include "host/khost.h"
#include "host/headless/khost_headless.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

struct kwin_time {
  static inline std::atomic<int32_t> tod{0};    // millisecond of the day
  static inline std::atomic<int32_t> sleeps{0}; // sleeps asked for
  static int32_t read() { return tod.load(); }
  // Moves the fake day on and gives the host threads a real moment, so that
  // a wait on them makes progress.
  static void sleep(int32_t ms) {
    sleeps.fetch_add(1);
    tod.fetch_add(ms);
    usleep(1000);
  }
  static constexpr khost_time ops = {read, sleep};
};

// Polls cond every millisecond for at most about ten seconds; only bounds a
// wait on a host thread, the result is what the test asserts.
template <typename F>
bool kwin_wait_for(F cond) {
  for (int i = 0; i < 10000; i++) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

class KwinTest : public ::testing::Test {
protected:
  kps space{};

  void SetUp() override {
    kwin_time::tod.store(1000);
    kwin_time::sleeps.store(0);
    khost_tm = &kwin_time::ops;
    kclock_reset();
    kmlc0_init();
    kps_init2(&space, 16, 1);
    kps_cur = &space;
    kwin_reset();
    khl_reset();
    khost_use(&khost_headless);
  }

  // Every host thread has ended before the next case, so none outlives the
  // records it reads.
  void TearDown() override {
    for (int i = 0; i < KWIN_N; i++) {
      kwin* w = kwin_tbl[i].load();
      if (w != nullptr) kwin_closing(w);
      if (w != nullptr) khl_close(i);
    }
    EXPECT_TRUE(kwin_wait_for([] { return khl_threads() == 0; }));
    khost_tm = &khost_time_real;
  }

  kwin* rec(int32_t handle) { return static_cast<kwin*>(kps_get2(kps_cur, handle)); }

  // Opens a window and waits until its host window has been shown.
  kwin* open_shown(int32_t w, int32_t h, const char* name, int32_t owner) {
    int32_t handle = kwin_open(w, h, name, owner);
    kwin* r = rec(handle);
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return nullptr;
    // hwnd is stored after the slot's frame was reset for this window.
    EXPECT_TRUE(kwin_wait_for([&] {
      return r->hwnd.load() != nullptr && khl_frame(r->slot, nullptr, 0, nullptr, nullptr) > 0;
    }));
    return r;
  }
};
