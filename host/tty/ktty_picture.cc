// The terminal backend's pictures: a window's frame as half blocks in true
// colour (two square pixels a cell, each the mean of the frame's pixels it
// covers), or as an image in the kitty graphics protocol or in sixels.
//
// The half blocks are computed here rather than by chafa: chafa's symbol
// matching costs about 3 us a cell, which a picture of thousands of cells
// at 20 frames a second cannot afford, while a mean over the frame's
// pixels costs each pixel once. A kitty image is the frame itself, its raw
// RGB pixels in base64 in chunks, which the terminal scales to the cells
// given: chafa's kitty encoder would resample it to the canvas's pixels
// first. Sixels come from chafa's encoder.
#include <cstdio>
#include <cstring>

#include "host/tty/ktty.h"

#include <chafa.h>

namespace {

constexpr int KTTY_CHUNK = 4096; // base64 bytes of one kitty chunk, the protocol's most
constexpr uint32_t KTTY_UPPER_HALF = 0x2580;

// The mean colour of the frame's pixels [x0, x1) x [y0, y1).
uint32_t ktty_mean(const ktty_frame* f, int x0, int x1, int y0, int y1) {
  uint32_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; y++) {
    const uint32_t* p = f->pix + size_t(y) * size_t(f->fw);
    for (int x = x0; x < x1; x++) r += p[x] >> 16 & 0xFF, g += p[x] >> 8 & 0xFF, b += p[x] & 0xFF;
    n += uint32_t(x1 - x0);
  }
  if (n == 0) return 0;
  return (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
}

const char ktty_b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of n bytes (a multiple of 3, but at the end) into out; returns
// the bytes written.
int ktty_base64(const uint8_t* in, int n, char* out) {
  int o = 0;
  for (int i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0) |
                 (i + 2 < n ? in[i + 2] : 0);
    out[o++] = ktty_b64[v >> 18 & 63];
    out[o++] = ktty_b64[v >> 12 & 63];
    out[o++] = i + 1 < n ? ktty_b64[v >> 6 & 63] : '=';
    out[o++] = i + 2 < n ? ktty_b64[v & 63] : '=';
  }
  return o;
}

// The frame as RGB bytes, top row first, in ktty.rgba.
int ktty_rgb(const ktty_frame* f) {
  uint8_t* out = reinterpret_cast<uint8_t*>(ktty.rgba);
  int n = f->fw * f->fh;
  for (int i = 0; i < n; i++) {
    uint32_t p = f->pix[i];
    out[3 * i] = uint8_t(p >> 16), out[3 * i + 1] = uint8_t(p >> 8), out[3 * i + 2] = uint8_t(p);
  }
  return 3 * n;
}

// Upper bound of the bytes a kitty image of n RGB bytes takes.
int ktty_kitty_size(int n) {
  return (n + 2) / 3 * 4 + (n / (KTTY_CHUNK / 4 * 3) + 1) * 16 + 128;
}

// The image id 1 sent again replaces the one shown and its placement; q=2
// keeps the terminal from answering, C=1 from moving the cursor.
bool ktty_kitty(const ktty_frame* f, int w, int h) {
  int n = 3 * f->fw * f->fh;
  if (ktty_kitty_size(n) > ktty_out_room()) return false;
  n = ktty_rgb(f);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(ktty.rgba);
  char head[128], chunk[KTTY_CHUNK + 8];
  constexpr int raw = KTTY_CHUNK / 4 * 3;
  for (int at = 0; at < n; at += raw) {
    bool last = at + raw >= n;
    int len = std::snprintf(head, sizeof head, "\033_G");
    if (at == 0)
      len += std::snprintf(head + len, sizeof head - size_t(len),
                           "a=T,i=1,q=2,C=1,f=24,s=%d,v=%d,c=%d,r=%d,", f->fw, f->fh, w, h);
    len += std::snprintf(head + len, sizeof head - size_t(len), "m=%d;", last ? 0 : 1);
    ktty_put_all(head, len);
    int m = ktty_base64(in + at, last ? n - at : raw, chunk);
    std::memcpy(chunk + m, "\033\\", 2);
    ktty_put_all(chunk, m + 2);
  }
  return true;
}

