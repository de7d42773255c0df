// The window store's windows. Each window slot has one static record
// holding the window's message queue, its frame (the last paint: what a
// screen would show) and its flags. Host threads are detached, each owning
// the one window it created.
//
// The queue is bounded. Key input that finds KST_QKEYS messages queued
// waits (KST_WAIT) or is dropped (KST_DROP). The wait outlasts the longest
// a window procedure waits for room in a full key ring (3 s), so the queue
// keeps every key that the ring will take. The places above KST_QKEYS are
// kept for the character of a key-down being handled and for closes, so a
// close is lost only when several closes already wait and the window will
// close anyway. A synchronous paint request is not queued: like a sent
// message it is served before the queue, and its waiter is woken when the
// window is destroyed or its thread ends, so it never waits on a thread
// that will not paint.
#include "host/store/kstore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/khost_class.h"
#include "host/khost_queue.h"
#include "host/khost_thread.h"

void (*kst_watch)();

namespace {

// One posted message: what the window's thread gets, and the character a
// key-down types, which translate puts next.
struct kst_in {
  uint32_t type;  // KH_*
  uint32_t first; // virtual-key or character code
  uint32_t state; // KM_* bits
  uint32_t text;  // character 32..126 a key-down types, or 0
};

struct kst_win {
  std::mutex mu;                    // guards every field below but the owner's
  std::condition_variable msg_cv;   // the window's thread waits for a message
  std::condition_variable room_cv;  // key input waits for a place in the queue
  std::condition_variable paint_cv; // repaint_sync waits for its paint
  khost_queue<kst_in, KST_QCAP> q;  // posted messages
  kwinproc proc;                    // the window procedure of its class
  char title[KHOST_TITLE];          // caption
  int32_t cw, ch;                   // client area at creation
  uint32_t gen;                     // windows created in this slot so far
  bool used;                        // the slot has had a window in this run
  bool live;                        // created and not destroyed
  bool quit;                        // quit posted: message_get returns 0
  bool ended;                       // the thread's message loop has ended
  int64_t paint_req;                // synchronous paints asked for
  int64_t paint_taken;              // the request the thread is painting
  std::atomic<int64_t> paint_done; // the last request painted (under mu; the spin reads it without)
  int64_t paints;                  // paints of this window
  uint32_t* frame;                 // last painted buffer, fw x fh; kept after the end
  int64_t frame_cap;               // pixels frame has room for
  int32_t fw;
  int32_t fh;
  int32_t every_ms;                           // host ms between the loop's own paints; 0 none
  std::chrono::steady_clock::time_point next; // the loop's next own paint
  // The owner thread's, outside mu.
  uint32_t state; // key state of the message being handled
  uint32_t text;  // character of the key-down being handled, for translate
};

// Host threads can still be waiting on a window's condition variables when
// the program returns from main; the table is never destroyed under them.
union kst_win_table {
  kst_win w[KHOST_SLOTS];
  kst_win_table() : w{} {}
  ~kst_win_table() {}
};
kst_win_table kst_wins_store;
kst_win (&kst_wins)[KHOST_SLOTS] = kst_wins_store.w;
std::atomic<int> kst_fail_n;        // window creations still to fail
std::atomic<int> kst_nthreads;      // host threads started and not yet returned
thread_local kst_win* kst_mine;     // the window the calling host thread owns
thread_local uint32_t kst_mine_gen; // and which of its slot's windows it is

kst_win* kst_of(khwnd h) {
  return reinterpret_cast<kst_win*>(h);
}
khwnd kst_handle(kst_win* x) {
  return reinterpret_cast<khwnd>(x);
}

using kst_lock = std::unique_lock<std::mutex>;

void kst_changed() {
  if (kst_watch != nullptr) kst_watch();
}

// ---- threads ----

// A thread that ends takes its window with it, as a desktop does; by then
// its slot may hold the next window already, which is left alone.
void kst_thread_end() {
  kst_win* x = kst_mine;
  if (x == nullptr) return;
  {
    kst_lock l(x->mu);
    if (x->gen != kst_mine_gen) return;
    x->live = false;
    x->ended = true;
    x->paint_cv.notify_all();
    x->room_cv.notify_all();
  }
  kst_changed();
}

bool kst_take_failure() {
  int n = kst_fail_n.load();
  while (n > 0 && !kst_fail_n.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

// A new window in its slot; the previous window's frame memory is reused.
void kst_begin(kst_win* x, kwinproc proc, const char* title, int32_t w, int32_t h) {
  x->q.clear();
  x->proc = proc;
  std::snprintf(x->title, sizeof x->title, "%s", title);
  x->cw = w;
  x->ch = h;
  x->used = true;
  x->live = true;
  x->quit = false;
  x->ended = false;
  x->paint_req = x->paint_taken = x->paint_done = 0;
  x->paints = 0;
  x->fw = x->fh = 0;
  x->every_ms = 0;
}

// Under mu.
bool kst_paint_waits(const kst_win* x) {
  return x->live && x->paint_req > x->paint_done;
}

bool kst_live(kst_win* x) {
  kst_lock l(x->mu);
  return x->live;
}

// Paints for the synchronous request taken into paint_taken and answers it.
intptr_t kst_paint_answer(kst_win* x) {
  intptr_t r = kst_live(x) ? x->proc(kst_handle(x), KH_PAINT, 0, 0) : 0;
  kst_lock l(x->mu);
  x->paint_done = x->paint_taken;
  x->paint_cv.notify_all();
  return r;
}

// Queues a message for the slot's live window: 0 queued, 1 dropped, -1 no
// live window. Key input finding KST_QKEYS queued waits a bounded time for
// room (KST_WAIT) or is dropped at once (KST_DROP); anything else is
// dropped only beyond KST_QCAP.
int kst_post(int slot, kst_in in, bool key, int32_t room) {
  if (slot < 0 || slot >= KHOST_SLOTS) return -1;
  kst_win* x = &kst_wins[slot];
  kst_lock l(x->mu);
  if (key && room == KST_WAIT)
    x->room_cv.wait_for(l, std::chrono::milliseconds(KST_KEY_WAIT_MS),
                        [x] { return !x->live || x->q.n < KST_QKEYS; });
  if (!x->live) return -1;
  if (x->q.n >= (key ? KST_QKEYS : KST_QCAP)) return 1;
  x->q.push(in);
  x->msg_cv.notify_all();
  return 0;
}

} // namespace

int kst_thread_start(khost_entry entry, kwin* rec) {
  return khost_thread_start(entry, rec, kst_thread_end, &kst_nthreads);
}

// ---- windows, on their own thread ----

khwnd kst_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS || kst_take_failure()) return nullptr;
  kwinproc proc = khost_class_proc(cls);
  if (proc == nullptr) return nullptr;
  kst_win* x = &kst_wins[slot];
  {
    kst_lock l(x->mu);
    if (x->live) return nullptr;
    kst_begin(x, proc, title, w, h);
    kst_mine_gen = ++x->gen;
  }
  kst_mine = x;
  kst_changed();
  return kst_handle(x);
}

