// Time that a learner controls: paused, stepped one slice at a time, or
// slowed to 1/N of real speed. The system inside never sees it: once time
// has been controlled, the kernel's clock reads a time source that hides
// every moment the kernel thread spent held (paused, or stretched at slow
// motion), so wake times are never overdue after a pause and every figure
// the system shows comes out as at full speed, to the clock's millisecond.
//
// Slow motion at N stretches the kernel thread's own time: after each step
// call and each idle sleep the kernel thread is held N - 1 times as long as
// that step or sleep took (gathered until at least a millisecond is owed),
// and the hold is hidden. A 4 ms slice then lasts 4 N ms of wall time, the
// cube turns N times slower, and the system's clock, the accounting and
// the trace's times count only the unstretched part.
//
// Controls come from any thread (the command line before the boot, the
// scheduler view's keys, the terminal's host keys, the script); the holds
// happen on the kernel thread, in kpace_gate and kpace_stretch, which the
// dispatcher calls only while kpace_engaged().
#pragma once
#include <atomic>
#include <cstdint>

#include "host/khost.h"

constexpr int32_t KPACE_SLOW_MAX = 100; // slowest: 1/100 of real speed
constexpr int32_t KPACE_WAIT_MS = 50;   // a paused kernel thread looks at the controls this often

void kpace_pause();
void kpace_run();  // runs again at the slow-motion factor in force
void kpace_step(); // one slice or one idle sleep, then paused (pauses first if running)
// 1 runs at full speed again; 2..KPACE_SLOW_MAX slows; anything else is
// ignored. Returns 0, or -1 for a factor out of range.
int kpace_slow(int32_t n);
// Waits at most ms for every step asked for to have been taken and the
// kernel thread to be held again; true when it is. Scripts use it.
bool kpace_step_wait(int32_t ms);

// What holds now, for a status line.
struct kpace_now {
  bool paused;       // held at the next gate (steps may be pending)
  int32_t slow;      // 1..KPACE_SLOW_MAX
  int64_t hidden_us; // wall microseconds hidden so far
};
kpace_now kpace_state();

// True while the dispatcher must call the hooks below: paused, stepping,
// slowed, or a change of pace not yet recorded in the trace.
extern std::atomic<bool> kpace_engaged_flag;
inline bool kpace_engaged() {
  return kpace_engaged_flag.load(std::memory_order_relaxed);
}

// Kernel thread, while engaged. Before each slice and each idle sleep:
// holds while paused, and lets one pass per step asked for.
void kpace_gate();
// After each step call and each idle sleep: at slow motion, holds the
// kernel thread (N - 1) times the wall time since the last call.
void kpace_stretch();

// The monotonic clock (khost_mono_us) less every hold, standing still while
// the kernel thread is held: the system's time in microseconds, for the
// trace and the scheduler view. Any thread.
int64_t kpace_mono_us();

// The time source that hides the holds, wrapping the one that was in use
// when time was first controlled. Installed by the first control.
extern const khost_time kpace_time;
