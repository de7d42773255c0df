// The real kolvar6r on a real X server (a private Xvfb per test), driven by
// real X clients as a person would drive it: xdotool types and resizes, a
// small Xlib client of ours closes windows as a window manager does, and the
// screen is read back with XGetImage. What the display shows is compared
// pixel for pixel with the frames a scripted headless run paints for the
// same keys.
#include "tests/system/kx6r.h"

namespace {

TEST_F(Kx6r, ConsoleIsA320By320WindowTitledWithItsSlotAndName) {
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, con, &a));
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 320);
  std::string info = tool(server.display, {"xwininfo", "-id", id(con)});
  EXPECT_NE(info.find("\"#0 console (Kolvar-6R)\""), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 320\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 320\n"), std::string::npos) << info;
}

// Each screen of a session on the display equals the headless frame of the
// same keys; ps and the termination notice up to their timing figures.
TEST_F(Kx6r, SessionScreensEqualTheHeadlessFrames) {
  std::vector<kline> lines = {
      {"", ">_"},
      {"help", "exit     - exit Kolvar-6R."},
      {"app", "#6 monitor"},
      {"run 4", rows_of({">run 4", "", ">_"})},
      {"ps", "#1 counter2 "},
      {"kill 1", "#1 process terminated."},
      {"col 7 0", rows_of({">col 7 0", "", ">_"})},
      {"cls", rows_of({">_", "", "", "", "", ""})},
  };
  std::vector<kframe> ref = headless(lines);
  for (size_t i = 0; i < lines.size(); i++) {
    ASSERT_EQ(ref[i].w, 320) << lines[i].text;
    if (!lines[i].text.empty()) enter(con, lines[i].text);
    if (lines[i].text == "run 4") {
      Window c2 = find("#1 count2");
      ASSERT_NE(c2, 0u);
      place(c2, 400, 32);
      EXPECT_EQ(grab(c2).w, 128);
    }
    expect_screen(ref[i], "after \"" + lines[i].text + "\"");
  }
}

// Backspace moves the cursor back and the next key overwrites.
TEST_F(Kx6r, BackspaceOverwritesAsHeadless) {
  std::vector<kline> lines = {{"", ">_"}, {"px\bs", "#0 console "}};
  std::vector<kframe> ref = headless(lines);
  ASSERT_EQ(ref[1].w, 320);
  xdo({"windowfocus", "--sync", id(con), "type", "px"});
  xdo({"key", "BackSpace"});
  xdo({"type", "s"});
  xdo({"key", "Return"});
  expect_screen(ref[1], "px, Backspace, s");
}

// The close box of an application's window kills its process; the console's
// own close box does nothing, and the console goes on taking lines.
TEST_F(Kx6r, ClosingWindowsAsAWindowManagerDoes) {
  std::vector<kframe> ref = closing_frames();
  ASSERT_EQ(ref.size(), 3u);

  enter(con, "run 4");
  Window c2 = find("#1 count2");
  ASSERT_NE(c2, 0u);
  place(c2, 400, 32);
  expect_screen(ref[0], "run 4");
  wm_delete(dpy, c2);
  expect_screen(ref[1], "count2 closed");
  EXPECT_TRUE(kx_wait_for([&] { return kx_find(dpy, "#1 count2") == 0; }));

  wm_delete(dpy, con);
  enter(con, "ps");
  expect_screen(ref[2], "console closed, then ps");
  EXPECT_TRUE(kx_viewable(dpy, con));
}

// Chords from the keyboard: Shift, Caps Lock and Ctrl with a letter, Ctrl
// with a digit (one event, though X also makes the digit's text), Ctrl+Left
// (its code 37 types '%') and Alt+F4 (115, 's'), which leaves the window
// open; the line is no command.
TEST_F(Kx6r, KeyChordsTypeAsHeadless) {
  std::string s =
      "expect #0 >_\nkey shift+a\nkey capslock+a\nkey ctrl+a\nkey ctrl+1\nkey b\nkey ctrl+left\n"
      "key alt+f4\nkey enter\nexpect #0 error!\nshot #0 " +
      dir.at("k.png") + "\n";
  krun_result r = krun_script(dir, s);
  ASSERT_EQ(r.status, 0) << r.err;
  kframe ref = png_read(dir.at("k.png"));
  EXPECT_NE(decode(ref).find(">AAA1b%s "), std::string::npos) << decode(ref);

  xdo({"windowfocus", "--sync", id(con), "key", "shift+a", "Caps_Lock", "a", "Caps_Lock", "ctrl+a",
       "ctrl+1", "b", "ctrl+Left", "alt+F4", "Return"});
  expect_screen(ref, "chords");
  EXPECT_TRUE(kx_viewable(dpy, con));
}

