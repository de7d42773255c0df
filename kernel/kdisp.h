// The dispatcher: runs the ready queue in time slices, wakes the timer queue,
// sleeps when nothing is ready. It lives on the kernel thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "kernel/kproc.h"

constexpr int32_t KSTEP_WAIT = INT32_MIN;   // bit 31: wait for wake_us, then run the index
constexpr int32_t KSTEP_END = -1;           // end the process
constexpr int64_t KWAKE_NEVER = INT64_MAX;  // wake_us of a process parked until cont
constexpr int32_t KSTEP_ENDED = 0x7FFFFFFF; // KSTEP_END with bit 31 cleared

// Paint time added by host threads (kwin_proc); the dispatcher clears it when
// a dispatch begins and moves it from run_us to wait_us when the dispatch ends.
extern std::atomic<int64_t> kpaint_us;

// The dispatcher's notion of the present; read by teardown for its notice.
extern int64_t kdisp_now;

// One pass of the loop: dispatch the head of the ready queue if there is one,
// scan the timer queue, and sleep once if nothing is ready. kmain repeats it
// for ever; tests call it a bounded number of times.
void kdisp_round();

// Sets kdisp_now from the clock; called once when the boot has finished.
void kdisp_start();

// Boots the kernel and runs the dispatcher for ever. The arguments are ignored.
[[noreturn]] int kmain(int argc, char** argv);
