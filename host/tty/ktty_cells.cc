// The terminal backend's text windows: a frame that is a grid of the
// font's cells read back as characters with their colours, with the cell
// reader khost_text_cells installs. A window is text while every cell of
// its grid reads as a character or a blank; it is decided again at each
// frame, and only the cells whose pixels changed are read again. A window
// that is a picture may begin with rows of text (the invader's score), on
// the grid set in by half the pixels the cells leave over each way.
#include <cstring>

#include "host/tty/ktty.h"

namespace {

// The grid of a frame w x h pixels, or 0 x 0 when it is none.
void ktty_grid(int32_t w, int32_t h, int32_t* cols, int32_t* rows) {
  *cols = *rows = 0;
  if (w <= 0 || h <= 0 || w % ktty.cell_w != 0 || h % ktty.cell_h != 0) return;
  if (w / ktty.cell_w > KTTY_CON_COLS_MAX || h / ktty.cell_h > KTTY_CON_ROWS_MAX) return;
  *cols = w / ktty.cell_w, *rows = h / ktty.cell_h;
}

bool ktty_cell_same(const ktty_frame* f, int r, int c) {
  int cw = ktty.cell_w, ch = ktty.cell_h;
  for (int y = r * ch; y < (r + 1) * ch; y++) {
    size_t at = size_t(y) * size_t(f->fw) + size_t(c) * size_t(cw);
    if (std::memcmp(f->pix + at, f->old + at, size_t(cw) * 4) != 0) return false;
  }
  return true;
}

// The rows of text found: their count, their columns and the pixel row
// below them; none when every row is text (that is a text window) or none is.
int ktty_rows_end(const ktty_frame* f, int shown, int c_n, int* cols, int* rest_y, int oy) {
  if (shown == 0 || oy + shown * ktty.cell_h >= f->fh) return 0;
  *cols = c_n, *rest_y = oy + shown * ktty.cell_h;
  return shown;
}

} // namespace

bool ktty_read_text(int slot) {
  ktty_frame* f = &ktty.frames[slot];
  int32_t cols = 0, rows = 0;
  ktty_grid(f->fw, f->fh, &cols, &rows);
  auto read = khost_text_cells.cell;
  if (cols == 0 || read == nullptr) {
    f->tcols = f->trows = 0, f->text_known = false;
    return false;
  }
  bool known = f->text_known && f->tcols == cols && f->trows == rows && f->ow == f->fw &&
               f->oh == f->fh && f->old != nullptr;
  if (!known) f->none = 0;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < cols; c++) {
      if (known && ktty_cell_same(f, r, c)) continue;
      uint32_t ink = 0, bg = 0;
      char ch = read(f->pix, f->fw, c * ktty.cell_w, r * ktty.cell_h, &ink, &bg);
      ktty_cell& cell = f->text[r][c];
      if (known && cell.ch == 0) f->none--;
      if (ch == 0) f->none++;
      cell = ktty_cell{uint8_t(ch), ink & 0xFFFFFF, bg & 0xFFFFFF};
    }
  f->tcols = cols, f->trows = rows, f->text_known = true;
  return f->none == 0;
}

bool ktty_is_text(int slot) {
  const ktty_frame* f = &ktty.frames[slot];
  return f->text_known && f->tcols > 0 && f->none == 0;
}

int ktty_text_rows(int slot, int* cols, int* rest_y) {
  ktty_frame* f = &ktty.frames[slot];
  auto read = khost_text_cells.cell;
  int cw = ktty.cell_w, ch = ktty.cell_h;
  int ox = (f->fw % cw) / 2, oy = (f->fh % ch) / 2;
  int c_n = f->fw / cw, r_n = f->fh / ch, shown = 0;
  *cols = 0, *rest_y = 0;
  if (read == nullptr || c_n < 1 || c_n > KTTY_CON_COLS_MAX) return 0;
  for (int r = 0; r < r_n && r < KTTY_CON_ROWS_MAX; r++) {
    bool chars = false;
    for (int c = 0; c < c_n; c++) {
      uint32_t ink = 0, bg = 0;
      char got = read(f->pix, f->fw, ox + c * cw, oy + r * ch, &ink, &bg);
      if (got == 0) return ktty_rows_end(f, shown, c_n, cols, rest_y, oy);
      chars = chars || got != ' ';
      f->text[r][c] = ktty_cell{uint8_t(got), ink & 0xFFFFFF, bg & 0xFFFFFF};
    }
    if (chars) shown = r + 1;
  }
  return ktty_rows_end(f, shown, c_n, cols, rest_y, oy);
}
