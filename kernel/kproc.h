// The process table, the index pool that hands out its slots, and the three
// process queues. Kernel thread only: nothing here takes a lock.
#pragma once
#include <cstdint>

#include "kernel/kparam.h"

struct kctx;
struct kps;

// A step: one state of a process. Takes the process context and an argument
// the dispatcher always passes as 0; returns the next state word.
using kstep = int32_t (*)(kctx*, int32_t);

// One process. Field order is part of the design (listings, tests and the
// free-list link in `prev` rely on it).
struct kpcb {
  int32_t prev;       // previous slot in the queue ring; kipol0 free link while free
  int32_t next;       // next slot in the queue ring; the ready queue runs in next order
  int32_t state;      // step index to call next, or the last step's return word
  int64_t run_us;     // running time charged by the dispatcher
  int64_t wake_us;    // absolute wake time of a timed wait; KWAKE_NEVER waits for cont
  int64_t base_us;    // reference of periodic waits (kwait_*), moved by cont
  int64_t born_us;    // creation time
  int64_t queued_us;  // when the process last left the ready queue
  int64_t wait_us;    // time outside the ready queue plus paint time charged to it
  uint32_t worst_us;  // longest single step call
  uint32_t slice_us;  // time slice per dispatch
  kctx* ctx;          // context: entry 0 of the process's own memory space
  const kstep* steps; // step table of the application; identifies the application
  const char* name;   // application name shown by the listings
  int32_t win;        // window handle, -1 when the process has none
  uint8_t queue;      // KQ_READY, KQ_TIMER or KQ_STOP
  uint8_t gen;        // generation, +1 (mod 256) at each teardown of the slot
  uint8_t held_queue; // queue the process was in when the shell stopped it
  uint8_t flags;      // KPF_* bits
};

constexpr uint8_t KPF_USED = 1;    // slot in use
constexpr uint8_t KPF_STOPPED = 2; // stopped by the user (stop, st)

// Index pool over a table of fixed-size records. The free list is threaded
// through the first 32-bit word of each free record; 0 ends it, so index 0
// is never given back.
struct kipol0 {
  int32_t esize;     // record size in bytes
  int32_t free_head; // first free index, 0 when the list is empty
  int32_t fresh;     // next index never handed out
  int32_t cap;       // records in the table
};

constexpr int32_t KIPOL0_FRESH = INT32_MIN; // bit 31 of a take from the never-used tail

extern kpcb kproc_tbl[KPROC_N];
extern kipol0 kproc_pool;
extern int32_t kq_head[KQ_N];  // head slot of each ring, meaningful while its count > 0
extern int32_t kq_count[KQ_N]; // members of each ring
// No member of the timer queue wakes before this (INT64_MAX when none can):
// kq_push lowers it to each entrant's wake_us, the dispatcher's timer scan
// sets it to the earliest wake time left. It holds because nothing lowers
// the wake_us of a process while it is in the timer queue (a process sets
// its own while it runs).
extern int64_t kq_wake_min;

void kipol0_init(kipol0* d, int32_t esize, int32_t cap, int32_t first);
int32_t kipol0_take(kipol0* d, void* table); // fatal "kipol0: out of memory" when exhausted
void kipol0_give(kipol0* d, void* table, int32_t index);

void kq_push(int32_t slot, int q);   // slot becomes the head of q; see kq_wake_min
void kq_remove(int32_t slot, int q); // unlink; the slot's own fields stay
// With time-outside-ready accounting.
void kq_move(int32_t slot, int q, int64_t now);

// The tag of a slot's current incarnation: slot in bits 0-7, gen in bits 8-15.
inline int32_t kproc_tag(int32_t slot) {
  return slot | kproc_tbl[slot].gen << 8;
}

// Clears the table, the pool and the queues (boot, and tests between cases).
void kproc_reset();
