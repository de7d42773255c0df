// kolvar6r --view, headless, driven by scripts: the view's frame read back
// with the system's font (lane names, letters, the status line) and its
// pixels held against the trace of the same run (--trace), the console's
// ps at the same moment of system time, and the pace controls: pause,
// step and slow motion, checked through the trace's system-time stamps.
//
// Moments are pinned with keys pressed into the cube's window: a host
// thread stamps each key with the system's time, which stands still while
// the kernel thread is held, so a key pressed while paused marks the held
// moment exactly. Typed while paused, a console command is carried out by
// the steps that follow.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "program/kscreen.h"
#include "program/kview.h"
#include "program/kview_draw.h"
#include "program/kview_model.h"
#include "tests/support/ktest_png.h"
#include "tests/system/krun.h"
#include "tests/system/ktrace_doc.h"

namespace {

constexpr int BOUND_MS = 90000;
const std::string VIEW = "\"Kolvar-6R scheduler\"";

using kframe = ktest_frame;

kframe png_read(const std::string& path) {
  return ktest_png_read(path);
}

// The frame's text, one string per 16-pixel row.
std::vector<std::string> rows_of(const kframe& f) {
  std::vector<char> out(size_t(f.w / 8 + 1) * size_t(f.h / 16) + 1);
  kscreen_text(f.pix.data(), f.w, f.h, out.data(), int32_t(out.size()));
  std::vector<std::string> rows;
  std::string cur;
  for (char c : std::string(out.data())) {
    if (c == '\n')
      rows.push_back(cur), cur.clear();
    else
      cur += c;
  }
  return rows;
}

// One lane as the view's text shows it.
struct klane {
  int row;     // text row
  char letter; // queue letter; ' ' for the idle lane
  std::string name;
};

// Lanes by slot (-1 for the idle lane), read from the label columns.
std::map<int, klane> lanes_of(const std::vector<std::string>& rows) {
  std::map<int, klane> lanes;
  for (int r = KVIEW_LANE_ROW; r < int(rows.size()) && r < KVIEW_LANE_ROW + KVIEW_LANES; r++) {
    const std::string& t = rows[size_t(r)];
    std::string name = t.substr(0, 12);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name == "idle") lanes[-1] = klane{r, ' ', name};
    int slot;
    if (name.empty() || name[0] != '#' || std::sscanf(name.c_str(), "#%d", &slot) != 1) continue;
    lanes[slot] = klane{r, t[13], name};
  }
  return lanes;
}

// The status line's system time (microseconds) and milliseconds a pixel.
bool status_of(const std::vector<std::string>& rows, int64_t* now_us, int* ms_px) {
  if (rows.empty()) return false;
  long s, ms;
  size_t t = rows[0].find("t="), p = rows[0].find("1 px = ");
  if (t == std::string::npos || p == std::string::npos) return false;
  if (std::sscanf(rows[0].c_str() + t, "t=%ld.%ld s", &s, &ms) != 2) return false;
  if (std::sscanf(rows[0].c_str() + p, "1 px = %d ms", ms_px) != 1) return false;
  *now_us = int64_t(s) * 1000000 + ms * 1000;
  return true;
}

// ps lines of a console frame: slot -> (run ms, ready ms, letter), from the
// last listing on the screen.
struct kps_line {
  long run, ready;
  char letter;
};
std::map<int, kps_line> ps_of(const std::vector<std::string>& rows) {
  std::map<int, kps_line> ps;
  for (const std::string& t : rows) {
    int slot;
    char name[20], letter;
    long run, ready;
    if (std::sscanf(t.c_str(), "#%d %19s run:%ld/%ld %c", &slot, name, &run, &ready, &letter) == 5)
      ps[slot] = kps_line{run, ready, letter};
  }
  return ps;
}

// wrt lines: slot -> worst step ms.
std::map<int, long> wrt_of(const std::vector<std::string>& rows) {
  std::map<int, long> w;
  for (const std::string& t : rows) {
    int slot;
    char name[20];
    long worst;
    if (std::sscanf(t.c_str(), "#%d %19s wrt:%ld", &slot, name, &worst) == 3) w[slot] = worst;
  }
  return w;
}

