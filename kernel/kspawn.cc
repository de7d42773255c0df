#include "kernel/kspawn.h"

#include <cstring>

#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

void kspawn(kpcb* pcb, int32_t ctx_size, const kstep* steps) {
  kps* space = static_cast<kps*>(kmlc0_alloc(sizeof(kps)));
  kps_init2(space, KPS_GROW, 0);
  kctx* ctx = static_cast<kctx*>(kps_get2(space, kps_a2(space, ctx_size, -1)));
  // A context is read before its first step by the monitor and the shell's
  // set; it starts as zeros rather than as whatever the block held before.
  std::memset(ctx, 0, size_t(ctx_size));
  pcb->state = 0;
  pcb->run_us = 0;
  pcb->wake_us = 0;
  pcb->wait_us = 0;
  int64_t t = kclock_us();
  pcb->queued_us = pcb->born_us = pcb->base_us = t;
  pcb->worst_us = 0;
  pcb->slice_us = KSLICE_US;
  pcb->ctx = ctx;
  pcb->steps = steps;
  pcb->win = -1;
  ctx->pool = space;
  ctx->pcb = pcb;
}

namespace {

// The product is formed in 32 bits, as every caller's periods fit there.
int64_t ms_to_us(int32_t ms) {
  return int32_t(uint32_t(ms) * 1000u);
}

} // namespace

void kwait_period(kpcb* pcb, int32_t ms) {
  pcb->wake_us = pcb->base_us + ms_to_us(ms);
  pcb->base_us = pcb->wake_us;
}

void kwait_sync(kpcb* pcb) {
  pcb->base_us = kclock_us();
}

void kwait_ms(kpcb* pcb, int32_t ms) {
  pcb->wake_us = kclock_us() + ms_to_us(ms);
  pcb->base_us = pcb->wake_us;
}
