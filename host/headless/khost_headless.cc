// The headless backend: a host without a display. Each window slot has one
// static record holding the window's message queue, its frame (the last
// paint: what a screen would show) and its flags. Window classes are names
// in a small table. Host threads are detached pthreads, each owning the one
// window it created, exactly as on a real desktop.
//
// The queue is bounded. Key input that finds KHL_QKEYS messages queued
// waits up to KHL_KEY_WAIT_MS for the window's thread to make room, then is
// dropped, the way a busy host drops input; a driver typing faster than the
// window takes keys is slowed, never stopped for ever. The wait outlasts
// the longest a window procedure waits for room in a full key ring (3 s),
// so the queue keeps every key that the ring will take. The places above
// KHL_QKEYS are kept for the character of a key-down being handled and for
// closes, so a close is lost only when several closes already wait and the
// window will close anyway. A synchronous paint request is not queued:
// like a sent message it is served before the queue, and its waiter is woken
// when the window is destroyed or its thread ends, so it never waits on a
// thread that will not paint.
#include "host/headless/khost_headless.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/khost_class.h"
#include "host/khost_start.h"
#include "host/khost_thread.h"

namespace {

constexpr int KHL_QCAP = 264;         // messages a window's queue holds
constexpr int KHL_QKEYS = 256;        // key input finding this many queued waits for room
constexpr int KHL_KEY_WAIT_MS = 5000; // host time a key input waits for room

struct khl_win {
  std::mutex mu;                    // guards every field below except `state`
  std::condition_variable msg_cv;   // the window's thread waits for a message
  std::condition_variable room_cv;  // key input waits for a place in the queue
  std::condition_variable paint_cv; // repaint_sync waits for its paint
  khmsg q[KHL_QCAP];                // posted messages, oldest at q_head
  int32_t q_head;
  int32_t q_n;
  kwinproc proc;                   // the window procedure of its class
  char title[KHOST_TITLE];         // caption
  uint32_t gen;                    // windows created in this slot so far
  bool used;                       // the slot has had a window in this run
  bool live;                       // created and not destroyed
  bool quit;                       // quit posted: message_get returns 0
  bool ended;                      // the thread's message loop has ended
  int64_t paint_req;               // synchronous paints asked for
  int64_t paint_taken;             // the request the thread is painting
  std::atomic<int64_t> paint_done; // the last request painted (under mu; the spin reads it without)
  int64_t paints;                  // paints of this window
  uint32_t* frame;                 // last painted buffer, fw x fh; kept after the end
  int64_t frame_cap;               // pixels frame has room for
  int32_t fw;
  int32_t fh;
  uint32_t state; // owner thread: key state of the message being handled
};

// Host threads can still be waiting on a window's condition variables when
// the program returns from main; the table is never destroyed under them.
union khl_win_table {
  khl_win w[KHOST_SLOTS];
  khl_win_table() : w{} {}
  ~khl_win_table() {}
};
khl_win_table khl_wins_store;
khl_win (&khl_wins)[KHOST_SLOTS] = khl_wins_store.w;
std::atomic<int> khl_fail_n;        // window creations still to fail
std::atomic<int> khl_nthreads;      // host threads started and not yet returned
thread_local khl_win* khl_mine;     // the window the calling host thread owns
thread_local uint32_t khl_mine_gen; // and which of its slot's windows it is

khl_win* khl_of(khwnd h) {
  return reinterpret_cast<khl_win*>(h);
}
khwnd khl_handle(khl_win* x) {
  return reinterpret_cast<khwnd>(x);
}

using khl_lock = std::unique_lock<std::mutex>;

// ---- threads ----

// A thread that ends takes its window with it, as a desktop does; by then
// its slot may hold the next window already, which is left alone.
void khl_thread_end() {
  khl_win* x = khl_mine;
  if (x == nullptr) return;
  khl_lock l(x->mu);
  if (x->gen != khl_mine_gen) return;
  x->live = false;
  x->ended = true;
  x->paint_cv.notify_all();
  x->room_cv.notify_all();
}

} // namespace

int khl_thread_start(khost_entry entry, kwin* rec) {
  return khost_thread_start(entry, rec, khl_thread_end, &khl_nthreads);
}

// ---- windows, on their own thread ----

