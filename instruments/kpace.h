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
// the trace's times count only the unstretched part. Only the kernel
// thread's own work is stretched: a pause, and the moment a factor takes
// effect, start the measure afresh, so a pause while slowed costs the
// pause and nothing more.
//
// Controls come from any thread (the command line before the boot, the
// scheduler view's keys, the terminal's host keys, the script); the holds
// happen on the kernel thread, in kpace_gate and kpace_stretch, which the
// dispatcher calls only while kpace_engaged(). Each control says who gave
// it: time held by the learner is released when the view that shows it
// closes (kpace_release_shown), time held by a script only by the script,
// or at its end (kpace_release).
#pragma once
#include <atomic>
#include <cstdint>

#include "host/khost.h"

constexpr int32_t KPACE_SLOW_MAX = 100; // slowest: 1/100 of real speed
constexpr int32_t KPACE_WAIT_MS = 50;   // a paused kernel thread looks at the controls this often

// Who gives a control.
enum : int { KPACE_LEARNER = 0, KPACE_SCRIPT };

void kpace_pause(int who = KPACE_LEARNER);
void kpace_run(int who = KPACE_LEARNER);  // runs again at the slow-motion factor in force
void kpace_step(int who = KPACE_LEARNER); // one slice or idle sleep, then paused (pauses first)
// 1 runs at full speed again; 2..KPACE_SLOW_MAX slows; anything else is
// ignored. Returns 0, or -1 for a factor out of range.
int kpace_slow(int32_t n, int who = KPACE_LEARNER);
// Full speed, nothing pending, whoever held time (the end of a script).
void kpace_release();
// Full speed unless a script holds time: the view that showed the hold
// has closed, and time must not stand still out of sight.
void kpace_release_shown();
// Waits at most ms for the kernel thread to have taken in every control
// given so far: while paused, every step asked for taken and the thread
// held again (a new factor then applies when the hold ends); while
// running, past the gate that applied the last change.
// True when it has. Scripts use it, so that what they read next is the
// present.
bool kpace_settle(int32_t ms);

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
// Called on the kernel thread while it is held, at each look at the
// controls (every KPACE_WAIT_MS, and at each control): the kernel's work
// that must not wait for time to run (a census for a view opened while
// paused). Set before the boot; null for none.
extern void (*kpace_held_hook)();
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

// Back to the start: running at full speed, nothing hidden, the time source
// `inner` in use and `mono_us` as the monotonic clock the holds are
// measured on (khost_mono_us; tests put a fake clock in place of both).
void kpace_reset(const khost_time* inner, int64_t (*mono_us)());
