#include "kernel/kdisp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/kspawn.h"
#include "mem/kmlc0.h"
#include "tests/support/ktest_time.h"

namespace {

// Steps of the test processes. Each records which slot ran which step and
// lets the fake clock advance by `step_ms` per call.
std::vector<int> calls; // slot * 10 + step
int32_t step_ms = 1;

int slot_of(kctx* c) {
  return int(c->pcb - kproc_tbl);
}

int32_t spin(kctx* c, int32_t) {
  calls.push_back(slot_of(c) * 10);
  ktest_time::advance(step_ms);
  return 0;
}

int32_t wait20(kctx* c, int32_t) {
  calls.push_back(slot_of(c) * 10);
  kwait_ms(c->pcb, 20);
  return KSTEP_WAIT | 1;
}

int32_t park(kctx* c, int32_t) {
  calls.push_back(slot_of(c) * 10 + 1);
  c->pcb->wake_us = KWAKE_NEVER;
  return KSTEP_WAIT | 2;
}

int32_t after(kctx* c, int32_t) {
  calls.push_back(slot_of(c) * 10 + 2);
  return KSTEP_WAIT | 2;
}

int32_t paint5(kctx* c, int32_t) {
  calls.push_back(slot_of(c) * 10);
  ktest_time::advance(5);
  kpaint_us += 1000;
  return 0;
}

const kstep spin_steps[1] = {spin};
const kstep wait_steps[3] = {wait20, park, after};
const kstep paint_steps[1] = {paint5};

class Dispatcher : public ::testing::Test {
protected:
  void SetUp() override {
    ktest_time::install(36000000);
    kmlc0_init();
    kproc_reset();
    calls.clear();
    step_ms = 1;
  }
  void TearDown() override { khost_tm = &khost_time_real; }

