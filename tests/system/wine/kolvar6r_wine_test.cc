// The Windows program, kolvar6r.exe, under Wine on a private Xvfb per test,
// each run in a fresh Wine prefix (scripts/wine-run.sh), driven with
// xdotool and read back from the X server as on Linux. What it shows is
// compared with the frames the Linux program's headless runs paint for the
// same keys; its answers to bad input with the Linux program's.
#include "tests/system/kx6r.h"
// After the fixture: it includes gtest before Xlib.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The runs under Wine show on the test's server, not on one of their own.
const bool keep_display = setenv("KOLVAR_WINE_DISPLAY", "keep", 1) == 0;

bool have_exe() {
  return keep_display && access(KOLVAR_WIN64_EXE, R_OK) == 0;
}

const char NO_EXE[] =
    "no " KOLVAR_WIN64_EXE ": cmake --preset win64 && cmake --build --preset win64";

krun_opts wine(const std::vector<std::string>& args = {}) {
  krun_opts o;
  o.program = KOLVAR_WINE_RUN;
  o.args = {KOLVAR_WIN64_EXE};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.bound_ms = 120000;
  return o;
}

// A Wine prefix is booted before the program starts.
class Wine6r : public Kx6r {
protected:
  krun_opts launch() override { return wine(); }
  int bound_ms() override { return 180000; }
  int start_looks() override { return 600; }
  int end_ms() override { return 30000; }

  // Wine moves its focus with a click in the window; an X focus change alone
  // leaves the Windows focus where it was.
  void focus(Window w) override {
    xdo({"mousemove", "--window", id(w), "4", "4", "click", "1"});
    xdo({"windowfocus", "--sync", id(w)});
  }

  void SetUp() override {
    if (!have_exe()) GTEST_SKIP() << NO_EXE;
    Kx6r::SetUp();
  }

  // The client size of a window as xwininfo reports it.
  std::string size_of(Window w) {
    std::string info = tool(server.display, {"xwininfo", "-id", id(w)});
    size_t a = info.find("Width: "), b = info.find("Height: ");
    if (a == std::string::npos || b == std::string::npos) return info;
    return std::to_string(std::atoi(info.c_str() + a + 7)) + "x" +
           std::to_string(std::atoi(info.c_str() + b + 8));
  }
};

TEST_F(Wine6r, ConsoleIsA320By320WindowTitledWithItsSlotAndName) {
  std::string info = tool(server.display, {"xwininfo", "-id", id(con)});
  EXPECT_NE(info.find("\"#0 console (Kolvar-6R)\""), std::string::npos) << info;
  EXPECT_EQ(size_of(con), "320x320");
}

// Typed lines echo and answer as on Linux, pixel for pixel.
TEST_F(Wine6r, SessionScreensEqualTheHeadlessFrames) {
  std::vector<kline> lines = {
      {"", ">_"},
      {"help", "exit     - exit Kolvar-6R."},
      {"app", "#6 monitor"},
      {"ps", "#0 console "},
      {"col 7 0", rows_of({">col 7 0", "", ">_"})},
      {"xyz", "error!"},
  };
  std::vector<kframe> ref = headless(lines);
  for (size_t i = 0; i < lines.size(); i++) {
    ASSERT_EQ(ref[i].w, 320) << lines[i].text;
    if (!lines[i].text.empty()) enter(con, lines[i].text);
    expect_screen(ref[i], "after \"" + lines[i].text + "\"");
  }
}

struct kapp_win {
  const char* line;  // typed into the console
  const char* title; // of the window it opens
  bool steady;       // its pixels do not depend on timing
};

// Every application's window opens with its title and the size of its
// buffer; those whose picture does not move with time show the headless
// picture, the counter's digits aside.
TEST_F(Wine6r, ApplicationWindowsOpenWithTheirTitlesAndSizes) {
  const kapp_win apps[] = {
      {"run 4", "#1 count2", true},   {"run 3", "#2 cube", false},
      {"run 5", "#3 invader", false}, {"run 6 9", "#4 monitor", true},
      {"run 2", "#5 mandel", false},
  };
  std::string s;
  for (size_t i = 0; i < std::size(apps); i++)
    s += std::string("type ") + qarg(std::string(apps[i].line) + "\n") + "\nexpect \"" +
         apps[i].title + "\" \"\"\nshot \"" + apps[i].title + "\" " +
         dir.at("a" + std::to_string(i) + ".png") + "\n";
  krun_result r = krun_script(dir, s);
  ASSERT_EQ(r.status, 0) << r.err;
  int y = 32;
  for (size_t i = 0; i < std::size(apps); i++) {
    const kapp_win& a = apps[i];
    kframe ref = png_read(dir.at("a" + std::to_string(i) + ".png"));
    ASSERT_GT(ref.w, 0) << a.title;
    enter(con, a.line);
    Window w = find(a.title);
    ASSERT_NE(w, 0u) << a.title << "\n" << decode(grab(con));
    place(w, 400, y);
    y += ref.h + 40;
    EXPECT_EQ(size_of(w), std::to_string(ref.w) + "x" + std::to_string(ref.h)) << a.title;
    if (!a.steady) continue;
    // The counter's figure runs: only its cells stay out of the comparison.
    auto same = [&](const kframe& f) {
      if (f.w != ref.w || f.h != ref.h) return false;
      std::string t = decode(ref), u = decode(f);
      size_t cols = size_t(ref.w / 8) + 1;
      for (int py = 0; py < ref.h; py++)
        for (int px = 0; px < ref.w; px++) {
          size_t cell = size_t(py / 16) * cols + size_t(px / 8);
          bool digit = (cell < t.size() && std::isdigit(uint8_t(t[cell]))) ||
                       (cell < u.size() && std::isdigit(uint8_t(u[cell])));
          if (!digit && ref.pix[size_t(py * ref.w + px)] != f.pix[size_t(py * f.w + px)])
            return false;
        }
      return true;
    };
    EXPECT_TRUE(same(watch(w, same))) << a.title << ": " << decode(grab(w));
  }
}

