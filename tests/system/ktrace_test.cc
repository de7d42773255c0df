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

namespace {

using ktrack_key = std::pair<int64_t, int64_t>; // (pid, tid) of a track

constexpr int BOUND_MS = 60000;
constexpr double MS = 1000; // trace timestamps are microseconds

struct traced {
  krun_result r;
  ktrace_doc t;
};

krun_opts trace_opts(const krun_dir& d, const std::string& script) {
  krun_opts o;
  o.args = {"--headless", "--script", d.file("script.txt", script), "--trace", d.at("t.json")};
  o.bound_ms = BOUND_MS;
  return o;
}

traced trace_script(const krun_dir& d, const std::string& script) {
  traced x;
  x.r = krun(trace_opts(d, script));
  x.t = ktrace_read(d.at("t.json"));
  return x;
}

// A run that the test ends or disturbs from outside: `act` gets the child's
// pid once the trace file holds `ready`, and acts on it. The file-size limit
// fsize (bytes, 0 for none) holds for the child alone.
krun_result run_acting(const krun_opts& o, const std::string& trace, const std::string& ready,
                       const std::function<void(pid_t)>& act, rlim_t fsize = 0) {
  krun_result r;
  krun_argv a(o);
  int out[2], err[2], in[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    rlimit lim{fsize, fsize};
    if (fsize != 0) setrlimit(RLIMIT_FSIZE, &lim);
    krun_child(&a, in[0], out[1], err[1]);
  }
  close(in[0]), close(in[1]), close(out[1]), close(err[1]);
  std::thread actor([&] {
    for (int i = 0; i < 500; i++, usleep(20000))
      if (ktrace_text(trace).find(ready) != std::string::npos) return act(pid);
    kill(pid, SIGKILL); // never ready: the checks below fail on the killed run
  });
  bool done = krun_drain(out[0], err[0], &r, o.bound_ms);
  if (!done) kill(pid, SIGKILL), r.killed = true;
  actor.join();
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// Every event has the fields its phase needs; a finished trace ends with
// one end record carrying the exit status, and nothing was dropped.
void expect_well_formed(const ktrace_doc& t) {
  ASSERT_TRUE(t.valid);
  ASSERT_GT(t.ev.size(), 5u);
  for (const kjson& e : t.ev) {
    std::string lack = ktrace_lacks(e);
    ASSERT_EQ(lack, "") << e.dump();
  }
}

void expect_finished(const ktrace_doc& t, int status) {
  expect_well_formed(t);
  std::vector<kjson> ends = t.named("name", "end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["args"]["status"], status);
  EXPECT_EQ(ends[0]["args"]["dropped"], 0);
  EXPECT_EQ(t.doc["otherData"]["dropped_events"], 0);
  EXPECT_EQ(t.doc["otherData"]["status"], status);
}

bool is_kernel_time(const kjson& e) {
  std::string cat = e.value("cat", "");
  return e.value("ph", "") == "X" && (cat == "slice" || cat == "idle");
}

ktrack_key key_of(const kjson& e) {
  return {e.value("pid", int64_t(-1)), e.value("tid", int64_t(-1))};
}

double end_of(const kjson& e) {
  return e["ts"].get<double>() + e["dur"].get<double>();
}

// The only track named `name`.
ktrack_key track(const ktrace_doc& t, const std::string& name) {
  std::vector<ktrack_key> v = t.tracks(name);
  EXPECT_EQ(v.size(), 1u) << name;
  return v.empty() ? ktrack_key{-1, -1} : v[0];
}

std::vector<kjson> slices_on(const ktrace_doc& t, ktrack_key k) {
  std::vector<kjson> v;
  for (const kjson& e : t.on(k))
    if (e.value("cat", "") == "slice") v.push_back(e);
  return v;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The run figure (ms) that ps showed for `slot`, from the last screen with a
// ps line for it; -1 when none did.
int ps_run(const std::string& screens, int slot) {
  std::string head = "#" + std::to_string(slot) + " ";
  int run = -1;
  for (const std::string& l : lines_of(screens)) {
    size_t at = l.find(" run:");
    int r, ready;
    char q;
    if (l.rfind(head, 0) == 0 && at != std::string::npos &&
        std::sscanf(l.c_str() + at, " run:%6d/%6d %c", &r, &ready, &q) == 3)
      run = r;
  }
  return run;
}

// Every termination notice the screens showed, "slot run ready", each once.
std::vector<std::string> notices(const std::string& screens) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(screens)) {
    int slot, run, ready;
    if (std::sscanf(l.c_str(), "#%d process terminated. run=%6d/%6d", &slot, &run, &ready) != 3)
      continue;
    std::string n = std::to_string(slot) + " " + std::to_string(run) + " " + std::to_string(ready);
    if (std::find(v.begin(), v.end(), n) == v.end()) v.push_back(n);
  }
  return v;
}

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

// The trace written into a pipe: no tail is rewritten, the end closes it.
TEST(Trace, IntoAPipeIsWholeAtTheEnd) {
  krun_dir d;
  krun_opts o;
  o.args = {"--headless", "--script", d.file("s.txt", "expect #0 >_\nwait 100\n"), "--trace",
            "/dev/stdout"};
  krun_result r = krun(o);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string path = d.file("out.json", r.out);
  expect_finished(ktrace_read(path), 0);
}

// Every way the program ends leaves a whole trace whose end record names
// the status.
struct end_case {
  const char* what;
  const char* script; // after the console's prompt and a cube started
  int signal;         // sent once the cube's window is on the trace; 0 for none
  int status;
};

TEST(Trace, EveryEndLeavesAWholeTrace) {
  const end_case cases[] = {
      {"exit", "type \"exit\\n\"\nwait 10000\n", 0, 0},
      {"end of the script", "wait 200\n", 0, 0},
      {"failed check", "expect #0 \"never shown\" 300\n", 0, 3},
      {"SIGINT", "wait 20000\n", SIGINT, 128 + SIGINT},
      {"SIGTERM", "wait 20000\n", SIGTERM, 128 + SIGTERM},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    krun_dir d;
    std::string script = std::string("expect #0 >_\ntype \"run 3\\n\"\nexpect #1 \"\"\n"
                                     "wait 200\n") +
                         c.script;
    krun_opts o = trace_opts(d, script);
    krun_result r = run_acting(o, d.at("t.json"), "\"#1 cube window\"", [&](pid_t pid) {
      if (c.signal != 0) kill(pid, c.signal);
    });
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, c.status) << r.err;
    ktrace_doc t = ktrace_read(d.at("t.json"));
    expect_finished(t, c.status);
    EXPECT_FALSE(slices_on(t, track(t, "#1 cube")).empty());
  }
}

// The X server goes away under a traced run: the program ends with status
// 1 and the trace is whole.
TEST(Trace, LosingTheDisplayLeavesAWholeTrace) {
  kx_server server;
  ASSERT_TRUE(kx_server_start(&server)) << server.error;
  krun_dir d;
  krun_opts o;
  o.args = {"--trace", d.at("t.json")};
  o.display = server.display.c_str();
  o.bound_ms = 20000;
  krun_result r =
      run_acting(o, d.at("t.json"), "\"cat\":\"paint\"", [&](pid_t) { kill(server.pid, SIGKILL); });
  kx_server_stop(&server);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kolvar6r: lost the X display\n");
  ktrace_doc t = ktrace_read(d.at("t.json"));
  expect_finished(t, 1);
  EXPECT_FALSE(t.named("name", "paint").empty());
}

// A process that waits once and then asks kmlc0 for more than it has: the
// fatal end of the system, from inside a step.
int32_t wait_once(kctx* ctx, int32_t) {
  kwait_ms(ctx->pcb, 50);
  return KSTEP_WAIT | 1;
}
int32_t too_much(kctx*, int32_t) {
  kmlc0_alloc(INT32_MAX);
  return 1;
}
const kstep fatal_steps[2] = {wait_once, too_much};

// Runs `child` in a child process with standard error going to the file
// err, bounded; its exit status, or -1 when it did not exit.
int in_child(const std::string& err, const std::function<void()>& child) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    child();
    _exit(99); // the child did not end the program itself
  }
  int st = 0;
  bool ended = false;
  for (int i = 0; i < 2000 && !(ended = waitpid(pid, &st, WNOHANG) == pid); i++) usleep(10000);
  if (!ended) kill(pid, SIGKILL), waitpid(pid, &st, 0);
  return ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The booted system in a child process, traced, meets a fatal error.
