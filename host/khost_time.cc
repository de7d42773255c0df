// The host's time of day and sleep, as the kernel's clock reads them.
#include "host/khost.h"
#include "host/khost_os.h"

namespace {

// The local time of day is read once, at start-up; from then on it advances
// with the monotonic clock. A wall-clock step (daylight saving, a time
// server's correction) would otherwise read as a jump of up to a day and
// charge it to whichever process happened to run.
struct tod_base {
  int64_t tod_ms;  // millisecond of the day at start-up
  int64_t mono_ms; // monotonic milliseconds at the same moment
};

tod_base read_base() {
  return tod_base{khost_local_tod_ms(), khost_mono_ms()};
}

const tod_base base = read_base();

int32_t tod_of_ms(int64_t mono_ms) {
  return int32_t((base.tod_ms + (mono_ms - base.mono_ms)) % KHOST_DAY_MS);
}

int32_t real_tod_ms() {
  return tod_of_ms(khost_mono_ms());
}

// The millisecond of the day changes exactly when the monotonic millisecond
// does, so the counts of one monotonic millisecond share a time of day.
int32_t real_tod_at(int64_t t, int64_t* lo, int64_t* hi) {
  int64_t ms = khost_ticks_ms(t);
  *lo = khost_ms_ticks(ms);
  *hi = khost_ms_ticks(ms + 1);
  return tod_of_ms(ms);
}

} // namespace

const khost_time khost_time_real = {real_tod_ms, khost_sleep_ms, khost_mono_ticks, real_tod_at};
std::atomic<const khost_time*> khost_tm{&khost_time_real};
