// Time and sleep in the browser. The monotonic clock is the page's
// performance.now (emscripten_get_now), in milliseconds with a fraction,
// which every Web Worker of the page reads on the same origin; the local
// time of day is the browser's, in its time zone. Sleep blocks the calling
// Worker only: the system's threads all run in Workers, so the page's own
// thread (its events and its frames) keeps its turn whatever they do.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <cmath>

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

void khost_sleep_ms(int32_t ms) {
  if (ms > 0) emscripten_thread_sleep(double(ms));
}
