// The terminal backend. Windows, classes, queues and host threads are the
// headless backend's, one host thread per window as everywhere; a paint
// copies the buffer into the window's frame there and then wakes the one
// terminal thread, which alone touches the terminal. That thread acts as the
// headless host's user: it turns the terminal's keys into key-downs of the
// window that has the keys, and it draws the frames.
//
// The screen is a grid of cells (a character and its two colours). Each
// redraw builds the grid the terminal should show, compares it with the grid
// it shows and writes only the cells that differ: the console's cells are
// read back from its frame with the installed cell reader (only cells whose
// pixels changed are read again), a picture is made by chafa from the
// frame, and the status line is text. Redraws come at most every
// KTTY_FRAME_MS; a resize clears the terminal and lays everything out again.
//
// Keys come from ncurses in raw mode (its keypad decoding, terminfo key
// names for modified keys); it writes only its own start-up to the
// terminal, every later byte is ours. SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGWINCH are blocked in every thread and read from a signalfd by the
// terminal thread, so an end by signal runs kexit's hooks on a plain thread.
#include "host/tty/khost_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/headless/khost_headless.h"
#include "host/kfatal.h"
#include "host/khost_os.h"
#include "host/khost_thread.h"

// Last: curses.h defines macros with short common names.
#include <chafa.h>
#include <curses.h>

namespace {

constexpr int KTTY_CON_COLS = 40; // the console's text grid
constexpr int KTTY_CON_ROWS = 20;
constexpr int KTTY_CELL_W = 8; // pixels of one console cell
constexpr int KTTY_CELL_H = 16;
constexpr int KTTY_CON_W = KTTY_CON_COLS * KTTY_CELL_W; // the console's frame
constexpr int KTTY_CON_H = KTTY_CON_ROWS * KTTY_CELL_H;
constexpr int KTTY_MIN_COLS = KTTY_CON_COLS;     // smallest terminal laid out
constexpr int KTTY_MIN_ROWS = KTTY_CON_ROWS + 1; // the console and the status line
constexpr int KTTY_COLS = 320;                   // largest grid; a larger terminal uses this much
constexpr int KTTY_ROWS = 120;
constexpr int KTTY_PIC_MIN = 16;          // picture columns beside the console worth showing
constexpr int KTTY_PIC_CELLS = 640;       // largest picture: chafa takes about 3 us a cell
constexpr int KTTY_FRAME_MS = 20;         // least time between two redraws
constexpr int KTTY_OUT = 1 << 16;         // output bytes gathered before a write
constexpr int KTTY_SEQ = 64;              // bytes of a terminfo string kept for the end
constexpr int KTTY_RESTORE_WAIT_MS = 200; // the end waits this long for a redraw to finish

constexpr uint32_t KTTY_UNKNOWN = 0xFFFFFFFF; // a cell whose content the terminal may show anything
constexpr uint32_t KTTY_TEXT = 0xC0C0C0;      // plain text around the windows
constexpr uint32_t KTTY_BACK = 0x000000;
constexpr uint32_t KTTY_BAR_INK = 0xE0E0E0; // the status line
constexpr uint32_t KTTY_BAR_BACK = 0x303030;
constexpr uint32_t KTTY_BAR_KEYS = 0x000000; // the window that has the keys, inverted
constexpr uint32_t KTTY_BAR_KEYS_BACK = 0xE0E0E0;

constexpr int KTTY_F8 = 8, KTTY_F9 = 9; // the host keys: next (Shift: previous) window, close

struct ktty_cell {
  uint32_t ch; // Unicode code point; KTTY_UNKNOWN when not known
  uint32_t ink;
  uint32_t bg;
};

bool ktty_same(const ktty_cell& a, const ktty_cell& b) {
  return a.ch == b.ch && a.ink == b.ink && a.bg == b.bg;
}

// A window's last frame as the terminal thread copied it.
struct ktty_frame {
  uint32_t* pix; // fw x fh, grown as needed, never shrunk
  int64_t cap;   // pixels pix has room for
  int32_t fw;
  int32_t fh;
  int64_t paints;          // the headless paint count it was copied at
  char title[KHOST_TITLE]; // empty when the slot has no live window
};

// The terminal and its screen. The fields up to `active` are set by
// khost_tty_init; the end reads them from any thread. The rest belong to the
// terminal thread.
struct ktty_state {
  int in_fd;
  int out_fd;
  int wake_fd;  // eventfd: a window painted, opened or closed
  int sig_fd;   // signalfd of the blocked signals
  int err_fd;   // the terminal as standard error was, while standard error is err_keep; or -1
  int err_keep; // holds what is written to standard error until the end shows it
  termios saved;
  char seq_end[4 * KTTY_SEQ]; // written at the end: colours, cursor, keypad, main screen
  char seq_clear[KTTY_SEQ];
  char seq_cup[KTTY_SEQ];   // cursor address, with row and column
  std::mutex out_mu;        // held while writing to the terminal
  std::atomic<bool> active; // the terminal is ours; false once given back

