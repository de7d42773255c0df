// The X11 backend's private header: the window record, the slot table, the
// backend's constants and the functions its files call in one another.
//
// Each window slot has one static record; a window's host thread opens its
// own Display connection in window_create and is the only thread that ever
// calls Xlib on it. The kernel thread's repaint_sync and close_post reach
// that thread through the slot's eventfd, which the thread polls together
// with its connection.
//
// Fields under `mu` are shared with the kernel thread; every other field
// belongs to the window's host thread. A thread's last write to its record
// (ended, under mu) comes before its message loop ends, so the slot is free
// for the next window once the thread's entry has returned.
//
// Pixels. On a 24-bit TrueColor visual with the usual masks the buffer is
// already the server's format: it is sent as it is (XPutImage straight from
// the buffer, or one memcpy into a shared-memory segment on a local server
// with MIT-SHM). Other TrueColor visuals get a converted copy.
//
// Zoom. A window shows its buffer at z times its size (khost_zoom, or the
// screen's resolution): the client area is z*w x z*h and every paint widens
// the buffer into the shared segment (or an image of the window's own) as
// z x z blocks before the put. The system sees the buffer at its own size.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/khost.h"
#include "host/khost_kept.h"
#include "host/khost_queue.h"
#include "host/x11/khost_x11.h"

constexpr uint32_t KX_BACKGROUND = 0xD3D3D3; // light grey beyond the buffer
constexpr int KX_GAP = 8;                    // pixels between windows placed side by side
constexpr int KX_ORIGIN = 32;                // position of slot 0's window
constexpr int KX_BAND_PIXELS = 65536;        // zoomed pixels a band of a paint puts at most
constexpr int KX_QCAP = 8;                   // messages queued by translate
constexpr int KX_GIVEN_CAP = 64;             // messages a script gave and the loop has not served
constexpr int KX_GIVE_MS = 5000;             // longest a script's key waits for room
constexpr uint32_t KX_ALTGR = 0x10000000;    // held bit of ISO_Level3_Shift, not a KM_* bit
constexpr long KX_EVENTS =
    ExposureMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;

enum kx_mode : uint8_t {
  KX_DIRECT,  // XPutImage from the buffer itself (zoomed: from zbuf)
  KX_SHM,     // copy (zoomed: widen) into the shared segment, XShmPutImage
  KX_CONVERT, // per-pixel conversion into conv, XPutImage
};

struct kx_win {
  // Shared with the kernel thread, under mu.
  std::mutex mu;
  std::condition_variable paint_cv; // repaint_sync waits for paint_done
  int64_t paint_req;                // synchronous paints asked for
  int64_t paint_taken;              // the request being painted
  std::atomic<int64_t> paint_done; // the last request painted (under mu; the spin reads it without)
  int64_t close_req;               // closes posted
  int64_t close_done;              // closes handed to the loop
  int efd;                         // eventfd, made once per slot, kept for the run
  bool efd_made;
  bool busy;      // a window thread holds the slot (create .. end of its loop)
  bool destroyed; // the X window is gone: no more paints
  bool quit;      // quit posted: message_get returns 0 next
  bool ended;     // the loop has ended and the connection is closed
  bool lost;      // the connection failed (I/O error): no more Xlib on it
  // A script's side (kx_driver.cc): what the user's hands give the window
  // and what its screen last showed.
  char shown[KHOST_TITLE];                // the live window's title; "" while none
  bool had;                               // a window has lived in the slot
  khost_queue<khmsg, KX_GIVEN_CAP> given; // keys and closes a script gave, served in order
  khost_kept kept;                        // the last painted frame, kept while driven

  // The window's host thread only.
  Display* dpy;
  Window win;
  GC gc;
  Visual* visual;
  int depth;
  kx_mode mode;
  XImage img;          // KX_DIRECT: describes the buffer; data set at each paint
  XImage* shm_img;     // KX_SHM
  XShmSegmentInfo seg; // KX_SHM
  XImage* conv;        // KX_CONVERT, z*w x z*h
  uint32_t* zbuf;      // KX_DIRECT with z > 1: the zoomed image, z*w x z*h
  XIM im;              // the locale's input method; null: keys are looked up alone
  XIC ic;              // the window's input context in it
  bool im_tried;       // kx_im_open has run
  int32_t w, h;        // size of the buffer the window was created for
  int32_t z;           // zoom: the client area is z*w x z*h
  kwinproc proc;       // the window procedure of its class
  char title[KHOST_TITLE];
  Atom wm_protocols, wm_delete;
  unsigned numlock_mask;         // the modifier bit Num_Lock is on
  uint32_t held;                 // KM_* bits (and KX_ALTGR) of the modifier keys held
  uint32_t state;                // key state of the message being dispatched
  uint32_t text;                 // character of the last key-down, for translate
  uint32_t accent;               // character translate puts before text: an uncomposed dead key's
  KeySym dead;                   // the dead key the input method holds, NoSymbol when none
  khost_queue<khmsg, KX_QCAP> q; // messages queued by translate, served first
  bool xerr;                     // an X error arrived on the connection
  bool taken;                    // another client destroyed the window
  bool told;                     // the lost connection's KH_CLOSE has been handed out
  bool delete_seen;              // serve_ms's look found a WM_DELETE_WINDOW queued
  bool shm_trap;                 // XShmAttach in progress: its error is not fatal
  bool shm_failed;
};

