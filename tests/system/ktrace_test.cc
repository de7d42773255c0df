// kolvar6r --trace FILE, run as a user runs it: scripted headless sessions
// whose trace is read back with a JSON library and held against what the
// console showed (ps figures, termination notices), every way the program
// can end, and the files it cannot write.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/kfatal.h"
#include "kernel/kspawn.h"
#include "kernel/ktrack.h"
#include "mem/kmlc0.h"
#include "program/ktrace_file.h"
#include "tests/host/x11/kx_server.h"
#include "tests/ksys.h"
#include "tests/system/krun.h"
#include "tests/system/ktrace_doc.h"

#include "tests/system/ktrace_run.h"

namespace {

// A session with two applications and a counter at a 20 ms slice, stopped,
// listed, continued, killed, and a slot reused; every screen of interest
// is printed.
const char kSession[] = "expect #0 >_\n"
                        "type \"run 3 4\\n\"\n"
                        "expect #2 \"\"\n"
                        "wait 700\n"
                        "type \"pri 2 20\\n\"\n"
                        "wait 600\n"
                        "type \"stop 1 2\\n\"\n"
                        "wait 300\n"
                        "type \"ps\\n\"\n"
                        "expect #0 \"#2 counter2\"\n"
                        "text #0\n"
                        "type \"kill 2\\n\"\n"
                        "expect #0 \"#2 process terminated\"\n"
                        "text #0\n"
                        "type \"cont 1\\n\"\n"
                        "wait 300\n"
                        "type \"run 1\\n\"\n"
                        "wait 300\n"
                        "type \"kill 1 2\\n\"\n"
                        "expect #0 \"#1 process terminated\"\n"
                        "wait 200\n"
                        "text #0\n";

class TraceSession : public ::testing::Test {
protected:
  static krun_dir* dir;
  static traced* run;
  static void SetUpTestSuite() {
    dir = new krun_dir;
    run = new traced(trace_script(*dir, kSession));
  }
  static void TearDownTestSuite() {
    delete run;
    delete dir;
  }
  void SetUp() override {
    ASSERT_EQ(run->r.status, 0) << run->r.err;
    ASSERT_EQ(run->r.err, "");
    ASSERT_TRUE(run->t.valid);
  }
  const ktrace_doc& t() { return run->t; }
};
krun_dir* TraceSession::dir;
traced* TraceSession::run;

TEST_F(TraceSession, EveryEventHasTheFieldsOfItsPhaseAndTheEndSaysHowTheRunEnded) {
  expect_finished(t(), 0);
  EXPECT_EQ(t().thread.at({1, 1}), "dispatcher");
  EXPECT_EQ(t().process.at(1), "Kolvar-6R kernel");
}

// The kernel thread's time: slices and idle sleeps, in file order, start in
// order and never overlap.
TEST_F(TraceSession, KernelThreadSlicesAndSleepsAreOrderedAndNeverOverlap) {
  double end = 0;
  int slices = 0, idles = 0;
  for (const kjson& e : t().ev) {
    if (!is_kernel_time(e)) continue;
    ASSERT_GE(e["ts"].get<double>(), end) << "overlaps the one before: " << e.dump();
    end = end_of(e);
    (e["cat"] == "slice" ? slices : idles)++;
  }
  EXPECT_GT(slices, 50);
  EXPECT_GT(idles, 10);
  for (const kjson& e : t().named("cat", "idle")) {
    int asked = e["args"]["asked_ms"];
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 63);
  }
}

