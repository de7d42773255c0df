#include "kernel/kspawn.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/support/ktest_time.h"

namespace {

struct wide_ctx {
  kctx head;
  int64_t field;
};

int32_t nop(kctx*, int32_t) {
  return 0;
}
const kstep nop_steps[1] = {nop};

class Spawn : public ::testing::Test {
protected:
  void SetUp() override {
    ktest_time::install(1000);
    kmlc0_init();
    kproc_reset();
  }
  void TearDown() override { khost_tm = &khost_time_real; }
};

TEST_F(Spawn, NewProcessStartsAtStepZeroWithItsOwnSpace) {
  kclock_us();
  ktest_time::advance(7);
  kpcb* p = &kproc_tbl[3];
  kspawn(p, sizeof(wide_ctx), nop_steps);
  EXPECT_EQ(p->born_us, 7000);
  EXPECT_EQ(p->queued_us, 7000);
  EXPECT_EQ(p->base_us, 7000);
  EXPECT_EQ(p->wake_us, 0);
  EXPECT_EQ(p->state, 0);
  EXPECT_EQ(p->worst_us, 0u);
  EXPECT_EQ(p->slice_us, 4000u);
  EXPECT_EQ(p->win, -1);
  EXPECT_EQ(p->steps, nop_steps);
  ASSERT_NE(p->ctx, nullptr);
  EXPECT_EQ(p->ctx->pcb, p);
  EXPECT_EQ(kps_get2(p->ctx->pool, 0), p->ctx); // the context is handle 0
  EXPECT_EQ(reinterpret_cast<wide_ctx*>(p->ctx)->field, 0);
}

// A slot an ended process used still holds that process's figures; the new
// one starts with none of them, and the fields the shell owns stay as the
// shell left them.
TEST_F(Spawn, AReusedSlotStartsWithNothingOfTheProcessBefore) {
  kclock_us();
  ktest_time::advance(9);
  kpcb* p = &kproc_tbl[4];
  std::memset(p, 0xA5, sizeof *p);
  const char* old_name = p->name;
  kpcb left = *p;
  kspawn(p, sizeof(kctx), nop_steps);
  EXPECT_EQ(p->state, 0);
  EXPECT_EQ(p->run_us, 0);
  EXPECT_EQ(p->wake_us, 0);
  EXPECT_EQ(p->wait_us, 0);
  EXPECT_EQ(p->worst_us, 0u);
  EXPECT_EQ(p->born_us, 9000);
  EXPECT_EQ(p->queued_us, 9000);
  EXPECT_EQ(p->base_us, 9000);
  EXPECT_EQ(p->slice_us, 4000u);
  EXPECT_EQ(p->win, -1);
  EXPECT_EQ(p->steps, nop_steps);
  EXPECT_EQ(p->ctx->pcb, p);
  EXPECT_EQ(p->prev, left.prev);
  EXPECT_EQ(p->next, left.next);
  EXPECT_EQ(p->queue, left.queue);
  EXPECT_EQ(p->gen, left.gen);
  EXPECT_EQ(p->held_queue, left.held_queue);
  EXPECT_EQ(p->flags, left.flags);
  EXPECT_EQ(p->name, old_name);
}

struct big_ctx {
  kctx head;
  uint8_t app[200];
};

// The context is read before its first step (the monitor, the shell's set),
// so it starts as zeros even in a block that an ended process wrote.
TEST_F(Spawn, ContextIsZeroInABlockAnEndedProcessWrote) {
  kpcb* old = &kproc_tbl[1];
  kspawn(old, sizeof(big_ctx), nop_steps);
  big_ctx* dirty = reinterpret_cast<big_ctx*>(old->ctx);
  kps* space = old->ctx->pool;
  std::memset(dirty->app, 0xA5, sizeof dirty->app);
  kps_destroy(space); // as its teardown does
  kpcb* p = &kproc_tbl[2];
  kspawn(p, sizeof(big_ctx), nop_steps);
  ASSERT_EQ(reinterpret_cast<big_ctx*>(p->ctx), dirty); // the allocator gave the block back
  for (uint8_t b : dirty->app) ASSERT_EQ(b, 0);
}

TEST_F(Spawn, PeriodicWaitsDoNotDriftAndRelativeWaitsRestartThePeriod) {
  kpcb* p = &kproc_tbl[1];
  kspawn(p, sizeof(kctx), nop_steps);
  int64_t b = p->base_us;
  for (int i = 1; i <= 3; i++) {
    ktest_time::advance(123); // however late the step runs
    kwait_period(p, 50);
    EXPECT_EQ(p->wake_us, b + 50000 * i);
  }
  int64_t t = kclock_us();
  kwait_ms(p, 20);
  EXPECT_EQ(p->wake_us, t + 20000);
  EXPECT_EQ(p->base_us, t + 20000);
  ktest_time::advance(5);
  kwait_sync(p);
  EXPECT_EQ(p->base_us, kclock_us());
}

TEST(Cap6, ClampsAboveSixDigits) {
  EXPECT_EQ(kcap6(999999), 999999);
  EXPECT_EQ(kcap6(1000000), 999999);
  EXPECT_EQ(kcap6(12), 12);
}

} // namespace
