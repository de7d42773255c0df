// Reads painted frames back as text. A cell is read the way a person reads
// it: whatever two colours it shows, the pixels of one of them must form a
// glyph of the system font exactly.
#include "program/kscreen.h"

#include "display/kgr.h"

namespace {

constexpr char KSCREEN_NONE = '?';

// The cell's rows as font bytes, with `fg` as the set bits.
void cell_bits(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t fg, uint8_t* rows) {
  for (int r = 0; r < KGR_CH; r++) {
    const uint32_t* p = pix + int64_t(y + r) * w + x;
    uint8_t b = 0;
    for (int c = 0; c < KGR_CW; c++) b = uint8_t(b << 1 | (p[c] == fg));
    rows[r] = b;
  }
}

// The character whose glyph is exactly `rows`, or 0.
char glyph_of(const uint8_t* rows) {
  for (int g = 0; g < KGR_GLYPHS; g++) {
    const uint8_t* gl = kgr_font + g * KGR_CH;
    int r = 0;
    while (r < KGR_CH && gl[r] == rows[r]) r++;
    if (r == KGR_CH) return char(32 + g);
  }
  return 0;
}

// Counts the colours of the cell up to three; the first two are kept with
// how many pixels each covers.
int cell_colours(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t* col, int* n) {
  int k = 0;
  for (int r = 0; r < KGR_CH; r++) {
    const uint32_t* p = pix + int64_t(y + r) * w + x;
    for (int c = 0; c < KGR_CW; c++) {
      int i = 0;
      while (i < k && col[i] != p[c]) i++;
      if (i == 2) return 3;
      if (i == k) col[k++] = p[c];
      n[i]++;
    }
  }
  return k;
}

// The cell as kscreen_cell_look reads it, with ch 0 where it shows no character.
kscreen_look cell_read(const uint32_t* pix, int32_t w, int32_t x, int32_t y) {
  uint32_t col[2] = {0, 0};
  int n[2] = {0, 0};
  int k = cell_colours(pix, w, x, y, col, n);
  if (k == 1) return kscreen_look{' ', col[0], col[0]};
  if (k != 2) return kscreen_look{0, col[0], col[1]};
  // Glyphs set fewer bits than they clear, so the rarer colour is tried as
  // the foreground first; a cell drawn in inverse still reads.
  int first = n[0] <= n[1] ? 0 : 1;
  uint8_t rows[KGR_CH];
  for (int t = 0; t < 2; t++) {
    uint32_t fg = col[first ^ t], bg = col[first ^ t ^ 1];
    cell_bits(pix, w, x, y, fg, rows);
    char ch = glyph_of(rows);
    if (ch) return kscreen_look{ch, fg, bg};
  }
  return kscreen_look{0, col[0], col[1]};
}

} // namespace

kscreen_look kscreen_cell_look(const uint32_t* pix, int32_t w, int32_t x, int32_t y) {
  kscreen_look l = cell_read(pix, w, x, y);
  if (l.ch == 0) l.ch = KSCREEN_NONE;
  return l;
}

char kscreen_cell(const uint32_t* pix, int32_t w, int32_t x, int32_t y) {
  return kscreen_cell_look(pix, w, x, y).ch;
}

char kscreen_cell_ink(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t* ink,
                      uint32_t* bg) {
  kscreen_look l = cell_read(pix, w, x, y);
  *ink = l.fg, *bg = l.bg;
  return l.ch;
}

int32_t kscreen_text(const uint32_t* pix, int32_t w, int32_t h, char* out, int32_t cap) {
  int32_t cols = w / KGR_CW, lines = h / KGR_CH;
  int32_t need = lines * (cols + 1);
  int32_t len = 0;
  for (int32_t i = 0; i < need && len + 1 < cap; i++) {
    int32_t r = i / (cols + 1), c = i % (cols + 1);
    out[len++] = c == cols ? '\n' : kscreen_cell(pix, w, c * KGR_CW, r * KGR_CH);
  }
  if (cap > 0) out[len] = 0;
  return need;
}
