// Host windows on a real X server: what the server shows of a window
// (names, size, pixels, the background beyond the buffer) and how closes and
// errors end a window's thread.
#include "tests/host/x11/kx_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kx = KxTest;

TEST_F(Kx, WindowHasItsTitleClassProtocolsAndClientSize) {
  kwin* w;
  Window xw = open_shown(320, 320, "console (Kolvar-6R)", 256, &w);
  ASSERT_NE(xw, 0u);
  const char* title = "#0 console (Kolvar-6R)";
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, xw, &a));
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 320);
  EXPECT_EQ(kx_prop(dpy, xw, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False)), title);
  // The class names the program, the same for every window, so that a
  // desktop groups them; the process and its machine say whose they are.
  XClassHint ch;
  ASSERT_TRUE(XGetClassHint(dpy, xw, &ch));
  EXPECT_STREQ(ch.res_name, "kolvar6r");
  EXPECT_STREQ(ch.res_class, "Kolvar-6R");
  XFree(ch.res_name);
  XFree(ch.res_class);
  EXPECT_EQ(kx_cardinal(dpy, xw, "_NET_WM_PID"), static_cast<long>(getpid()));
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(kx_prop(dpy, xw, "WM_CLIENT_MACHINE", XA_STRING), host);
  Atom* protos = nullptr;
  int n = 0;
  ASSERT_TRUE(XGetWMProtocols(dpy, xw, &protos, &n));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(protos[0], XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  XFree(protos);
  // Resizable: no size limits for a window manager to enforce.
  XSizeHints sh;
  long supplied;
  ASSERT_TRUE(XGetWMNormalHints(dpy, xw, &sh, &supplied));
  EXPECT_EQ(sh.flags & (PMinSize | PMaxSize), 0);
  EXPECT_EQ(kwin_hwnd[0].load(), w->hwnd.load());
}

TEST_F(Kx, WindowsOfDifferentSlotsDoNotLandOnEachOther) {
  kwin *a, *b;
  Window xa = open_shown(64, 48, "a", 0x100, &a);
  Window xb = open_shown(64, 48, "b", 0x101, &b);
  ASSERT_NE(xa, 0u);
  ASSERT_NE(xb, 0u);
  XWindowAttributes wa, wb;
  ASSERT_TRUE(XGetWindowAttributes(dpy, xa, &wa));
  ASSERT_TRUE(XGetWindowAttributes(dpy, xb, &wb));
  EXPECT_TRUE(wa.x != wb.x || wa.y != wb.y);
}

// The buffer reaches the server unchanged on each way of painting: shared
// memory, plain XPutImage (server without MIT-SHM), and converted for a
// 16-bit visual (each channel keeps its top bits).
struct server_case {
  const char* name;
  std::vector<std::string> args;
  uint32_t keep; // channel bits the visual keeps
};

void PrintTo(const server_case& c, std::ostream* os) {
  *os << c.name;
}

class KxPaint : public KxTest, public ::testing::WithParamInterface<server_case> {
protected:
  std::vector<std::string> server_args() override { return GetParam().args; }
};

TEST_P(KxPaint, FlushShowsTheBufferPixelForPixel) {
  kwin* w;
  Window xw = open_shown(320, 200, "paint", 0x101, &w);
  ASSERT_NE(xw, 0u);
  std::vector<uint32_t> want = kx_pattern(w);
  for (uint32_t& p : want) p &= GetParam().keep;
  kwin_flush(w); // the pixels are on the server when it returns
  std::vector<uint32_t> got = kx_read(dpy, xw, 0, 0, 320, 200);
  ASSERT_EQ(got.size(), want.size());
  int32_t bad = 0, first = -1;
  for (size_t i = 0; i < got.size(); i++)
    if (got[i] != want[i]) bad++, first = first < 0 ? static_cast<int32_t>(i) : first;
  EXPECT_EQ(bad, 0) << "first differing pixel " << first;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, KxPaint,
    ::testing::Values(
        server_case{"shm", {}, 0xFFFFFF},
        server_case{"noshm", {"-screen", "0", "1280x1024x24", "-extension", "MIT-SHM"}, 0xFFFFFF},
        server_case{"depth16", {"-screen", "0", "800x600x16"}, 0xF8FCF8}),
    [](const ::testing::TestParamInfo<server_case>& i) { return std::string(i.param.name); });

