// The real kolvar6r with standard output that fails or blocks: a text that
// cannot be written ends the run with status 3, an exit ends the run even
// while standard output is a full pipe nobody reads, and what the script
// quotes in a message reaches the terminal as printable bytes only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/system/krun.h"

#if defined(__SANITIZE_THREAD__)
#define KOUT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOUT_TSAN 1
#endif
#endif

namespace {

bool has(const std::string& s, const std::string& piece) {
  return s.find(piece) != std::string::npos;
}

// A headless run of the script with standard output on `out` (-1: closed)
// and standard input empty; standard error is collected. Killed at the bound.
krun_result run_with_out(const krun_dir& d, const std::string& script, int out, int bound_ms) {
  krun_opts o;
  o.args = {"--headless", "--script", d.file("script.txt", script)};
  krun_argv a(o);
  krun_result r;
  int err[2];
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0), dup2(err[1], 2);
    if (out >= 0)
      dup2(out, 1);
    else
      close(1);
    execve(a.file.c_str(), a.argv.data(), a.envp.data());
    _exit(127);
  }
  close(in), close(err[1]);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  bool eof = false;
  while (!eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{err[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n > 0)
      r.err.append(buf, size_t(n));
    else
      eof = true;
  }
  close(err[0]);
  if (!eof) kill(pid, SIGKILL), r.killed = true;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

TEST(Kolvar6rOut, TextThatCannotBeWrittenEndsTheRunWithStatusThree) {
  const struct {
    const char* what;
    const char* path; // standard output; null: closed
    const char* why;  // the end of the message
  } cases[] = {
      {"a full disk", "/dev/full", "No space left on device\n"},
      {"a closed standard output", nullptr, "Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    krun_dir d;
    int out = c.path != nullptr ? open(c.path, O_WRONLY | O_CLOEXEC) : -1;
    krun_result r = run_with_out(d, "expect #0 >_\ntext #0\ntype \"ps\\n\"\n", out, 10000);
    if (out >= 0) close(out);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(has(r.err, "script line 2: cannot write the text of \"#0\" to standard output: ") &&
                has(r.err, c.why))
        << r.err;
    EXPECT_EQ(krun_lines(r.err), 1) << r.err;
  }
}

// The script's last text blocks on the full pipe while the typed exit ends
// the program: the exit's own flush of standard output would wait on the
// same stream for ever.
TEST(Kolvar6rOut, ExitEndsTheRunWhileStandardOutputIsAFullPipeNobodyReads) {
#ifdef KOUT_TSAN
  // The thread sanitizer holds a signal back until the interrupted call
  // returns, and a write to a full pipe never returns: the alarm that bounds
  // the end cannot fire in that build.
  GTEST_SKIP() << "the thread sanitizer defers the bounding alarm";
#endif
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
  char block[4096] = {};
  int64_t filled = 0;
  for (ssize_t n; (n = write(p[1], block, sizeof block)) > 0;) filled += n;
  ASSERT_EQ(fcntl(p[1], F_SETFL, 0), 0); // the program's writes block, as on any full pipe
  krun_dir d;
  auto t0 = std::chrono::steady_clock::now();
  krun_result r =
      run_with_out(d, "expect #0 >_\ntype \"exit\\n\"\ntext #0\ntext #0\n", p[1], 15000);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(p[0]), close(p[1]);
  EXPECT_FALSE(r.killed) << "the run hung on its standard output";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::printf("full pipe: %lld bytes nobody read, the run ended after %.2f s\n", (long long)filled,
              s);
}

// Bytes from 0x80 up (0x9b is the one-byte CSI of a terminal) and the
// bytes of escapes in a failed expect's message show as '?'.
TEST(Kolvar6rOut, FailedExpectQuotesTheScriptInPrintableBytes) {
  krun_dir d;
  krun_result r = krun_script(d, "expect #0 >_\nexpect #0 \"\x9b\\e[2J\xc3\xa9\" 100\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(has(r.err, "script line 2: expected \"??[2J??\" in window \"#0\"")) << r.err;
  for (char c : r.err)
    EXPECT_TRUE(c == '\n' || (c >= 32 && c <= 126)) << "byte " << int((unsigned char)c);
}

} // namespace
