// Host threads, shared by the backends: one detached thread per window.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/khost.h"
#include "host/khost_os.h"

// Starts entry(rec) on a new detached thread (khost_detached) and returns
// once the thread has taken its arguments. When entry returns, the thread
// calls at_end (the backend lets the thread's window go) and then
// decrements *running, which this call incremented. 0 on success, -1 when
// no thread could be started.
int khost_thread_start(khost_entry entry, kwin* rec, void (*at_end)(), std::atomic<int>* running);

// Takes mu within ms milliseconds, trying once a millisecond: a plain
// try_lock loop, which the thread sanitizer follows (the timed locks go
// through a call it does not see). True when mu is held.
inline bool khost_lock_for(std::mutex& mu, int32_t ms) {
  for (int32_t i = 0; !mu.try_lock(); i++) {
    if (i >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Longest a waiter spins for an answer another core is about to give, in
// microseconds (khost_spin): longer than a zoomed paint of the largest
// window on X11 (1024 x 768 on the screen, about 250 us), short against a
// frame (20 fps: 50 ms).
constexpr int64_t KHOST_SPIN_US = 500;

// Set by a thread whose waits are on nobody's path (the view's ticker, which
// asks for twenty pictures a second): its waits block at once and give the
// core away, instead of spinning for an answer nobody is waiting for.
inline thread_local bool khost_spin_off = false;

// Spins until done() holds or KHOST_SPIN_US have passed, before a thread
// blocks for an answer from another thread: a blocked waiter runs again
// only once the scheduler has woken it and put it back on a core, which
// costs more than a short paint itself. True when done() held. False at
// once on a one-core host, where the answer cannot come while this thread
// spins, and on a thread that set khost_spin_off. done() must be cheap and
// safe without the waiter's lock.
template <typename F>
bool khost_spin(F done) {
  static const bool cores = std::thread::hardware_concurrency() > 1;
  if (!cores || khost_spin_off) return false;
  int64_t end = khost_mono_us() + KHOST_SPIN_US;
  for (uint32_t i = 1;; i++) {
    if (done()) return true;
    if (i % 64 == 0 && khost_mono_us() >= end) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}