// Larger: the buffer at the top left and the background elsewhere; smaller:
// the top-left part of the buffer.
TEST_F(Kx, ResizedWindowShowsTheBufferTopLeftAndGreyElsewhere) {
  kwin* w;
  Window xw = open_shown(120, 90, "resize", 0x101, &w);
  ASSERT_NE(xw, 0u);
  std::vector<uint32_t> buf = kx_pattern(w);
  kwin_flush(w);
  kx_expect_resized(dpy, xw, buf, 120, 90, 1, {{200, 150}, {60, 40}, {160, 130}});
}

// The user's close is a request to the console: the window stays until its
// owner closes it, then it is gone from the server.
TEST_F(Kx, DeleteWindowBecomesACloseRequestInTheConsolesRing) {
  kwin *con, *app;
  Window xc = open_shown(320, 320, "console (Kolvar-6R)", 256, &con);
  int32_t app_h;
  Window xa = open_shown(100, 80, "app", 0x20B, &app, &app_h);
  ASSERT_NE(xa, 0u);
  ASSERT_NE(xc, 0u);
  kx_wm_delete(dpy, xa);
  uint32_t word = 0;
  EXPECT_TRUE(ktest_wait_for([&] { return (word = kwin_getkey(con)) != 0; }));
  EXPECT_EQ(word, KEV_CLOSE | 0x20B);
  EXPECT_EQ(kwin_getkey(app), 0u);
  EXPECT_TRUE(kx_viewable(dpy, xa));
  kx_wm_delete(dpy, xc);
  EXPECT_TRUE(ktest_wait_for([&] { return (word = kwin_getkey(con)) != 0; }));
  EXPECT_EQ(word, KEV_CLOSE | 256);
  kwin_close(app_h);
  EXPECT_EQ(kx_find(dpy, "#11 app"), 0u);
  EXPECT_TRUE(kx_viewable(dpy, xc));
}

// The X11 host with its serve_ms counted: a wait for room is that many
// slices.
std::atomic<int32_t> serves{0};

bool counted_serve(int32_t ms) {
  serves.fetch_add(1);
  return khost_x11.serve_ms(ms);
}

khost_ops counted_host() {
  khost_ops ops = khost_x11;
  ops.serve_ms = counted_serve;
  return ops;
}
const khost_ops counted = counted_host();

// A key typed into a window whose ring is full waits for room; the user's
// close meanwhile ends the wait at once (a few slices, not the 3000 of the
// bound) and reaches the console as one close request.
TEST_F(Kx, DeleteWindowEndsTheWaitOfAKeyForRoomAtOnce) {
  khost_use(&counted);
  kwin *con, *app;
  Window xc = open_shown(320, 320, "console (Kolvar-6R)", 256, &con);
  Window xa = open_shown(100, 80, "app", 0x20B, &app);
  ASSERT_NE(xc, 0u);
  ASSERT_NE(xa, 0u);
  for (uint32_t i = 1; i < KWIN_RING; i++) ASSERT_TRUE(kwin_push(app, i));
  XSetInputFocus(dpy, xa, RevertToPointerRoot, CurrentTime);
  KeyCode a = XKeysymToKeycode(dpy, XK_a);
  XTestFakeKeyEvent(dpy, a, True, CurrentTime);
  XTestFakeKeyEvent(dpy, a, False, CurrentTime);
  XSync(dpy, False);
  int32_t before = serves.load();
  ASSERT_TRUE(ktest_wait_for([&] { return serves.load() > before; })) << "the key is not waiting";
  before = serves.load();
  kx_wm_delete(dpy, xa);
  uint32_t word = 0;
  EXPECT_TRUE(ktest_wait_for([&] { return (word = kwin_getkey(con)) != 0; }));
  EXPECT_EQ(word, KEV_CLOSE | 0x20B);
  EXPECT_LT(serves.load() - before, 1000) << "the close waited behind the key";
  EXPECT_EQ(app->key_w.load(), KWIN_RING - 1) << "the key went in";
  EXPECT_EQ(kwin_getkey(con), 0u) << "one close request only";
}

