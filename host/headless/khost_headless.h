// The headless backend: windows, classes and message queues in memory, each
// window still served by its own host thread. A paint copies the buffer into
// the window's frame, which is what a screen would show. The driver calls
// below act as the user; they may be called from any thread but the
// window's own.
#pragma once
#include <cstdint>

#include "host/khost.h"

extern const khost_ops khost_headless;
struct khost_backend;
extern const khost_backend khost_headless_row; // its row of the start-up table

// khost_headless's operations: khl_X is its field X (the classes are
// khost_class_register and khost_class_unregister). A backend built on this
// one names them in a record of its own, which is then constant-initialised
// as khost_headless is, whatever the order in which the files start.
int khl_thread_start(khost_entry entry, kwin* rec);
khwnd khl_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot);
void khl_window_show(khwnd win);
int khl_message_get(khmsg* msg);
void khl_message_translate(const khmsg* msg);
intptr_t khl_message_dispatch(const khmsg* msg);
intptr_t khl_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second);
void khl_quit_post(int code);
uint32_t khl_key_state();
void khl_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h);
void khl_repaint_sync(khwnd win);
void khl_close_post(khwnd win);
bool khl_serve_ms(int32_t ms);

// Slot of the live window whose title is exactly `title` / begins with
// `prefix`; -1 when there is none.
int khl_find(const char* title);
int khl_find_prefix(const char* prefix);

// The character the host's translation makes of a key-down of `vk` with the
// modifier and lock state `mods` (KM_* bits); 0 when it makes none.
uint32_t khl_translate(uint32_t vk, uint32_t mods);

// The key, and the Shift it needs, that types the character c (32..126) on a
// US keyboard. Returns 0 for characters no key types.
int khl_char_key(char c, uint32_t* vk, uint32_t* mods);

// A key-down of `vk` reported with `mods`, followed by the character message
// the translation makes. 0 on success, -1 when the slot has no live window.
int khl_key(int slot, uint32_t vk, uint32_t mods);

// The user closes the window. 0 on success, -1 when the slot has no live window.
int khl_close(int slot);

// The last painted frame: copies at most cap pixels into out and sets *w and
// *h. Returns the number of paints so far (0 when nothing was painted yet),
// or -1 when the slot has never had a window.
int64_t khl_frame(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h);

// The title of the window in the slot (empty when none); at most 64 bytes.
void khl_title(int slot, char* out);

// Fault injection: the next n window creations fail.
void khl_fail_create(int n);

// Host threads still running (0 when every window's thread has ended).
int khl_threads();

// Forgets every window and class (tests between cases).
void khl_reset();
