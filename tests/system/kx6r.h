// The real kolvar6r on a real X server (a private Xvfb per test), driven by
// real X clients as a person would drive it, and the helpers that compare
// what the display shows with the frames a scripted headless run paints for
// the same keys. Shared by the end-to-end tests of the Linux program and of
// the Windows program under Wine; a fixture says how the program is started
// (launch).
#pragma once
#include <png.h>

#include "tests/host/x11/kx_fixture.h"
// After the fixture: it includes gtest before Xlib.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "program/kscreen.h"
#include "tests/support/ktest_png.h"
#include "tests/system/krun.h"

constexpr int TOOL_MS = 10000; // bound of one run of an X client
constexpr int POLL_MS = 20;    // between two looks at the screen
constexpr int LOOKS = 500;     // looks before a wait gives up (about 10 s)
constexpr int COLS = 40;       // the console's text columns
const char CONSOLE[] = "#0 console (Kolvar-6R)";
constexpr uint32_t GREY = 0xD3D3D3; // what a window shows beyond its buffer

using kframe = ktest_frame;

// An X client run to its end (or killed at the bound) with DISPLAY set;
// its standard output, or "" when it failed. Everything is made before the
// fork, since the test has threads.
inline std::string tool(const std::string& display, const std::vector<std::string>& args) {
  std::string file = krun_on_path(args[0]);
  std::vector<std::string> env = krun_env(display.c_str());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr), envp.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1), dup2(err[1], 2);
    execve(file.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]), close(err[1]);
  krun_result r;
  if (!krun_drain(out[0], err[0], &r, TOOL_MS)) kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? r.out : "";
}

// The title as an anchored extended regular expression (xdotool's --name).
inline std::string rx_exact(const std::string& s) {
  std::string rx = "^";
  for (char c : s) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) rx += '\\';
    rx += c;
  }
  return rx + "$";
}

// A PNG a headless shot wrote, or an empty frame.
inline kframe png_read(const std::string& path) {
  return ktest_png_read(path);
}

inline std::string decode(const kframe& f) {
  if (f.pix.empty()) return "";
  std::string s(size_t(kscreen_text(f.pix.data(), f.w, f.h, nullptr, 0)) + 1, 0);
  kscreen_text(f.pix.data(), f.w, f.h, s.data(), int32_t(s.size()));
  s.pop_back();
  return s;
}

// The console's text with the figures that depend on timing (the ps
// listing's times and queue letter, the termination notice's times)
// replaced by '*'. Rows are COLS characters and a '\n'.
inline std::string masked(std::string t) {
  for (size_t at = 0; at + COLS <= t.size(); at += COLS + 1) {
    size_t hit = t.substr(at, COLS).find("run");
    if (hit == std::string::npos || hit + 4 > COLS) continue;
    char sep = t[at + hit + 3];
    if (sep != ':' && sep != '=') continue;
    for (size_t i = at + hit + 4; i < at + COLS; i++) t[i] = '*';
  }
  return t;
}

// Pixels that differ, leaving out the cells that masked() stars in `ref`.
inline int differ(const kframe& ref, const kframe& got) {
  if (ref.w != got.w || ref.h != got.h) return -1;
  std::string m = ref.w == COLS * 8 ? masked(decode(ref)) : "";
  int n = 0;
  for (int y = 0; y < ref.h; y++)
    for (int x = 0; x < ref.w; x++) {
      size_t cell = size_t(y / 16) * (COLS + 1) + size_t(x / 8);
      if (cell < m.size() && m[cell] == '*') continue;
      n += ref.pix[size_t(y * ref.w + x)] != got.pix[size_t(y * got.w + x)];
    }
  return n;
}

// The rectangle (0, 0, w, h) of a frame.
inline kframe crop(const kframe& f, int w, int h) {
  kframe c;
  c.w = w, c.h = h;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) c.pix.push_back(f.pix[size_t(y * f.w + x)]);
  return c;
}

// Something is drawn: not a blank window (nor one that cannot be read).
inline bool drawn(const kframe& f) {
  for (uint32_t p : f.pix)
    if (p != f.pix[0]) return true;
  return false;
}

