// The terminal thread, which takes signals and keys and redraws when woken;
// the ends, which give the terminal back and show what standard error held;
// and khost_tty_init, which takes the terminal over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/headless/khost_headless.h"
#include "host/kfatal.h"
#include "host/khost_os.h"
#include "host/khost_thread.h"
#include "host/tty/ktty.h"

// Last: curses.h defines macros with short common names.
#include <curses.h>

namespace {

[[noreturn]] void ktty_lost() {
  std::fprintf(stderr, "kolvar6r: the terminal was lost\n");
  kexit(1);
}

void ktty_signal() {
  signalfd_siginfo si;
  while (read(ktty.sig_fd, &si, sizeof si) == ssize_t(sizeof si)) {
    int sig = int(si.ssi_signo);
    if (sig == SIGWINCH) {
      ktty_size();
      continue;
    }
    if (sig == SIGHUP) ktty_lost();
    kexit(128 + sig);
  }
}

// How long the thread may sleep: not at all while keys remain to be read
// or a redraw is due now, until the next redraw is due while one is asked
// for, else until something happens. While output waits for the terminal
// no redraw begins, and the terminal's room wakes the thread.
int ktty_sleep_ms(bool more) {
  if (more) return 0;
  if (ktty_out_waits() || !(ktty.relayout || ktty.cut || ktty.pending)) return -1;
  int64_t left = KTTY_FRAME_MS - (khost_mono_ms() - ktty.last_ms);
  return ktty.relayout || ktty.cut || left <= 0 ? 0 : int(left);
}

bool ktty_redraw_due() {
  if (ktty_out_waits()) return false;
  return ktty.relayout || ktty.cut ||
         (ktty.pending && khost_mono_ms() - ktty.last_ms >= KTTY_FRAME_MS);
}

// A wake asks for a redraw, which comes once KTTY_FRAME_MS have passed since
// the last one and the terminal has taken the output; keys, signals and
// resizes are taken at once.
void* ktty_thread(void*) {
  bool more = false; // a batch of keys was full: there may be more to read
  constexpr short gone = POLLHUP | POLLERR | POLLNVAL;
  for (;;) {
    pollfd fds[4] = {{ktty.in_fd, POLLIN, 0},
                     {ktty.sig_fd, POLLIN, 0},
                     {ktty.wake_fd, POLLIN, 0},
                     {ktty_out_waits() ? ktty.out_fd : -1, POLLOUT, 0}};
    if (poll(fds, 4, ktty_sleep_ms(more)) < 0 && errno != EINTR) ktty_lost();
    if (fds[1].revents & POLLIN) ktty_signal();
    if ((fds[0].revents & POLLIN) || more) {
      int in = ktty_keys();
      if (in < 0) ktty_lost();
      more = in > 0;
    }
    if ((fds[0].revents | fds[3].revents) & gone) ktty_lost();
    if (fds[3].revents & POLLOUT) ktty_flush();
    if (fds[2].revents & POLLIN) {
      uint64_t count;
      if (read(ktty.wake_fd, &count, sizeof count) < 0) {
      } // drained: nothing is lost, pending carries it
      ktty.pending = true;
    }
    if (ktty_redraw_due()) ktty_redraw();
    if (ktty.out_failed) ktty_lost();
  }
}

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

// kexit's hook: gives the terminal back as it was found. A write of the
// terminal thread's is waited for a bounded time; the thread writes
// nothing after. The mode comes first and at once (TCSANOW: draining the
// output first would wait on a terminal that does not read); the end's
// sequences then wait at most KTTY_END_MS.
void ktty_restore() {
  bool locked = khost_lock_for(ktty.out_mu, KTTY_RESTORE_WAIT_MS);
  if (ktty.active.exchange(false)) {
    tcsetattr(ktty.in_fd, TCSANOW, &ktty.saved);
    ktty_write_for(ktty.out_fd, ktty.seq_end, std::strlen(ktty.seq_end), KTTY_END_MS);
    ktty_show_errors();
    if (ktty.out_flags >= 0) fcntl(ktty.out_fd, F_SETFL, ktty.out_flags);
  }
  if (locked) ktty.out_mu.unlock();
}

// A description of the terminal of its own, so that making it
// non-blocking changes nothing for the processes that share standard
// output (the shell that started the program); where the terminal cannot
// be opened again (it belongs to another user), standard output's own,
// non-blocking until the end. -1 when neither can be had.
int ktty_open_out(int out_fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", out_fd);
  ktty.out_flags = -1;
  int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return fd;
  fd = fcntl(out_fd, F_DUPFD_CLOEXEC, 0);
  int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  ktty.out_flags = flags;
  return fd;
}

int ktty_fail(char* err, size_t cap, const char* msg) {
  std::snprintf(err, cap, "%s", msg);
  return -1;
}

// ncurses decodes the keys; its start-up output (the alternate screen and
// keypad mode) is flushed once by a refresh, and it is never asked to draw
// again.
int ktty_curses(int in_fd, int out_fd, char* err, size_t cap) {
  FILE* out = fdopen(dup(out_fd), "w");
  FILE* in = fdopen(dup(in_fd), "r");
  if (out == nullptr || in == nullptr) return ktty_fail(err, cap, "cannot open the terminal");
  const char* term = std::getenv("TERM");
  if (newterm(nullptr, out, in) == nullptr) {
    std::snprintf(err, cap, "the terminal type \"%s\" is not known to the terminal database",
                  term != nullptr ? term : "");
    return -1;
  }
  raw();
  noecho();
  nonl();
  set_escdelay(25);
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  refresh();
  return 0;
}

// Copies the console's geometry from khost_text_cells when the arrays that
// hold it have room: every size at least 1, the grid at most
// KTTY_CON_COLS_MAX x KTTY_CON_ROWS_MAX cells, the frame at most
// KTTY_CON_PIX_MAX pixels. The bounds are checked one at a time, so that
// the product of the four cannot overflow.
int ktty_geometry(char* err, size_t cap) {
  const khost_text& t = khost_text_cells;
  if (t.cols < 1 || t.rows < 1 || t.cw < 1 || t.ch < 1) {
    std::snprintf(err, cap, "the console's text grid is not known: %d x %d cells of %d x %d pixels",
                  t.cols, t.rows, t.cw, t.ch);
    return -1;
  }
  bool fits = t.cols <= KTTY_CON_COLS_MAX && t.rows <= KTTY_CON_ROWS_MAX &&
              t.cw <= KTTY_CON_PIX_MAX && t.ch <= KTTY_CON_PIX_MAX &&
              int64_t(t.cols) * t.rows * t.cw * t.ch <= KTTY_CON_PIX_MAX;
  if (!fits) {
    std::snprintf(err, cap,
                  "the console's text grid, %d x %d cells of %d x %d pixels, is larger than the "
                  "terminal backend holds: %d x %d cells, %d pixels",
                  t.cols, t.rows, t.cw, t.ch, KTTY_CON_COLS_MAX, KTTY_CON_ROWS_MAX,
                  KTTY_CON_PIX_MAX);
    return -1;
  }
  ktty.con_cols = t.cols, ktty.con_rows = t.rows;
  ktty.cell_w = t.cw, ktty.cell_h = t.ch;
  return 0;
}

} // namespace

