// The kernel clock. Every caller, kernel thread or host thread, performs the
// difference, the accumulation and the clamp as one unit under a sequence
// lock: the sequence is odd while a reading updates the state. A reading
// that finds the millisecond unchanged since the last update changes
// nothing, so it may take the lock-free path: it returns the last value if
// the sequence did not move while it looked.
//
// With a time source that offers a count (khost_time::ticks), the update
// also keeps the counts over which the source reads the millisecond stored
// in kclk_prev_ms (kclk_ms). A reading whose count lies there would find
// the millisecond unchanged, so it returns the last value without asking
// the source for the time of day (kclock.h): the same result, without the
// conversion.
#include "kernel/kclock.h"

#include "host/khost.h"

std::atomic<int32_t> kclk_prev_ms{-1};
std::atomic<int64_t> kclk_acc_ms{0};
std::atomic<int64_t> kclk_last_us{0};
std::atomic<uint32_t> kclk_seq{0};
kclk_counts kclk_ms{{0}, {0}, {nullptr}};

namespace {

constexpr int32_t BACK_MAX_MS = 60000; // a backward step up to this counts as one
constexpr int32_t FWD_MAX_MS = KHOST_DAY_MS - BACK_MAX_MS; // larger differences crossed midnight

// The processor's hint that the caller spins on a lock: it yields to a
// sibling hardware thread and changes nothing else.
inline void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Every access to the sequence and to the state is sequentially consistent:
// a reader that saw a value stored after the sequence went odd sees the odd
// sequence, or a later one, on its second look. The loads cost no more than
// plain ones here, and the stores happen at most once a millisecond.
void lock() {
  for (;;) {
    uint32_t s = kclk_seq.load();
    if (!(s & 1) && kclk_seq.compare_exchange_weak(s, s + 1)) break;
    spin_hint();
  }
}

void unlock() {
  kclk_seq.fetch_add(1);
}

void set_range(const khost_time* src, int64_t lo, int64_t hi) {
  kclk_ms.lo.store(lo);
  kclk_ms.hi.store(hi);
  kclk_ms.src.store(src);
}

// The unchanged-millisecond path: true with *r set when it applies.
bool read_unchanged(int32_t cur, int64_t* r) {
  uint32_t s = kclk_seq.load();
  if (s & 1) return false;
  int32_t prev = kclk_prev_ms.load();
  int64_t acc = kclk_acc_ms.load();
  int64_t last = kclk_last_us.load();
  if (kclk_seq.load() != s || prev != cur || acc * 1000 > last) return false;
  *r = last;
  return true;
}

// Steps 3 to 7 of a reading; the caller holds the lock. Returns kclk_acc_ms.
int64_t accumulate(int32_t cur) {
  int32_t prev = kclk_prev_ms.load();
  int32_t diff = prev < 0 ? 0 : cur - prev;
  if (diff < -BACK_MAX_MS) diff += KHOST_DAY_MS;
  if (diff > FWD_MAX_MS) diff -= KHOST_DAY_MS;
  kclk_prev_ms.store(cur);
  int64_t acc = kclk_acc_ms.load() + diff;
  kclk_acc_ms.store(acc);
  return acc;
}

// Steps 3 to 9 under the lock, recording the counts of cur's millisecond.
int64_t update(int32_t cur, const khost_time* src, int64_t lo, int64_t hi) {
  lock();
  int64_t r = accumulate(cur) * 1000;
  int64_t last = kclk_last_us.load();
  if (r < last) r = last;
  kclk_last_us.store(r);
  set_range(src, lo, hi);
  unlock();
  return r;
}

} // namespace

int64_t kclock_us_at(const khost_time* src, int64_t t) {
  int64_t lo, hi;
  int32_t cur = src->tod_at(t, &lo, &hi);
  return update(cur, src, lo, hi);
}

int64_t kclock_us_tod(const khost_time* src) {
  int32_t cur = src->tod_ms();
  int64_t r;
  if (read_unchanged(cur, &r)) return r;
  return update(cur, src, 0, 0);
}

int64_t kclock_raw_us() {
  int32_t cur = khost_tm.load(std::memory_order_relaxed)->tod_ms();
  lock();
  int64_t r = accumulate(cur) * 1000;
  set_range(nullptr, 0, 0);
  unlock();
  return r;
}

void ksleep_ms(int32_t ms) {
  khost_tm.load(std::memory_order_relaxed)->sleep_ms(ms);
}

void kclock_reset() {
  lock();
  kclk_prev_ms.store(-1);
  kclk_acc_ms.store(0);
  kclk_last_us.store(0);
  set_range(nullptr, 0, 0);
  unlock();
}
