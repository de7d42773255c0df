// The terminal thread, which takes signals and keys and redraws when woken,
// and khost_tty_init, which takes the terminal over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/kfatal.h"
#include "host/khost_os.h"
#include "host/khost_thread.h"
#include "host/store/kstore.h"
#include "host/tty/ktty.h"

// Last: curses.h and term.h define macros with short common names.
#include <curses.h>
#include <term.h>

// How long the thread may sleep: not at all while keys remain to be read
// or a redraw is due now, until the next redraw is due while one is asked
// for, else until something happens. While output waits for the terminal
// no redraw begins, and the terminal's room wakes the thread.
int ktty_sleep_ms(bool more) {
  if (ktty.away.load()) return -1;
  if (more) return 0;
  if (ktty_out_waits() || !(ktty.relayout || ktty.cut || ktty.pending)) return -1;
  int64_t left = KTTY_FRAME_MS - (khost_mono_ms() - ktty.last_ms);
  return ktty.relayout || ktty.cut || left <= 0 ? 0 : int(left);
}

bool ktty_redraw_due() {
  if (ktty_out_waits() || ktty.away.load()) return false;
  return ktty.relayout || ktty.cut ||
         (ktty.pending && khost_mono_ms() - ktty.last_ms >= KTTY_FRAME_MS);
}

