// kolvar6r --trace FILE where FILE is not a file the program has to itself:
// a pipe whose reader exits, never reads or reads slowly, a FIFO nobody
// reads, and the script's own file. Each run ends within END_MS, with the
// status and the one line that say what happened.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/system/krun.h"
#include "tests/system/ktrace_doc.h"

namespace {

constexpr int END_MS = 15000;    // the longest any run here may take to end
constexpr int PIPE_BYTES = 4096; // the FIFO's capacity, so that it fills soon

// A FIFO in the test's directory, opened for reading before the program
// opens it for writing, with a capacity of PIPE_BYTES.
struct kfifo {
  std::string path;
  int fd = -1;
  explicit kfifo(const krun_dir& d) : path(d.at("t.fifo")) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
  }
  ~kfifo() {
    if (fd >= 0) close(fd);
  }
  // Bytes waiting in the FIFO.
  int queued() const {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
  }
  // Appends at most `bytes` that wait in the FIFO to out; false at its end
  // of file (no writer, once one has written).
  bool read_some(std::string* out, int bytes) {
    char buf[PIPE_BYTES];
    ssize_t n = read(fd, buf, size_t(bytes));
    if (n > 0) out->append(buf, size_t(n));
    return n != 0 || out->empty();
  }
  // Reads `bytes` at most every `gap_ms` into out until the writer closes
  // or `stop`.
  void read_slowly(std::string* out, int bytes, int gap_ms, const std::atomic<bool>* stop) {
    while (!stop->load() && read_some(out, bytes)) usleep(useconds_t(gap_ms) * 1000);
  }
};

// A run whose standard output and error are collected while `act` gets the
// child's pid on a thread of its own; the time from `act`'s return (or the
// start, without act) to the end is in *end_ms.
krun_result run_with(const krun_opts& o, const std::function<void(pid_t)>& act, long* end_ms) {
  krun_result r;
  krun_argv a(o);
  int out[2], err[2], in[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) krun_child(&a, in[0], out[1], err[1]);
  close(in[0]), close(in[1]), close(out[1]), close(err[1]);
  std::atomic<bool> acted{!act};
  std::chrono::steady_clock::time_point t_act = t0;
  std::thread actor([&] {
    if (!act) return;
    act(pid);
    t_act = std::chrono::steady_clock::now();
    acted.store(true);
  });
  bool done = krun_drain(out[0], err[0], &r, o.bound_ms);
  if (!done) kill(-pid, SIGKILL), kill(pid, SIGKILL), r.killed = true;
  int st = 0;
  waitpid(pid, &st, 0);
  auto t_end = std::chrono::steady_clock::now();
  actor.join();
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  *end_ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(t_end - t_act).count());
  return r;
}

krun_opts traced(const krun_dir& d, const std::string& script, const std::string& trace) {
  krun_opts o;
  o.args = {"--headless", "--script", d.file("s.txt", script), "--trace", trace};
  o.bound_ms = END_MS;
  return o;
}