// A window can go between the look that found it and the next request; the
// request's answer then shows nothing, which the test's checks see.
inline int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// One command line of a session: typed, then Enter.
struct kline {
  std::string text; // empty: the start-up screen, nothing typed
  std::string done; // console text that shows the line has run, for the headless script
};

// A script line's quoted argument.
inline std::string qarg(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\n')
      q += "\\n";
    else if (c == '\b')
      q += "\\b";
    else if (c == '"' || c == '\\')
      q += '\\', q += c;
    else
      q += c;
  }
  return q + "\"";
}

// Console rows as the window's text shows them, each padded to COLS.
inline std::string rows_of(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows)
    s += (s.empty() ? "" : "\n") + r + std::string(COLS - r.size(), ' ');
  return s;
}

// Each pixel of a frame as a z x z block.
inline kframe zoomed(const kframe& f, int z) {
  kframe g;
  g.w = f.w * z, g.h = f.h * z;
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++) g.pix.push_back(f.pix[size_t(y / z * f.w + x / z)]);
  return g;
}

class Kx6r : public ::testing::Test {
protected:
  kx_server server;
  Display* dpy = nullptr; // the test's own connection
  Window con = 0;         // the console's window
  std::thread runner;
  std::atomic<bool> ended{false};
  krun_result res;
  krun_dir dir;

  virtual int bound_ms() { return 60000; }
  virtual std::vector<std::string> args() { return {}; }        // the program's
  virtual std::vector<std::string> server_args() { return {}; } // Xvfb's
  // The server's resource database (RESOURCE_MANAGER, what xrdb loads)
  // when the program starts; null leaves it empty.
  virtual const char* resources() { return nullptr; }
  // The server's keyboard layout (setxkbmap) before the run; null keeps its own.
  virtual const char* layout() { return nullptr; }
  // How the program is started: the run's options before args() are added.
  virtual krun_opts launch() { return krun_opts{}; }
  // Looks for the console's window at start-up (100 ms each), and the time
  // the program may take to end after exit.
  virtual int start_looks() { return LOOKS / 5; }
  virtual int end_ms() { return 5000; }

