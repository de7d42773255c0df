// Virtual windows on the headless host: slots, titles, shows, closes, the
// key ring.
#include "display/kwin.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kdisp.h"
#include "tests/display/kwin_fixture.h"

namespace {

using Kwin = KwinTest;

TEST_F(Kwin, OpenGivesTheFirstFreeSlotAndCloseFreesIt) {
  int32_t h[3];
  for (int i = 0; i < 3; i++) h[i] = kwin_open(16, 8, "w", 0x100 + i);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rec(h[i])->slot, i);
  kwin_close(h[1]);
  EXPECT_EQ(rec(h[1]), nullptr);
  EXPECT_EQ(kwin_tbl[1].load(), nullptr);
  EXPECT_EQ(kwin_hwnd[1].load(), nullptr);
  int32_t again = kwin_open(16, 8, "w", 0x203);
  EXPECT_EQ(rec(again)->slot, 1);
}

TEST_F(Kwin, OpenWithEverySlotTakenAllocatesNothing) {
  for (int i = 0; i < KWIN_N; i++) ASSERT_NE(kwin_open(4, 4, "w", i), KWIN_NO_SLOT);
  int32_t fresh = space.fresh;
  int32_t threads = kst_threads();
  EXPECT_EQ(kwin_open(4, 4, "w", 3), KWIN_NO_SLOT);
  EXPECT_EQ(space.fresh, fresh);
  EXPECT_EQ(kst_threads(), threads);
  EXPECT_EQ(kps_get2(kps_cur, KWIN_NO_SLOT), nullptr);
}

struct title_case {
  int32_t owner;
  const char* name;
  const char* title;
};

TEST_F(Kwin, TitleIsTheOwnersSlotAndTheName) {
  const std::string longname(100, 'x');
  const std::string cut = "#3 " + std::string(60, 'x');
  const title_case cases[] = {
      {256, "console (Kolvar-6R)", "#0 console (Kolvar-6R)"},
      {0x20B, "cube", "#11 cube"},
      {0x103, longname.c_str(), cut.c_str()},
      {0x105, nullptr, "#5 "},
  };
  for (const title_case& c : cases) {
    int32_t h = kwin_open(8, 8, c.name, c.owner);
    kwin* w = rec(h);
    EXPECT_STREQ(w->title, c.title);
    EXPECT_LE(std::strlen(w->title), 63u);
    kwin_close(h);
  }
}

TEST_F(Kwin, OpenFillsTheRecord) {
  int32_t h = kwin_open(5, 3, "r", 0x104);
  kwin* w = rec(h);
  EXPECT_EQ(w->width, 5);
  EXPECT_EQ(w->height, 3);
  EXPECT_EQ(w->owner.load(), 0x104);
  EXPECT_EQ(w->key_r.load(), 0);
  EXPECT_EQ(w->key_w.load(), 0);
  EXPECT_EQ(w->rop, 0);
  EXPECT_EQ(w->hinst, kwin_hinst);
  EXPECT_EQ(w->bmi.size, 40);
  EXPECT_EQ(w->bmi.width, 5);
  EXPECT_EQ(w->bmi.height, -3);
  EXPECT_EQ(w->bmi.planes, 1);
  EXPECT_EQ(w->bmi.bit_count, 32);
  EXPECT_EQ(w->bmi.compression, 0);
  for (int i = 0; i < 15; i++) EXPECT_EQ(w->pix[i], 0u);
}

TEST_F(Kwin, FlushShowsTheBufferInTheHostFrame) {
  kwin* w = open_shown(4, 2, "f", 0x101);
  for (int i = 0; i < 8; i++) w->pix[i] = 0x10101u * i;
  int64_t before = kst_frame(w->slot, nullptr, 0, nullptr, nullptr);
  kwin_flush(w);
  uint32_t out[8] = {};
  int32_t fw = 0, fh = 0;
  EXPECT_EQ(kst_frame(w->slot, out, 8, &fw, &fh), before + 1);
  EXPECT_EQ(fw, 4);
  EXPECT_EQ(fh, 2);
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], 0x10101u * i);
}

