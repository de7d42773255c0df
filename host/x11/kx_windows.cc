// The X11 backend's windows: a slot's claim and release, the window's
// creation on its own connection, its placement, properties, show and close.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/khost_class.h"
#include "host/x11/kx.h"

void kx_signal(kx_win* x) {
  uint64_t one = 1;
  ssize_t n = write(x->efd, &one, sizeof one);
  (void)n; // a full counter still wakes the thread
}

void kx_drain(kx_win* x) {
  uint64_t v;
  ssize_t n = read(x->efd, &v, sizeof v);
  (void)n; // EAGAIN: nothing was signalled
}

namespace {

// Claims the slot for a new window; false when a thread still holds it.
bool kx_claim(kx_win* x) {
  kx_lock l(x->mu);
  if (x->busy) return false;
  if (!x->efd_made) {
    x->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (x->efd < 0) return false;
    x->efd_made = true;
  }
  kx_drain(x);
  x->busy = true;
  x->destroyed = x->quit = x->ended = x->lost = false;
  x->paint_req = x->paint_taken = x->paint_done = 0;
  x->close_req = x->close_done = 0;
  return true;
}

} // namespace

// Frees everything of the window's connection and lets the slot go; the
// calling thread holds no window afterwards.
void kx_release(kx_win* x) {
  kx_im_close(x);
  if (x->shm_img != nullptr) {
    XShmDetach(x->dpy, &x->seg);
    kx_shm_drop(x);
  }
  if (x->conv != nullptr) XDestroyImage(x->conv);
  x->conv = nullptr;
  std::free(x->zbuf);
  x->zbuf = nullptr;
  if (x->gc != nullptr) XFreeGC(x->dpy, x->gc); // client memory XCloseDisplay keeps
  x->gc = nullptr;
  if (x->dpy != nullptr) XCloseDisplay(x->dpy);
  x->dpy = nullptr;
  kx_mine = nullptr;
  kx_own = nullptr;
  kx_lock l(x->mu);
  kx_shown(x, "");
  x->busy = false;
  x->ended = true;
  x->paint_cv.notify_all();
}

