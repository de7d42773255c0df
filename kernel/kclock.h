// The kernel's one time base: signed 64-bit microseconds since the first
// reading, built from the host's local time of day in whole milliseconds.
// Safe to call from the kernel thread and every host window thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "host/khost.h"

// Clock state. A call performs its difference, accumulation and clamp as one
// indivisible unit; readers that see an unchanged millisecond take a
// lock-free fast path (kclock.cc explains the protocol).
extern std::atomic<int32_t> kclk_prev_ms; // millisecond of the day at the last reading, -1 before
extern std::atomic<int64_t> kclk_acc_ms;  // milliseconds accumulated since the first reading
extern std::atomic<int64_t> kclk_last_us; // last value kclock_us returned

// The sequence lock over the state: odd while an update runs.
extern std::atomic<uint32_t> kclk_seq;
// The counts [lo, hi) of the time source `src` over which it reads the
// millisecond in kclk_prev_ms. Written under the lock by kclock_us's update
// through a source with counts; empty (lo = hi) after any other update
// (kclock_raw_us, a reset, a source without counts). While it is not
// empty, kclk_last_us >= kclk_acc_ms * 1000, as kclock_us's update leaves it.
struct kclk_counts {
  std::atomic<int64_t> lo;
  std::atomic<int64_t> hi;
  std::atomic<const khost_time*> src;
};
extern kclk_counts kclk_ms;

// The reading when the fast path does not apply: t is src's count, read
// already, or the source has no counts.
int64_t kclock_us_at(const khost_time* src, int64_t t);
int64_t kclock_us_tod(const khost_time* src);

// Never decreases; the first call returns 0. Inline, as it is read after
// every step and in every paint: a count that lies in [lo, hi) of the source
// that set them would find the millisecond unchanged, so the result is the
// last one, taken if the sequence did not move while the state was read.
// The lower bound matters: another thread may have updated the state from a
// later count than this one. Every load is sequentially consistent, as the
// writer's stores are (kclock.cc); on x86 they are plain loads.
inline int64_t kclock_us() {
  const khost_time* src = khost_tm.load(std::memory_order_relaxed);
  if (src->ticks == nullptr) [[unlikely]]
    return kclock_us_tod(src);
  int64_t t = src->ticks();
  uint32_t s = kclk_seq.load();
  int64_t lo = kclk_ms.lo.load();
  int64_t hi = kclk_ms.hi.load();
  const khost_time* owner = kclk_ms.src.load();
  int64_t last = kclk_last_us.load();
  if (kclk_seq.load() == s && !(s & 1) && t >= lo && t < hi && owner == src) [[likely]]
    return last;
  return kclock_us_at(src, t);
}

int64_t kclock_raw_us(); // same reading, without the never-decreasing clamp
void ksleep_ms(int32_t ms);

// Back to the state before the first reading (tests, and a new boot).
void kclock_reset();
