// Records into lanes. The ready ring is kept with the kernel's own rules
// (kernel/kproc.cc): a process entering the ready queue becomes its head,
// and each dispatch turns the ring to the next process. Every record that
// stands for a queue move makes that move here; moves that change nothing
// are skipped, as kq_move skips them, so a move recorded twice (a kill
// and the ready entry it causes) is made once.
#include "program/kview_model.h"

#include <cstring>

kview_model kview_m;
std::mutex kview_mu;

namespace {

kview_model& m = kview_m;

void ring_push(int32_t s) {
  kview_lane& l = m.lane[s];
  if (m.ready_n == 0) {
    l.prev = l.next = s;
  } else {
    int32_t h = m.ready_head, t = m.lane[h].prev;
    l.next = h;
    l.prev = t;
    m.lane[t].next = s;
    m.lane[h].prev = s;
  }
  m.ready_head = s;
  m.ready_n++;
}

void ring_remove(int32_t s) {
  kview_lane& l = m.lane[s];
  m.lane[l.prev].next = l.next;
  m.lane[l.next].prev = l.prev;
  m.ready_n--;
  if (m.ready_head == s) m.ready_head = l.next;
}

void move(int32_t s, uint8_t q) {
  kview_lane& l = m.lane[s];
  if (l.queue == q) return;
  if (l.queue == KQ_READY) ring_remove(s);
  if (q == KQ_READY) ring_push(s);
  l.queue = q;
}

// A new incarnation in the slot, in queue q.
void begin(const ktrace_ev& e, uint8_t q) {
  kview_lane& l = m.lane[e.slot];
  if (l.live && l.queue == KQ_READY) ring_remove(e.slot);
  l.gen++;
  l.tid = e.tid;
  l.name = e.name;
  l.live = true;
  l.queue = KVIEW_GONE;
  l.slice_us = 0;
  l.wake_ts = 0;
  l.born_ts = e.ts;
  move(e.slot, q);
}

// The lane a record of a process belongs to. A process first seen after
// its spawn (recording turned on later) is taken to be ready: a slice or
// a move made it so or will set it right.
kview_lane* lane_of(const ktrace_ev& e) {
  if (e.slot < 0 || e.slot >= KPROC_N) return nullptr;
  kview_lane& l = m.lane[e.slot];
  if (!l.live || l.tid != e.tid) begin(e, KQ_READY);
  return &l;
}

void add_bar(int16_t lane, const ktrace_ev& e) {
  int64_t ts = e.ts > m.since ? e.ts : m.since, end = e.ts + e.dur;
  kview_bar& b = m.bar[m.bars++ & (KVIEW_BARS - 1)];
  b = kview_bar{ts, end > ts ? end - ts : 0, m.lane[lane].gen, lane,
                lane == KVIEW_IDLE ? uint8_t(0) : e.b};
}

void add_mark(int32_t lane, int64_t ts, uint8_t kind) {
  if (lane < 0 || lane >= KPROC_N) return;
  m.mark[m.marks++ & (KVIEW_MARKS - 1)] = kview_mark{ts, m.lane[lane].gen, int16_t(lane), kind};
}

void add_sample(const ktrace_ev& e) {
  m.sample[m.samples++ & (KVIEW_SAMPLES - 1)] =
      kview_sample{e.ts, {e.a[0], e.a[1], e.a[2]}, e.kind};
  if (e.kind == KTR_MEM) {
    m.mem = e.a[0];
    return;
  }
  for (int i = 0; i < 3; i++) m.queues[i] = e.a[i];
}

// The dispatcher turned the ring past the slice's process, then requeued it
// by how the slice ended.
void slice(const ktrace_ev& e) {
  kview_lane* l = lane_of(e);
  if (l == nullptr) return;
  l->slice_us = e.dur_k;
  add_bar(e.slot, e);
  if (l->queue == KQ_READY) m.ready_head = l->next;
  if (e.b == KTE_WAIT) move(e.slot, KQ_TIMER);
  if (e.b == KTE_STOP) move(e.slot, KQ_STOP);
  if (e.b == KTE_END) move(e.slot, KVIEW_GONE);
}

// A killed process is torn down at its turn, which no slice records: the
// ring turns past it first.
void teardown(const ktrace_ev& e) {
  if (e.slot < 0 || e.slot >= KPROC_N || !m.lane[e.slot].live) return;
  kview_lane& l = m.lane[e.slot];
  add_mark(e.slot, e.ts, KTR_TEARDOWN);
  if (l.queue == KQ_READY) m.ready_head = l.next;
  move(e.slot, KVIEW_GONE);
  l.live = false;
}

void spawn(const ktrace_ev& e) {
  if (e.slot < 0 || e.slot >= KPROC_N) return;
  begin(e, e.b);
  m.lane[e.slot].slice_us = uint32_t(e.a[0]);
  add_mark(e.slot, e.ts, KTR_SPAWN);
}

// A move of the process to queue q, with its mark (kind 0 for none).
void moved(const ktrace_ev& e, uint8_t q, uint8_t kind) {
  if (lane_of(e) == nullptr) return;
  move(e.slot, q);
  if (kind != 0) add_mark(e.slot, e.ts, kind);
}

void window(const ktrace_ev& e) {
  if (lane_of(e) == nullptr || e.a[0] < 0 || e.a[0] >= KTRACE_WINS) return;
  m.win_owner[e.a[0]] = e.kind == KTR_WIN_OPEN ? e.slot : -1;
  add_mark(e.slot, e.ts, e.kind);
}

void key(const ktrace_ev& e) {
  if (e.slot < 0 || e.slot >= KTRACE_WINS) return;
  int32_t owner = m.win_owner[e.slot];
  if (owner >= 0 && m.lane[owner].live) add_mark(owner, e.ts, KTR_KEY);
}

// A process as it stood when recording began.
void present(const ktrace_ev& e) {
  if (e.slot < 0 || e.slot >= KPROC_N) return;
  begin(e, e.b);
  kview_lane& l = m.lane[e.slot];
  l.slice_us = uint32_t(e.a[0]);
  if (e.b == KQ_TIMER) l.wake_ts = e.ts + e.a[1];
}

void wait(const ktrace_ev& e) {
  kview_lane* l = lane_of(e);
  if (l != nullptr) l->wake_ts = e.ts + e.a[0];
}

} // namespace

