// kolvar6r --trace FILE at every end of the program: a pipe, each way the
// program can end, a fatal error, a full ring, a file that fills, a file
// it cannot write; and the words its key records carry.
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
#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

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
