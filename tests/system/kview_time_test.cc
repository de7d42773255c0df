// The view and time control as a learner meets them, headless, driven by
// scripts: time is never held out of sight, a paused or slowed boot can be
// left, every F12 press counts and only plain F12 is the host's, the - and
// + keys climb the whole ladder, and what a script reads after a control
// of time is the present.
#include <gtest/gtest.h>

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

} // namespace
