// The ends' bound on Windows: a watching thread ends the process with
// TerminateProcess, which no lock held by a blocked thread can stop. Each
// bound has a number; a watcher whose bound has been replaced when it wakes
// does nothing.
#include <atomic>
#include <cstdlib>

#include "host/khost_os.h"
#include "host/win32/kw_windows.h"

namespace {

std::atomic<uint32_t> kw_bound_seq;
std::atomic<int> kw_bound_status;

void* kw_bound_watch(void* arg) {
  uint32_t seq = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg) >> 32);
  DWORD ms = static_cast<DWORD>(reinterpret_cast<uintptr_t>(arg) & 0xFFFFFFFFu);
  Sleep(ms);
  if (kw_bound_seq.load() == seq)
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kw_bound_status.load()));
  return nullptr;
}

} // namespace

void khost_exit_bound(int status, unsigned seconds) {
  kw_bound_status.store(status);
  uint32_t seq = kw_bound_seq.fetch_add(1) + 1;
  uintptr_t arg = static_cast<uintptr_t>(seq) << 32 | static_cast<uintptr_t>(seconds) * 1000;
  khost_detached(kw_bound_watch, reinterpret_cast<void*>(arg));
}

void khost_park() {
  for (;;) Sleep(INFINITE);
}

void khost_exit_now(int status) {
  std::_Exit(status);
}