// The headless host with a few operations wrapped to observe or disturb them.
struct spy {
  static inline khost_ops ops;
  static inline pthread_t kernel;                       // the test's own thread
  static inline std::atomic<int> kernel_posts{0};       // close_post from the kernel thread
  static inline std::atomic<int> host_posts{0};         // close_post from a host thread
  static inline std::atomic<bool> hold_register{false}; // register waits for a sleep
  static inline std::atomic<int32_t> paint_ms{0};       // time a paint takes on the fake clock
  static inline std::atomic<bool> hold_paint{false};    // paints wait until this clears
  static inline std::atomic<bool> close_waits{false};   // a kernel post returns once closed

  static void close_post(khwnd w) {
    bool from_kernel = pthread_equal(pthread_self(), kernel);
    (from_kernel ? kernel_posts : host_posts).fetch_add(1);
    khost_headless.close_post(w);
    if (!from_kernel || !close_waits.load()) return;
    for (int i = 0; i < KWIN_N; i++) {
      kwin* r = kwin_tbl[i].load();
      if (r != nullptr && r->hwnd.load() == w)
        ktest_wait_for([r] { return r->wstate.load() == KWIN_CLOSED; });
    }
  }
  static int class_register(const char* name, kwinproc proc, const void* hinst) {
    while (hold_register.load() && ktest_time::nsleeps.load() == 0) usleep(100);
    return khost_headless.class_register(name, proc, hinst);
  }
  static void paint(khwnd w, const uint32_t* pix, int32_t width, int32_t height) {
    while (hold_paint.load()) usleep(100);
    khost_headless.paint(w, pix, width, height);
    ktest_time::tod.fetch_add(paint_ms.load());
  }
  static int no_thread(khost_entry, kwin*) { return -1; }

  static void install() {
    ops = khost_headless;
    ops.close_post = close_post;
    ops.class_register = class_register;
    ops.paint = paint;
    kernel = pthread_self();
    kernel_posts = host_posts = 0;
    hold_register = false;
    paint_ms = 0;
    hold_paint = false;
    close_waits = false;
    khost_use(&ops);
  }
};

class KwinSpy : public KwinTest {
protected:
  void SetUp() override {
    KwinTest::SetUp();
    spy::install();
  }
  int64_t paints(kwin* w) { return kst_frame(w->slot, nullptr, 0, nullptr, nullptr); }
};

struct rate_case {
  int32_t after_ms; // time since the last show
  uint32_t ms;      // the rate asked for
  bool shows;
};

TEST_F(KwinSpy, FlushMsShowsOnlyWhenTheTimeHasPassed) {
  const rate_case cases[] = {
      {299, 300, false},  {300, 300, true},          {0, 0, true}, {0, 1, false}, {1, 1, true},
      {999, 1000, false}, {5000, 0xFFFFFFFF, false},
  };
  kwin* w = open_shown(8, 8, "rate", 0x101);
  for (const rate_case& c : cases) {
    kwin_flush(w);
    int64_t before = paints(w);
    ktest_time::tod.fetch_add(c.after_ms);
    kwin_flush_ms(w, c.ms);
    EXPECT_EQ(paints(w) - before, c.shows ? 1 : 0) << c.after_ms << " " << c.ms;
    if (c.shows) {
      EXPECT_EQ(w->shown_us, kclock_us());
    }
  }
}

TEST_F(KwinSpy, OpenCountsAsAShow) {
  kclock_us(); // the clock counts from its first reading
  ktest_time::tod.fetch_add(50);
  kwin* w = open_shown(8, 8, "open", 0x101);
  EXPECT_EQ(w->shown_us, 50000);
  int64_t before = paints(w);
  ktest_time::tod.fetch_add(299);
  kwin_flush_ms(w, 300);
  EXPECT_EQ(paints(w), before);
  w->shown_us = kclock_us() + 1000; // a show in the future: elapsed is negative
  kwin_flush_ms(w, 1);
  EXPECT_EQ(paints(w), before);
}

