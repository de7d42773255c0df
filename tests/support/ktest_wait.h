// A bounded wait on another thread (a host thread, a server, a child):
// polls cond every millisecond for at most about ten seconds. It only bounds
// the wait; the result is what the test asserts.
#pragma once
#include <chrono>
#include <thread>

template <typename F>
bool ktest_wait_for(F cond) {
  for (int i = 0; i < 10000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}
