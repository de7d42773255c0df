// The host side of a virtual window: the host thread that shows it, the
// window procedure that paints it and turns keys and closes into ring words,
// and the ring's producer. Only the khost interface is used, so the same
// logic runs on every backend.
#include <thread>

#include "display/kwin.h"
#include "host/khost.h"
#include "instruments/ktrace.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"

namespace {

// Serialises the pushes into slot 0's ring, which has a producer per host
// thread (close requests besides its own keys). Every other ring has one
// producer, its window's host thread, and is pushed without a lock.
std::atomic_flag kwin_ring0_lock;

// A full ring is waited on: the kernel thread, its only consumer, may be
// blocked for a moment (15 windows closing back to back take about 1.9 s).
constexpr int32_t KWIN_ROOM_WAIT_MS = 3000; // longest wait for room, in slices
constexpr int32_t KWIN_ROOM_SLICE_MS = 1;   // host time between two looks at the ring

// The ring whose consumer let the calling host thread's last wait run out;
// pushes into it while it stays full are dropped at once, so that a window
// whose process never takes keys costs one wait, not one a key. Cleared by
// the next push that goes in.
thread_local const kwin* kwin_stalled;

constexpr uint32_t KWIN_S = KM_LSHIFT | KM_NUMLOCK | KM_CAPSLOCK | KM_RSHIFT;
constexpr uint32_t KWIN_C = KM_LCTRL | KM_LALT | KM_RCTRL | KM_RALT;

struct kwin_special {
  uint32_t vk;   // host virtual-key code
  uint32_t code; // event code
};

// The arrows run Left, Right, Up, Down in event codes but Left, Up, Right,
// Down in virtual keys; Enter gives 10, not 13.
constexpr kwin_special kwin_specials[] = {
    {VK_BACK, 8},        {VK_TAB, 9},         {VK_RETURN, 10},      {VK_ESCAPE, 27},
    {VK_PRIOR, KK_PGUP}, {VK_NEXT, KK_PGDN},  {VK_END, KK_END},     {VK_HOME, KK_HOME},
    {VK_LEFT, KK_LEFT},  {VK_UP, KK_UP},      {VK_RIGHT, KK_RIGHT}, {VK_DOWN, KK_DOWN},
    {VK_INSERT, KK_INS}, {VK_DELETE, KK_DEL},
};

uint32_t kwin_special_code(uint32_t vk) {
  for (const kwin_special& s : kwin_specials)
    if (s.vk == vk) return s.code;
  return 0;
}

// The event of a key-down, or 0 when the key is left to the host (it comes
// back as a character message). With Ctrl or Alt held a key 32..126 gives
// its virtual-key code instead of the table's code.
uint32_t kwin_key_event(uint32_t vk, uint32_t state) {
  uint32_t code = kwin_special_code(vk);
  uint32_t c = state & KWIN_C;
  if (c != 0 && vk >= 32 && vk <= 126) code = vk;
  if (code == 0) return 0;
  return code | (state & KWIN_S) | c;
}

kwin* kwin_lookup(khwnd h) {
  if (h == nullptr) return nullptr; // free slots hold null
  for (int i = 0; i < KWIN_N; i++)
    if (kwin_hwnd[i].load() == h) return kwin_tbl[i].load();
  return nullptr;
}

void kwin_paint(kwin* w, khwnd h) {
  int64_t t0 = kclock_us();
  int64_t tt = ktrace_start_us();
  khost->paint(h, w->pix, w->width, w->height);
  kpaint_us.fetch_add(kclock_us() - t0);
  ktrace_paint(w->slot, tt);
}

// A push by the host thread of window `self` into `ring` (its own, or slot
// 0's): while the ring is full the thread waits, serving the kernel
// thread's paints of its window, and gives the word up once the wait has
// run out, `self` has begun to close (its owner's teardown then waits on
// this thread, and the word has nobody left to read it), or, for a key, a
// close of `self` waits in the host's queue (that close then goes out at
// once and ends the owner, whose keys nobody will read; the ring counts as
// stalled). A close request is not given up for a close behind it, which
// would need the same room. So the kernel thread never waits on a thread
// that waits on it, and the host keeps the user's further input queued
// meanwhile. Returns the position the word went to, or KWIN_FULL when it
// was given up.
int32_t kwin_push_wait(kwin* self, kwin* ring, uint32_t word) {
  bool key = word < KEV_CLOSE;
  int32_t at;
  for (int32_t waited = 0; (at = kwin_push_at(ring, word)) == KWIN_FULL;
       waited += KWIN_ROOM_SLICE_MS) {
    if (kwin_stalled == ring || self->owner.load() < 0) return KWIN_FULL;
    bool closing = khost->serve_ms(KWIN_ROOM_SLICE_MS) && key;
    if (waited >= KWIN_ROOM_WAIT_MS || closing) {
      kwin_stalled = ring;
      return KWIN_FULL;
    }
  }
  if (kwin_stalled == ring) kwin_stalled = nullptr;
  return at;
}

// A key event into the window's own ring. Its record is stamped before the
// push, so that no read of the word comes before it, and written after,
// with the position the push used.
void kwin_key_push(kwin* w, uint32_t ev) {
  int64_t t0 = ktrace_start_us();
  int32_t at = kwin_push_wait(w, w, ev);
  ktrace_key(w->slot, t0, ev, at);
}

// The user's close goes to the console, which kills the owner; the window
// stays until the owner's teardown closes it.
void kwin_close_request(kwin* w) {
  kwin* con = kwin_tbl[0].load();
  uint32_t word = KEV_CLOSE | static_cast<uint32_t>(w->owner.load());
  ktrace_close(w->slot, word);
  if (con != nullptr) kwin_push_wait(w, con, word);
}

intptr_t kwin_on_key(kwin* w, khwnd h, uint32_t msg, uintptr_t first, intptr_t second) {
  if (khost_view_key != nullptr && khost_is_view_key(uint32_t(first), khost->key_state())) {
    khost_view_key();
    return 0;
  }
  uint32_t ev = kwin_key_event(static_cast<uint32_t>(first), khost->key_state());
  if (ev == 0) return khost->message_default(h, msg, first, second);
  kwin_key_push(w, ev);
  return 0;
}

intptr_t kwin_on_char(kwin* w, khwnd h, uint32_t msg, uintptr_t first, intptr_t second) {
  if (first < 32 || first > 126) return khost->message_default(h, msg, first, second);
  uint32_t state = khost->key_state();
  uint32_t ev = static_cast<uint32_t>(first) | (state & KWIN_S) | (state & KWIN_C);
  kwin_key_push(w, ev);
  return 0;
}

int kwin_host_end(kwin* rec, int result) {
  rec->wstate.store(KWIN_CLOSED);
  return result;
}

void kwin_loop() {
  khmsg m;
  while (khost->message_get(&m) > 0) {
    khost->message_translate(&m);
    khost->message_dispatch(&m);
  }
}

} // namespace

