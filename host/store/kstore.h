// The in-memory window store: windows, classes and message queues in
// memory, each window still served by its own host thread, exactly as on a
// real desktop. A paint copies the buffer into the window's frame, which is
// what a screen would show. The headless backend is this store as it is;
// the terminal and the web page are small operations records over it that
// show the frames and feed the queues (host/tty/, host/web/).
//
// Input comes in through the calls below, as the user would give it, from
// any thread but the window's own. Two policies for a full queue: a
// desktop's keyboard waits for room (KST_WAIT: a bounded wait, then the key
// is dropped, so a driver typing faster than the window takes keys is
// slowed, never stopped for ever); a backend with one thread that must keep
// serving the user drops at once (KST_DROP).
#pragma once
#include <cstdint>

#include "host/khost.h"
#include "host/khost_class.h"

constexpr int KST_QCAP = 264;         // messages a window's queue holds
constexpr int KST_QKEYS = 256;        // key input finding this many queued waits or is dropped
constexpr int KST_KEY_WAIT_MS = 5000; // host time a waiting key input waits for room

// What key input does when KST_QKEYS messages are queued already.
enum : int32_t { KST_WAIT = 0, KST_DROP };

// The store's operations, one per field of khost_ops (the classes are
// khost_class_register and khost_class_unregister). A backend built on the
// store names them in a record of its own, which is then constant-
// initialised, whatever the order in which the files start.
int kst_thread_start(khost_entry entry, kwin* rec);
khwnd kst_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot);
void kst_window_show(khwnd win);
int kst_message_get(khmsg* msg);
void kst_message_translate(const khmsg* msg);
intptr_t kst_message_dispatch(const khmsg* msg);
intptr_t kst_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second);
void kst_quit_post(int code);
uint32_t kst_key_state();
void kst_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h);
void kst_paint_spans(khwnd win, const uint32_t* pix, int32_t w, int32_t h, const int16_t* x0,
                     const int16_t* x1);
void kst_repaint_sync(khwnd win);
void kst_close_post(khwnd win);
bool kst_serve_ms(int32_t ms);
void kst_repaint_every(int32_t ms);

// Called, on whatever thread made the change, after a window opens, paints
// or goes: a backend that shows the frames looks again. Set once by that
// backend before the boot; null (the headless case) calls nothing.
extern void (*kst_watch)();

// ---- the user's side ----

// A key-down of `vk` reported with `mods` (KM_* bits), followed by the
// character `text` (0 for none) when the window's thread translates it. Alt without Ctrl makes a
// system key, as on a desktop, whose character is never given. 0 queued, 1 dropped (the queue was
// full), -1 when the slot has no live window.
int kst_post_key(int slot, uint32_t vk, uint32_t mods, uint32_t text, int32_t room);

// A key typed on a US keyboard: kst_post_key with the character its
// translation makes (kst_translate), waiting for room. 0 on success
// (queued, or dropped after the wait), -1 when the slot has no live window.
int kst_key(int slot, uint32_t vk, uint32_t mods);

// The user closes the window: 0 queued, -1 when the slot has no live window.
int kst_close(int slot);

// The character the host's translation makes of a key-down of `vk` with the
// modifier and lock state `mods` (KM_* bits) on a US keyboard (AltGr, left
// Ctrl with right Alt, as a German one); 0 when it makes none.
uint32_t kst_translate(uint32_t vk, uint32_t mods);

// The key, and the Shift it needs, that types the character c (32..126) on a
// US keyboard. Returns 0 for characters no key types.
int kst_char_key(char c, uint32_t* vk, uint32_t* mods);

// ---- what a screen would show ----

// Slot of the live window whose title is exactly `title` / begins with
// `prefix`; -1 when there is none.
int kst_find(const char* title);
int kst_find_prefix(const char* prefix);

// What is known of a slot's window, read at once under its lock.
struct kst_look {
  uint32_t gen;            // windows created in the slot so far; a new one is a new window
  bool live;               // created and not destroyed
  int32_t w, h;            // its client area as created
  int64_t paints;          // paints of this window so far; a change means a new frame
  char title[KHOST_TITLE]; // caption; empty when the slot has no live window
};
void kst_look_at(int slot, kst_look* out);

// Calls see(ctx, pix, w, h) with the slot's last painted frame (kept after
// the window's end) under the slot's lock, so the frame stands still while
// it is read; see must not call the store. Returns the number of paints so
// far (0 when nothing was painted yet: see is not called), or -1 when the
// slot has never had a window.
using kst_seer = void (*)(void* ctx, const uint32_t* pix, int32_t w, int32_t h);
int64_t kst_see(int slot, kst_seer see, void* ctx);

// The last painted frame: copies at most cap pixels into out and sets *w and
// *h. Returns as kst_see.
int64_t kst_frame(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h);

// The title of the window in the slot (empty when none); at most 64 bytes.
void kst_title(int slot, char* out);

// The calls above as a backend's driver (khost_ops.driver).
extern const khost_driver kst_driver;

// The store's operations as a backend's record: the headless backend's as
// it is; a backend built on the store constant-initialises its own from it,
// changing the fields it adds to (the terminal's).
inline constexpr khost_ops KST_OPS = {
    "headless",
    kst_thread_start,
    khost_class_register,
    khost_class_unregister,
    kst_window_create,
    kst_window_show,
    kst_message_get,
    kst_message_translate,
    kst_message_dispatch,
    kst_message_default,
    kst_quit_post,
    kst_key_state,
    kst_paint,
    kst_repaint_sync,
    kst_close_post,
    kst_serve_ms,
    &kst_driver,
    false, // nobody watches a headless run
    false,
    kst_paint_spans,
    kst_repaint_every,
};

// ---- tests ----

// Fault injection: the next n window creations fail.
void kst_fail_create(int n);

// Host threads still running (0 when every window's thread has ended).
int kst_threads();

// Forgets every window and class (tests between cases).
void kst_reset();
