// The scheduler view's model: the recorder's records, as the pump hands
// them over, turned into lanes (one per process slot, one for the kernel's
// idle sleeps), the bars of their recent slices, the marks of what happened
// to them and the counters' recent values. A lane's queue is derived from
// the records alone, by the queue moves each record stands for, made as the
// kernel makes them (the ready ring included, so the head is the process
// the dispatcher runs next), so its letter equals `ps`'s. The model never
// reads the kernel's tables.
//
// The pump thread writes (kview_model_put); the view's thread reads while
// it draws. Both hold kview_mu; nothing else does.
#pragma once
#include <cstdint>
#include <mutex>

#include "instruments/ktrace.h"
#include "kernel/kparam.h"

constexpr int KVIEW_LANES = KPROC_N + 1;     // a lane per process slot, then the idle lane
constexpr int KVIEW_IDLE = KPROC_N;          // the lane of the kernel's idle sleeps
constexpr uint32_t KVIEW_BARS = 1u << 14;    // slices and idle sleeps kept, all lanes together
constexpr uint32_t KVIEW_MARKS = 1u << 11;   // marks kept
constexpr uint32_t KVIEW_SAMPLES = 1u << 12; // counter values kept, queues and memory together
static_assert((KVIEW_BARS & (KVIEW_BARS - 1)) == 0, "the bar ring's size is a power of two");
static_assert((KVIEW_MARKS & (KVIEW_MARKS - 1)) == 0, "the mark ring's size is a power of two");
static_assert((KVIEW_SAMPLES & (KVIEW_SAMPLES - 1)) == 0,
              "the sample ring's size is a power of two");
constexpr uint8_t KVIEW_GONE = 0xFF; // queue of a process whose last step has ended

// One slice of a process, or one idle sleep (lane KVIEW_IDLE).
struct kview_bar {
  int64_t ts;   // start, trace microseconds
  int64_t dur;  // microseconds
  uint32_t gen; // the lane's incarnation it belongs to (kview_lane gen)
  int16_t lane; // 0..KVIEW_IDLE
  uint8_t end;  // how the slice ended, KTE_*; 0 for an idle sleep
};

// Something that happened to a process: KTR_SPAWN, KTR_STOP, KTR_CONT,
// KTR_KILL, KTR_TEARDOWN, KTR_WIN_OPEN, KTR_WIN_CLOSE, KTR_KEY (on the lane
// of the window's owner).
struct kview_mark {
  int64_t ts;   // trace microseconds
  uint32_t gen; // the lane's incarnation
  int16_t lane; // process slot
  uint8_t kind; // KTR_*
};

// A counter's value from `ts` on: KTR_QUEUES (v ready, timer, stop lengths)
// or KTR_MEM (v[0] kmlc0 bytes in use).
struct kview_sample {
  int64_t ts;   // trace microseconds
  int64_t v[3]; // as the record's a[]
  uint8_t kind; // KTR_QUEUES or KTR_MEM
};

// One process slot as the records tell it.
struct kview_lane {
  uint32_t gen;     // incarnations seen in this slot; its bars and marks carry it
  int32_t tid;      // the trace's incarnation (0 when recording was off at its spawn)
  const char* name; // application name, a constant string
  bool live;        // a process holds the slot (from its spawn to its teardown)
  uint8_t queue;    // KQ_* it is in now; KVIEW_GONE once its last step has ended
  int32_t prev;     // ready-ring neighbours, while queue is KQ_READY
  int32_t next;
  uint32_t slice_us; // its time slice
  int64_t wake_ts;   // trace time of the wake it asked for (KTR_WAIT), in KQ_TIMER
  int64_t born_ts;   // time of its first record
};

struct kview_model {
  kview_lane lane[KVIEW_LANES];       // lane[KVIEW_IDLE] is always live
  int32_t ready_head;                 // head of the ready ring, valid while ready_n > 0
  int32_t ready_n;                    // lanes in the ready ring
  int32_t win_owner[KTRACE_WINS];     // the process slot owning each window slot; -1 none
  uint64_t records;                   // records applied since the reset
  uint64_t bars, marks, samples;      // kept ever; each array is a ring indexed modulo its size
  kview_bar bar[KVIEW_BARS];          // in record order, which is time order
  kview_mark mark[KVIEW_MARKS];       // in record order
  kview_sample sample[KVIEW_SAMPLES]; // in record order
  int64_t queues[3];                  // the latest queue lengths: ready, timer, stop
  int64_t mem;                        // the latest kmlc0 bytes in use
  int64_t since;                      // trace time the model began; bars start no earlier
};

extern kview_model kview_m;
extern std::mutex kview_mu;

// Back to an empty model, beginning at trace time `since`: no process,
// nothing recorded. A slice that began before it, of a dispatcher that was
// not recording then, is cut to begin there.
void kview_model_reset(int64_t since);

// The pump's sink: applies the record under kview_mu.
void kview_model_put(const ktrace_ev& e);

// Applies one record; the caller holds kview_mu.
void kview_model_apply(const ktrace_ev& e);

// The queue letter `ps` shows for a live lane: 'a', 'w' or 's'; '-' once
// its last step has ended (its teardown follows at once).
char kview_letter(const kview_lane& l);
