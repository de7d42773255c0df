// Boot and teardown, watched through the console as a user sees them. The
// fake clock makes every idle sleep instant and the figures exact; it only
// moves when the kernel sleeps, so no process here may run without waiting.
#include "kernel/kboot.h"

#include <gtest/gtest.h>

#include "apps/kapp.h"
#include "tests/ksys.h"
#include "tests/support/ktest_time.h"

namespace {

class Boot : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ksys::halt()); // nothing an earlier case left may serve the new windows
    kst_reset();
    kwin_reset();
    ktest_time::install(36000000);
    khost_use(&khost_headless);
    kboot();
    kdisp_start();
  }
  void TearDown() override {
    EXPECT_TRUE(ksys::halt());
    khost_tm = &khost_time_real;
  }
};

TEST_F(Boot, ConsoleAloneIsReadyAndTheNextSlotIsOne) {
  EXPECT_EQ(kq_count[KQ_READY], 1);
  EXPECT_EQ(kq_head[KQ_READY], 0);
  EXPECT_EQ(kq_count[KQ_TIMER] + kq_count[KQ_STOP], 0);
  EXPECT_STREQ(kproc_tbl[0].name, "console");
  EXPECT_EQ(kproc_tbl[0].flags, KPF_USED);
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 1 | KIPOL0_FRESH);
}

TEST_F(Boot, TeardownNoticeShowsRunAndReadyTimes) {
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  ASSERT_TRUE(ksys::enter("st 0 0 0"));
  kpcb* p = &kproc_tbl[3];
  ASSERT_EQ(p->steps, counter0_steps);
  // 5 s old, 3 s of it outside the ready queue, 1234567 us of running.
  kq_move(3, KQ_READY, kdisp_now);
  p->state = KSTEP_END;
  p->born_us = kdisp_now - 5000000;
  p->wait_us = 3000000;
  p->run_us = 1234567;
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, "#3 process terminated. run=001234/002000"))
      << ksys::text(ksys::CONSOLE);
  EXPECT_EQ(p->flags, 0);
  EXPECT_EQ(p->gen, 1);
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 3);
}

TEST_F(Boot, LongRunsPrintAsSixNines) {
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  ASSERT_TRUE(ksys::enter("st 0"));
  kq_move(1, KQ_READY, kdisp_now);
  kproc_tbl[1].state = KSTEP_END;
  kproc_tbl[1].run_us = 1000000000;
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, "#1 process terminated. run=999999/"));
}

TEST_F(Boot, WindowIsClosedAndGenerationWrapsAfter256Teardowns) {
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  for (int i = 0; i < 256; i++) {
    // The cube waits between frames, so it runs under the fake clock.
    ASSERT_TRUE(ksys::enter(i == 0 ? "run 3" : "st 3"));
    ASSERT_EQ(kproc_tbl[1].gen, uint8_t(i));
    if (i == 0) {
      ASSERT_GE(ksys::wait_window("#1 cube"), 0);
    }
    ASSERT_TRUE(ksys::enter("kill 1"));
    ASSERT_TRUE(ksys::run_until([] { return kproc_tbl[1].flags == 0; }));
    if (i == 0) {
      EXPECT_EQ(kst_find("#1 cube"), -1);
      EXPECT_EQ(kwin_tbl[1].load(), nullptr);
    }
  }
  EXPECT_EQ(kproc_tbl[1].gen, 0);
  EXPECT_EQ(kq_count[KQ_READY] + kq_count[KQ_TIMER] + kq_count[KQ_STOP], 1);
}

} // namespace
