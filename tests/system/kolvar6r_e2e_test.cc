// The real kolvar6r on a real X server (a private Xvfb per test), driven by
// real X clients as a person would drive it: xdotool types and resizes, a
// small Xlib client of ours closes windows as a window manager does, and the
// screen is read back with XGetImage. What the display shows is compared
// pixel for pixel with the frames a scripted headless run paints for the
// same keys.
#include <unistd.h>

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

// Closing windows as a window manager does (the fixture's check).
TEST_F(Kx6r, ClosingWindowsAsAWindowManagerDoes) {
  expect_closing_as_a_window_manager_does();
}

// Chords from the keyboard: Shift, Caps Lock and Ctrl with a letter, Ctrl
// with a digit (one event, though X also makes the digit's text), Ctrl+Left
// (its code 37 types '%'), Alt+F4 (115, 's'), which leaves the window open,
// and Ctrl+Space (its key and its character: two spaces); the line is no
// command.
TEST_F(Kx6r, KeyChordsTypeAsHeadless) {
  expect_chords("key shift+a\nkey capslock+a\nkey ctrl+a\nkey ctrl+1\nkey b\nkey ctrl+left\n"
                "key alt+f4\nkey ctrl+space\nkey x\n",
                "AAA1b%s  x",
                {"shift+a", "Caps_Lock", "a", "Caps_Lock", "ctrl+a", "ctrl+1", "b", "ctrl+Left",
                 "alt+F4", "ctrl+space", "x"},
                "chords");
  EXPECT_TRUE(kx_viewable(dpy, con));
}

class Kx6rFrench : public Kx6r {
protected:
  const char* layout() override { return "fr"; }
};

// On a French AZERTY keyboard, Ctrl or Alt with a digit-row key gives the
// digit whatever the key types unshifted (&, e-acute, minus), and the dead
// circumflex composes: with space it types ^, with e it types e-circumflex,
// which the console never receives; with x, which it does not compose
// with, it types ^x, and twice ^^, as on Windows.
TEST_F(Kx6rFrench, DigitRowChordsAndDeadKeysTypeAsHeadless) {
  expect_chords("key ctrl+1\nkey alt+2\nkey ctrl+6\ntype \"^x^x^^\"\n", "126^x^x^^",
                {"ctrl+ampersand", "alt+eacute", "ctrl+minus", "dead_circumflex", "space",
                 "dead_circumflex", "e", "x", "dead_circumflex", "x", "dead_circumflex",
                 "dead_circumflex"},
                "French chords and dead keys");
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
  std::string s =
      "type \"run 2\\n\"\nexpect #1 \"\"\ntype \"run 6 1\\n\"\nexpect #2 \"y = 0384\" " +
      std::to_string(60000 * KRUN_STRETCH) + "\nshot \"#1 mandel\" " + dir.at("m.png") + "\n";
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
  for (int i = 0; i < 60 * 1000 * KRUN_STRETCH / POLL_MS / 5 && !done;
       i++, usleep(5 * POLL_MS * 1000))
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
  auto t0 = std::chrono::steady_clock::now();
  kill(server.pid, SIGKILL);
  runner.join();
  std::printf("[ figure ] the server killed to the end of the run: %ld ms\n", krun_ms_since(t0));
  EXPECT_FALSE(res.killed) << "still running after the display went";
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "kolvar6r: lost the X display\n");
}

// A window manager's force-quit of an application (xdotool windowkill, as
// xkill does), or its window destroyed by another client (xdotool
// windowclose, XDestroyWindow), kills that process alone, as its close box
// does, with its termination notice; the rest of the system goes on: the
// cube keeps its window and the console its lines.
struct app_end_case {
  const char* name;
  const char* tool; // xdotool command on the application's window
};

void PrintTo(const app_end_case& c, std::ostream* os) {
  *os << c.name;
}

class Kx6rAppEnd : public Kx6r, public ::testing::WithParamInterface<app_end_case> {};

