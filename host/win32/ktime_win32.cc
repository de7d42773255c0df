// Time and sleep of Windows: the performance counter, the local time and
// Sleep. The timer resolution is raised to 1 ms for the whole run: at the
// default tick of about 15.6 ms every Sleep would round up to a tick.
#include "host/khost_os.h"
#include "host/win32/kw_windows.h"
// clang-format off
#include <mmsystem.h>
// clang-format on

namespace {

struct kw_counter {
  int64_t freq; // counts per second
  bool period;  // timeBeginPeriod(1) is in force
};

kw_counter kw_counter_start() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return kw_counter{f.QuadPart, timeBeginPeriod(1) == TIMERR_NOERROR};
}

// On first use: the time of day's base is read by another file's static
// initialiser, which may run before this file's.
const kw_counter& kw_ctr() {
  static const kw_counter c = kw_counter_start();
  return c;
}

} // namespace

// Seconds and remainder apart, so that the product never overflows however
// long the machine has run.
int64_t khost_mono_us() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  int64_t f = kw_ctr().freq;
  return c.QuadPart / f * 1000000 + c.QuadPart % f * 1000000 / f;
}

// The count is the performance counter's. khost_mono_us truncates
// c * 10^6 / f exactly, so its milliseconds are c * 1000 / f truncated; the
// products are formed in 128 bits.
int64_t khost_mono_ticks() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

int64_t khost_ticks_ms(int64_t t) {
  return int64_t(__int128(t) * 1000 / kw_ctr().freq);
}

// The smallest count whose milliseconds reach ms: ceil(ms * f / 1000).
int64_t khost_ms_ticks(int64_t ms) {
  __int128 p = __int128(ms) * kw_ctr().freq;
  return int64_t((p + 999) / 1000);
}

int32_t khost_local_tod_ms() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
}

void khost_sleep_ms(int32_t ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