// The Mandelbrot picture (extended precision) is the Linux one to the bit.
TEST_F(Wine6r, MandelbrotPictureEqualsHeadless) {
  std::string s = "type \"run 2\\n\"\nexpect #1 \"\"\ntype \"run 6 1\\n\"\nexpect #2 \"y = 0384\" "
                  "60000\nshot \"#1 mandel\" " +
                  dir.at("m.png") + "\n";
  krun_result r = krun_script(dir, s, 90000);
  ASSERT_EQ(r.status, 0) << r.err;
  kframe ref = png_read(dir.at("m.png"));
  ASSERT_EQ(ref.w, 512);
  enter(con, "run 2");
  Window m = find("#1 mandel");
  ASSERT_NE(m, 0u);
  place(m, 400, 32);
  EXPECT_EQ(size_of(m), "512x384");
  enter(con, "run 6 1");
  Window mon = find("#2 monitor");
  ASSERT_NE(mon, 0u);
  place(mon, 400, 500);
  bool done = false;
  for (int i = 0; i < 90 * 1000 / POLL_MS / 5 && !done; i++, usleep(5 * POLL_MS * 1000))
    done = decode(grab(mon)).find("y = 0384") != std::string::npos;
  ASSERT_TRUE(done) << decode(grab(mon));
  kframe got = watch(m, [&](const kframe& f) { return differ(ref, f) == 0; });
  EXPECT_EQ(differ(ref, got), 0);
}

// The close box of an application's window (WM_DELETE_WINDOW, which Wine
// turns into WM_CLOSE) kills its process with the termination notice; the
// console's own close box does nothing. Each screen equals the headless one.
TEST_F(Wine6r, ClosingWindowsAsAWindowManagerDoes) {
  expect_closing_as_a_window_manager_does();
}

// Chords of either side's Shift, Ctrl and Alt with a letter, Ctrl+Left,
// Alt+F4 (which leaves the window open) and Ctrl+Space (its key and its
// character: two spaces) type as the headless keys do.
TEST_F(Wine6r, KeyChordsTypeAsHeadless) {
  expect_chords("key shift+a\nkey rshift+b\nkey ctrl+c\nkey rctrl+d\nkey alt+e\nkey ralt+f\n"
                "key capslock+g\nkey ctrl+left\nkey alt+f4\nkey ctrl+space\nkey x\n",
                "ABCDEFG%s  x",
                {"shift+a", "Shift_R+b", "ctrl+c", "Control_R+d", "alt+e", "Alt_R+f", "Caps_Lock",
                 "g", "Caps_Lock", "ctrl+Left", "alt+F4", "ctrl+space", "x"},
                "chords");
  EXPECT_TRUE(kx_viewable(dpy, con));
}

// On a German layout AltGr+Q types '@'. Windows reports AltGr as left Ctrl
// with right Alt, and the key-down then gives the key's code ('Q') before
// the character message's '@'. Wine 8 reports the X server's AltGr
// (ISO_Level3_Shift) as a key of its own (VK 0xE4) and sets neither Ctrl nor
// Alt, so under Wine the character message alone reaches the window: the
// line reads "@", as the headless '@' key without modifiers.
class Wine6rDe : public Wine6r {
protected:
  const char* layout() override { return "de"; }
};

// The AltGr key itself (RALT, keycode 108), as a keyboard sends it: xdotool
// would press ISO_Level3_Shift on the layout's other key, LVL3.
TEST_F(Wine6rDe, AltGrTypesTheLayoutsCharacter) {
  std::vector<kframe> ref = headless({{"", ">_"}, {"@", "error!"}});
  ASSERT_EQ(ref[1].w, 320);
  focus(con);
  KeyCode altgr = 108, q = XKeysymToKeycode(dpy, XK_q), ret = XKeysymToKeycode(dpy, XK_Return);
  for (auto [kc, down] :
       {std::pair{altgr, true}, {q, true}, {q, false}, {altgr, false}, {ret, true}, {ret, false}}) {
    XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
    XSync(dpy, False);
    usleep(20000);
  }
  expect_screen(ref[1], "AltGr+Q, Enter");
}

