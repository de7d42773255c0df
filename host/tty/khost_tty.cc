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
// KT_FRAME_MS; a resize clears the terminal and lays everything out again.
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

#include "host/kfatal.h"
#include "host/headless/khost_headless.h"
#include "host/khost_thread.h"

// Last: curses.h defines macros with short common names.
#include <chafa.h>
#include <curses.h>

namespace {

constexpr int KT_CON_COLS = 40; // the console's text grid
constexpr int KT_CON_ROWS = 20;
constexpr int KT_CELL_W = 8; // pixels of one console cell
constexpr int KT_CELL_H = 16;
constexpr int KT_CON_W = KT_CON_COLS * KT_CELL_W; // the console's frame
constexpr int KT_CON_H = KT_CON_ROWS * KT_CELL_H;
constexpr int KT_MIN_COLS = KT_CON_COLS;     // smallest terminal laid out
constexpr int KT_MIN_ROWS = KT_CON_ROWS + 1; // the console and the status line
constexpr int KT_COLS = 320;                 // largest grid; a larger terminal uses this much
constexpr int KT_ROWS = 120;
constexpr int KT_PIC_MIN = 16;          // picture columns beside the console worth showing
constexpr int KT_PIC_CELLS = 640;       // largest picture: chafa takes about 3 us a cell
constexpr int KT_FRAME_MS = 20;         // least time between two redraws
constexpr int KT_OUT = 1 << 16;         // output bytes gathered before a write
constexpr int KT_SEQ = 64;              // bytes of a terminfo string kept for the end
constexpr int KT_RESTORE_WAIT_MS = 200; // the end waits this long for a redraw to finish

constexpr uint32_t KT_UNKNOWN = 0xFFFFFFFF; // a cell whose content the terminal may show anything
constexpr uint32_t KT_TEXT = 0xC0C0C0;      // plain text around the windows
constexpr uint32_t KT_BACK = 0x000000;
constexpr uint32_t KT_BAR_INK = 0xE0E0E0; // the status line
constexpr uint32_t KT_BAR_BACK = 0x303030;
constexpr uint32_t KT_BAR_KEYS = 0x000000; // the window that has the keys, inverted
constexpr uint32_t KT_BAR_KEYS_BACK = 0xE0E0E0;

constexpr int KT_F8 = 8, KT_F9 = 9; // the host keys: next (Shift: previous) window, close

struct kt_cell {
  uint32_t ch; // Unicode code point; KT_UNKNOWN when not known
  uint32_t ink;
  uint32_t bg;
};

bool kt_same(const kt_cell& a, const kt_cell& b) {
  return a.ch == b.ch && a.ink == b.ink && a.bg == b.bg;
}

// A window's last frame as the terminal thread copied it.
struct kt_frame {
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
struct kt_state {
  int in_fd;
  int out_fd;
  int wake_fd;  // eventfd: a window painted, opened or closed
  int sig_fd;   // signalfd of the blocked signals
  int err_fd;   // the terminal as standard error was, while standard error is err_keep; or -1
  int err_keep; // holds what is written to standard error until the end shows it
  termios saved;
  char seq_end[4 * KT_SEQ]; // written at the end: colours, cursor, keypad, main screen
  char seq_clear[KT_SEQ];
  char seq_cup[KT_SEQ];     // cursor address, with row and column
  std::mutex out_mu;        // held while writing to the terminal
  std::atomic<bool> active; // the terminal is ours; false once given back

