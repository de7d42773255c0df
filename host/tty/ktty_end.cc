// The terminal given back and taken again: kexit's hook gives it back as
// it was found, for good, and shows what standard error held meanwhile; a
// stop (SIGTSTP) gives it back until the program is continued (SIGCONT),
// which takes it again and draws everything anew.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/khost_os.h"
#include "host/khost_thread.h"
#include "host/tty/ktty.h"

namespace {

bool ktty_same_terminal(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// Through the non-blocking output when standard error was the same
// terminal, within KTTY_END_MS; to another terminal a plain write, which
// kexit's bound on its hooks bounds.
void ktty_show_errors() {
  if (ktty.err_fd < 0) return;
  std::fflush(stderr);
  bool same = ktty_same_terminal(ktty.err_fd, ktty.out_fd);
  int64_t end = khost_mono_ms() + KTTY_END_MS;
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(ktty.err_keep, buf, sizeof buf, at)) > 0; at += n) {
    int left = int(end - khost_mono_ms());
    bool put = same ? ktty_write_for(ktty.out_fd, buf, size_t(n), left > 0 ? left : 0)
                    : write(ktty.err_fd, buf, size_t(n)) == n;
    if (!put) break;
  }
  dup2(ktty.err_fd, 2);
}

// With out_mu held. The mode comes first and at once (TCSANOW: draining
// the output first would wait on a terminal that does not read); what the
// terminal has not read yet is discarded, so that the sequences, which
// then wait at most KTTY_END_MS, are not queued behind half an image;
// they begin by ending whatever sequence was cut. Nothing when the
// terminal is given back already: a process in the background that set
// the mode would be stopped by SIGTTOU.
void ktty_give_back() {
  if (ktty.away.load()) return;
  tcsetattr(ktty.in_fd, TCSANOW, &ktty.saved);
  tcflush(ktty.out_fd, TCOFLUSH);
  ktty_write_for(ktty.out_fd, ktty.seq_end, std::strlen(ktty.seq_end), KTTY_END_MS);
}

void ktty_output_flags(bool nonblocking) {
  if (ktty.out_flags >= 0)
    fcntl(ktty.out_fd, F_SETFL, nonblocking ? ktty.out_flags | O_NONBLOCK : ktty.out_flags);
}

} // namespace

// Standard error on the terminal would write into the screen, and the
// alternate screen would take it away at the end: it is kept in a file of
// its own until then, and written out after the terminal is given back.
void ktty_keep_errors() {
  if (!isatty(2)) return;
  int keep = memfd_create("kolvar6r-stderr", MFD_CLOEXEC);
  int term = dup(2);
  if (keep < 0 || term < 0 || dup2(keep, 2) < 0) {
    if (keep >= 0) close(keep);
    if (term >= 0) close(term);
    return;
  }
  ktty.err_fd = term, ktty.err_keep = keep;
}

// A write of the terminal thread's is waited for a bounded time; the
// thread writes nothing after.
void ktty_restore() {
  bool locked = khost_lock_for(ktty.out_mu, KTTY_RESTORE_WAIT_MS);
  if (ktty.active.exchange(false)) {
    ktty_give_back();
    ktty_show_errors();
    ktty_output_flags(false);
  }
  if (locked) ktty.out_mu.unlock();
}

// Stopped as the signal's default action would stop it, once the terminal
// is given back; output not yet written is dropped, as the next redraw
// draws everything.
void ktty_stop() {
  {
    std::lock_guard<std::mutex> l(ktty.out_mu);
    if (ktty.active.load()) {
      ktty_give_back();
      ktty_output_flags(false);
    }
    ktty.away.store(true);
    ktty_out_drop();
  }
  raise(SIGSTOP);
}

// Continued in the foreground, the terminal is taken again: raw mode, the
// alternate screen, keypad mode, no cursor, and a clear screen laid out
// anew. Continued in the background (bg), it stays given back until the
// next SIGCONT (fg): the background may neither set the mode nor read.
void ktty_continue() {
  std::lock_guard<std::mutex> l(ktty.out_mu);
  if (!ktty.active.load() || tcgetpgrp(ktty.in_fd) != getpgrp()) return;
  ktty_output_flags(true);
  tcsetattr(ktty.in_fd, TCSANOW, &ktty.raw);
  ktty_out_drop();
  ktty_puts(ktty.seq_start);
  ktty.away.store(false);
  ktty.relayout = true;
}
