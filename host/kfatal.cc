// The ends of the program, from any thread.
#include "host/kfatal.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

void fatal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  kexit(1);
}

void (*kexit_hook)(int status);

// Host threads may still be painting or waiting on their displays: running
// static destructors under them would tear down what they use, so the
// process ends with _exit once the streams are flushed.
void kexit(int status) {
  if (kexit_hook != nullptr) kexit_hook(status);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
