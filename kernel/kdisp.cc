// The dispatcher loop. Kernel thread only, except kpaint_us, to which host
// threads add their paint times.
#include "kernel/kdisp.h"

#include "instruments/kpace.h"
#include "kernel/kboot.h"
#include "kernel/kclock.h"
#include "kernel/ktrack.h"

std::atomic<int64_t> kpaint_us{0};
int64_t kdisp_now;

namespace {
bool kdisp_traced; // the last round was recorded
} // namespace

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
// The step table and the context are read from p at each call (no step
// changes them) rather than held across it: fewer registers to keep across
// the step and the clock read. The slice is fixed when the dispatch
// begins: the shell's pri may change slice_us during the console's own.
template <bool Trace, bool Pace>
int64_t run_slice(kpcb* p, int64_t now, kslice_acct* a) {
  int64_t t0 = now;
  int64_t deadline = now + int64_t(p->slice_us);
  int64_t now2;
  // Relaxed suffices: every add of a host thread (fetch_add) and this store
  // are ordered in kpaint_us's one modification order, each add is
  // indivisible whatever its order, and the load below, on this thread,
  // sees this store or a later value. An add ordered before the store is
  // discarded, as one made a moment earlier would be; nothing else is
  // published through kpaint_us, so no acquire or release is needed. A
  // sequentially consistent store would cost a locked exchange here.
  kpaint_us.store(0, std::memory_order_relaxed);
  do {
    p->state = p->steps[p->state](p->ctx, 0);
    if constexpr (Trace) a->steps++;
    if constexpr (Pace) kpace_stretch();
    now2 = kclock_us();
    int64_t d = now2 - t0;
    if (d > 0 && uint32_t(d) > p->worst_us) p->worst_us = uint32_t(d);
    t0 = now2;
  } while (now2 < deadline && p->state >= 0);
  int64_t paint = kpaint_us.load(std::memory_order_relaxed);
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
// returns the earliest wake time of those left waiting, which is also the
// queue's new kq_wake_min. Traced, each move is recorded. Out of line, as
// most rounds skip it.
template <bool Trace>
[[gnu::noinline]] int64_t scan_timers() {
  int64_t earliest = KWAKE_NEVER;
  int32_t n = kq_count[KQ_TIMER];
  int32_t cur = kq_head[KQ_TIMER];
  for (int32_t i = 0; i < n; i++) {
    int32_t nxt = kproc_tbl[cur].next;
    int64_t wake = kproc_tbl[cur].wake_us;
    if (wake <= kdisp_now) {
      kq_move(cur, KQ_READY, kdisp_now);
      if constexpr (Trace) ktrack_queued(cur, KTR_READY, KQ_TIMER, 0);
    } else if (wake < earliest) {
      earliest = wake;
    }
    cur = nxt;
  }
  kq_wake_min = earliest;
  return earliest;
}

// The idle sleep: just past the earliest wake time, at most KIDLE_MAX_MS.
// Paced, a gate comes before it (a held kernel thread stands there while
// the system's time stands still) and it is stretched like a step.
template <bool Trace, bool Pace>
[[gnu::noinline]] void idle(int64_t earliest) {
  if constexpr (Pace) kpace_gate();
  int64_t d = earliest - kdisp_now;
  int32_t ms = d <= KIDLE_NEAR_US ? int32_t(d / 1000 + 1) : KIDLE_MAX_MS;
  int64_t t0 = Trace ? ktrace_us() : 0;
  ksleep_ms(ms);
  if constexpr (Pace) kpace_stretch();
  kdisp_now = kclock_us();
  if constexpr (Trace) ktrack_idle(t0, ms);
}

// Paced, a gate comes before the slice too. While no wake time can be due
// (kdisp_now < kq_wake_min) the scan would move nothing; it is skipped then
// unless the ready queue is empty, as the idle sleep needs the exact
// earliest wake time.
template <bool Trace, bool Pace>
void round() {
  if (kq_count[KQ_READY] > 0) {
    if constexpr (Pace) kpace_gate();
    dispatch<Trace, Pace>();
  }
  int64_t earliest = KWAKE_NEVER;
  if (kdisp_now >= kq_wake_min || kq_count[KQ_READY] == 0) earliest = scan_timers<Trace>();
  if constexpr (Trace) ktrack_counters();
  if (kq_count[KQ_READY] == 0) idle<Trace, Pace>(earliest);
}

// Recording begun after the boot (the scheduler view opened later) starts
// with a census of the processes, which no earlier record describes.
void kdisp_recording(bool trace) {
  if (trace == kdisp_traced) [[likely]]
    return;
  kdisp_traced = trace;
  if (trace) ktrack_census();
}

// While held by time control, recording may begin too.
void kdisp_held() {
  kdisp_recording(ktrace_enabled());
}

} // namespace

void kdisp_start() {
  kdisp_now = kclock_us();
  kdisp_traced = ktrace_enabled();
  if (kdisp_traced) ktrack_sync();
  kpace_held_hook = kdisp_held;
}

// The traced and the paced loops are the same loop instantiated with their
// hooks; with neither, the only cost is these tests once a round.
void kdisp_round() {
  bool trace = ktrace_enabled(), pace = kpace_engaged();
  kdisp_recording(trace);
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
