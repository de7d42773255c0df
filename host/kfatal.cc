// The ends of the program, from any thread.
#include "host/kfatal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "host/khost_os.h"

namespace {

constexpr unsigned KEXIT_BOUND_S = 1;      // longest the final writes may block
constexpr unsigned KEXIT_HOOK_BOUND_S = 5; // longest the exit hook may take

// The final writes go to streams that may be full pipes nobody reads, or be
// locked by a thread blocked in such a write: the bound (khost_exit_bound)
// ends the process with the same status, written or not.

constexpr int KEXIT_HOOKS = 4; // end hooks a run may add

std::atomic<void (*)(int)> kexit_hooks[KEXIT_HOOKS];
std::atomic<int> kexit_nhooks;
std::atomic<bool> kexit_ending;   // some thread has begun the end
thread_local bool kexit_in_hooks; // this thread is running the hooks

// Only the first end goes on: a second end on another thread waits for the
// first to finish the process. True for the first end, false for one from
// inside the hooks, which goes straight on to the final writes.
bool kexit_claim() {
  if (kexit_in_hooks) return false;
  if (kexit_ending.exchange(true)) khost_park();
  kexit_in_hooks = true;
  return true;
}

// Last added first.
void kexit_run_hooks(int status) {
  for (int i = kexit_nhooks.load(); i-- > 0;) {
    void (*fn)(int) = kexit_hooks[i].load();
    if (fn != nullptr) fn(status);
  }
}

} // namespace

void fatal(const char* fmt, ...) {
  if (!kexit_ending.load()) khost_exit_bound(1, KEXIT_BOUND_S); // else the end under way bounds it
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  kexit(1);
}

int kexit_at(void (*fn)(int status)) {
  int i = kexit_nhooks.load();
  do {
    if (i >= KEXIT_HOOKS) return -1;
  } while (!kexit_nhooks.compare_exchange_weak(i, i + 1));
  kexit_hooks[i].store(fn);
  return 0;
}

// Host threads may still be painting or waiting on their displays: running
// static destructors under them would tear down what they use, so the
// process ends at once (khost_exit_now) when the hooks have run and the
// streams are flushed.
void kexit(int status) {
  // The hooks (the terminal's restore, the trace's end) bound their own
  // waits, but may write to pipes as full as the standard streams.
  if (kexit_claim()) {
    khost_exit_bound(status, KEXIT_HOOK_BOUND_S);
    kexit_run_hooks(status);
  }
  khost_exit_bound(status, KEXIT_BOUND_S);
  std::fflush(stdout);
  std::fflush(stderr);
  khost_exit_now(status);
}
