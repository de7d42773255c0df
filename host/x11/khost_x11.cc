// The X11 backend's operations record and the public functions of
// khost_x11.h, with the state the backend's files share (described in kx.h).
#include "host/x11/khost_x11.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <mutex>

#include "host/khost_class.h"
#include "host/khost_thread.h"
#include "host/x11/kx.h"

namespace {

// Host threads can still be waiting on a window's condition variables when
// the program returns from main; the table is never destroyed under them.
union kx_win_table {
  kx_win w[KHOST_SLOTS];
  kx_win_table() : w{} {}
  ~kx_win_table() {}
};
kx_win_table kx_wins_store;
std::once_flag kx_once;
std::atomic<int> kx_nthreads;                // host threads started and not yet returned
std::atomic<int32_t> kx_fit{KHOST_ZOOM_MAX}; // largest zoom the console fits the screen at

} // namespace

// Declared, with what each holds, in kx.h.
kx_win (&kx_wins)[KHOST_SLOTS] = kx_wins_store.w;
std::atomic<int> kx_console{KHOST_X11_NO_CONSOLE};
XErrorHandler kx_prev_error;
constinit thread_local kx_win* kx_mine;
constinit thread_local Display* kx_own;
std::atomic<int32_t> kx_zoom{1};

namespace {

// ---- threads ----

// A thread whose loop never ran to its end still holds its slot: nobody
// else can have taken it, so it is safe to let it go here.
void kx_thread_end() {
  if (kx_mine != nullptr) kx_release(kx_mine);
}

int kx_thread_start(khost_entry entry, kwin* rec) {
  return khost_thread_start(entry, rec, kx_thread_end, &kx_nthreads);
}

// The screen's dots per inch: the desktop's own figure (the Xft.dpi
// resource that desktops and toolkits scale by), else what the screen's
// physical width gives, else 96.
double kx_screen_dpi(Display* d) {
  double dpi = 0;
  if (const char* rm = XResourceManagerString(d)) {
    XrmDatabase db = XrmGetStringDatabase(rm);
    char* type = nullptr;
    XrmValue v{};
    if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &v) && v.addr != nullptr)
      dpi = std::strtod(v.addr, nullptr);
    if (db != nullptr) XrmDestroyDatabase(db);
  }
  if (dpi > 0) return dpi;
  int scr = DefaultScreen(d), mm = DisplayWidthMM(d, scr);
  return mm > 0 ? DisplayWidth(d, scr) * 25.4 / mm : 96;
}

} // namespace

int khost_x11_init(int console) {
  std::call_once(kx_once, [] {
    XInitThreads();
    // The input method and its compose table follow the user's locale, as
    // in every X client; a locale Xlib cannot serve falls back to C.
    if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale())
      std::setlocale(LC_CTYPE, "C");
    XSetLocaleModifiers("");
    kx_prev_error = XSetErrorHandler(kx_on_error);
    XSetIOErrorHandler(kx_on_io_error);
    XrmInitialize();
  });
  kx_console.store(console);
  bool late;
  Display* d = kx_open_bounded(std::getenv("DISPLAY"), KHOST_X11_OPEN_MS, &late);
  if (d == nullptr) return late ? KHOST_X11_NO_ANSWER : KHOST_X11_NO_DISPLAY;
  bool visual = kx_choose(d).visual != nullptr;
  int scr = DefaultScreen(d);
  kx_fit.store(khost_zoom_fit(KHOST_ZOOM_MAX, DisplayWidth(d, scr), DisplayHeight(d, scr)));
  if (visual)
    kx_zoom.store(khost_zoom >= 1 && khost_zoom <= KHOST_ZOOM_MAX
                      ? khost_zoom
                      : khost_zoom_fit(khost_zoom_of_dpi(kx_screen_dpi(d)), DisplayWidth(d, scr),
                                       DisplayHeight(d, scr)));
  XCloseDisplay(d);
  return visual ? KHOST_X11_OK : KHOST_X11_NO_TRUECOLOR;
}

int khost_x11_zoom() {
  return kx_zoom.load();
}

int khost_x11_zoom_fit() {
  return kx_fit.load();
}

int khost_x11_threads() {
  return kx_nthreads.load();
}

const khost_ops khost_x11 = {
    "x11",
    kx_thread_start,
    khost_class_register,
    khost_class_unregister,
    kx_window_create,
    kx_window_show,
    kx_message_get,
    kx_message_translate,
    kx_message_dispatch,
    kx_message_default,
    kx_quit_post,
    kx_key_state,
    kx_paint,
    kx_repaint_sync,
    kx_close_post,
    kx_serve_ms,
    &kx_driver,
    true, // a person watches the desktop
    false,
};
