// Tracing on for a benchmark, as --trace runs it: the recorder's rings, a
// file, and a writer thread that drains them every KTRACE_POLL_MS.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

struct kbench_trace {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> written{0}; // records the writer has written
  std::thread writer;
  explicit kbench_trace(const char* path); // recording is on from here
  ~kbench_trace();                         // off, drained and closed
};
