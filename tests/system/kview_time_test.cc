// The view and time control as a learner meets them, headless, driven by
// scripts: time is never held out of sight, a paused or slowed boot can be
// left, every F12 press counts and only plain F12 is the host's, the - and
// + keys climb the whole ladder, and what a script reads after a control
// of time is the present.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "program/kscreen.h"
#include "program/kview_draw.h"
#include "tests/support/ktest_png.h"
#include "tests/system/krun.h"

namespace {

const std::string VIEW = "\"Kolvar-6R scheduler\"";

krun_result run(const krun_dir& d, const std::vector<std::string>& extra, const std::string& script,
                int bound_ms = 60000) {
  krun_opts o;
  o.args = {"--headless", "--script", d.file("script.txt", script)};
  o.args.insert(o.args.end(), extra.begin(), extra.end());
  o.bound_ms = bound_ms;
  return krun(o);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

std::string text_of(const std::string& png) {
  ktest_frame f = ktest_png_read(png);
  std::vector<char> out(size_t(f.w / 8 + 1) * size_t(f.h / 16) + 1);
  kscreen_text(f.pix.data(), f.w, f.h, out.data(), int32_t(out.size()));
  return out.data();
}

// Closing the view while the learner holds time (Space, or - to 1/100)
// lets the system run at full speed: the console answers at once. Closed
// with its close box or with F12.
TEST(ViewTime, ClosingTheViewReleasesTheLearnersHold) {
  struct kcase {
    const char* what;
    std::string hold, close;
  } cases[] = {
      {"paused, close box", "key space " + VIEW + "\nexpect " + VIEW + " PAUSED\n",
       "close " + VIEW},
      {"paused, F12", "key space " + VIEW + "\nexpect " + VIEW + " PAUSED\n", "key f12 " + VIEW},
      {"slowed 1/100, close box",
       "type @" + VIEW + " \"------\"\nexpect " + VIEW + " \"slowed 1/100\"\n", "close " + VIEW},
  };
  for (const kcase& c : cases) {
    SCOPED_TRACE(c.what);
    krun_dir d;
    krun_result r = run(d, {"--view"},
                        "expect #0 \">_\"\nexpect " + VIEW + " running\n" + c.hold + c.close +
                            "\nwait 100\ntype \"ps\\n\"\nexpect #0 \"#0 console\" 2000\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A script's own pause holds with the view closed until the script
// resumes; the end of the script releases it too.
TEST(ViewTime, AScriptsPauseHoldsUntilItResumes) {
  krun_dir d;
  krun_result r = run(d, {"--view"},
                      "expect #0 \">_\"\npause\nclose " + VIEW +
                          "\nwait 300\ntype \"ps\\n\"\nwait 500\ntext #0\nresume\n"
                          "expect #0 \"#0 console\" 2000\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("#0 console"), std::string::npos) << "time ran while the script held it";
}

// --paused and --slow N boot with the view open and the console's window
// there, banner and prompt; F12 in the console closes the view, and time
// runs at full speed from then on.
TEST(ViewTime, APausedOrSlowedBootCanBeLeft) {
  for (std::vector<std::string> opt :
       {std::vector<std::string>{"--paused"}, std::vector<std::string>{"--slow", "100"},
        std::vector<std::string>{"--slow=100", "--paused"}}) {
    SCOPED_TRACE(opt[0]);
    krun_dir d;
    bool paused = opt.back() == "--paused";
    std::string status = paused ? "PAUSED" : "running slowed 1/100";
    if (opt[0] == "--slow=100") status = "PAUSED slowed 1/100";
    krun_result r = run(d, opt,
                        "expect #0 \"Kolvar-6R console\" 3000\nexpect #0 \">_\" 3000\nexpect " +
                            VIEW + " \"" + status + "\"\nkey f12\nwait 200\ntype \"ps\\n\"\n" +
                            "expect #0 \"#0 console\" 2000\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Every F12 press counts, whatever the view is doing: presses 1 ms apart
// leave it open after an odd number and closed after an even one.
TEST(ViewTime, EveryF12PressCounts) {
  for (int n : {1, 2, 3, 400, 401}) {
    SCOPED_TRACE(n);
    krun_dir d;
    krun_result r = run(d, {},
                        "expect #0 \">_\"\n" + repeat("key f12\n", n) + "wait 1500\nshot " + VIEW +
                            " " + d.at("v.png") + "\n");
    if (n % 2 == 1) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("no window \"Kolvar-6R scheduler\""), std::string::npos) << r.err;
    }
  }
}

// Only plain F12 is the host's: Ctrl+F12 types its character into the
// console ({), Shift+F12 and Alt+F12 open no view.
TEST(ViewTime, OnlyPlainF12IsTheHosts) {
  krun_dir d;
  krun_result r = run(d, {},
                      "expect #0 \">_\"\nkey ctrl+f12\nexpect #0 \">{_\"\nkey shift+f12\n"
                      "key alt+f12\nkey rctrl+f12\nwait 1000\nshot " +
                          VIEW + " " + d.at("v.png") + "\n");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no window \"Kolvar-6R scheduler\""), std::string::npos) << r.err;
}

// - makes time slower and + faster through 1, 2, 5, 10, 20, 50, 100, and
// no further at either end.
TEST(ViewTime, MinusAndPlusClimbTheWholeLadder) {
  krun_dir d;
  std::string script = "expect #0 \">_\"\nexpect " + VIEW + " \"running at full speed\"\n";
  for (const char* n : {"2", "5", "10", "20", "50", "100", "100"})
    script += "type @" + VIEW + " -\nexpect " + VIEW + " \"running slowed 1/" + n + " \"\n";
  for (const char* n : {"50", "20", "10", "5", "2"})
    script += "type @" + VIEW + " +\nexpect " + VIEW + " \"running slowed 1/" + n + " \"\n";
  script += "type @" + VIEW + " =\nexpect " + VIEW + " \"running at full speed\"\n";
  script += "type @" + VIEW + " +\nwait 200\nexpect " + VIEW + " \"running at full speed\"\n";
  krun_result r = run(d, {"--view"}, script);
  EXPECT_EQ(r.status, 0) << r.err;
}

// After view, pause, step, slow and resume, the next shot reads a frame
// painted after the command took effect: the view shows the processes
// that run at once, each step changes what it shows, and its status line
// says what the last command did.
TEST(ViewTime, ScriptsSeeThePresent) {
  krun_dir d;
  std::string script = "expect #0 \">_\"\ntype \"run 2 1 4\\n\"\nwait 1000\nview\nshot " + VIEW +
                       " " + d.at("v.png") + "\npause\nshot " + VIEW + " " + d.at("p.png") + "\n";
  for (int i = 0; i < 6; i++)
    script += "step\nshot " + VIEW + " " + d.at("s" + std::to_string(i) + ".png") + "\n";
  script += "slow 20\nshot " + VIEW + " " + d.at("slow.png") + "\nresume\nshot " + VIEW + " " +
            d.at("r.png") + "\n";
  krun_result r = run(d, {}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string v = text_of(d.at("v.png"));
  EXPECT_NE(v.find("#1 mandel"), std::string::npos) << v;
  EXPECT_NE(v.find("#2 counter1"), std::string::npos) << v;
  EXPECT_NE(text_of(d.at("p.png")).find("PAUSED at full speed"), std::string::npos);
  ktest_frame prev = ktest_png_read(d.at("p.png"));
  for (int i = 0; i < 6; i++) {
    ktest_frame f = ktest_png_read(d.at("s" + std::to_string(i) + ".png"));
    EXPECT_NE(f.pix, prev.pix) << "the frame after step " << i + 1 << " is the one before it";
    prev = f;
  }
  EXPECT_NE(text_of(d.at("slow.png")).find("PAUSED slowed 1/20"), std::string::npos);
  EXPECT_NE(text_of(d.at("r.png")).find("running slowed 1/20"), std::string::npos);
}

// A view opened while time stands still shows every process as it stands
// (the kernel thread, held, takes their census), stopped ones included.
TEST(ViewTime, AViewOpenedWhilePausedShowsEveryProcess) {
  krun_dir d;
  krun_result r =
      run(d, {},
          "expect #0 \">_\"\ntype \"run 2 1 4\\nstop 2\\n\"\nwait 1000\npause\nview\nshot " + VIEW +
              " " + d.at("v.png") + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string v = text_of(d.at("v.png"));
  EXPECT_NE(v.find("#0 console"), std::string::npos) << v;
  EXPECT_NE(v.find("#1 mandel    a"), std::string::npos) << v;
  EXPECT_NE(v.find("#2 counter1  s"), std::string::npos) << v;
  EXPECT_NE(v.find("#3 counter2"), std::string::npos) << v;
  EXPECT_NE(v.find("PAUSED"), std::string::npos) << v;
}

// say shows its caption in the view's caption row and prints it on
// standard output; hold, headless, goes on at once.
TEST(ViewTime, SayShowsACaptionAndHoldGoesOnHeadless) {
  krun_dir d;
  std::string longest(KVIEW_CAPTION, 'x');
  krun_result r = run(d, {"--view"},
                      "expect #0 \">_\"\nsay \"The console waits for keys\"\nshot " + VIEW + " " +
                          d.at("a.png") + "\nhold\nsay " + longest + "\nshot " + VIEW + " " +
                          d.at("b.png") + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The console waits for keys\n" + longest + "\n");
  auto row = [&](const std::string& png) {
    std::string t = text_of(png);
    size_t at = 0;
    for (int i = 0; i < KVIEW_CAPTION_ROW; i++) at = t.find('\n', at) + 1;
    return t.substr(at, t.find('\n', at) - at);
  };
  EXPECT_EQ(row(d.at("a.png")).substr(0, 26), "The console waits for keys");
  EXPECT_EQ(row(d.at("b.png")), longest);
}

// WCAG's contrast of two colours 0x00RRGGBB, 1 to 21.
double contrast(uint32_t a, uint32_t b) {
  auto lum = [](uint32_t c) {
    double l = 0;
    const double w[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; i++) {
      double v = double(c >> (16 - 8 * i) & 0xFF) / 255;
      l += w[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return l;
  };
  double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The view with 15 processes, at 1x: every lane has a colour no other has,
// every pixel of text (the columns of labels, the status line, the rows
// below the lanes) stands 4.5:1 and more against the black it is on, and
// at 20 ms a pixel a lane that ran next to nothing (the console) lights
// far less of its bar than one that ran a tenth of the time.
TEST(ViewTime, LegibleAt1xWithFifteenProcesses) {
  krun_dir d;
  std::string script = "expect #0 \">_\"\ntype \"run 1 2 3 4 5 6\\n\"\nwait 300\n"
                       "type \"run 3 4 1 4 1 4\\n\"\nwait 300\ntype \"run 1 4 3\\n\"\n"
                       "wait 1500\nshot " +
                       VIEW + " " + d.at("fine.png") + "\ntype @" + VIEW + " \"]]]\"\nexpect " +
                       VIEW + " \"1 px = 20 ms\"\nwait 1500\nshot " + VIEW + " " +
                       d.at("coarse.png") + "\n";
  krun_result r = run(d, {"--view"}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  ktest_frame f = ktest_png_read(d.at("fine.png"));
  ASSERT_EQ(f.w, KVIEW_W);
  std::string t = text_of(d.at("fine.png"));
  std::set<uint32_t> colours;
  for (int s = 0; s < 16; s++) {
    int row = KVIEW_LANE_ROW + s;
    uint32_t c = 0;
    for (int y = row * KVIEW_ROW; y < (row + 1) * KVIEW_ROW && c == 0; y++)
      for (int x = 0; x < 8 && c == 0; x++) c = f.at(x, y);
    EXPECT_EQ(c, kview_colour(s)) << "lane " << s;
    colours.insert(c);
  }
  EXPECT_EQ(colours.size(), 16u) << "two lanes share a colour\n" << t;
  int low = 0;
  for (int y = 0; y < KVIEW_H; y++) {
    bool lanes = y >= KVIEW_LANE_ROW * KVIEW_ROW && y < (KVIEW_LANE_ROW + 17) * KVIEW_ROW;
    int to = lanes || y >= KVIEW_QUEUE_ROW * KVIEW_ROW + 2 * KVIEW_ROW ? KVIEW_GX : KVIEW_W;
    if (y >= KVIEW_LEGEND_ROW * KVIEW_ROW) to = KVIEW_W;
    for (int x = 0; x < to; x++)
      if (f.at(x, y) != 0 && contrast(f.at(x, y), 0) < 4.5) low++;
  }
  EXPECT_EQ(low, 0) << "pixels of text below 4.5:1";

  ktest_frame c = ktest_png_read(d.at("coarse.png"));
  auto lit = [&](int s) {
    int n = 0, y0 = (KVIEW_LANE_ROW + s) * KVIEW_ROW;
    for (int y = y0 + KVIEW_BAR_Y0; y < y0 + KVIEW_BAR_Y1; y++)
      for (int x = KVIEW_GX; x < KVIEW_GX + KVIEW_GW; x++) {
        uint32_t p = c.at(x, y);
        // Brightness of the pixel against the lane's own colour.
        n += int(((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) * 100 /
                 std::max(1u, (kview_colour(s) >> 16 & 0xFF) + (kview_colour(s) >> 8 & 0xFF) +
                                  (kview_colour(s) & 0xFF)));
      }
    return n;
  };
  int console = lit(0), counter = lit(9);
  std::printf("lit at 20 ms a pixel: console %d, counter1 (#9) %d\n", console, counter);
  EXPECT_LT(console * 2, counter) << text_of(d.at("coarse.png"));
}

} // namespace