namespace {

bool khl_take_failure() {
  int n = khl_fail_n.load();
  while (n > 0 && !khl_fail_n.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

// A new window in its slot; the previous window's frame memory is reused.
void khl_win_begin(khl_win* x, kwinproc proc, const char* title) {
  x->q_head = 0;
  x->q_n = 0;
  x->proc = proc;
  std::snprintf(x->title, sizeof x->title, "%s", title);
  x->used = true;
  x->live = true;
  x->quit = false;
  x->ended = false;
  x->paint_req = x->paint_taken = x->paint_done = 0;
  x->paints = 0;
  x->fw = x->fh = 0;
}

} // namespace

// The client area is the buffer's size exactly: nothing resizes a headless
// window, so w and h only matter to paints.
khwnd khl_window_create(const char* cls, const char* title, int32_t, int32_t, int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS || khl_take_failure()) return nullptr;
  kwinproc proc = khost_class_proc(cls);
  if (proc == nullptr) return nullptr;
  khl_win* x = &khl_wins[slot];
  {
    khl_lock l(x->mu);
    if (x->live) return nullptr;
    khl_win_begin(x, proc, title);
    khl_mine_gen = ++x->gen;
  }
  khl_mine = x;
  return khl_handle(x);
}

void khl_window_show(khwnd win) {
  khl_of(win)->proc(win, KH_PAINT, 0, 0);
}

// Under mu.
bool khl_paint_waits(const khl_win* x) {
  return x->live && x->paint_req > x->paint_done;
}

// Under mu: a close waits among the queued messages.
bool khl_close_queued(const khl_win* x) {
  for (int32_t i = 0; i < x->q_n; i++)
    if (x->q[(x->q_head + i) % KHL_QCAP].type == KH_CLOSE) return true;
  return false;
}

// Served in this order: the quit, a synchronous paint, the oldest posted
// message.
int khl_message_get(khmsg* msg) {
  khl_win* x = khl_mine;
  if (x == nullptr) return -1;
  khl_lock l(x->mu);
  for (;;) {
    if (x->quit) {
      x->ended = true;
      x->paint_cv.notify_all();
      return 0;
    }
    if (khl_paint_waits(x)) {
      x->paint_taken = x->paint_req;
      *msg = khmsg{khl_handle(x), KH_PAINT, 0, 0};
      return 1;
    }
    if (x->q_n > 0) {
      *msg = x->q[x->q_head];
      x->q_head = (x->q_head + 1) % KHL_QCAP;
      x->q_n--;
      x->room_cv.notify_all();
      return 1;
    }
    x->msg_cv.wait(l);
  }
}

// The character of a key-down comes next, ahead of anything queued after it.
void khl_message_translate(const khmsg* msg) {
  if (msg->type != KH_KEYDOWN) return;
  uint32_t c = khl_translate(msg->first, msg->state);
  if (c == 0) return;
  khl_win* x = khl_of(msg->win);
  khl_lock l(x->mu);
  if (x->q_n >= KHL_QCAP) return;
  x->q_head = (x->q_head + KHL_QCAP - 1) % KHL_QCAP;
  x->q[x->q_head] = khmsg{msg->win, KH_CHAR, c, msg->state};
  x->q_n++;
}

namespace {

bool khl_live(khl_win* x) {
  khl_lock l(x->mu);
  return x->live;
}

// Paints for the synchronous request taken into paint_taken and answers it.
intptr_t khl_paint_answer(khl_win* x) {
  intptr_t r = khl_live(x) ? x->proc(khl_handle(x), KH_PAINT, 0, 0) : 0;
  khl_lock l(x->mu);
  x->paint_done = x->paint_taken;
  x->paint_cv.notify_all();
  return r;
}

} // namespace

// Messages still queued for a destroyed window are discarded.
intptr_t khl_message_dispatch(const khmsg* msg) {
  khl_win* x = khl_of(msg->win);
  if (msg->type == KH_PAINT) return khl_paint_answer(x);
  if (!khl_live(x)) return 0;
  x->state = msg->state;
  return x->proc(msg->win, msg->type, msg->first, 0);
}

bool khl_serve_ms(int32_t ms) {
  khl_win* x = khl_mine;
  if (x == nullptr) return false;
  bool paint, close;
  {
    khl_lock l(x->mu);
    // The whole slice unless a paint comes: a wait for room counts slices.
    x->msg_cv.wait_for(l, std::chrono::milliseconds(ms), [x] { return khl_paint_waits(x); });
    paint = khl_paint_waits(x);
    close = khl_close_queued(x);
    if (paint) x->paint_taken = x->paint_req;
  }
  if (paint) khl_paint_answer(x);
  return close;
}

intptr_t khl_message_default(khwnd win, uint32_t msg, uintptr_t, intptr_t) {
  if (msg != KH_CLOSE) return 0;
  khl_win* x = khl_of(win);
  {
    khl_lock l(x->mu);
    if (!x->live) return 0;
    x->live = false;
    x->paint_cv.notify_all();
    x->room_cv.notify_all();
  }
  x->proc(win, KH_DESTROY, 0, 0);
  return 0;
}

void khl_quit_post(int) {
  khl_win* x = khl_mine;
  if (x == nullptr) return;
  khl_lock l(x->mu);
  x->quit = true;
  x->msg_cv.notify_all();
  x->paint_cv.notify_all();
}

uint32_t khl_key_state() {
  return khl_mine != nullptr ? khl_mine->state : 0;
}

void khl_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  khl_win* x = khl_of(win);
  int64_t n = static_cast<int64_t>(w) * h;
  khl_lock l(x->mu);
  if (n > x->frame_cap) {
    void* p = std::realloc(x->frame, static_cast<size_t>(n) * 4);
    if (p == nullptr) return;
    x->frame = static_cast<uint32_t*>(p);
    x->frame_cap = n;
  }
  if (n > 0) khost_buffer_copy(x->frame, pix, n);
  x->fw = w;
  x->fh = h;
  x->paints++;
}

