// The X11 backend's pixels: the visual a window is shown in, the images a
// paint fills (MIT-SHM on a local server), and the zoomed paint itself.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

#include "host/x11/kx.h"

namespace {

bool kx_std_masks(const Visual* v) {
  return v->c_class == TrueColor && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
         v->blue_mask == 0xFF;
}

int kx_bpp(Display* d, int depth) {
  int n = 0, bpp = 0;
  XPixmapFormatValues* f = XListPixmapFormats(d, &n);
  for (int i = 0; i < n; i++)
    if (f[i].depth == depth) bpp = f[i].bits_per_pixel;
  if (f != nullptr) XFree(f);
  return bpp;
}

// The server's pixel for 0x00RRGGBB on a TrueColor visual of any masks.
unsigned long kx_channel(uint32_t v8, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
  unsigned long v = bits <= 8 ? v8 >> (8 - bits) : static_cast<unsigned long>(v8) << (bits - 8);
  return (v << shift) & mask;
}

} // namespace

unsigned long kx_pixel(const Visual* v, uint32_t rgb) {
  return kx_channel(rgb >> 16 & 0xFF, v->red_mask) | kx_channel(rgb >> 8 & 0xFF, v->green_mask) |
         kx_channel(rgb & 0xFF, v->blue_mask);
}

// Picks the visual: the default one when it takes the buffer as it is, else
// a 24-bit TrueColor one with the usual masks, else the default TrueColor
// visual with conversion. Pseudo-colour and grey visuals are not served.
kx_choice kx_choose(Display* d) {
  int scr = DefaultScreen(d);
  Visual* dv = DefaultVisual(d, scr);
  int depth = DefaultDepth(d, scr);
  bool bpp32 = kx_bpp(d, 24) == 32;
  // Depth 24 only: at depth 32 the top byte is alpha, which the host ignores.
  if (depth == 24 && kx_std_masks(dv) && bpp32) return {dv, 24, KX_DIRECT};
  XVisualInfo vi;
  if (XMatchVisualInfo(d, scr, 24, TrueColor, &vi) && kx_std_masks(vi.visual) && bpp32)
    return {vi.visual, 24, KX_DIRECT};
  if (dv->c_class == TrueColor) return {dv, depth, KX_CONVERT};
  return {nullptr, 0, KX_CONVERT};
}

// Sets the window's visual and *cmap; false when the display has none.
bool kx_pick_visual(kx_win* x, Colormap* cmap) {
  kx_choice c = kx_choose(x->dpy);
  int scr = DefaultScreen(x->dpy);
  x->visual = c.visual;
  x->depth = c.depth;
  x->mode = c.mode;
  *cmap = DefaultColormap(x->dpy, scr);
  if (c.visual != nullptr && c.visual != DefaultVisual(x->dpy, scr))
    *cmap = XCreateColormap(x->dpy, RootWindow(x->dpy, scr), c.visual, AllocNone);
  return c.visual != nullptr;
}

void kx_shm_drop(kx_win* x) {
  x->shm_img->data = nullptr;
  XDestroyImage(x->shm_img);
  x->shm_img = nullptr;
  shmdt(x->seg.shmaddr);
}

namespace {

void kx_direct_image(kx_win* x) {
  XImage* im = &x->img;
  std::memset(im, 0, sizeof *im);
  im->width = x->w;
  im->height = x->h;
  im->format = ZPixmap;
  im->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  im->bitmap_unit = 32;
  im->bitmap_bit_order = im->byte_order;
  im->bitmap_pad = 32;
  im->depth = x->depth;
  im->bytes_per_line = x->w * 4;
  im->bits_per_pixel = 32;
  im->red_mask = 0xFF0000;
  im->green_mask = 0xFF00;
  im->blue_mask = 0xFF;
  XInitImage(im);
}

// Shared memory needs the server on this machine: a segment id means
// nothing (or another segment) on a remote host, so only a display reached
// through a local socket qualifies.
bool kx_local(Display* d) {
  const char* s = DisplayString(d);
  return s != nullptr && (s[0] == ':' || std::strncmp(s, "unix:", 5) == 0);
}

// The segment is marked for removal as soon as the server holds it, so it
// goes away with the program however the program ends.
void kx_shm_setup(kx_win* x) {
  if (!kx_local(x->dpy) || !XShmQueryExtension(x->dpy)) return;
  int32_t zw = x->z * x->w, zh = x->z * x->h;
  x->seg.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(zw) * zh * 4, IPC_CREAT | 0600);
  if (x->seg.shmid < 0) return;
  x->seg.shmaddr = static_cast<char*>(shmat(x->seg.shmid, nullptr, 0));
  x->seg.readOnly = False;
  if (x->seg.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(x->seg.shmid, IPC_RMID, nullptr);
    return;
  }
  x->shm_img = XShmCreateImage(x->dpy, x->visual, x->depth, ZPixmap, x->seg.shmaddr, &x->seg,
                               static_cast<unsigned>(zw), static_cast<unsigned>(zh));
  x->shm_trap = true;
  x->shm_failed = false;
  bool ok =
      x->shm_img != nullptr && x->shm_img->bytes_per_line == zw * 4 && XShmAttach(x->dpy, &x->seg);
  XSync(x->dpy, False);
  x->shm_trap = false;
  shmctl(x->seg.shmid, IPC_RMID, nullptr);
  if (ok && !x->shm_failed) {
    x->mode = KX_SHM;
    return;
  }
  if (x->shm_img == nullptr) {
    shmdt(x->seg.shmaddr);
    return;
  }
  kx_shm_drop(x);
}

} // namespace

