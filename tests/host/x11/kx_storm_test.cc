// The user types into the console's window and closes the fifteen other
// windows, each 2,000 times, all at once, on a real X server: keys from the
// keyboard (XTEST) and closes as a window manager sends them. The test's
// thread stands in for the kernel thread and the console: it takes the
// console's ring and closes a window at its first close request, each close
// holding it about 128 ms, so the ring fills while the user goes on typing.
// Every key must arrive, in the order typed, and every window must close.
#include "tests/host/x11/kx_fixture.h"
// After the fixture: it includes gtest before Xlib.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int TYPED = 3536;  // keys typed while the windows close
constexpr int CLOSES = 2000; // closes the window manager sends each window
constexpr int APPS = KWIN_N - 1;

// Keys that type their own character without Shift: one event each.
const char TYPABLE[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int KINDS = sizeof TYPABLE - 1;

void type_all(const std::string& display, Window to) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XSetInputFocus(d, to, RevertToPointerRoot, CurrentTime);
  KeyCode kc[KINDS];
  for (int k = 0; k < KINDS; k++)
    kc[k] = XKeysymToKeycode(d, XStringToKeysym(std::string(1, TYPABLE[k]).c_str()));
  for (int i = 0; i < TYPED; i++) {
    XTestFakeKeyEvent(d, kc[i % KINDS], True, CurrentTime);
    XTestFakeKeyEvent(d, kc[i % KINDS], False, CurrentTime);
    if (i % 64 == 63) XFlush(d);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

// What a window manager sends for the user's click on a close box.
void close_all(const std::string& display, const std::vector<Window>& wins) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // a window may be gone
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  for (int i = 0; i < CLOSES; i++)
    for (Window w : wins) {
      e.xclient.window = w;
      XSendEvent(d, w, False, NoEventMask, &e);
    }
  XSync(d, False);
  XCloseDisplay(d);
}

class KxStorm : public KxTest {};

TEST_F(KxStorm, KeysTypedWhileFifteenWindowsEachClosedTwoThousandTimesAllArriveInOrder) {
  kwin* con = nullptr;
  Window cw = open_shown(320, 320, "console", 0x100, &con);
  ASSERT_NE(cw, 0u);
  ASSERT_EQ(con->slot, 0);
  std::vector<Window> xws;
  std::vector<int32_t> app(APPS + 1, -1); // handle by owner tag (process slot)
  for (int s = 1; s <= APPS; s++) {
    kwin* r = nullptr;
    xws.push_back(open_shown(64, 32, "app", s, &r));
    ASSERT_NE(xws.back(), 0u);
    app[size_t(s)] = handles.back();
  }
  auto t0 = std::chrono::steady_clock::now();
  std::thread user([&] { type_all(server.display, cw); });
  std::thread wm([&] { close_all(server.display, xws); });

  std::vector<uint32_t> keys;
  int requests = 0, closed = 0;
  auto end = t0 + std::chrono::seconds(30);
  while ((int(keys.size()) < TYPED || closed < APPS) && std::chrono::steady_clock::now() < end) {
    uint32_t word = kwin_getkey(con);
    if (word == 0) {
      usleep(1000);
      continue;
    }
    if (word < KEV_CLOSE) {
      keys.push_back(word);
      continue;
    }
    requests++;
    uint32_t tag = word & 0xFFFF;
    if (tag < 1 || tag > uint32_t(APPS) || app[tag] < 0) continue; // closed already
    kwin_close(app[tag]);
    app[tag] = -1;
    closed++;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  user.join();
  wm.join();
  EXPECT_EQ(closed, APPS);
  EXPECT_EQ(keys.size(), size_t(TYPED));
  int wrong = 0, first_wrong = -1;
  for (int i = 0; i < int(keys.size()); i++) {
    if (keys[size_t(i)] == uint32_t(TYPABLE[i % KINDS])) continue;
    if (wrong++ == 0) first_wrong = i;
  }
  EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
  for (int i = 0; i < APPS; i++)
    EXPECT_FALSE(kx_viewable(dpy, xws[size_t(i)])) << "window of slot " << i + 1;
  std::printf("x11 storm: %d keys typed, %zu arrived, %d out of place; %d windows x %d closes,"
              " %d close requests taken, %d windows closed, %.2f s\n",
              TYPED, keys.size(), wrong, APPS, CLOSES, requests, closed, s);
}

} // namespace
