// The display itself: no display to open at start-up, and a display that
// goes away while windows are open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/x11/khost_x11.h"
#include "tests/host/x11/kx_fixture.h"

namespace {

TEST(KxDisplay, InitWithoutADisplayFailsQuietly) {
  const char* names[] = {":4093", "/nonexistent/socket:0"};
  for (const char* n : names) {
    setenv("DISPLAY", n, 1);
    testing::internal::CaptureStderr();
    int r = khost_x11_init();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1) << n;
    EXPECT_EQ(err, "") << n;
  }
  unsetenv("DISPLAY");
  EXPECT_EQ(khost_x11_init(), -1);
}

// The server of an open window dies: one line on standard error and status
// 1, whatever the kernel thread is doing.
void lose_the_display() {
  kx_server s;
  if (!kx_server_start(&s)) {
    std::fprintf(stderr, "%s\n", s.error.c_str());
    std::_Exit(3);
  }
  setenv("DISPLAY", s.display.c_str(), 1);
  if (khost_x11_init() != 0) std::_Exit(4);
  kmlc0_init();
  kps space{};
  kps_init2(&space, 16, 1);
  kps_cur = &space;
  kwin_reset();
  khost_use(&khost_x11);
  kwin* w = static_cast<kwin*>(kps_get2(kps_cur, kwin_open(64, 64, "doomed", 0x101)));
  if (!ktest_wait_for([&] { return w->hwnd.load() != nullptr; })) std::_Exit(5);
  kx_server_stop(&s);
  for (int i = 0; i < 1000; i++) kwin_flush(w), usleep(10000);
  std::_Exit(6); // still running ten seconds after the server went
}

TEST(KxDisplayDeathTest, LosingTheDisplayEndsTheProgramWithOneLine) {
  EXPECT_EXIT(lose_the_display(), testing::ExitedWithCode(1), "^kolvar6r: lost the X display\n$");
}

} // namespace
