// The ends' bound on POSIX systems: an alarm whose handler ends the process.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "host/khost_os.h"

namespace {

std::atomic<int> kexit_status; // the status the bound ends with (lock-free)

void kexit_now(int) {
  _exit(kexit_status.load());
}

} // namespace

void khost_exit_bound(int status, unsigned seconds) {
  kexit_status.store(status);
  struct sigaction sa = {};
  sa.sa_handler = kexit_now;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

void khost_park() {
  for (;;) pause();
}

void khost_exit_now(int status) {
  _exit(status);
}