// A paint of 3 ms is added to kpaint_us; a flush waits for its own paint and
// then puts back what the accumulator held, so its paint stays with the
// process that flushed.
TEST_F(KwinSpy, PaintTimeIsAccountedAndAFlushKeepsItsOwn) {
  spy::paint_ms = 3;
  kpaint_us.store(0);
  kwin* w = open_shown(8, 8, "paint", 0x101);
  // The paint is counted in the frame a moment before its time is added.
  EXPECT_TRUE(ktest_wait_for([] { return kpaint_us.load() == 3000; }));
  kpaint_us.store(777);
  int64_t before = paints(w);
  kwin_flush(w);
  EXPECT_EQ(paints(w), before + 1);
  EXPECT_EQ(kpaint_us.load(), 777);
  EXPECT_EQ(w->shown_us, kclock_us());
}

TEST_F(KwinSpy, FlushOfAnEndedWindowDoesNothing) {
  int32_t h = kwin_open(8, 8, "ended", 0x101);
  kwin* w = rec(h);
  ASSERT_TRUE(ktest_wait_for([&] { return kst_find("#1 ended") >= 0; }));
  w->owner.fetch_or(KWIN_CLOSING); // the user's close is now carried out at once
  ASSERT_EQ(kst_close(w->slot), 0);
  ASSERT_TRUE(ktest_wait_for([&] { return w->wstate.load() == KWIN_CLOSED; }));
  int64_t before = paints(w);
  int64_t shown = w->shown_us;
  ktest_time::tod.fetch_add(10);
  kwin_flush(w);
  kwin_flush_ms(w, 0);
  EXPECT_EQ(paints(w), before);
  EXPECT_EQ(w->shown_us, shown);
  // Its host window is gone: the close posts nothing and never sleeps.
  kwin_close(h);
  EXPECT_EQ(spy::kernel_posts.load(), 0);
  EXPECT_EQ(ktest_time::nsleeps.load(), 0);
  EXPECT_EQ(rec(h), nullptr);
}

TEST_F(KwinSpy, CloseOfAShownWindowWaitsForItsThread) {
  int32_t h = kwin_open(8, 8, "shown", 0x101);
  kwin* w = rec(h);
  ASSERT_TRUE(ktest_wait_for([&] { return w->hwnd.load() != nullptr; }));
  uint32_t* pix = w->pix;
  kwin_close(h);
  EXPECT_EQ(spy::kernel_posts.load(), 1);
  EXPECT_EQ(kst_find("#1 shown"), -1);
  EXPECT_EQ(rec(h), nullptr);
  EXPECT_TRUE(ktest_wait_for([] { return kst_threads() == 0; }));
  // The buffer went back to kmlc0 and the class name is free again.
  EXPECT_EQ(kmlc0_alloc(8 * 8 * 4), pix);
  kwin* again = open_shown(8, 8, "shown", 0x101);
  EXPECT_EQ(kst_find("#1 shown"), again->slot);
}

// Also for a window opened with a negative owner tag, which alone is no
// close: the close that began is what its thread carries out.
TEST_F(KwinSpy, CloseBeforeTheHostWindowExistsStillEndsTheThread) {
  for (int32_t owner : {0x101, -0xFF}) {
    SCOPED_TRACE(owner);
    spy::install();
    ktest_time::nsleeps = 0;
    spy::hold_register = true;
    int32_t h = kwin_open(8, 8, "early", owner);
    EXPECT_EQ(rec(h)->hwnd.load(), nullptr);
    kwin_close(h); // releases the host thread with its first sleep
    EXPECT_EQ(spy::kernel_posts.load(), 0);
    EXPECT_GE(ktest_time::nsleeps.load(), 1);
    EXPECT_TRUE(ktest_wait_for([] { return kst_threads() == 0; }));
    EXPECT_EQ(spy::host_posts.load(), 1);
    EXPECT_EQ(kst_find("#1 early"), -1);
  }
}

// A host that has closed the window by the time the post returns costs the
// close no sleep: the first look at the state follows the post at once.
TEST_F(KwinSpy, CloseLooksAtTheStateBeforeItsFirstSleep) {
  spy::close_waits = true;
  int32_t h = kwin_open(8, 8, "quick", 0x101);
  ASSERT_TRUE(ktest_wait_for([&] { return rec(h)->hwnd.load() != nullptr; }));
  kwin_close(h);
  EXPECT_EQ(spy::kernel_posts.load(), 1);
  EXPECT_EQ(ktest_time::nsleeps.load(), 0);
  EXPECT_EQ(rec(h), nullptr);
}