// The invader's fighter moves and fires from the arrow keys and space, as
// its monitor shows.
// A monitor's figure "NAME = DDDD" as a number; -1 when it does not show.
int figure(const kframe& f, const std::string& name) {
  std::string t = decode(f);
  size_t at = t.find(name + " = ");
  return at == std::string::npos ? -1 : std::atoi(t.c_str() + at + name.size() + 3);
}

TEST_F(Kx6r, ArrowsAndSpaceReachTheInvader) {
  enter(con, "run 5");
  Window inv = find("#1 invader");
  ASSERT_NE(inv, 0u);
  place(inv, 400, 32);
  enter(con, "run 6 1");
  Window mon = find("#2 monitor");
  ASSERT_NE(mon, 0u);
  place(mon, 400, 500);
  ASSERT_EQ(figure(watch(mon, [](const kframe& f) { return figure(f, "fx") == 18; }), "fx"), 18);
  // Keys pressed before a stage's first step are forgotten, and the
  // monitor shows a figure a while after it changed: press until it counts.
  auto press = [&](const char* key, auto done) {
    for (int i = 0; i < 40; i++) {
      xdo({"windowfocus", "--sync", id(inv), "key", key});
      for (int j = 0; j < 10; j++, usleep(POLL_MS * 1000))
        if (done(grab(mon))) return true;
    }
    return false;
  };
  int fx = -1;
  EXPECT_TRUE(press("Left", [&](const kframe& f) {
    return (fx = figure(f, "fx")) >= 0 && fx < 18;
  })) << decode(grab(mon));
  int left = fx;
  EXPECT_TRUE(press("Right", [&](const kframe& f) { return figure(f, "fx") > left; }))
      << decode(grab(mon));
  EXPECT_TRUE(press("space", [](const kframe& f) { return figure(f, "ly") > 0; }))
      << decode(grab(mon));
}

// Made larger than its buffer, a window shows the buffer at the top left and
// grey elsewhere; made smaller, the buffer's top-left part.
TEST_F(Kx6r, ResizedWindowKeepsItsBufferAtTheTopLeft) {
  kframe before =
      watch(con, [](const kframe& f) { return decode(f).find(">_") != std::string::npos; });
  ASSERT_EQ(before.w, 320);
  xdo({"windowsize", "--sync", id(con), "400", "360"});
  auto grey_beyond = [&](const kframe& f) {
    if (f.w != 400 || f.h != 360 || differ(before, crop(f, 320, 320)) != 0) return false;
    for (int y = 0; y < f.h; y++)
      for (int x = 0; x < f.w; x++)
        if ((x >= 320 || y >= 320) && f.pix[size_t(y * f.w + x)] != GREY) return false;
    return true;
  };
  EXPECT_TRUE(grey_beyond(watch(con, grey_beyond)));
  xdo({"windowsize", "--sync", id(con), "200", "150"});
  auto top_left = [&](const kframe& f) {
    return f.w == 200 && f.h == 150 && differ(crop(before, 200, 150), f) == 0;
  };
  EXPECT_TRUE(top_left(watch(con, top_left)));
}

// The Mandelbrot picture on the display equals the headless one.
TEST_F(Kx6r, MandelbrotPictureEqualsHeadless) {
  std::string s = "type \"run 2\\n\"\nexpect #1 \"\"\ntype \"run 6 1\\n\"\nexpect #2 \"y = 0384\" "
                  "60000\nshot \"#1 mandel\" " +
                  dir.at("m.png") + "\n";
  krun_result r = krun_script(dir, s, 90000);
  ASSERT_EQ(r.status, 0) << r.err;
  kframe ref = png_read(dir.at("m.png"));
  ASSERT_EQ(ref.w, 512);
  ASSERT_EQ(ref.h, 384);

  enter(con, "run 2");
  Window m = find("#1 mandel");
  ASSERT_NE(m, 0u);
  place(m, 400, 32);
  enter(con, "run 6 1");
  Window mon = find("#2 monitor");
  ASSERT_NE(mon, 0u);
  place(mon, 400, 500);
  bool done = false;
  for (int i = 0; i < 60 * 1000 / POLL_MS / 5 && !done; i++, usleep(5 * POLL_MS * 1000))
    done = decode(grab(mon)).find("y = 0384") != std::string::npos;
  ASSERT_TRUE(done) << decode(grab(mon));
  kframe got = watch(m, [&](const kframe& f) { return differ(ref, f) == 0; });
  EXPECT_EQ(differ(ref, got), 0);
}

class Kx6rLost : public Kx6r {
protected:
  int bound_ms() override { return 10000; }
};

// The X server goes away under the running system: one line on standard
// error, status 1, no hang.
TEST_F(Kx6rLost, LosingTheDisplayEndsTheProgram) {
  enter(con, "run 3");
  ASSERT_NE(find("#1 cube"), 0u);
  XCloseDisplay(dpy);
  dpy = nullptr;
  kill(server.pid, SIGKILL);
  runner.join();
  EXPECT_FALSE(res.killed) << "still running after the display went";
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "kolvar6r: lost the X display\n");
}

} // namespace