  int cols, rows;  // the terminal's size
  int focus;       // window slot that has the keys
  int pic;         // window slot shown as a picture; -1 for none
  bool relayout;   // size changed: clear and draw everything
  bool pending;    // woken since the last redraw
  int64_t last_ms; // monotonic time of the last redraw
  ktty_frame frames[KHOST_SLOTS];
  ktty_cell con[KTTY_CON_ROWS][KTTY_CON_COLS]; // the console's cells as last read
  uint32_t con_pix[KTTY_CON_W * KTTY_CON_H];   // the frame they were read from
  bool con_known;
  ktty_cell pic_cells[KTTY_ROWS * KTTY_COLS]; // the picture, pic_w x pic_h cells
  int pic_w, pic_h;
  int64_t pic_paints;
  int pic_of;                            // slot the picture cells show
  ktty_cell want[KTTY_ROWS][KTTY_COLS];  // what the terminal should show
  ktty_cell shown[KTTY_ROWS][KTTY_COLS]; // what it shows
  uint32_t* rgba;                        // a frame with opaque alpha, for chafa
  int64_t rgba_cap;
  ChafaCanvasConfig* cfg;
  ChafaCanvas* canvas;
  int canvas_w, canvas_h;
  char out[KTTY_OUT];
  int out_n;
  bool out_failed;  // a write failed: the terminal is gone
  int pen_x, pen_y; // cursor; -1 when not known
  uint32_t pen_ink, pen_bg;
};

ktty_state ktty;

void ktty_wake() {
  uint64_t one = 1;
  if (write(ktty.wake_fd, &one, sizeof one) < 0) {
  } // a full counter already wakes the thread
}

// ---- the backend: headless windows that wake the terminal thread ----

khwnd ktty_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  khwnd win = khost_headless.window_create(cls, title, w, h, slot);
  ktty_wake();
  return win;
}

intptr_t ktty_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  intptr_t r = khost_headless.message_default(win, msg, first, second);
  if (msg == KH_CLOSE) ktty_wake();
  return r;
}

void ktty_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  khost_headless.paint(win, pix, w, h);
  ktty_wake();
}

// ---- output ----

