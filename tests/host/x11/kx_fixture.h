// Windows on the X11 host under a private Xvfb: the kernel-thread side is
// the real one (kmlc0, one memory space, kwin_open and friends with
// khost_x11), and the user's side is a plain client connection of the test
// that looks at the server and sends it input, as a user and a window
// manager would.
#pragma once
// gtest before Xlib: X.h defines None, Bool and Status as macros.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "display/kwin.h"
#include "host/khost.h"
#include "host/x11/khost_x11.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/host/x11/kx_server.h"
#include "tests/support/ktest_wait.h"

// The top-level window whose WM_NAME is `title`, 0 when there is none.
inline Window kx_find(Display* d, const char* title) {
  Window root, parent, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && found == 0; i++) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name != nullptr && std::strcmp(name, title) == 0)
      found = kids[i];
    if (name != nullptr) XFree(name);
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

inline bool kx_viewable(Display* d, Window w) {
  XWindowAttributes a;
  return w != 0 && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The 0x00RRGGBB of a channel value read back, its low bits zero when the
// visual keeps fewer than 8 bits of it.
inline uint32_t kx_unchannel(unsigned long px, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
  unsigned long v = (px & mask) >> shift;
  return static_cast<uint32_t>(bits <= 8 ? v << (8 - bits) : v >> (bits - 8));
}

// What the window shows in the rectangle, as 0x00RRGGBB row by row.
inline std::vector<uint32_t> kx_read(Display* d, Window w, int x, int y, int wd, int ht) {
  std::vector<uint32_t> out;
  XImage* im = XGetImage(d, w, x, y, static_cast<unsigned>(wd), static_cast<unsigned>(ht),
                         AllPlanes, ZPixmap);
  if (im == nullptr) return out;
  for (int j = 0; j < ht; j++)
    for (int i = 0; i < wd; i++) {
      unsigned long p = XGetPixel(im, i, j);
      out.push_back(kx_unchannel(p, im->red_mask) << 16 | kx_unchannel(p, im->green_mask) << 8 |
                    kx_unchannel(p, im->blue_mask));
    }
  XDestroyImage(im);
  return out;
}

// What a window manager sends when the user clicks a window's close box.
inline void kx_wm_delete(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

// A property of type `type` as bytes; empty when missing.
inline std::string kx_prop(Display* d, Window w, const char* name, Atom type) {
  Atom actual;
  int fmt;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string s;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &fmt, &n,
                         &after, &data) == Success &&
      data != nullptr && fmt == 8)
    s.assign(reinterpret_cast<char*>(data), n);
  if (data != nullptr) XFree(data);
  return s;
}

// Fills the window's buffer with a pattern whose neighbours all differ, the
// top byte set too (the host ignores it); returns what the screen shows.
inline std::vector<uint32_t> kx_pattern(kwin* w) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < w->width * w->height; i++) {
    uint32_t p = static_cast<uint32_t>(i) * 2654435761u;
    w->pix[i] = p;
    v.push_back(p & 0xFFFFFF);
  }
  return v;
}

constexpr uint32_t KX_GREY = 0xD3D3D3; // what a window shows beyond its buffer

// What a client area of cw x ch shows of a w x h buffer at zoom z: every
// pixel (its channels masked by keep) as a z x z block at the top left, the
// background beyond.
inline std::vector<uint32_t> kx_scaled(const std::vector<uint32_t>& buf, int w, int h, int z,
                                       int cw, int ch, uint32_t keep = 0xFFFFFF) {
  std::vector<uint32_t> v;
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++)
      v.push_back(x < w * z && y < h * z ? buf[size_t(y / z * w + x / z)] & keep : KX_GREY);
  return v;
}

// Resizes the window to each size in turn and waits until the server shows
// the w x h buffer at zoom z at its top left and the background beyond.
inline void kx_expect_resized(Display* d, Window xw, const std::vector<uint32_t>& buf, int w, int h,
                              int z, const std::vector<std::pair<int, int>>& sizes) {
  for (const auto& [cw, ch] : sizes) {
    XResizeWindow(d, xw, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
    XSync(d, False);
    std::vector<uint32_t> want = kx_scaled(buf, w, h, z, cw, ch);
    // The server exposes the new area; the window's thread paints it.
    EXPECT_TRUE(ktest_wait_for([&] { return kx_read(d, xw, 0, 0, cw, ch) == want; }))
        << cw << " x " << ch << " at zoom " << z;
  }
}

// The first item of a 32-bit CARDINAL property; -1 when missing.
inline long kx_cardinal(Display* d, Window w, const char* name) {
  Atom actual;
  int fmt;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long v = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &actual, &fmt,
                         &n, &after, &data) == Success &&
      data != nullptr && fmt == 32 && n == 1)
    v = *reinterpret_cast<long*>(data);
  if (data != nullptr) XFree(data);
  return v;
}

class KxTest : public ::testing::Test {
protected:
  kx_server server;
  std::string old_display;
  bool had_display = false;
  Display* dpy = nullptr; // the test's own connection
  kps space{};
  std::vector<int32_t> handles; // every window the test opened

  // The server's command-line arguments; the default is a 24-bit screen.
  virtual std::vector<std::string> server_args() { return {}; }
  // khost_zoom while the test runs: 1 keeps the buffer's own size whatever
  // the screen; 0 lets the backend follow the screen.
  virtual int32_t zoom_asked() { return 1; }

  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    had_display = d != nullptr;
    if (d != nullptr) old_display = d;
    ASSERT_TRUE(kx_server_start(&server, server_args())) << server.error;
    setenv("DISPLAY", server.display.c_str(), 1);
    khost_zoom = zoom_asked();
    ASSERT_EQ(khost_x11_init(), 0);
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    khost_tm = &khost_time_real;
    kclock_reset();
    kmlc0_init();
    kps_init2(&space, 16, 1);
    kps_cur = &space;
    kwin_reset();
    khost_use(&khost_x11);
  }

  // Every window is closed and every host thread has ended before the
  // server goes, or the lost display would end the test program.
  void TearDown() override {
    for (int32_t h : handles)
      if (rec(h) != nullptr) kwin_close(h);
    EXPECT_TRUE(ktest_wait_for([] { return khost_x11_threads() == 0; }));
    if (dpy != nullptr) XCloseDisplay(dpy);
    kx_server_stop(&server);
    khost_zoom = 0;
    if (had_display)
      setenv("DISPLAY", old_display.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  kwin* rec(int32_t handle) { return static_cast<kwin*>(kps_get2(kps_cur, handle)); }

  int32_t open(int32_t w, int32_t h, const char* name, int32_t owner) {
    int32_t handle = kwin_open(w, h, name, owner);
    handles.push_back(handle);
    return handle;
  }

  // Opens a window and waits until the server shows it; returns its X id
  // (its handle in *handle when asked).
  Window open_shown(int32_t w, int32_t h, const char* name, int32_t owner, kwin** out,
                    int32_t* handle = nullptr) {
    int32_t hd = open(w, h, name, owner);
    if (handle != nullptr) *handle = hd;
    kwin* r = rec(hd);
    *out = r;
    if (r == nullptr) return 0;
    Window xw = 0;
    bool shown = ktest_wait_for([&] {
      xw = kx_find(dpy, r->title);
      return r->hwnd.load() != nullptr && kx_viewable(dpy, xw);
    });
    EXPECT_TRUE(shown) << r->title;
    return shown ? xw : 0;
  }
};
