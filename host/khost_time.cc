// The host's time of day and sleep.
#include <cerrno>
#include <ctime>

#include "host/khost.h"

namespace {

constexpr int64_t DAY_MS = 86400000;

// The local time of day is read once, at start-up; from then on it advances
// with the monotonic clock. A wall-clock step (daylight saving, a time
// server's correction) would otherwise read as a jump of up to a day and
// charge it to whichever process happened to run.
struct tod_base {
  int64_t tod_ms;  // millisecond of the day at start-up
  int64_t mono_ms; // monotonic milliseconds at the same moment
};

int64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

tod_base read_base() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt;
  localtime_r(&ts.tv_sec, &lt);
  tod_base b;
  b.tod_ms =
      ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * int64_t(1000) + ts.tv_nsec / 1000000;
  b.mono_ms = mono_ms();
  return b;
}

const tod_base base = read_base();

int32_t real_tod_ms() {
  return int32_t((base.tod_ms + (mono_ms() - base.mono_ms)) % DAY_MS);
}

void real_sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec req{ms / 1000, (ms % 1000) * 1000000L}, rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

} // namespace

const khost_time khost_time_real = {real_tod_ms, real_sleep_ms};
const khost_time* khost_tm = &khost_time_real;