struct kslice {
  int slot; // -1 for an idle sleep
  int64_t ts, dur;
};

// Every slice and idle sleep of the trace, in file order.
std::vector<kslice> slices_of(const ktrace_doc& t) {
  std::vector<kslice> v;
  for (const kjson& e : t.ev) {
    if (e.value("ph", "") != "X") continue;
    std::string cat = e.value("cat", "");
    int slot = -1;
    if (cat == "slice") std::sscanf(e.value("name", "").c_str(), "#%d", &slot);
    if (cat == "slice" || cat == "idle")
      v.push_back(kslice{slot, e.value("ts", int64_t(0)), e.value("dur", int64_t(0))});
  }
  return v;
}

// Timestamps of the events called `name` on the track `track`, in file
// order; a flow arrow's ends, which may carry the same name, are left out.
std::vector<int64_t> stamps_of(const ktrace_doc& t, const std::string& name,
                               const std::string& track) {
  std::vector<int64_t> v;
  for (const kjson& e : t.named("name", name)) {
    std::string ph = e.value("ph", "");
    if (ph == "s" || ph == "t" || ph == "f") continue;
    auto on = t.thread.find({e.value("pid", 0), e.value("tid", 0)});
    if (on != t.thread.end() && on->second == track) v.push_back(e.value("ts", int64_t(0)));
  }
  return v;
}

// The keys pressed into the cube's window: the moments the script pins.
std::vector<int64_t> keys_of(const ktrace_doc& t) {
  return stamps_of(t, "key", "#1 cube window");
}

// Slices and idle sleeps that end within (from, to].
int ending_within(const std::vector<kslice>& v, int64_t from, int64_t to) {
  int n = 0;
  for (const kslice& s : v) n += s.ts + s.dur > from && s.ts + s.dur <= to;
  return n;
}

struct kviewed {
  krun_result r;
  ktrace_doc t;
};

