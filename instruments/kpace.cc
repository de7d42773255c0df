// The pace of time. The controls (any thread) live under kp_mu; the hidden
// totals and the held state are written by the kernel thread alone, under a
// sequence lock (odd while they change), and read by any thread: a reading
// of the time source or of kpace_mono_us that overlaps a change is taken
// again.
#include "instruments/kpace.h"

#include <condition_variable>
#include <mutex>

#include "host/khost_os.h"
#include "instruments/ktrace.h"

std::atomic<bool> kpace_engaged_flag{false};
void (*kpace_held_hook)();

namespace {

// The controls, as the learner set them.
struct kp_controls {
  bool paused;
  int32_t slow;     // 1..KPACE_SLOW_MAX
  int32_t steps;    // passes granted and not yet taken
  bool held;        // the kernel thread is held at a gate (written by it)
  uint32_t changes; // bumped by every control; the kernel thread records each
  bool script;      // the last control was a script's
};

std::mutex kp_mu;
std::condition_variable kp_cv;
kp_controls kp{false, 1, 0, false, 0, false};

// The kernel thread's side, published under kp_seq.
std::atomic<uint32_t> kp_seq{0};
std::atomic<int64_t> kp_hidden_ms{0};   // held time as the inner source measured it
std::atomic<int64_t> kp_hidden_us{0};   // held time as the monotonic clock measured it
std::atomic<int32_t> kp_frozen_tod{-1}; // while held: the time of day shown; else -1
std::atomic<int64_t> kp_frozen_mono{0}; // while held: kpace_mono_us shown
std::atomic<const khost_time*> kp_inner{&khost_time_real};
std::atomic<int64_t (*)()> kp_mono{khost_mono_us};
std::atomic<int32_t> kp_slow_asked{1}; // kp.slow, for the stretch to look at without the lock

// The kernel thread's own.
int32_t kp_hold_tod;      // inner time of day when the hold began
int64_t kp_hold_mono;     // monotonic time when the hold began
int64_t kp_mark_us;       // monotonic time of the last stretch; 0 before the first
int64_t kp_owed_us;       // stretch owed and not yet held
uint32_t kp_recorded;     // the last change recorded in the trace
int32_t kp_slow_seen = 1; // the factor the stretch last ran with

int64_t kp_mono_now() {
  return kp_mono.load()();
}

int32_t kp_day(int64_t ms) {
  ms %= KHOST_DAY_MS;
  return int32_t(ms < 0 ? ms + KHOST_DAY_MS : ms);
}

// The shown time of day: the inner one less the holds, or the one at the
// hold's start while held.
int32_t kp_tod() {
  for (;;) {
    uint32_t s = kp_seq.load();
    if (s & 1) continue;
    int32_t frozen = kp_frozen_tod.load();
    int64_t hidden = kp_hidden_ms.load();
    int32_t tod = frozen >= 0 ? frozen : kp_inner.load()->tod_ms();
    if (kp_seq.load() != s) continue;
    return frozen >= 0 ? frozen : kp_day(int64_t(tod) - hidden);
  }
}

void kp_sleep(int32_t ms) {
  kp_inner.load()->sleep_ms(ms);
}

// Engaged while anything asks for the hooks. Called under kp_mu.
void kp_engage_locked() {
  bool on = kp.paused || kp.slow > 1 || kp.steps > 0 || kp.changes != kp_recorded;
  kpace_engaged_flag.store(on, std::memory_order_relaxed);
}

// The first control puts the hiding time source in place, wrapping the
// one in use; an atomic swap, as host threads read the clock throughout.
void kp_install_locked() {
  const khost_time* cur = khost_tm.load();
  if (cur == &kpace_time) return;
  kp_inner.store(cur);
  khost_tm.store(&kpace_time);
}

void kp_changed_locked(int who) {
  kp_install_locked();
  kp.script = who == KPACE_SCRIPT;
  kp_slow_asked.store(kp.slow);
  kp.changes++;
  kp_engage_locked();
  kp_cv.notify_all();
}

void kp_hold_begin() {
  kp_seq.fetch_add(1);
  kp_hold_tod = kp_inner.load()->tod_ms();
  kp_hold_mono = kp_mono_now();
  kp_frozen_tod.store(kp_day(int64_t(kp_hold_tod) - kp_hidden_ms.load()));
  kp_frozen_mono.store(kp_hold_mono - kp_hidden_us.load());
  kp_seq.fetch_add(1);
}

void kp_hold_end() {
  int32_t tod = kp_inner.load()->tod_ms();
  int64_t mono = kp_mono_now();
  kp_seq.fetch_add(1);
  kp_hidden_ms.store(kp_hidden_ms.load() + kp_day(int64_t(tod) - kp_hold_tod));
  kp_hidden_us.store(kp_hidden_us.load() + (mono - kp_hold_mono));
  kp_frozen_tod.store(-1);
  kp_seq.fetch_add(1);
}

// One KTR_PACE record on the kernel's ring (the kernel thread is its
// producer) for the controls as they stand.
void kp_record(uint8_t what, int32_t slow) {
  if (!ktrace_enabled()) return;
  ktrace_ev e{};
  e.ts = ktrace_us();
  e.kind = KTR_PACE;
  e.b = what;
  e.a[0] = slow;
  e.a[1] = kp_hidden_us.load();
  ktrace_put(KTRACE_KERNEL, e);
}

// The stretch measures the kernel thread's work from here: after a hold,
// and where a new factor takes effect.
void kp_mark() {
  kp_mark_us = kp_mono_now();
  kp_owed_us = 0;
}

// Records what changed since the last record: the factor, then pause or
// run. Kernel thread, under kp_mu.
void kp_record_locked(bool* was_paused) {
  if (kp.changes == kp_recorded) return;
  kp_recorded = kp.changes;
  if (kp.slow != kp_slow_seen) {
    kp_slow_seen = kp.slow;
    kp_mark();
    kp_record(KTP_SLOW, kp.slow);
  }
  if (kp.paused != *was_paused) kp_record(kp.paused ? KTP_PAUSE : KTP_RUN, kp.slow);
  *was_paused = kp.paused;
  kp_engage_locked();
  kp_cv.notify_all();
}

bool kp_recorded_paused; // the pause state the trace last recorded

} // namespace