TEST_P(Kx6rAppEnd, EndsOnlyThatProcess) {
  std::vector<kline> lines = {{"run 4", rows_of({">run 4", "", ">_"})},
                              {"run 3", rows_of({">run 4", "", ">run 3", "", ">_"})},
                              {"", "#1 process terminated."}};
  std::string s;
  for (size_t i = 0; i < 2; i++)
    s += "type " + qarg(lines[i].text + "\n") + "\nexpect #0 " + qarg(lines[i].done) + "\n";
  s += "close #1\nexpect #0 " + qarg(lines[2].done) + "\nshot #0 " + dir.at("s.png") + "\n";
  krun_result r = krun_script(dir, s);
  ASSERT_EQ(r.status, 0) << r.err;

  enter(con, "run 4");
  Window c2 = find("#1 count2");
  ASSERT_NE(c2, 0u);
  enter(con, "run 3");
  Window cube = find("#2 cube");
  ASSERT_NE(cube, 0u);
  place(cube, 400, 32);
  auto t0 = std::chrono::steady_clock::now();
  xdo({GetParam().tool, id(c2)});
  expect_screen(png_read(dir.at("s.png")), std::string("count2 ") + GetParam().name);
  std::printf("[ figure ] %s to the termination notice: %ld ms\n", GetParam().tool,
              krun_ms_since(t0));
  EXPECT_FALSE(ended) << res.err;
  EXPECT_EQ(kx_find(dpy, "#1 count2"), 0u);
  kframe a = grab(cube);
  kframe b = watch(cube, [&](const kframe& f) { return !f.pix.empty() && f.pix != a.pix; });
  EXPECT_TRUE(!b.pix.empty() && b.pix != a.pix) << "the cube turns on";
  enter(con, "ps");
  kframe ps =
      watch(con, [](const kframe& f) { return decode(f).find("#2 cube") != std::string::npos; });
  EXPECT_NE(decode(ps).find("#2 cube"), std::string::npos) << decode(ps);
  EXPECT_EQ(decode(ps).find("#1 count"), std::string::npos) << decode(ps);
}

INSTANTIATE_TEST_SUITE_P(Ways, Kx6rAppEnd,
                         ::testing::Values(app_end_case{"killed", "windowkill"},
                                           app_end_case{"destroyed", "windowclose"}),
                         [](const ::testing::TestParamInfo<app_end_case>& i) {
                           return std::string(i.param.name);
                         });

// The console's own client killed, or its window destroyed by another
// client: the system has lost its keyboard and screen, and ends with one
// line and status 1 instead of running on unseen.
struct console_end_case {
  const char* name;
  const char* tool; // xdotool command on the console's window
  const char* line; // standard error
};

void PrintTo(const console_end_case& c, std::ostream* os) {
  *os << c.name;
}

class Kx6rConsoleEnd : public Kx6rLost, public ::testing::WithParamInterface<console_end_case> {};

TEST_P(Kx6rConsoleEnd, EndsTheProgramWithOneLine) {
  enter(con, "run 3");
  ASSERT_NE(find("#1 cube"), 0u);
  auto t0 = std::chrono::steady_clock::now();
  xdo({GetParam().tool, id(con)});
  runner.join();
  std::printf("[ figure ] %s to the end of the run: %ld ms\n", GetParam().tool, krun_ms_since(t0));
  EXPECT_FALSE(res.killed) << "still running after the console's window went";
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Kx6rConsoleEnd,
    ::testing::Values(console_end_case{"killed", "windowkill",
                                       "kolvar6r: the console's X connection was closed by "
                                       "another client\n"},
                      console_end_case{"destroyed", "windowclose",
                                       "kolvar6r: the console's window was destroyed\n"}),
    [](const ::testing::TestParamInfo<console_end_case>& i) { return std::string(i.param.name); });

// Every window names the program in WM_CLASS and the process that shows it
// in _NET_WM_PID, as xprop reads them; without a window manager none of the
// application windows covers the console.
std::string xprop_line(const std::string& out, const std::string& name) {
  size_t at = out.find(name);
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST_F(Kx6r, WindowsNameTheProgramAndItsProcessAndLeaveTheConsoleClear) {
  enter(con, "run 2 3 5 4 6");
  const char* titles[] = {CONSOLE, "#1 mandel", "#2 cube", "#3 invader", "#4 count2", "#5 monitor"};
  XWindowAttributes c;
  ASSERT_TRUE(XGetWindowAttributes(dpy, con, &c));
  for (const char* t : titles) {
    Window w = find(t);
    ASSERT_NE(w, 0u) << t;
    std::string out = tool(server.display,
                           {"xprop", "-id", id(w), "WM_CLASS", "_NET_WM_PID", "WM_CLIENT_MACHINE"});
    EXPECT_EQ(xprop_line(out, "WM_CLASS"), "WM_CLASS(STRING) = \"kolvar6r\", \"Kolvar-6R\"") << t;
    std::string pid = xprop_line(out, "_NET_WM_PID(CARDINAL) = ");
    ASSERT_FALSE(pid.empty()) << out;
    EXPECT_TRUE(krun_runs(pid.substr(pid.find("= ") + 2), KOLVAR_BINARY)) << out;
    EXPECT_NE(xprop_line(out, "WM_CLIENT_MACHINE(STRING) = \""), "") << out;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &a));
    if (w == con) continue;
    bool meets =
        a.x < c.x + c.width && c.x < a.x + a.width && a.y < c.y + c.height && c.y < a.y + a.height;
    EXPECT_FALSE(meets) << t << " at " << a.x << ", " << a.y;
  }
}

