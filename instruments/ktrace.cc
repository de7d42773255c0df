// The recorder's rings and clock. Each ring is single-producer,
// single-consumer: the producer owns `head` and `dropped`, the consumer owns
// `tail`; a record is written before the head that publishes it (release)
// and read only after the head has been seen to pass it (acquire).
#include "instruments/ktrace.h"

#include <cstdlib>

#include "instruments/kpace.h"

std::atomic<bool> ktrace_on{false};
std::atomic<int32_t> ktrace_win_tid[KTRACE_WINS];

namespace {

struct ktrace_ring {
  alignas(64) std::atomic<uint64_t> head; // records ever put
  std::atomic<uint64_t> dropped;          // records refused because the ring was full
  alignas(64) std::atomic<uint64_t> tail; // records ever taken
  alignas(64) ktrace_ev* ev;              // cap records
  uint32_t mask;                          // cap - 1
};

ktrace_ring ktrace_rings[KTRACE_RINGS];
int64_t ktrace_t0; // kpace_mono_us at ktrace_init, written before any producer

} // namespace

int64_t ktrace_us() {
  return kpace_mono_us() - ktrace_t0;
}

int ktrace_init(uint32_t kernel_cap, uint32_t host_cap) {
  ktrace_t0 = kpace_mono_us();
  for (int i = 0; i < KTRACE_RINGS; i++) {
    ktrace_ring& r = ktrace_rings[i];
    uint32_t cap = i == KTRACE_KERNEL ? kernel_cap : host_cap;
    if (cap == 0 || (cap & (cap - 1)) != 0) return -1;
    std::free(r.ev);
    r.ev = static_cast<ktrace_ev*>(std::calloc(cap, sizeof(ktrace_ev)));
    if (r.ev == nullptr) return -1;
    r.mask = cap - 1;
    r.head.store(0);
    r.tail.store(0);
    r.dropped.store(0);
  }
  for (std::atomic<int32_t>& t : ktrace_win_tid) t.store(0);
  return 0;
}

void ktrace_put(int ring, const ktrace_ev& e) {
  ktrace_ring& r = ktrace_rings[ring];
  uint64_t h = r.head.load(std::memory_order_relaxed);
  if (h - r.tail.load(std::memory_order_acquire) > r.mask) {
    r.dropped.store(r.dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  r.ev[h & r.mask] = e;
  r.head.store(h + 1, std::memory_order_release);
}

bool ktrace_take(int ring, ktrace_ev* e) {
  ktrace_ring& r = ktrace_rings[ring];
  uint64_t t = r.tail.load(std::memory_order_relaxed);
  if (t == r.head.load(std::memory_order_acquire)) return false;
  *e = r.ev[t & r.mask];
  r.tail.store(t + 1, std::memory_order_release);
  return true;
}

uint64_t ktrace_dropped() {
  uint64_t n = 0;
  for (const ktrace_ring& r : ktrace_rings) n += r.dropped.load(std::memory_order_relaxed);
  return n;
}

namespace {

void ktrace_host_put(int32_t wslot, uint8_t kind, int64_t ts, int64_t dur, int64_t word,
                     int64_t pos) {
  if (wslot < 0 || wslot >= KTRACE_WINS) return;
  ktrace_ev e{};
  e.ts = ts;
  e.dur = dur;
  e.a[0] = word;
  e.a[1] = pos;
  e.tid = ktrace_win_tid[wslot].load(std::memory_order_relaxed);
  e.slot = int16_t(wslot);
  e.kind = kind;
  ktrace_put(1 + wslot, e);
}

} // namespace

uint64_t ktrace_recorded() {
  uint64_t n = 0;
  for (const ktrace_ring& r : ktrace_rings)
    n += r.head.load(std::memory_order_relaxed) + r.dropped.load(std::memory_order_relaxed);
  return n;
}

void ktrace_paint_on(int32_t wslot, int64_t t0) {
  ktrace_host_put(wslot, KTR_PAINT, t0, ktrace_us() - t0, 0, 0);
}

void ktrace_key_on(int32_t wslot, int64_t t0, uint32_t word, int32_t pos) {
  ktrace_host_put(wslot, KTR_KEY, t0, 0, word, pos);
}

void ktrace_close_on(int32_t wslot, uint32_t word) {
  ktrace_host_put(wslot, KTR_CLOSE, ktrace_us(), 0, word, 0);
}
