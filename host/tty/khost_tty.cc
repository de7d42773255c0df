// The terminal backend's record of operations: the headless backend's, with
// window creations, closes and paints that wake the terminal thread and
// messages taken that count the terminal's keys; and the backend's state.
#include "host/tty/khost_tty.h"

#include <unistd.h>

#include <cstdint>

#include "host/headless/khost_headless.h"
#include "host/khost_class.h"
#include "host/tty/ktty.h"

ktty_state ktty;

namespace {

void ktty_wake() {
  uint64_t one = 1;
  if (write(ktty.wake_fd, &one, sizeof one) < 0) {
  } // a full counter already wakes the thread
}

thread_local int ktty_mine = -1; // the slot of the window the calling host thread created

// The slot's counts start anew before its window exists: nothing the
// terminal posts reaches the slot until then.
khwnd ktty_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot >= 0 && slot < KHOST_SLOTS) {
    ktty.keys_queued[slot].store(0);
    ktty.closes_queued[slot].store(0);
  }
  khwnd win = khl_window_create(cls, title, w, h, slot);
  if (win != nullptr) ktty_mine = slot;
  ktty_wake();
  return win;
}

// Counts the terminal's keys and closes as the window's thread takes them;
// a key taken while a close of F9's waits behind it is dropped.
int ktty_message_get(khmsg* msg) {
  for (;;) {
    int r = khl_message_get(msg);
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

intptr_t ktty_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  intptr_t r = khl_message_default(win, msg, first, second);
  if (msg == KH_CLOSE) ktty_wake();
  return r;
}

void ktty_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  khl_paint(win, pix, w, h);
  ktty_wake();
}

} // namespace

// Constant-initialised from the headless backend's functions, so that it is
// whole before any file's dynamic initialisation can read it.
constinit const khost_ops khost_tty = {
    "tty",
    khl_thread_start,
    khost_class_register,
    khost_class_unregister,
    ktty_window_create,
    khl_window_show,
    ktty_message_get,
    khl_message_translate,
    khl_message_dispatch,
    ktty_message_default,
    khl_quit_post,
    khl_key_state,
    ktty_paint,
    khl_repaint_sync,
    khl_close_post,
    khl_serve_ms,
};
