// One application process on a kernel without a console: the allocator, the
// process table, the headless host, and a time source that moves only when
// the test (or a sleep) moves it. Processes are started as the shell starts
// them and then driven step by step or through the dispatcher.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "apps/kapp.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost.h"
#include "host/store/kstore.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "program/kscreen.h"
#include "tests/ksys.h"
#include "tests/support/ktest_time.h"
#include "tests/support/ktest_wait.h"

// The n characters a person reads in a frame of width w from pixel (x, y) on.
inline std::string app_text(const std::vector<uint32_t>& f, int32_t w, int32_t x, int32_t y,
                            int32_t n) {
  std::string s;
  for (int32_t i = 0; i < n; i++) s += kscreen_cell(f.data(), w, x + 8 * i, y);
  return s;
}

class AppTest : public ::testing::Test {
protected:
  void SetUp() override {
    ktest_time::install(36000000, true);
    kmlc0_init();
    kproc_reset();
    kipol0_init(&kproc_pool, sizeof(kpcb), KPROC_N, 1);
    // Slot 0 is in use, as the console's is, but runs nothing here.
    kproc_tbl[0].flags = KPF_USED;
    kproc_tbl[0].name = "console";
    kproc_tbl[0].win = -1;
    kwin_reset();
    kst_reset();
    khost_use(&khost_headless);
    kdisp_start();
  }

  // Closes every window so that no host thread outlives its record.
  void TearDown() override {
    for (kpcb& p : kproc_tbl) {
      if ((p.flags & KPF_USED) == 0 || p.win < 0) continue;
      kps_cur = p.ctx->pool;
      kwin_close(p.win);
      p.win = -1;
    }
    EXPECT_TRUE(ktest_wait_for([] { return kst_threads() == 0; }));
    khost_tm = &khost_time_real;
  }

  // The shell's run or st, without the queue: a slot, the spawn, the name.
  kpcb* start(kapp_spawn_fn spawn, const char* name, const char* line) {
    kpcb* p = ksys::take_slot();
    spawn(p, line);
    p->name = name;
    return p;
  }

  // Calls the step the process is at (after a wait, the one it waits for).
  int32_t step(kpcb* p) {
    p->state = p->steps[p->state & ~KSTEP_WAIT](p->ctx, 0);
    return p->state;
  }

  kwin* window(kpcb* p) { return static_cast<kwin*>(kps_get2(p->ctx->pool, p->win)); }

  // Waits until the host shows the window; false if it never does.
  bool shown(kpcb* p) {
    int32_t slot = window(p)->slot;
    return ktest_wait_for([&] { return kst_frame(slot, nullptr, 0, nullptr, nullptr) > 0; });
  }

  // The last frame the host painted and the number of paints so far.
  int64_t frame(kpcb* p, std::vector<uint32_t>* out) {
    kwin* w = window(p);
    out->assign(size_t(w->width) * size_t(w->height), 0);
    return kst_frame(w->slot, out->data(), int32_t(out->size()), nullptr, nullptr);
  }

  // The user presses a key in the process's window; returns once its event
  // is in the window's ring.
  bool press(kpcb* p, uint32_t vk, uint32_t mods = 0) {
    kwin* w = window(p);
    int32_t before = w->key_w.load();
    if (kst_key(w->slot, vk, mods) != 0) return false;
    return ktest_wait_for([&] { return w->key_w.load() != before; });
  }
};

// The booted system on the headless host with the real clock, driven through
// the console as a user would.
class SysTest : public ::testing::Test {
protected:
  void SetUp() override {
    ksys::boot();
    ASSERT_GE(ksys::wait_window("#0 console"), 0);
  }
  // Every window closes at once, so that no host thread outlives the case.
  void TearDown() override { EXPECT_TRUE(ksys::halt()); }
};
