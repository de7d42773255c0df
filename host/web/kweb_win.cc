// The web backend's host side: windows, classes and message queues in
// memory, each window served by its own host thread (a Web Worker), as the
// headless backend serves them. A paint copies the buffer into the window's
// frame, which the page shows on its next animation frame. The page posts
// key-downs and closes into the queues (kweb_page.cc) and never waits for
// room: its thread must keep serving the user and the frames, so input
// beyond a full queue is dropped, as a busy desktop drops it. A synchronous
// paint request is not queued: like a sent message it is served before the
// queue, and its waiter is woken when the window is destroyed or its thread
// ends, so it never waits on a thread that will not paint.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/khost_class.h"
#include "host/khost_thread.h"
#include "host/web/khost_web.h"
#include "host/web/kweb_win.h"

namespace {

// Host threads can still be waiting on a window's condition variables when
// the program ends; the table is never destroyed under them.
union kweb_win_table {
  kweb_win w[KHOST_SLOTS];
  kweb_win_table() : w{} {}
  ~kweb_win_table() {}
};
kweb_win_table kweb_wins_store;

std::atomic<int> kweb_nthreads;     // host threads started and not yet returned
thread_local kweb_win* kweb_mine;   // the window the calling host thread owns
thread_local int32_t kweb_mine_gen; // and which of its slot's windows it is

kweb_win* kweb_of(khwnd h) {
  return reinterpret_cast<kweb_win*>(h);
}
khwnd kweb_handle(kweb_win* x) {
  return reinterpret_cast<khwnd>(x);
}

// ---- threads ----

// A thread that ends takes its window with it, as a desktop does; by then
// its slot may hold the next window already, which is left alone.
void kweb_thread_end() {
  kweb_win* x = kweb_mine;
  if (x == nullptr) return;
  kweb_lock l(x->mu);
  if (x->gen != kweb_mine_gen) return;
  x->live = false;
  x->ended = true;
  x->paint_cv.notify_all();
  kweb_wake();
}

int kweb_thread_start(khost_entry entry, kwin* rec) {
  return khost_thread_start(entry, rec, kweb_thread_end, &kweb_nthreads);
}

// ---- windows, on their own thread ----

void kweb_begin(kweb_win* x, kwinproc proc, const char* title, int32_t w, int32_t h) {
  x->q_head = 0;
  x->q_n = 0;
  x->proc = proc;
  std::snprintf(x->title, sizeof x->title, "%s", title);
  x->cw = w;
  x->ch = h;
  x->live = true;
  x->quit = false;
  x->ended = false;
  x->paint_req = x->paint_taken = x->paint_done = 0;
  x->paints = 0;
  x->fw = x->fh = 0;
}

khwnd kweb_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS) return nullptr;
  kwinproc proc = khost_class_proc(cls);
  if (proc == nullptr) return nullptr;
  kweb_win* x = &kweb_wins[slot];
  {
    kweb_lock l(x->mu);
    if (x->live) return nullptr;
    kweb_begin(x, proc, title, w, h);
    kweb_mine_gen = ++x->gen;
  }
  kweb_mine = x;
  kweb_wake();
  return kweb_handle(x);
}

void kweb_window_show(khwnd win) {
  kweb_of(win)->proc(win, KH_PAINT, 0, 0);
}

// Served in this order: the quit, a synchronous paint, the oldest posted
// message. A key-down's character is kept for translate.
int kweb_message_get(khmsg* msg) {
  kweb_win* x = kweb_mine;
  if (x == nullptr) return -1;
  kweb_lock l(x->mu);
  x->text = 0;
  for (;;) {
    if (x->quit) {
      x->ended = true;
      x->paint_cv.notify_all();
      return 0;
    }
    if (x->live && x->paint_req > x->paint_done) {
      x->paint_taken = x->paint_req;
      *msg = khmsg{kweb_handle(x), KH_PAINT, 0, 0};
      return 1;
    }
    if (x->q_n > 0) {
      kweb_in in = x->q[x->q_head];
      x->q_head = (x->q_head + 1) % KWEB_QCAP;
      x->q_n--;
      x->text = in.text;
      *msg = khmsg{kweb_handle(x), in.type, in.first, in.state};
      return 1;
    }
    x->msg_cv.wait(l);
  }
}

// The character of a key-down comes next, ahead of anything queued after
// it; a system key (Alt) types none, as on the desktop.
void kweb_message_translate(const khmsg* msg) {
  kweb_win* x = kweb_of(msg->win);
  if (msg->type != KH_KEYDOWN || x != kweb_mine || x->text == 0) return;
  uint32_t c = x->text;
  x->text = 0;
  kweb_lock l(x->mu);
  if (x->q_n >= KWEB_QCAP) return;
  x->q_head = (x->q_head + KWEB_QCAP - 1) % KWEB_QCAP;
  x->q[x->q_head] = kweb_in{KH_CHAR, c, msg->state, 0};
  x->q_n++;
}