void kview_model_reset(int64_t since) {
  std::memset(static_cast<void*>(&m), 0, sizeof m);
  m.since = since;
  for (int32_t& o : m.win_owner) o = -1;
  m.lane[KVIEW_IDLE].live = true;
  m.lane[KVIEW_IDLE].name = "idle";
  m.lane[KVIEW_IDLE].queue = KVIEW_GONE;
}

void kview_model_apply(const ktrace_ev& e) {
  m.records++;
  switch (e.kind) {
  case KTR_SPAWN: spawn(e); break;
  case KTR_SLICE: slice(e); break;
  case KTR_IDLE: add_bar(KVIEW_IDLE, e); break;
  case KTR_STOP: moved(e, KQ_STOP, KTR_STOP); break;
  case KTR_CONT: moved(e, e.b, KTR_CONT); break;
  case KTR_KILL: moved(e, KQ_READY, KTR_KILL); break;
  case KTR_READY: moved(e, KQ_READY, 0); break;
  case KTR_WAIT: wait(e); break;
  case KTR_PRESENT: present(e); break;
  case KTR_TEARDOWN: teardown(e); break;
  case KTR_WIN_OPEN:
  case KTR_WIN_CLOSE: window(e); break;
  case KTR_KEY: key(e); break;
  case KTR_QUEUES:
  case KTR_MEM: add_sample(e); break;
  default: break;
  }
}

void kview_model_put(const ktrace_ev& e) {
  std::lock_guard<std::mutex> l(kview_mu);
  kview_model_apply(e);
}

char kview_letter(const kview_lane& l) {
  return l.queue < KQ_N ? KQ_LETTERS[l.queue] : '-';
}
