// Process creation and the wake-time functions steps use to schedule waits.
#pragma once
#include <cstdint>

#include "kernel/kproc.h"

// Head of every process context; always entry 0 (handle 0) of the process's
// own memory space. Applications put their own fields after it.
struct kctx {
  kps* pool; // the process's memory space
  kpcb* pcb; // the process's table entry
};

// Builds the space and context of a new process in `pcb` and initialises its
// times, slice and step table. Leaves prev, next, queue, gen, held_queue,
// flags and name to the caller (the shell's run and st).
void kspawn(kpcb* pcb, int32_t ctx_size, const kstep* steps);

// ms is signed 32-bit; ms * 1000 is formed in 32 bits and sign-extended.
void kwait_period(kpcb* pcb, int32_t ms); // wake = base + ms; base = wake
void kwait_sync(kpcb* pcb);               // base = now
void kwait_ms(kpcb* pcb, int32_t ms);     // wake = now + ms; base = wake

inline int64_t kcap6(int64_t x) {
  return x <= 999999 ? x : 999999;
}