// ---- the kernel thread and the driver ----

// The waiter spins a moment for the paint before it blocks (khost_spin).
// A paint seen by the spin returns at once, without the lock, which the
// thread that painted may still hold: its store of paint_done (sequentially
// consistent, after the paint) and the spin's acquire load order the paint
// before the return, as the lock would.
void khl_repaint_sync(khwnd win) {
  khl_win* x = khl_of(win);
  khl_lock l(x->mu);
  if (!x->live || x->quit || x->ended) return;
  int64_t ticket = ++x->paint_req;
  x->msg_cv.notify_all();
  l.unlock();
  if (khost_spin([x, ticket] { return x->paint_done.load(std::memory_order_acquire) >= ticket; }))
    return;
  l.lock();
  while (x->paint_done < ticket && x->live && !x->quit && !x->ended) x->paint_cv.wait(l);
}

namespace {

// Queues a message for the slot's live window; -1 when it has none. Key
// input waits a bounded time for room below KHL_QKEYS and is then dropped;
// anything else is dropped only beyond KHL_QCAP.
int khl_post(int slot, uint32_t type, uint32_t first, uint32_t state, bool key) {
  if (slot < 0 || slot >= KHOST_SLOTS) return -1;
  khl_win* x = &khl_wins[slot];
  khl_lock l(x->mu);
  if (key)
    x->room_cv.wait_for(l, std::chrono::milliseconds(KHL_KEY_WAIT_MS),
                        [x] { return !x->live || x->q_n < KHL_QKEYS; });
  if (!x->live) return -1;
  if (x->q_n >= (key ? KHL_QKEYS : KHL_QCAP)) return 0;
  x->q[(x->q_head + x->q_n) % KHL_QCAP] = khmsg{khl_handle(x), type, first, state};
  x->q_n++;
  x->msg_cv.notify_all();
  return 0;
}

} // namespace

void khl_close_post(khwnd win) {
  khl_post(static_cast<int>(khl_of(win) - khl_wins), KH_CLOSE, 0, 0, false);
}

// ---- the US layout ----