std::string name_of(int zoom) {
  return "zoom" + std::to_string(zoom);
}

class Kx6rZoom : public Kx6r, public ::testing::WithParamInterface<int> {
protected:
  std::vector<std::string> args() override { return {"--zoom", std::to_string(GetParam())}; }
  std::vector<std::string> server_args() override { return {"-screen", "0", "2560x1600x24"}; }
};

// Zoomed, the console and a monitor (watching the console, so its frame
// holds still) show the headless frames scaled up; the typed line reaches
// the shell; closing the monitor still kills it.
TEST_P(Kx6rZoom, WindowsShowTheHeadlessFramesAsBlocksAndStillTakeKeysAndCloses) {
  int z = GetParam();
  std::string s = "expect #0 \">_\"\nshot #0 " + dir.at("c.png") +
                  "\ntype \"run 6 0\\n\"\nexpect #1 \"#0 console\"\nshot #0 " + dir.at("r.png") +
                  "\nshot #1 " + dir.at("m.png") + "\n";
  krun_result r = krun_script(dir, s);
  ASSERT_EQ(r.status, 0) << r.err;
  kframe boot = png_read(dir.at("c.png")), ran = png_read(dir.at("r.png")),
         mon_ref = png_read(dir.at("m.png"));
  ASSERT_EQ(boot.w, 320);
  ASSERT_EQ(mon_ref.w, 320);
  ASSERT_EQ(mon_ref.h, 64);

  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, con, &a));
  EXPECT_EQ(a.width, 320 * z);
  EXPECT_EQ(a.height, 320 * z);
  kframe want = zoomed(boot, z);
  EXPECT_EQ(differ(want, watch(con, [&](const kframe& f) { return differ(want, f) == 0; })), 0);

  enter(con, "run 6 0");
  Window mon = find("#1 monitor");
  ASSERT_NE(mon, 0u);
  want = zoomed(ran, z);
  EXPECT_EQ(differ(want, watch(con, [&](const kframe& f) { return differ(want, f) == 0; })), 0);
  ASSERT_TRUE(XGetWindowAttributes(dpy, mon, &a));
  EXPECT_EQ(a.width, 320 * z);
  EXPECT_EQ(a.height, 64 * z);
  want = zoomed(mon_ref, z);
  EXPECT_EQ(differ(want, watch(mon, [&](const kframe& f) { return differ(want, f) == 0; })), 0);

  kx_wm_delete(dpy, mon);
  EXPECT_TRUE(ktest_wait_for([&] { return kx_find(dpy, "#1 monitor") == 0; }));
  auto notice = [&](const kframe& f) {
    kframe one;
    one.w = f.w / z, one.h = f.h / z;
    for (int y = 0; y < one.h; y++)
      for (int x = 0; x < one.w; x++) one.pix.push_back(f.pix[size_t(y * z * f.w + x * z)]);
    return decode(one).find("#1 process terminated.") != std::string::npos;
  };
  EXPECT_TRUE(notice(watch(con, notice)));
}

INSTANTIATE_TEST_SUITE_P(Zooms, Kx6rZoom, ::testing::Values(2, 3),
                         [](const auto& i) { return name_of(i.param); });

// The desktop's Xft.dpi of 192 zooms the windows by 2 with no option;
// --zoom 1 keeps them at their own size.
struct dpi_run {
  std::vector<std::string> args;
  int width; // of the console's client area
};

std::string name_of(const dpi_run& r) {
  return "console" + std::to_string(r.width);
}

void PrintTo(const dpi_run& r, std::ostream* os) {
  *os << "console " << r.width;
  for (const std::string& a : r.args) *os << " " << a;
}

class Kx6rDpi : public Kx6r, public ::testing::WithParamInterface<dpi_run> {
protected:
  std::vector<std::string> args() override { return GetParam().args; }
  const char* resources() override { return "Xft.antialias:\t1\nXft.dpi:\t192\n"; }
};

TEST_P(Kx6rDpi, XftDpiSetsTheZoomUnlessTheOptionSaysOtherwise) {
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy, con, &a));
  EXPECT_EQ(a.width, GetParam().width);
  EXPECT_EQ(a.height, GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Runs, Kx6rDpi,
                         ::testing::Values(dpi_run{{}, 640}, dpi_run{{"--zoom", "1"}, 320},
                                           dpi_run{{"--zoom=3"}, 960}),
                         [](const auto& i) { return name_of(i.param); });

} // namespace