// Another client destroys an application's window: its owner is asked to
// close it, once, as if the user had; the window's thread ends, the window
// counts as closed, and the other windows go on.
TEST_F(Kx, ADestroyedWindowAsksForItsCloseOnce) {
  kwin *con, *app;
  Window xc = open_shown(320, 320, "console (Kolvar-6R)", 256, &con);
  int32_t app_h;
  Window xa = open_shown(100, 80, "app", 0x20B, &app, &app_h);
  ASSERT_NE(xc, 0u);
  ASSERT_NE(xa, 0u);
  XDestroyWindow(dpy, xa);
  XSync(dpy, False);
  uint32_t word = 0;
  EXPECT_TRUE(ktest_wait_for([&] { return (word = kwin_getkey(con)) != 0; }));
  EXPECT_EQ(word, KEV_CLOSE | 0x20B);
  EXPECT_TRUE(ktest_wait_for([&] { return app->wstate.load() == KWIN_CLOSED; }));
  EXPECT_TRUE(ktest_wait_for([] { return khost_x11_threads() == 1; }));
  kwin_flush(app); // its thread has ended: returns at once
  EXPECT_EQ(kwin_getkey(con), 0u) << "one close request only";
  kwin_close(app_h);
  EXPECT_EQ(rec(app_h), nullptr);
  EXPECT_TRUE(kx_viewable(dpy, xc));
}

// An X error on the window's connection ends its thread; the window then
// counts as closed, shows ignore it and its close does not wait.
TEST_F(Kx, AnXErrorEndsTheWindowsThreadAndRepaintsDoNotWait) {
  kwin* w;
  int32_t h;
  Window xw = open_shown(64, 64, "victim", 0x101, &w, &h);
  ASSERT_NE(xw, 0u);
  khwnd hw = w->hwnd.load();
  XDestroyWindow(dpy, xw); // another client takes the window away
  XSync(dpy, False);
  kwin_flush(w); // its paint fails with BadDrawable
  EXPECT_TRUE(ktest_wait_for([&] { return w->wstate.load() == KWIN_CLOSED; }));
  EXPECT_TRUE(ktest_wait_for([] { return khost_x11_threads() == 0; }));
  khost_x11.repaint_sync(hw); // an ended thread: returns at once
  kwin_close(h);
  EXPECT_EQ(rec(h), nullptr);
}

// A window manager's force-quit (XKillClient) closes one window's
// connection: that window ends as a destroyed one does and its owner is
// asked to close it, as if the user had; the other windows, their threads
// and their paints go on.
TEST_F(Kx, AKilledConnectionEndsOnlyItsWindowAndAsksForItsClose) {
  kwin *con, *other, *app;
  Window xc = open_shown(320, 320, "console (Kolvar-6R)", 256, &con);
  Window xo = open_shown(64, 48, "other", 0x10C, &other);
  int32_t app_h;
  Window xa = open_shown(100, 80, "app", 0x20B, &app, &app_h);
  ASSERT_NE(xa, 0u);
  ASSERT_NE(xc, 0u);
  ASSERT_NE(xo, 0u);
  XKillClient(dpy, xa);
  XSync(dpy, False);
  uint32_t word = 0;
  EXPECT_TRUE(ktest_wait_for([&] { return (word = kwin_getkey(con)) != 0; }));
  EXPECT_EQ(word, KEV_CLOSE | 0x20B);
  EXPECT_TRUE(ktest_wait_for([&] { return app->wstate.load() == KWIN_CLOSED; }));
  EXPECT_TRUE(ktest_wait_for([] { return khost_x11_threads() == 2; }));
  EXPECT_EQ(kwin_getkey(con), 0u) << "one close request only";
  kwin_flush(app); // its thread has ended: returns at once
  kwin_close(app_h);
  EXPECT_EQ(rec(app_h), nullptr);
  EXPECT_EQ(kx_find(dpy, "#11 app"), 0u);
  std::vector<uint32_t> want = kx_pattern(other);
  kwin_flush(other);
  EXPECT_EQ(kx_read(dpy, xo, 0, 0, 64, 48), want) << "another window's paint";
  EXPECT_TRUE(kx_viewable(dpy, xc));
  EXPECT_EQ(khost_x11_threads(), 2);
}

