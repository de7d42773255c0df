// The terminal backend's screen: the grid the terminal should show, built
// from the console's cells, the shown window's text or picture and the
// status line, and the image laid over it; the redraw and the terminal's
// size.
#include <sys/ioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/khost_os.h"
#include "host/store/kstore.h"
#include "host/tty/ktty.h"

namespace {

// Copies the slot's frame when it was painted since the last copy, keeping
// the one before in `old`; true when it changed. The buffers grow only when
// a window is larger than every earlier one in its slot.
bool ktty_grow(uint32_t** pix, int64_t* cap, int64_t n) {
  if (n <= *cap) return true;
  void* p = std::realloc(*pix, size_t(n) * 4);
  if (p == nullptr) return false;
  *pix = static_cast<uint32_t*>(p);
  *cap = n;
  return true;
}

bool ktty_fetch(int slot) {
  ktty_frame* f = &ktty.frames[slot];
  int32_t w = 0, h = 0;
  int64_t paints = kst_frame(slot, nullptr, 0, &w, &h);
  if (paints <= 0 || paints == f->paints) return false;
  int64_t n = int64_t(w) * h;
  if (!ktty_grow(&f->old, &f->old_cap, n)) return false;
  std::swap(f->pix, f->old), std::swap(f->cap, f->old_cap);
  f->ow = f->fw, f->oh = f->fh;
  paints = kst_frame(slot, f->pix, int32_t(f->cap), &w, &h);
  if (int64_t(w) * h > f->cap) { // grew between the two looks: next time
    f->fw = f->fh = 0, f->text_known = false;
    return false;
  }
  f->fw = w, f->fh = h, f->paints = paints;
  return true;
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

// A window's text cells at (x0, y0), cut to aw x ah; a cell that shows no
// character as '?'.
void ktty_put_text(int slot, int x0, int y0, int aw, int ah) {
  const ktty_frame* f = &ktty.frames[slot];
  for (int r = 0; r < f->trows && r < ah; r++)
    for (int c = 0; c < f->tcols && c < aw; c++) {
      ktty_cell cell = f->text[r][c];
      if (cell.ch == 0) cell.ch = '?';
      ktty.want[y0 + r][x0 + c] = cell;
    }
}

// Half blocks; the rows of text a picture begins with (the invader's
// score) as text above them, which reads where the blocks would blur it.
void ktty_put_blocks(int slot, int x0, int y0, int aw, int ah) {
  const ktty_frame* f = &ktty.frames[slot];
  int cols = 0, top = 0, rows = ktty_text_rows(slot, &cols, &top);
  if (rows >= ah) rows = 0, top = 0;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols && c < aw; c++) ktty.want[y0 + r][x0 + c] = f->text[r][c];
  y0 += rows, ah -= rows;
  if (ktty.pic_of != slot || ktty.pic_paints != f->paints || ktty.pic_aw != aw ||
      ktty.pic_ah != ah || ktty.pic_top != top || ktty.relayout) {
    ktty_blocks(slot, top, aw, ah);
    ktty.pic_of = slot, ktty.pic_paints = f->paints, ktty.pic_aw = aw, ktty.pic_ah = ah;
    ktty.pic_top = top;
  }
  for (int y = 0; y < ktty.pic_h; y++)
    for (int x = 0; x < ktty.pic_w; x++)
      ktty.want[y0 + y][x0 + x] = ktty.pic_cells[y * ktty.pic_w + x];
}

bool ktty_view_as_text(int slot) {
  return slot == KHOST_VIEW_SLOT && khost_view_text != nullptr;
}

// The scheduler view as the program lays it out in text for the room.
void ktty_put_view(int x0, int y0, int aw, int ah) {
  khost_view_text(ktty.view_cells, aw, ah);
  for (int y = 0; y < ah; y++)
    for (int x = 0; x < aw; x++) {
      const khost_cell& c = ktty.view_cells[y * aw + x];
      ktty.want[y0 + y][x0 + x] = ktty_cell{c.ch, c.ink, c.bg};
    }
}

// The cells under an image are blanks on the ground, so that the part of
// its last column and row the image leaves shows the ground, not the
// terminal's own background.
void ktty_put_image(int slot, int x0, int y0, int aw, int ah) {
  ktty_fit fit = ktty_image_fit(slot, aw, ah);
  if (fit.w == 0) return;
  ktty_fill(x0, y0, fit.w, fit.h, KTTY_TEXT, KTTY_BACK);
  ktty.want_img = slot, ktty.want_x = x0, ktty.want_y = y0, ktty.want_w = fit.w,
  ktty.want_h = fit.h;
  ktty.want_pw = fit.pw, ktty.want_ph = fit.ph, ktty.want_sh = fit.sh;
}

// The shown window's place: beside the console when there is room, else
// the whole screen above the status line while its window has the keys.
// Its name above it; below, its text, or its picture.
void ktty_place_window(bool console_shown) {
  if (ktty.pic < 0 || ktty.frames[ktty.pic].title[0] == 0) return;
  int x0 = console_shown ? ktty.con_cols + 1 : 0;
  int aw = ktty.cols - x0, ah = ktty.rows - 2;
  if (aw < KTTY_PIC_MIN && console_shown) return;
  char name[KHOST_TITLE];
  ktty_short(ktty.frames[ktty.pic].title, name);
  ktty_text(x0, 0, ktty.cols, name, KTTY_TEXT, KTTY_BACK);
  if (ktty_view_as_text(ktty.pic))
    ktty_put_view(x0, 1, aw, ah);
  else if (ktty_is_text(ktty.pic))
    ktty_put_text(ktty.pic, x0, 1, aw, ah);
  else if (ktty.gfx == KTTY_SIXEL || ktty.gfx == KTTY_KITTY)
    ktty_put_image(ktty.pic, x0, 1, aw, ah);
  else
    ktty_put_blocks(ktty.pic, x0, 1, aw, ah);
}

void ktty_compose() {
  ktty.want_img = -1;
  if (ktty.cols < ktty_min_cols() || ktty.rows < ktty_min_rows()) {
    ktty_too_small();
    return;
  }
  ktty_fill(0, 0, ktty.cols, ktty.rows - 1, KTTY_TEXT, KTTY_BACK);
  // The view in text wants more room than a picture to read: with the
  // keys, it takes the whole screen where the room beside is narrower.
  int least = ktty.focus == ktty.pic && ktty_view_as_text(ktty.pic) ? KTTY_VIEW_MIN : KTTY_PIC_MIN;
  bool beside = ktty.cols - (ktty.con_cols + 1) >= least;
  bool console_shown = ktty.focus == 0 || beside || ktty.pic < 0;
  const ktty_frame* con = &ktty.frames[0];
  if (console_shown && con->tcols == ktty.con_cols && con->trows == ktty.con_rows)
    ktty_put_text(0, 0, 0, ktty.con_cols, ktty.con_rows);
  ktty_place_window(console_shown);
  ktty_status();
}

// The slots' titles and frames as the headless host has them now: a window
// that opens is shown (the keys stay where they are), and the picture and
// the keys move off windows that have gone.
void ktty_look() {
  for (int s = 0; s < KHOST_SLOTS; s++) {
    ktty_frame* f = &ktty.frames[s];
    bool was_open = f->title[0] != 0;
    kst_title(s, f->title);
    if (was_open != (f->title[0] != 0)) f->text_known = false;
    if (!was_open && f->title[0] != 0 && s != 0) ktty.pic = s;
    if (ktty_fetch(s)) ktty_read_text(s);
  }
  if (ktty.frames[ktty.focus].title[0] == 0) ktty.focus = 0;
  if (ktty.pic >= 0 && ktty.frames[ktty.pic].title[0] == 0) ktty.pic = -1;
  for (int s = KHOST_SLOTS - 1; ktty.pic < 0 && s > 0; s--)
    if (ktty.frames[s].title[0] != 0) ktty.pic = s;
}

// Some open window's frame, as copied, is past its first frame.
bool ktty_past_first() {
  for (const ktty_frame& f : ktty.frames)
    if (f.title[0] != 0 && f.paints > KTTY_FIRST_PAINTS) return true;
  return false;
}

// The image the screen should show, sent when it is not the one shown; one
// that does not fit the output now is sent at a later redraw.
void ktty_place_image() {
  bool same_place = ktty.img_slot == ktty.want_img && ktty.img_x == ktty.want_x &&
                    ktty.img_y == ktty.want_y && ktty.img_w == ktty.want_w &&
                    ktty.img_h == ktty.want_h && ktty.img_pw == ktty.want_pw &&
                    ktty.img_ph == ktty.want_ph && ktty.img_sh == ktty.want_sh;
  if (!same_place) ktty_image_clear();
  if (ktty.want_img < 0 || ktty.cut) return;
  int64_t paints = ktty.frames[ktty.want_img].paints;
  if (same_place && ktty.img_paints == paints) return;
  ktty_fit fit{ktty.want_w, ktty.want_h, ktty.want_pw, ktty.want_ph, ktty.want_sh};
  if (!ktty_image(ktty.want_img, ktty.want_x, ktty.want_y, fit)) {
    ktty.pending = true;
    return;
  }
  ktty.img_slot = ktty.want_img, ktty.img_paints = paints;
  ktty.img_x = ktty.want_x, ktty.img_y = ktty.want_y;
  ktty.img_w = ktty.want_w, ktty.img_h = ktty.want_h;
  ktty.img_pw = ktty.want_pw, ktty.img_ph = ktty.want_ph, ktty.img_sh = ktty.want_sh;
}

} // namespace

