// The terminal backend's screen: the grid the terminal should show, built
// from the console's cells, a window's picture made with chafa and the
// status line; the redraw and the terminal's size.
#include <sys/ioctl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/headless/khost_headless.h"
#include "host/khost_os.h"
#include "host/tty/ktty.h"

#include <chafa.h>

namespace {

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
  int cell_w = ktty.cell_w, cell_h = ktty.cell_h, w = ktty.con_cols * cell_w;
  if (f->fw != w || f->fh != ktty.con_rows * cell_h) return;
  for (int r = 0; r < ktty.con_rows; r++)
    for (int c = 0; c < ktty.con_cols; c++) {
      bool same = ktty.con_known;
      for (int y = r * cell_h; same && y < (r + 1) * cell_h; y++) {
        size_t at = size_t(y) * w + size_t(c) * cell_w;
        same = std::memcmp(f->pix + at, ktty.con_pix + at, size_t(cell_w) * 4) == 0;
      }
      if (same) continue;
      uint32_t ink = 0, bg = 0;
      char ch = read != nullptr ? read(f->pix, w, c * cell_w, r * cell_h, &ink, &bg) : '?';
      ktty.con[r][c] = ktty_cell{uint8_t(ch), ink & 0xFFFFFF, bg & 0xFFFFFF};
    }
  std::memcpy(ktty.con_pix, f->pix, size_t(f->fw) * f->fh * 4);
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

// The smallest terminal laid out: the console and the status line.
int ktty_min_cols() {
  return ktty.con_cols;
}
int ktty_min_rows() {
  return ktty.con_rows + 1;
}

void ktty_too_small() {
  char msg[160];
  std::snprintf(msg, sizeof msg,
                "The terminal is too small: %d x %d. Kolvar-6R needs at least %d columns and %d "
                "rows; make it larger.",
                ktty.cols, ktty.rows, ktty_min_cols(), ktty_min_rows());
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
  int x0 = console_shown ? ktty.con_cols + 1 : 0;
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
  if (ktty.cols < ktty_min_cols() || ktty.rows < ktty_min_rows()) {
    ktty_too_small();
    return;
  }
  ktty_fill(0, 0, ktty.cols, ktty.rows - 1, KTTY_TEXT, KTTY_BACK);
  bool beside = ktty.cols - (ktty.con_cols + 1) >= KTTY_PIC_MIN;
  bool console_shown = ktty.focus == 0 || beside || ktty.pic < 0;
  if (console_shown && ktty.con_known)
    for (int r = 0; r < ktty.con_rows; r++)
      for (int c = 0; c < ktty.con_cols; c++) ktty.want[r][c] = ktty.con[r][c];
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

} // namespace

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
