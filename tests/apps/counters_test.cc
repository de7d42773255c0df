// The counters' ends, with their steps called directly on a spawned context:
// counter0 whole, counter1 and counter2 from a count set just below their
// limits rather than through 10^11 increments.
#include <gtest/gtest.h>

#include "apps/kapp.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/apps/golden.h"
#include "tests/ksys.h"

namespace {

class CounterTest : public ::testing::Test {
protected:
  void SetUp() override {
    kmlc0_init();
    kproc_reset();
    kipol0_init(&kproc_pool, sizeof(kpcb), KPROC_N, 1);
  }
  // Spawns application `app` in slot 1 as the shell would, without queueing it.
  static kpcb* spawn(int app) {
    kpcb* p = &kproc_tbl[1];
    p->flags = KPF_USED;
    kapp_spawn[app](p, "run");
    p->name = kapp_name[app];
    return p;
  }
  static int32_t step(kpcb* p) { return p->state = p->steps[p->state](p->ctx, 0); }
};

TEST_F(CounterTest, Counter0EndsAfter10000StepsOnOneBillion) {
  kpcb* p = spawn(0);
  ASSERT_EQ(p->steps, counter0_steps);
  auto* k = reinterpret_cast<counter0_ctx*>(p->ctx);
  k->c = 12345; // step 0 starts the count afresh
  ASSERT_EQ(step(p), 1);
  EXPECT_EQ(k->c, 0);
  int calls = 0;
  while (step(p) == 1 && calls < 20000) calls++;
  EXPECT_EQ(calls + 1, 10000);
  EXPECT_EQ(p->state, KSTEP_END);
  EXPECT_EQ(k->c, 1000000000);
}

TEST_F(CounterTest, Counter1PassesItsLimit) {
  kpcb* p = spawn(1);
  auto* k = reinterpret_cast<counter1_ctx*>(p->ctx);
  ASSERT_EQ(step(p), 1);
  ASSERT_EQ(step(p), 1);
  EXPECT_EQ(k->c, 65536);
  k->c = 65536LL * 1525877; // two steps before the end
  EXPECT_EQ(step(p), 1);
  EXPECT_EQ(k->c, 99999940608LL);
  EXPECT_EQ(step(p), KSTEP_END);
  EXPECT_EQ(k->c, 100000006144LL);
}

// counter2 draws, so it runs with a window on the headless host.
class Counter2Test : public ::testing::Test {
protected:
  void SetUp() override {
    ksys::boot();
    ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
    ASSERT_TRUE(ksys::enter("st 4")); // created in slot 1, never dispatched
    p = &kproc_tbl[1];
    k = reinterpret_cast<counter2_ctx*>(p->ctx);
  }
  void TearDown() override { EXPECT_TRUE(ksys::halt()); }
  int32_t step() { return p->state = p->steps[p->state](p->ctx, 0); }
  // The twelve cells the count is drawn in, read from the window's buffer.
  std::string shown() {
    kwin* w = static_cast<kwin*>(kps_get2(p->ctx->pool, k->win));
    std::string s;
    for (int i = 0; i < 12; i++) s += kscreen_cell(w->pix, w->width, 16 + 8 * i, 0);
    return s;
  }
  kpcb* p;
  counter2_ctx* k;
};

TEST_F(Counter2Test, StopsExactlyOnOneHundredBillion) {
  ASSERT_EQ(step(), 1);
  EXPECT_EQ(k->c, 0);
  EXPECT_EQ(p->win, k->win);
  EXPECT_GE(ksys::wait_window("#1 count2"), 0);
  ASSERT_EQ(step(), 1);
  EXPECT_EQ(k->c, 65536);
  EXPECT_EQ(shown(), "000000065536");
  k->c = 100000000000LL - 59392 - 65536;
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(shown(), "099999940608");
  EXPECT_EQ(step(), KSTEP_END); // the last step adds 59392
  EXPECT_EQ(k->c, 100000000000LL);
  EXPECT_EQ(shown(), "100000000000");
  p->state = 1;
  EXPECT_EQ(step(), KSTEP_END); // nothing is left to add
  EXPECT_EQ(k->c, 100000000000LL);
}

TEST_F(Counter2Test, WindowIs128By16AndNamedCount2) {
  ASSERT_EQ(step(), 1);
  kwin* w = static_cast<kwin*>(kps_get2(p->ctx->pool, k->win));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->width, 128);
  EXPECT_EQ(w->height, 16);
  EXPECT_STREQ(w->title, "#1 count2");
  EXPECT_EQ(w->owner.load(), kproc_tag(1));
}

// The window pixel for pixel: the twelve digits white on black from x 16,
// the columns on both sides black.
TEST_F(Counter2Test, DrawsWhiteOnBlackPixelForPixel) {
  ASSERT_EQ(step(), 1);
  ASSERT_EQ(step(), 1);
  kwin* w = static_cast<kwin*>(kps_get2(p->ctx->pool, k->win));
  golden_expect({"counter2_65536.txt", 0, {{0, 0, 128, 16}}, false}, w->pix, w->width, w->height);
}

} // namespace
