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
#include <cstdlib>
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

bool ktty_grow_rgba(int64_t n) {
  if (n <= ktty.rgba_cap) return true;
  void* p = std::realloc(ktty.rgba, size_t(n) * 4);
  if (p == nullptr) return false;
  ktty.rgba = static_cast<uint32_t*>(p), ktty.rgba_cap = n;
  return true;
}

// The frame as RGB bytes, top row first, in ktty.rgba, on the ground of
// an image of sw x sh pixels (at least the frame's); returns the bytes.
int64_t ktty_rgb(const ktty_frame* f, int sw, int sh) {
  uint8_t* out = reinterpret_cast<uint8_t*>(ktty.rgba);
  for (int y = 0; y < sh; y++)
    for (int x = 0; x < sw; x++) {
      uint32_t p =
          x < f->fw && y < f->fh ? f->pix[size_t(y) * size_t(f->fw) + size_t(x)] : KTTY_BACK;
      *out++ = uint8_t(p >> 16), *out++ = uint8_t(p >> 8), *out++ = uint8_t(p);
    }
  return 3 * int64_t(sw) * sh;
}

// Upper bound of the bytes a kitty image of n RGB bytes takes.
int64_t ktty_kitty_size(int64_t n) {
  return (n + 2) / 3 * 4 + (n / (KTTY_CHUNK / 4 * 3) + 1) * 16 + 128;
}

void ktty_kimg_put(const char* s, int64_t n) {
  std::memcpy(ktty.kimg + ktty.kimg_n, s, size_t(n));
  ktty.kimg_n += n;
}

// The image's commands go into the image buffer, which follows the output
// to the terminal as it drains (ktty_flush). The image id 1 sent again
// replaces the one shown and its placement; q=2 keeps the terminal from
// answering, C=1 from moving the cursor. At the frame's own size it is
// given no cells to fill, so the terminal shows its pixels one for one.
// Scaled, the terminal stretches it to the w x h cells it is given: the
// frame is sent on a ground as much larger as makes the image's
// proportions those of the cells, so that the frame keeps its own.
bool ktty_kitty(const ktty_frame* f, const ktty_fit& fit) {
  int sw = f->fw, sh = f->fh;
  bool scaled = fit.pw != f->fw || fit.ph != f->fh;
  if (scaled) {
    double k = double(fit.pw) / f->fw; // the terminal's scale
    sw = int(fit.w * ktty.cell_px_w / k + 0.5), sh = int(fit.h * ktty.cell_px_h / k + 0.5);
    if (sw < f->fw) sw = f->fw;
    if (sh < f->fh) sh = f->fh;
  }
  int64_t n = 3 * int64_t(sw) * sh, need = ktty_kitty_size(n);
  if (need > ktty.kimg_cap) {
    void* p = std::realloc(ktty.kimg, size_t(need));
    if (p == nullptr) return true; // shown next time there is room
    ktty.kimg = static_cast<char*>(p), ktty.kimg_cap = need;
  }
  if (!ktty_grow_rgba(n / 3 + 1)) return true;
  n = ktty_rgb(f, sw, sh);
  ktty.kimg_at = ktty.kimg_n = 0;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(ktty.rgba);
  char head[128], chunk[KTTY_CHUNK + 8];
  constexpr int raw = KTTY_CHUNK / 4 * 3;
  for (int64_t at = 0; at < n; at += raw) {
    bool last = at + raw >= n;
    int len = std::snprintf(head, sizeof head, "\033_G");
    if (at == 0)
      len += std::snprintf(head + len, sizeof head - size_t(len), "a=T,i=1,q=2,C=1,f=24,s=%d,v=%d,",
                           sw, sh);
    if (at == 0 && scaled)
      len += std::snprintf(head + len, sizeof head - size_t(len), "c=%d,r=%d,", fit.w, fit.h);
    len += std::snprintf(head + len, sizeof head - size_t(len), "m=%d;", last ? 0 : 1);
    ktty_kimg_put(head, len);
    int m = ktty_base64(in + at, int(last ? n - at : raw), chunk);
    std::memcpy(chunk + m, "\033\\", 2);
    ktty_kimg_put(chunk, m + 2);
  }
  return true;
}

