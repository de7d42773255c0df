// Standard I/O of POSIX systems: the streams need nothing, and files seek
// with a 64-bit offset.
#include <cstdio>

#include "host/khost_os.h"

void khost_stdio() {}

int khost_seek(FILE* f, int64_t at) {
  return fseeko(f, off_t(at), SEEK_SET);
}