namespace {

struct khl_pair {
  uint32_t vk;
  char plain;
  char shifted;
};

// Punctuation keys of a US keyboard by virtual-key code.
constexpr khl_pair khl_oem[] = {
    {186, ';', ':'},  {187, '=', '+'}, {188, ',', '<'},  {189, '-', '_'},
    {190, '.', '>'},  {191, '/', '?'}, {192, '`', '~'},  {219, '[', '{'},
    {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'},
};
constexpr const char* khl_shifted_digits = ")!@#$%^&*(";

// AltGr (left Ctrl with right Alt) on a German keyboard, by virtual key.
constexpr khl_pair khl_altgr[] = {
    {'Q', '@', 0}, {'7', '{', 0},  {'8', '[', 0}, {'9', ']', 0},
    {'0', '}', 0}, {219, '\\', 0}, {187, '~', 0}, {226, '|', 0},
};

uint32_t khl_plain(uint32_t vk, bool shift, bool caps) {
  if (vk >= 'A' && vk <= 'Z') return shift != caps ? vk : vk + 32;
  if (vk >= '0' && vk <= '9') return shift ? khl_shifted_digits[vk - '0'] : vk;
  switch (vk) {
  case VK_SPACE: return ' ';
  case VK_RETURN: return 13;
  case VK_BACK: return 8;
  case VK_TAB: return 9;
  case VK_ESCAPE: return 27;
  default: break;
  }
  for (const khl_pair& p : khl_oem)
    if (p.vk == vk) return static_cast<uint32_t>(shift ? p.shifted : p.plain);
  return 0;
}

uint32_t khl_altgr_char(uint32_t vk) {
  for (const khl_pair& p : khl_altgr)
    if (p.vk == vk) return static_cast<uint32_t>(p.plain);
  return 0;
}

} // namespace

// With Ctrl, a letter types its control character and Space (without
// Shift) a space, as the US layout's Ctrl column has it.
uint32_t khl_ctrl_char(uint32_t vk, uint32_t mods) {
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 1;
  return vk == VK_SPACE && (mods & (KM_LSHIFT | KM_RSHIFT)) == 0 ? ' ' : 0;
}

uint32_t khl_translate(uint32_t vk, uint32_t mods) {
  if ((mods & KM_LCTRL) && (mods & KM_RALT)) return khl_altgr_char(vk);
  if (mods & (KM_LALT | KM_RALT)) return 0;
  if (mods & (KM_LCTRL | KM_RCTRL)) return khl_ctrl_char(vk, mods);
  return khl_plain(vk, (mods & (KM_LSHIFT | KM_RSHIFT)) != 0, (mods & KM_CAPSLOCK) != 0);
}

int khl_char_key(char c, uint32_t* vk, uint32_t* mods) {
  *vk = 0;
  *mods = 0;
  if (c >= 'a' && c <= 'z') *vk = static_cast<uint32_t>(c - 32);
  if (c >= 'A' && c <= 'Z') *vk = static_cast<uint32_t>(c), *mods = KM_LSHIFT;
  if ((c >= '0' && c <= '9') || c == ' ') *vk = static_cast<uint32_t>(c);
  const char* d = c != 0 ? std::strchr(khl_shifted_digits, c) : nullptr;
  if (d != nullptr) *vk = static_cast<uint32_t>('0' + (d - khl_shifted_digits)), *mods = KM_LSHIFT;
  for (const khl_pair& p : khl_oem) {
    if (p.plain == c) *vk = p.vk;
    if (p.shifted == c) *vk = p.vk, *mods = KM_LSHIFT;
  }
  return *vk != 0 ? 1 : 0;
}

int khl_find(const char* title) {
  for (int i = 0; i < KHOST_SLOTS; i++) {
    khl_lock l(khl_wins[i].mu);
    if (khl_wins[i].live && std::strcmp(khl_wins[i].title, title) == 0) return i;
  }
  return -1;
}

int khl_find_prefix(const char* prefix) {
  size_t n = std::strlen(prefix);
  for (int i = 0; i < KHOST_SLOTS; i++) {
    khl_lock l(khl_wins[i].mu);
    if (khl_wins[i].live && std::strncmp(khl_wins[i].title, prefix, n) == 0) return i;
  }
  return -1;
}

// Alt without Ctrl makes a system key, as on a desktop.
int khl_key(int slot, uint32_t vk, uint32_t mods) {
  bool alt = (mods & (KM_LALT | KM_RALT)) != 0, ctrl = (mods & (KM_LCTRL | KM_RCTRL)) != 0;
  return khl_post(slot, alt && !ctrl ? KH_SYSKEYDOWN : KH_KEYDOWN, vk, mods, true);
}

int khl_close(int slot) {
  return khl_post(slot, KH_CLOSE, 0, 0, false);
}

int64_t khl_frame(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h) {
  if (slot < 0 || slot >= KHOST_SLOTS) return -1;
  khl_win* x = &khl_wins[slot];
  khl_lock l(x->mu);
  if (!x->used) return -1;
  int64_t n = static_cast<int64_t>(x->fw) * x->fh;
  if (n > cap) n = cap;
  if (out != nullptr && n > 0) std::memcpy(out, x->frame, static_cast<size_t>(n) * 4);
  if (w != nullptr) *w = x->fw;
  if (h != nullptr) *h = x->fh;
  return x->paints;
}

void khl_title(int slot, char* out) {
  out[0] = 0;
  if (slot < 0 || slot >= KHOST_SLOTS) return;
  khl_lock l(khl_wins[slot].mu);
  if (khl_wins[slot].live) std::snprintf(out, KHOST_TITLE, "%s", khl_wins[slot].title);
}

void khl_fail_create(int n) {
  khl_fail_n.store(n);
}

int khl_threads() {
  return khl_nthreads.load();
}

void khl_reset() {
  for (khl_win& x : khl_wins) {
    khl_lock l(x.mu);
    std::free(x.frame);
    x.frame = nullptr;
    x.frame_cap = 0;
    khl_win_begin(&x, nullptr, "");
    x.used = false;
    x.live = false;
  }
  khost_class_reset();
  khl_fail_n.store(0);
}

constinit const khost_ops khost_headless = {
    "headless",
    khl_thread_start,
    khost_class_register,
    khost_class_unregister,
    khl_window_create,
    khl_window_show,
    khl_message_get,
    khl_message_translate,
    khl_message_dispatch,
    khl_message_default,
    khl_quit_post,
    khl_key_state,
    khl_paint,
    khl_repaint_sync,
    khl_close_post,
    khl_serve_ms,
};

namespace {

bool khl_never() {
  return false; // only when asked
}

int khl_start(char*, size_t) {
  return 0;
}

} // namespace

const khost_backend khost_headless_row = {"headless", "--headless", khl_never, khl_start,
                                          &khost_headless};
