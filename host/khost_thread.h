// Host threads, shared by the backends: one detached thread per window.
#pragma once
#include <atomic>

#include "host/khost.h"

// Starts entry(rec) on a new detached thread and returns once the thread
// has taken its arguments. When entry returns, the thread calls at_end (the
// backend lets the thread's window go) and then decrements *running, which
// this call incremented. 0 on success, -1 when no thread could be started.
int khost_thread_start(khost_entry entry, kwin* rec, void (*at_end)(), std::atomic<int>* running);