kviewed run_view(const krun_dir& d, const std::string& script) {
  krun_opts o;
  o.args = {"--headless", "--view",      "--script", d.file("script.txt", script),
            "--trace",    d.at("t.json")};
  o.bound_ms = BOUND_MS;
  kviewed x;
  x.r = krun(o);
  x.t = ktrace_read(d.at("t.json"));
  return x;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// The columns of the axis the trace's slices of `slot` cover in a frame
// whose right edge is `edge`, by the drawing's rule: every column the
// clipped span overlaps, [floor(start), ceil(end)), at least one.
std::vector<bool> covered(const std::vector<kslice>& v, int slot, int64_t edge, int ms_px) {
  std::vector<bool> c(KVIEW_GW, false);
  int64_t us = int64_t(ms_px) * 1000, left = edge - int64_t(KVIEW_GW) * us;
  for (const kslice& s : v) {
    if (s.slot != slot || s.ts + s.dur < left || s.ts >= edge) continue;
    int64_t from = std::max(s.ts, left), to = std::min(s.ts + s.dur, edge);
    int64_t x0 = (from - left) / us, x1 = std::max((to - left + us - 1) / us, x0 + 1);
    for (int64_t x = x0; x < x1 && x < KVIEW_GW; x++) c[size_t(x)] = true;
  }
  return c;
}

const char kstart[] = "expect #0 \">_\"\n"
                      "type \"run 3 2 1\\n\"\n"
                      "wait 1500\n";

// The cube (#1), mandel (#2) and counter1 (#3): every lane is there, named
// as ps names it, and every pixel of its bar row is its colour exactly
// where the trace has a slice of it. Then ps is taken during the pause, by
// steps: the view before the step that ran the console's ps shows ps's
// letters. A killed process's lane goes with its teardown.
TEST(View, LanesBarsAndLettersAgreeWithTraceAndPs) {
  krun_dir d;
  std::string loop;
  for (int i = 0; i < 40; i++)
    loop += "wait 120\nshot " + VIEW + " " + d.at("v" + std::to_string(i) + ".png") +
            "\nstep\nshot #0 " + d.at("c" + std::to_string(i) + ".png") + "\n";
  std::string script = std::string(kstart) + "pause\nwait 400\nshot " + VIEW + " " + d.at("a.png") +
                       "\ntype \"ps\\n\"\n" + loop + "resume\ntype \"kill 1\\n\"\n" +
                       "expect #0 \"#1 process terminated.\"\nwait 400\nshot " + VIEW + " " +
                       d.at("k.png") + "\n";
  kviewed x = run_view(d, script);
  ASSERT_EQ(x.r.status, 0) << x.r.err;
  ASSERT_TRUE(x.t.valid);

  kframe a = png_read(d.at("a.png"));
  ASSERT_EQ(a.w, KVIEW_W);
  ASSERT_EQ(a.h, KVIEW_H);
  std::vector<std::string> rows = rows_of(a);
  std::map<int, klane> lanes = lanes_of(rows);
  const std::map<int, std::string> want = {
      {0, "#0 console"}, {1, "#1 cube"}, {2, "#2 mandel"}, {3, "#3 counter1"}};
  for (const auto& [slot, name] : want) {
    ASSERT_EQ(lanes.count(slot), 1u) << name << "\n" << rows[2];
    EXPECT_EQ(lanes[slot].name, name);
  }
  EXPECT_EQ(lanes.count(-1), 1u) << "the idle lane";
  int64_t now;
  int ms_px;
  ASSERT_TRUE(status_of(rows, &now, &ms_px)) << rows[0];
  EXPECT_NE(rows[0].find("PAUSED"), std::string::npos) << rows[0];

  std::vector<kslice> sl = slices_of(x.t);
  int64_t edge = kview_edge_us(now, ms_px);
  for (const auto& [slot, name] : want) {
    std::vector<bool> c = covered(sl, slot, edge, ms_px);
    // The bar's bottom row: lit (shaded by how much of the column it ran)
    // in every column the lane ran at all, black in the others.
    int y = lanes[slot].row * KVIEW_ROW + KVIEW_BAR_Y1 - 1, bars = 0, wrong = 0;
    for (int x = 0; x < KVIEW_GW; x++) {
      bool lit = a.at(KVIEW_GX + x, y) != 0;
      bars += c[size_t(x)];
      wrong += lit != c[size_t(x)];
    }
    EXPECT_GT(bars, 0) << name << " has no slice on the axis";
    // One column may round the other way where a slice's end falls on a
    // column's edge (seen once in hundreds of columns under emulation); a
    // bar drawn a column off disagrees at both ends of every slice.
    EXPECT_LE(wrong, 1) << name << ": columns whose colour disagrees with the trace";
  }

  // The first console frame after a step that shows the listing: that step
  // ran ps, and the view shot before it shows the same moment.
  int at = -1;
  std::map<int, kps_line> ps;
  for (int i = 0; i < 40 && at < 0; i++) {
    ps = ps_of(rows_of(png_read(d.at("c" + std::to_string(i) + ".png"))));
    if (ps.count(3)) at = i;
  }
  ASSERT_GE(at, 0) << "no step ran ps";
  std::map<int, klane> before =
      lanes_of(rows_of(png_read(d.at("v" + std::to_string(at) + ".png"))));
  for (const auto& [slot, line] : ps) {
    ASSERT_EQ(before.count(slot), 1u) << slot;
    EXPECT_EQ(before[slot].letter, line.letter) << before[slot].name;
  }
  EXPECT_EQ(ps.size(), 4u);

  std::map<int, klane> after = lanes_of(rows_of(png_read(d.at("k.png"))));
  EXPECT_EQ(after.count(1), 0u) << "the killed cube's lane is still there";
  EXPECT_EQ(after.count(2), 1u);
  EXPECT_EQ(after.count(3), 1u);
}

// A 2 s pause: the system's time stands still (no slice or sleep ends in
// it, the keys pressed before and after it carry the same time), the cube
// keeps its 50 ms rhythm across it instead of catching up, and ps and wrt
// taken by steps before and after it differ by no more than the system
// time that ran between them. Then ten steps give ten slices or sleeps.
TEST(View, PauseHidesItsTimeAndStepsGiveOneSliceEach) {
  krun_dir d;
  std::string steps = repeat("step\n", 30);
  std::string script = std::string("expect #0 \">_\"\ntype \"run 3 1\\n\"\nwait 1000\npause\n") +
                       "key a #1\ntype \"ps\\n\"\n" + steps + "shot #0 " + d.at("p1.png") +
                       "\ntype \"cls\\nwrt\\n\"\n" + steps + "shot #0 " + d.at("w1.png") +
                       "\nkey a #1\nwait 2000\nkey a #1\ntype \"cls\\nps\\n\"\n" + steps +
                       "shot #0 " + d.at("p2.png") + "\ntype \"cls\\nwrt\\n\"\n" + steps +
                       "shot #0 " + d.at("w2.png") + "\nkey a #1\n" + repeat("step\n", 10) +
                       "wait 100\nkey a #1\nresume\nwait 500\n";
  kviewed x = run_view(d, script);
  ASSERT_EQ(x.r.status, 0) << x.r.err;
  ASSERT_TRUE(x.t.valid);
  std::vector<int64_t> k = keys_of(x.t);
  ASSERT_EQ(k.size(), 5u);
  std::vector<kslice> sl = slices_of(x.t);

  EXPECT_LT(k[2] - k[1], 1000) << "system time ran during the pause";
  EXPECT_EQ(ending_within(sl, k[1], k[2]), 0) << "slices recorded during the pause";
  EXPECT_EQ(ending_within(sl, k[3], k[4]), 10) << "ten steps";

  std::vector<int64_t> cube;
  for (const kslice& s : sl)
    if (s.slot == 1) cube.push_back(s.ts);
  int64_t longest = 0, shortest = INT64_MAX;
  for (size_t i = 2; i < cube.size(); i++) {
    longest = std::max(longest, cube[i] - cube[i - 1]);
    shortest = std::min(shortest, cube[i] - cube[i - 1]);
  }
  EXPECT_LT(longest, 70000) << "the cube waited past its wake time";
  EXPECT_GT(shortest, 30000) << "the cube caught up on frames it had missed";

  std::map<int, kps_line> p1 = ps_of(rows_of(png_read(d.at("p1.png"))));
  std::map<int, kps_line> p2 = ps_of(rows_of(png_read(d.at("p2.png"))));
  std::map<int, long> w1 = wrt_of(rows_of(png_read(d.at("w1.png"))));
  std::map<int, long> w2 = wrt_of(rows_of(png_read(d.at("w2.png"))));
  ASSERT_EQ(p1.size(), 3u);
  ASSERT_EQ(p2.size(), 3u);
  ASSERT_EQ(w1.size(), 3u);
  long ran = long((k[3] - k[0]) / 1000) + 1; // system time from the first ps to the second, ms
  for (const auto& [slot, a] : p1) {
    const kps_line& b = p2[slot];
    EXPECT_GE(b.run, a.run);
    EXPECT_GE(b.ready, a.ready);
    EXPECT_LE(b.run - a.run, ran) << "#" << slot << " run";
    EXPECT_LE(b.ready - a.ready, ran) << "#" << slot << " ready";
    EXPECT_GE(w2[slot], w1[slot]);
    EXPECT_LE(w2[slot] - w1[slot], ran) << "#" << slot << " wrt";
  }
}

// counter0's termination notice: run and ready in ms.
bool notice_of(const std::string& text, int slot, long* run, long* ready) {
  std::string head = "#" + std::to_string(slot) + " process terminated. run=";
  size_t at = text.find(head);
  return at != std::string::npos &&
         std::sscanf(text.c_str() + at + head.size(), "%ld/%ld", run, ready) == 2;
}

// Slow motion at 10: the cube paints about twice a second of wall time,
// one frame each 50 ms of system time; counter0's notice at 1/10 agrees
// with one at full speed. The second counter0 runs in slot 3 (a stopped
// count2 holds slot 2), so that its notice cannot be the first one still
// on the screen.
TEST(View, SlowMotionStretchesWallTimeOnly) {
  krun_dir d;
  std::string script =
      "expect #0 \">_\"\ntype \"run 3\\n\"\nwait 500\nslow 10\nwait 200\n"
      "key a #1\nwait 3000\nkey a #1\nresume\nslow 1\ntype \"run 0\\n\"\n"
      "expect #0 \"#2 process terminated.\" 20000\ntext #0\nslow 10\n"
      "type \"cls\\nst 4\\nrun 0\\n\"\nexpect #0 \"#3 process terminated.\" 60000\n"
      "text #0\n";
  kviewed x = run_view(d, script);
  ASSERT_EQ(x.r.status, 0) << x.r.err;
  ASSERT_TRUE(x.t.valid);
  std::vector<int64_t> k = keys_of(x.t);
  ASSERT_EQ(k.size(), 2u);

  std::vector<int64_t> paints;
  for (int64_t ts : stamps_of(x.t, "paint", "#1 cube window"))
    if (ts > k[0] && ts <= k[1]) paints.push_back(ts);
  // 3 s of wall time at 1/10: 300 ms of system time, six frames.
  EXPECT_GE(paints.size(), 4u);
  EXPECT_LE(paints.size(), 8u);
  for (size_t i = 1; i < paints.size(); i++) {
    EXPECT_GT(paints[i] - paints[i - 1], 40000) << i;
    EXPECT_LT(paints[i] - paints[i - 1], 60000) << i;
  }

  // Two texts of the console, 20 rows each.
  ASSERT_EQ(krun_lines(x.r.out), 40) << x.r.out;
  size_t second = 0;
  for (int i = 0; i < 20; i++) second = x.r.out.find('\n', second) + 1;
  long run1, ready1, run2, ready2;
  ASSERT_TRUE(notice_of(x.r.out.substr(0, second), 2, &run1, &ready1)) << x.r.out;
  ASSERT_TRUE(notice_of(x.r.out.substr(second), 3, &run2, &ready2)) << x.r.out;
  std::printf("counter0 at full speed run=%ld/%ld, at 1/10 run=%ld/%ld\n", run1, ready1, run2,
              ready2);
  // The same work: the figures agree within the run-to-run spread of a
  // shared machine, whose other processes' turns count as the counter's
  // time in either run (a loaded two-core machine moves it by a fifth and
  // more). A stretch the clock did not hide would show as ten times.
  auto close = [](long a, long b) { return 2 * std::abs(a - b) <= std::max(a, b) + 10; };
  EXPECT_TRUE(close(run1, run2)) << run1 << " / " << run2;
  EXPECT_TRUE(close(ready1, ready2)) << ready1 << " / " << ready2;
}

// F12, the host's key, opens the view from a system window and closes it
// from the view itself; the system runs on without it, and the key reaches
// no ring (the console's line stays empty).
TEST(View, HostKeyOpensAndClosesTheView) {
  krun_dir d;
  std::string opened =
      "expect #0 \">_\"\nkey f12\nshot \"Kolvar-6R scheduler\" " + d.at("v.png") + "\ntext #0\n";
  krun_result r = krun_script(d, opened);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(png_read(d.at("v.png")).w, KVIEW_W);
  EXPECT_NE(r.out.find(">_"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(">?"), std::string::npos) << r.out;

  std::string closed = "expect #0 \">_\"\nkey f12\nexpect \"Kolvar-6R scheduler\" \"process\"\n"
                       "key f12 \"Kolvar-6R scheduler\"\nwait 500\ntype \"ps\\n\"\n"
                       "expect #0 \"#0 console\"\nshot \"Kolvar-6R scheduler\" " +
                       d.at("w.png") + "\n";
  r = krun_script(d, closed);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no window \"Kolvar-6R scheduler\""), std::string::npos) << r.err;
}

} // namespace
