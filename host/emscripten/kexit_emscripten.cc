// The ends' bound in the browser: a watching thread asks the page to end
// the program (emscripten_force_exit, carried out by the page's own thread,
// which ends every Worker), whatever the ending thread is blocked in. Each
// bound has a number; a watcher whose bound has been replaced when it wakes
// does nothing.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "host/khost_os.h"

namespace {

std::atomic<uint32_t> kem_bound_seq;
std::atomic<int> kem_bound_status;

void* kem_bound_watch(void* arg) {
  uint32_t seq = uint32_t(reinterpret_cast<uintptr_t>(arg) >> 20);
  double ms = double(reinterpret_cast<uintptr_t>(arg) & 0xFFFFF) * 1000.0;
  emscripten_thread_sleep(ms);
  if ((kem_bound_seq.load() & 0xFFF) == seq) emscripten_force_exit(kem_bound_status.load());
  return nullptr;
}

} // namespace

// The number and the seconds share the thread's argument: 12 bits of number
// above 20 of seconds (wasm32's pointers are 32 bits).
void khost_exit_bound(int status, unsigned seconds) {
  kem_bound_status.store(status);
  uint32_t seq = (kem_bound_seq.fetch_add(1) + 1) & 0xFFF;
  uintptr_t arg = uintptr_t(seq) << 20 | (seconds & 0xFFFFF);
  khost_detached(kem_bound_watch, reinterpret_cast<void*>(arg));
}

void khost_park() {
  for (;;) emscripten_thread_sleep(1e9);
}

// _exit on a Worker asks the page's thread to end the runtime and waits for
// its answer; the page's thread then ends every Worker, but a Worker that
// hears the answer first runs on past a call that does not return, and so
// does the page's thread itself once the end is done: each logs a
// "RuntimeError: unreachable". So the page's thread is asked, without
// waiting, to end every Worker and report the status (what _exit does
// there, less the return into the program), and this thread parks until it
// is ended. The page's own thread never ends the system.
void khost_exit_now(int status) {
  if (emscripten_is_main_runtime_thread()) std::_Exit(status);
  MAIN_THREAD_ASYNC_EM_ASM(
      {
        Module.PThread.terminateAllThreads();
        if (Module.onExit) Module.onExit($0);
      },
      status);
  khost_park();
}
