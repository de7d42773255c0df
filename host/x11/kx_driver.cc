// The X11 backend's side of a script: the user's hands (keys and closes
// given to a window's loop as its own input would come, the character
// after its key-down by the rule the window store uses) and eyes (the last
// frame each window painted, kept once a script drives the backend).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/khost_os.h"
#include "host/store/kstore.h"
#include "host/x11/kx.h"

std::atomic<bool> kx_driven{false};

namespace {

kx_win* kx_slot(int slot) {
  return slot >= 0 && slot < KHOST_SLOTS ? &kx_wins[slot] : nullptr;
}

// Gives the window's loop the messages m[0..n), waiting for room as a busy
// desktop makes a typist wait; -1 when the slot has no live window.
int kx_give(int slot, const khmsg* m, int n) {
  kx_win* x = kx_slot(slot);
  if (x == nullptr) return -1;
  kx_driven.store(true);
  int64_t end = khost_mono_ms() + KX_GIVE_MS;
  kx_lock l(x->mu);
  while (x->shown[0] != 0 && KX_GIVEN_CAP - x->given.n < n && khost_mono_ms() < end) {
    l.unlock();
    khost_sleep_ms(1);
    l.lock();
  }
  if (x->shown[0] == 0 || KX_GIVEN_CAP - x->given.n < n) return -1;
  for (int i = 0; i < n; i++) x->given.push(khmsg{kx_handle(x), m[i].type, m[i].first, m[i].state});
  kx_signal(x);
  return 0;
}

int kxd_find(const char* title) {
  kx_driven.store(true);
  for (int i = 0; i < KHOST_SLOTS; i++) {
    kx_lock l(kx_wins[i].mu);
    if (kx_wins[i].shown[0] != 0 && std::strcmp(kx_wins[i].shown, title) == 0) return i;
  }
  return -1;
}

int kxd_find_prefix(const char* prefix) {
  kx_driven.store(true);
  size_t n = std::strlen(prefix);
  for (int i = 0; i < KHOST_SLOTS; i++) {
    kx_lock l(kx_wins[i].mu);
    if (kx_wins[i].shown[0] != 0 && std::strncmp(kx_wins[i].shown, prefix, n) == 0) return i;
  }
  return -1;
}

// A key-down with Alt and no Ctrl is a system key, as X11 reports it.
int kxd_key(int slot, uint32_t vk, uint32_t mods) {
  bool alt = (mods & (KM_LALT | KM_RALT)) != 0, ctrl = (mods & (KM_LCTRL | KM_RCTRL)) != 0;
  uint32_t type = alt && !ctrl ? KH_SYSKEYDOWN : KH_KEYDOWN;
  uint32_t c = type == KH_KEYDOWN ? kst_translate(vk, mods) : 0;
  khmsg m[2] = {{nullptr, type, vk, mods}, {nullptr, KH_CHAR, c, mods}};
  return kx_give(slot, m, c != 0 ? 2 : 1);
}

int kxd_close(int slot) {
  khmsg m = {nullptr, KH_CLOSE, 0, 0};
  return kx_give(slot, &m, 1);
}

// A window painted before the script looked is asked to paint now.
int64_t kxd_frame(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h) {
  kx_win* x = kx_slot(slot);
  *w = *h = 0;
  if (x == nullptr) return -1;
  kx_driven.store(true);
  bool kick;
  {
    kx_lock l(x->mu);
    if (!x->had) return -1;
    kick = x->kept.paints == 0 && x->shown[0] != 0;
  }
  if (kick) kx_repaint_sync(kx_handle(x));
  kx_lock l(x->mu);
  return khost_kept_copy(&x->kept, out, cap, w, h);
}

void kxd_title(int slot, char* out) {
  out[0] = 0;
  kx_win* x = kx_slot(slot);
  if (x == nullptr) return;
  kx_lock l(x->mu);
  std::memcpy(out, x->shown, KHOST_TITLE);
}

} // namespace

void kx_shown(kx_win* x, const char* title) {
  std::snprintf(x->shown, sizeof x->shown, "%s", title);
  if (title[0] == 0) return;
  x->had = true;
  x->kept.paints = 0;
  x->given.clear();
}

bool kx_given(kx_win* x, khmsg* m) {
  if (x->given.n == 0 || x->destroyed) return false;
  *m = x->given.pop();
  return true;
}

void kx_keep(kx_win* x, const uint32_t* pix, int32_t w, int32_t h) {
  kx_lock l(x->mu);
  khost_keep(&x->kept, pix, w, h);
}

constinit const khost_driver kx_driver = {kxd_find,  kxd_find_prefix, kxd_key,
                                          kxd_close, kxd_frame,       kxd_title};