void ktty_flush() {
  int n = ktty.out_n;
  ktty.out_n = 0;
  if (n == 0 || ktty.out_failed) return;
  std::unique_lock<std::mutex> l(ktty.out_mu);
  if (!ktty.active.load()) return;
  for (int at = 0; at < n;) {
    ssize_t w = write(ktty.out_fd, ktty.out + at, size_t(n - at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ktty.out_failed = true;
      return;
    }
    at += int(w);
  }
}

void ktty_put(const char* s, int n) {
  if (ktty.out_n + n > KTTY_OUT) ktty_flush();
  std::memcpy(ktty.out + ktty.out_n, s, size_t(n));
  ktty.out_n += n;
}

void ktty_puts(const char* s) {
  if (s != nullptr) ktty_put(s, int(std::strlen(s)));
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

void ktty_move(int x, int y) {
  if (ktty.pen_x == x && ktty.pen_y == y) return;
  ktty_puts(tiparm(ktty.seq_cup, y, x));
  ktty.pen_x = x, ktty.pen_y = y;
}

// Writes the cells of `want` that the terminal does not show yet. The
// bottom-right cell is never written: on a terminal with automatic margins
// that would scroll the screen.
void ktty_emit() {
  for (int y = 0; y < ktty.rows; y++)
    for (int x = 0; x < ktty.cols; x++) {
      const ktty_cell& c = ktty.want[y][x];
      if (ktty_same(c, ktty.shown[y][x]) || (y == ktty.rows - 1 && x == ktty.cols - 1)) continue;
      ktty_move(x, y);
      ktty_pen(c.ch == ' ' ? ktty.pen_ink : c.ink, c.bg); // a blank shows no ink
      ktty_utf8(c.ch);
      ktty.shown[y][x] = c;
      ktty.pen_x = x + 1 < ktty.cols ? x + 1 : -1;
    }
  ktty_flush();
}

// ---- the screen's parts ----

void ktty_fill(int x0, int y0, int w, int h, uint32_t ink, uint32_t bg) {
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) ktty.want[y][x] = ktty_cell{' ', ink, bg};
}

// Text from (x, y) on, cut at column x_end; returns the column after it.
int ktty_text(int x, int y, int x_end, const char* s, uint32_t ink, uint32_t bg) {
  for (; *s != 0 && x < x_end; s++, x++) ktty.want[y][x] = ktty_cell{uint8_t(*s), ink, bg};
  return x;
}

// Copies the slot's frame when it was painted since the last copy; true
// when it changed. The copy grows its buffer only when a window is larger
// than every earlier one in its slot.
bool ktty_fetch(int slot) {
  ktty_frame* f = &ktty.frames[slot];
  int32_t w = 0, h = 0;
  int64_t paints = khl_frame(slot, nullptr, 0, &w, &h);
  if (paints <= 0 || paints == f->paints) return false;
  int64_t n = int64_t(w) * h;
  if (n > f->cap) {
    void* p = std::realloc(f->pix, size_t(n) * 4);
    if (p == nullptr) return false;
    f->pix = static_cast<uint32_t*>(p);
    f->cap = n;
  }
  paints = khl_frame(slot, f->pix, int32_t(f->cap), &w, &h);
  if (int64_t(w) * h > f->cap) return false; // grew between the two looks: next time
  f->fw = w, f->fh = h, f->paints = paints;
  return true;
}

// Reads the console's cells again where its pixels changed.
void ktty_console_cells() {
  ktty_frame* f = &ktty.frames[0];
  auto read = khost_text_cells.cell;
  if (f->fw != KTTY_CON_W || f->fh != KTTY_CON_H) return;
  for (int r = 0; r < KTTY_CON_ROWS; r++)
    for (int c = 0; c < KTTY_CON_COLS; c++) {
      bool same = ktty.con_known;
      for (int y = r * KTTY_CELL_H; same && y < (r + 1) * KTTY_CELL_H; y++) {
        size_t at = size_t(y) * KTTY_CON_W + size_t(c) * KTTY_CELL_W;
        same = std::memcmp(f->pix + at, ktty.con_pix + at, KTTY_CELL_W * 4) == 0;
      }
      if (same) continue;
      uint32_t ink = 0, bg = 0;
      char ch = read != nullptr
                    ? read(f->pix, KTTY_CON_W, c * KTTY_CELL_W, r * KTTY_CELL_H, &ink, &bg)
                    : '?';
      ktty.con[r][c] = ktty_cell{uint8_t(ch), ink & 0xFFFFFF, bg & 0xFFFFFF};
    }
  std::memcpy(ktty.con_pix, f->pix, sizeof ktty.con_pix);
  ktty.con_known = true;
}

void ktty_canvas(int w, int h) {
  if (ktty.canvas != nullptr && ktty.canvas_w == w && ktty.canvas_h == h) return;
  if (ktty.canvas != nullptr) chafa_canvas_unref(ktty.canvas);
  chafa_canvas_config_set_geometry(ktty.cfg, w, h);
  ktty.canvas = chafa_canvas_new(ktty.cfg);
  ktty.canvas_w = w, ktty.canvas_h = h;
}

// Draws the slot's frame with chafa into at most aw x ah cells, keeping its
// proportions for cells twice as high as wide, and at most KTTY_PIC_CELLS
// cells, so that a picture that changes at 20 frames a second (the cube)
// costs a few per cent of a core on any terminal.
void ktty_picture(int slot, int aw, int ah) {
  ktty_frame* f = &ktty.frames[slot];
  if (f->fw <= 0 || f->fh <= 0 || aw <= 0 || ah <= 0) {
    ktty.pic_w = ktty.pic_h = 0;
    return;
  }
  int64_t n = int64_t(f->fw) * f->fh;
  if (n > ktty.rgba_cap) {
    void* p = std::realloc(ktty.rgba, size_t(n) * 4);
    if (p == nullptr) return;
    ktty.rgba = static_cast<uint32_t*>(p);
    ktty.rgba_cap = n;
  }
  for (int64_t i = 0; i < n; i++) ktty.rgba[i] = f->pix[i] | 0xFF000000u;
  gint w = aw, h = ah;
  chafa_calc_canvas_geometry(f->fw, f->fh, &w, &h, 0.5f, TRUE, FALSE);
  if (w * h > KTTY_PIC_CELLS) {
    double k = std::sqrt(double(KTTY_PIC_CELLS) / (w * h));
    w = gint(w * k), h = gint(h * k);
    chafa_calc_canvas_geometry(f->fw, f->fh, &w, &h, 0.5f, TRUE, FALSE);
  }
  ktty_canvas(w, h);
  chafa_canvas_draw_all_pixels(ktty.canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                               reinterpret_cast<const guint8*>(ktty.rgba), f->fw, f->fh, f->fw * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      gint ink = 0, bg = 0;
      chafa_canvas_get_colors_at(ktty.canvas, x, y, &ink, &bg);
      ktty.pic_cells[y * w + x] = ktty_cell{chafa_canvas_get_char_at(ktty.canvas, x, y),
                                            uint32_t(ink) & 0xFFFFFF, uint32_t(bg) & 0xFFFFFF};
    }
  ktty.pic_w = w, ktty.pic_h = h;
}

// A title without its part in parentheses: "#0 console (Kolvar-6R)" is
// named "#0 console".
void ktty_short(const char* title, char* out) {
  std::snprintf(out, KHOST_TITLE, "%s", title);
  char* paren = std::strstr(out, " (");
  if (paren != nullptr) *paren = 0;
}

// The windows by name, the one with the keys inverted, then the host keys,
// which the list of windows leaves room for.
void ktty_status() {
  static const char keys[] = "   F8 next window  F9 close it";
  int y = ktty.rows - 1, x = 0, end = ktty.cols - int(sizeof keys - 1);
  ktty_fill(0, y, ktty.cols, 1, KTTY_BAR_INK, KTTY_BAR_BACK);
  for (int s = 0; s < KHOST_SLOTS; s++) {
    if (ktty.frames[s].title[0] == 0) continue;
    char name[KHOST_TITLE];
    ktty_short(ktty.frames[s].title, name);
    if (x > 0) x = ktty_text(x, y, end, "  ", KTTY_BAR_INK, KTTY_BAR_BACK);
    bool has_keys = s == ktty.focus;
    x = ktty_text(x, y, end, name, has_keys ? KTTY_BAR_KEYS : KTTY_BAR_INK,
                  has_keys ? KTTY_BAR_KEYS_BACK : KTTY_BAR_BACK);
  }
  ktty_text(x, y, ktty.cols, keys, KTTY_BAR_INK, KTTY_BAR_BACK);
}

void ktty_too_small() {
  char msg[160];
  std::snprintf(msg, sizeof msg,
                "The terminal is too small: %d x %d. Kolvar-6R needs at least %d columns and %d "
                "rows; make it larger.",
                ktty.cols, ktty.rows, KTTY_MIN_COLS, KTTY_MIN_ROWS);
  ktty_fill(0, 0, ktty.cols, ktty.rows, KTTY_TEXT, KTTY_BACK);
  int len = int(std::strlen(msg));
  for (int at = 0, y = 0; at < len && y < ktty.rows; y++) {
    int n = len - at < ktty.cols ? len - at : ktty.cols;
    if (at + n < len)
      while (n > 1 && msg[at + n] != ' ') n--; // break at a blank
    for (int i = 0; i < n; i++)
      ktty.want[y][i] = ktty_cell{uint8_t(msg[at + i]), KTTY_TEXT, KTTY_BACK};
    at += n;
    while (at < len && msg[at] == ' ') at++;
  }
}

// The picture's place: beside the console when there is room, else the
// whole screen above the status line while its window has the keys.
void ktty_place_picture(bool console_shown) {
  if (ktty.pic < 0 || ktty.frames[ktty.pic].title[0] == 0) return;
  int x0 = console_shown ? KTTY_CON_COLS + 1 : 0;
  int aw = ktty.cols - x0, ah = ktty.rows - 2;
  if (aw < KTTY_PIC_MIN && console_shown) return;
  char name[KHOST_TITLE];
  ktty_short(ktty.frames[ktty.pic].title, name);
  ktty_text(x0, 0, ktty.cols, name, KTTY_TEXT, KTTY_BACK);
  if (ktty.pic_of != ktty.pic || ktty.pic_paints != ktty.frames[ktty.pic].paints || ktty.relayout) {
    ktty_picture(ktty.pic, aw, ah);
    ktty.pic_of = ktty.pic, ktty.pic_paints = ktty.frames[ktty.pic].paints;
  }
  for (int y = 0; y < ktty.pic_h; y++)
    for (int x = 0; x < ktty.pic_w; x++)
      ktty.want[1 + y][x0 + x] = ktty.pic_cells[y * ktty.pic_w + x];
}

void ktty_compose() {
  if (ktty.cols < KTTY_MIN_COLS || ktty.rows < KTTY_MIN_ROWS) {
    ktty_too_small();
    return;
  }
  ktty_fill(0, 0, ktty.cols, ktty.rows - 1, KTTY_TEXT, KTTY_BACK);
  bool beside = ktty.cols - (KTTY_CON_COLS + 1) >= KTTY_PIC_MIN;
  bool console_shown = ktty.focus == 0 || beside || ktty.pic < 0;
  if (console_shown && ktty.con_known)
    for (int r = 0; r < KTTY_CON_ROWS; r++)
      for (int c = 0; c < KTTY_CON_COLS; c++) ktty.want[r][c] = ktty.con[r][c];
  ktty_place_picture(console_shown);
  ktty_status();
}

// The slots' titles and frames as the headless host has them now; the
// picture and the keys move off windows that have gone.
void ktty_look() {
  for (int s = 0; s < KHOST_SLOTS; s++) {
    khl_title(s, ktty.frames[s].title);
    if (ktty_fetch(s) && s == 0) ktty_console_cells();
  }
  if (ktty.frames[ktty.focus].title[0] == 0) ktty.focus = 0;
  if (ktty.pic >= 0 && ktty.frames[ktty.pic].title[0] == 0) ktty.pic = -1;
  for (int s = KHOST_SLOTS - 1; ktty.pic < 0 && s > 0; s--)
    if (ktty.frames[s].title[0] != 0) ktty.pic = s;
}

void ktty_redraw() {
  if (ktty.relayout) {
    ktty_puts(ktty.seq_clear);
    for (auto& row : ktty.shown)
      for (ktty_cell& c : row) c = ktty_cell{KTTY_UNKNOWN, KTTY_UNKNOWN, KTTY_UNKNOWN};
    ktty.pen_x = ktty.pen_y = -1;
    ktty.pen_ink = ktty.pen_bg = KTTY_UNKNOWN;
  }
  ktty_look();
  ktty_compose();
  ktty.relayout = false;
  ktty.pending = false;
  ktty_emit();
  ktty.last_ms = khost_mono_ms();
}

void ktty_size() {
  winsize ws{};
  if (ioctl(ktty.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    ws.ws_col = 80, ws.ws_row = 24;
  ktty.cols = ws.ws_col < KTTY_COLS ? ws.ws_col : KTTY_COLS;
  ktty.rows = ws.ws_row < KTTY_ROWS ? ws.ws_row : KTTY_ROWS;
  ktty.relayout = true;
}

// ---- keys ----

struct ktty_named {
  const char* name; // terminfo name of a modified key without its digit
  uint32_t vk;
};

constexpr ktty_named ktty_named_keys[] = {
    {"kLFT", VK_LEFT},  {"kRIT", VK_RIGHT}, {"kUP", VK_UP},     {"kDN", VK_DOWN},
    {"kHOM", VK_HOME},  {"kEND", VK_END},   {"kPRV", VK_PRIOR}, {"kNXT", VK_NEXT},
    {"kIC", VK_INSERT}, {"kDC", VK_DELETE},
};

struct ktty_code {
  int code; // ncurses key code
  uint32_t vk;
  uint32_t mods;
};

constexpr ktty_code ktty_codes[] = {
    {KEY_BACKSPACE, VK_BACK, 0},
    {KEY_ENTER, VK_RETURN, 0},
    {KEY_BTAB, VK_TAB, KM_LSHIFT},
    {KEY_LEFT, VK_LEFT, 0},
    {KEY_RIGHT, VK_RIGHT, 0},
    {KEY_UP, VK_UP, 0},
    {KEY_DOWN, VK_DOWN, 0},
    {KEY_HOME, VK_HOME, 0},
    {KEY_END, VK_END, 0},
    {KEY_PPAGE, VK_PRIOR, 0},
    {KEY_NPAGE, VK_NEXT, 0},
    {KEY_IC, VK_INSERT, 0},
    {KEY_DC, VK_DELETE, 0},
    {KEY_A1, VK_HOME, 0},
    {KEY_A3, VK_PRIOR, 0},
    {KEY_C1, VK_END, 0},
    {KEY_C3, VK_NEXT, 0},
    {KEY_SLEFT, VK_LEFT, KM_LSHIFT},
    {KEY_SRIGHT, VK_RIGHT, KM_LSHIFT},
    {KEY_SR, VK_UP, KM_LSHIFT},
    {KEY_SF, VK_DOWN, KM_LSHIFT},
    {KEY_SHOME, VK_HOME, KM_LSHIFT},
    {KEY_SEND, VK_END, KM_LSHIFT},
    {KEY_SPREVIOUS, VK_PRIOR, KM_LSHIFT},
    {KEY_SNEXT, VK_NEXT, KM_LSHIFT},
    {KEY_SIC, VK_INSERT, KM_LSHIFT},
    {KEY_SDC, VK_DELETE, KM_LSHIFT},
};

// Control bytes a terminal sends for Ctrl with a key that is not a letter.
constexpr ktty_code ktty_controls[] = {
    {0, VK_SPACE, KM_LCTRL},
    {8, VK_BACK, 0},
    {9, VK_TAB, 0},
    {13, VK_RETURN, 0},
    {27, VK_ESCAPE, 0},
    {28, 220, KM_LCTRL},
    {29, 221, KM_LCTRL},
    {30, '6', KM_LCTRL | KM_LSHIFT},
    {31, 189, KM_LCTRL | KM_LSHIFT},
    {127, VK_BACK, 0},
};

// Modifiers of a terminfo key name's digit: 2 Shift, 3 Alt, 5 Ctrl, sums between.
uint32_t ktty_digit_mods(int d) {
  int m = d - 1;
  return (m & 1 ? KM_LSHIFT : 0) | (m & 2 ? KM_LALT : 0) | (m & 4 ? KM_LCTRL : 0);
}

// F13 and above are F1 to F12 with modifiers, in twelves: Shift, Ctrl,
// Ctrl+Shift, Alt, Alt+Shift.
ktty_key ktty_function(int n) {
  constexpr uint32_t groups[] = {0,       KM_LSHIFT,          KM_LCTRL, KM_LCTRL | KM_LSHIFT,
                                 KM_LALT, KM_LALT | KM_LSHIFT};
  int base = (n - 1) % 12 + 1, g = (n - 1) / 12;
  if (g >= int(sizeof groups / sizeof groups[0])) return ktty_key{KTTY_NONE, 0, 0};
  if (base == KTTY_F8 && groups[g] == 0) return ktty_key{KTTY_NEXT, 0, 0};
  if (base == KTTY_F8 && groups[g] == KM_LSHIFT) return ktty_key{KTTY_PREV, 0, 0};
  if (base == KTTY_F9 && groups[g] == 0) return ktty_key{KTTY_CLOSE, 0, 0};
  return ktty_key{KTTY_KEY, VK_F1 + uint32_t(base - 1), groups[g]};
}

ktty_key ktty_named_key(const char* name) {
  if (name == nullptr) return ktty_key{KTTY_NONE, 0, 0};
  size_t n = std::strlen(name);
  if (n < 2 || name[n - 1] < '2' || name[n - 1] > '8') return ktty_key{KTTY_NONE, 0, 0};
  for (const ktty_named& k : ktty_named_keys)
    if (std::strlen(k.name) == n - 1 && std::strncmp(k.name, name, n - 1) == 0)
      return ktty_key{KTTY_KEY, k.vk, ktty_digit_mods(name[n - 1] - '0')};
  return ktty_key{KTTY_NONE, 0, 0};
}

ktty_key ktty_plain_key(int code, const char* name) {
  uint32_t vk = 0, mods = 0;
  if (code >= 32 && code <= 126 && khl_char_key(char(code), &vk, &mods))
    return ktty_key{KTTY_KEY, vk, mods};
  for (const ktty_code& c : ktty_controls)
    if (c.code == code) return ktty_key{KTTY_KEY, c.vk, c.mods};
  if (code >= 1 && code <= 26) return ktty_key{KTTY_KEY, uint32_t('A' + code - 1), KM_LCTRL};
  for (const ktty_code& c : ktty_codes)
    if (c.code == code) return ktty_key{KTTY_KEY, c.vk, c.mods};
  if (code >= KEY_F(1) && code <= KEY_F(63)) return ktty_function(code - KEY_F0);
  if (code > KEY_MAX) return ktty_named_key(name);
  return ktty_key{KTTY_NONE, 0, 0};
}

// Forwards a key to the window that has the keys, or carries out a host key.
void ktty_deliver(ktty_key k) {
  int step = k.kind == KTTY_NEXT ? 1 : k.kind == KTTY_PREV ? KHOST_SLOTS - 1 : 0;
  if (step != 0) {
    for (int s = (ktty.focus + step) % KHOST_SLOTS; s != ktty.focus; s = (s + step) % KHOST_SLOTS)
      if (ktty.frames[s].title[0] != 0) {
        ktty.focus = s;
        break;
      }
    if (ktty.focus != 0) ktty.pic = ktty.focus;
    return;
  }
  if (k.kind == KTTY_CLOSE) khl_close(ktty.focus);
  if (k.kind == KTTY_KEY) khl_key(ktty.focus, k.vk, k.mods);
}

// An Escape with another key ready behind it is that key with Alt; an
// Escape that opens a control sequence the terminal database does not know
// takes the sequence with it, so that its bytes are not typed.
void ktty_escape() {
  int next = getch();
  if (next == ERR) {
    ktty_deliver(ktty_plain_key(27, nullptr));
    return;
  }
  if (next == '[' || next == 'O') {
    int c = getch();
    if (c != ERR) {
      while (next == '[' && c != ERR && (c < 0x40 || c > 0x7E)) c = getch();
      return;
    }
  }
  ktty_deliver(khost_tty_key(next, keyname(next), true));
}

// Reads every key the terminal has sent; false when it is gone.
bool ktty_keys() {
  for (;;) {
    errno = 0;
    int code = getch();
    if (code == ERR) return errno != EIO;
    if (code == 27) {
      ktty_escape();
      continue;
    }
    ktty_deliver(khost_tty_key(code, keyname(code), false));
  }
}

// ---- the thread and the ends ----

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

// A wake asks for a redraw, which comes once KTTY_FRAME_MS have passed since
// the last one; keys, signals and resizes are taken at once.
void* ktty_thread(void*) {
  ktty_redraw();
  for (;;) {
    int64_t left = KTTY_FRAME_MS - (khost_mono_ms() - ktty.last_ms);
    int wait = ktty.relayout ? 0 : ktty.pending ? int(left > 0 ? left : 0) : -1;
    pollfd fds[3] = {{ktty.in_fd, POLLIN, 0}, {ktty.sig_fd, POLLIN, 0}, {ktty.wake_fd, POLLIN, 0}};
    if (poll(fds, 3, wait) < 0 && errno != EINTR) ktty_lost();
    if (fds[1].revents & POLLIN) ktty_signal();
    if ((fds[0].revents & POLLIN) && !ktty_keys()) ktty_lost();
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) ktty_lost();
    if (fds[2].revents & POLLIN) {
      uint64_t count;
      if (read(ktty.wake_fd, &count, sizeof count) < 0) {
      } // drained: nothing is lost, pending carries it
      ktty.pending = true;
    }
    if (ktty.relayout || (ktty.pending && khost_mono_ms() - ktty.last_ms >= KTTY_FRAME_MS))
      ktty_redraw();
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

void ktty_show_errors() {
  if (ktty.err_fd < 0) return;
  std::fflush(stderr);
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(ktty.err_keep, buf, sizeof buf, at)) > 0; at += n)
    if (write(ktty.err_fd, buf, size_t(n)) != n) break;
  dup2(ktty.err_fd, 2);
}

// kexit's hook: gives the terminal back as it was found. A redraw still
// writing is waited for a bounded time; the thread writes nothing after.
void ktty_restore() {
  bool locked = khost_lock_for(ktty.out_mu, KTTY_RESTORE_WAIT_MS);
  if (ktty.active.exchange(false)) {
    const char* s = ktty.seq_end;
    for (size_t left = std::strlen(s); left > 0;) {
      ssize_t w = write(ktty.out_fd, s, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      s += w, left -= size_t(w);
    }
    tcsetattr(ktty.in_fd, TCSADRAIN, &ktty.saved);
    ktty_show_errors();
  }
  if (locked) ktty.out_mu.unlock();
}

void ktty_seq(char* out, size_t cap, const char* cap_name) {
  const char* s = tigetstr(cap_name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  size_t n = std::strlen(out), m = std::strlen(s);
  if (n + m < cap) std::memcpy(out + n, s, m + 1);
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

// Half blocks over and under a full or empty cell: two square pixels a
// cell, drawn in two colours. Richer symbol sets and work factors below 1
// cost chafa several times as much per cell (measured with chafa 1.12).
void ktty_chafa() {
  chafa_set_n_threads(1);
  ChafaSymbolMap* map = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(
      map,
      ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_VHALF));
  ktty.cfg = chafa_canvas_config_new();
  chafa_canvas_config_set_canvas_mode(ktty.cfg, CHAFA_CANVAS_MODE_TRUECOLOR);
  chafa_canvas_config_set_pixel_mode(ktty.cfg, CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_symbol_map(ktty.cfg, map);
  chafa_canvas_config_set_work_factor(ktty.cfg, 1.0f);
  chafa_symbol_map_unref(map);
}

} // namespace

// After an Escape, F1 to F24 are their Alt forms (F49 to F72), which are
// keys, never host keys.
ktty_key khost_tty_key(int code, const char* name, bool alt) {
  if (alt && code >= KEY_F(1) && code <= KEY_F(24)) return ktty_function(code - KEY_F0 + 48);
  ktty_key k = ktty_plain_key(code, name);
  if (alt && k.kind == KTTY_KEY) k.mods |= KM_LALT;
  if (alt && k.kind != KTTY_KEY) k = ktty_key{KTTY_NONE, 0, 0};
  return k;
}

int khost_tty_init(int in_fd, int out_fd, char* err, size_t cap) {
  if (!isatty(in_fd) || !isatty(out_fd))
    return ktty_fail(err, cap, "standard input and output are not a terminal");
  if (tcgetattr(in_fd, &ktty.saved) != 0)
    return ktty_fail(err, cap, "cannot read the terminal's mode");
  ktty.in_fd = in_fd, ktty.out_fd = out_fd;
  ktty.err_fd = ktty.err_keep = -1;
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ktty.sig_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  ktty.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ktty.sig_fd < 0 || ktty.wake_fd < 0)
    return ktty_fail(err, cap, "cannot make the terminal's events");
  if (ktty_curses(in_fd, out_fd, err, cap) != 0) return -1;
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

const khost_ops khost_tty = {
    "tty",
    khost_headless.thread_start,
    khost_headless.class_register,
    khost_headless.class_unregister,
    ktty_window_create,
    khost_headless.window_show,
    khost_headless.message_get,
    khost_headless.message_translate,
    khost_headless.message_dispatch,
    ktty_message_default,
    khost_headless.quit_post,
    khost_headless.key_state,
    ktty_paint,
    khost_headless.repaint_sync,
    khost_headless.close_post,
    khost_headless.serve_ms,
};