// A track per incarnation, named as ps names the process; a slot reused by
// a new process gets a new track; every slice lies between the spawn and
// the teardown of the process whose track it is on, and none follows a kill.
TEST_F(TraceSession, SlicesBelongToProcessesAliveAtTheTime) {
  std::map<ktrack_key, std::pair<double, double>> life; // spawn .. teardown
  std::map<ktrack_key, double> killed;
  for (const kjson& e : t().ev) {
    ktrack_key k = key_of(e);
    std::string name = e.value("name", "");
    if (name == "spawn") {
      ASSERT_EQ(life.count(k), 0u) << "two spawns on one track: " << e.dump();
      life[k] = {e["ts"].get<double>(), 1e300};
      std::string want = "#" + std::to_string(int(e["args"]["slot"])) + " ";
      EXPECT_EQ(t().thread.at(k).rfind(want, 0), 0u) << t().thread.at(k);
      EXPECT_EQ(t().process.at(k.first), t().thread.at(k));
    }
    if (name == "teardown") life.at(k).second = e["ts"].get<double>();
    if (name == "kill") killed[k] = e["ts"].get<double>();
    if (e.value("cat", "") != "slice") continue;
    ASSERT_EQ(life.count(k), 1u) << "slice before its process: " << e.dump();
    EXPECT_EQ(e["name"], t().thread.at(k));
    EXPECT_GE(e["ts"].get<double>(), life[k].first) << e.dump();
    EXPECT_LE(end_of(e), life[k].second) << e.dump();
    EXPECT_EQ(killed.count(k), 0u) << "slice after a kill: " << e.dump();
  }
  std::vector<ktrack_key> two = t().tracks("#2 counter2"), one = t().tracks("#2 counter1");
  ASSERT_EQ(two.size(), 1u);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(two[0], one[0]);
  EXPECT_LT(life[two[0]].second, life[one[0]].first);
  EXPECT_EQ(life.size(), 4u); // console, cube, counter2, counter1
}

// Per process, the CPU charged is exactly what ps showed once it stopped
// running, and the slices' durations agree with the charges within the
// kernel clock's millisecond per slice.
TEST_F(TraceSession, SlicesAddUpToThePsRunFigures) {
  const std::string& screens = run->r.out;
  for (int slot : {1, 2}) {
    std::string name = slot == 1 ? "#1 cube" : "#2 counter2";
    SCOPED_TRACE(name);
    std::vector<kjson> before_stop;
    double stopped = -1;
    for (const kjson& e : t().on(track(t(), name)))
      if (e["name"] == "stop") stopped = e["ts"];
    ASSERT_GT(stopped, 0);
    int64_t cpu = 0, charged = 0, dur = 0, n = 0;
    for (const kjson& s : slices_on(t(), track(t(), name))) {
      if (s["ts"].get<double>() > stopped) continue;
      cpu += s["args"]["cpu_us"].get<int64_t>();
      charged += s["args"]["cpu_us"].get<int64_t>() + s["args"]["paint_us"].get<int64_t>();
      dur += s["dur"].get<int64_t>();
      n++;
    }
    ASSERT_GT(n, 5);
    EXPECT_EQ(cpu / 1000, ps_run(screens, slot));
    EXPECT_LE(std::llabs(dur - charged), 1000 * (n + 1)) << n << " slices";
  }
}

// A killed process's track ends with the window closed and the teardown
// carrying the figures of the notice the console printed.
TEST_F(TraceSession, KilledProcessTrackEndsWithItsTeardownAndTheNoticeFigures) {
  std::vector<std::string> shown = notices(run->r.out);
  ASSERT_EQ(shown.size(), 3u) << run->r.out;
  std::vector<std::string> traced;
  for (const char* name : {"#2 counter2", "#1 cube", "#2 counter1"}) {
    SCOPED_TRACE(name);
    std::vector<kjson> on = t().on(track(t(), name));
    ASSERT_GE(on.size(), 3u);
    const kjson& last = on.back();
    ASSERT_EQ(last["name"], "teardown");
    traced.push_back(std::to_string(int(last["args"]["slot"])) + " " +
                     std::to_string(int(last["args"]["run_ms"])) + " " +
                     std::to_string(int(last["args"]["ready_ms"])));
    size_t kill = on.size(), close = on.size();
    for (size_t i = 0; i < on.size(); i++) {
      if (on[i]["name"] == "kill") {
        kill = i;
        EXPECT_EQ(on[i]["args"]["by"], "shell");
      }
      if (on[i]["name"] == "window close") close = i;
    }
    ASSERT_LT(kill, on.size());
    if (std::string(name) != "#2 counter1") { // counter1 has no window
      EXPECT_LT(kill, close);
    }
  }
  std::sort(shown.begin(), shown.end());
  std::sort(traced.begin(), traced.end());
  EXPECT_EQ(traced, shown);
}

