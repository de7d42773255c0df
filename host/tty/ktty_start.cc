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

// Where there is no terminal, the way to run it elsewhere; any other
// refusal is about the terminal there is, and says what is wrong with it.
int ktty_start(char* msg, size_t cap) {
  if (!ktty_here()) {
    snprintf(msg, cap, "standard input and output are not a terminal; run it in a terminal, %s",
             KHOST_NO_SCREEN);
    return 2;
  }
  char err[256];
  if (khost_tty_init(0, 1, err, sizeof err) == 0) return 0;
  snprintf(msg, cap, "%s", err);
  return 2;
}

} // namespace

const khost_backend khost_tty_row = {"tty", "--tty", ktty_here, ktty_start, &khost_tty};