void ktty_fill(int x0, int y0, int w, int h, uint32_t ink, uint32_t bg) {
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) ktty.want[y][x] = ktty_cell{' ', ink, bg};
}

int ktty_text(int x, int y, int x_end, const char* s, uint32_t ink, uint32_t bg) {
  for (; *s != 0 && x < x_end; s++, x++) ktty.want[y][x] = ktty_cell{uint8_t(*s), ink, bg};
  return x;
}

void ktty_redraw() {
  if (ktty.relayout) {
    if (ktty.gfx == KTTY_KITTY) ktty_puts("\033_Ga=d,d=A,q=2\033\\");
    ktty.img_slot = -1, ktty.img_w = ktty.img_h = 0;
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
  ktty_place_image();
  ktty_flush();
  // The limit bounds how often running pictures are redrawn, so only a
  // redraw that showed a window's frame past its first begins its interval.
  // The start-up's redraws show at most the console's first frame (its
  // opening paint, blank or half drawn, then its first prompt); counted,
  // they would hold the prompt back by a whole interval. The redraws left
  // uncounted come of relayouts, openings, closes and a window's first
  // KTTY_FIRST_PAINTS paints, so they stay few.
  if (ktty_past_first()) ktty.last_ms = khost_mono_ms();
}

void ktty_size() {
  winsize ws{};
  if (ioctl(ktty.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    ws.ws_col = 80, ws.ws_row = 24;
  bool ask = ktty.cell_ask_w > 0 && ktty.cell_ask_h > 0;
  ktty.cell_px_w = ask ? ktty.cell_ask_w : 8, ktty.cell_px_h = ask ? ktty.cell_ask_h : 16;
  if (ws.ws_xpixel >= ws.ws_col && ws.ws_ypixel >= ws.ws_row && ws.ws_col > 0 && ws.ws_row > 0)
    ktty.cell_px_w = ws.ws_xpixel / ws.ws_col, ktty.cell_px_h = ws.ws_ypixel / ws.ws_row;
  ktty.cols = ws.ws_col < KTTY_COLS ? ws.ws_col : KTTY_COLS;
  ktty.rows = ws.ws_row < KTTY_ROWS ? ws.ws_row : KTTY_ROWS;
  ktty.relayout = true;
}