  void SetUp() override {
    ASSERT_TRUE(kx_server_start(&server, server_args())) << server.error;
    if (layout() != nullptr) {
      tool(server.display, {"setxkbmap", layout()});
      std::string q = tool(server.display, {"setxkbmap", "-query"});
      ASSERT_NE(q.find(std::string(" ") + layout() + "\n"), std::string::npos) << q;
    }
    dpy = XOpenDisplay(server.display.c_str());
    ASSERT_NE(dpy, nullptr);
    XSetErrorHandler(ignore_error);
    if (const char* r = resources()) {
      XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "RESOURCE_MANAGER", False),
                      XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(r),
                      int(std::strlen(r)));
      XSync(dpy, False);
    }
    krun_opts o = launch();
    o.display = server.display.c_str();
    o.bound_ms = bound_ms();
    for (const std::string& a : args()) o.args.push_back(a);
    runner = std::thread([this, o] {
      res = krun(o);
      ended = true;
    });
    con = find(CONSOLE, start_looks());
    ASSERT_NE(con, 0u) << res.err;
    // Keys typed before the window is mapped and drawn go to no window:
    // a user waits for the prompt, and so does the test.
    // A run that a script plays can end by itself before the console is
    // seen drawn: that is no fault.
    kframe f = watch(con, [this](const kframe& f) { return drawn(f) || ended; });
    ASSERT_TRUE(drawn(f) || (ended && res.status == 0)) << "the console never drew itself\n"
                                                        << res.err;
  }

  // The shell's exit ends a healthy system; a sick one ends when its
  // display goes. The run is over and reaped either way.
  void TearDown() override {
    bool typed = !ended && con != 0;
    if (typed) enter(con, "exit");
    for (int i = 0; i < end_ms() / POLL_MS && !ended; i++) usleep(POLL_MS * 1000);
    if (dpy != nullptr) XCloseDisplay(dpy);
    dpy = nullptr;
    bool by_exit = ended;
    if (!ended) kx_server_stop(&server);
    if (runner.joinable()) runner.join();
    kx_server_stop(&server);
    if (!typed) return;
    EXPECT_TRUE(by_exit) << "exit did not end the run";
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
  }

  static std::string id(Window w) { return std::to_string(w); }

  std::string xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return tool(server.display, args);
  }

  // The window titled exactly `title`, found as xdotool finds it; 0 when
  // none appears within the bound.
  Window find(const std::string& title, int looks = LOOKS / 5) {
    for (int i = 0; i < looks; i++) {
      std::string out = xdo({"search", "--name", rx_exact(title)});
      if (!out.empty()) return Window(std::stoul(out));
      usleep(5 * POLL_MS * 1000);
    }
    return 0;
  }

  // Moves a window clear of the others, as a user would to see it whole:
  // Xvfb keeps no backing store, so an obscured part reads as what covers it.
  void place(Window w, int x, int y) {
    xdo({"windowmove", "--sync", id(w), std::to_string(x), std::to_string(y)});
  }

  kframe grab(Window w) {
    kframe f;
    XWindowAttributes a;
    if (w == 0 || !XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return f;
    f.pix = kx_read(dpy, w, 0, 0, a.width, a.height);
    if (!f.pix.empty()) f.w = a.width, f.h = a.height;
    return f;
  }

  // Looks at the window until cond holds of what it shows; the last look.
  template <typename F>
  kframe watch(Window w, F cond) {
    kframe f;
    for (int i = 0; i < LOOKS; i++) {
      f = grab(w);
      if (cond(f)) break;
      usleep(POLL_MS * 1000);
    }
    return f;
  }

  // Gives the window the keyboard, as the user would.
  virtual void focus(Window w) { xdo({"windowfocus", "--sync", id(w)}); }

  // Focuses the window and types into it with the keyboard (XTEST), then
  // Enter. xdotool's type takes every argument after it as text.
  void enter(Window w, const std::string& line) {
    focus(w);
    xdo({"type", "--delay", "5", line});
    xdo({"key", "Return"});
  }

  // Waits until the console reads as `ref`, then wants the same pixels.
  void expect_screen(const kframe& ref, const std::string& what) {
    std::string want = masked(decode(ref));
    kframe got = watch(con, [&](const kframe& f) { return masked(decode(f)) == want; });
    EXPECT_EQ(masked(decode(got)), want) << what;
    EXPECT_EQ(differ(ref, got), 0) << what;
  }

  // The headless run of the same lines, one shot after each; its frames.
  std::vector<kframe> headless(const std::vector<kline>& lines, const std::string& extra = "") {
    std::string s;
    for (size_t i = 0; i < lines.size(); i++) {
      if (!lines[i].text.empty()) s += "type " + qarg(lines[i].text + "\n") + "\n";
      s += "expect #0 " + qarg(lines[i].done) + "\n";
      s += "shot #0 " + dir.at("s" + std::to_string(i) + ".png") + "\n";
    }
    krun_result r = krun_script(dir, s + extra);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<kframe> out;
    for (size_t i = 0; i < lines.size(); i++)
      out.push_back(png_read(dir.at("s" + std::to_string(i) + ".png")));
    return out;
  }

  // The headless frames of closing windows: after "run 4"; after #1's
  // window is closed (the termination notice); after the console's own
  // window is closed and "ps" typed. Empty when the run failed.
  std::vector<kframe> closing_frames() {
    std::string run4 = rows_of({">run 4", "", ">_"});
    std::string s = "type \"run 4\\n\"\nexpect #0 " + qarg(run4) + "\nshot #0 " + dir.at("c0.png") +
                    "\nclose #1\nexpect #0 " + qarg("#1 process terminated.") + "\nshot #0 " +
                    dir.at("c1.png") + "\nclose #0\ntype \"ps\\n\"\nexpect #0 " +
                    qarg(rows_of({">ps", "#0 console"}).substr(0, COLS + 11)) + "\nshot #0 " +
                    dir.at("c2.png") + "\n";
    krun_result r = krun_script(dir, s);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return {};
    return {png_read(dir.at("c0.png")), png_read(dir.at("c1.png")), png_read(dir.at("c2.png"))};
  }

  // The script's key lines, played headless and then Enter, show `line` on
  // the console; the same chords pressed on the X keyboard (xdotool key
  // names) give the same screen, pixel for pixel.
  void expect_chords(const std::string& keys, const std::string& line,
                     const std::vector<std::string>& pressed, const std::string& what) {
    std::string s =
        "expect #0 >_\n" + keys + "key enter\nexpect #0 error!\nshot #0 " + dir.at("k.png") + "\n";
    krun_result r = krun_script(dir, s);
    ASSERT_EQ(r.status, 0) << r.err;
    kframe ref = png_read(dir.at("k.png"));
    EXPECT_NE(decode(ref).find(">" + line + " "), std::string::npos) << decode(ref);
    focus(con);
    std::vector<std::string> args = {"key"};
    args.insert(args.end(), pressed.begin(), pressed.end());
    args.push_back("Return");
    xdo(args);
    expect_screen(ref, what);
  }

  // The close box of an application's window kills its process; the
  // console's own close box does nothing, and the console goes on taking
  // lines. Each screen equals the headless one.
  void expect_closing_as_a_window_manager_does() {
    std::vector<kframe> ref = closing_frames();
    ASSERT_EQ(ref.size(), 3u);
    enter(con, "run 4");
    Window c2 = find("#1 count2");
    ASSERT_NE(c2, 0u);
    place(c2, 400, 32);
    expect_screen(ref[0], "run 4");
    kx_wm_delete(dpy, c2);
    expect_screen(ref[1], "count2 closed");
    EXPECT_TRUE(ktest_wait_for([&] { return kx_find(dpy, "#1 count2") == 0; }));
    kx_wm_delete(dpy, con);
    enter(con, "ps");
    expect_screen(ref[2], "console closed, then ps");
    EXPECT_TRUE(kx_viewable(dpy, con));
  }

  bool shows(const std::string& text) {
    kframe f = grab(con);
    return f.w > 0 && decode(f).find(text) != std::string::npos;
  }

  static constexpr char VIEW[] = "Kolvar-6R scheduler";

  // A run with --view, its view v: 800 x 480; Space in it holds time (the
  // console echoes nothing), '.' steps the system on until the typed line
  // has been read, Space runs it again; F12 closes the view and the system
  // runs on; F12 in the console opens it again. The view's new window, or 0.
  Window expect_view_holds_and_steps(Window v) {
    const char* title = VIEW;
    XWindowAttributes a{};
    EXPECT_TRUE(ktest_wait_for(
        [&] { return XGetWindowAttributes(dpy, v, &a) && a.map_state == IsViewable; }));
    EXPECT_EQ(a.width, 800);
    EXPECT_EQ(a.height, 480);
    focus(v);
    xdo({"key", "space"});
    usleep(300 * 1000);
    focus(con);
    xdo({"type", "--delay", "5", "ps"});
    usleep(500 * 1000);
    EXPECT_FALSE(shows(">ps")) << "the console ran while time was held";
    focus(v);
    bool read = false;
    for (int i = 0; i < 400 && !read; i++) {
      xdo({"key", "period"});
      read = shows(">ps");
    }
    EXPECT_TRUE(read) << "steps never let the console read the line";
    xdo({"key", "space"});
    xdo({"key", "F12"});
    EXPECT_TRUE(ktest_wait_for([&] { return kx_find(dpy, title) == 0; })) << "F12 left it open";
    enter(con, "");
    watch(con, [&](const kframe&) { return shows("#0 console"); });
    EXPECT_TRUE(shows("#0 console")) << "the system stopped with the view";
    focus(con);
    xdo({"key", "F12"});
    Window again = find(title);
    EXPECT_NE(again, 0u) << "F12 in the console did not open the view again";
    return again;
  }
};
