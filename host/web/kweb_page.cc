// The web backend's page side: what the page's thread calls to show the
// windows and to pass on the user's keys and closes. Each call holds one
// window's lock at most, for a copy; the buffers it hands out belong to the
// page's thread alone.
#include <emscripten.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/web/khost_web.h"
#include "host/web/kweb_win.h"

namespace {

constexpr int32_t KWEB_TEXT_MAX = 8192; // bytes of one window's text, NUL included

kweb_view kweb_view_tbl[KHOST_SLOTS];
uint8_t* kweb_rgba[KHOST_SLOTS]; // the page's copy of each frame
int64_t kweb_rgba_cap[KHOST_SLOTS];
char kweb_text_buf[KWEB_TEXT_MAX];
std::atomic<bool> kweb_woken; // a wake is posted that the page has not acted on

// RGBA bytes R, G, B, 255 of a 0x00RRGGBB pixel, as one little-endian word.
uint32_t kweb_rgba_of(uint32_t p) {
  return 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
}

bool kweb_room(int32_t slot, int64_t n) {
  if (n <= kweb_rgba_cap[slot]) return true;
  void* p = std::realloc(kweb_rgba[slot], size_t(n) * 4);
  if (p == nullptr) return false;
  kweb_rgba[slot] = static_cast<uint8_t*>(p);
  kweb_rgba_cap[slot] = n;
  return true;
}

// One row of cells as text; returns the bytes written.
int32_t kweb_text_row(const kweb_win* x, int32_t y, char* out, int32_t room) {
  const khost_text& t = khost_text_cells;
  int32_t n = 0;
  for (int32_t cx = 0; cx + t.cw <= x->fw && n < room; cx += t.cw) {
    uint32_t ink, bg;
    out[n++] = t.cell(x->frame, x->fw, cx, y, &ink, &bg);
  }
  return n;
}

} // namespace

void kweb_wake() {
  if (kweb_woken.exchange(true)) return;
  MAIN_THREAD_ASYNC_EM_ASM({
    if (Module.kweb_wake) Module.kweb_wake();
  });
}

extern "C" {

// Cleared before the windows are read: a change after this read posts the
// next wake.
EMSCRIPTEN_KEEPALIVE const kweb_view* kweb_views() {
  kweb_woken.store(false);
  for (int32_t i = 0; i < KHOST_SLOTS; i++) {
    kweb_win* x = &kweb_wins[i];
    kweb_view* v = &kweb_view_tbl[i];
    kweb_lock l(x->mu);
    v->gen = x->gen;
    v->live = x->live ? 1 : 0;
    v->w = x->cw;
    v->h = x->ch;
    v->paints = x->paints;
    std::memcpy(v->title, x->title, sizeof v->title);
  }
  return kweb_view_tbl;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* kweb_frame_rgba(int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS) return nullptr;
  kweb_win* x = &kweb_wins[slot];
  kweb_lock l(x->mu);
  int64_t n = int64_t(x->fw) * x->fh;
  if (x->frame == nullptr || n == 0 || !kweb_room(slot, n)) return nullptr;
  uint32_t* out = reinterpret_cast<uint32_t*>(kweb_rgba[slot]);
  for (int64_t i = 0; i < n; i++) out[i] = kweb_rgba_of(x->frame[i]);
  return kweb_rgba[slot];
}

// Alt without Ctrl makes a system key, as on a desktop.
EMSCRIPTEN_KEEPALIVE int32_t kweb_key(int32_t slot, uint32_t vk, uint32_t mods, uint32_t text) {
  bool alt = (mods & (KM_LALT | KM_RALT)) != 0, ctrl = (mods & (KM_LCTRL | KM_RCTRL)) != 0;
  uint32_t type = alt && !ctrl ? KH_SYSKEYDOWN : KH_KEYDOWN;
  return kweb_post(slot, kweb_in{type, vk, mods, text >= 32 && text <= 126 ? text : 0});
}

EMSCRIPTEN_KEEPALIVE int32_t kweb_close(int32_t slot) {
  return kweb_post(slot, kweb_in{KH_CLOSE, 0, 0, 0});
}

EMSCRIPTEN_KEEPALIVE const char* kweb_text(int32_t slot) {
  kweb_text_buf[0] = 0;
  const khost_text& t = khost_text_cells;
  if (slot < 0 || slot >= KHOST_SLOTS || t.cell == nullptr) return kweb_text_buf;
  kweb_win* x = &kweb_wins[slot];
  kweb_lock l(x->mu);
  int32_t n = 0;
  for (int32_t y = 0; y + t.ch <= x->fh && n + 1 < KWEB_TEXT_MAX - 1; y += t.ch) {
    n += kweb_text_row(x, y, kweb_text_buf + n, KWEB_TEXT_MAX - 2 - n);
    kweb_text_buf[n++] = '\n';
  }
  kweb_text_buf[n] = 0;
  return kweb_text_buf;
}

} // extern "C"
