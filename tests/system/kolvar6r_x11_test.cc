// kolvar6r with no option on a real X server (a private Xvfb): the console
// comes up as a 320 x 320 window titled with its slot and name.
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's names would meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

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

} // namespace