namespace {

void kx_begin(kx_win* x, kwinproc proc, const char* title, int32_t w, int32_t h) {
  x->win = 0;
  x->gc = nullptr;
  x->shm_img = nullptr;
  x->conv = nullptr;
  x->im = nullptr;
  x->ic = nullptr;
  x->im_tried = false;
  x->zbuf = nullptr;
  x->w = w > 0 ? w : 1; // an X window has at least one pixel a side
  x->h = h > 0 ? h : 1;
  x->z = kx_zoom.load();
  x->proc = proc;
  std::snprintf(x->title, sizeof x->title, "%s", title);
  x->held = x->state = x->text = x->accent = 0;
  x->dead = NoSymbol;
  x->q.clear();
  x->xerr = x->taken = x->told = x->delete_seen = x->shm_trap = x->shm_failed = false;
}

// The program's name and this process, the same for every window, so that
// a desktop groups the windows and knows whom they belong to.
void kx_owner_properties(kx_win* x) {
  char res_name[] = "kolvar6r", res_class[] = "Kolvar-6R";
  XClassHint ch{res_name, res_class};
  XSetClassHint(x->dpy, x->win, &ch);
  long pid = static_cast<long>(getpid());
  XChangeProperty(x->dpy, x->win, XInternAtom(x->dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return;
  char* list[] = {host};
  XTextProperty tp;
  if (!XStringListToTextProperty(list, 1, &tp)) return;
  XSetWMClientMachine(x->dpy, x->win, &tp);
  XFree(tp.value);
}

// Names in WM_NAME and _NET_WM_NAME; WM_DELETE_WINDOW instead of being
// killed; a size hint that does not stop the user resizing.
void kx_properties(kx_win* x) {
  XStoreName(x->dpy, x->win, x->title);
  Atom net_name = XInternAtom(x->dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(x->dpy, "UTF8_STRING", False);
  XChangeProperty(x->dpy, x->win, net_name, utf8, 8, PropModeReplace,
                  reinterpret_cast<unsigned char*>(x->title),
                  static_cast<int>(std::strlen(x->title)));
  kx_owner_properties(x);
  x->wm_protocols = XInternAtom(x->dpy, "WM_PROTOCOLS", False);
  x->wm_delete = XInternAtom(x->dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(x->dpy, x->win, &x->wm_delete, 1);
  XWMHints wh{};
  wh.flags = InputHint | StateHint;
  wh.input = True;
  wh.initial_state = NormalState;
  XSetWMHints(x->dpy, x->win, &wh);
  XSizeHints sh{};
  sh.flags = PSize;
  sh.width = x->z * x->w;
  sh.height = x->z * x->h;
  XSetWMNormalHints(x->dpy, x->win, &sh);
}

// Where windows go without a window manager: the console (slot 0) at the
// origin, every other window in rows to its right, or under it when too
// wide; over it only when the screen has no room for the window elsewhere.
struct kx_placer {
  std::mutex mu;
  int32_t left;   // first column beside the console
  int32_t below;  // first row under the console
  int32_t cx, cy; // where the next window of the current row goes
  int32_t row_h;  // height of the tallest window of the current row
};
kx_placer kx_place_at{{}, KX_ORIGIN, KX_ORIGIN, KX_ORIGIN, KX_ORIGIN, 0};

// Where a window of `size` starts along an edge of `screen` pixels so that
// it ends inside the screen, when it can: `at`, moved back as far as needed.
int32_t kx_inside(int32_t at, int32_t size, int32_t screen) {
  if (at + size > screen) at = screen - size;
  return at < 0 ? 0 : at;
}

// The position of a new window of w x h on a screen of sw x sh (pixels)
// for a display without a window manager. The console resets the layout;
// the others fill rows beside it, wrap to the next row at the screen's
// right edge, and start again at the top row when a row would pass the
// screen's bottom edge. A window too wide for the room beside the console
// goes under it, inside the screen's right edge; when the room under the
// console is too short for it too, it goes in the screen's bottom right
// corner, where it covers the least of the console. Every window ends
// inside the screen, right and bottom edges included, when it is no larger
// than the screen; a larger one starts at the screen's left or top edge.
void kx_place(int32_t slot, int32_t w, int32_t h, int32_t sw, int32_t sh, int32_t* px,
              int32_t* py) {
  kx_placer& p = kx_place_at;
  std::lock_guard<std::mutex> l(p.mu);
  if (slot == 0) {
    p.left = p.cx = KX_ORIGIN + w + KX_GAP;
    p.below = KX_ORIGIN + h + KX_GAP;
    p.cy = KX_ORIGIN;
    p.row_h = 0;
    *px = *py = KX_ORIGIN;
    return;
  }
  if (p.left + w > sw) {
    bool under = p.below + h <= sh;
    *px = under ? kx_inside(KX_ORIGIN, w, sw) : kx_inside(sw, w, sw);
    *py = under ? p.below : kx_inside(sh, h, sh);
    return;
  }
  if (p.cx + w > sw) p.cx = p.left, p.cy += p.row_h + KX_GAP, p.row_h = 0;
  if (p.cy + h > sh && p.cy > KX_ORIGIN) p.cx = p.left, p.cy = KX_ORIGIN, p.row_h = 0;
  *px = p.cx;
  *py = kx_inside(p.cy, h, sh);
  p.cx += w + KX_GAP;
  p.row_h = h > p.row_h ? h : p.row_h;
}

// A window manager places the window itself; without one kx_place does.
bool kx_make_window(kx_win* x, int32_t slot) {
  Colormap cmap;
  if (!kx_pick_visual(x, &cmap)) return false;
  XSetWindowAttributes a{};
  a.background_pixel = x->mode == KX_CONVERT ? kx_pixel(x->visual, KX_BACKGROUND) : KX_BACKGROUND;
  a.border_pixel = 0;
  a.colormap = cmap;
  a.bit_gravity = NorthWestGravity;
  a.event_mask = KX_EVENTS;
  int32_t zw = x->z * x->w, zh = x->z * x->h, px, py;
  int scr = DefaultScreen(x->dpy);
  kx_place(slot, zw, zh, DisplayWidth(x->dpy, scr), DisplayHeight(x->dpy, scr), &px, &py);
  x->win = XCreateWindow(x->dpy, DefaultRootWindow(x->dpy), px, py, static_cast<unsigned>(zw),
                         static_cast<unsigned>(zh), 0, x->depth, InputOutput, x->visual,
                         CWBackPixel | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &a);
  x->gc = XCreateGC(x->dpy, x->win, 0, nullptr);
  kx_properties(x);
  XkbSetDetectableAutoRepeat(x->dpy, True, nullptr);
  kx_find_numlock(x);
  if (!kx_images(x)) return false;
  XSync(x->dpy, False);
  return !x->xerr && !x->lost;
}

// A write on a connection the server has closed raises SIGPIPE, which would
// end the program without a word; blocked on a window's thread, the write
// fails instead and Xlib reports the lost connection.
void kx_no_sigpipe() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

} // namespace

khwnd kx_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS) return nullptr;
  kwinproc proc = khost_class_proc(cls);
  kx_win* x = &kx_wins[slot];
  if (proc == nullptr || kx_mine != nullptr || !kx_claim(x)) return nullptr;
  kx_begin(x, proc, title, w, h);
  kx_mine = x;
  kx_no_sigpipe();
  x->dpy = XOpenDisplay(nullptr);
  if (x->dpy != nullptr) {
    kx_own = x->dpy;
    XSetIOErrorExitHandler(x->dpy, kx_on_io_exit, x);
    if (kx_make_window(x, slot)) {
      kx_lock l(x->mu);
      kx_shown(x, title);
      return kx_handle(x);
    }
  }
  kx_release(x);
  return nullptr;
}

// Without a window manager the map is done once the server has it, and the
// first paint shows at once. A window manager maps later; the Expose that
// follows paints then.
void kx_window_show(khwnd win) {
  kx_win* x = kx_of(win);
  if (x != kx_mine) return;
  XMapWindow(x->dpy, x->win);
  XSync(x->dpy, False);
  XWindowAttributes wa;
  if (!x->lost && XGetWindowAttributes(x->dpy, x->win, &wa) && wa.map_state == IsViewable)
    x->proc(win, KH_PAINT, 0, 0);
}

intptr_t kx_message_default(khwnd win, uint32_t msg, uintptr_t, intptr_t) {
  kx_win* x = kx_of(win);
  if (msg != KH_CLOSE || x != kx_mine) return 0;
  {
    kx_lock l(x->mu);
    if (x->destroyed) return 0;
    x->destroyed = true;
    kx_shown(x, "");
    x->paint_cv.notify_all();
  }
  if (!x->lost) {
    XDestroyWindow(x->dpy, x->win);
    XSync(x->dpy, False);
  }
  x->proc(win, KH_DESTROY, 0, 0);
  return 0;
}