// The shell's commands as instants on their process's track, the counter
// at its long slice, and the counters of the queues and the allocator.
TEST_F(TraceSession, CommandsSlicesAndCountersShowWhatTheShellDid) {
  std::vector<kjson> cube = t().on(track(t(), "#1 cube"));
  std::vector<std::string> marks;
  for (const kjson& e : cube)
    if (e["ph"] == "i" && e["cat"] == "process") marks.push_back(e["name"]);
  std::vector<std::string> want = {"spawn", "window open",  "stop",    "cont",
                                   "kill",  "window close", "teardown"};
  EXPECT_EQ(marks, want);
  int long_slices = 0;
  for (const kjson& s : slices_on(t(), track(t(), "#2 counter2")))
    if (s["args"]["slice_us"] == 20000 && s["args"]["end"] == "slice") {
      long_slices++;
      EXPECT_GE(s["dur"].get<double>(), 19 * MS) << s.dump();
    }
  EXPECT_GT(long_slices, 5);
  std::map<std::string, int> ends;
  for (const kjson& s : t().named("cat", "slice")) ends[s["args"]["end"]]++;
  EXPECT_GT(ends["slice"], 0);
  EXPECT_GT(ends["wait"], 0);
  int both_stopped = 0, mem_samples = 0;
  for (const kjson& c : t().named("name", "queues")) both_stopped += c["args"]["stop"] == 2;
  for (const kjson& c : t().named("name", "kmlc0"))
    mem_samples += c["args"]["bytes in use"].get<int64_t>() > 0;
  EXPECT_GT(both_stopped, 0);
  EXPECT_GT(mem_samples, 2);
}

// A key pressed while the console sleeps in its 20 ms poll is on the
// console window's track before the console slice that takes it: the slice
// in which the console paints the key's echo, its first paint after the key.
// (A poll may come between the key's record and its push into the ring and
// find the ring still empty.)
TEST_F(TraceSession, TypedKeyComesBeforeTheConsoleSliceThatEchoesIt) {
  ktrack_key win = track(t(), "#0 console window");
  std::vector<kjson> con = slices_on(t(), track(t(), "#0 console"));
  std::vector<kjson> paints, keys;
  for (const kjson& e : t().on(win)) (e["name"] == "paint" ? paints : keys).push_back(e);
  int quiet = 0;
  double last = -1e300;
  for (const kjson& k : keys) {
    double ts = k["ts"];
    bool after_quiet = ts - last > 200 * MS;
    last = ts;
    if (!after_quiet) continue;
    quiet++;
    auto echo =
        std::find_if(paints.begin(), paints.end(), [&](const kjson& p) { return p["ts"] > ts; });
    ASSERT_NE(echo, paints.end()) << k.dump();
    auto took = std::find_if(con.begin(), con.end(), [&](const kjson& s) {
      return s["ts"] <= (*echo)["ts"] && end_of(s) >= end_of(*echo);
    });
    ASSERT_NE(took, con.end()) << "no console slice holds the echo " << echo->dump();
    EXPECT_GT((*took)["ts"].get<double>(), ts) << k.dump() << " " << took->dump();
    // A call that finds the ring empty waits at once: one step and "wait".
    bool took_words = (*took)["args"]["steps"] > 1 || (*took)["args"]["end"] != "wait";
    EXPECT_TRUE(took_words) << took->dump();
  }
  EXPECT_EQ(keys.front()["args"]["code"], 'r'); // the first key typed
  EXPECT_GE(quiet, 4);
}

// Every ready instant follows a wait and comes before the process's next
// slice, exactly one between the two: the ready interval a viewer shows
// runs from it to that slice. The wake is never earlier than the time the
// wait asked for, within the kernel clock's millisecond.
TEST_F(TraceSession, EveryWakeToTheReadyQueuePrecedesTheNextSlice) {
  int readies = 0;
  for (const char* name : {"#0 console", "#1 cube", "#2 counter2", "#2 counter1"}) {
    SCOPED_TRACE(name);
    const kjson* wait = nullptr;
    int ready = 0;
    double ready_ts = 0;
    for (const kjson& e : t().on(track(t(), name))) {
      if (e["name"] == "wait") wait = &e, ready = 0;
      if (e["name"] == "ready") {
        ASSERT_NE(wait, nullptr) << "a ready with no wait before it: " << e.dump();
        EXPECT_EQ(e["args"]["from"], "w");
        ready_ts = e["ts"];
        EXPECT_GE(ready_ts, (*wait)["args"]["wake_ts"].get<double>() - MS) << e.dump();
        ready++, readies++;
      }
      if (e.value("cat", "") != "slice" || wait == nullptr) continue;
      EXPECT_EQ(ready, 1) << "before " << e.dump();
      EXPECT_LE(ready_ts, e["ts"].get<double>()) << e.dump();
      wait = nullptr;
    }
  }
  EXPECT_GT(readies, 50);
}

