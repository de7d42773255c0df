// kolvar6r --tty on a pseudo-terminal that the test drives itself
// (openpty), for what a terminal emulator hides: a terminal that stops
// reading the program's output, and every byte the program writes before
// its first message. The test keeps both sides of the pair: it reads the
// program's output from the master side when it chooses to, and reads the
// terminal's mode with stty on the slave side.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/system/krun.h"

namespace {

constexpr int POLL_MS = 20;    // between two looks at the terminal or the run
constexpr int WAIT_MS = 10000; // a wait for output gives up after this
// A wait for the end: the program's own bounds are 5 s for kexit's hooks
// and 1 s for the final writes; this leaves room to spare on a slow host.
constexpr int END_MS = 15000;
constexpr int FULL_MS = 1000; // the terminal is full once it has taken nothing for this long

// The terminal's mode as `stty -g` prints it, read from its path.
std::string stty_mode(const std::string& tty) {
  krun_opts o;
  o.program = krun_on_path("stty");
  o.args = {"-g", "-F", tty};
  o.bound_ms = 5000;
  return krun(o).out;
}

// One run of kolvar6r --tty with TERM set to `term` (unset when null) on a
// terminal of 100 x 30 that is its standard input, output and error and its
// controlling terminal.
class Kpty : public ::testing::Test {
protected:
  int master = -1, slave = -1;
  std::string tty;    // the slave side's path
  std::string before; // its mode before the run
  pid_t pid = -1;
  std::string out; // what the program wrote, as far as it was read

  void TearDown() override { finish(); }

  // Ends the run if it has not ended and closes the terminal.
  void finish() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
      kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = pid = -1;
    out.clear();
  }

  void start(const char* term, const std::vector<std::string>& args = {"--tty"}) {
    winsize ws{30, 100, 0, 0};
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    tty = name;
    before = stty_mode(tty);
    ASSERT_FALSE(before.empty());
    krun_opts o;
    o.args = args;
    krun_argv a(o);
    std::erase_if(a.env, [](const std::string& e) { return e.rfind("TERM=", 0) == 0; });
    if (term != nullptr) a.env.push_back(std::string("TERM=") + term);
    a.envp.clear();
    for (const std::string& e : a.env) a.envp.push_back(const_cast<char*>(e.c_str()));
    a.envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0), dup2(slave, 1), dup2(slave, 2);
      close(master), close(slave);
      execve(a.file.c_str(), a.argv.data(), a.envp.data());
      _exit(127);
    }
  }

  // Reads what the program wrote for at most ms milliseconds, until `piece`
  // is among it; true when it is.
  bool read_until(const std::string& piece, int ms = WAIT_MS) {
    auto t0 = std::chrono::steady_clock::now();
    while (out.find(piece) == std::string::npos && krun_ms_since(t0) < ms) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, POLL_MS) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, size_t(n));
      if (n <= 0) break;
    }
    return out.find(piece) != std::string::npos;
  }

  // Bytes the program wrote that the test has not read.
  int unread() {
    int n = 0;
    ioctl(master, FIONREAD, &n);
    return n;
  }

  // The run's exit status once it ends, waited for at most END_MS; -1 when
  // it did not end (it is killed then) or died of a signal.
  int end_status() {
    auto t0 = std::chrono::steady_clock::now();
    int st = 0;
    pid_t r = 0;
    while ((r = waitpid(pid, &st, WNOHANG)) == 0 && krun_ms_since(t0) < END_MS)
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    if (r == 0) kill(pid, SIGKILL), waitpid(pid, &st, 0);
    pid = -1;
    return r == 0 || !WIFEXITED(st) ? -1 : WEXITSTATUS(st);
  }
};

// The cube draws twenty times a second into a terminal that has stopped
// reading: once the terminal takes nothing more, each of the signals that
// end a run ends it within the program's bounds, the terminal's mode given
// back (the end's sequences may find no room: the mode is set first).
TEST_F(Kpty, ASignalEndsARunWhoseTerminalStoppedReading) {
  const std::pair<int, int> cases[] = {
      {SIGTERM, 128 + SIGTERM}, {SIGINT, 128 + SIGINT}, {SIGQUIT, 128 + SIGQUIT}, {SIGHUP, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    finish();
    start("xterm-256color");
    ASSERT_TRUE(read_until("#0 console")); // the status line: the console's window is open
    ASSERT_EQ(write(master, "run 3\r", 6), 6);
    ASSERT_TRUE(read_until("#1 cube"));
    auto t0 = std::chrono::steady_clock::now();
    int last = -1;
    auto still = std::chrono::steady_clock::now();
    while (krun_ms_since(still) < FULL_MS && krun_ms_since(t0) < WAIT_MS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
      if (unread() != last) last = unread(), still = std::chrono::steady_clock::now();
    }
    ASSERT_LT(krun_ms_since(t0), WAIT_MS) << "the terminal never filled";
    auto sent = std::chrono::steady_clock::now();
    kill(pid, c.first);
    EXPECT_EQ(end_status(), c.second);
    std::printf("ended %ld ms after the signal (bound %d ms)\n", krun_ms_since(sent), END_MS);
    EXPECT_EQ(stty_mode(tty), before);
    // What the terminal had not taken was discarded: the end's sequences,
    // the main screen and the cursor, are among the last bytes it gets.
    out.clear();
    read_until("\033[?1049l", 2000);
    EXPECT_NE(out.find("\033[?1049l"), std::string::npos) << "the main screen never came";
    EXPECT_NE(out.find("\033[?25h"), std::string::npos) << "the cursor never came back";
  }
}

// A terminal the program cannot use is refused in one line that says what
// is wrong with it, before anything else is written to it, with status 2
// and the mode left as it was.
struct refusal_case {
  const char* term; // TERM; unset when null
  const char* line; // what the terminal shows, from its first byte
};

TEST_F(Kpty, ATerminalItCannotUseIsRefusedInOneLine) {
  const refusal_case cases[] = {
      {nullptr, "kolvar6r: TERM is not set, so the terminal's type is not known: set TERM to it"},
      {"", "kolvar6r: TERM is not set"},
      {"dumb", "kolvar6r: the terminal type \"dumb\" (TERM) cannot move the cursor"},
      {"no-such-terminal",
       "kolvar6r: the terminal type \"no-such-terminal\" (TERM) is not known to the terminal "
       "database"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.term != nullptr ? c.term : "(unset)");
    finish();
    start(c.term);
    EXPECT_TRUE(read_until("\n")) << out;
    EXPECT_EQ(end_status(), 2);
    EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
    EXPECT_EQ(out.find("run it in a terminal"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(stty_mode(tty), before);
  }
}

} // namespace
