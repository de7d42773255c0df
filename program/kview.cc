// The view's window: its host thread, its window procedure and the ticker
// that draws its pictures and asks for their paints. The buffer is drawn
// before the paint is asked for, so that the ticker's wait for the paint
// (a spin first, khost_spin) lasts a copy and not a drawing as well; it is
// drawn and painted under kview_mu.
#include "program/kview.h"

#include <atomic>

#include "display/kwin.h"
#include "host/khost.h"
#include "host/khost_os.h"
#include "instruments/kpace.h"
#include "instruments/ktrace.h"
#include "program/ktrace_file.h"
#include "program/kview_draw.h"
#include "program/kview_model.h"

namespace {

// The window's life: closed, being created, open, being closed.
enum : int { KV_CLOSED = 0, KV_OPENING, KV_OPEN, KV_CLOSING };

uint32_t kv_pix[KVIEW_W * KVIEW_H]; // the picture, under kview_mu
kwin kv_host_rec;                   // the host thread's argument; unused by it
std::atomic<int> kv_state{KV_CLOSED};
std::atomic<khwnd> kv_hwnd{nullptr};
std::atomic<bool> kv_fed{false};     // the model gets the records
std::atomic<bool> kv_ticking{false}; // the ticker runs
std::atomic<int32_t> kv_scale{KVIEW_SCALE_DEFAULT};

void kv_draw() {
  std::lock_guard<std::mutex> l(kview_mu);
  kview_draw(kv_pix, ktrace_us(), kpace_state(), KVIEW_SCALES[kv_scale.load()]);
}

void kv_paint(khwnd h) {
  std::lock_guard<std::mutex> l(kview_mu);
  khost->paint(h, kv_pix, KVIEW_W, KVIEW_H);
}

// The next factor of KVIEW_PACES after the one in force, slower (dir 1) or faster (-1).
void kv_pace(int dir) {
  int32_t now = kpace_state().slow, i = 0;
  while (i < KVIEW_PACE_N - 1 && KVIEW_PACES[i] < now) i++;
  i += dir;
  if (i >= 0 && i < KVIEW_PACE_N) kpace_slow(KVIEW_PACES[i]);
}

void kv_zoom(int dir) {
  int32_t i = kv_scale.load() + dir;
  if (i >= 0 && i < KVIEW_SCALE_N) kv_scale.store(i);
}

intptr_t kv_char(uint32_t c) {
  switch (c) {
  case ' ': kpace_state().paused ? kpace_run() : kpace_pause(); break;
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

intptr_t kv_proc(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  switch (msg) {
  case KH_PAINT: kv_paint(win); return 0;
  case KH_DESTROY: khost->quit_post(0); return 0;
  case KH_KEYDOWN:
    if (first == VK_RIGHT) kpace_step();
    if (first == KHOST_VIEW_KEY) kview_toggle();
    return 0;
  case KH_CHAR: return kv_char(uint32_t(first));
  default: return khost->message_default(win, msg, first, second);
  }
}

// Repaints the open view every KVIEW_PERIOD_MS of host time, paused or not.
void* kv_ticker(void*) {
  for (;;) {
    khost_sleep_ms(KVIEW_PERIOD_MS);
    khwnd h = kv_hwnd.load();
    if (kv_state.load() != KV_OPEN || h == nullptr) continue;
    kv_draw();
    khost->repaint_sync(h);
  }
}

int kv_end(int result) {
  kv_hwnd.store(nullptr);
  kv_state.store(KV_CLOSED);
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
  if (!kv_ticking.exchange(true)) khost_detached(kv_ticker, nullptr);
  kv_draw();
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

} // namespace

void kview_open() {
  int closed = KV_CLOSED;
  if (!kv_state.compare_exchange_strong(closed, KV_OPENING)) return;
  kv_feed();
  if (khost->thread_start(kv_host, &kv_host_rec) != 0) kv_state.store(KV_CLOSED);
}

void kview_toggle() {
  int open = KV_OPEN;
  if (kv_state.load() == KV_CLOSED) return kview_open();
  if (!kv_state.compare_exchange_strong(open, KV_CLOSING)) return;
  khwnd h = kv_hwnd.load();
  if (h != nullptr) khost->close_post(h);
}

bool kview_is_open() {
  return kv_state.load() == KV_OPEN;
}
