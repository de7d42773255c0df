// The X11 backend's message loop: the connection's events and the kernel
// thread's requests as messages, in the order they are served; and the
// kernel thread's side of those requests (repaint_sync, close_post).
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <mutex>

#include "host/kfatal.h"
#include "host/khost_thread.h"
#include "host/x11/kx.h"

namespace {

enum : int {
  KX_GOT = 1,   // *m holds a message
  KX_QUIT = 0,  // quit posted
  KX_ERR = -1,  // the connection failed
  KX_AGAIN = 2, // an event that makes no message: look again
  KX_IDLE = 3,  // nothing to serve: wait
};

int kx_event(kx_win* x, XEvent* ev, khmsg* m) {
  switch (ev->type) {
  case Expose:
    if (ev->xexpose.count != 0) return KX_AGAIN;
    *m = khmsg{kx_handle(x), KH_PAINT, 0, 0};
    return KX_GOT;
  case ClientMessage:
    if (ev->xclient.message_type != x->wm_protocols ||
        static_cast<Atom>(ev->xclient.data.l[0]) != x->wm_delete)
      return KX_AGAIN;
    *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
    return KX_GOT;
  case KeyPress: return kx_key_event(x, &ev->xkey, m) ? KX_GOT : KX_AGAIN;
  case KeyRelease: kx_track(x, XLookupKeysym(&ev->xkey, 0), false); return KX_AGAIN;
  case FocusIn:
    kx_resync(x);
    if (x->ic != nullptr) XSetICFocus(x->ic);
    return KX_AGAIN;
  case FocusOut:
    if (x->ic != nullptr) XUnsetICFocus(x->ic);
    return KX_AGAIN;
  case DestroyNotify:
    // Only another client destroys the window while it is not closing.
    if (ev->xdestroywindow.window != x->win || x->destroyed) return KX_AGAIN;
    x->taken = true;
    return KX_AGAIN;
  case MappingNotify:
    XRefreshKeyboardMapping(&ev->xmapping);
    kx_find_numlock(x);
    return KX_AGAIN;
  default: return KX_AGAIN;
  }
}

// Takes the kernel thread's synchronous paint request, if one waits; under mu.
bool kx_paint_request(kx_win* x, khmsg* m) {
  if (x->paint_req <= x->paint_done || x->destroyed || x->lost) return false;
  x->paint_taken = x->paint_req;
  *m = khmsg{kx_handle(x), KH_PAINT, 0, 0};
  return true;
}

// The kernel thread's requests: a synchronous paint before a close; then
// what a script gave, as the user's own input would come.
int kx_requests(kx_win* x, khmsg* m) {
  kx_lock l(x->mu);
  if (kx_paint_request(x, m)) return KX_GOT;
  if (kx_given(x, m)) return KX_GOT;
  if (x->close_req > x->close_done) {
    x->close_done++;
    *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
    return KX_GOT;
  }
  return KX_IDLE;
}

// The connection of window x failed. The program cannot go on without the
// display, nor without the console's connection, which another client can
// close while the display lives (xkill); any other window's owner is told
// once, as if the user had closed the window, and its loop ends after.
int kx_lost_connection(kx_win* x, khmsg* m) {
  if (!kx_display_alive(DisplayString(x->dpy))) kx_display_lost();
  if (x - kx_wins == kx_console.load()) {
    std::fputs("kolvar6r: the console's X connection was closed by another client\n", stderr);
    kexit(1);
  }
  if (x->told) return KX_ERR;
  x->told = true;
  *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
  return KX_GOT;
}

// Another client destroyed the window (or an X error says it is gone).
// The console's window ends the program; any other window's owner is told
// once, as if the user had closed the window, and its loop ends after.
int kx_taken_window(kx_win* x, khmsg* m) {
  if (x - kx_wins == kx_console.load() || x->told) return KX_ERR;
  x->told = true;
  *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
  return KX_GOT;
}

// The console's window was destroyed by another client or failed: the
// system has lost its keyboard and screen.
[[noreturn]] void kx_console_gone(const kx_win* x) {
  std::fputs(x->taken ? "kolvar6r: the console's window was destroyed\n"
                      : "kolvar6r: an X error ended the console's window\n",
             stderr);
  kexit(1);
}

// Served in this order: the quit, a failure or the window's loss,
// translate's messages, the kernel thread's requests, the connection's
// events.
int kx_next(kx_win* x, khmsg* m) {
  if (x->quit) return KX_QUIT;
  if (x->lost) return kx_lost_connection(x, m);
  if (x->taken) return kx_taken_window(x, m);
  if (x->xerr) return KX_ERR;
  if (x->q.n > 0) {
    *m = x->q.pop();
    return KX_GOT;
  }
  if (kx_requests(x, m) == KX_GOT) return KX_GOT;
  if (XPending(x->dpy) == 0) return x->xerr || x->lost ? KX_AGAIN : KX_IDLE;
  XEvent ev;
  XNextEvent(x->dpy, &ev);
  if ((ev.type == FocusIn || ev.type == KeyPress) && !x->im_tried) kx_im_open(x);
  // The input method's (a dead key, say); key presses go to it in kx_event.
  if (ev.type != KeyPress && XFilterEvent(&ev, None)) return KX_AGAIN;
  return kx_event(x, &ev, m);
}

// A hang-up of the connection is found by the next XPending, whose I/O
// error marks the connection lost.
void kx_wait(kx_win* x) {
  pollfd fds[2] = {{ConnectionNumber(x->dpy), POLLIN, 0}, {x->efd, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return; // EINTR: look again
  if (fds[1].revents & POLLIN) kx_drain(x);
}

} // namespace

int kx_message_get(khmsg* m) {
  kx_win* x = kx_mine;
  if (x == nullptr || x->dpy == nullptr) return -1;
  for (;;) {
    x->text = x->accent = 0; // only the key-down just returned keeps its characters
    int r = kx_next(x, m);
    if (r == KX_GOT) return 1;
    if (r == KX_ERR && x - kx_wins == kx_console.load()) kx_console_gone(x);
    if (r == KX_QUIT || r == KX_ERR) {
      kx_release(x);
      return r;
    }
    if (r == KX_IDLE) kx_wait(x);
  }
}

namespace {

// A character message in front of the queue.
void kx_char_first(kx_win* x, const khmsg* msg, uint32_t c) {
  if (c != 0) x->q.push_front(khmsg{msg->win, KH_CHAR, c, msg->state});
}

} // namespace

// The characters of a key-down come next, ahead of anything else: an
// uncomposed dead key's accent, then the key's own.
void kx_message_translate(const khmsg* msg) {
  kx_win* x = kx_of(msg->win);
  if (msg->type != KH_KEYDOWN || x != kx_mine) return;
  kx_char_first(x, msg, x->text);
  kx_char_first(x, msg, x->accent);
  x->text = x->accent = 0;
}

// Messages still queued for a destroyed window are discarded; a synchronous
// paint is answered either way.
intptr_t kx_message_dispatch(const khmsg* msg) {
  kx_win* x = kx_of(msg->win);
  if (x != kx_mine) return 0;
  x->state = msg->state;
  intptr_t r = x->destroyed ? 0 : x->proc(msg->win, msg->type, msg->first, 0);
  if (msg->type != KH_PAINT) return r;
  kx_lock l(x->mu);
  x->paint_done = x->paint_taken;
  x->paint_cv.notify_all();
  return r;
}

namespace {

// XCheckIfEvent's predicate, which runs with the connection locked and so
// calls no Xlib: notes a WM_DELETE_WINDOW of the window and takes nothing.
Bool kx_spot_delete(Display*, XEvent* ev, XPointer arg) {
  kx_win* x = reinterpret_cast<kx_win*>(arg);
  if (ev->type == ClientMessage && ev->xclient.window == x->win &&
      ev->xclient.message_type == x->wm_protocols &&
      static_cast<Atom>(ev->xclient.data.l[0]) == x->wm_delete)
    x->delete_seen = true;
  return False;
}

// A close of the window waits for the loop: the kernel thread's, the
// user's WM_DELETE_WINDOW among the connection's events (read from the
// socket into Xlib's queue, none taken), or the window's loss, which the
// loop hands out as a close.
bool kx_close_waits(kx_win* x) {
  {
    kx_lock l(x->mu);
    if (x->close_req > x->close_done || x->lost) return true;
  }
  if (x->taken || x->xerr) return true;
  x->delete_seen = false;
  XEvent ev;
  XCheckIfEvent(x->dpy, &ev, kx_spot_delete, reinterpret_cast<XPointer>(x));
  return x->delete_seen;
}

} // namespace

// Only the eventfd is polled: the connection's events, the user's keys
// among them, wait in the server and in Xlib's queue for the loop. A close
// request found here stays counted in close_req for the loop.
bool kx_serve_ms(int32_t ms) {
  kx_win* x = kx_mine;
  if (x == nullptr || x->dpy == nullptr) return false;
  pollfd p{x->efd, POLLIN, 0};
  if (poll(&p, 1, ms) > 0) kx_drain(x);
  khmsg m;
  bool paint;
  {
    kx_lock l(x->mu);
    paint = kx_paint_request(x, &m);
  }
  if (paint) {
    uint32_t state = x->state; // of the key message being handled
    kx_message_dispatch(&m);
    x->state = state;
  }
  return kx_close_waits(x);
}

void kx_quit_post(int) {
  kx_win* x = kx_mine;
  if (x == nullptr) return;
  kx_lock l(x->mu);
  x->quit = true;
  x->paint_cv.notify_all();
}

uint32_t kx_key_state() {
  return kx_mine != nullptr ? kx_mine->state : 0;
}

// ---- the kernel thread ----

// The waiter spins a moment for the paint before it blocks (khost_spin).
// A paint seen by the spin returns at once, without the lock, which the
// thread that painted may still hold: its store of paint_done (sequentially
// consistent, after the paint) and the spin's acquire load order the paint
// before the return, as the lock would.
void kx_repaint_sync(khwnd win) {
  kx_win* x = kx_of(win);
  kx_lock l(x->mu);
  if (!x->busy || x->destroyed || x->quit || x->ended || x->lost) return;
  int64_t ticket = ++x->paint_req;
  kx_signal(x);
  l.unlock();
  if (khost_spin([x, ticket] { return x->paint_done.load(std::memory_order_acquire) >= ticket; }))
    return;
  l.lock();
  while (x->paint_done < ticket && !x->destroyed && !x->quit && !x->ended && !x->lost)
    x->paint_cv.wait(l);
}

void kx_close_post(khwnd win) {
  kx_win* x = kx_of(win);
  kx_lock l(x->mu);
  if (!x->busy || x->destroyed || x->ended) return;
  x->close_req++;
  kx_signal(x);
}