// Killed while it paints: a write on the closed connection fails (no
// SIGPIPE ends the program) and the window ends as above. Without shared
// memory each paint writes the whole buffer down the socket, so the kill
// meets a write in most rounds.
class KxNoShm : public KxTest {
protected:
  std::vector<std::string> server_args() override {
    return {"-screen", "0", "1280x1024x24", "-extension", "MIT-SHM"};
  }
};

TEST_F(KxNoShm, AClientKilledWhileItPaintsEndsOnlyItsWindow) {
  for (int round = 0; round < 10; round++) {
    kwin* w;
    Window xw = open_shown(320, 320, "painter", 0x101, &w);
    ASSERT_NE(xw, 0u);
    std::string name = server.display;
    std::thread killer([name, xw, round] {
      Display* d = XOpenDisplay(name.c_str());
      if (d == nullptr) return;
      usleep(static_cast<useconds_t>(2000 + 3000 * round));
      XKillClient(d, xw);
      XSync(d, False);
      XCloseDisplay(d);
    });
    for (int i = 0; i < 1000 && w->wstate.load() != KWIN_CLOSED; i++) {
      for (int32_t j = 0; j < 320 * 320; j++) w->pix[j] = static_cast<uint32_t>(i + j);
      kwin_flush(w);
    }
    killer.join();
    EXPECT_TRUE(ktest_wait_for([&] { return w->wstate.load() == KWIN_CLOSED; })) << round;
    kwin_close(handles.back());
    handles.pop_back();
  }
  EXPECT_TRUE(ktest_wait_for([] { return khost_x11_threads() == 0; }));
}

// A close that meets the window's thread at any point of its start ends it:
// before, during or after the creation of the X window.
TEST_F(Kx, CloseRightAfterOpenEndsTheThreadAndLeavesNoWindow) {
  for (int i = 0; i < 8; i++) {
    int32_t h = open(40, 30, "brief", 0x101);
    usleep(static_cast<useconds_t>(i) * 400); // later and later into the start
    kwin_close(h);
    EXPECT_EQ(rec(h), nullptr);
  }
  EXPECT_TRUE(ktest_wait_for([] { return khost_x11_threads() == 0; }));
  EXPECT_EQ(kx_find(dpy, "#1 brief"), 0u);
}

TEST_F(Kx, AClassNameRegistersOnceUntilUnregistered) {
  kwinproc proc = kwin_proc;
  EXPECT_EQ(khost_x11.class_register("#3 cube", proc, kwin_hinst), 0);
  EXPECT_EQ(khost_x11.class_register("#3 cube", proc, kwin_hinst), -1);
  EXPECT_EQ(khost_x11.class_register("#4 cube", proc, kwin_hinst), 0);
  khost_x11.class_unregister("#3 cube", kwin_hinst);
  EXPECT_EQ(khost_x11.class_register("#3 cube", proc, kwin_hinst), 0);
  khost_x11.class_unregister("#3 cube", kwin_hinst);
  khost_x11.class_unregister("#4 cube", kwin_hinst);
}

} // namespace
