// The terminal's keys in a window's queue: at most KTTY_KEYS_QUEUED wait
// there, and a key the window refuses (there is none in the slot, or it
// has gone) is not counted against that bound. No host thread takes the
// keys here, so each one posted stays queued.
#include <gtest/gtest.h>

#include "host/khost_class.h"
#include "host/store/kstore.h"
#include "host/tty/khost_tty.h"
#include "host/tty/ktty.h"

namespace {

intptr_t proc(khwnd, uint32_t, uintptr_t, intptr_t) {
  return 0;
}

void type(int slot, int n) {
  ktty.focus = slot;
  for (int i = 0; i < n; i++) ktty_deliver(ktty_key{KTTY_KEY, 'A', 0});
}

TEST(KttyQueue, ARefusedKeyDoesNotCountAgainstTheBound) {
  kst_reset();
  for (auto& q : ktty.keys_queued) q.store(0);
  ASSERT_EQ(khost_class_register("#3 w", proc, nullptr), 0);
  ASSERT_NE(kst_window_create("#3 w", "#3 w", 8, 8, 3), nullptr);
  ktty.frames[3].title[0] = 'w';
  type(5, 3 * KTTY_KEYS_QUEUED); // slot 5 has no window
  EXPECT_EQ(ktty.keys_queued[5].load(), 0);
  type(3, 3 * KTTY_KEYS_QUEUED);
  EXPECT_EQ(ktty.keys_queued[3].load(), KTTY_KEYS_QUEUED);
  kst_reset();
  khost_class_unregister("#3 w", nullptr);
  ktty.frames[3].title[0] = 0;
}

} // namespace
