// A host thread whose key ring is full waits for room instead of dropping
// the key, and the wait never holds up the kernel thread: a flush of the
// window is painted meanwhile, a close of the window ends the wait at once,
// and a window whose process takes no keys costs one wait, not one a key.
#include <unistd.h>

#include "tests/display/kwin_fixture.h"

namespace {

class KwinWait : public KwinTest {
protected:
  kwin* con = nullptr; // slot 0: the ring every host thread sends close requests to
  kwin* app = nullptr; // slot 1, owner tag 0x101
  int32_t app_h = -1;

  void SetUp() override {
    KwinTest::SetUp();
    con = open_shown(8, 8, "console", 256);
    app_h = kwin_open(8, 8, "app", 0x101);
    app = rec(app_h);
    ASSERT_TRUE(ktest_wait_for([&] {
      return app->hwnd.load() != nullptr && khl_frame(1, nullptr, 0, nullptr, nullptr) > 0;
    }));
    ASSERT_EQ(con->slot, 0);
    ASSERT_EQ(app->slot, 1);
  }

  static void fill(kwin* w) {
    for (uint32_t i = 1; i < KWIN_RING; i++) ASSERT_TRUE(kwin_push(w, i));
    ASSERT_FALSE(kwin_push(w, KWIN_RING));
  }

  // The key A, as the user types it: its character 'a' is the one event.
  static void type_a() { ASSERT_EQ(khl_key(1, 'A', 0), 0); }

  // Gives the host thread the moment it needs to reach the wait.
  static void settle() { usleep(100 * 1000); }
};

// The flush returns painted while the key still waits, and the key goes in
// once the kernel thread takes a word.
TEST_F(KwinWait, FlushIsPaintedWhileTheKeyWaitsForRoom) {
  fill(app);
  type_a();
  settle();
  int64_t paints = khl_frame(1, nullptr, 0, nullptr, nullptr);
  kwin_flush(app);
  EXPECT_EQ(khl_frame(1, nullptr, 0, nullptr, nullptr), paints + 1);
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
  ASSERT_EQ(khl_close(1), 0);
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
// the keys after it are dropped at once, and the user's close behind them
// reaches the console. One word taken makes the ring wait again.
TEST_F(KwinWait, RingNobodyReadsCostsOneWaitNotOneAKey) {
  fill(app);
  for (int i = 0; i < 50; i++) type_a();
  ASSERT_EQ(khl_close(1), 0);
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

} // namespace
