// The kernel's one time base: signed 64-bit microseconds since the first
// reading, built from the host's local time of day in whole milliseconds.
// Safe to call from the kernel thread and every host window thread.
#pragma once
#include <atomic>
#include <cstdint>

// Clock state. A call performs its difference, accumulation and clamp as one
// indivisible unit; readers that see an unchanged millisecond take a
// lock-free fast path (kclock.cc explains the protocol).
extern std::atomic<int32_t> kclk_prev_ms; // millisecond of the day at the last reading, -1 before
extern std::atomic<int64_t> kclk_acc_ms;  // milliseconds accumulated since the first reading
extern std::atomic<int64_t> kclk_last_us; // last value kclock_us returned

int64_t kclock_us();     // never decreases; the first call returns 0
int64_t kclock_raw_us(); // same reading, without the never-decreasing clamp
void ksleep_ms(int32_t ms);

// Back to the state before the first reading (tests, and a new boot).
void kclock_reset();
