// Threads of Windows: CreateThread, with the entry and its argument handed
// over before the call returns.
#include "host/khost_os.h"
#include "host/win32/kw_windows.h"

namespace {

struct kw_start {
  void* (*fn)(void*);
  void* arg;
  HANDLE taken; // set once the new thread has copied the fields above
};

DWORD WINAPI kw_run(LPVOID p) {
  kw_start* s = static_cast<kw_start*>(p);
  void* (*fn)(void*) = s->fn;
  void* arg = s->arg;
  SetEvent(s->taken);
  fn(arg);
  return 0;
}

} // namespace

int khost_detached(void* (*fn)(void*), void* arg) {
  kw_start s{fn, arg, CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  if (s.taken == nullptr) return -1;
  HANDLE t = CreateThread(nullptr, 0, kw_run, &s, 0, nullptr);
  if (t != nullptr) {
    WaitForSingleObject(s.taken, INFINITE);
    CloseHandle(t);
  }
  CloseHandle(s.taken);
  return t != nullptr ? 0 : -1;
}