  int cols, rows;  // the terminal's size
  int focus;       // window slot that has the keys
  int pic;         // window slot shown as a picture; -1 for none
  bool relayout;   // size changed: clear and draw everything
  bool pending;    // woken since the last redraw
  int64_t last_ms; // monotonic time of the last redraw
  kt_frame frames[KHOST_SLOTS];
  kt_cell con[KT_CON_ROWS][KT_CON_COLS]; // the console's cells as last read
  uint32_t con_pix[KT_CON_W * KT_CON_H]; // the frame they were read from
  bool con_known;
  kt_cell pic_cells[KT_ROWS * KT_COLS]; // the picture, pic_w x pic_h cells
  int pic_w, pic_h;
  int64_t pic_paints;
  int pic_of;                      // slot the picture cells show
  kt_cell want[KT_ROWS][KT_COLS];  // what the terminal should show
  kt_cell shown[KT_ROWS][KT_COLS]; // what it shows
  uint32_t* rgba;                  // a frame with opaque alpha, for chafa
  int64_t rgba_cap;
  ChafaCanvasConfig* cfg;
  ChafaCanvas* canvas;
  int canvas_w, canvas_h;
  char out[KT_OUT];
  int out_n;
  bool out_failed;  // a write failed: the terminal is gone
  int pen_x, pen_y; // cursor; -1 when not known
  uint32_t pen_ink, pen_bg;
};

kt_state kt;
std::atomic<khost_tty_cell_fn> kt_cell_reader;

int64_t kt_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void kt_wake() {
  uint64_t one = 1;
  if (write(kt.wake_fd, &one, sizeof one) < 0) {
  } // a full counter already wakes the thread
}

// ---- the backend: headless windows that wake the terminal thread ----

khwnd kt_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  khwnd win = khost_headless.window_create(cls, title, w, h, slot);
  kt_wake();
  return win;
}

intptr_t kt_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  intptr_t r = khost_headless.message_default(win, msg, first, second);
  if (msg == KH_CLOSE) kt_wake();
  return r;
}

void kt_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  khost_headless.paint(win, pix, w, h);
  kt_wake();
}

// ---- output ----

void kt_flush() {
  int n = kt.out_n;
  kt.out_n = 0;
  if (n == 0 || kt.out_failed) return;
  std::unique_lock<std::mutex> l(kt.out_mu);
  if (!kt.active.load()) return;
  for (int at = 0; at < n;) {
    ssize_t w = write(kt.out_fd, kt.out + at, size_t(n - at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      kt.out_failed = true;
      return;
    }
    at += int(w);
  }
}

void kt_put(const char* s, int n) {
  if (kt.out_n + n > KT_OUT) kt_flush();
  std::memcpy(kt.out + kt.out_n, s, size_t(n));
  kt.out_n += n;
}

void kt_puts(const char* s) {
  if (s != nullptr) kt_put(s, int(std::strlen(s)));
}

void kt_putf(const char* fmt, unsigned a, unsigned b, unsigned c) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, a, b, c);
  kt_put(buf, n);
}

void kt_utf8(uint32_t c) {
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
  kt_put(b, n);
}

// True-colour SGR (ISO 8613-6 direct colour), which terminfo has no string for.
void kt_pen(uint32_t ink, uint32_t bg) {
  if (ink != kt.pen_ink)
    kt_putf("\033[38;2;%u;%u;%um", ink >> 16 & 0xFF, ink >> 8 & 0xFF, ink & 0xFF);
  if (bg != kt.pen_bg) kt_putf("\033[48;2;%u;%u;%um", bg >> 16 & 0xFF, bg >> 8 & 0xFF, bg & 0xFF);
  kt.pen_ink = ink, kt.pen_bg = bg;
}

void kt_move(int x, int y) {
  if (kt.pen_x == x && kt.pen_y == y) return;
  kt_puts(tiparm(kt.seq_cup, y, x));
  kt.pen_x = x, kt.pen_y = y;
}

// Writes the cells of `want` that the terminal does not show yet. The
// bottom-right cell is never written: on a terminal with automatic margins
// that would scroll the screen.
void kt_emit() {
  for (int y = 0; y < kt.rows; y++)
    for (int x = 0; x < kt.cols; x++) {
      const kt_cell& c = kt.want[y][x];
      if (kt_same(c, kt.shown[y][x]) || (y == kt.rows - 1 && x == kt.cols - 1)) continue;
      kt_move(x, y);
      kt_pen(c.ch == ' ' ? kt.pen_ink : c.ink, c.bg); // a blank shows no ink
      kt_utf8(c.ch);
      kt.shown[y][x] = c;
      kt.pen_x = x + 1 < kt.cols ? x + 1 : -1;
    }
  kt_flush();
}

