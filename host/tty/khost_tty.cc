// The terminal backend's record of operations: the headless backend's, with
// window creations, closes and paints that wake the terminal thread; and the
// backend's state.
#include "host/tty/khost_tty.h"

#include <unistd.h>

#include <cstdint>

#include "host/headless/khost_headless.h"
#include "host/tty/ktty.h"

ktty_state ktty;

namespace {

void ktty_wake() {
  uint64_t one = 1;
  if (write(ktty.wake_fd, &one, sizeof one) < 0) {
  } // a full counter already wakes the thread
}

khwnd ktty_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  khwnd win = khost_headless.window_create(cls, title, w, h, slot);
  ktty_wake();
  return win;
}

intptr_t ktty_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  intptr_t r = khost_headless.message_default(win, msg, first, second);
  if (msg == KH_CLOSE) ktty_wake();
  return r;
}

void ktty_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  khost_headless.paint(win, pix, w, h);
  ktty_wake();
}

} // namespace

const khost_ops khost_tty = {
    "tty",
    khost_headless.thread_start,
    khost_headless.class_register,
    khost_headless.class_unregister,
    ktty_window_create,
    khost_headless.window_show,
    khost_headless.message_get,
    khost_headless.message_translate,
    khost_headless.message_dispatch,
    ktty_message_default,
    khost_headless.quit_post,
    khost_headless.key_state,
    ktty_paint,
    khost_headless.repaint_sync,
    khost_headless.close_post,
    khost_headless.serve_ms,
};
