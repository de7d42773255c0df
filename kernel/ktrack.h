// The trace's view of the kernel: every incarnation of a process gets an id
// of its own, the tracks its records go on, so a slot reused by a new
// process never shares a track with the old one. The dispatcher, the boot,
// the shell and the window functions record through here. Kernel thread
// only; every entry point is a no-op while tracing is off, and the inline
// ones cost a single branch then.
#pragma once
#include <cstdint>

#include "instruments/ktrace.h"
#include "kernel/kparam.h"

extern int32_t ktrack_tid[KPROC_N]; // incarnation of each slot's process, 0 before the first
extern int64_t ktrack_now_us;       // ktrace_us read where kdisp_now was last read

void ktrack_spawn_on(int32_t slot);
void ktrack_mark_on(int32_t slot, uint8_t kind, uint8_t b, int64_t a0, int64_t a1, int64_t a2);

// A new process in `slot`, already named and queued: a new incarnation and
// its spawn instant.
inline void ktrack_spawn(int32_t slot) {
  if (ktrace_enabled()) [[unlikely]]
    ktrack_spawn_on(slot);
}

// An instant (KTR_STOP, KTR_CONT, KTR_KILL, KTR_TEARDOWN, KTR_WIN_OPEN,
// KTR_WIN_CLOSE, KTR_KEY_READ) on the track of the process in `slot`.
inline void ktrack_mark(int32_t slot, uint8_t kind, uint8_t b, int64_t a0 = 0, int64_t a1 = 0,
                        int64_t a2 = 0) {
  if (ktrace_enabled()) [[unlikely]]
    ktrack_mark_on(slot, kind, b, a0, a1, a2);
}

// A window of the process in `owner_slot` opened in window slot `wslot`:
// the window's host-thread records go on that process's tracks from now on.
// Called before the host thread starts.
void ktrack_win_open_on(int32_t owner_slot, int32_t wslot, int32_t w, int32_t h);
inline void ktrack_win_open(int32_t owner_slot, int32_t wslot, int32_t w, int32_t h) {
  if (ktrace_enabled()) [[unlikely]]
    ktrack_win_open_on(owner_slot, wslot, w, h);
}

// The dispatcher's records, called only while tracing.
void ktrack_sync(); // ktrack_now_us = ktrace_us(), beside a fresh kdisp_now
// The slice just run in `slot`, from ktrack_now_us to now, with what the
// dispatcher charged; how it ended is read from the process's state.
void ktrack_slice(int32_t slot, int32_t steps, int64_t cpu_us, int64_t paint_us);
void ktrack_idle(int64_t t0, int32_t ms); // an idle sleep of ms asked, from t0 to now
// An instant on the track of the process in `slot` that the dispatcher has
// just moved between queues (KTR_WAIT, KTR_READY), stamped ktrack_now_us:
// the moment of kdisp_now, by which the move was judged and wake times count.
void ktrack_queued(int32_t slot, uint8_t kind, uint8_t b, int64_t a0);
void ktrack_counters(); // queue lengths and kmlc0 bytes, when changed
// Recording has just begun after the boot: every live process as it stands
// (KTR_PRESENT), and the counters anew.
void ktrack_census();