bool ktty_sixel(const ktty_frame* f, int w, int h) {
  int n = f->fw * f->fh;
  for (int i = 0; i < n; i++) ktty.rgba[i] = f->pix[i] | 0xFF000000u;
  if (ktty.canvas == nullptr || ktty.canvas_w != w || ktty.canvas_h != h) {
    if (ktty.canvas != nullptr) chafa_canvas_unref(ktty.canvas);
    chafa_canvas_config_set_geometry(ktty.cfg, w, h);
    chafa_canvas_config_set_cell_geometry(ktty.cfg, ktty.cell_px_w, ktty.cell_px_h);
    ktty.canvas = chafa_canvas_new(ktty.cfg);
    ktty.canvas_w = w, ktty.canvas_h = h;
  }
  chafa_canvas_draw_all_pixels(ktty.canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                               reinterpret_cast<const guint8*>(ktty.rgba), f->fw, f->fh, f->fw * 4);
  GString* s = chafa_canvas_print(ktty.canvas, ktty.term_info);
  bool put = s != nullptr && ktty_put_all(s->str, int(s->len));
  if (s != nullptr) g_string_free(s, TRUE);
  return put;
}

} // namespace

void ktty_blocks(int slot, int top, int aw, int ah) {
  const ktty_frame* f = &ktty.frames[slot];
  ktty.pic_w = ktty.pic_h = 0;
  int fh = f->fh - top;
  if (f->fw <= 0 || fh <= 0 || aw <= 0 || ah <= 0) return;
  // The picture is pw x ph square pixels, two to a cell down.
  double k = double(aw) / f->fw;
  if (2.0 * ah / fh < k) k = 2.0 * ah / fh;
  if (k > 1) k = 1;
  int pw = int(f->fw * k), ph = int(fh * k);
  if (pw < 1) pw = 1;
  if (ph < 2) ph = 2;
  int w = pw, h = ph / 2;
  for (int y = 0; y < h; y++) {
    int y0 = top + 2 * y * fh / (2 * h), y1 = top + (2 * y + 1) * fh / (2 * h);
    int y2 = top + (2 * y + 2) * fh / (2 * h);
    for (int x = 0; x < w; x++) {
      int x0 = x * f->fw / w, x1 = (x + 1) * f->fw / w;
      uint32_t top = ktty_mean(f, x0, x1 > x0 ? x1 : x0 + 1, y0, y1 > y0 ? y1 : y0 + 1);
      uint32_t low = ktty_mean(f, x0, x1 > x0 ? x1 : x0 + 1, y1, y2 > y1 ? y2 : y1 + 1);
      ktty.pic_cells[y * w + x] =
          top == low ? ktty_cell{' ', top, low} : ktty_cell{KTTY_UPPER_HALF, top, low};
    }
  }
  ktty.pic_w = w, ktty.pic_h = h;
}

void ktty_image_cells(int slot, int aw, int ah, int* w, int* h) {
  const ktty_frame* f = &ktty.frames[slot];
  *w = *h = 0;
  if (f->fw <= 0 || f->fh <= 0 || aw <= 0 || ah <= 0) return;
  double cw = ktty.cell_px_w, ch = ktty.cell_px_h;
  double k = aw * cw / f->fw;
  if (ah * ch / f->fh < k) k = ah * ch / f->fh;
  if (k > 1) k = 1;
  *w = int(f->fw * k / cw + 0.5), *h = int(f->fh * k / ch + 0.5);
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
  if (*w > aw) *w = aw;
  if (*h > ah) *h = ah;
}

bool ktty_image(int slot, int x, int y, int w, int h) {
  const ktty_frame* f = &ktty.frames[slot];
  if (int64_t(f->fw) * f->fh > KTTY_IMAGE_PIX || f->fw <= 0 || f->fh <= 0) return true;
  if (ktty_out_room() < 64) return false;
  ktty_move(x, y);
  bool put = ktty.gfx == KTTY_KITTY ? ktty_kitty(f, w, h) : ktty_sixel(f, w, h);
  ktty.pen_x = ktty.pen_y = -1;
  return put;
}

void ktty_image_clear() {
  if (ktty.img_slot < 0) return;
  if (ktty.gfx == KTTY_KITTY) ktty_puts("\033_Ga=d,d=A,q=2\033\\");
  for (int y = ktty.img_y; y < ktty.img_y + ktty.img_h && y < KTTY_ROWS; y++)
    for (int x = ktty.img_x; x < ktty.img_x + ktty.img_w && x < KTTY_COLS; x++)
      ktty.shown[y][x] = ktty_cell{KTTY_UNKNOWN, KTTY_UNKNOWN, KTTY_UNKNOWN};
  ktty.img_slot = -1, ktty.img_w = ktty.img_h = 0;
}