int khost_tty_init(int in_fd, int out_fd, char* err, size_t cap) {
  if (ktty_geometry(err, cap) != 0) return -1;
  if (!isatty(in_fd) || !isatty(out_fd))
    return ktty_fail(err, cap, "standard input and output are not a terminal");
  if (tcgetattr(in_fd, &ktty.saved) != 0)
    return ktty_fail(err, cap, "cannot read the terminal's mode");
  ktty.in_fd = in_fd, ktty.out_fd = ktty_open_out(out_fd);
  ktty.err_fd = ktty.err_keep = -1;
  if (ktty.out_fd < 0) return ktty_fail(err, cap, "cannot open the terminal for writing");
  ktty.sig_fd = khost_signals_fd();
  ktty.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ktty.sig_fd < 0 || ktty.wake_fd < 0)
    return ktty_fail(err, cap, "cannot make the terminal's events");
  if (ktty_curses(in_fd, out_fd, err, cap) != 0) return -1;
  std::strcpy(ktty.seq_end, "\030"); // CAN: ends a sequence a write left half written
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "sgr0");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "cnorm");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "rmkx");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "rmcup");
  ktty_seq(ktty.seq_clear, sizeof ktty.seq_clear, "clear");
  ktty_seq(ktty.seq_cup, sizeof ktty.seq_cup, "cup");
  ktty.active.store(true);
  if (ktty.seq_cup[0] == 0) {
    ktty_restore();
    return ktty_fail(err, cap, "the terminal cannot move its cursor");
  }
  kexit_at([](int) { ktty_restore(); });
  ktty_keep_errors();
  char civis[KTTY_SEQ] = "";
  ktty_seq(civis, sizeof civis, "civis");
  ktty_puts(civis);
  ktty_chafa();
  ktty.pic = ktty.pic_of = -1;
  ktty_size();
  int rc = khost_detached(ktty_thread, nullptr);
  if (rc != 0) {
    ktty_restore();
    return ktty_fail(err, cap, "cannot start the terminal's thread");
  }
  return 0;
}
