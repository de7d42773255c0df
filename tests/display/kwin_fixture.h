// A kernel thread's view of windows on the headless host: the allocator, one
// memory space made current, empty window tables, and the user's side of the
// host through the headless driver. The time source is the tests' fake
// (ktest_time), whose sleeps give the host threads a real moment.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost.h"
#include "host/store/kstore.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/support/ktest_time.h"
#include "tests/support/ktest_wait.h"

class KwinTest : public ::testing::Test {
protected:
  kps space{};

  void SetUp() override {
    ktest_time::install(1000, true);
    kmlc0_init();
    kps_init2(&space, 16, 1);
    kps_cur = &space;
    kwin_reset();
    kst_reset();
    khost_use(&khost_headless);
  }

  // Every host thread has ended before the next case, so none outlives the
  // records it reads.
  void TearDown() override {
    for (int i = 0; i < KWIN_N; i++) {
      kwin* w = kwin_tbl[i].load();
      if (w != nullptr) kwin_closing(w);
      if (w != nullptr) kst_close(i);
    }
    EXPECT_TRUE(ktest_wait_for([] { return kst_threads() == 0; }));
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
    EXPECT_TRUE(ktest_wait_for([&] {
      return r->hwnd.load() != nullptr && kst_frame(r->slot, nullptr, 0, nullptr, nullptr) > 0;
    }));
    return r;
  }
};
