// The terminal backend's record of operations: the headless backend's, with
// window creations, closes and paints that wake the terminal thread; and the
// backend's state.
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

khwnd ktty_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  khwnd win = khl_window_create(cls, title, w, h, slot);
  ktty_wake();
  return win;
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
    khl_message_get,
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
