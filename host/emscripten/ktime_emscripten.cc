// Time and sleep in the browser. The monotonic clock is the page's
// performance.now (emscripten_get_now), in milliseconds with a fraction,
// which every Web Worker of the page reads on the same origin; the local
// time of day is the browser's, in its time zone. Sleep blocks the calling
// Worker only: the system's threads all run in Workers, so the page's own
// thread (its events and its frames) keeps its turn whatever they do.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <cmath>
#include <ctime>

#include "host/khost.h"
#include "host/khost_os.h"

int64_t khost_mono_us() {
  return int64_t(std::floor(emscripten_get_now() * 1000.0));
}

// The count is the page's monotonic microseconds, so that whole
// milliseconds of it are khost_mono_ms's.
int64_t khost_mono_ticks() {
  return khost_mono_us();
}

int64_t khost_ticks_ms(int64_t t) {
  return t / 1000;
}

int64_t khost_ms_ticks(int64_t ms) {
  return ms * 1000;
}

int32_t khost_local_tod_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt;
  localtime_r(&ts.tv_sec, &lt);
  return ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + int32_t(ts.tv_nsec / 1000000);
}

void khost_sleep_ms(int32_t ms) {
  if (ms > 0) emscripten_thread_sleep(double(ms));
}
