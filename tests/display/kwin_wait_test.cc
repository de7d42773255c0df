// A host thread whose key ring is full waits for room instead of dropping
// the key, and the wait never holds up the kernel thread: a flush of the
// window is painted meanwhile, a close of the window ends the wait at once,
// and a window whose process takes no keys costs one wait, not one a key.
#include <unistd.h>

#include <atomic>

#include "tests/display/kwin_fixture.h"

namespace {

// The headless host with its serve_ms counted: a wait for room is that
// many slices of KWIN_ROOM_SLICE_MS.
std::atomic<int32_t> serves{0};
constexpr int32_t KWIN_ROOM_WAIT_SLICES = 3000; // slices of the longest wait for room

bool counted_serve(int32_t ms) {
  serves.fetch_add(1);
  return khost_headless.serve_ms(ms);
}

khost_ops counted_host() {
  khost_ops ops = khost_headless;
  ops.serve_ms = counted_serve;
  return ops;
}
const khost_ops counted = counted_host();

class KwinWait : public KwinTest {
protected:
  kwin* con = nullptr; // slot 0: the ring every host thread sends close requests to
  kwin* app = nullptr; // slot 1, owner tag 0x101
  int32_t app_h = -1;

  // The counted host is in place before any host thread starts: the
  // threads read khost as they serve.
  void SetUp() override {
    KwinTest::SetUp();
    khost_use(&counted);
    con = open_shown(8, 8, "console", 256);
    app_h = kwin_open(8, 8, "app", 0x101);
    app = rec(app_h);
    ASSERT_TRUE(ktest_wait_for([&] {
      return app->hwnd.load() != nullptr && kst_frame(1, nullptr, 0, nullptr, nullptr) > 0;
    }));
    ASSERT_EQ(con->slot, 0);
    ASSERT_EQ(app->slot, 1);
  }

  static void fill(kwin* w) {
    for (uint32_t i = 1; i < KWIN_RING; i++) ASSERT_TRUE(kwin_push(w, i));
    ASSERT_FALSE(kwin_push(w, KWIN_RING));
  }

  // The key A, as the user types it: its character 'a' is the one event.
  static void type_a() { ASSERT_EQ(kst_key(1, 'A', 0), 0); }

  // Gives the host thread the moment it needs to reach the wait.
  static void settle() { usleep(100 * 1000); }
};

// The flush returns painted while the key still waits, and the key goes in
// once the kernel thread takes a word.
TEST_F(KwinWait, FlushIsPaintedWhileTheKeyWaitsForRoom) {
  fill(app);
  type_a();
  settle();
  int64_t paints = kst_frame(1, nullptr, 0, nullptr, nullptr);
  kwin_flush(app);
  EXPECT_EQ(kst_frame(1, nullptr, 0, nullptr, nullptr), paints + 1);
  EXPECT_EQ(app->key_w.load(), KWIN_RING - 1); // the key is still waiting
  EXPECT_EQ(kwin_getkey(app), 1u);
  EXPECT_TRUE(ktest_wait_for([&] { return app->key_w.load() == 0; })) << "the key was dropped";
  EXPECT_EQ(app->keys[KWIN_RING - 1], uint32_t('a'));
}

// The user's close waits for room in the console's full ring; the owner's
// teardown closes the window meanwhile and finds the thread ended after a
// look or two, not after the wait. The request, whose process is going
// anyway, is given up.
TEST_F(KwinWait, CloseOfTheWindowEndsAWaitForRoomAtOnce) {
  fill(con);
  ASSERT_EQ(kst_close(1), 0);
  settle();
  int32_t sleeps = ktest_time::nsleeps.load();
  kwin_close(app_h);
  EXPECT_LT(ktest_time::nsleeps.load() - sleeps, 100); // the wait would last 3000 slices
  EXPECT_EQ(con->key_w.load(), KWIN_RING - 1);
  EXPECT_EQ(kwin_getkey(con), 1u);
  usleep(20 * 1000);
  EXPECT_EQ(con->key_w.load(), KWIN_RING - 1); // nothing came after the close
}

// The app's ring is full and stays full: the first key waits out its bound,
// the keys after it are dropped at once (no slice is served after the
// wait), and the user's close behind them reaches the console. One word
// taken makes the ring wait again.
TEST_F(KwinWait, RingNobodyReadsCostsOneWaitNotOneAKey) {
  fill(app);
  int32_t before = serves.load();
  for (int i = 0; i < 50; i++) type_a();
  ASSERT_TRUE(ktest_wait_for([&] { return serves.load() - before >= KWIN_ROOM_WAIT_SLICES; }));
  settle();
  int32_t after = serves.load();
  settle();
  EXPECT_EQ(serves.load(), after) << "a second key waits";
  ASSERT_EQ(kst_close(1), 0);
  EXPECT_TRUE(ktest_wait_for([&] { return kwin_peekkey(con) != 0; }))
      << "the close request is still behind the keys";
  EXPECT_EQ(kwin_getkey(con), KEV_CLOSE | 0x101);
  EXPECT_EQ(app->key_w.load(), KWIN_RING - 1);
  EXPECT_EQ(kwin_getkey(app), 1u);
  type_a();
  type_a();
  EXPECT_TRUE(ktest_wait_for([&] { return app->key_w.load() == 0; })) << "the key was dropped";
  EXPECT_EQ(app->keys[KWIN_RING - 1], uint32_t('a'));
}

// The user types into a window whose ring is full, then closes it: the
// close ends the key's wait at once (a few slices, not the 3000 of the
// bound), the key is given up, and the close request reaches the console
// once.
TEST_F(KwinWait, UsersCloseEndsTheWaitOfAKeyAtOnce) {
  fill(app);
  type_a();
  settle();
  int32_t before = serves.load();
  ASSERT_GT(before, 0) << "the key is not waiting";
  ASSERT_EQ(kst_close(1), 0);
  EXPECT_TRUE(ktest_wait_for([&] { return kwin_peekkey(con) != 0; }));
  EXPECT_LT(serves.load() - before, 1000) << "the close waited behind the key";
  EXPECT_EQ(kwin_getkey(con), KEV_CLOSE | 0x101);
  EXPECT_EQ(app->key_w.load(), KWIN_RING - 1);
  EXPECT_EQ(kwin_getkey(app), 1u);
  settle();
  EXPECT_EQ(app->key_w.load(), KWIN_RING - 1) << "the key went in after the close";
  EXPECT_EQ(kwin_getkey(con), 0u) << "one close request only";
}

// After a stall (nobody read the ring for the whole wait), a word taken
// makes the ring wait again the next time it fills: the key after the one
// that refilled it waits for room and goes in once the reader takes
// another word.
TEST_F(KwinWait, AStalledRingWaitsAgainOnceItsReaderTakesWords) {
  fill(app);
  int32_t before = serves.load();
  type_a();
  ASSERT_TRUE(ktest_wait_for([&] { return serves.load() - before >= KWIN_ROOM_WAIT_SLICES; }));
  settle(); // the wait has run out: the key is dropped, the ring has stalled
  EXPECT_EQ(kwin_getkey(app), 1u);
  type_a(); // goes in: the ring is full again
  EXPECT_TRUE(ktest_wait_for([&] { return app->key_w.load() == 0; }));
  ASSERT_EQ(kst_key(1, 'B', 0), 0);
  settle();
  EXPECT_EQ(kwin_getkey(app), 2u);
  EXPECT_TRUE(ktest_wait_for([&] { return app->key_w.load() == 1; })) << "the key was dropped";
  EXPECT_EQ(app->keys[0], uint32_t('b'));
}

} // namespace