// chafa's canvas is made of cells of one pixel, so that its pixels are the
// fit's exactly; the rows a sixel adds below the picture are the ground,
// in the frame's own scale.
bool ktty_sixel(const ktty_frame* f, const ktty_fit& fit) {
  int64_t n = int64_t(f->fw) * f->fh;
  int pad = fit.sh > fit.ph ? int((int64_t(fit.sh - fit.ph) * f->fh + fit.ph / 2) / fit.ph) : 0;
  int sh = fit.sh, src_h = f->fh + pad;
  if (!ktty_grow_rgba(int64_t(f->fw) * src_h)) return true;
  for (int64_t i = 0; i < n; i++) ktty.rgba[i] = f->pix[i] | 0xFF000000u;
  for (int64_t i = n; i < int64_t(f->fw) * src_h; i++) ktty.rgba[i] = 0xFF000000u | KTTY_BACK;
  if (ktty.canvas == nullptr || ktty.canvas_w != fit.pw || ktty.canvas_h != sh) {
    if (ktty.canvas != nullptr) chafa_canvas_unref(ktty.canvas);
    chafa_canvas_config_set_geometry(ktty.cfg, fit.pw, sh);
    chafa_canvas_config_set_cell_geometry(ktty.cfg, 1, 1);
    ktty.canvas = chafa_canvas_new(ktty.cfg);
    ktty.canvas_w = fit.pw, ktty.canvas_h = sh;
  }
  chafa_canvas_draw_all_pixels(ktty.canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                               reinterpret_cast<const guint8*>(ktty.rgba), f->fw, src_h, f->fw * 4);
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
  // Cells to the nearest: a cell is one pixel across and two down.
  int w = int(f->fw * k + 0.5), h = int(fh * k / 2 + 0.5);
  if (w > aw) w = aw;
  if (h > ah) h = ah;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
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

ktty_fit ktty_image_fit(int slot, int aw, int ah) {
  const ktty_frame* f = &ktty.frames[slot];
  ktty_fit fit{0, 0, 0, 0, 0};
  if (f->fw <= 0 || f->fh <= 0 || aw <= 0 || ah <= 0) return fit;
  int cw = ktty.cell_px_w, ch = ktty.cell_px_h;
  fit.pw = f->fw, fit.ph = f->fh;
  if (fit.pw > aw * cw || fit.ph > ah * ch) {
    double k = double(aw * cw) / f->fw;
    if (double(ah * ch) / f->fh < k) k = double(ah * ch) / f->fh;
    fit.pw = int(f->fw * k + 0.5), fit.ph = int(f->fh * k + 0.5);
    if (fit.pw > aw * cw) fit.pw = aw * cw;
    if (fit.ph > ah * ch) fit.ph = ah * ch;
    if (fit.pw < 1) fit.pw = 1;
    if (fit.ph < 1) fit.ph = 1;
  }
  fit.sh = (fit.ph + 5) / 6 * 6;
  if (fit.sh > ah * ch) fit.sh = fit.ph / 6 * 6;
  if (fit.sh < 6) fit.sh = 6;
  int rows = ktty.gfx == KTTY_SIXEL && fit.sh > fit.ph ? fit.sh : fit.ph;
  fit.w = (fit.pw + cw - 1) / cw, fit.h = (rows + ch - 1) / ch;
  return fit;
}

bool ktty_image(int slot, int x, int y, const ktty_fit& fit) {
  const ktty_frame* f = &ktty.frames[slot];
  if (f->fw <= 0 || f->fh <= 0 || fit.w <= 0) return true;
  if (ktty_out_room() < 64 || ktty.kimg_at < ktty.kimg_n) return false;
  ktty_move(x, y);
  ktty_ground();
  bool put = ktty.gfx == KTTY_KITTY ? ktty_kitty(f, fit) : ktty_sixel(f, fit);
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
  ktty.pending = true; // the cells it covered are written again
}