// Bad input: the same one-line messages and statuses as the Linux program.
TEST(WineInput, BadInputIsAnsweredAsOnLinux) {
  if (!have_exe()) GTEST_SKIP() << NO_EXE;
  krun_dir d;
  std::string bad = d.file("bad.txt", "type \"ps\\n\"\nfrobnicate 3\n");
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--script", bad},
      {"--headless", "--script", d.at("missing.txt")},
      {"--headless", "--script", bad},
  };
  for (const std::vector<std::string>& args : cases) {
    krun_opts lin;
    lin.args = args;
    krun_result want = krun(lin), got = krun(wine(args));
    EXPECT_NE(want.status, 0) << args[0];
    EXPECT_EQ(got.status, want.status) << args.back();
    EXPECT_EQ(got.err, want.err) << args.back();
    EXPECT_EQ(got.out, want.out) << args.back();
  }
}

// Headless with a script: shots through the Windows Imaging Component are
// the Linux program's PNG pictures, pixel for pixel; text goes to standard
// output; the end of the script ends the program with status 0.
TEST(WineInput, HeadlessScriptShotsEqualLinux) {
  if (!have_exe()) GTEST_SKIP() << NO_EXE;
  krun_dir lin_dir, win_dir;
  auto script = [](const krun_dir& d) {
    return "type \"help\\nrun 2\\nrun 6 1\\n\"\nexpect #2 \"y = 0384\" 60000\nshot #0 " +
           d.at("c.png") + "\nshot \"#1 mandel\" " + d.at("m.png") + "\ntext #0\n";
  };
  krun_result want = krun_script(lin_dir, script(lin_dir), 90000);
  ASSERT_EQ(want.status, 0) << want.err;
  krun_opts o = wine({"--headless", "--script", win_dir.file("script.txt", script(win_dir))});
  krun_result got = krun(o);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  for (const char* f : {"c.png", "m.png"}) {
    kframe a = png_read(lin_dir.at(f)), b = png_read(win_dir.at(f));
    ASSERT_GT(a.w, 0) << f;
    EXPECT_EQ(differ(a, b), 0) << f;
  }
  EXPECT_EQ(masked(got.out), masked(want.out));
}

// The scheduler view of the Windows program: F12 in the console opens it,
// its keys hold and step time, F12 closes it, and the system runs on
// without it. Without a window manager Wine stacks a new window where
// Windows would, over the console: it is moved clear first, as a user
// would, so that clicks reach the window meant.
TEST_F(Wine6r, ViewKeysHoldAndStepTimeAndF12ClosesIt) {
  focus(con);
  xdo({"key", "F12"});
  Window v = find(VIEW);
  ASSERT_NE(v, 0u);
  place(v, 400, 32);
  v = expect_view_holds_and_steps(v);
  // Closed again before the exit: a window that Wine places and activates
  // late can take the click and the keys the exit is typed with.
  if (v == 0) return;
  place(v, 400, 32);
  focus(v);
  xdo({"key", "F12"});
  EXPECT_TRUE(ktest_wait_for([&] { return kx_find(dpy, VIEW) == 0; })) << "F12 left it open";
}

// A script on the Windows desktop, not only headless: it types into the
// system's windows (a chord with its modifiers, Ctrl+F12 types {), reads
// their frames and the view's, shows a caption, and its end ends the run.
class Wine6rScript : public Wine6r {
protected:
  krun_opts launch() override {
    return wine({"--script", dir.file("script.txt",
                                      "expect #0 \">_\"\ntype \"run 3\\n\"\nview\n"
                                      "say \"hello from Windows\"\nexpect \"Kolvar-6R scheduler\" "
                                      "\"#1 cube\" 20000\nkey ctrl+f12\nexpect #0 \">{\"\n"
                                      "key backspace\ntype \"ps\\n\"\nexpect #0 \"#1 cube\"\n"
                                      "shot \"Kolvar-6R scheduler\" " +
                                          dir.at("v.png") + "\ntext #0\n")});
  }
};

TEST_F(Wine6rScript, PlaysOnTheDesktopAndEndsWithItsScript) {
  for (int i = 0; i < 3000 && !ended; i++) usleep(POLL_MS * 1000);
  ASSERT_TRUE(ended) << "the script did not end the run";
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.out.find("hello from Windows\n"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("#1 cube"), std::string::npos) << res.out;
  EXPECT_EQ(png_read(dir.at("v.png")).w, 800);
}

// The program starts on Windows 10 releases before 1703: its import table
// names none of the DPI functions those lack (they are looked up when it
// runs), and it still imports USER32 (the end-to-end tests above run it).
TEST(WineImports, NoFunctionOfALaterWindows10IsImported) {
  if (!have_exe()) GTEST_SKIP() << NO_EXE;
  std::string table = tool("", {"x86_64-w64-mingw32-objdump", "-p", KOLVAR_WIN64_EXE});
  ASSERT_NE(table.find("DLL Name: USER32.dll"), std::string::npos) << table.substr(0, 2000);
  for (const char* name :
       {"SetProcessDpiAwarenessContext", "GetDpiForWindow", "AdjustWindowRectExForDpi"})
    EXPECT_EQ(table.find(name), std::string::npos) << name << " is imported";
}

} // namespace
