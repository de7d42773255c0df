/*
 * Hands out process slots and links them into circular queues. kq_push and kq_remove keep the
 * rings, and kq_move joins them with the waiting-time account. A slot must leave its ring before
 * kipol0_give, which overwrites prev with the free link.
 */
#include "kernel/kproc.h"

#include <cstring>

#include "host/kfatal.h"

kpcb kproc_tbl[KPROC_N];
kipol0 kproc_pool;
int32_t kq_head[KQ_N];
int32_t kq_count[KQ_N];
int64_t kq_wake_min = INT64_MAX;

namespace {

int32_t* link_word(kipol0* d, void* table, int32_t index) {
  return reinterpret_cast<int32_t*>(static_cast<char*>(table) + int64_t(index) * d->esize);
}

} // namespace

void kipol0_init(kipol0* d, int32_t esize, int32_t cap, int32_t first) {
  d->esize = esize;
  d->free_head = 0;
  d->fresh = first;
  d->cap = cap;
}

int32_t kipol0_take(kipol0* d, void* table) {
  if (d->free_head != 0) {
    int32_t i = d->free_head;
    std::memcpy(&d->free_head, link_word(d, table, i), sizeof(int32_t));
    return i;
  }
  if (d->fresh >= d->cap) fatal("kipol0: out of memory");
  // Bit 31 tells a never-used index from a recycled one: after a reset the first take gives 1 with
  // the bit set; given back, it returns as plain 1.
  return d->fresh++ | KIPOL0_FRESH;
}

void kipol0_give(kipol0* d, void* table, int32_t index) {
  std::memcpy(link_word(d, table, index), &d->free_head, sizeof(int32_t));
  d->free_head = index;
}

void kq_push(int32_t slot, int q) {
  kpcb* p = &kproc_tbl[slot];
  if (kq_count[q] == 0) {
    p->prev = p->next = slot;
  } else {
    int32_t h = kq_head[q];
    int32_t t = kproc_tbl[h].prev;
    p->next = h;
    p->prev = t;
    kproc_tbl[t].next = slot;
    kproc_tbl[h].prev = slot;
  }
  kq_head[q] = slot;
  kq_count[q]++;
  p->queue = uint8_t(q);
  if (q == KQ_TIMER && p->wake_us < kq_wake_min) kq_wake_min = p->wake_us;
}

void kq_remove(int32_t slot, int q) {
  kpcb* p = &kproc_tbl[slot];
  kproc_tbl[p->prev].next = p->next;
  kproc_tbl[p->next].prev = p->prev;
  kq_count[q]--;
  // Removing the last member leaves the head stale; a count of 0 marks the ring empty.
  if (kq_head[q] == slot) kq_head[q] = p->next;
}

void kq_move(int32_t slot, int q, int64_t now) {
  kpcb* p = &kproc_tbl[slot];
  int from = p->queue;
  if (from == q) return;
  // Not restamped between timer and stop, so the whole absence counts: out at 100, stopped at 300,
  // ready at 900 adds 800.
  if (from == KQ_READY) p->queued_us = now;
  kq_remove(slot, from);
  if (q == KQ_READY) p->wait_us += now - p->queued_us;
  kq_push(slot, q);
}

void kproc_reset() {
  std::memset(kproc_tbl, 0, sizeof kproc_tbl);
  for (kpcb& p : kproc_tbl) p.win = -1;
  kipol0_init(&kproc_pool, sizeof(kpcb), KPROC_N, 1);
  for (int q = 0; q < KQ_N; q++) kq_head[q] = kq_count[q] = 0;
  kq_wake_min = INT64_MAX;
}
