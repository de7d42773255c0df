/*
 * Turns kernel events into trace records: each function fills a ktrace_ev from the process table,
 * the queue counts or the allocator's classes and hands it to ktrace_put. Slices and idle sleeps
 * are measured against ktrack_now_us, which each of them moves on to its own end. Process records
 * carry the slot's current ktrack_tid, so ktrack_spawn_on has to run before other records of a new
 * process.
 */
#include "kernel/ktrack.h"

#include "kernel/kdisp.h"
#include "kernel/kproc.h"
#include "mem/kmlc0.h"

int32_t ktrack_tid[KPROC_N];
int64_t ktrack_now_us;

namespace {

int32_t ktrack_last_tid;                           // the last incarnation handed out
// Entry KQ_N holds the memory total; no count is -1, so the first comparison records everything.
int64_t ktrack_shown[KQ_N + 1] = {-1, -1, -1, -1}; // counters as last recorded

ktrace_ev ktrack_ev(int32_t slot, uint8_t kind) {
  ktrace_ev e{};
  e.ts = ktrace_us();
  e.tid = ktrack_tid[slot];
  e.slot = int16_t(slot);
  e.name = kproc_tbl[slot].name;
  e.kind = kind;
  return e;
}

uint8_t ktrack_end(const kpcb* p) {
  if (p->state >= 0) return KTE_SLICE;
  if (p->state == KSTEP_END) return KTE_END;
  return p->wake_us == KWAKE_NEVER ? KTE_STOP : KTE_WAIT;
}

// Counts whole blocks, not requested bytes: a 33-byte request adds 40.
int64_t ktrack_mem_used() {
  int64_t n = 0;
  for (const Kppol0& c : kmlc0_cls) n += int64_t(c.size) * c.used;
  return n;
}

void ktrack_counter(uint8_t kind, int64_t a0, int64_t a1, int64_t a2) {
  ktrace_ev e{};
  e.ts = ktrace_us();
  e.kind = kind;
  e.a[0] = a0;
  e.a[1] = a1;
  e.a[2] = a2;
  ktrace_put(KTRACE_KERNEL, e);
}

} // namespace

void ktrack_spawn_on(int32_t slot) {
  // Numbered before ktrack_ev reads it; ids start at 1, leaving 0 for a slot never used.
  ktrack_tid[slot] = ++ktrack_last_tid;
  ktrace_ev e = ktrack_ev(slot, KTR_SPAWN);
  e.b = kproc_tbl[slot].queue;
  e.a[0] = kproc_tbl[slot].slice_us;
  ktrace_put(KTRACE_KERNEL, e);
}

void ktrack_mark_on(int32_t slot, uint8_t kind, uint8_t b, int64_t a0, int64_t a1, int64_t a2) {
  ktrace_ev e = ktrack_ev(slot, kind);
  e.b = b;
  e.a[0] = a0;
  e.a[1] = a1;
  e.a[2] = a2;
  ktrace_put(KTRACE_KERNEL, e);
}

void ktrack_win_open_on(int32_t owner_slot, int32_t wslot, int32_t w, int32_t h) {
  ktrace_win_tid[wslot].store(ktrack_tid[owner_slot], std::memory_order_relaxed);
  ktrack_mark_on(owner_slot, KTR_WIN_OPEN, 0, wslot, w, h);
}

void ktrack_sync() {
  ktrack_now_us = ktrace_us();
}

void ktrack_slice(int32_t slot, int32_t steps, int64_t cpu_us, int64_t paint_us) {
  const kpcb* p = &kproc_tbl[slot];
  ktrace_ev e = ktrack_ev(slot, KTR_SLICE);
  // Taken before ts is overwritten: with ktrack_now_us 1000 and a stamp of 1250, dur is 250 and ts
  // 1000.
  e.dur = e.ts - ktrack_now_us;
  e.ts = ktrack_now_us;
  e.a[0] = steps;
  e.a[1] = cpu_us;
  e.a[2] = paint_us;
  e.b = ktrack_end(p);
  e.dur_k = p->slice_us;
  ktrace_put(KTRACE_KERNEL, e);
  // Reuses the closing stamp, 1250 above, instead of reading the clock again, so the next slice
  // starts without a gap.
  ktrack_now_us = e.ts + e.dur;
}

void ktrack_idle(int64_t t0, int32_t ms) {
  ktrace_ev e{};
  ktrack_sync();
  e.ts = t0;
  e.dur = ktrack_now_us - t0;
  e.kind = KTR_IDLE;
  e.a[0] = ms;
  ktrace_put(KTRACE_KERNEL, e);
}

void ktrack_queued(int32_t slot, uint8_t kind, uint8_t b, int64_t a0) {
  ktrace_ev e = ktrack_ev(slot, kind);
  e.ts = ktrack_now_us;
  e.b = b;
  e.a[0] = a0;
  ktrace_put(KTRACE_KERNEL, e);
}

void ktrack_counters() {
  int64_t* s = ktrack_shown;
  if (kq_count[KQ_READY] != s[0] || kq_count[KQ_TIMER] != s[1] || kq_count[KQ_STOP] != s[2]) {
    s[0] = kq_count[KQ_READY], s[1] = kq_count[KQ_TIMER], s[2] = kq_count[KQ_STOP];
    ktrack_counter(KTR_QUEUES, s[0], s[1], s[2]);
  }
  int64_t mem = ktrack_mem_used();
  if (mem != s[KQ_N]) {
    s[KQ_N] = mem;
    ktrack_counter(KTR_MEM, mem, 0, 0);
  }
}

namespace {

void ktrack_present(int32_t slot) {
  const kpcb* p = &kproc_tbl[slot];
  ktrace_ev e = ktrack_ev(slot, KTR_PRESENT);
  e.b = p->queue;
  e.a[0] = p->slice_us;
  // Time left to wait, negative once the wake time has passed; 0 outside the timer queue.
  e.a[1] = p->queue == KQ_TIMER ? p->wake_us - kdisp_now : 0;
  ktrace_put(KTRACE_KERNEL, e);
}

} // namespace

void ktrack_census() {
  ktrack_sync();
  for (int q = KQ_N - 1; q >= 0; q--) {
    // An empty queue has no head to index the table with.
    if (kq_count[q] == 0) continue;
    int32_t s = kproc_tbl[kq_head[q]].prev; // the last, then back to the head
    // The count ends the walk, since the links form a ring: A, B, C is recorded as C, B, A.
    for (int32_t i = 0; i < kq_count[q]; i++, s = kproc_tbl[s].prev) ktrack_present(s);
  }
  // Makes both comparisons in ktrack_counters fail, so unchanged values are recorded too.
  for (int64_t& v : ktrack_shown) v = -1;
  ktrack_counters();
}
