// The terminal backend's output: the bytes gathered for the terminal, the
// pen (cursor and colours), the cells of the screen written where they
// differ from what the terminal shows, the writes that never block, and
// the terminfo strings kept at the start.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/khost_os.h"
#include "host/tty/ktty.h"

// Last: curses.h defines macros with short common names.
#include <curses.h>

namespace {

bool ktty_same(const ktty_cell& a, const ktty_cell& b) {
  return a.ch == b.ch && a.ink == b.ink && a.bg == b.bg;
}

// A cell that does not fit whole is not begun: the emission stops there.
void ktty_put(const char* s, int n) {
  if (ktty.out_n + n > KTTY_OUT) return;
  std::memcpy(ktty.out + ktty.out_n, s, size_t(n));
  ktty.out_n += n;
}

void ktty_putf(const char* fmt, unsigned a, unsigned b, unsigned c) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, a, b, c);
  ktty_put(buf, n);
}

void ktty_utf8(uint32_t c) {
  char b[4];
  int n = 0;
  if (c < 0x80) {
    b[n++] = char(c);
  } else if (c < 0x800) {
    b[n++] = char(0xC0 | c >> 6), b[n++] = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    b[n++] = char(0xE0 | c >> 12), b[n++] = char(0x80 | (c >> 6 & 0x3F));
    b[n++] = char(0x80 | (c & 0x3F));
  } else {
    b[n++] = char(0xF0 | c >> 18), b[n++] = char(0x80 | (c >> 12 & 0x3F));
    b[n++] = char(0x80 | (c >> 6 & 0x3F)), b[n++] = char(0x80 | (c & 0x3F));
  }
  ktty_put(b, n);
}

// True-colour SGR (ISO 8613-6 direct colour), which terminfo has no string for.
void ktty_pen(uint32_t ink, uint32_t bg) {
  if (ink != ktty.pen_ink)
    ktty_putf("\033[38;2;%u;%u;%um", ink >> 16 & 0xFF, ink >> 8 & 0xFF, ink & 0xFF);
  if (bg != ktty.pen_bg)
    ktty_putf("\033[48;2;%u;%u;%um", bg >> 16 & 0xFF, bg >> 8 & 0xFF, bg & 0xFF);
  ktty.pen_ink = ink, ktty.pen_bg = bg;
}

} // namespace

void ktty_ground() {
  ktty_pen(ktty.pen_ink, KTTY_BACK);
}

void ktty_move(int x, int y) {
  if (ktty.pen_x == x && ktty.pen_y == y) return;
  ktty_puts(tiparm(ktty.seq_cup, y, x));
  ktty.pen_x = x, ktty.pen_y = y;
}

bool ktty_put_all(const char* s, int n) {
  if (ktty.out_n + n > KTTY_OUT) return false;
  ktty_put(s, n);
  return true;
}

int ktty_out_room() {
  return KTTY_OUT - ktty.out_n;
}

void ktty_puts(const char* s) {
  if (s != nullptr) ktty_put(s, int(std::strlen(s)));
}

// The bottom-right cell is written only while automatic margins are off
// or the terminal wraps late (ktty.corner): with them on, a character
// there would scroll the screen on a terminal that wraps at once.
void ktty_emit() {
  ktty.cut = false;
  for (int y = 0; y < ktty.rows; y++)
    for (int x = 0; x < ktty.cols; x++) {
      const ktty_cell& c = ktty.want[y][x];
      bool corner = y == ktty.rows - 1 && x == ktty.cols - 1;
      if (ktty_same(c, ktty.shown[y][x]) || (corner && !ktty.corner)) continue;
      if (KTTY_OUT - ktty.out_n < KTTY_CELL_OUT) {
        ktty.cut = true;
        ktty_flush();
        return;
      }
      ktty_move(x, y);
      ktty_pen(c.ch == ' ' ? ktty.pen_ink : c.ink, c.bg); // a blank shows no ink
      ktty_utf8(c.ch);
      ktty.shown[y][x] = c;
      ktty.pen_x = x + 1 < ktty.cols ? x + 1 : -1;
    }
  ktty_flush();
}

namespace {

// Moves as much of the kitty image as the output has room for into it.
void ktty_feed() {
  int64_t n = ktty.kimg_n - ktty.kimg_at, room = KTTY_OUT - ktty.out_n;
  if (n > room) n = room;
  std::memcpy(ktty.out + ktty.out_n, ktty.kimg + ktty.kimg_at, size_t(n));
  ktty.out_n += int(n), ktty.kimg_at += n;
  if (ktty.kimg_at == ktty.kimg_n) ktty.kimg_at = ktty.kimg_n = 0;
}

} // namespace

// Writes what the terminal takes now, under out_mu while the terminal is
// ours; the rest waits for the next call. The image's commands follow the
// output as it drains.
void ktty_flush() {
  std::unique_lock<std::mutex> l(ktty.out_mu);
  for (;;) {
    while (ktty.out_at < ktty.out_n && ktty.active.load() && !ktty.out_failed) {
      ssize_t w = write(ktty.out_fd, ktty.out + ktty.out_at, size_t(ktty.out_n - ktty.out_at));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (w <= 0) ktty.out_failed = true;
      if (w > 0) ktty.out_at += int(w);
    }
    ktty.out_at = ktty.out_n = 0;
    if (ktty.kimg_at == ktty.kimg_n || !ktty.active.load() || ktty.out_failed) break;
    ktty_feed();
  }
  ktty.kimg_at = ktty.kimg_n = 0;
}

void ktty_out_drop() {
  ktty.out_at = ktty.out_n = 0;
  ktty.kimg_at = ktty.kimg_n = 0;
}

bool ktty_out_waits() {
  return ktty.out_at < ktty.out_n || ktty.kimg_at < ktty.kimg_n;
}

bool ktty_write_for(int fd, const char* s, size_t n, int ms) {
  int64_t end = khost_mono_ms() + ms;
  while (n > 0) {
    ssize_t w = write(fd, s, n);
    if (w > 0) {
      s += w, n -= size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    int64_t left = end - khost_mono_ms();
    if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) return false;
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, int(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

void ktty_seq(char* out, size_t cap, const char* cap_name) {
  const char* s = tigetstr(cap_name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  size_t n = std::strlen(out), m = std::strlen(s);
  if (n + m < cap) std::memcpy(out + n, s, m + 1);
}