// Before the host window exists a flush paints nothing, but it is a show all
// the same: the rate-limited form counts from it.
TEST_F(KwinSpy, AFlushBeforeTheHostWindowExistsStillRecordsTheShow) {
  spy::hold_register = true;
  kclock_us(); // the clock counts from its first reading
  int32_t h = kwin_open(8, 8, "early", 0x101);
  kwin* w = rec(h);
  ASSERT_EQ(w->hwnd.load(), nullptr);
  ktest_time::tod.fetch_add(40);
  kwin_flush(w);
  EXPECT_EQ(w->shown_us, 40000);
  ktest_time::tod.fetch_add(30);
  kwin_flush_ms(w, 30);
  EXPECT_EQ(w->shown_us, 70000);
  ktest_time::tod.fetch_add(29);
  kwin_flush_ms(w, 30);
  EXPECT_EQ(w->shown_us, 70000);
  EXPECT_LE(kst_frame(w->slot, nullptr, 0, nullptr, nullptr), 0); // nothing painted
  kwin_close(h); // releases the host thread with its first sleep
}

// The window's thread is stuck in its first paint while the driver types
// more keys than the host queue holds: the driver is slowed, no key is lost.
TEST_F(KwinSpy, TypingIntoABusyWindowLosesNoKey) {
  constexpr int n = 300;
  spy::hold_paint = true;
  kwin* w = rec(kwin_open(8, 8, "busy", 256));
  ASSERT_TRUE(ktest_wait_for([] { return kst_find("#0 busy") >= 0; }));
  std::thread release([] {
    usleep(50000);
    spy::hold_paint = false;
  });
  for (int i = 0; i < n; i++) EXPECT_EQ(kst_key(w->slot, 'A', 0), 0);
  release.join();
  int got = 0;
  ktest_wait_for([&] {
    for (uint32_t e = kwin_getkey(w); e != 0; e = kwin_getkey(w)) got += e == 'a';
    return got >= n;
  });
  EXPECT_EQ(got, n);
}

struct fault_case {
  const char* what;
  int fail_create; // window creations to fail
  bool twin;       // a window of the same title already shows: its class exists
  bool no_thread;  // the host thread cannot start
};

// However the host side fails, the window reaches KWIN_CLOSED, shows
// nothing, and its close neither posts nor hangs.
TEST_F(KwinSpy, AWindowWhoseHostSideFailsClosesWithoutWaiting) {
  const fault_case cases[] = {
      {"window creation fails", 1, false, false},
      {"class registration fails", 0, true, false},
      {"thread start fails", 0, false, true},
  };
  for (const fault_case& c : cases) {
    int32_t twin = c.twin ? kwin_open(8, 8, "fail", 0x101) : -1;
    if (c.twin) {
      ASSERT_TRUE(ktest_wait_for([] { return kst_find("#1 fail") >= 0; }));
    }
    kst_fail_create(c.fail_create);
    spy::ops.thread_start = c.no_thread ? spy::no_thread : khost_headless.thread_start;
    int32_t h = kwin_open(8, 8, "fail", 0x101);
    kwin* w = rec(h);
    EXPECT_TRUE(ktest_wait_for([&] { return w->wstate.load() == KWIN_CLOSED; })) << c.what;
    EXPECT_EQ(w->hwnd.load(), nullptr) << c.what;
    kwin_flush(w);
    EXPECT_EQ(kwin_getkey(w), 0u);
    int posts = spy::kernel_posts.load(), sleeps = ktest_time::nsleeps.load();
    kwin_close(h);
    EXPECT_EQ(spy::kernel_posts.load(), posts) << c.what;
    EXPECT_EQ(ktest_time::nsleeps.load(), sleeps) << c.what;
    EXPECT_EQ(rec(h), nullptr) << c.what;
    spy::ops.thread_start = khost_headless.thread_start;
    if (c.twin) kwin_close(twin);
  }
  // A later window of the same title shows: nothing stayed registered.
  kwin* w = open_shown(8, 8, "fail", 0x101);
  EXPECT_EQ(kst_find("#1 fail"), w->slot);
}

