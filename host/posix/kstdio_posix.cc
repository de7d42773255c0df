// Standard I/O of POSIX systems: the streams need nothing but SIGPIPE
// ignored, files seek with a 64-bit offset, and an output file that is not
// a regular file is written without blocking.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

FILE* khost_open_out(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

int32_t khost_write_some(FILE* f, const char* text, int32_t len, int32_t ms) {
  int fd = fileno(f);
  for (;;) {
    ssize_t n = write(fd, text, size_t(len));
    if (n >= 0) return int32_t(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd p = {fd, POLLOUT, 0};
    int rc = poll(&p, 1, ms > 0 ? ms : 0);
    if (rc < 0 && errno != EINTR) return -1;
    if (rc == 0) return 0;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
      errno = (p.revents & POLLNVAL) != 0 ? EBADF : EPIPE;
      return -1;
    }
    ms = 0; // room now, or the write says why not
  }
}
