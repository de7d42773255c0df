// The trace recorder: a film of the scheduler for the standard trace
// viewers. The kernel thread and each window's host thread put fixed-size
// records into rings of their own, preallocated at start-up: no lock, no
// allocation, never a wait; a full ring drops the record and counts it. A
// pump thread (program/ktrace_file.cc) drains the rings and hands the
// records to the trace file, as JSON, and to the scheduler view. Off, which is the default, each
// hook costs one predictable branch on ktrace_on.
//
// Times come from ktrace_us, a monotonic microsecond clock shared by every
// thread and independent of the kernel clock, whose readings are whole
// milliseconds. Like the kernel clock it is the system's time: the moments
// a learner held the kernel thread (instruments/kpace.h) do not count.
#pragma once
#include <atomic>
#include <cstdint>

#include "host/khost.h"

// What a record describes. Fields of ktrace_ev by kind:
//   KTR_SPAWN     tid slot name; b: queue it entered (KQ_*); a0 slice_us
//   KTR_SLICE     tid slot name ts dur; a0 steps called, a1 CPU charged (us),
//                a2 paint time subtracted (us); b: KTE_*; dur_k: slice_us
//   KTR_IDLE      ts dur; a0 milliseconds asked for
//   KTR_STOP      tid slot name; b: queue it was taken from
//   KTR_CONT      tid slot name; b: queue it returned to
//   KTR_KILL      tid slot name; b: KTK_*
//   KTR_TEARDOWN  tid slot name; a0 run ms, a1 ready ms (the notice's figures)
//   KTR_WIN_OPEN  tid slot name; a0 window slot, a1 width, a2 height
//   KTR_WIN_CLOSE tid slot name; a0 window slot
//   KTR_PAINT     tid (the owner's) slot (window) ts dur
//   KTR_KEY       tid slot (window); a0 the key event word, a1 the ring position
//                 it was written to, -1 when it was dropped
//   KTR_CLOSE     tid slot (window); a0 the close request word
//   KTR_QUEUES    a0 ready, a1 timer, a2 stop queue lengths
//   KTR_MEM       a0 kmlc0 bytes in use
//   KTR_WAIT      tid slot name; a0 microseconds from ts to the wake time asked
//                 for (the process entered the timer queue)
//   KTR_READY     tid slot name; a waiting or stopped process entered the ready
//                 queue; b: queue it came from
//   KTR_KEY_READ  tid slot name (the reader); a0 window slot, a1 the ring
//                 position read, a2 the word: a step took a key from a ring
//   KTR_PACE      b: KTP_*; a0 the slow-motion factor in force after it, a1
//                 wall microseconds hidden from the system's clock so far
//   KTR_PRESENT   tid slot name; b: the queue it is in (KQ_*), a0 slice_us, a1
//                 microseconds from ts to its wake (in the timer queue): a
//                 process as it stands when recording begins after the boot,
//                 the ready ones from the ready ring's last to its head, so
//                 that a reader that makes each the head rebuilds the ring.
//                 Only the scheduler view's model reads it; the trace file,
//                 recording from the boot, never gets one
enum : uint8_t {
  KTR_SPAWN = 1,
  KTR_SLICE,
  KTR_IDLE,
  KTR_STOP,
  KTR_CONT,
  KTR_KILL,
  KTR_TEARDOWN,
  KTR_WIN_OPEN,
  KTR_WIN_CLOSE,
  KTR_PAINT,
  KTR_KEY,
  KTR_CLOSE,
  KTR_QUEUES,
  KTR_MEM,
  KTR_WAIT,
  KTR_READY,
  KTR_KEY_READ,
  KTR_PACE,
  KTR_PRESENT,
  KTR_KINDS
};

// How a slice ended (KTR_SLICE b).
enum : uint8_t {
  KTE_SLICE = 0, // used up, the process stays ready
  KTE_WAIT,      // a timed wait: to the timer queue
  KTE_STOP,      // a wait for cont: parked in the stop queue
  KTE_END,       // the step returned the end
};

// Who killed a process (KTR_KILL b).
enum : uint8_t {
  KTK_SHELL = 0, // the shell's kill
  KTK_CLOSE,     // the user closed the process's window
};

