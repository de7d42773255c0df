// A window's queue of messages, shared by the backends that keep one of
// their own: a ring of N, oldest at `head`. The owner guards it (a lock, or
// a thread of its own); the record has no lock.
#pragma once
#include <cstdint>

template <typename T, int32_t N>
struct khost_queue {
  T q[N];
  int32_t head;
  int32_t n;

  bool full() const { return n >= N; }
  // At the back; the caller has checked for room.
  void push(const T& m) {
    q[(head + n) % N] = m;
    n++;
  }
  // The character of a key-down comes next, ahead of anything queued after
  // it: translate puts it in front. False when there is no room.
  bool push_front(const T& m) {
    if (full()) return false;
    head = (head + N - 1) % N;
    q[head] = m;
    n++;
    return true;
  }
  // The oldest; the caller has checked that n > 0.
  T pop() {
    T m = q[head];
    head = (head + 1) % N;
    n--;
    return m;
  }
  // Whether a queued message has type t.
  bool holds(uint32_t t) const {
    for (int32_t i = 0; i < n; i++)
      if (q[(head + i) % N].type == t) return true;
    return false;
  }
  void clear() { head = n = 0; }
};
