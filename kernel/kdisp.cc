// The dispatcher loop. Kernel thread only, except kpaint_us, to which host
// threads add their paint times.
#include "kernel/kdisp.h"

#include "host/kpace.h"
#include "kernel/kboot.h"
#include "kernel/kclock.h"
#include "kernel/ktrack.h"

std::atomic<int64_t> kpaint_us{0};
int64_t kdisp_now;

namespace {

// What a traced dispatch reports besides the process's own fields.
struct kslice_acct {
  int32_t steps; // step calls
  int64_t cpu;   // added to run_us
  int64_t paint; // moved from run_us to wait_us
};

// Runs the head of the ready queue for one slice and charges its time.
// Returns the clock reading after the last step call. Traced, it also
// counts the calls and reports the charges in *a; paced, each step call is
// stretched before the clock is read.
template <bool Trace, bool Pace>
int64_t run_slice(kpcb* p, int64_t now, kslice_acct* a) {
  int64_t t0 = now;
  int64_t deadline = now + int64_t(p->slice_us);
  const kstep* steps = p->steps;
  kctx* ctx = p->ctx;
  int64_t now2;
  kpaint_us.store(0);
  do {
    p->state = steps[p->state](ctx, 0);
    if constexpr (Trace) a->steps++;
    if constexpr (Pace) kpace_stretch();
    now2 = kclock_us();
    int64_t d = now2 - t0;
    if (d > 0 && uint32_t(d) > p->worst_us) p->worst_us = uint32_t(d);
    t0 = now2;
  } while (now2 < deadline && p->state >= 0);
  int64_t paint = kpaint_us.load();
  p->run_us += (now2 - now) - paint;
  p->wait_us += paint;
  if constexpr (Trace) a->cpu = (now2 - now) - paint, a->paint = paint;
  return now2;
}

// Turns the ready ring and requeues or ends the process just dispatched.
template <bool Trace>
void requeue(int32_t slot, kpcb* p) {
  kq_head[KQ_READY] = p->next;
  if (p->state >= 0) return;
  p->state &= KSTEP_ENDED;
  kq_remove(slot, KQ_READY);
  if (p->state == KSTEP_ENDED) {
    kproc_teardown(slot);
    kdisp_now = kclock_us();
    if constexpr (Trace) ktrack_sync();
    return;
  }
  kq_push(slot, p->wake_us != KWAKE_NEVER ? KQ_TIMER : KQ_STOP);
  p->queued_us = kdisp_now;
  if constexpr (Trace)
    if (p->queue == KQ_TIMER) ktrack_queued(slot, KTR_WAIT, 0, p->wake_us - kdisp_now);
}

template <bool Trace, bool Pace>
void dispatch() {
  int32_t slot = kq_head[KQ_READY];
  kpcb* p = &kproc_tbl[slot];
  if (p->state >= 0) {
    kslice_acct a{0, 0, 0};
    kdisp_now = run_slice<Trace, Pace>(p, kdisp_now, &a);
    if constexpr (Trace) ktrack_slice(slot, a.steps, a.cpu, a.paint);
  }
  requeue<Trace>(slot, p);
}

// Moves every due member of the timer queue to the head of the ready queue;
// returns the earliest wake time seen, due or not. Traced, each move is
// recorded.
template <bool Trace>
int64_t scan_timers() {
  int64_t earliest = KWAKE_NEVER;
  int32_t n = kq_count[KQ_TIMER];
  int32_t cur = kq_head[KQ_TIMER];
  for (int32_t i = 0; i < n; i++) {
    int32_t nxt = kproc_tbl[cur].next;
    int64_t wake = kproc_tbl[cur].wake_us;
    if (wake <= kdisp_now) {
      kq_move(cur, KQ_READY, kdisp_now);
      if constexpr (Trace) ktrack_queued(cur, KTR_READY, KQ_TIMER, 0);
    }
    if (wake < earliest) earliest = wake;
    cur = nxt;
  }
  return earliest;
}

// Paced, a gate comes before the slice and before the idle sleep (a held
// kernel thread stands there while the system's time stands still), and
// the idle sleep is stretched like a step.
template <bool Trace, bool Pace>
void round() {
  if (kq_count[KQ_READY] > 0) {
    if constexpr (Pace) kpace_gate();
    dispatch<Trace, Pace>();
  }
  int64_t earliest = scan_timers<Trace>();
  if constexpr (Trace) ktrack_counters();
  if (kq_count[KQ_READY] > 0) return;
  if constexpr (Pace) kpace_gate();
  int64_t d = earliest - kdisp_now;
  int32_t ms = d <= KIDLE_NEAR_US ? int32_t(d / 1000 + 1) : KIDLE_MAX_MS;
  int64_t t0 = Trace ? ktrace_us() : 0;
  ksleep_ms(ms);
  if constexpr (Pace) kpace_stretch();
  kdisp_now = kclock_us();
  if constexpr (Trace) ktrack_idle(t0, ms);
}

} // namespace

void kdisp_start() {
  kdisp_now = kclock_us();
  if (ktrace_enabled()) ktrack_sync();
}

// The traced and the paced loops are the same loop instantiated with their
// hooks; with neither, the only cost is this test once a round.
void kdisp_round() {
  bool trace = ktrace_enabled(), pace = kpace_engaged();
  if (!trace && !pace) [[likely]]
    round<false, false>();
  else if (!pace)
    round<true, false>();
  else if (!trace)
    round<false, true>();
  else
    round<true, true>();
}

int kmain(int, char**) {
  kboot();
  kdisp_start();
  for (;;) kdisp_round();
}