// The visual kx_choose picks for a display.
struct kx_choice {
  Visual* visual; // null: no visual the buffer can be shown in
  int depth;
  kx_mode mode;
};

// The backend's state, defined in khost_x11.cc. The slot table's records
// are never destroyed (host threads can outlive main).
extern kx_win (&kx_wins)[KHOST_SLOTS];
extern std::atomic<int> kx_console;  // slot whose window's end ends the program
extern XErrorHandler kx_prev_error;  // handles errors of connections not ours
extern std::atomic<int32_t> kx_zoom; // zoom of new windows; set by khost_x11_init
// The window the calling host thread holds, and its connection once its I/O
// errors are handled here.
extern constinit thread_local kx_win* kx_mine;
extern constinit thread_local Display* kx_own;

inline kx_win* kx_of(khwnd h) {
  return reinterpret_cast<kx_win*>(h);
}
inline khwnd kx_handle(kx_win* x) {
  return reinterpret_cast<khwnd>(x);
}

using kx_lock = std::unique_lock<std::mutex>;

// kx_conn.cc: error handlers, the display's loss, bounded connections.
int kx_on_error(Display* d, XErrorEvent* e);
int kx_on_io_error(Display* d);
void kx_on_io_exit(Display* d, void* arg);
[[noreturn]] void kx_display_lost();
Display* kx_open_bounded(const char* name, int ms, bool* late);
bool kx_display_alive(const char* name);

// kx_keys.cc: keys to messages, the modifiers held, the input method.
void kx_track(kx_win* x, KeySym ks, bool down);
void kx_resync(kx_win* x);
void kx_find_numlock(kx_win* x);
void kx_key_press(kx_win* x, XKeyEvent* e, khmsg* m, bool plain);
// A key-press through the input method; false when the method took it
// (nothing to hand out), else *m holds its key-down. Dead keys type as on
// Windows: one that composes with the key after it gives the composed
// character; one that composes with nothing (another dead key, or a key
// without a composition) gives its own character, then the key's.
bool kx_key_event(kx_win* x, XKeyEvent* e, khmsg* m);
void kx_im_open(kx_win* x);
void kx_im_close(kx_win* x);

// kx_pixels.cc: the visual, the images and the paint.
unsigned long kx_pixel(const Visual* v, uint32_t rgb);
kx_choice kx_choose(Display* d);
bool kx_pick_visual(kx_win* x, Colormap* cmap);
bool kx_images(kx_win* x);
void kx_shm_drop(kx_win* x);
void kx_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h);

// kx_windows.cc: a slot's eventfd, a window's life from create to release.
void kx_signal(kx_win* x);
void kx_drain(kx_win* x);
void kx_release(kx_win* x);
khwnd kx_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot);
void kx_window_show(khwnd win);
intptr_t kx_message_default(khwnd win, uint32_t msg, uintptr_t, intptr_t);

// kx_driver.cc: the user's hands and eyes for a script. Once a script
// drives the backend, each paint keeps a copy of the frame it showed.
extern std::atomic<bool> kx_driven;
extern const khost_driver kx_driver;
void kx_keep(kx_win* x, const uint32_t* pix, int32_t w, int32_t h);
void kx_shown(kx_win* x, const char* title); // under mu: the live title, or "" when it went
bool kx_given(kx_win* x, khmsg* m);          // under mu: the next message a script gave

// kx_messages.cc: the message loop, and the kernel thread's requests to it.
int kx_message_get(khmsg* m);
void kx_message_translate(const khmsg* msg);
intptr_t kx_message_dispatch(const khmsg* msg);
bool kx_serve_ms(int32_t ms);
void kx_quit_post(int);
uint32_t kx_key_state();
void kx_repaint_sync(khwnd win);
void kx_close_post(khwnd win);
