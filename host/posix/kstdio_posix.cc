// Standard I/O of POSIX systems: the streams need nothing but SIGPIPE
// ignored, and files seek with a 64-bit offset.
#include <signal.h>

#include <cstdio>

#include "host/khost_os.h"

// A write to a pipe or socket whose reader has gone then fails with EPIPE,
// which each writer handles as any failed write, instead of ending the
// program without a word (a trace's reader that exits, a closed standard
// output of `text`, the terminal's writes).
void khost_stdio() {
  signal(SIGPIPE, SIG_IGN);
}

int khost_seek(FILE* f, int64_t at) {
  return fseeko(f, off_t(at), SEEK_SET);
}
