// The web backend's page side: what the page's thread calls to show the
// windows and to pass on the user's keys and closes. Each call holds one
// window's lock at most, for a copy; the buffers it hands out belong to the
// page's thread alone.
#include <emscripten.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/store/kstore.h"
#include "host/web/khost_web.h"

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

// The frame as RGBA into the page's copy of the slot (kst_see's seer).
struct kweb_rgba_job {
  int32_t slot;
  const uint8_t* out; // null until copied
};

void kweb_rgba_copy(void* ctx, const uint32_t* pix, int32_t w, int32_t h) {
  kweb_rgba_job* j = static_cast<kweb_rgba_job*>(ctx);
  int64_t n = int64_t(w) * h;
  if (n == 0 || !kweb_room(j->slot, n)) return;
  uint32_t* out = reinterpret_cast<uint32_t*>(kweb_rgba[j->slot]);
  for (int64_t i = 0; i < n; i++) out[i] = kweb_rgba_of(pix[i]);
  j->out = kweb_rgba[j->slot];
}

// The frame's rows of cells as text, each ending in '\n' (kst_see's seer);
// a cell the reader finds no glyph in is a '?', never the string's end.
void kweb_text_copy(void*, const uint32_t* pix, int32_t w, int32_t h) {
  const khost_text& t = khost_text_cells;
  int32_t n = 0;
  for (int32_t y = 0; y + t.ch <= h; y += t.ch) {
    for (int32_t cx = 0; cx + t.cw <= w && n < KWEB_TEXT_MAX - 2; cx += t.cw) {
      uint32_t ink, bg;
      char c = t.cell(pix, w, cx, y, &ink, &bg);
      kweb_text_buf[n++] = c != 0 ? c : '?'; // no glyph: as the headless text shows it
    }
    if (n >= KWEB_TEXT_MAX - 2) break;
    kweb_text_buf[n++] = '\n';
  }
  kweb_text_buf[n] = 0;
}

} // namespace

void kweb_wake() {
  if (kweb_woken.exchange(true)) return;
  MAIN_THREAD_ASYNC_EM_ASM({
    if (Module.kweb_wake) Module.kweb_wake();
  });
}

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* kweb_consts() {
  static char json[512];
  std::snprintf(json, sizeof json,
                "{\"slots\":%d,\"view\":{\"bytes\":%zu,\"gen\":%zu,\"live\":%zu,\"w\":%zu,"
                "\"h\":%zu,\"paints\":%zu,\"title\":%zu},\"km\":{\"LSHIFT\":%u,\"LCTRL\":%u,"
                "\"LALT\":%u,\"NUMLOCK\":%u,\"CAPSLOCK\":%u,\"RSHIFT\":%u,\"RCTRL\":%u,"
                "\"RALT\":%u}}",
                KHOST_SLOTS, sizeof(kweb_view), offsetof(kweb_view, gen), offsetof(kweb_view, live),
                offsetof(kweb_view, w), offsetof(kweb_view, h), offsetof(kweb_view, paints),
                offsetof(kweb_view, title), KM_LSHIFT, KM_LCTRL, KM_LALT, KM_NUMLOCK, KM_CAPSLOCK,
                KM_RSHIFT, KM_RCTRL, KM_RALT);
  return json;
}

// Cleared before the windows are read: a change after this read posts the
// next wake.
EMSCRIPTEN_KEEPALIVE const kweb_view* kweb_views() {
  kweb_woken.store(false);
  for (int32_t i = 0; i < KHOST_SLOTS; i++) {
    kst_look k;
    kst_look_at(i, &k);
    kweb_view* v = &kweb_view_tbl[i];
    v->gen = int32_t(k.gen);
    v->live = k.live ? 1 : 0;
    v->w = k.w;
    v->h = k.h;
    v->paints = int32_t(k.paints);
    std::memcpy(v->title, k.title, sizeof v->title);
  }
  return kweb_view_tbl;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* kweb_frame_rgba(int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS) return nullptr;
  kweb_rgba_job j{slot, nullptr};
  kst_see(slot, kweb_rgba_copy, &j);
  return j.out;
}

// The page's thread must keep serving the user and the frames: a key that
// finds the window's queue full is dropped, never waited for.
EMSCRIPTEN_KEEPALIVE int32_t kweb_key(int32_t slot, uint32_t vk, uint32_t mods, uint32_t text) {
  return kst_post_key(slot, vk, mods, text >= 32 && text <= 126 ? text : 0, KST_DROP);
}

EMSCRIPTEN_KEEPALIVE int32_t kweb_close(int32_t slot) {
  return kst_close(slot);
}

EMSCRIPTEN_KEEPALIVE const char* kweb_text(int32_t slot) {
  kweb_text_buf[0] = 0;
  if (slot < 0 || slot >= KHOST_SLOTS || khost_text_cells.cell == nullptr) return kweb_text_buf;
  kst_see(slot, kweb_text_copy, nullptr);
  return kweb_text_buf;
}

} // extern "C"
