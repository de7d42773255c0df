// The X11 backend's connections: the error handlers, the one line and end
// when the display is lost, and XOpenDisplay within a bound.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "host/kfatal.h"
#include "host/khost_os.h"
#include "host/x11/kx.h"

// Last: it defines min and max as macros. Only LockDisplay is used.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

std::atomic<bool> kx_lost; // the display-lost line has been printed

} // namespace

// ---- errors ----

// An error on a window's connection ends its message loop (message_get
// gives -1), except the one a failed XShmAttach produces, which only turns
// shared memory off. Errors run on the thread that owns the connection.
int kx_on_error(Display* d, XErrorEvent* e) {
  kx_win* x = kx_mine;
  if (x == nullptr || x->dpy != d) return kx_prev_error != nullptr ? kx_prev_error(d, e) : 0;
  if (x->shm_trap) {
    x->shm_failed = true;
    return 0;
  }
  x->xerr = true;
  if (e->resourceid == x->win && (e->error_code == BadWindow || e->error_code == BadDrawable))
    x->taken = true;
  return 0;
}

// The system has lost its screen and keyboard: the program ends rather than
// hang, with one line whichever thread finds it first.
[[noreturn]] void kx_display_lost() {
  if (!kx_lost.exchange(true)) std::fputs("kolvar6r: lost the X display\n", stderr);
  kexit(1);
}

// A window's connection can fail alone (its client killed by xkill or a
// window manager) while the display lives on. Xlib calls this handler, then
// the connection's exit handler (kx_on_io_exit) instead of exit(); when both
// return, the call that failed returns and every later call on that
// connection fails at once, so the window's thread can end on its own. A
// connection without our exit handler takes the program with it, as Xlib's
// default would.
int kx_on_io_error(Display* d) {
  if (d == nullptr || d != kx_own) kx_display_lost();
  return 0;
}

// Xlib (1.8) calls the exit handler with the connection's internal lock
// released and its user lock (XLockDisplay) taken by this thread, then
// returns into a caller that still releases the internal lock. Before
// returning, the handler puts both back as an X error handler's upcall
// leaves them: the user lock released, the internal lock held; the
// caller's release then matches.
void kx_on_io_exit(Display* d, void* arg) {
  kx_win* x = static_cast<kx_win*>(arg);
  {
    kx_lock l(x->mu);
    x->lost = true;
    x->paint_cv.notify_all();
  }
  XUnlockDisplay(d);
  LockDisplay(d);
}

// ---- connections ----

namespace {

// One XOpenDisplay on a helper thread. The record is freed by whichever of
// the helper and its caller lets go last; a helper that finishes after its
// caller gave up closes what it opened.
struct kx_opening {
  std::mutex mu;
  std::condition_variable cv;
  char name[256];
  Display* dpy;
  bool done;      // the helper's XOpenDisplay has returned
  bool abandoned; // the caller has stopped waiting
  int refs;       // holders: the helper and the caller
};

// Drops one hold; true for the last holder, which frees the record.
bool kx_let_go(kx_opening* o, kx_lock& l) {
  bool last = --o->refs == 0;
  l.unlock();
  if (last) delete o;
  return last;
}

void* kx_opener(void* arg) {
  kx_opening* o = static_cast<kx_opening*>(arg);
  Display* d = XOpenDisplay(o->name[0] != 0 ? o->name : nullptr);
  kx_lock l(o->mu);
  o->done = true;
  bool keep = !o->abandoned;
  if (keep) o->dpy = d;
  o->cv.notify_all();
  kx_let_go(o, l);
  if (!keep && d != nullptr) XCloseDisplay(d);
  return nullptr;
}

} // namespace

// XOpenDisplay waits without bound for a server that accepts the connection
// and never answers; this gives up after ms. Null when the display cannot
// be opened; *late tells the two failures apart.
Display* kx_open_bounded(const char* name, int ms, bool* late) {
  *late = false;
  kx_opening* o = new kx_opening{{}, {}, {}, nullptr, false, false, 2};
  std::snprintf(o->name, sizeof o->name, "%s", name != nullptr ? name : "");
  int rc = khost_detached(kx_opener, o);
  if (rc != 0) {
    delete o;
    return XOpenDisplay(name); // no thread to spare: open without the bound
  }
  kx_lock l(o->mu);
  if (!o->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return o->done; })) {
    o->abandoned = true;
    *late = true;
  }
  Display* d = o->dpy;
  kx_let_go(o, l);
  return d;
}

// A window's connection failed: tells a killed client from a display that
// has gone by opening the display afresh.
bool kx_display_alive(const char* name) {
  bool late;
  Display* d = kx_open_bounded(name, KHOST_X11_OPEN_MS, &late);
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}