namespace {

// With --view the scheduler view opens beside the console, clear of it.
class Kx6rView : public Kx6r {
protected:
  std::vector<std::string> args() override { return {"--view"}; }
};

TEST_F(Kx6rView, ViewOpensBesideTheConsoleAndItsKeysHoldAndStepTime) {
  Window v = find(VIEW);
  ASSERT_NE(v, 0u);
  XWindowAttributes a{}, c{};
  ASSERT_TRUE(ktest_wait_for([&] { return XGetWindowAttributes(dpy, v, &a) && a.width > 0; }));
  ASSERT_TRUE(XGetWindowAttributes(dpy, con, &c));
  EXPECT_GE(a.x, c.x + c.width) << "the view covers the console";
  v = expect_view_holds_and_steps(v);
  ASSERT_TRUE(XGetWindowAttributes(dpy, v, &a));
  EXPECT_GE(a.x, c.x + c.width) << "the view opened again over the console";
}

// A lesson played on the display as its page says, with the view: each
// hold shows its caption with "(Space goes on)" and waits for Space in the
// view, which answers it; the lesson's own expects hold, its captions go to
// standard output, and its end ends the run with status 0.
class Kx6rLesson : public Kx6r {
protected:
  // The lesson's pictures land in the run's folder.
  Kx6rLesson() {
    EXPECT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
  }
  ~Kx6rLesson() override { EXPECT_EQ(chdir(here), 0); }
  char here[4096] = {};
  std::vector<std::string> args() override {
    return {"--script", std::string(KOLVAR_SOURCE_DIR) + "/docs/lessons/ready-ring.txt"};
  }
  int bound_ms() override { return 90000; }
};

TEST_F(Kx6rLesson, TheReadyRingPlaysOnTheDisplayAndWaitsForSpace) {
  Window v = find(VIEW);
  ASSERT_NE(v, 0u);
  place(v, 400, 0);
  int holds = 0;
  std::string seen;
  for (int looks = 0; looks < 3000 && !ended; looks++) {
    kframe f = grab(v);
    std::string t = f.w > 0 ? decode(f) : "";
    if (t.find("(Space goes on)") == std::string::npos) {
      usleep(POLL_MS * 1000);
      continue;
    }
    seen += t.substr(0, t.find("(Space goes on)")) + "\n";
    holds++;
    usleep(300 * 1000); // it waits: the caption stays
    EXPECT_NE(decode(grab(v)).find("(Space goes on)"), std::string::npos) << "did not wait";
    focus(v);
    xdo({"key", "space"});
    EXPECT_TRUE(ktest_wait_for([&] {
      kframe g = grab(v);
      return ended || g.w == 0 || decode(g).find("(Space goes on)") == std::string::npos;
    })) << "Space did not end the hold";
  }
  EXPECT_EQ(holds, 4);
  for (int i = 0; i < 250 && !ended; i++) usleep(POLL_MS * 1000);
  ASSERT_TRUE(ended) << "the lesson did not end";
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("counter1 now runs about three times"), std::string::npos) << res.out;
  EXPECT_NE(seen.find("counter1 and counter2 never wait"), std::string::npos) << seen;
}

// Every F12 press counts, whatever the view is doing: 400 presses 1 ms
// apart leave it as it was, 401 turn it over. Only plain F12 is the
// host's: Ctrl+F12 types its character, `{`, into the console.
TEST_F(Kx6r, EveryF12PressCountsAndOnlyPlainF12IsTheHosts) {
  for (int n : {400, 401, 400, 401}) {
    SCOPED_TRACE(n);
    bool was = kx_find(dpy, VIEW) != 0;
    focus(con);
    std::vector<std::string> keys = {"key", "--delay", "1"};
    for (int i = 0; i < n; i++) keys.push_back("F12");
    xdo(keys);
    // Settled once a console line has run after the presses: the view
    // has been opened or closed by then, as often as it was pressed.
    enter(con, "cls");
    enter(con, "ps");
    watch(con, [&](const kframe&) { return shows("#0 console"); });
    bool open = was != (n % 2 == 1);
    EXPECT_TRUE(ktest_wait_for([&] { return (kx_find(dpy, VIEW) != 0) == open; }));
    usleep(300 * 1000);
    EXPECT_EQ(kx_find(dpy, VIEW) != 0, open) << "the view did not stay as the presses left it";
  }
  focus(con);
  xdo({"key", "ctrl+F12"});
  watch(con, [&](const kframe&) { return shows(">{"); });
  EXPECT_TRUE(shows(">{")) << decode(grab(con));
  enter(con, "");
}

} // namespace