// ---- the screen's parts ----

void kt_fill(int x0, int y0, int w, int h, uint32_t ink, uint32_t bg) {
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) kt.want[y][x] = kt_cell{' ', ink, bg};
}

// Text from (x, y) on, cut at column x_end; returns the column after it.
int kt_text(int x, int y, int x_end, const char* s, uint32_t ink, uint32_t bg) {
  for (; *s != 0 && x < x_end; s++, x++) kt.want[y][x] = kt_cell{uint8_t(*s), ink, bg};
  return x;
}

// Copies the slot's frame when it was painted since the last copy; true
// when it changed. The copy grows its buffer only when a window is larger
// than every earlier one in its slot.
bool kt_fetch(int slot) {
  kt_frame* f = &kt.frames[slot];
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
void kt_console_cells() {
  kt_frame* f = &kt.frames[0];
  khost_tty_cell_fn read = kt_cell_reader.load();
  if (f->fw != KT_CON_W || f->fh != KT_CON_H) return;
  for (int r = 0; r < KT_CON_ROWS; r++)
    for (int c = 0; c < KT_CON_COLS; c++) {
      bool same = kt.con_known;
      for (int y = r * KT_CELL_H; same && y < (r + 1) * KT_CELL_H; y++) {
        size_t at = size_t(y) * KT_CON_W + size_t(c) * KT_CELL_W;
        same = std::memcmp(f->pix + at, kt.con_pix + at, KT_CELL_W * 4) == 0;
      }
      if (same) continue;
      uint32_t ink = 0, bg = 0;
      char ch =
          read != nullptr ? read(f->pix, KT_CON_W, c * KT_CELL_W, r * KT_CELL_H, &ink, &bg) : '?';
      kt.con[r][c] = kt_cell{uint8_t(ch), ink & 0xFFFFFF, bg & 0xFFFFFF};
    }
  std::memcpy(kt.con_pix, f->pix, sizeof kt.con_pix);
  kt.con_known = true;
}

void kt_canvas(int w, int h) {
  if (kt.canvas != nullptr && kt.canvas_w == w && kt.canvas_h == h) return;
  if (kt.canvas != nullptr) chafa_canvas_unref(kt.canvas);
  chafa_canvas_config_set_geometry(kt.cfg, w, h);
  kt.canvas = chafa_canvas_new(kt.cfg);
  kt.canvas_w = w, kt.canvas_h = h;
}

// Draws the slot's frame with chafa into at most aw x ah cells, keeping its
// proportions for cells twice as high as wide, and at most KT_PIC_CELLS
// cells, so that a picture that changes at 20 frames a second (the cube)
// costs a few per cent of a core on any terminal.
void kt_picture(int slot, int aw, int ah) {
  kt_frame* f = &kt.frames[slot];
  if (f->fw <= 0 || f->fh <= 0 || aw <= 0 || ah <= 0) {
    kt.pic_w = kt.pic_h = 0;
    return;
  }
  int64_t n = int64_t(f->fw) * f->fh;
  if (n > kt.rgba_cap) {
    void* p = std::realloc(kt.rgba, size_t(n) * 4);
    if (p == nullptr) return;
    kt.rgba = static_cast<uint32_t*>(p);
    kt.rgba_cap = n;
  }
  for (int64_t i = 0; i < n; i++) kt.rgba[i] = f->pix[i] | 0xFF000000u;
  gint w = aw, h = ah;
  chafa_calc_canvas_geometry(f->fw, f->fh, &w, &h, 0.5f, TRUE, FALSE);
  if (w * h > KT_PIC_CELLS) {
    double k = std::sqrt(double(KT_PIC_CELLS) / (w * h));
    w = gint(w * k), h = gint(h * k);
    chafa_calc_canvas_geometry(f->fw, f->fh, &w, &h, 0.5f, TRUE, FALSE);
  }
  kt_canvas(w, h);
  chafa_canvas_draw_all_pixels(kt.canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                               reinterpret_cast<const guint8*>(kt.rgba), f->fw, f->fh, f->fw * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      gint ink = 0, bg = 0;
      chafa_canvas_get_colors_at(kt.canvas, x, y, &ink, &bg);
      kt.pic_cells[y * w + x] = kt_cell{chafa_canvas_get_char_at(kt.canvas, x, y),
                                        uint32_t(ink) & 0xFFFFFF, uint32_t(bg) & 0xFFFFFF};
    }
  kt.pic_w = w, kt.pic_h = h;
}

// A title without its part in parentheses: "#0 console (Kolvar-6R)" is
// named "#0 console".
void kt_short(const char* title, char* out) {
  std::snprintf(out, KHOST_TITLE, "%s", title);
  char* paren = std::strstr(out, " (");
  if (paren != nullptr) *paren = 0;
}

// The windows by name, the one with the keys inverted, then the host keys,
// which the list of windows leaves room for.
void kt_status() {
  static const char keys[] = "   F8 next window  F9 close it";
  int y = kt.rows - 1, x = 0, end = kt.cols - int(sizeof keys - 1);
  kt_fill(0, y, kt.cols, 1, KT_BAR_INK, KT_BAR_BACK);
  for (int s = 0; s < KHOST_SLOTS; s++) {
    if (kt.frames[s].title[0] == 0) continue;
    char name[KHOST_TITLE];
    kt_short(kt.frames[s].title, name);
    if (x > 0) x = kt_text(x, y, end, "  ", KT_BAR_INK, KT_BAR_BACK);
    bool has_keys = s == kt.focus;
    x = kt_text(x, y, end, name, has_keys ? KT_BAR_KEYS : KT_BAR_INK,
                has_keys ? KT_BAR_KEYS_BACK : KT_BAR_BACK);
  }
  kt_text(x, y, kt.cols, keys, KT_BAR_INK, KT_BAR_BACK);
}

void kt_too_small() {
  char msg[160];
  std::snprintf(msg, sizeof msg,
                "The terminal is too small: %d x %d. Kolvar-6R needs at least %d columns and %d "
                "rows; make it larger.",
                kt.cols, kt.rows, KT_MIN_COLS, KT_MIN_ROWS);
  kt_fill(0, 0, kt.cols, kt.rows, KT_TEXT, KT_BACK);
  int len = int(std::strlen(msg));
  for (int at = 0, y = 0; at < len && y < kt.rows; y++) {
    int n = len - at < kt.cols ? len - at : kt.cols;
    if (at + n < len)
      while (n > 1 && msg[at + n] != ' ') n--; // break at a blank
    for (int i = 0; i < n; i++) kt.want[y][i] = kt_cell{uint8_t(msg[at + i]), KT_TEXT, KT_BACK};
    at += n;
    while (at < len && msg[at] == ' ') at++;
  }
}

// The picture's place: beside the console when there is room, else the
// whole screen above the status line while its window has the keys.
void kt_place_picture(bool console_shown) {
  if (kt.pic < 0 || kt.frames[kt.pic].title[0] == 0) return;
  int x0 = console_shown ? KT_CON_COLS + 1 : 0;
  int aw = kt.cols - x0, ah = kt.rows - 2;
  if (aw < KT_PIC_MIN && console_shown) return;
  char name[KHOST_TITLE];
  kt_short(kt.frames[kt.pic].title, name);
  kt_text(x0, 0, kt.cols, name, KT_TEXT, KT_BACK);
  if (kt.pic_of != kt.pic || kt.pic_paints != kt.frames[kt.pic].paints || kt.relayout) {
    kt_picture(kt.pic, aw, ah);
    kt.pic_of = kt.pic, kt.pic_paints = kt.frames[kt.pic].paints;
  }
  for (int y = 0; y < kt.pic_h; y++)
    for (int x = 0; x < kt.pic_w; x++) kt.want[1 + y][x0 + x] = kt.pic_cells[y * kt.pic_w + x];
}

void kt_compose() {
  if (kt.cols < KT_MIN_COLS || kt.rows < KT_MIN_ROWS) {
    kt_too_small();
    return;
  }
  kt_fill(0, 0, kt.cols, kt.rows - 1, KT_TEXT, KT_BACK);
  bool beside = kt.cols - (KT_CON_COLS + 1) >= KT_PIC_MIN;
  bool console_shown = kt.focus == 0 || beside || kt.pic < 0;
  if (console_shown && kt.con_known)
    for (int r = 0; r < KT_CON_ROWS; r++)
      for (int c = 0; c < KT_CON_COLS; c++) kt.want[r][c] = kt.con[r][c];
  kt_place_picture(console_shown);
  kt_status();
}

// The slots' titles and frames as the headless host has them now; the
// picture and the keys move off windows that have gone.
void kt_look() {
  for (int s = 0; s < KHOST_SLOTS; s++) {
    khl_title(s, kt.frames[s].title);
    if (kt_fetch(s) && s == 0) kt_console_cells();
  }
  if (kt.frames[kt.focus].title[0] == 0) kt.focus = 0;
  if (kt.pic >= 0 && kt.frames[kt.pic].title[0] == 0) kt.pic = -1;
  for (int s = KHOST_SLOTS - 1; kt.pic < 0 && s > 0; s--)
    if (kt.frames[s].title[0] != 0) kt.pic = s;
}

void kt_redraw() {
  if (kt.relayout) {
    kt_puts(kt.seq_clear);
    for (auto& row : kt.shown)
      for (kt_cell& c : row) c = kt_cell{KT_UNKNOWN, KT_UNKNOWN, KT_UNKNOWN};
    kt.pen_x = kt.pen_y = -1;
    kt.pen_ink = kt.pen_bg = KT_UNKNOWN;
  }
  kt_look();
  kt_compose();
  kt.relayout = false;
  kt.pending = false;
  kt_emit();
  kt.last_ms = kt_now_ms();
}

void kt_size() {
  winsize ws{};
  if (ioctl(kt.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    ws.ws_col = 80, ws.ws_row = 24;
  kt.cols = ws.ws_col < KT_COLS ? ws.ws_col : KT_COLS;
  kt.rows = ws.ws_row < KT_ROWS ? ws.ws_row : KT_ROWS;
  kt.relayout = true;
}

// ---- keys ----

struct kt_named {
  const char* name; // terminfo name of a modified key without its digit
  uint32_t vk;
};

constexpr kt_named kt_named_keys[] = {
    {"kLFT", VK_LEFT},  {"kRIT", VK_RIGHT}, {"kUP", VK_UP},     {"kDN", VK_DOWN},
    {"kHOM", VK_HOME},  {"kEND", VK_END},   {"kPRV", VK_PRIOR}, {"kNXT", VK_NEXT},
    {"kIC", VK_INSERT}, {"kDC", VK_DELETE},
};

struct kt_code {
  int code; // ncurses key code
  uint32_t vk;
  uint32_t mods;
};

constexpr kt_code kt_codes[] = {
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
constexpr kt_code kt_controls[] = {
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
uint32_t kt_digit_mods(int d) {
  int m = d - 1;
  return (m & 1 ? KM_LSHIFT : 0) | (m & 2 ? KM_LALT : 0) | (m & 4 ? KM_LCTRL : 0);
}

// F13 and above are F1 to F12 with modifiers, in twelves: Shift, Ctrl,
// Ctrl+Shift, Alt, Alt+Shift.
kt_key kt_function(int n) {
  constexpr uint32_t groups[] = {0,       KM_LSHIFT,          KM_LCTRL, KM_LCTRL | KM_LSHIFT,
                                 KM_LALT, KM_LALT | KM_LSHIFT};
  int base = (n - 1) % 12 + 1, g = (n - 1) / 12;
  if (g >= int(sizeof groups / sizeof groups[0])) return kt_key{KT_NONE, 0, 0};
  if (base == KT_F8 && groups[g] == 0) return kt_key{KT_NEXT, 0, 0};
  if (base == KT_F8 && groups[g] == KM_LSHIFT) return kt_key{KT_PREV, 0, 0};
  if (base == KT_F9 && groups[g] == 0) return kt_key{KT_CLOSE, 0, 0};
  return kt_key{KT_KEY, VK_F1 + uint32_t(base - 1), groups[g]};
}

kt_key kt_named_key(const char* name) {
  if (name == nullptr) return kt_key{KT_NONE, 0, 0};
  size_t n = std::strlen(name);
  if (n < 2 || name[n - 1] < '2' || name[n - 1] > '8') return kt_key{KT_NONE, 0, 0};
  for (const kt_named& k : kt_named_keys)
    if (std::strlen(k.name) == n - 1 && std::strncmp(k.name, name, n - 1) == 0)
      return kt_key{KT_KEY, k.vk, kt_digit_mods(name[n - 1] - '0')};
  return kt_key{KT_NONE, 0, 0};
}

kt_key kt_plain_key(int code, const char* name) {
  uint32_t vk = 0, mods = 0;
  if (code >= 32 && code <= 126 && khl_char_key(char(code), &vk, &mods))
    return kt_key{KT_KEY, vk, mods};
  for (const kt_code& c : kt_controls)
    if (c.code == code) return kt_key{KT_KEY, c.vk, c.mods};
  if (code >= 1 && code <= 26) return kt_key{KT_KEY, uint32_t('A' + code - 1), KM_LCTRL};
  for (const kt_code& c : kt_codes)
    if (c.code == code) return kt_key{KT_KEY, c.vk, c.mods};
  if (code >= KEY_F(1) && code <= KEY_F(63)) return kt_function(code - KEY_F0);
  if (code > KEY_MAX) return kt_named_key(name);
  return kt_key{KT_NONE, 0, 0};
}

// Forwards a key to the window that has the keys, or carries out a host key.
void kt_deliver(kt_key k) {
  int step = k.kind == KT_NEXT ? 1 : k.kind == KT_PREV ? KHOST_SLOTS - 1 : 0;
  if (step != 0) {
    for (int s = (kt.focus + step) % KHOST_SLOTS; s != kt.focus; s = (s + step) % KHOST_SLOTS)
      if (kt.frames[s].title[0] != 0) {
        kt.focus = s;
        break;
      }
    if (kt.focus != 0) kt.pic = kt.focus;
    return;
  }
  if (k.kind == KT_CLOSE) khl_close(kt.focus);
  if (k.kind == KT_KEY) khl_key(kt.focus, k.vk, k.mods);
}

// An Escape with another key ready behind it is that key with Alt; an
// Escape that opens a control sequence the terminal database does not know
// takes the sequence with it, so that its bytes are not typed.
void kt_escape() {
  int next = getch();
  if (next == ERR) {
    kt_deliver(kt_plain_key(27, nullptr));
    return;
  }
  if (next == '[' || next == 'O') {
    int c = getch();
    if (c != ERR) {
      while (next == '[' && c != ERR && (c < 0x40 || c > 0x7E)) c = getch();
      return;
    }
  }
  kt_deliver(khost_tty_key(next, keyname(next), true));
}

// Reads every key the terminal has sent; false when it is gone.
bool kt_keys() {
  for (;;) {
    errno = 0;
    int code = getch();
    if (code == ERR) return errno != EIO;
    if (code == 27) {
      kt_escape();
      continue;
    }
    kt_deliver(khost_tty_key(code, keyname(code), false));
  }
}

// ---- the thread and the ends ----

[[noreturn]] void kt_lost() {
  std::fprintf(stderr, "kolvar6r: the terminal was lost\n");
  kexit(1);
}

void kt_signal() {
  signalfd_siginfo si;
  while (read(kt.sig_fd, &si, sizeof si) == ssize_t(sizeof si)) {
    int sig = int(si.ssi_signo);
    if (sig == SIGWINCH) {
      kt_size();
      continue;
    }
    if (sig == SIGHUP) kt_lost();
    kexit(128 + sig);
  }
}

// A wake asks for a redraw, which comes once KT_FRAME_MS have passed since
// the last one; keys, signals and resizes are taken at once.
void* kt_thread(void*) {
  kt_redraw();
  for (;;) {
    int64_t left = KT_FRAME_MS - (kt_now_ms() - kt.last_ms);
    int wait = kt.relayout ? 0 : kt.pending ? int(left > 0 ? left : 0) : -1;
    pollfd fds[3] = {{kt.in_fd, POLLIN, 0}, {kt.sig_fd, POLLIN, 0}, {kt.wake_fd, POLLIN, 0}};
    if (poll(fds, 3, wait) < 0 && errno != EINTR) kt_lost();
    if (fds[1].revents & POLLIN) kt_signal();
    if ((fds[0].revents & POLLIN) && !kt_keys()) kt_lost();
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) kt_lost();
    if (fds[2].revents & POLLIN) {
      uint64_t count;
      if (read(kt.wake_fd, &count, sizeof count) < 0) {
      } // drained: nothing is lost, pending carries it
      kt.pending = true;
    }
    if (kt.relayout || (kt.pending && kt_now_ms() - kt.last_ms >= KT_FRAME_MS)) kt_redraw();
    if (kt.out_failed) kt_lost();
  }
}

// Standard error on the terminal would write into the screen, and the
// alternate screen would take it away at the end: it is kept in a file of
// its own until then, and written out after the terminal is given back.
void kt_keep_errors() {
  if (!isatty(2)) return;
  int keep = memfd_create("kolvar6r-stderr", MFD_CLOEXEC);
  int term = dup(2);
  if (keep < 0 || term < 0 || dup2(keep, 2) < 0) {
    if (keep >= 0) close(keep);
    if (term >= 0) close(term);
    return;
  }
  kt.err_fd = term, kt.err_keep = keep;
}

void kt_show_errors() {
  if (kt.err_fd < 0) return;
  std::fflush(stderr);
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(kt.err_keep, buf, sizeof buf, at)) > 0; at += n)
    if (write(kt.err_fd, buf, size_t(n)) != n) break;
  dup2(kt.err_fd, 2);
}

// kexit's hook: gives the terminal back as it was found. A redraw still
// writing is waited for a bounded time; the thread writes nothing after.
void kt_restore() {
  bool locked = khost_lock_for(kt.out_mu, KT_RESTORE_WAIT_MS);
  if (kt.active.exchange(false)) {
    const char* s = kt.seq_end;
    for (size_t left = std::strlen(s); left > 0;) {
      ssize_t w = write(kt.out_fd, s, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      s += w, left -= size_t(w);
    }
    tcsetattr(kt.in_fd, TCSADRAIN, &kt.saved);
    kt_show_errors();
  }
  if (locked) kt.out_mu.unlock();
}

void kt_seq(char* out, size_t cap, const char* cap_name) {
  const char* s = tigetstr(cap_name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  size_t n = std::strlen(out), m = std::strlen(s);
  if (n + m < cap) std::memcpy(out + n, s, m + 1);
}

int kt_fail(char* err, size_t cap, const char* msg) {
  std::snprintf(err, cap, "%s", msg);
  return -1;
}

// ncurses decodes the keys; its start-up output (the alternate screen and
// keypad mode) is flushed once by a refresh, and it is never asked to draw
// again.
int kt_curses(int in_fd, int out_fd, char* err, size_t cap) {
  FILE* out = fdopen(dup(out_fd), "w");
  FILE* in = fdopen(dup(in_fd), "r");
  if (out == nullptr || in == nullptr) return kt_fail(err, cap, "cannot open the terminal");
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
void kt_chafa() {
  chafa_set_n_threads(1);
  ChafaSymbolMap* map = chafa_symbol_map_new();
  chafa_symbol_map_add_by_tags(
      map,
      ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID | CHAFA_SYMBOL_TAG_VHALF));
  kt.cfg = chafa_canvas_config_new();
  chafa_canvas_config_set_canvas_mode(kt.cfg, CHAFA_CANVAS_MODE_TRUECOLOR);
  chafa_canvas_config_set_pixel_mode(kt.cfg, CHAFA_PIXEL_MODE_SYMBOLS);
  chafa_canvas_config_set_symbol_map(kt.cfg, map);
  chafa_canvas_config_set_work_factor(kt.cfg, 1.0f);
  chafa_symbol_map_unref(map);
}

} // namespace

void khost_tty_set_cell(khost_tty_cell_fn fn) {
  kt_cell_reader.store(fn);
}

// After an Escape, F1 to F24 are their Alt forms (F49 to F72), which are
// keys, never host keys.
kt_key khost_tty_key(int code, const char* name, bool alt) {
  if (alt && code >= KEY_F(1) && code <= KEY_F(24)) return kt_function(code - KEY_F0 + 48);
  kt_key k = kt_plain_key(code, name);
  if (alt && k.kind == KT_KEY) k.mods |= KM_LALT;
  if (alt && k.kind != KT_KEY) k = kt_key{KT_NONE, 0, 0};
  return k;
}

int khost_tty_init(int in_fd, int out_fd, char* err, size_t cap) {
  if (!isatty(in_fd) || !isatty(out_fd))
    return kt_fail(err, cap, "standard input and output are not a terminal");
  if (tcgetattr(in_fd, &kt.saved) != 0) return kt_fail(err, cap, "cannot read the terminal's mode");
  kt.in_fd = in_fd, kt.out_fd = out_fd;
  kt.err_fd = kt.err_keep = -1;
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  kt.sig_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  kt.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (kt.sig_fd < 0 || kt.wake_fd < 0)
    return kt_fail(err, cap, "cannot make the terminal's events");
  if (kt_curses(in_fd, out_fd, err, cap) != 0) return -1;
  kt_seq(kt.seq_end, sizeof kt.seq_end, "sgr0");
  kt_seq(kt.seq_end, sizeof kt.seq_end, "cnorm");
  kt_seq(kt.seq_end, sizeof kt.seq_end, "rmkx");
  kt_seq(kt.seq_end, sizeof kt.seq_end, "rmcup");
  kt_seq(kt.seq_clear, sizeof kt.seq_clear, "clear");
  kt_seq(kt.seq_cup, sizeof kt.seq_cup, "cup");
  kt.active.store(true);
  if (kt.seq_cup[0] == 0) {
    kt_restore();
    return kt_fail(err, cap, "the terminal cannot move its cursor");
  }
  kexit_at([](int) { kt_restore(); });
  kt_keep_errors();
  char civis[KT_SEQ] = "";
  kt_seq(civis, sizeof civis, "civis");
  kt_puts(civis);
  kt_chafa();
  kt.pic = kt.pic_of = -1;
  kt_size();
  int rc = khost_detached(kt_thread, nullptr);
  if (rc != 0) {
    kt_restore();
    return kt_fail(err, cap, "cannot start the terminal's thread");
  }
  return 0;
}

const khost_ops khost_tty = {
    "tty",
    khost_headless.thread_start,
    khost_headless.class_register,
    khost_headless.class_unregister,
    kt_window_create,
    khost_headless.window_show,
    khost_headless.message_get,
    khost_headless.message_translate,
    khost_headless.message_dispatch,
    kt_message_default,
    khost_headless.quit_post,
    khost_headless.key_state,
    kt_paint,
    khost_headless.repaint_sync,
    khost_headless.close_post,
    khost_headless.serve_ms,
};
