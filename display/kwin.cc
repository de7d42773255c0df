// Virtual windows, the kernel-thread side: open, show, close and the key
// ring's consumer. The host thread that shows a window is in kwin_host.cc.
//
// Sharing with the host threads (no lock): a window's host thread writes
// keys/key_w, hwnd, its kwin_hwnd entry and finally wstate; the kernel thread
// writes key_r, sets owner bit 31 and the slot's kwin_closing_tbl entry, and
// draws into pix. That entry and hwnd are seq_cst on both sides, so that a
// close racing the creation of the host window is seen by at least one of
// the two threads.
#include "display/kwin.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "host/khost.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/ktrack.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

std::atomic<kwin*> kwin_tbl[KWIN_N];
std::atomic<khwnd> kwin_hwnd[KWIN_N];
std::atomic<bool> kwin_closing_tbl[KWIN_N];
const char kwin_hinst[] = "kolvar6r";

namespace {

int32_t kwin_free_slot() {
  for (int i = 0; i < KWIN_N; i++)
    if (kwin_tbl[i].load() == nullptr) return i;
  return KWIN_NO_SLOT;
}

int32_t kwin_pix_bytes(const kwin* w) {
  return w->width * w->height * 4;
}

void kwin_fill_bmi(kwin* w) {
  std::memset(&w->bmi, 0, sizeof w->bmi);
  w->bmi.size = 40;
  w->bmi.width = w->width;
  w->bmi.height = -w->height;
  w->bmi.planes = 1;
  w->bmi.bit_count = 32;
}

// Black, row by row: the buffer has no gaps, each row follows the last.
void kwin_clear(kwin* w) {
  for (int32_t y = 0; y < w->height; y++)
    std::memset(w->pix + static_cast<int64_t>(y) * w->width, 0, static_cast<size_t>(w->width) * 4);
}

// Steps 2 to 5 of a show: the paint this flush waits for stays charged to the
// flushing process, so the paint time host threads report meanwhile is put
// back to what it was.
void kwin_show(kwin* w) {
  int64_t saved = kpaint_us.load();
  khwnd h = w->hwnd.load();
  if (h != nullptr) khost->repaint_sync(h);
  w->shown_us = kclock_us();
  kpaint_us.store(saved);
}

} // namespace

int32_t kwin_open(int32_t width, int32_t height, const char* name, int32_t owner) {
  int32_t slot = kwin_free_slot();
  if (slot == KWIN_NO_SLOT) return KWIN_NO_SLOT;
  int32_t handle = kps_a2(kps_cur, sizeof(kwin), -1);
  kwin* w = new (kps_get2(kps_cur, handle)) kwin;
  kwin_tbl[slot].store(w);
  w->slot = slot;
  std::snprintf(w->title, KWIN_TITLE, "#%d %s", owner & 0xFF, name ? name : "");
  w->key_w.store(0);
  w->key_r.store(0);
  w->owner.store(owner);
  kwin_closing_tbl[slot].store(false);
  w->wstate.store(KWIN_OPEN);
  w->width = width;
  w->height = height;
  w->pix = static_cast<uint32_t*>(kmlc0_alloc(kwin_pix_bytes(w)));
  w->shown_us = kclock_us();
  w->rop = 0;
  w->hwnd.store(nullptr);
  w->hinst = kwin_hinst;
  kwin_clear(w);
  kwin_fill_bmi(w);
  ktrack_win_open(owner & 0xFF, slot, width, height);
  // Without a host thread nobody would ever write KWIN_CLOSED, and the close
  // would wait for ever: a window whose thread cannot start counts as ended.
  if (khost->thread_start(kwin_host, w) != 0) w->wstate.store(KWIN_CLOSED);
  return handle;
}

void kwin_flush(kwin* win) {
  if (win->wstate.load() != KWIN_OPEN) return;
  kwin_show(win);
}

// Shows when at least ms milliseconds have passed since the last show, judged
// in floating point as elapsed microseconds times the double nearest 0.001.
void kwin_flush_ms(kwin* win, uint32_t ms) {
  if (ms == 0) {
    kwin_flush(win);
    return;
  }
  int64_t elapsed = kclock_us() - win->shown_us;
  if (static_cast<double>(elapsed) * 0.001 < static_cast<double>(ms)) return;
  kwin_flush(win);
}

// A window opened with a negative owner tag already has bit 31: the flag is
// what tells its host thread that a close has begun.
void kwin_closing(kwin* win) {
  win->owner.fetch_or(KWIN_CLOSING);
  kwin_closing_tbl[win->slot].store(true);
}

void kwin_close(int32_t handle) {
  kwin* w = static_cast<kwin*>(kps_get2(kps_cur, handle));
  if (w == nullptr) return;
  kwin_closing(w);
  if (w->wstate.load() == KWIN_OPEN) {
    // Before hwnd exists the host thread sees kwin_closing_tbl itself and
    // closes.
    khwnd h = w->hwnd.load();
    if (h != nullptr) khost->close_post(h);
    while (w->wstate.load() == KWIN_OPEN)
      khost_tm.load(std::memory_order_relaxed)->sleep_ms(KWIN_CLOSE_POLL_MS);
  }
  ktrack_mark(w->owner.load() & 0xFF, KTR_WIN_CLOSE, 0, w->slot);
  kmlc0_free(w->pix, kwin_pix_bytes(w));
  kwin_tbl[w->slot].store(nullptr);
  kwin_hwnd[w->slot].store(nullptr);
  kps_f2(kps_cur, handle);
}

// The single consumer: the word is read only after key_w has been seen to
// move (acquire), and the slot is handed back by publishing key_r (release).
// Traced, the take goes on the track of the window's owner.
uint32_t kwin_getkey(kwin* win) {
  int32_t r = win->key_r.load(std::memory_order_relaxed);
  if (r == win->key_w.load(std::memory_order_acquire)) return 0;
  uint32_t word = win->keys[r];
  win->key_r.store((r + 1) & KWIN_RING_MASK, std::memory_order_release);
  if (ktrace_enabled()) [[unlikely]]
    ktrack_mark_on(win->owner.load(std::memory_order_relaxed) & 0xFF, KTR_KEY_READ, 0, win->slot, r,
                   word);
  return word;
}

uint32_t kwin_peekkey(kwin* win) {
  int32_t r = win->key_r.load(std::memory_order_relaxed);
  if (r == win->key_w.load(std::memory_order_acquire)) return 0;
  return win->keys[r];
}

void kwin_reset() {
  for (int i = 0; i < KWIN_N; i++) {
    kwin_tbl[i].store(nullptr);
    kwin_hwnd[i].store(nullptr);
    kwin_closing_tbl[i].store(false);
  }
}