TEST_F(Kwin, RingHolds1023EventsAndDropsTheNext) {
  kwin* w = rec(kwin_open(8, 8, "ring", 0x101));
  for (uint32_t i = 1; i <= 1024; i++) kwin_push(w, i);
  EXPECT_EQ(w->key_w.load(), 1023);
  EXPECT_EQ(kwin_peekkey(w), 1u);
  EXPECT_EQ(kwin_peekkey(w), 1u);
  EXPECT_EQ(kwin_getkey(w), 1u);
  kwin_push(w, 2000); // one take made room for one more
  kwin_push(w, 2001);
  for (uint32_t i = 2; i <= 1023; i++) ASSERT_EQ(kwin_getkey(w), i);
  EXPECT_EQ(kwin_getkey(w), 2000u);
  EXPECT_EQ(kwin_getkey(w), 0u);
  EXPECT_EQ(kwin_peekkey(w), 0u);
  EXPECT_EQ(w->key_r.load(), 0);
  EXPECT_EQ(w->key_w.load(), 0);
}

TEST_F(Kwin, EmptyRingGivesZeroAndKeepsItsIndices) {
  kwin* w = rec(kwin_open(8, 8, "ring", 0x101));
  kwin_push(w, 5);
  EXPECT_EQ(kwin_getkey(w), 5u);
  EXPECT_EQ(kwin_getkey(w), 0u);
  EXPECT_EQ(kwin_peekkey(w), 0u);
  EXPECT_EQ(w->key_r.load(), 1);
  EXPECT_EQ(w->key_w.load(), 1);
}

constexpr int PRODUCERS = 8;

// Producer p pushes words p << 16 | 1..n; checks that every word arrived
// once and each producer's words in the order pushed.
void check_arrivals(const std::vector<uint32_t>& got, int n) {
  std::vector<int> next(PRODUCERS, 1);
  for (uint32_t e : got) {
    int p = static_cast<int>(e >> 16);
    ASSERT_LT(p, PRODUCERS);
    ASSERT_EQ(static_cast<int>(e & 0xFFFF), next[p]) << "producer " << p;
    next[p]++;
  }
  for (int p = 0; p < PRODUCERS; p++) EXPECT_EQ(next[p], n + 1) << "producer " << p;
}

TEST_F(Kwin, ConcurrentPushesBelowCapacityLoseAndRepeatNothing) {
  kwin* w = rec(kwin_open(8, 8, "console", 256));
  constexpr int n = 127; // 8 x 127 = 1016 fit in the ring
  std::vector<std::thread> ts;
  for (int p = 0; p < PRODUCERS; p++)
    ts.emplace_back([w, p] {
      for (int i = 1; i <= n; i++) kwin_push(w, static_cast<uint32_t>(p) << 16 | i);
    });
  for (std::thread& t : ts) t.join();
  std::vector<uint32_t> got;
  for (uint32_t e = kwin_getkey(w); e != 0; e = kwin_getkey(w)) got.push_back(e);
  EXPECT_EQ(got.size(), static_cast<size_t>(PRODUCERS * n));
  check_arrivals(got, n);
}

// Producers wait for room before each push, so with at most PRODUCERS
// pushes in flight the ring never fills while the kernel thread drains it.
TEST_F(Kwin, ConcurrentPushesWhileDrainingLoseNothing) {
  kwin* w = rec(kwin_open(8, 8, "console", 256));
  constexpr int n = 20000;
  std::vector<std::thread> ts;
  for (int p = 0; p < PRODUCERS; p++)
    ts.emplace_back([w, p] {
      for (int i = 1; i <= n; i++) {
        while (((w->key_w.load() - w->key_r.load()) & KWIN_RING_MASK) > 1000)
          std::this_thread::yield();
        kwin_push(w, static_cast<uint32_t>(p) << 16 | i);
      }
    });
  std::vector<uint32_t> got;
  while (got.size() < static_cast<size_t>(PRODUCERS * n)) {
    uint32_t e = kwin_getkey(w);
    if (e != 0) got.push_back(e);
  }
  for (std::thread& t : ts) t.join();
  EXPECT_EQ(kwin_getkey(w), 0u);
  check_arrivals(got, n);
}

} // namespace