TEST(Trace, FatalErrorLeavesAWholeTrace) {
  krun_dir d;
  std::string path = d.at("t.json"), err = d.at("err.txt");
  int status = in_child(err, [&] {
    ktrace_file_open(path.c_str());
    ksys::boot();
    kpcb* p = ksys::take_slot();
    int32_t slot = int32_t(p - kproc_tbl);
    kspawn(p, sizeof(kctx), fatal_steps);
    p->name = "greedy";
    kq_push(slot, KQ_READY);
    ktrack_spawn(slot);
    ksys::run_for(5000);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ktrace_text(err), "kmlc0: too large size: s=2147483647\n");
  ktrace_doc t = ktrace_read(path);
  expect_finished(t, 1);
  std::vector<kjson> s = slices_on(t, track(t, "#1 greedy"));
  ASSERT_EQ(s.size(), 1u); // the slice that met the error never ended
  EXPECT_EQ(s[0]["args"]["end"], "wait");
}

// Records put faster than the writer drains them overflow the kernel's
// ring: the overflow is counted, written into the trace's end and printed
// at the end, and what was kept is whole.
TEST(Trace, DroppedRecordsAreCountedInTheTraceAndOnStandardError) {
  krun_dir d;
  std::string path = d.at("t.json"), err = d.at("err.txt");
  constexpr int64_t PUT = 2 * int64_t(KTRACE_KERNEL_CAP);
  int status = in_child(err, [&] {
    ktrace_file_open(path.c_str());
    for (int64_t i = 0; i < PUT; i++) {
      ktrace_ev e{};
      e.kind = KTR_QUEUES;
      e.ts = i;
      ktrace_put(KTRACE_KERNEL, e);
    }
    kexit(0);
  });
  EXPECT_EQ(status, 0);
  ktrace_doc t = ktrace_read(path);
  expect_well_formed(t);
  std::vector<kjson> ends = t.named("name", "end");
  ASSERT_EQ(ends.size(), 1u);
  int64_t dropped = ends[0]["args"]["dropped"];
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(t.doc["otherData"]["dropped_events"], dropped);
  EXPECT_EQ(int64_t(t.named("name", "queues").size()) + dropped, PUT);
  EXPECT_EQ(ktrace_text(err), "kolvar6r: trace: " + std::to_string(dropped) + " events dropped\n");
}

// A file that fills while the system runs: the trace ends at its last
// complete write, still valid, with one line on standard error, and the
// system runs on to the script's end.
TEST(Trace, FileThatFillsEndsTheTraceButNotTheSystem) {
  krun_dir d;
  constexpr rlim_t LIMIT = 30000; // bytes; the cube fills them within a second
  krun_opts o = trace_opts(d, "expect #0 >_\ntype \"run 3\\n\"\nwait 1500\ntype \"ps\\n\"\n"
                              "expect #0 \"#1 cube\"\ntext #0\n");
  krun_result r = run_acting(
      o, d.at("t.json"), "", [](pid_t) {}, LIMIT);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("#1 cube "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kolvar6r: trace: cannot write " + d.at("t.json") +
                       ": File too large; the trace ends there\n");
  std::string text = ktrace_text(d.at("t.json"));
  EXPECT_LE(text.size(), LIMIT);
  EXPECT_GT(text.size(), LIMIT / 2);
  EXPECT_EQ(text.substr(text.size() - 4), "\n]}\n");
  ktrace_doc t = ktrace_read(d.at("t.json"));
  expect_well_formed(t);
  EXPECT_TRUE(t.named("name", "end").empty());
}

// A FILE that cannot be created or written ends the run before the boot:
// one line, status 2, nothing run.
TEST(Trace, UnwritableFileEndsBeforeTheBoot) {
  struct bad {
    std::vector<std::string> args;
    std::string err;
  };
  krun_dir d;
  std::string script = d.file("s.txt", "text #0\n");
  const bad cases[] = {
      {{"--trace", "/nonexistent/t.json"},
       "kolvar6r: cannot create the trace /nonexistent/t.json: No such file or directory\n"},
      {{"--trace", d.path.string()},
       "kolvar6r: cannot create the trace " + d.path.string() + ": Is a directory\n"},
      {{"--trace=/dev/full"},
       "kolvar6r: cannot write the trace /dev/full: No space left on device\n"},
      {{"--trace"}, "kolvar6r: --trace needs a FILE; see kolvar6r --help\n"},
      {{"--trace="}, "kolvar6r: --trace needs a FILE; see kolvar6r --help\n"},
      {{"--trace", "a", "--trace", "b"}, "kolvar6r: --trace given twice; see kolvar6r --help\n"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.args.back());
    krun_opts o;
    o.args = {"--headless", "--script", script};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.bound_ms = 10000;
    krun_result r = krun(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// The `word` of a key and of a close request is the whole ring word: the
// key's modifier bits above its code, the close request's owner tag below
// KEV_CLOSE; `code` is its low 16 bits.
TEST(Trace, KeyAndCloseWordsAreTheWholeRingWords) {
  krun_dir d;
  traced x = trace_script(d, "expect #0 >_\nkey shift+a\nkey ctrl+b\ntype \"\\n\"\n"
                             "expect #0 error!\ntype \"run 4\\n\"\nexpect #1 \"\"\nclose #1\n"
                             "expect #0 \"#1 process terminated.\"\n");
  ASSERT_EQ(x.r.status, 0) << x.r.err;
  expect_finished(x.t, 0);
  struct word_case {
    const char* track;
    const char* name;
    int64_t word; // the ring word
  };
  const word_case cases[] = {
      {"#0 console window", "key", 'A' | 0x10000},           // Shift's bit
      {"#0 console window", "key", 'B' | 0x20000},           // Ctrl's bit
      {"#1 counter2 window", "close request", 0xFF000001LL}, // slot 1's first tag
  };
  for (const word_case& c : cases) {
    int found = 0;
    for (const kjson& e : x.t.on(track(x.t, c.track))) {
      if (e["name"] != c.name || e["args"]["word"] != c.word) continue;
      found++;
      bool whole = !e["args"].contains("code") || e["args"]["code"] == (c.word & 0xFFFF);
      EXPECT_TRUE(whole) << e.dump();
    }
    EXPECT_EQ(found, 1) << c.track << " " << c.name << " word " << std::hex << c.word;
  }
}

} // namespace
