// The ends of the program, from any thread.
#include "host/kfatal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr unsigned KEXIT_BOUND_S = 1;      // longest the final writes may block
constexpr unsigned KEXIT_HOOK_BOUND_S = 5; // longest the exit hook may take

volatile sig_atomic_t kexit_status; // the status the bound ends with

void kexit_now(int) {
  _exit(kexit_status);
}

// The final writes go to streams that may be full pipes nobody reads, or
// be locked by a thread blocked in such a write: after `seconds` the alarm
// ends the process with the same status, written or not.
void kexit_bound(int status, unsigned seconds) {
  kexit_status = status;
  struct sigaction sa = {};
  sa.sa_handler = kexit_now;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  alarm(seconds);
}

} // namespace

void fatal(const char* fmt, ...) {
  kexit_bound(1, KEXIT_BOUND_S);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  kexit(1);
}

void (*kexit_hook)(int status);

// Host threads may still be painting or waiting on their displays: running
// static destructors under them would tear down what they use, so the
// process ends with _exit once the streams are flushed.
void kexit(int status) {
  // The hook (the trace's end) bounds its own wait for its writer, but its
  // file may be a pipe as full as the standard streams.
  if (kexit_hook != nullptr) {
    kexit_bound(status, KEXIT_HOOK_BOUND_S);
    kexit_hook(status);
  }
  kexit_bound(status, KEXIT_BOUND_S);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
