// Host threads, shared by the backends: one detached thread per window.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/khost.h"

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
