// Runs the real kolvar6r binary as a user would from a shell: arguments,
// standard input, environment, and a bound after which the run is killed so
// that a hang fails the test instead of blocking it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

struct krun_result {
  int status = -1;      // exit status; -1 when the run was killed or died of a signal
  bool killed = false;  // the bound ran out and the run was killed
  std::string out, err; // standard output and standard error
};

struct krun_opts {
  std::string program;           // the file to run; kolvar6r when empty
  std::vector<std::string> args; // after the program name
  std::string in;                // standard input
  const char* display = nullptr; // DISPLAY for the run; unset when null
  int bound_ms = 30000;          // kill the run after this long (kolvar6r's: KRUN_STRETCH times)
};

// The environment of the parent, with DISPLAY replaced or removed.
inline std::vector<std::string> krun_env(const char* display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++)
    if (strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
  if (display != nullptr) env.push_back(std::string("DISPLAY=") + display);
  return env;
}

// The program's file on PATH; the name itself when none is found.
inline std::string krun_on_path(const std::string& name) {
  const char* p = std::getenv("PATH");
  std::string dirs = p != nullptr ? p : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string f = dirs.substr(at, end - at) + "/" + name;
    if (access(f.c_str(), X_OK) == 0) return f;
    at = end + 1;
  }
  return name;
}

// The command that starts kolvar6r: the program itself or, where it is
// built for another processor, the emulator (KOLVAR_EMULATOR, a program
// that runs its first argument with the rest) before it.
inline std::vector<std::string> krun_kolvar6r() {
#ifdef KOLVAR_EMULATOR
  return {KOLVAR_EMULATOR, KOLVAR_BINARY};
#else
  return {KOLVAR_BINARY};
#endif
}

// How many times longer kolvar6r may take under the emulator than on a
// processor of its own: each bound on a run of it is this many times its
// native bound.
#ifdef KOLVAR_EMULATOR
constexpr int KRUN_STRETCH = 4;
#else
constexpr int KRUN_STRETCH = 1;
#endif

// Everything the child needs is built before the fork, so that the child
// only duplicates descriptors and executes, even when the test has threads.
struct krun_argv {
  std::vector<std::string> cmd; // the file to execute, then its first arguments
  std::string file;
  std::vector<std::string> env;
  std::vector<char*> argv, envp;
  explicit krun_argv(const krun_opts& o)
      : cmd(o.program.empty() ? krun_kolvar6r() : std::vector<std::string>{o.program}),
        file(cmd[0]), env(krun_env(o.display)) {
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr), envp.push_back(nullptr);
  }
};

// The child leads a process group of its own, so that a run killed at its
// bound takes everything it started with it.
[[noreturn]] inline void krun_child(krun_argv* a, int in, int out, int err) {
  setpgid(0, 0);
  dup2(in, 0), dup2(out, 1), dup2(err, 2);
  execve(a->file.c_str(), a->argv.data(), a->envp.data());
  _exit(127);
}

// Collects both output pipes until they close or the bound runs out; closes
// them either way. False when the bound ran out.
inline bool krun_drain(int out, int err, krun_result* r, int bound_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* dst[2] = {&r->out, &r->err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR))
      break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        dst[i]->append(buf, static_cast<size_t>(n));
      else
        close(fds[i].fd), fds[i].fd = -1, open--;
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  return open == 0;
}

inline krun_result krun(const krun_opts& o) {
  int in[2], out[2], err[2];
  krun_result r;
  krun_argv a(o);
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  pid_t pid = fork();
  if (pid == 0) krun_child(&a, in[0], out[1], err[1]);
  close(in[0]), close(out[1]), close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (write(in[1], o.in.data(), o.in.size()) < 0) r.err = "cannot write standard input\n";
  close(in[1]);
  int bound_ms = o.program.empty() ? o.bound_ms * KRUN_STRETCH : o.bound_ms;
  bool done = krun_drain(out[0], err[0], &r, bound_ms);
  if (!done) kill(-pid, SIGKILL), kill(pid, SIGKILL), r.killed = true;
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// Process `pid` runs the program file `binary`: /proc names it as the
// process's executable or, under the emulator, among its arguments.
inline bool krun_runs(const std::string& pid, const std::string& binary) {
  std::error_code ec;
  std::filesystem::path want = std::filesystem::canonical(binary, ec);
  if (want.empty()) return false;
  if (std::filesystem::canonical("/proc/" + pid + "/exe", ec) == want) return true;
#ifdef KOLVAR_EMULATOR
  std::ifstream cmdline("/proc/" + pid + "/cmdline");
  for (std::string arg; std::getline(cmdline, arg, '\0');)
    if (std::filesystem::canonical(arg, ec) == want) return true;
#endif
  return false;
}

// A directory of its own for each test's scripts and shots, removed after.
struct krun_dir {
  std::filesystem::path path;
  krun_dir() {
    char tmpl[] = "/tmp/kolvar_sys_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~krun_dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name, const std::string& text) const {
    std::string p = (path / name).string();
    std::ofstream(p) << text;
    return p;
  }
  std::string at(const std::string& name) const { return (path / name).string(); }
};

// A headless run of a script written to a file.
inline krun_result krun_script(const krun_dir& d, const std::string& script, int bound_ms = 30000) {
  krun_opts o;
  o.args = {"--headless", "--script", d.file("script.txt", script)};
  o.bound_ms = bound_ms;
  return krun(o);
}

// Milliseconds since t0, for the figures a test prints.
inline long krun_ms_since(std::chrono::steady_clock::time_point t0) {
  return long(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

inline int krun_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}
