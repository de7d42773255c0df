// The terminal backend's row of the start-up table: it serves unasked where
// standard input and output are a terminal and no display is named.
#include <unistd.h>

#include <cstdio>

#include "host/khost_start.h"
#include "host/tty/khost_tty.h"

namespace {

bool ktty_here() {
  return isatty(0) && isatty(1);
}

int ktty_start(char* msg, size_t cap) {
  char err[160];
  if (khost_tty_init(0, 1, err, sizeof err) == 0) return 0;
  snprintf(msg, cap, "%s; run it in a terminal, %s", err, KHOST_NO_SCREEN);
  return 2;
}

} // namespace

const khost_backend khost_tty_row = {"tty", "--tty", ktty_here, ktty_start, &khost_tty};