// The CPU lane repeats every slice and idle sleep of the kernel thread, in
// the same order, named after the process that ran or "idle": one lane on
// which nothing overlaps.
TEST_F(TraceSession, CpuLaneShowsWhoRanWhenInOrderWithoutOverlaps) {
  ktrack_key lane = track(t(), "CPU");
  EXPECT_EQ(lane.first, 1);
  std::vector<kjson> cpu = t().on(lane), ran;
  for (const kjson& e : t().ev)
    if (is_kernel_time(e)) ran.push_back(e);
  ASSERT_EQ(cpu.size(), ran.size());
  double end = 0;
  for (size_t i = 0; i < cpu.size(); i++) {
    const kjson &c = cpu[i], &r = ran[i];
    ASSERT_EQ(c["ph"], "X") << c.dump();
    EXPECT_GE(c["ts"].get<double>(), end) << "overlaps the one before: " << c.dump();
    end = end_of(c);
    EXPECT_EQ(c["ts"], r["ts"]) << c.dump();
    EXPECT_EQ(c["dur"], r["dur"]) << c.dump();
    EXPECT_EQ(c["name"], r["cat"] == "idle" ? "idle" : r["name"]) << c.dump();
  }
}

// The flow events of each arrow named `name`, by id, start, steps and
// finish in that order (the file holds each ring's records in turn).
std::map<int64_t, std::vector<kjson>> flows(const ktrace_doc& t, const std::string& name) {
  std::map<int64_t, std::vector<kjson>> by_id;
  for (const kjson& e : t.ev)
    if (ktrace_doc::is_flow(e) && e["name"] == name) by_id[e["id"]].push_back(e);
  auto rank = [](const kjson& e) { return std::string("stf").find(e.value("ph", "")); };
  for (auto& [id, f] : by_id)
    std::stable_sort(f.begin(), f.end(),
                     [&](const kjson& a, const kjson& b) { return rank(a) < rank(b); });
  return by_id;
}

// The events of the given name that a flow event may be bound to: on its
// track at its time (a console step reads several keys within a
// microsecond, and a busy host thread may push two).
std::vector<kjson> bound(const ktrace_doc& t, const kjson& f, const std::string& name) {
  std::vector<kjson> v;
  for (const kjson& e : t.ev)
    if (!ktrace_doc::is_flow(e) && key_of(e) == key_of(f) && e.value("ts", -1.0) == f["ts"] &&
        e["name"] == name)
      v.push_back(e);
  return v;
}

// Every key typed into the console starts an arrow at its key event that
// ends in a console slice, at the read of the same word from the same ring
// position, no earlier than the key.
TEST_F(TraceSession, TypedKeyHasAnArrowToTheConsoleSliceThatReadsIt) {
  ktrack_key win = track(t(), "#0 console window"), con = track(t(), "#0 console");
  std::vector<kjson> slices = slices_on(t(), con);
  std::map<int64_t, std::vector<kjson>> arrows = flows(t(), "key");
  int keys = 0;
  for (const kjson& k : t().on(win)) keys += k["name"] == "key";
  EXPECT_GT(keys, 40);
  int ended = 0;
  for (const auto& [id, f] : arrows) {
    SCOPED_TRACE(id);
    ASSERT_EQ(f.size(), 2u);
    const kjson &s = f[0], &e = f[1];
    ASSERT_EQ(s["ph"], "s");
    ASSERT_EQ(e["ph"], "f");
    EXPECT_EQ(e["bp"], "e");
    ASSERT_EQ(key_of(s), win);
    ASSERT_EQ(key_of(e), con);
    int same = 0; // a key and its read: the same word from the same ring position
    for (const kjson& k : bound(t(), s, "key"))
      for (const kjson& r : bound(t(), e, "key read"))
        same += k["args"]["pos"] == r["args"]["pos"] && k["args"]["word"] == r["args"]["word"];
    EXPECT_GE(same, 1) << s.dump() << " " << e.dump();
    EXPECT_GE(e["ts"].get<double>(), s["ts"].get<double>());
    double at = e["ts"];
    ended += std::any_of(slices.begin(), slices.end(),
                         [&](const kjson& c) { return c["ts"] <= at && at <= end_of(c); });
  }
  EXPECT_EQ(int(arrows.size()), keys);
  EXPECT_EQ(ended, keys) << "arrows that end outside every console slice";
}