namespace {

[[noreturn]] void ktty_lost() {
  std::fprintf(stderr, "kolvar6r: the terminal was lost\n");
  kexit(1);
}

void ktty_signal() {
  signalfd_siginfo si;
  while (read(ktty.sig_fd, &si, sizeof si) == ssize_t(sizeof si)) {
    int sig = int(si.ssi_signo);
    if (sig == SIGWINCH) ktty_size();
    if (sig == SIGTSTP) ktty_stop();
    if (sig == SIGCONT) ktty_continue();
    if (sig == SIGWINCH || sig == SIGTSTP || sig == SIGCONT) continue;
    if (sig == SIGHUP) ktty_lost();
    kexit(128 + sig);
  }
}

// A wake asks for a redraw, which comes once KTTY_FRAME_MS have passed since
// the last one that showed a window's frame past its first and the
// terminal has taken the output; keys, signals and resizes are taken at
// once. While the terminal is given back (stopped, or continued in the
// background) only signals and wakes are taken.
void* ktty_thread(void*) {
  bool more = false; // a batch of keys was full: there may be more to read
  constexpr short gone = POLLHUP | POLLERR | POLLNVAL;
  for (;;) {
    if (ktty.away.load()) more = false;
    pollfd fds[4] = {{ktty.away.load() ? -1 : ktty.in_fd, POLLIN, 0},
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

// The terminal's type, from TERM and the terminal database, checked before
// anything is written: a terminal that cannot move its cursor (dumb) would
// have ncurses' start-up clear its screen with blanks.
int ktty_term_check(int out_fd, char* err, size_t cap) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || term[0] == 0)
    return ktty_fail(err, cap,
                     "TERM is not set, so the terminal's type is not known: set TERM to it, "
                     "e.g. TERM=xterm-256color");
  int found = 0;
  if (setupterm(term, out_fd, &found) != OK) {
    std::snprintf(err, cap,
                  found < 0 ? "the terminal database cannot be found, so the terminal type \"%s\" "
                              "(TERM) is not known"
                            : "the terminal type \"%s\" (TERM) is not known to the terminal "
                              "database: set TERM to a type it knows, e.g. xterm-256color",
                  term);
    return -1;
  }
  const char* cup = tigetstr("cup");
  bool moves = cup != nullptr && cup != reinterpret_cast<const char*>(-1) && cup[0] != 0;
  del_curterm(cur_term);
  if (moves) return 0;
  std::snprintf(err, cap,
                "the terminal type \"%s\" (TERM) cannot move the cursor, which Kolvar-6R needs: "
                "use a terminal that can, e.g. xterm-256color",
                term);
  return -1;
}

// The signals ncurses takes handlers for where they have none: the
// handlers would run on whichever thread the signal found, and its handler
// of SIGTSTP clears the screen when the program is continued.
constexpr int ktty_curses_signals[] = {SIGINT, SIGTERM, SIGTSTP, SIGWINCH};
constexpr int KTTY_NSIGNALS = int(sizeof ktty_curses_signals / sizeof ktty_curses_signals[0]);

// ncurses decodes the keys; its start-up output (the alternate screen and
// keypad mode) is flushed once by a refresh, and it is never asked to draw
// again. The signal handlers it installs are taken away at once: the
// terminal thread reads the signals from its signalfd.
int ktty_curses(int in_fd, int out_fd, char* err, size_t cap) {
  FILE* out = fdopen(dup(out_fd), "w");
  FILE* in = fdopen(dup(in_fd), "r");
  if (out == nullptr || in == nullptr) return ktty_fail(err, cap, "cannot open the terminal");
  struct sigaction before[KTTY_NSIGNALS];
  for (int i = 0; i < KTTY_NSIGNALS; i++) sigaction(ktty_curses_signals[i], nullptr, &before[i]);
  SCREEN* screen = newterm(nullptr, out, in);
  for (int i = 0; i < KTTY_NSIGNALS; i++) sigaction(ktty_curses_signals[i], &before[i], nullptr);
  if (screen == nullptr) return ktty_fail(err, cap, "cannot set up the terminal");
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
  if (ktty_term_check(out_fd, err, cap) != 0) return -1;
  ktty.in_fd = in_fd, ktty.out_fd = ktty_open_out(out_fd);
  ktty.err_fd = ktty.err_keep = -1;
  if (ktty.out_fd < 0) return ktty_fail(err, cap, "cannot open the terminal for writing");
  ktty.sig_fd = khost_signals_fd();
  ktty.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ktty.sig_fd < 0 || ktty.wake_fd < 0)
    return ktty_fail(err, cap, "cannot make the terminal's events");
  kst_watch = ktty_wake;
  if (ktty_curses(in_fd, out_fd, err, cap) != 0) return -1;
  tcgetattr(in_fd, &ktty.raw);
  ktty_seq(ktty.seq_start, sizeof ktty.seq_start, "smcup");
  ktty_seq(ktty.seq_start, sizeof ktty.seq_start, "smkx");
  ktty_seq(ktty.seq_start, sizeof ktty.seq_start, "civis");
  ktty_seq(ktty.seq_start, sizeof ktty.seq_start, "rmam");
  // CAN ends a control sequence a write left half written, ST a string
  // sequence (a kitty image's command).
  std::strcpy(ktty.seq_end, "\030\033\\");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "smam");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "sgr0");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "cnorm");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "rmkx");
  ktty_seq(ktty.seq_end, sizeof ktty.seq_end, "rmcup");
  ktty_seq(ktty.seq_clear, sizeof ktty.seq_clear, "clear");
  ktty_seq(ktty.seq_cup, sizeof ktty.seq_cup, "cup");
  ktty.active.store(true);
  kexit_at([](int) { ktty_restore(); });
  ktty_keep_errors();
  // No cursor, and no automatic margins where the terminal can turn them
  // off, so that the bottom-right cell can be written without scrolling.
  char civis[2 * KTTY_SEQ] = "";
  ktty_seq(civis, sizeof civis, "civis");
  size_t before = std::strlen(civis);
  ktty_seq(civis, sizeof civis, "rmam");
  // Or, where they cannot, a terminal that keeps the cursor on the last
  // column after a character there (xenl) does not scroll until the next
  // character, and a cursor address always comes first.
  ktty.corner = std::strlen(civis) > before || tigetflag("xenl") > 0;
  ktty_puts(civis);
  ktty_chafa();
  ktty_graphics();
  ktty.pic = ktty.pic_of = ktty.img_slot = ktty.want_img = -1;
  ktty.last_ms = khost_mono_ms() - KTTY_FRAME_MS; // nothing shown yet holds a redraw back
  ktty_size();
  int rc = khost_detached(ktty_thread, nullptr);
  if (rc != 0) {
    ktty_restore();
    return ktty_fail(err, cap, "cannot start the terminal's thread");
  }
  return 0;
}
