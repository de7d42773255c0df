// The terminal backend's record of operations: the window store's, with
// window creations that start the slot's counts anew and messages taken that
// count the terminal's keys; the store wakes the terminal thread on every
// window's opening, paint and end (kst_watch). And the backend's state.
#include "host/tty/khost_tty.h"

#include <unistd.h>

#include <cstdint>

#include "host/store/kstore.h"
#include "host/tty/ktty.h"

ktty_state ktty;

void ktty_wake() {
  uint64_t one = 1;
  if (write(ktty.wake_fd, &one, sizeof one) < 0) {
  } // a full counter already wakes the thread
}

namespace {

thread_local int ktty_mine = -1; // the slot of the window the calling host thread created

// The slot's counts start anew before its window exists: nothing the
// terminal posts reaches the slot until then.
khwnd ktty_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot >= 0 && slot < KHOST_SLOTS) {
    ktty.keys_queued[slot].store(0);
    ktty.closes_queued[slot].store(0);
  }
  khwnd win = kst_window_create(cls, title, w, h, slot);
  if (win != nullptr) ktty_mine = slot;
  return win;
}

// Counts the terminal's keys and closes as the window's thread takes them;
// a key taken while a close of F9's waits behind it is dropped.
int ktty_message_get(khmsg* msg) {
  for (;;) {
    int r = kst_message_get(msg);
    if (r <= 0 || ktty_mine < 0) return r;
    bool key = msg->type == KH_KEYDOWN || msg->type == KH_SYSKEYDOWN;
    if (key) ktty.keys_queued[ktty_mine].fetch_sub(1);
    std::atomic<int>& closes = ktty.closes_queued[ktty_mine];
    if (msg->type == KH_CLOSE)
      for (int c = closes.load(); c > 0 && !closes.compare_exchange_weak(c, c - 1);) {
      }
    if (!key || closes.load() == 0) return r;
  }
}

} // namespace

// Constant-initialised from the store's record, so that it is whole before
// any file's dynamic initialisation can read it.
constinit const khost_ops khost_tty = [] {
  khost_ops o = KST_OPS;
  o.name = "tty";
  o.window_create = ktty_window_create;
  o.message_get = ktty_message_get;
  o.watched = true;
  o.screen_is_stdout = true;
  return o;
}();
