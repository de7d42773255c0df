// Time and sleep of POSIX systems.
#include <cerrno>
#include <ctime>

#include "host/khost.h"
#include "host/khost_os.h"

int64_t khost_mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The count is nanoseconds: a millisecond of khost_mono_ms() is exactly a
// million of them, as both truncate the same reading.
int64_t khost_mono_ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t khost_ticks_ms(int64_t t) {
  return t / 1000000;
}

int64_t khost_ms_ticks(int64_t ms) {
  return ms * 1000000;
}

void khost_sleep_ms(int32_t ms) {
  if (ms <= 0) return;
  timespec req{ms / 1000, (ms % 1000) * 1000000L}, rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
