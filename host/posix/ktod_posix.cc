// The local time of day of POSIX systems, the browser's C library included.
#include <ctime>

#include "host/khost_os.h"

int32_t khost_local_tod_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt;
  localtime_r(&ts.tv_sec, &lt);
  return ((lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + int32_t(ts.tv_nsec / 1000000);
}
