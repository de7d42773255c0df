// The trivial process the dispatcher's benchmarks run, native and in the
// browser: a step that continues but for every KBENCH_STEPS-th call, which
// waits for a wake time already past, so that the next timer scan brings it
// back. Without Google Benchmark, which the browser's build lacks.
#pragma once
#include <cstdint>

#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kspawn.h"
#include "mem/kmlc0.h"

constexpr int KBENCH_STEPS = 1000; // calls a dispatch makes before the step waits
inline int kbench_calls_left = KBENCH_STEPS;

inline int32_t kbench_trivial(kctx* c, int32_t) {
  if (--kbench_calls_left > 0) return 0;
  kbench_calls_left = KBENCH_STEPS;
  c->pcb->wake_us = 0;
  return KSTEP_WAIT;
}
inline const kstep kbench_trivial_steps[1] = {kbench_trivial};

// A fresh kernel whose process 1, ready, runs the trivial step with a slice
// of slice_us; the caller adds what else it needs and starts the dispatcher.
inline kpcb* kbench_trivial_boot(uint32_t slice_us) {
  kmlc0_init();
  kproc_reset();
  kclock_reset();
  kpcb* p = &kproc_tbl[1];
  kspawn(p, sizeof(kctx), kbench_trivial_steps);
  p->flags = KPF_USED;
  p->slice_us = slice_us;
  kq_push(1, KQ_READY);
  kbench_calls_left = KBENCH_STEPS;
  return p;
}