// The pipe's reader exits while the system runs: one line, the system runs
// on untraced to the script's end, status 0.
TEST(TraceEnds, ReaderThatExitsEndsTheTraceButNotTheSystem) {
  krun_dir d;
  kfifo f(d);
  ASSERT_GE(f.fd, 0);
  krun_opts o = traced(d,
                       "expect #0 >_\ntype \"run 3\\n\"\nexpect #1 \"\"\nwait 1500\n"
                       "type \"ps\\n\"\nexpect #0 \"#1 cube\"\ntext #0\n",
                       f.path);
  std::string got;
  long end_ms = 0;
  krun_result r = run_with(
      o,
      [&](pid_t) {
        for (int i = 0; i < 1000 && got.find("#1 cube") == std::string::npos; i++)
          f.read_some(&got, PIPE_BYTES), usleep(10000);
        close(f.fd);
        f.fd = -1;
      },
      &end_ms);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(got.find("#1 cube"), std::string::npos);
  EXPECT_NE(r.out.find("#1 cube "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kolvar6r: trace: cannot write " + f.path +
                       ": its reader has gone; the trace ends there\n");
}

// A reader that never reads: the first SIGTERM ends the run with 143 all
// the same, within the end's bound, saying that the trace is cut short.
TEST(TraceEnds, ReaderThatNeverReadsDoesNotHoldBackSigterm) {
  krun_dir d;
  kfifo f(d);
  ASSERT_GE(f.fd, 0);
  krun_opts o = traced(d, "expect #0 >_\ntype \"run 3\\n\"\nwait 20000\n", f.path);
  long end_ms = 0;
  krun_result r = run_with(
      o,
      [&](pid_t pid) {
        // Full: bytes wait and no more come for 300 ms.
        for (int i = 0, last = -1, still = 0; i < 1000 && still < 30; i++, usleep(10000)) {
          int q = f.queued();
          still = q > 0 && q == last ? still + 1 : 0;
          last = q;
        }
        kill(pid, SIGTERM);
      },
      &end_ms);
  std::printf("[ figure ] SIGTERM to the end: %ld ms\n", end_ms);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_LT(end_ms, END_MS);
  EXPECT_NE(r.err.find("kolvar6r: trace: the reader of " + f.path + " took too little"),
            std::string::npos)
      << r.err;
}

// A reader too slow for the records at a normal end: the trace it gets is
// valid JSON up to an end record that counts the records left out, and the
// count is on standard error.
TEST(TraceEnds, SlowReaderGetsAWholeTraceThatCountsTheDrops) {
  krun_dir d;
  kfifo f(d);
  ASSERT_GE(f.fd, 0);
  krun_opts o =
      traced(d, "expect #0 >_\ntype \"run 2 3 4 5\\n\"\nexpect #4 \"\"\nwait 2000\n", f.path);
  std::string got;
  std::atomic<bool> stop{false};
  // Slower than the records come, fast enough that the end (a page and the
  // end record) fits its bound on a loaded machine.
  std::thread reader([&] { f.read_slowly(&got, 512, 10, &stop); });
  long end_ms = 0;
  krun_result r = run_with(o, nullptr, &end_ms);
  // The FIFO's end of file came with the program's end.
  for (int i = 0; i < 500 && f.queued() > 0; i++) usleep(10000);
  stop.store(true);
  reader.join();
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 0) << r.err;
  ktrace_doc t;
  t.doc = kjson::parse(got, nullptr, false);
  ASSERT_FALSE(t.doc.is_discarded()) << got.substr(got.size() > 300 ? got.size() - 300 : 0);
  ASSERT_TRUE(t.doc.contains("traceEvents"));
  kjson end = t.doc["traceEvents"].back();
  ASSERT_EQ(end.value("name", ""), "end");
  EXPECT_EQ(end["args"]["status"], 0);
  int64_t dropped = end["args"]["dropped"];
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(t.doc["otherData"]["dropped_events"], dropped);
  EXPECT_NE(r.err.find("kolvar6r: trace: " + std::to_string(dropped) + " events dropped\n"),
            std::string::npos)
      << r.err;
}

// A FIFO that no process reads is refused before the boot.
TEST(TraceEnds, FifoWithoutAReaderIsRefused) {
  krun_dir d;
  std::string fifo = d.at("t.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  long end_ms = 0;
  krun_result r = run_with(traced(d, "text #0\n", fifo), nullptr, &end_ms);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kolvar6r: cannot write the trace " + fifo +
                       ": no process reads that FIFO; start its reader first\n");
  EXPECT_EQ(r.out, "");
}

// --trace naming the file the script is read from, by any name, is refused
// before anything is written: status 2, one line, the script as it was.
TEST(TraceEnds, TraceOverTheScriptIsRefused) {
  krun_dir d;
  const std::string text = "text #0\n";
  std::string s = d.file("s.txt", text);
  std::filesystem::create_directory(d.at("sub"));
  std::string linked = d.at("hard.txt"), sym = d.at("sym.txt");
  ASSERT_EQ(link(s.c_str(), linked.c_str()), 0);
  ASSERT_EQ(symlink(s.c_str(), sym.c_str()), 0);
  struct same {
    std::string script, trace;
  };
  const same cases[] = {
      {s, s}, {s, d.at("sub/../s.txt")}, {s, linked}, {sym, s}, {"-", "/dev/stdin"},
  };
  for (const same& c : cases) {
    SCOPED_TRACE(c.script + " and " + c.trace);
    krun_opts o;
    o.args = {"--headless", "--script", c.script, "--trace", c.trace};
    o.in = text;
    o.bound_ms = END_MS;
    krun_result r = krun(o);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kolvar6r: --trace would overwrite the script it reads: " + c.trace +
                         "; see kolvar6r --help\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ktrace_text(s), text);
  }
}

} // namespace