bool kweb_live(kweb_win* x) {
  kweb_lock l(x->mu);
  return x->live;
}

// Paints for the synchronous request taken into paint_taken and answers it.
intptr_t kweb_paint_answer(kweb_win* x) {
  intptr_t r = kweb_live(x) ? x->proc(kweb_handle(x), KH_PAINT, 0, 0) : 0;
  kweb_lock l(x->mu);
  x->paint_done = x->paint_taken;
  x->paint_cv.notify_all();
  return r;
}

// Messages still queued for a destroyed window are discarded.
intptr_t kweb_message_dispatch(const khmsg* msg) {
  kweb_win* x = kweb_of(msg->win);
  if (msg->type == KH_PAINT) return kweb_paint_answer(x);
  if (!kweb_live(x)) return 0;
  x->state = msg->state;
  return x->proc(msg->win, msg->type, msg->first, 0);
}

// True when the user's close of the window waits in its queue.
bool kweb_close_queued(const kweb_win* x) {
  for (int32_t i = 0; i < x->q_n; i++)
    if (x->q[(x->q_head + i) % KWEB_QCAP].type == KH_CLOSE) return true;
  return false;
}

// The whole slice unless a paint comes: a wait for room counts slices.
bool kweb_serve_ms(int32_t ms) {
  kweb_win* x = kweb_mine;
  if (x == nullptr) return false;
  bool paint, close;
  {
    kweb_lock l(x->mu);
    x->msg_cv.wait_for(l, std::chrono::milliseconds(ms),
                       [x] { return x->live && x->paint_req > x->paint_done; });
    paint = x->live && x->paint_req > x->paint_done;
    close = kweb_close_queued(x);
    if (paint) x->paint_taken = x->paint_req;
  }
  if (paint) kweb_paint_answer(x);
  return close;
}

intptr_t kweb_message_default(khwnd win, uint32_t msg, uintptr_t, intptr_t) {
  if (msg != KH_CLOSE) return 0;
  kweb_win* x = kweb_of(win);
  {
    kweb_lock l(x->mu);
    if (!x->live) return 0;
    x->live = false;
    x->paint_cv.notify_all();
  }
  kweb_wake();
  x->proc(win, KH_DESTROY, 0, 0);
  return 0;
}

void kweb_quit_post(int) {
  kweb_win* x = kweb_mine;
  if (x == nullptr) return;
  kweb_lock l(x->mu);
  x->quit = true;
  x->msg_cv.notify_all();
  x->paint_cv.notify_all();
}

uint32_t kweb_key_state() {
  return kweb_mine != nullptr ? kweb_mine->state : 0;
}

void kweb_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  kweb_win* x = kweb_of(win);
  int64_t n = int64_t(w) * h;
  kweb_lock l(x->mu);
  if (n > x->frame_cap) {
    void* p = std::realloc(x->frame, size_t(n) * 4);
    if (p == nullptr) return;
    x->frame = static_cast<uint32_t*>(p);
    x->frame_cap = n;
  }
  if (n > 0) khost_buffer_copy(x->frame, pix, n);
  x->fw = w;
  x->fh = h;
  x->paints++;
  l.unlock();
  kweb_wake();
}

// ---- the kernel thread ----

void kweb_repaint_sync(khwnd win) {
  kweb_win* x = kweb_of(win);
  kweb_lock l(x->mu);
  if (!x->live || x->quit || x->ended) return;
  int64_t ticket = ++x->paint_req;
  x->msg_cv.notify_all();
  while (x->paint_done < ticket && x->live && !x->quit && !x->ended) x->paint_cv.wait(l);
}

void kweb_close_post(khwnd win) {
  kweb_post(int32_t(kweb_of(win) - kweb_wins), kweb_in{KH_CLOSE, 0, 0, 0});
}

} // namespace

kweb_win (&kweb_wins)[KHOST_SLOTS] = kweb_wins_store.w;

int32_t kweb_post(int32_t slot, kweb_in in) {
  if (slot < 0 || slot >= KHOST_SLOTS) return -1;
  kweb_win* x = &kweb_wins[slot];
  kweb_lock l(x->mu);
  if (!x->live) return -1;
  if (x->q_n >= KWEB_QCAP) return 1;
  x->q[(x->q_head + x->q_n) % KWEB_QCAP] = in;
  x->q_n++;
  x->msg_cv.notify_all();
  return 0;
}

const khost_ops khost_web = {
    "web",
    kweb_thread_start,
    khost_class_register,
    khost_class_unregister,
    kweb_window_create,
    kweb_window_show,
    kweb_message_get,
    kweb_message_translate,
    kweb_message_dispatch,
    kweb_message_default,
    kweb_quit_post,
    kweb_key_state,
    kweb_paint,
    kweb_repaint_sync,
    kweb_close_post,
    kweb_serve_ms,
};