// The cube, started, watched for three seconds and closed by its window's
// close button.
class TraceCube : public ::testing::Test {
protected:
  static krun_dir* dir;
  static traced* run;
  static void SetUpTestSuite() {
    dir = new krun_dir;
    run = new traced(trace_script(*dir, "expect #0 >_\ntype \"run 3\\n\"\nexpect #1 \"\"\n"
                                        "wait 3000\nclose #1\n"
                                        "expect #0 \"#1 process terminated.\"\n"));
  }
  static void TearDownTestSuite() {
    delete run;
    delete dir;
  }
  void SetUp() override {
    ASSERT_EQ(run->r.status, 0) << run->r.err;
    expect_finished(run->t, 0);
  }
  const ktrace_doc& t() { return run->t; }
};
krun_dir* TraceCube::dir;
traced* TraceCube::run;

TEST_F(TraceCube, CubeWindowTrackShowsTwentyPaintsASecond) {
  std::vector<kjson> on = t().on(track(t(), "#1 cube window"));
  ASSERT_FALSE(on.empty());
  double from = on.front()["ts"].get<double>() + 500 * MS, to = from + 2000 * MS;
  int paints = 0;
  for (const kjson& e : on) paints += e["name"] == "paint" && e["ts"] >= from && e["ts"] < to;
  EXPECT_GE(paints, 36);
  EXPECT_LE(paints, 44);
}

// A wait is stamped at the end of the slice that asked for it, and its wake
// time is the one the process asked for: the console polls 20 ms after its
// slice ends, the cube wakes every 50 ms after its last wake time, however
// late that wake was served. Within the kernel clock's millisecond, plus
// the moment between the two clocks' readings.
TEST_F(TraceCube, WaitsCarryTheWakeTimeTheProcessAskedFor) {
  struct wait_case {
    const char* track;
    double after_ms;      // the wake time asked for, after the reference
    bool after_last_wake; // the reference: the last wake time, else the slice's end
  };
  const wait_case cases[] = {{"#0 console", 20, false}, {"#1 cube", 50, true}};
  constexpr double GRAIN = 1000 + 200; // µs: the kernel clock's, and the gap between readings
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.track);
    double end = -1, last_wake = -1;
    int waits = 0;
    for (const kjson& e : t().on(track(t(), c.track))) {
      if (e.value("cat", "") == "slice") end = end_of(e);
      if (e["name"] != "wait") continue;
      double wake = e["args"]["wake_ts"];
      EXPECT_EQ(e["ts"].get<double>(), end) << e.dump();
      EXPECT_EQ(wake, e["ts"].get<double>() + e["args"]["wake_in_us"].get<double>());
      double ref = c.after_last_wake ? last_wake : end;
      if (ref >= 0) {
        EXPECT_NEAR(wake, ref + c.after_ms * MS, GRAIN) << e.dump();
      }
      last_wake = wake;
      waits++;
    }
    EXPECT_GT(waits, 3000 / (c.after_ms + 10));
  }
}

// The close button's request starts an arrow that goes on through the
// console's kill of the window's owner to its teardown.
TEST_F(TraceCube, WindowCloseHasAnArrowToTheKillAndTheTeardown) {
  ktrack_key win = track(t(), "#1 cube window"), cube = track(t(), "#1 cube");
  std::map<int64_t, std::vector<kjson>> arrows = flows(t(), "close");
  ASSERT_EQ(arrows.size(), 1u);
  const std::vector<kjson>& f = arrows.begin()->second;
  struct hop {
    const char* ph;
    ktrack_key on;
    const char* event;
  };
  const hop hops[] = {{"s", win, "close request"}, {"t", cube, "kill"}, {"f", cube, "teardown"}};
  ASSERT_EQ(f.size(), std::size(hops));
  for (size_t i = 0; i < f.size(); i++) {
    SCOPED_TRACE(hops[i].event);
    EXPECT_EQ(f[i]["ph"], hops[i].ph);
    if (i > 0) {
      EXPECT_GE(f[i]["ts"].get<double>(), f[i - 1]["ts"].get<double>());
    }
    EXPECT_EQ(key_of(f[i]), hops[i].on);
    std::vector<kjson> at = bound(t(), f[i], hops[i].event);
    ASSERT_EQ(at.size(), 1u) << f[i].dump();
    if (std::string(hops[i].event) == "kill") {
      EXPECT_EQ(at[0]["args"]["by"], "close");
    }
  }
}

} // namespace
