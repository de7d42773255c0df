// Traced runs of kolvar6r for the tests: a scripted headless session with
// --trace, read back with a JSON library, and the checks every trace must
// pass. Shared by the trace's end-to-end tests.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/krun.h"
#include "tests/system/ktrace_doc.h"

using ktrack_key = std::pair<int64_t, int64_t>; // (pid, tid) of a track

constexpr int BOUND_MS = 60000;
constexpr double MS = 1000; // trace timestamps are microseconds

struct traced {
  krun_result r;
  ktrace_doc t;
};

inline krun_opts trace_opts(const krun_dir& d, const std::string& script) {
  krun_opts o;
  o.args = {"--headless", "--script", d.file("script.txt", script), "--trace", d.at("t.json")};
  o.bound_ms = BOUND_MS;
  return o;
}

inline traced trace_script(const krun_dir& d, const std::string& script) {
  traced x;
  x.r = krun(trace_opts(d, script));
  x.t = ktrace_read(d.at("t.json"));
  return x;
}

// A run that the test ends or disturbs from outside: `act` gets the child's
// pid once the trace file holds `ready`, and acts on it. The file-size limit
// fsize (bytes, 0 for none) holds for the child alone.
inline krun_result run_acting(const krun_opts& o, const std::string& trace,
                              const std::string& ready, const std::function<void(pid_t)>& act,
                              rlim_t fsize = 0) {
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
inline void expect_well_formed(const ktrace_doc& t) {
  ASSERT_TRUE(t.valid);
  ASSERT_GT(t.ev.size(), 5u);
  for (const kjson& e : t.ev) {
    std::string lack = ktrace_lacks(e);
    ASSERT_EQ(lack, "") << e.dump();
  }
}

inline void expect_finished(const ktrace_doc& t, int status) {
  expect_well_formed(t);
  std::vector<kjson> ends = t.named("name", "end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["args"]["status"], status);
  EXPECT_EQ(ends[0]["args"]["dropped"], 0);
  EXPECT_EQ(t.doc["otherData"]["dropped_events"], 0);
  EXPECT_EQ(t.doc["otherData"]["status"], status);
}

inline bool is_kernel_time(const kjson& e) {
  std::string cat = e.value("cat", "");
  return e.value("ph", "") == "X" && (cat == "slice" || cat == "idle");
}

inline ktrack_key key_of(const kjson& e) {
  return {e.value("pid", int64_t(-1)), e.value("tid", int64_t(-1))};
}

inline double end_of(const kjson& e) {
  return e["ts"].get<double>() + e["dur"].get<double>();
}

// The only track named `name`.
inline ktrack_key track(const ktrace_doc& t, const std::string& name) {
  std::vector<ktrack_key> v = t.tracks(name);
  EXPECT_EQ(v.size(), 1u) << name;
  return v.empty() ? ktrack_key{-1, -1} : v[0];
}

inline std::vector<kjson> slices_on(const ktrace_doc& t, ktrack_key k) {
  std::vector<kjson> v;
  for (const kjson& e : t.on(k))
    if (e.value("cat", "") == "slice") v.push_back(e);
  return v;
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The run figure (ms) that ps showed for `slot`, from the last screen with a
// ps line for it; -1 when none did.
inline int ps_run(const std::string& screens, int slot) {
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
inline std::vector<std::string> notices(const std::string& screens) {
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