namespace {

// The producer's half of the ring: the word before the index.
int32_t kwin_push_one(kwin* win, uint32_t word) {
  int32_t w = win->key_w.load(std::memory_order_relaxed);
  int32_t next = (w + 1) & KWIN_RING_MASK;
  if (next == win->key_r.load(std::memory_order_acquire)) return KWIN_FULL;
  win->keys[w] = word;
  win->key_w.store(next, std::memory_order_release);
  return w;
}

} // namespace

int32_t kwin_push_at(kwin* win, uint32_t word) {
  if (win->slot != 0) return kwin_push_one(win, word);
  while (kwin_ring0_lock.test_and_set(std::memory_order_acquire))
    while (kwin_ring0_lock.test(std::memory_order_relaxed)) std::this_thread::yield();
  int32_t at = kwin_push_one(win, word);
  kwin_ring0_lock.clear(std::memory_order_release);
  return at;
}

// wstate = KWIN_CLOSED is the thread's last access to the record on every
// path, the failed ones included, so that kwin_close always finishes.
int kwin_host(kwin* rec) {
  if (khost->class_register(rec->title, kwin_proc, rec->hinst) != 0) return kwin_host_end(rec, 1);
  khwnd h = khost->window_create(rec->title, rec->title, rec->width, rec->height, rec->slot);
  if (h == nullptr) {
    khost->class_unregister(rec->title, rec->hinst);
    return kwin_host_end(rec, 1);
  }
  rec->hwnd.store(h);
  kwin_hwnd[rec->slot].store(h);
  // A close that began before hwnd existed posted nothing: carry it out
  // here. The slot's kwin_closing_tbl entry and hwnd are seq_cst on both
  // sides, so kwin_close either
  // sees hwnd and posts, or this load sees the flag (both may happen; the
  // second close finds the window gone). A window opened with a negative
  // owner is shown like any other; only its close is carried out at once.
  if (kwin_closing_tbl[rec->slot].load()) khost->close_post(h);
  khost->window_show(h);
  kwin_loop();
  khost->class_unregister(rec->title, rec->hinst);
  return kwin_host_end(rec, 0);
}

intptr_t kwin_proc(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  kwin* w = kwin_lookup(win);
  if (w == nullptr) return khost->message_default(win, msg, first, second);
  switch (msg) {
  case KH_PAINT: kwin_paint(w, win); return 0;
  case KH_CLOSE:
    if (w->owner.load() < 0) return khost->message_default(win, msg, first, second);
    kwin_close_request(w);
    return 0;
  case KH_DESTROY: khost->quit_post(0); return 0;
  case KH_KEYDOWN:
  case KH_SYSKEYDOWN: return kwin_on_key(w, win, msg, first, second);
  case KH_CHAR: return kwin_on_char(w, win, msg, first, second);
  default: return khost->message_default(win, msg, first, second);
  }
}
