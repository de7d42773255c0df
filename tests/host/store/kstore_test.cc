// The window store as the backends built on it use it: the two policies for
// a full queue, the character of a key-down next, the wake on every change
// a screen would show, and the frames as the page and the driver read them.
// The test thread owns the window it creates, as a host thread would, and
// takes its messages itself, so every queue state is exact.
#include "host/store/kstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/khost_class.h"

namespace {

constexpr const char* CLS = "kstore test";
constexpr int SLOT = 3;

std::atomic<int> watched; // kst_watch calls seen

intptr_t quiet(khwnd, uint32_t, uintptr_t, intptr_t) {
  return 0;
}

class Kstore : public ::testing::Test {
protected:
  void SetUp() override {
    kst_reset();
    watched.store(0);
    kst_watch = [] { watched.fetch_add(1); };
    ASSERT_EQ(khost_class_register(CLS, quiet, nullptr), 0);
    win = kst_window_create(CLS, "#3 test", 64, 32, SLOT);
    ASSERT_NE(win, nullptr);
  }
  void TearDown() override { kst_watch = nullptr; }

  // The next message the window's thread gets, translated as a loop does.
  khmsg next() {
    khmsg m{};
    EXPECT_EQ(kst_message_get(&m), 1);
    kst_message_translate(&m);
    return m;
  }
  khwnd win = nullptr;
};

TEST_F(Kstore, DropWhenFullNeverWaitsAndSaysSo) {
  for (int i = 0; i < KST_QKEYS; i++) ASSERT_EQ(kst_post_key(SLOT, 'A', 0, 'a', KST_DROP), 0) << i;
  EXPECT_EQ(kst_post_key(SLOT, 'B', 0, 'b', KST_DROP), 1);
  // A close still finds its place above the keys' share.
  EXPECT_EQ(kst_close(SLOT), 0);
  EXPECT_EQ(kst_post_key(SLOT + 1, 'A', 0, 'a', KST_DROP), -1);
}

TEST_F(Kstore, WaitForRoomGoesOnOnceTheWindowTakesAKey) {
  for (int i = 0; i < KST_QKEYS; i++) ASSERT_EQ(kst_post_key(SLOT, 'A', 0, 0, KST_DROP), 0);
  std::atomic<int> got{2};
  std::thread typist([&] { got.store(kst_key(SLOT, 'B', 0)); });
  khmsg m = next(); // makes room
  EXPECT_EQ(m.type, uint32_t(KH_KEYDOWN));
  typist.join();
  EXPECT_EQ(got.load(), 0);
  for (int i = 1; i < KST_QKEYS; i++) next();
  EXPECT_EQ(next().first, uint32_t('B'));
}

// The character comes next, ahead of what was queued after its key; a
// system key (Alt) types none; with AltGr the character is given.
TEST_F(Kstore, TheCharacterOfAKeyDownComesNext) {
  ASSERT_EQ(kst_key(SLOT, 'A', KM_LSHIFT), 0);
  ASSERT_EQ(kst_key(SLOT, 'Q', KM_LALT), 0);
  ASSERT_EQ(kst_key(SLOT, 'Q', KM_LCTRL | KM_RALT), 0);
  ASSERT_EQ(kst_close(SLOT), 0);
  const khmsg want[] = {
      {win, KH_KEYDOWN, 'A', KM_LSHIFT},       {win, KH_CHAR, 'A', KM_LSHIFT},
      {win, KH_SYSKEYDOWN, 'Q', KM_LALT},      {win, KH_KEYDOWN, 'Q', KM_LCTRL | KM_RALT},
      {win, KH_CHAR, '@', KM_LCTRL | KM_RALT}, {win, KH_CLOSE, 0, 0}};
  for (const khmsg& w : want) {
    khmsg m = next();
    EXPECT_EQ(m.type, w.type);
    EXPECT_EQ(m.first, w.first);
    EXPECT_EQ(m.state, w.state);
  }
}

// The page gives the character itself: it is the one that follows.
TEST_F(Kstore, AGivenCharacterIsTheOneThatFollows) {
  ASSERT_EQ(kst_post_key(SLOT, VK_SPACE, KM_RCTRL, ' ', KST_DROP), 0);
  EXPECT_EQ(next().type, uint32_t(KH_KEYDOWN));
  khmsg c = next();
  EXPECT_EQ(c.type, uint32_t(KH_CHAR));
  EXPECT_EQ(c.first, uint32_t(' '));
}

void copy_first(void* ctx, const uint32_t* pix, int32_t w, int32_t h) {
  *static_cast<uint32_t*>(ctx) = w * h > 0 ? pix[w * h - 1] : 0;
}

// Every change a screen would show wakes the watcher; the frame reads back
// as it was painted, and stays after the window's end.
TEST_F(Kstore, PaintsAndEndsWakeTheWatcherAndFramesStay) {
  int opened = watched.load();
  EXPECT_GE(opened, 1);
  uint32_t last = 0;
  EXPECT_EQ(kst_see(SLOT, copy_first, &last), 0);
  uint32_t pix[64 * 32];
  for (int i = 0; i < 64 * 32; i++) pix[i] = 0x123456u + uint32_t(i);
  kst_paint(win, pix, 64, 32);
  EXPECT_EQ(watched.load(), opened + 1);
  EXPECT_EQ(kst_see(SLOT, copy_first, &last), 1);
  EXPECT_EQ(last, 0x123456u + 64 * 32 - 1);
  kst_look k;
  kst_look_at(SLOT, &k);
  EXPECT_TRUE(k.live);
  EXPECT_EQ(k.w, 64);
  EXPECT_EQ(k.h, 32);
  EXPECT_EQ(k.paints, 1);
  EXPECT_STREQ(k.title, "#3 test");
  EXPECT_EQ(kst_message_default(win, KH_CLOSE, 0, 0), 0);
  EXPECT_EQ(watched.load(), opened + 2);
  kst_look_at(SLOT, &k);
  EXPECT_FALSE(k.live);
  EXPECT_STREQ(k.title, "");
  EXPECT_EQ(kst_see(SLOT, copy_first, &last), 1);
  EXPECT_EQ(kst_see(SLOT + 1, copy_first, &last), -1);
}

// A paint told which spans may differ copies those alone into a frame of
// its size; a paint of another size is copied whole.
TEST_F(Kstore, APaintOfSpansCopiesThoseAloneIntoAFrameOfItsSize) {
  static uint32_t a[64 * 32], b[64 * 32], seen[64 * 32];
  for (int i = 0; i < 64 * 32; i++) a[i] = 0x010101u * uint32_t(i % 200), b[i] = ~a[i] & 0xFFFFFF;
  kst_paint(win, a, 64, 32);
  int16_t x0[32] = {}, x1[32] = {};
  x0[0] = 0, x1[0] = 64;  // a whole row
  x0[7] = 10, x1[7] = 11; // one pixel
  x0[9] = 60, x1[9] = 90; // past the right edge: cut there
  x0[12] = 5, x1[12] = 3; // none
  kst_paint_spans(win, b, 64, 32, x0, x1);
  int32_t w = 0, h = 0;
  ASSERT_EQ(kst_frame(SLOT, seen, 64 * 32, &w, &h), 2);
  size_t wrong = 0;
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 64; x++) {
      bool in = x >= x0[y] && x < x1[y];
      wrong += seen[y * 64 + x] != (in ? b : a)[y * 64 + x];
    }
  EXPECT_EQ(wrong, 0u);
  kst_paint_spans(win, b, 32, 16, x0, x1);
  ASSERT_EQ(kst_frame(SLOT, seen, 64 * 32, &w, &h), 3);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
  for (int i = 0; i < 32 * 16; i++) ASSERT_EQ(seen[i], b[i]) << i;
}

// The loop's own paints come between the messages it takes: a key queued
// before one is due comes first. Should no paint come, a guard's close
// ends the wait, and the test fails instead of hanging.
TEST_F(Kstore, TheLoopPaintsItsWindowByItselfOnceAsked) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> l(mu);
    if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return done; })) kst_close(SLOT);
  });
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> l(mu);
      done = true;
    }
    cv.notify_all();
    guard.join();
  };
  struct at_end {
    decltype(stop)& f;
    ~at_end() { f(); }
  } stopped{stop};
  kst_repaint_every(20);
  ASSERT_EQ(kst_post_key(SLOT, 'A', 0, 0, KST_DROP), 0);
  EXPECT_EQ(next().type, uint32_t(KH_KEYDOWN));
  for (int i = 0; i < 3; i++) {
    khmsg m = next();
    ASSERT_EQ(m.type, uint32_t(KH_PAINT)) << i;
  }
}

} // namespace