// What a learner did to time (KTR_PACE b).
enum : uint8_t {
  KTP_PAUSE = 0, // time stands still from here
  KTP_RUN,       // time runs again (at the factor in a0)
  KTP_STEP,      // one slice or idle sleep granted while paused
  KTP_SLOW,      // the slow-motion factor changed to a0
};

// One record. `tid` names a process incarnation: 1 for the first process
// ever created, counting up, never reused, so a slot's new process gets
// tracks of its own. `name` points to a constant string.
struct ktrace_ev {
  int64_t ts;       // ktrace_us at the start (complete events) or the moment
  int64_t dur;      // microseconds, complete events
  int64_t a[3];     // arguments by kind
  const char* name; // the process's name, kernel records about a process
  int32_t tid;      // process incarnation, 0 for records of no process
  int16_t slot;     // process slot, or window slot for host-thread records
  uint8_t kind;     // KT_*
  uint8_t b;        // small argument by kind
  uint32_t dur_k;   // KTR_SLICE: the process's slice_us
};

// Rings: 0 is the kernel thread's, 1 + s the host thread's of window slot s,
// for the system's window slots (the scheduler view records nothing). Each
// ring has one producer at a time (a window slot's next host thread starts
// only after the last one has ended) and one consumer, the pump
// (program/ktrace_file.cc).
constexpr int KTRACE_KERNEL = 0;
constexpr int KTRACE_WINS = KHOST_VIEW_SLOT; // window slots with a ring
constexpr int KTRACE_RINGS = 1 + KTRACE_WINS;
constexpr uint32_t KTRACE_KERNEL_CAP = 1u << 16; // records; a power of two
constexpr uint32_t KTRACE_HOST_CAP = 1u << 12;

// Written by the program before the boot and at its end; read by every hook.
extern std::atomic<bool> ktrace_on;

// The incarnation that owns each window slot's host-thread records; written
// by the kernel thread when the window opens, before its host thread starts.
extern std::atomic<int32_t> ktrace_win_tid[KTRACE_WINS];

inline bool ktrace_enabled() {
  return ktrace_on.load(std::memory_order_relaxed);
}

// Microseconds since ktrace_init, from the host's monotonic clock less the
// holds of paused and slowed time (kpace_mono_us).
int64_t ktrace_us();

// Allocates every ring and starts the clock; before any thread but the
// caller exists. 0, or -1 when the memory is not there.
int ktrace_init(uint32_t kernel_cap, uint32_t host_cap);

// Producer side: the calling thread must be the ring's producer.
void ktrace_put(int ring, const ktrace_ev& e);

// Consumer side: takes the oldest record; false when the ring is empty.
bool ktrace_take(int ring, ktrace_ev* e);

// Records dropped because their ring was full, all rings together.
uint64_t ktrace_dropped();

// Records ever offered to the rings, dropped ones included.
uint64_t ktrace_recorded();

// Records of the host thread serving window slot `wslot`, on the track of
// the window's owner. A paint from `t0` (ktrace_start_us) to now; a key
// event (KTR_KEY) stamped `t0`, with its word and `pos`, the ring position
// it was written to or -1 when it was dropped; a close request (KTR_CLOSE)
// with its word, stamped now.
void ktrace_paint_on(int32_t wslot, int64_t t0);
void ktrace_key_on(int32_t wslot, int64_t t0, uint32_t word, int32_t pos);
void ktrace_close_on(int32_t wslot, uint32_t word);
inline void ktrace_paint(int32_t wslot, int64_t t0) {
  if (ktrace_enabled()) [[unlikely]]
    ktrace_paint_on(wslot, t0);
}
inline void ktrace_key(int32_t wslot, int64_t t0, uint32_t word, int32_t pos) {
  if (ktrace_enabled()) [[unlikely]]
    ktrace_key_on(wslot, t0, word, pos);
}
inline void ktrace_close(int32_t wslot, uint32_t word) {
  if (ktrace_enabled()) [[unlikely]]
    ktrace_close_on(wslot, word);
}

// ktrace_us when tracing, 0 otherwise: the start of a span a hook records.
inline int64_t ktrace_start_us() {
  if (ktrace_enabled()) [[unlikely]]
    return ktrace_us();
  return 0;
}