// The images a paint fills, made once with the window: nothing is
// allocated per paint.
bool kx_images(kx_win* x) {
  unsigned zw = static_cast<unsigned>(x->z * x->w), zh = static_cast<unsigned>(x->z * x->h);
  if (x->mode == KX_DIRECT) {
    kx_direct_image(x);
    kx_shm_setup(x);
    if (x->mode == KX_SHM || x->z == 1) return true;
    x->zbuf = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(zw) * zh * 4));
    return x->zbuf != nullptr;
  }
  x->conv = XCreateImage(x->dpy, x->visual, x->depth, ZPixmap, 0, nullptr, zw, zh, 32, 0);
  if (x->conv == nullptr) return false;
  x->conv->data =
      static_cast<char*>(std::malloc(static_cast<size_t>(x->conv->bytes_per_line) * zh));
  return x->conv->data != nullptr;
}

namespace {

// w x h pixels of the buffer (rows `stride` apart) as z x z blocks of the
// server's pixels.
KHOST_BUFFER_READER void kx_convert(kx_win* x, const uint32_t* pix, int32_t stride, int32_t w,
                                    int32_t h) {
  int32_t z = x->z;
  for (int32_t y = 0; y < h; y++)
    for (int32_t i = 0; i < w; i++) {
      unsigned long p = kx_pixel(x->visual, pix[static_cast<int64_t>(y) * stride + i]);
      for (int32_t dy = 0; dy < z; dy++)
        for (int32_t dx = 0; dx < z; dx++) XPutPixel(x->conv, i * z + dx, y * z + dy, p);
    }
}

} // namespace

// The pixels are on the server when this returns. The images were made
// for the window's buffer; a larger buffer shows its top-left part.
void kx_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  kx_win* x = kx_of(win);
  if (x != kx_mine || x->destroyed || x->lost || w <= 0 || h <= 0) return;
  int32_t z = x->z, cw = w < x->w ? w : x->w, ch = h < x->h ? h : x->h;
  unsigned pw = static_cast<unsigned>(z * cw), ph = static_cast<unsigned>(z * ch);
  if (x->mode == KX_SHM) {
    // In bands: the server copies one band out of the segment while this
    // thread fills the next, so the two copies overlap. Bands are rows apart
    // in the segment, and the XSync below comes after the last one.
    uint32_t* seg = reinterpret_cast<uint32_t*>(x->shm_img->data);
    int32_t zs = z * x->w, band = KX_BAND_PIXELS / (z * z * cw);
    band = band > 8 ? band : 8;
    for (int32_t y = 0; y < ch; y += band) {
      int32_t n = ch - y < band ? ch - y : band;
      khost_zoom_copy(seg + static_cast<int64_t>(y) * z * zs, zs, pix + static_cast<int64_t>(y) * w,
                      w, cw, n, z);
      XShmPutImage(x->dpy, x->win, x->gc, x->shm_img, 0, y * z, 0, y * z, pw,
                   static_cast<unsigned>(n * z), False);
      XFlush(x->dpy);
    }
  } else if (x->mode == KX_DIRECT && z == 1) {
    x->img.width = w;
    x->img.height = h;
    x->img.bytes_per_line = w * 4;
    x->img.data = reinterpret_cast<char*>(const_cast<uint32_t*>(pix));
    XPutImage(x->dpy, x->win, x->gc, &x->img, 0, 0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    x->img.data = nullptr;
  } else if (x->mode == KX_DIRECT) {
    khost_zoom_copy(x->zbuf, z * x->w, pix, w, cw, ch, z);
    x->img.width = z * x->w;
    x->img.height = z * x->h;
    x->img.bytes_per_line = z * x->w * 4;
    x->img.data = reinterpret_cast<char*>(x->zbuf);
    XPutImage(x->dpy, x->win, x->gc, &x->img, 0, 0, 0, 0, pw, ph);
    x->img.data = nullptr;
  } else {
    kx_convert(x, pix, w, cw, ch);
    XPutImage(x->dpy, x->win, x->gc, x->conv, 0, 0, 0, 0, pw, ph);
  }
  XSync(x->dpy, False);
  if (kx_driven.load(std::memory_order_relaxed)) kx_keep(x, pix, w, h);
}
