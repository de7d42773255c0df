// The view's window: its host thread, its window procedure and what asks
// for its pictures, twenty a second: the window's own message loop where
// the backend offers that (khost_ops.repaint_every), which costs no thread
// a wake of its own, else a ticker thread. Each paint draws the picture
// into its buffer and paints it, under kview_mu.
#include "program/kview.h"

#include <atomic>
#include <cstdio>

#include "display/kwin.h"
#include "host/khost.h"
#include "host/khost_os.h"
#include "host/khost_thread.h"
#include "instruments/kpace.h"
#include "instruments/ktrace.h"
#include "program/ktrace_file.h"
#include "program/kview_draw.h"
#include "program/kview_model.h"

namespace {

// The window's life: closed, being created, open, being closed.
enum : int { KV_CLOSED = 0, KV_OPENING, KV_OPEN, KV_CLOSING };

uint32_t kv_pix[KVIEW_W * KVIEW_H]; // the picture, under kview_mu
kview_cover kv_cover;               // what of kv_pix the picture covers, under kview_mu
kwin kv_host_rec;                   // the host thread's argument; unused by it
std::atomic<int> kv_state{KV_CLOSED};
std::atomic<bool> kv_want{false}; // open, as the presses and commands so far ask
std::atomic<khwnd> kv_hwnd{nullptr};
std::atomic<bool> kv_fed{false};     // the model gets the records
std::atomic<bool> kv_ticking{false}; // the ticker runs
std::atomic<int32_t> kv_scale{KVIEW_SCALE_DEFAULT};
std::atomic<bool> kv_holding{false}; // a hold waits for the learner's Space

// Every paint draws the picture anew from the model; a backend that keeps
// the frame is told which spans changed since the last paint, and copies
// those alone.
void kv_paint(khwnd h) {
  std::lock_guard<std::mutex> l(kview_mu);
  kview_draw(kv_pix, ktrace_us(), kpace_state(), KVIEW_SCALES[kv_scale.load()], &kv_cover);
  if (khost->paint_spans != nullptr)
    khost->paint_spans(h, kv_pix, KVIEW_W, KVIEW_H, kv_cover.c0, kv_cover.c1);
  else
    khost->paint(h, kv_pix, KVIEW_W, KVIEW_H);
  kview_cover_shown(&kv_cover);
}

// The next factor of KVIEW_PACES beyond the one in force, slower (dir 1)
// or faster (-1); a factor between two of them (a script's slow 3) goes
// to its neighbour on that side.
void kv_pace(int dir) {
  int32_t now = kpace_state().slow;
  int32_t i = dir > 0 ? 0 : KVIEW_PACE_N - 1;
  while (i >= 0 && i < KVIEW_PACE_N && (dir > 0 ? KVIEW_PACES[i] <= now : KVIEW_PACES[i] >= now))
    i += dir;
  if (i >= 0 && i < KVIEW_PACE_N) kpace_slow(KVIEW_PACES[i]);
}

void kv_zoom(int dir) {
  int32_t i = kv_scale.load() + dir;
  if (i >= 0 && i < KVIEW_SCALE_N) kv_scale.store(i);
}

void kv_hold_shown(bool on) {
  std::lock_guard<std::mutex> l(kview_mu);
  kview_words.holding = on;
}

// Space answers a hold that waits; else it pauses and runs time.
void kv_space() {
  bool wait = true;
  if (kv_holding.compare_exchange_strong(wait, false)) return kv_hold_shown(false);
  kpace_state().paused ? kpace_run() : kpace_pause();
}

intptr_t kv_char(uint32_t c) {
  switch (c) {
  case ' ': kv_space(); break;
  case '.': kpace_step(); break;
  case '-': kv_pace(1); break;
  case '+':
  case '=': kv_pace(-1); break;
  case '[': kv_zoom(-1); break;
  case ']': kv_zoom(1); break;
  default: break;
  }
  return 0;
}

// The close box of an open view: the learner no longer wants it. A close
// the view posted itself (KV_CLOSING already) leaves the wish as it is, so
// that a press that came meanwhile still counts.
void kv_closed_by_user() {
  int open = KV_OPEN;
  if (kv_state.compare_exchange_strong(open, KV_CLOSING)) kv_want.store(false);
}

intptr_t kv_proc(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  switch (msg) {
  case KH_PAINT: kv_paint(win); return 0;
  case KH_CLOSE: kv_closed_by_user(); return khost->message_default(win, msg, first, second);
  case KH_DESTROY: khost->quit_post(0); return 0;
  case KH_KEYDOWN:
    if (first == VK_RIGHT) kpace_step();
    if (khost_is_view_key(uint32_t(first), khost->key_state())) kview_toggle();
    return 0;
  case KH_CHAR: return kv_char(uint32_t(first));
  default: return khost->message_default(win, msg, first, second);
  }
}

// Repaints the open view every KVIEW_PERIOD_MS of host time, paused or
// not, on a backend whose message loop cannot do it itself. Nobody waits
// for the ticker's pictures: its waits block at once instead of spinning.
void* kv_ticker(void*) {
  khost_spin_off = true;
  for (;;) {
    khost_sleep_ms(KVIEW_PERIOD_MS);
    khwnd h = kv_hwnd.load();
    if (kv_state.load() != KV_OPEN || h == nullptr) continue;
    khost->repaint_sync(h);
  }
}

// The view's pictures come from its own message loop where the backend
// can, else from the ticker, started once for the run.
void kv_tick() {
  if (khost->repaint_every != nullptr) return khost->repaint_every(KVIEW_PERIOD_MS);
  if (!kv_ticking.exchange(true)) khost_detached(kv_ticker, nullptr);
}

void kv_settle();

// The view is gone: time it showed held runs again (unless a script holds
// it), and a press that came while it was closing opens it anew.
int kv_end(int result) {
  kv_hwnd.store(nullptr);
  if (result != 0) kv_want.store(false);
  kv_state.store(KV_CLOSED);
  kpace_release_shown();
  kv_settle();
  return result;
}

// The view opens beside the console's window, which places the others:
// opened with the program, it waits for the console's (at most
// KVIEW_WAIT_CONSOLE_MS).
void kv_after_console() {
  for (int32_t i = 0; i < KVIEW_WAIT_CONSOLE_MS && kwin_hwnd[0].load() == nullptr; i++)
    khost_sleep_ms(1);
}

int kv_host(kwin*) {
  kv_after_console();
  if (khost->class_register(KVIEW_TITLE, kv_proc, kwin_hinst) != 0) return kv_end(1);
  khwnd h = khost->window_create(KVIEW_TITLE, KVIEW_TITLE, KVIEW_W, KVIEW_H, KHOST_VIEW_SLOT);
  if (h == nullptr) {
    khost->class_unregister(KVIEW_TITLE, kwin_hinst);
    return kv_end(1);
  }
  kv_hwnd.store(h);
  kv_state.store(KV_OPEN);
  kv_settle();
  kv_tick();
  khost->window_show(h);
  khmsg m;
  while (khost->message_get(&m) > 0) {
    khost->message_translate(&m);
    khost->message_dispatch(&m);
  }
  khost->class_unregister(KVIEW_TITLE, kwin_hinst);
  return kv_end(0);
}

void kv_feed() {
  if (kv_fed.exchange(true)) return;
  {
    std::lock_guard<std::mutex> l(kview_mu);
    kview_model_reset(ktrace_us());
  }
  ktrace_pump_view(kview_model_put);
}

// Brings the window to what kv_want asks: opens a closed view, closes an
// open one. A view being created or closed is left alone; the end of that
// settles again, so every press counts whatever the window was doing.
void kv_settle() {
  for (;;) {
    int s = kv_state.load();
    bool want = kv_want.load();
    if (want && s == KV_CLOSED) {
      if (!kv_state.compare_exchange_strong(s, KV_OPENING)) continue;
      kv_feed();
      if (khost->thread_start(kv_host, &kv_host_rec) != 0) {
        kv_want.store(false);
        kv_state.store(KV_CLOSED);
      }
      return;
    }
    if (!want && s == KV_OPEN) {
      if (!kv_state.compare_exchange_strong(s, KV_CLOSING)) continue;
      khwnd h = kv_hwnd.load();
      if (h != nullptr) khost->close_post(h);
      return;
    }
    return;
  }
}

} // namespace

