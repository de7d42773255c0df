// A private X server for one test or benchmark process: Xvfb on a display
// number it picks itself (-displayfd). The server is killed when the process
// that started it ends, however it ends (parent-death signal), and stopped
// and reaped by kx_server_stop in the normal case.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct kx_server {
  pid_t pid = -1;
  std::string display; // ":N" once started
  std::string error;   // why the start failed
};

inline void kx_server_child(int wfd, const std::vector<std::string>& args) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  std::vector<std::string> a = {"Xvfb",      "-displayfd", std::to_string(wfd),
                                "-nolisten", "tcp",        "-noreset"};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  execvp("Xvfb", argv.data());
  _exit(127);
}

// Reads the display number Xvfb writes once it accepts connections; gives
// up after about 20 s so that a broken server fails instead of hanging.
inline std::string kx_server_read_display(int rfd) {
  std::string num;
  char c;
  for (int waited = 0; waited < 200;) {
    pollfd p{rfd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r == 0) {
      waited++;
      continue;
    }
    if (r < 0 || read(rfd, &c, 1) != 1 || c == '\n') break;
    num += c;
  }
  return num;
}

inline void kx_server_stop(kx_server* s) {
  if (s->pid <= 0) return;
  kill(s->pid, SIGTERM);
  for (int i = 0; i < 100; i++) {
    if (waitpid(s->pid, nullptr, WNOHANG) == s->pid) {
      s->pid = -1;
      return;
    }
    usleep(50000);
  }
  kill(s->pid, SIGKILL);
  waitpid(s->pid, nullptr, 0);
  s->pid = -1;
}

// Starts Xvfb with a 24-bit screen unless `args` name another. True on
// success; otherwise s->error says why.
inline bool kx_server_start(kx_server* s, const std::vector<std::string>& args = {}) {
  int fds[2];
  if (pipe(fds) != 0) return s->error = "pipe failed", false;
  std::vector<std::string> a = args;
  if (a.empty()) a = {"-screen", "0", "1280x1024x24"};
  s->pid = fork();
  if (s->pid == 0) {
    close(fds[0]);
    kx_server_child(fds[1], a);
  }
  close(fds[1]);
  std::string num = s->pid > 0 ? kx_server_read_display(fds[0]) : "";
  close(fds[0]);
  if (!num.empty()) {
    s->display = ":" + num;
    return true;
  }
  int status = 0;
  if (s->pid > 0 && waitpid(s->pid, &status, WNOHANG) == s->pid) s->pid = -1;
  s->error = s->pid < 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? "Xvfb is not installed (scripts/deps.sh test installs it)"
                 : "Xvfb did not start";
  kx_server_stop(s);
  return false;
}
