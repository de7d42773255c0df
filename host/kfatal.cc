// The ends of the program, from any thread.
#include "host/kfatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int KEXIT_HOOKS = 4; // end hooks a run may add

std::atomic<void (*)()> kexit_hooks[KEXIT_HOOKS];
std::atomic<int> kexit_nhooks;
std::atomic<bool> kexit_ending;   // some thread has begun the end
thread_local bool kexit_in_hooks; // this thread is running the hooks

// The first end runs the hooks, last added first. A second end on another
// thread waits for the first to finish the process; one from inside a hook
// skips the hooks.
void kexit_run_hooks() {
  if (kexit_in_hooks) return;
  if (kexit_ending.exchange(true))
    for (;;) pause();
  kexit_in_hooks = true;
  for (int i = kexit_nhooks.load(); i-- > 0;) {
    void (*fn)() = kexit_hooks[i].load();
    if (fn != nullptr) fn();
  }
}

} // namespace

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  kexit(1);
}

int kexit_at(void (*fn)()) {
  int i = kexit_nhooks.load();
  do {
    if (i >= KEXIT_HOOKS) return -1;
  } while (!kexit_nhooks.compare_exchange_weak(i, i + 1));
  kexit_hooks[i].store(fn);
  return 0;
}

// Host threads may still be painting or waiting on their displays: running
// static destructors under them would tear down what they use, so the
// process ends with _exit once the hooks have run and the streams are
// flushed.
void kexit(int status) {
  kexit_run_hooks();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