void kst_window_show(khwnd win) {
  kst_of(win)->proc(win, KH_PAINT, 0, 0);
}

// The loop's own paint when it is due, the next one every_ms after it (or
// after now, when the loop fell behind). Under mu.
bool kst_own_paint_due(kst_win* x) {
  if (x->every_ms <= 0 || !x->live) return false;
  auto now = std::chrono::steady_clock::now();
  if (now < x->next) return false;
  x->next += std::chrono::milliseconds(x->every_ms);
  if (x->next <= now) x->next = now + std::chrono::milliseconds(x->every_ms);
  return true;
}

// Served in this order: the quit, a synchronous paint, the oldest posted
// message, the loop's own paint when due. A key-down's character is kept
// for translate.
int kst_message_get(khmsg* msg) {
  kst_win* x = kst_mine;
  if (x == nullptr) return -1;
  kst_lock l(x->mu);
  x->text = 0;
  for (;;) {
    if (x->quit) {
      x->ended = true;
      x->paint_cv.notify_all();
      return 0;
    }
    if (kst_paint_waits(x)) {
      x->paint_taken = x->paint_req;
      *msg = khmsg{kst_handle(x), KH_PAINT, 0, 0};
      return 1;
    }
    if (x->q.n > 0) {
      kst_in in = x->q.pop();
      x->room_cv.notify_all();
      x->text = in.type == KH_KEYDOWN ? in.text : 0;
      *msg = khmsg{kst_handle(x), in.type, in.first, in.state};
      return 1;
    }
    if (kst_own_paint_due(x)) {
      *msg = khmsg{kst_handle(x), KH_PAINT, 0, 0};
      return 1;
    }
    if (x->every_ms > 0 && x->live)
      x->msg_cv.wait_until(l, x->next);
    else
      x->msg_cv.wait(l);
  }
}

void kst_repaint_every(int32_t ms) {
  kst_win* x = kst_mine;
  if (x == nullptr) return;
  kst_lock l(x->mu);
  x->every_ms = ms > 0 ? ms : 0;
  x->next = std::chrono::steady_clock::now() + std::chrono::milliseconds(x->every_ms);
}