void kview_open() {
  kv_want.store(true);
  kv_settle();
}

void kview_toggle() {
  bool w = kv_want.load();
  while (!kv_want.compare_exchange_weak(w, !w)) {
  }
  kv_settle();
}

bool kview_sync(int32_t ms) {
  int64_t end = khost_mono_ms() + ms;
  while (kv_want.load() && (kv_state.load() != KV_OPEN || kv_hwnd.load() == nullptr)) {
    if (khost_mono_ms() >= end) return false;
    khost_sleep_ms(1);
  }
  khwnd h = kv_hwnd.load();
  if (h == nullptr) return true;
  // A view opened just now knows nothing until the kernel thread's census
  // (at its next round, or its next look at the controls while held).
  for (bool known = false; !known;) {
    ktrace_file_drain();
    {
      std::lock_guard<std::mutex> l(kview_mu);
      known = kview_m.records > 0;
    }
    if (known || khost_mono_ms() >= end) break;
    khost_sleep_ms(1);
  }
  khost->repaint_sync(h);
  return true;
}

bool kview_is_open() {
  return kv_state.load() == KV_OPEN;
}

void kview_say(const char* text) {
  std::lock_guard<std::mutex> l(kview_mu);
  std::snprintf(kview_words.caption, sizeof kview_words.caption, "%s", text);
}

void kview_hold() {
  kview_open();
  kv_holding.store(true);
  kv_hold_shown(true);
  while (kv_holding.load() && kv_want.load()) khost_sleep_ms(KVIEW_HOLD_POLL_MS);
  kv_holding.store(false);
  kv_hold_shown(false);
}

int32_t kview_scale() {
  return kv_scale.load();
}
