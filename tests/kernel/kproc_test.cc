/*
 * Checks the process queues, the slot pool and the process tag directly on the shared kernel
 * tables, with no process running. The queue tests link bare slot numbers into rings and read back
 * heads, links, counts and times. Since kproc_tbl, the queue arrays and kproc_pool outlive a test,
 * each one starts from kproc_reset().
 */
#include "kernel/kproc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Queues : public ::testing::Test {
protected:
  void SetUp() override { kproc_reset(); }

  // The ring of q in next order from its head, checked against prev links.
  static std::vector<int32_t> ring(int q) {
    std::vector<int32_t> r;
    if (kq_count[q] == 0) return r;
    int32_t s = kq_head[q];
    // The count bounds the walk, so a broken ring ends in a failed check below instead of an
    // endless loop.
    for (int i = 0; i < kq_count[q]; i++) {
      r.push_back(s);
      EXPECT_EQ(kproc_tbl[kproc_tbl[s].next].prev, s);
      EXPECT_EQ(kproc_tbl[s].queue, q);
      s = kproc_tbl[s].next;
    }
    EXPECT_EQ(s, kq_head[q]) << "ring does not close";
    return r;
  }
};

TEST_F(Queues, PushIntoEmptyQueueMakesARingOfOne) {
  kq_push(3, KQ_TIMER);
  EXPECT_EQ(kproc_tbl[3].prev, 3);
  EXPECT_EQ(kproc_tbl[3].next, 3);
  EXPECT_EQ(kq_head[KQ_TIMER], 3);
  EXPECT_EQ(kq_count[KQ_TIMER], 1);
  EXPECT_EQ(kproc_tbl[3].queue, KQ_TIMER);
}

TEST_F(Queues, PushMakesTheNewHeadAndKeepsTheRotation) {
  for (int32_t s : {3, 2, 1}) kq_push(s, KQ_READY); // 1 -> 2 -> 3
  kq_push(9, KQ_READY);
  EXPECT_EQ(ring(KQ_READY), (std::vector<int32_t>{9, 1, 2, 3}));
  EXPECT_EQ(kproc_tbl[3].next, 9);
  EXPECT_EQ(kproc_tbl[1].prev, 9);
}

TEST_F(Queues, RemoveHeadMiddleAndLast) {
  for (int32_t s : {3, 2, 1}) kq_push(s, KQ_STOP);
  kq_remove(1, KQ_STOP);
  EXPECT_EQ(ring(KQ_STOP), (std::vector<int32_t>{2, 3}));
  kq_remove(3, KQ_STOP);
  EXPECT_EQ(ring(KQ_STOP), (std::vector<int32_t>{2}));
  kq_remove(2, KQ_STOP);
  EXPECT_EQ(kq_count[KQ_STOP], 0);
}

TEST_F(Queues, MoveToTheSameQueueChangesNothing) {
  kq_push(4, KQ_READY);
  // 77 is a marker that a move which stamped the slot again would overwrite.
  kproc_tbl[4].queued_us = 77;
  kq_move(4, KQ_READY, 1000);
  EXPECT_EQ(kproc_tbl[4].queued_us, 77);
  EXPECT_EQ(kq_count[KQ_READY], 1);
}

TEST_F(Queues, TimeOutsideReadyIsOneIntervalAcrossQueues) {
  kq_push(5, KQ_READY);
  kq_move(5, KQ_TIMER, 100000);
  kq_move(5, KQ_STOP, 200000);
  EXPECT_EQ(kproc_tbl[5].wait_us, 0);
  // Only the return to ready adds to wait_us: 350000 - 100000 = 250000, counted from leaving
  // ready; the hop at 200000 neither charges nor restarts the interval.
  kq_move(5, KQ_READY, 350000);
  EXPECT_EQ(kproc_tbl[5].wait_us, 250000);
  EXPECT_EQ(ring(KQ_READY), (std::vector<int32_t>{5}));
  EXPECT_EQ(kq_count[KQ_TIMER] + kq_count[KQ_STOP], 0);
}

TEST(Pool, GivenIndicesComeBackLastFirstAndTheTailIsMarked) {
  kproc_reset();
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 1 | KIPOL0_FRESH);
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 2 | KIPOL0_FRESH);
  kipol0_give(&kproc_pool, kproc_tbl, 5);
  kipol0_give(&kproc_pool, kproc_tbl, 9);
  // Given indices form a stack, so 9 comes before 5; once it is empty the tail goes on at 3,
  // marked fresh.
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 9);
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 5);
  EXPECT_EQ(kipol0_take(&kproc_pool, kproc_tbl), 3 | KIPOL0_FRESH);
  // The link lives in the record's first word, the kpcb's prev.
  kipol0_give(&kproc_pool, kproc_tbl, 7);
  EXPECT_EQ(kproc_tbl[7].prev, 0);
}

TEST(PoolDeath, ExhaustionIsFatal) {
  kproc_reset();
  // Takes start at index 1, so KPROC_N - 1 of them use up the table.
  for (int i = 1; i < KPROC_N; i++) kipol0_take(&kproc_pool, kproc_tbl);
  EXPECT_EXIT(kipol0_take(&kproc_pool, kproc_tbl), ::testing::ExitedWithCode(1),
              "^kipol0: out of memory\n$");
}

TEST(Tag, SlotAndGeneration) {
  kproc_reset();
  kproc_tbl[4].gen = 2;
  // Generation above the low byte, slot in it: 2 * 256 + 4 = 0x0204.
  EXPECT_EQ(kproc_tag(4), 0x0204);
}

} // namespace