// The character of a key-down comes next, ahead of anything queued after it.
void kst_message_translate(const khmsg* msg) {
  kst_win* x = kst_of(msg->win);
  if (msg->type != KH_KEYDOWN || x != kst_mine || x->text == 0) return;
  uint32_t c = x->text;
  x->text = 0;
  kst_lock l(x->mu);
  x->q.push_front(kst_in{KH_CHAR, c, msg->state, 0});
}

// Messages still queued for a destroyed window are discarded.
intptr_t kst_message_dispatch(const khmsg* msg) {
  kst_win* x = kst_of(msg->win);
  if (msg->type == KH_PAINT) return kst_paint_answer(x);
  if (!kst_live(x)) return 0;
  x->state = msg->state;
  return x->proc(msg->win, msg->type, msg->first, 0);
}

bool kst_serve_ms(int32_t ms) {
  kst_win* x = kst_mine;
  if (x == nullptr) return false;
  bool paint, close;
  {
    kst_lock l(x->mu);
    // The whole slice unless a paint comes: a wait for room counts slices.
    x->msg_cv.wait_for(l, std::chrono::milliseconds(ms), [x] { return kst_paint_waits(x); });
    paint = kst_paint_waits(x);
    close = x->q.holds(KH_CLOSE);
    if (paint) x->paint_taken = x->paint_req;
  }
  if (paint) kst_paint_answer(x);
  return close;
}

intptr_t kst_message_default(khwnd win, uint32_t msg, uintptr_t, intptr_t) {
  if (msg != KH_CLOSE) return 0;
  kst_win* x = kst_of(win);
  {
    kst_lock l(x->mu);
    if (!x->live) return 0;
    x->live = false;
    x->paint_cv.notify_all();
    x->room_cv.notify_all();
  }
  kst_changed();
  x->proc(win, KH_DESTROY, 0, 0);
  return 0;
}

void kst_quit_post(int) {
  kst_win* x = kst_mine;
  if (x == nullptr) return;
  kst_lock l(x->mu);
  x->quit = true;
  x->msg_cv.notify_all();
  x->paint_cv.notify_all();
}

uint32_t kst_key_state() {
  return kst_mine != nullptr ? kst_mine->state : 0;
}

namespace {

// Room for a frame of n pixels; false when there is no memory for it.
bool kst_frame_room(kst_win* x, int64_t n) {
  if (n <= x->frame_cap) return true;
  void* p = std::realloc(x->frame, static_cast<size_t>(n) * 4);
  if (p == nullptr) return false;
  x->frame = static_cast<uint32_t*>(p);
  x->frame_cap = n;
  return true;
}

// Keeps pix as the window's frame: whole, or where x0 is given (a buffer of
// the frame's size) only the spans that may differ.
void kst_keep(khwnd win, const uint32_t* pix, int32_t w, int32_t h, const int16_t* x0,
              const int16_t* x1) {
  kst_win* x = kst_of(win);
  int64_t n = static_cast<int64_t>(w) * h;
  {
    kst_lock l(x->mu);
    if (!kst_frame_room(x, n)) return;
    if (x0 == nullptr || w != x->fw || h != x->fh) {
      if (n > 0) khost_buffer_copy(x->frame, pix, n);
    } else {
      for (int32_t r = 0; r < h; r++) {
        int32_t a = x0[r] > 0 ? x0[r] : 0, b = x1[r] < w ? x1[r] : w;
        int64_t at = static_cast<int64_t>(r) * w + a;
        if (a < b) khost_buffer_copy(x->frame + at, pix + at, b - a);
      }
    }
    x->fw = w;
    x->fh = h;
    x->paints++;
  }
  kst_changed();
}

} // namespace

void kst_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  kst_keep(win, pix, w, h, nullptr, nullptr);
}

void kst_paint_spans(khwnd win, const uint32_t* pix, int32_t w, int32_t h, const int16_t* x0,
                     const int16_t* x1) {
  kst_keep(win, pix, w, h, x0, x1);
}

// ---- the kernel thread ----

// The waiter spins a moment for the paint before it blocks (khost_spin).
// A paint seen by the spin returns at once, without the lock, which the
// thread that painted may still hold: its store of paint_done (sequentially
// consistent, after the paint) and the spin's acquire load order the paint
// before the return, as the lock would.
void kst_repaint_sync(khwnd win) {
  kst_win* x = kst_of(win);
  kst_lock l(x->mu);
  if (!x->live || x->quit || x->ended) return;
  int64_t ticket = ++x->paint_req;
  x->msg_cv.notify_all();
  l.unlock();
  if (khost_spin([x, ticket] { return x->paint_done.load(std::memory_order_acquire) >= ticket; }))
    return;
  l.lock();
  while (x->paint_done < ticket && x->live && !x->quit && !x->ended) x->paint_cv.wait(l);
}