  static kpcb* make(int32_t slot, const kstep* steps, int q = KQ_READY) {
    kpcb* p = &kproc_tbl[slot];
    kspawn(p, sizeof(kctx), steps);
    p->flags = KPF_USED;
    kq_push(slot, q);
    return p;
  }
  static void start() { kdisp_start(); }
};

TEST_F(Dispatcher, SliceRunsStepsUntilItIsUsedUp) {
  kpcb* p = make(1, spin_steps);
  start();
  kdisp_round();
  EXPECT_EQ(calls.size(), 4u); // 1 ms a call, 4 ms a slice
  EXPECT_EQ(p->run_us, 4000);
  EXPECT_EQ(p->worst_us, 1000u);
  EXPECT_TRUE(ktest_time::sleeps.empty());
  kdisp_round();
  EXPECT_EQ(calls.size(), 8u);
}

TEST_F(Dispatcher, FirstCallHappensHoweverSmallTheSlice) {
  kpcb* p = make(1, spin_steps);
  p->slice_us = 0;
  start();
  kdisp_round();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Dispatcher, ReadyProcessesAlternate) {
  make(2, spin_steps);
  make(1, spin_steps); // head
  step_ms = 5;
  start();
  for (int i = 0; i < 4; i++) kdisp_round();
  EXPECT_EQ(calls, (std::vector<int>{10, 20, 10, 20}));
}

TEST_F(Dispatcher, TimedWaitSleepsUntilJustPastTheWakeTime) {
  kpcb* p = make(1, wait_steps);
  start();
  kdisp_round(); // step 0 waits 20 ms; nothing else is ready
  EXPECT_EQ(p->queue, KQ_TIMER);
  EXPECT_EQ(ktest_time::sleeps, (std::vector<int32_t>{21}));
  kdisp_round(); // the scan finds it due
  EXPECT_EQ(p->queue, KQ_READY);
  kdisp_round();
  EXPECT_EQ(calls, (std::vector<int>{10, 11}));
  EXPECT_EQ(p->queue, KQ_STOP); // step 1 parked it
}

TEST_F(Dispatcher, ParkedProcessResumesAtItsStepWhenContinued) {
  kpcb* p = make(1, wait_steps);
  p->state = 1;
  start();
  kdisp_round();
  ASSERT_EQ(p->queue, KQ_STOP);
  EXPECT_EQ(KQ_LETTERS[p->queue], 's');
  kq_move(1, KQ_READY, kdisp_now);
  kdisp_round();
  EXPECT_EQ(calls, (std::vector<int>{11, 12}));
}

struct idle_case {
  int64_t distance_us; // earliest wake time minus now; 0 for an empty timer queue
  int32_t sleep_ms;
};

void PrintTo(const idle_case& c, std::ostream* os) {
  *os << c.distance_us << " us to the wake, a sleep of " << c.sleep_ms << " ms";
}

class IdleSleep : public Dispatcher, public ::testing::WithParamInterface<idle_case> {};

TEST_P(IdleSleep, LengthFollowsTheEarliestWakeTime) {
  start();
  if (GetParam().distance_us) {
    kpcb* p = make(1, spin_steps, KQ_TIMER);
    p->wake_us = kdisp_now + GetParam().distance_us;
  }
  kdisp_round();
  EXPECT_EQ(ktest_time::sleeps, (std::vector<int32_t>{GetParam().sleep_ms}));
  EXPECT_TRUE(calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Distances, IdleSleep,
                         ::testing::Values(idle_case{1, 1}, idle_case{20000, 21},
                                           idle_case{61999, 62}, idle_case{62000, 63},
                                           idle_case{0, 63}),
                         [](const ::testing::TestParamInfo<idle_case>& i) {
                           return "d" + std::to_string(i.param.distance_us);
                         });

TEST_F(Dispatcher, PaintTimeIsChargedAsWaiting) {
  kpcb* p = make(1, paint_steps);
  start();
  kdisp_round();
  EXPECT_EQ(p->run_us, 4000);
  EXPECT_EQ(p->wait_us, 1000);
}

TEST_F(Dispatcher, ProcessesWokenInOneScanRunInTheOrderTheyWentToSleep) {
  step_ms = 0;
  make(3, spin_steps)->slice_us = 0;       // ready before; one call a dispatch
  kpcb* x = make(1, spin_steps, KQ_TIMER); // entered the timer queue first
  kpcb* y = make(2, spin_steps, KQ_TIMER);
  start();
  x->wake_us = y->wake_us = kdisp_now;
  kdisp_round();
  ASSERT_EQ(kq_count[KQ_READY], 3);
  int32_t h = kq_head[KQ_READY];
  EXPECT_EQ(h, 1);
  EXPECT_EQ(kproc_tbl[h].next, 2);
  EXPECT_EQ(kproc_tbl[kproc_tbl[h].next].next, 3);
}

// The earliest wake time the scan relies on, as processes enter and leave
// the timer queue while another process keeps the ready queue busy: each
// waiting process must be moved at the first round at which it is due.
class WakeBound : public Dispatcher {
protected:
  kpcb* busy = nullptr;
  void SetUp() override {
    Dispatcher::SetUp();
    busy = make(3, spin_steps); // one 1 ms call a dispatch
    busy->slice_us = 0;
  }
  static kpcb* waiting(int32_t slot, int64_t wake_in_us, int q = KQ_TIMER) {
    kpcb* p = make(slot, spin_steps, KQ_STOP);
    p->slice_us = 0; // once ready, 1 ms a dispatch too: every millisecond is a round
    p->wake_us = kdisp_now + wake_in_us;
    kq_move(slot, q, kdisp_now);
    return p;
  }
  // Rounds until p has left the timer queue; the time it was seen ready.
  static int64_t ready_at(kpcb* p) {
    for (int i = 0; i < 200 && p->queue == KQ_TIMER; i++) kdisp_round();
    return kdisp_now;
  }
};

TEST_F(WakeBound, PushLowersItAndOnlyForTheTimerQueue) {
  start();
  EXPECT_EQ(kq_wake_min, INT64_MAX);
  kdisp_round();
  EXPECT_EQ(kq_wake_min, INT64_MAX);
  kpcb* p = make(1, spin_steps, KQ_STOP);
  p->wake_us = 5;
  EXPECT_EQ(kq_wake_min, INT64_MAX);
  kq_move(1, KQ_TIMER, kdisp_now);
  EXPECT_EQ(kq_wake_min, 5);
  kdisp_round(); // due: moved, and nothing is left waiting
  EXPECT_EQ(p->queue, KQ_READY);
  EXPECT_EQ(kq_wake_min, INT64_MAX);
}

TEST_F(WakeBound, AnEarlierEntrantIsWokenOnTime) {
  start();
  kpcb* late = waiting(1, 50000);
  kdisp_round();
  ASSERT_EQ(kq_wake_min, late->wake_us);
  kpcb* early = waiting(2, 3000); // continued into the timer queue, say
  int64_t due = early->wake_us;
  EXPECT_EQ(ready_at(early), due);
  EXPECT_EQ(late->queue, KQ_TIMER);
  EXPECT_EQ(kq_wake_min, late->wake_us);
  EXPECT_EQ(ready_at(late), late->wake_us);
}

TEST_F(WakeBound, OneThatWentToSleepInItsStepIsWokenOnTime) {
  start();
  kpcb* late = waiting(1, 50000);
  kdisp_round();
  kpcb* p = make(2, wait_steps); // waits 20 ms at its first call
  p->slice_us = 0;
  for (int i = 0; i < 10 && p->queue == KQ_READY; i++) kdisp_round();
  ASSERT_EQ(p->queue, KQ_TIMER);
  EXPECT_EQ(ready_at(p), p->wake_us);
  EXPECT_EQ(late->queue, KQ_TIMER);
}

TEST_F(WakeBound, TheEarliestLeavingIsForgottenAtTheNextScan) {
  start();
  kpcb* first = waiting(1, 2000);
  kpcb* second = waiting(2, 6000);
  kpcb* third = waiting(4, 9000);
  EXPECT_EQ(kq_wake_min, first->wake_us);
  first->state = KSTEP_END; // killed: back to the ready queue, then torn down
  kq_move(1, KQ_READY, kdisp_now);
  kq_remove(1, KQ_READY);
  kq_move(2, KQ_STOP, kdisp_now); // stopped
  EXPECT_EQ(ready_at(third), third->wake_us);
  EXPECT_EQ(second->queue, KQ_STOP);
  kq_move(2, KQ_TIMER, kdisp_now); // continued, overdue
  kdisp_round();
  EXPECT_EQ(second->queue, KQ_READY);
}

TEST_F(WakeBound, ThoseDueTogetherKeepTheirOrderWhileOthersRun) {
  start();
  kpcb* x = waiting(1, 2500); // entered the timer queue first
  kpcb* y = waiting(2, 2500);
  for (int i = 0; i < 200 && (x->queue == KQ_TIMER || y->queue == KQ_TIMER); i++) {
    kdisp_round();
    ASSERT_EQ(x->queue, y->queue);
  }
  ASSERT_EQ(x->queue, KQ_READY);
  EXPECT_EQ(kq_head[KQ_READY], 1);
  EXPECT_EQ(kproc_tbl[1].next, 2);
}

} // namespace
