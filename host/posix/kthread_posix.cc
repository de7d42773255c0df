// Threads of POSIX systems, and the terminal's signals they are born
// without.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include "host/khost_os.h"

namespace {

constexpr int khost_terminal_signal_list[] = {SIGINT,   SIGQUIT, SIGTERM, SIGHUP,
                                              SIGWINCH, SIGTSTP, SIGCONT};

sigset_t khost_terminal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : khost_terminal_signal_list) sigaddset(&set, s);
  return set;
}

} // namespace

// A new thread takes the creator's signal mask: the terminal's signals are
// blocked around the creation, and the creator's mask is put back after.
int khost_detached(void* (*fn)(void*), void* arg) {
  sigset_t set = khost_terminal_signals(), old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &a, fn, arg);
  pthread_attr_destroy(&a);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

int khost_signals_fd() {
  sigset_t set = khost_terminal_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}
