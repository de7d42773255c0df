// kolvar6r with no option on a real X server (a private Xvfb): the console
// comes up as a 320 x 320 window titled with its slot and name, and a
// display it cannot use is refused at start.
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's names would meet.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/x11/kx_server.h"
#include "tests/system/krun.h"

namespace {

// Searches the window tree below w for a window named title; its size, or
// 0 x 0 when there is none.
bool find_named(Display* d, Window w, const char* title, int* width, int* height) {
  char* name = nullptr;
  bool hit = XFetchName(d, w, &name) && name != nullptr && strcmp(name, title) == 0;
  if (name != nullptr) XFree(name);
  XWindowAttributes at;
  if (hit && XGetWindowAttributes(d, w, &at)) return *width = at.width, *height = at.height, true;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; i++) found = find_named(d, kids[i], title, width, height);
  if (kids != nullptr) XFree(kids);
  return found;
}

TEST(Kolvar6rX11, ConsoleWindowAppearsOnTheDisplay) {
  kx_server x;
  ASSERT_TRUE(kx_server_start(&x)) << x.error;
  krun_opts o;
  o.display = x.display.c_str();
  o.bound_ms = 8000; // the system runs until it is killed
  krun_result r;
  std::thread run([&] { r = krun(o); });
  Display* d = XOpenDisplay(x.display.c_str());
  int w = 0, h = 0;
  bool found = false;
  for (int i = 0; i < 300 && d != nullptr && !found; i++) {
    found = find_named(d, DefaultRootWindow(d), "#0 console (Kolvar-6R)", &w, &h);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (d != nullptr) XCloseDisplay(d);
  run.join();
  kx_server_stop(&x);
  EXPECT_TRUE(found);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 320);
  EXPECT_TRUE(r.killed) << "status " << r.status << ": " << r.err;
  EXPECT_EQ(r.err, "");
}

// The console's zoom on a 1024 x 768 screen: the one the screen's Xft.dpi
// asks for is cut to the largest at which the console fits; one asked for
// with --zoom is obeyed, with a warning.
struct fit_case {
  const char* what;
  std::vector<std::string> args;
  const char* resources; // RESOURCE_MANAGER of the root window
  int size;              // the console's client area, a side
  std::string err;       // standard error
};

TEST(Kolvar6rX11, TheConsoleFitsTheScreenUnlessAZoomIsAskedFor) {
  const fit_case cases[] = {
      {"Xft.dpi 384, zoom 4 cut to 2", {}, "Xft.dpi:\t384\n", 640, ""},
      {"Xft.dpi 192, zoom 2 fits", {}, "Xft.dpi:\t192\n", 640, ""},
      {"--zoom 3 obeyed",
       {"--zoom", "3"},
       "Xft.dpi:\t96\n",
       960,
       "kolvar6r: warning: at --zoom 3 the console is larger than the screen\n"},
  };
  for (const fit_case& c : cases) {
    kx_server x;
    ASSERT_TRUE(kx_server_start(&x, {"-screen", "0", "1024x768x24"})) << x.error;
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False), XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(c.resources),
                    int(strlen(c.resources)));
    XSync(d, False);
    krun_opts o;
    o.display = x.display.c_str();
    o.args = c.args;
    o.bound_ms = 6000; // the system runs until it is killed
    krun_result r;
    std::thread run([&] { r = krun(o); });
    int w = 0, h = 0;
    bool found = false;
    for (int i = 0; i < 250 && !found; i++) {
      found = find_named(d, DefaultRootWindow(d), "#0 console (Kolvar-6R)", &w, &h);
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    run.join();
    kx_server_stop(&x);
    EXPECT_TRUE(found) << c.what;
    EXPECT_EQ(w, c.size) << c.what;
    EXPECT_EQ(h, c.size) << c.what;
    EXPECT_TRUE(r.killed) << c.what << ": status " << r.status << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

const char kno_display[] = ": set DISPLAY to an X server, or run with --headless --script FILE\n";

// An 8-bit server: its default visual is PseudoColor and it has no 24-bit
// TrueColor visual, so no window could show the system. The run refuses
// at once instead of running with no window.
TEST(Kolvar6rX11, ADisplayWithoutTrueColorIsRefusedAtStart) {
  kx_server x;
  ASSERT_TRUE(kx_server_start(&x, {"-screen", "0", "1024x768x8"})) << x.error;
  krun_opts o;
  o.display = x.display.c_str();
  o.bound_ms = 20000;
  auto t0 = std::chrono::steady_clock::now();
  krun_result r = krun(o);
  std::printf("[ figure ] start to the refusal: %ld ms\n", krun_ms_since(t0));
  kx_server_stop(&x);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kolvar6r: the X display \"" + x.display +
                       "\" has no TrueColor visual (default, or 24-bit) to show the windows in" +
                       kno_display);
  EXPECT_EQ(r.out, "");
}

// A listener that takes the connection and never answers stands in for a
// hung X server (the kernel accepts into the backlog; nobody reads).
struct silent_server {
  int fd = -1;
  int num = -1; // display number: TCP port 6000 + num on 127.0.0.1
  silent_server() {
    for (int n = 100; n < 1000 && num < 0; n++) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(6000 + n));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0)
        num = n;
      else if (fd >= 0)
        close(fd), fd = -1;
    }
  }
  ~silent_server() {
    if (fd >= 0) close(fd);
  }
};

TEST(Kolvar6rX11, AServerThatNeverAnswersIsGivenUpAtStart) {
  silent_server s;
  ASSERT_GE(s.num, 0) << "no free port for the listener";
  std::string display = "127.0.0.1:" + std::to_string(s.num);
  krun_opts o;
  o.display = display.c_str();
  o.bound_ms = 30000;
  auto t0 = std::chrono::steady_clock::now();
  krun_result r = krun(o);
  std::printf("[ figure ] start to giving up on a silent server: %ld ms\n", krun_ms_since(t0));
  EXPECT_FALSE(r.killed) << "the start hung";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kolvar6r: the X display \"" + display + "\" did not answer within 5 s" + kno_display);
}

} // namespace
