// The lessons of docs/lessons/, each played headless as its page says a
// learner plays it on the desktop: the script runs to its end (its own
// expects hold), prints its captions, shoots every picture its page shows
// and no other, and the pictures show what the page says of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program/kscreen.h"
#include "program/kview_draw.h"
#include "tests/support/ktest_png.h"
#include "tests/system/krun.h"

namespace {

const std::string LESSONS = std::string(KOLVAR_SOURCE_DIR) + "/docs/lessons/";

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Lines of text that begin with `head`, the rest of each.
std::vector<std::string> lines_after(const std::string& text, const std::string& head) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size()));
  return out;
}

// Every piece of text between `open` and the next `close` after it.
std::vector<std::string> between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> out;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// One lane as the view's text shows it: queue letter, the label's columns
// and the CPU share.
struct klane {
  char letter = 0;
  std::string rest;
  int cpu = -1;
};

std::string text_of(const ktest_frame& f) {
  std::vector<char> out(size_t(f.w / 8 + 1) * size_t(f.h / 16) + 1);
  kscreen_text(f.pix.data(), f.w, f.h, out.data(), int32_t(out.size()));
  return out.data();
}

// Lanes by name ("#1 counter1", "idle"), from the label columns.
std::map<std::string, klane> lanes_of(const std::string& text) {
  std::map<std::string, klane> lanes;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    if (row.size() < 33 || (row[0] != '#' && row.rfind("idle ", 0) != 0)) continue;
    size_t pc = row.find('%');
    if (pc == std::string::npos || pc > 33) continue;
    std::string name = row.substr(0, 12);
    name.erase(name.find_last_not_of(' ') + 1);
    klane l;
    l.letter = row[13];
    l.rest = row.substr(0, 33);
    l.cpu = std::atoi(row.substr(pc - 3, 3).c_str());
    lanes[name] = l;
  }
  return lanes;
}

struct played {
  krun_result r;
  std::map<std::string, ktest_frame> shots;
};