const khost_time kpace_time = {kp_tod, kp_sleep, nullptr, nullptr};

void kpace_pause(int who) {
  std::lock_guard<std::mutex> g(kp_mu);
  kp.paused = true;
  kp_changed_locked(who);
}

void kpace_run(int who) {
  std::lock_guard<std::mutex> g(kp_mu);
  kp.paused = false;
  kp.steps = 0;
  kp_changed_locked(who);
}

void kpace_step(int who) {
  std::lock_guard<std::mutex> g(kp_mu);
  kp.paused = true;
  kp.steps++;
  kp_changed_locked(who);
}

int kpace_slow(int32_t n, int who) {
  if (n < 1 || n > KPACE_SLOW_MAX) return -1;
  std::lock_guard<std::mutex> g(kp_mu);
  kp.slow = n;
  kp_changed_locked(who);
  return 0;
}

void kpace_release() {
  std::lock_guard<std::mutex> g(kp_mu);
  if (!kp.paused && kp.slow == 1 && kp.steps == 0) return;
  kp.paused = false;
  kp.steps = 0;
  kp.slow = 1;
  kp_changed_locked(KPACE_LEARNER);
}

void kpace_release_shown() {
  {
    std::lock_guard<std::mutex> g(kp_mu);
    if (kp.script) return;
  }
  kpace_release();
}

bool kpace_settle(int32_t ms) {
  std::unique_lock<std::mutex> g(kp_mu);
  return kp_cv.wait_for(g, std::chrono::milliseconds(ms), [] {
    return kp.steps == 0 && (kp.held || (!kp.paused && kp.changes == kp_recorded));
  });
}

kpace_now kpace_state() {
  std::lock_guard<std::mutex> g(kp_mu);
  return kpace_now{kp.paused, kp.slow, kp_hidden_us.load()};
}

void kpace_gate() {
  std::unique_lock<std::mutex> g(kp_mu);
  kp_record_locked(&kp_recorded_paused);
  if (!kp.paused) return;
  if (kp.steps > 0) {
    kp.steps--;
    kp_record(KTP_STEP, kp.slow);
    kp_cv.notify_all();
    return;
  }
  kp_hold_begin();
  kp.held = true;
  kp_cv.notify_all();
  // What changes during the hold is recorded at its end, with the time
  // it hid.
  while (kp.paused && kp.steps == 0) {
    kp_cv.wait_for(g, std::chrono::milliseconds(KPACE_WAIT_MS));
    if (kpace_held_hook == nullptr) continue;
    g.unlock();
    kpace_held_hook();
    g.lock();
  }
  kp.held = false;
  kp_hold_end();
  kp_mark();
  kp_record_locked(&kp_recorded_paused);
  if (kp.steps > 0) {
    kp.steps--;
    kp_record(KTP_STEP, kp.slow);
  }
  kp_engage_locked();
  kp_cv.notify_all();
}

// Holds ms in pieces of at most KPACE_WAIT_MS; a faster factor asked for
// meanwhile ends the hold early, so that a release takes effect at once.
void kp_stretch_hold(int32_t ms, int32_t n) {
  while (ms > 0 && kp_slow_asked.load() >= n) {
    int32_t piece = ms < KPACE_WAIT_MS ? ms : KPACE_WAIT_MS;
    kp_sleep(piece);
    ms -= piece;
  }
}

void kpace_stretch() {
  int32_t n = kp_slow_seen;
  if (n <= 1) return;
  int64_t now = kp_mono_now();
  kp_owed_us += (now - kp_mark_us) * (n - 1);
  if (kp_owed_us < 1000) {
    kp_mark_us = now;
    return;
  }
  int32_t ms = int32_t(kp_owed_us / 1000);
  kp_hold_begin();
  kp_stretch_hold(ms, n);
  kp_hold_end();
  kp_owed_us -= int64_t(ms) * 1000;
  kp_mark_us = kp_mono_now();
}

int64_t kpace_mono_us() {
  for (;;) {
    uint32_t s = kp_seq.load();
    if (s & 1) continue;
    int32_t frozen = kp_frozen_tod.load();
    int64_t r = frozen >= 0 ? kp_frozen_mono.load() : kp_mono_now() - kp_hidden_us.load();
    if (kp_seq.load() == s) return r;
  }
}

void kpace_reset(const khost_time* inner, int64_t (*mono_us)()) {
  std::lock_guard<std::mutex> g(kp_mu);
  kp = kp_controls{false, 1, 0, false, 0, false};
  kp_mono.store(mono_us);
  kp_slow_asked.store(1);
  kp_seq.store(0);
  kp_hidden_ms.store(0);
  kp_hidden_us.store(0);
  kp_frozen_tod.store(-1);
  kp_inner.store(inner);
  khost_tm.store(inner);
  kp_mark_us = kp_owed_us = 0;
  kp_recorded = 0;
  kp_slow_seen = 1;
  kp_recorded_paused = false;
  kpace_engaged_flag.store(false);
}