void kst_close_post(khwnd win) {
  kst_post(static_cast<int>(kst_of(win) - kst_wins), kst_in{KH_CLOSE, 0, 0, 0}, false, KST_WAIT);
}

// ---- the user's side ----

int kst_post_key(int slot, uint32_t vk, uint32_t mods, uint32_t text, int32_t room) {
  bool alt = (mods & (KM_LALT | KM_RALT)) != 0, ctrl = (mods & (KM_LCTRL | KM_RCTRL)) != 0;
  uint32_t type = alt && !ctrl ? KH_SYSKEYDOWN : KH_KEYDOWN;
  return kst_post(slot, kst_in{type, vk, mods, type == KH_KEYDOWN ? text : 0}, true, room);
}

int kst_key(int slot, uint32_t vk, uint32_t mods) {
  return kst_post_key(slot, vk, mods, kst_translate(vk, mods), KST_WAIT) < 0 ? -1 : 0;
}

int kst_close(int slot) {
  return kst_post(slot, kst_in{KH_CLOSE, 0, 0, 0}, false, KST_WAIT) < 0 ? -1 : 0;
}

// ---- what a screen would show ----

int kst_find(const char* title) {
  for (int i = 0; i < KHOST_SLOTS; i++) {
    kst_lock l(kst_wins[i].mu);
    if (kst_wins[i].live && std::strcmp(kst_wins[i].title, title) == 0) return i;
  }
  return -1;
}

int kst_find_prefix(const char* prefix) {
  size_t n = std::strlen(prefix);
  for (int i = 0; i < KHOST_SLOTS; i++) {
    kst_lock l(kst_wins[i].mu);
    if (kst_wins[i].live && std::strncmp(kst_wins[i].title, prefix, n) == 0) return i;
  }
  return -1;
}

void kst_look_at(int slot, kst_look* out) {
  *out = kst_look{};
  if (slot < 0 || slot >= KHOST_SLOTS) return;
  kst_win* x = &kst_wins[slot];
  kst_lock l(x->mu);
  out->gen = x->gen;
  out->live = x->live;
  out->w = x->cw;
  out->h = x->ch;
  out->paints = x->paints;
  if (x->live) std::memcpy(out->title, x->title, sizeof out->title);
}

int64_t kst_see(int slot, kst_seer see, void* ctx) {
  if (slot < 0 || slot >= KHOST_SLOTS) return -1;
  kst_win* x = &kst_wins[slot];
  kst_lock l(x->mu);
  if (!x->used) return -1;
  if (x->paints > 0) see(ctx, x->frame, x->fw, x->fh);
  return x->paints;
}

namespace {

struct kst_copy {
  uint32_t* out;
  int32_t cap;
  int32_t *w, *h;
};

void kst_copy_frame(void* ctx, const uint32_t* pix, int32_t w, int32_t h) {
  kst_copy* c = static_cast<kst_copy*>(ctx);
  int64_t n = static_cast<int64_t>(w) * h;
  if (n > c->cap) n = c->cap;
  if (c->out != nullptr && n > 0) std::memcpy(c->out, pix, static_cast<size_t>(n) * 4);
  if (c->w != nullptr) *c->w = w;
  if (c->h != nullptr) *c->h = h;
}

} // namespace

int64_t kst_frame(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h) {
  if (w != nullptr) *w = 0;
  if (h != nullptr) *h = 0;
  kst_copy c{out, cap, w, h};
  return kst_see(slot, kst_copy_frame, &c);
}

void kst_title(int slot, char* out) {
  kst_look k;
  kst_look_at(slot, &k);
  std::memcpy(out, k.title, sizeof k.title);
}

constinit const khost_driver kst_driver = {kst_find,  kst_find_prefix, kst_key,
                                           kst_close, kst_frame,       kst_title};

// ---- tests ----

void kst_fail_create(int n) {
  kst_fail_n.store(n);
}

int kst_threads() {
  return kst_nthreads.load();
}

void kst_reset() {
  for (kst_win& x : kst_wins) {
    kst_lock l(x.mu);
    std::free(x.frame);
    x.frame = nullptr;
    x.frame_cap = 0;
    kst_begin(&x, nullptr, "", 0, 0);
    x.used = false;
    x.live = false;
  }
  khost_class_reset();
  kst_fail_n.store(0);
}
