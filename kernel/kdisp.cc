// The dispatcher loop. Kernel thread only, except kpaint_us, to which host
// threads add their paint times.
#include "kernel/kdisp.h"

#include "kernel/kboot.h"
#include "kernel/kclock.h"

std::atomic<int64_t> kpaint_us{0};
int64_t kdisp_now;

namespace {

// Runs the head of the ready queue for one slice and charges its time.
// Returns the clock reading after the last step call.
int64_t run_slice(kpcb* p, int64_t now) {
  int64_t t0 = now;
  int64_t deadline = now + int64_t(p->slice_us);
  const kstep* steps = p->steps;
  kctx* ctx = p->ctx;
  int64_t now2;
  kpaint_us.store(0);
  do {
    p->state = steps[p->state](ctx, 0);
    now2 = kclock_us();
    int64_t d = now2 - t0;
    if (d > 0 && uint32_t(d) > p->worst_us) p->worst_us = uint32_t(d);
    t0 = now2;
  } while (now2 < deadline && p->state >= 0);
  int64_t paint = kpaint_us.load();
  p->run_us += (now2 - now) - paint;
  p->wait_us += paint;
  return now2;
}

// Turns the ready ring and requeues or ends the process just dispatched.
void requeue(int32_t slot, kpcb* p) {
  kq_head[KQ_READY] = p->next;
  if (p->state >= 0) return;
  p->state &= KSTEP_ENDED;
  kq_remove(slot, KQ_READY);
  if (p->state == KSTEP_ENDED) {
    kproc_teardown(slot);
    kdisp_now = kclock_us();
    return;
  }
  kq_push(slot, p->wake_us != KWAKE_NEVER ? KQ_TIMER : KQ_STOP);
  p->queued_us = kdisp_now;
}

void dispatch() {
  int32_t slot = kq_head[KQ_READY];
  kpcb* p = &kproc_tbl[slot];
  if (p->state >= 0) kdisp_now = run_slice(p, kdisp_now);
  requeue(slot, p);
}

// Moves every due member of the timer queue to the head of the ready queue;
// returns the earliest wake time seen, due or not.
int64_t scan_timers() {
  int64_t earliest = KWAKE_NEVER;
  int32_t n = kq_count[KQ_TIMER];
  int32_t cur = kq_head[KQ_TIMER];
  for (int32_t i = 0; i < n; i++) {
    int32_t nxt = kproc_tbl[cur].next;
    int64_t wake = kproc_tbl[cur].wake_us;
    if (wake <= kdisp_now) kq_move(cur, KQ_READY, kdisp_now);
    if (wake < earliest) earliest = wake;
    cur = nxt;
  }
  return earliest;
}

} // namespace

void kdisp_start() {
  kdisp_now = kclock_us();
}

void kdisp_round() {
  if (kq_count[KQ_READY] > 0) dispatch();
  int64_t earliest = scan_timers();
  if (kq_count[KQ_READY] > 0) return;
  int64_t d = earliest - kdisp_now;
  ksleep_ms(d <= KIDLE_NEAR_US ? int32_t(d / 1000 + 1) : KIDLE_MAX_MS);
  kdisp_now = kclock_us();
}

int kmain(int, char**) {
  kboot();
  kdisp_start();
  for (;;) kdisp_round();
}