// Plays a lesson headless in a folder of its own, where its pictures land.
played play(const krun_dir& d, const std::string& name) {
  played p;
  std::string script = slurp(LESSONS + name + ".txt");
  char here[4096];
  EXPECT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(chdir(d.path.c_str()), 0);
  krun_opts o;
  o.args = {"--headless", "--script", LESSONS + name + ".txt"};
  o.bound_ms = 90000;
  p.r = krun(o);
  EXPECT_EQ(chdir(here), 0);
  for (std::string f : lines_after(script, "shot ")) {
    f = f.substr(f.rfind(' ') + 1);
    p.shots[f] = ktest_png_read(d.at(f));
  }
  // The page shows exactly the pictures the script shoots.
  std::set<std::string> page;
  for (const std::string& f : between(slurp(LESSONS + name + ".md"), "](", ")"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".png") page.insert(f);
  std::set<std::string> shots;
  for (const auto& [f, frame] : p.shots) shots.insert(f);
  EXPECT_EQ(page, shots) << name << ": the page's pictures are not the script's shots";
  // Every caption is printed, in order, on standard output.
  for (const std::string& c : between(script, "\nsay \"", "\""))
    EXPECT_NE(p.r.out.find(c + "\n"), std::string::npos) << c;
  return p;
}

TEST(Lessons, TheReadyRingAndTheTimeSlice) {
  krun_dir d;
  played p = play(d, "ready-ring");
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  auto one = lanes_of(text_of(p.shots["ready-ring-1.png"]));
  EXPECT_EQ(one["#1 counter1"].letter, 'a');
  EXPECT_EQ(one["#2 counter2"].letter, 'a');
  EXPECT_NE(one["#1 counter1"].rest.find("4ms"), std::string::npos);
  EXPECT_LE(std::abs(one["#1 counter1"].cpu - one["#2 counter2"].cpu), 10) << "the same share";
  EXPECT_EQ(one["#0 console"].letter, 'w');
  std::string two = text_of(p.shots["ready-ring-2.png"]),
              three = text_of(p.shots["ready-ring-3.png"]);
  EXPECT_NE(two.find("next"), std::string::npos);
  EXPECT_NE(two, three) << "a step changed nothing";
  auto four = lanes_of(text_of(p.shots["ready-ring-4.png"]));
  EXPECT_NE(four["#1 counter1"].rest.find("12ms"), std::string::npos) << four["#1 counter1"].rest;
  EXPECT_GE(four["#1 counter1"].cpu, 2 * four["#2 counter2"].cpu) << "about three times";
}

TEST(Lessons, TimerWaitsTheCubesRhythm) {
  krun_dir d;
  played p = play(d, "timer-waits");
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  // The script's own expect waited for the cube in the timer queue (w); the
  // shot a moment later may catch it drawing its next frame (a), as it often
  // does where a sanitizer slows the drawing.
  auto one = lanes_of(text_of(p.shots["timer-waits-1.png"]));
  EXPECT_NE(std::string("wa").find(one["#1 cube"].letter), std::string::npos);
  EXPECT_GE(one["idle"].cpu, 60) << "the kernel sleeps between the frames";
  // At 1 ms a pixel the cube's turns begin 50 columns apart.
  const ktest_frame& f = p.shots["timer-waits-2.png"];
  std::string t = text_of(f);
  ASSERT_NE(t.find("1 px = 1 ms"), std::string::npos);
  int row = -1, r = 0;
  for (std::istringstream in(t); std::getline(in, t); r++)
    if (t.rfind("#1 cube", 0) == 0) row = r;
  ASSERT_GE(row, 0);
  std::vector<int> starts;
  int y = row * KVIEW_ROW + KVIEW_BAR_Y1 - 1;
  for (int x = KVIEW_GX + 1; x < KVIEW_GX + KVIEW_GW; x++)
    if (f.at(x, y) != 0 && f.at(x - 1, y) == 0) starts.push_back(x);
  ASSERT_GE(starts.size(), 5u);
  // A wake seldom comes more than a few ms late, even on a loaded machine,
  // and the one after a late wake comes early by as much: the gaps' median
  // is the rhythm.
  std::vector<int> gaps;
  for (size_t i = 1; i < starts.size(); i++) {
    gaps.push_back(starts[i] - starts[i - 1]);
    EXPECT_GE(gaps.back(), 40) << i;
  }
  std::sort(gaps.begin(), gaps.end());
  int median = gaps[gaps.size() / 2];
  EXPECT_GE(median, 49);
  EXPECT_LE(median, 54);
  EXPECT_NE(text_of(p.shots["timer-waits-3.png"]).find("PAUSED"), std::string::npos);
}

TEST(Lessons, StopContAndKillMoveAProcessBetweenTheQueues) {
  krun_dir d;
  played p = play(d, "queues");
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  std::string one = text_of(p.shots["queues-1.png"]);
  EXPECT_EQ(lanes_of(one)["#2 counter1"].letter, 's');
  EXPECT_NE(one.find("stop  1"), std::string::npos);
  EXPECT_EQ(lanes_of(text_of(p.shots["queues-2.png"]))["#2 counter1"].letter, 'a');
  auto three = lanes_of(text_of(p.shots["queues-3.png"]));
  EXPECT_EQ(three.count("#1 cube"), 0u) << "the killed cube's lane is still there";
  EXPECT_EQ(three.count("#2 counter1"), 1u);
}

TEST(Lessons, MemoryAsApplicationsStartAndEnd) {
  krun_dir d;
  played p = play(d, "memory");
  ASSERT_EQ(p.r.status, 0) << p.r.err;
  std::vector<long> use;
  for (const std::string& u : between(p.r.out, "use=", " ")) use.push_back(std::stol(u));
  ASSERT_EQ(use.size(), 3u) << p.r.out;
  EXPECT_GE(use[1] - use[0], 512 * 384 * 4) << "mandel's window";
  EXPECT_EQ(use[2], use[0]) << "mandel's space was not swept whole";
}

// The README lists every lesson, and every lesson has its page and script.
TEST(Lessons, TheReadmeListsEveryLesson) {
  std::string readme = slurp(std::string(KOLVAR_SOURCE_DIR) + "/README.md");
  for (const char* name : {"ready-ring", "timer-waits", "queues", "memory", "own-app"}) {
    EXPECT_NE(readme.find(std::string("docs/lessons/") + name + ".md"), std::string::npos) << name;
    EXPECT_FALSE(slurp(LESSONS + name + ".md").empty()) << name;
  }
}

} // namespace
