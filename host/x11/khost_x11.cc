// The X11 backend. Each window slot has one static record; a window's host
// thread opens its own Display connection in window_create and is the only
// thread that ever calls Xlib on it. The kernel thread's repaint_sync and
// close_post reach that thread through the slot's eventfd, which the thread
// polls together with its connection.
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
#include "host/x11/khost_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/kfatal.h"
#include "host/khost_class.h"
#include "host/khost_os.h"
#include "host/khost_thread.h"

// Last: it defines min and max as macros. Only LockDisplay is used.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

constexpr uint32_t KX_BACKGROUND = 0xD3D3D3; // light grey beyond the buffer
constexpr int KX_GAP = 8;                    // pixels between windows placed side by side
constexpr int KX_ORIGIN = 32;                // position of slot 0's window
constexpr int KX_BAND_PIXELS = 65536;        // zoomed pixels a band of a paint puts at most
constexpr int KX_QCAP = 8;                   // messages queued by translate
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
  int64_t paint_done;               // the last request painted
  int64_t close_req;                // closes posted
  int64_t close_done;               // closes handed to the loop
  int efd;                          // eventfd, made once per slot, kept for the run
  bool efd_made;
  bool busy;      // a window thread holds the slot (create .. end of its loop)
  bool destroyed; // the X window is gone: no more paints
  bool quit;      // quit posted: message_get returns 0 next
  bool ended;     // the loop has ended and the connection is closed
  bool lost;      // the connection failed (I/O error): no more Xlib on it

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
  unsigned numlock_mask; // the modifier bit Num_Lock is on
  uint32_t held;         // KM_* bits (and KX_ALTGR) of the modifier keys held
  uint32_t state;        // key state of the message being dispatched
  uint32_t text;         // character of the last key-down, for translate
  khmsg q[KX_QCAP];      // messages queued by translate, served first
  int32_t q_head, q_n;
  bool xerr;     // an X error arrived on the connection
  bool taken;    // another client destroyed the window
  bool told;     // the lost connection's KH_CLOSE has been handed out
  bool shm_trap; // XShmAttach in progress: its error is not fatal
  bool shm_failed;
};

// Host threads can still be waiting on a window's condition variables when
// the program returns from main; the table is never destroyed under them.
union kx_win_table {
  kx_win w[KHOST_SLOTS];
  kx_win_table() : w{} {}
  ~kx_win_table() {}
};
kx_win_table kx_wins_store;
kx_win (&kx_wins)[KHOST_SLOTS] = kx_wins_store.w;
std::once_flag kx_once;
std::atomic<bool> kx_lost;                         // the display-lost line has been printed
std::atomic<int> kx_nthreads;                      // host threads started and not yet returned
std::atomic<int> kx_console{KHOST_X11_NO_CONSOLE}; // slot whose window's end ends the program
XErrorHandler kx_prev_error;                       // handles errors of connections not ours
thread_local kx_win* kx_mine;                      // the window the calling host thread holds
thread_local Display* kx_own;    // its connection, once its I/O errors are handled here
std::atomic<int32_t> kx_zoom{1}; // zoom of new windows; set by khost_x11_init

// Where windows go without a window manager: the console (slot 0) at the
// origin, every other window in rows to its right, never over it.
struct kx_placer {
  std::mutex mu;
  int32_t left;   // first column beside the console
  int32_t below;  // first row under the console
  int32_t cx, cy; // where the next window of the current row goes
  int32_t row_h;  // height of the tallest window of the current row
};
kx_placer kx_place_at{{}, KX_ORIGIN, KX_ORIGIN, KX_ORIGIN, KX_ORIGIN, 0};

kx_win* kx_of(khwnd h) {
  return reinterpret_cast<kx_win*>(h);
}
khwnd kx_handle(kx_win* x) {
  return reinterpret_cast<khwnd>(x);
}

using kx_lock = std::unique_lock<std::mutex>;

// ---- errors ----

// An error on a window's connection ends its message loop (message_get
// gives -1), except the one a failed XShmAttach produces, which only turns
// shared memory off. Errors run on the thread that owns the connection.
int kx_on_error(Display* d, XErrorEvent* e) {
  kx_win* x = kx_mine;
  if (x == nullptr || x->dpy != d) return kx_prev_error != nullptr ? kx_prev_error(d, e) : 0;
  if (x->shm_trap) {
    x->shm_failed = true;
    return 0;
  }
  x->xerr = true;
  if (e->resourceid == x->win && (e->error_code == BadWindow || e->error_code == BadDrawable))
    x->taken = true;
  return 0;
}

// The system has lost its screen and keyboard: the program ends rather than
// hang, with one line whichever thread finds it first.
[[noreturn]] void kx_display_lost() {
  if (!kx_lost.exchange(true)) std::fputs("kolvar6r: lost the X display\n", stderr);
  kexit(1);
}

// A window's connection can fail alone (its client killed by xkill or a
// window manager) while the display lives on. Xlib calls this handler, then
// the connection's exit handler (kx_on_io_exit) instead of exit(); when both
// return, the call that failed returns and every later call on that
// connection fails at once, so the window's thread can end on its own. A
// connection without our exit handler takes the program with it, as Xlib's
// default would.
int kx_on_io_error(Display* d) {
  if (d == nullptr || d != kx_own) kx_display_lost();
  return 0;
}

// Xlib (1.8) calls the exit handler with the connection's internal lock
// released and its user lock (XLockDisplay) taken by this thread, then
// returns into a caller that still releases the internal lock. Before
// returning, the handler puts both back as an X error handler's upcall
// leaves them: the user lock released, the internal lock held; the
// caller's release then matches.
void kx_on_io_exit(Display* d, void* arg) {
  kx_win* x = static_cast<kx_win*>(arg);
  {
    kx_lock l(x->mu);
    x->lost = true;
    x->paint_cv.notify_all();
  }
  XUnlockDisplay(d);
  LockDisplay(d);
}

// ---- connections ----

// One XOpenDisplay on a helper thread. The record is freed by whichever of
// the helper and its caller lets go last; a helper that finishes after its
// caller gave up closes what it opened.
struct kx_opening {
  std::mutex mu;
  std::condition_variable cv;
  char name[256];
  Display* dpy;
  bool done;      // the helper's XOpenDisplay has returned
  bool abandoned; // the caller has stopped waiting
  int refs;       // holders: the helper and the caller
};

// Drops one hold; true for the last holder, which frees the record.
bool kx_let_go(kx_opening* o, kx_lock& l) {
  bool last = --o->refs == 0;
  l.unlock();
  if (last) delete o;
  return last;
}

void* kx_opener(void* arg) {
  kx_opening* o = static_cast<kx_opening*>(arg);
  Display* d = XOpenDisplay(o->name[0] != 0 ? o->name : nullptr);
  kx_lock l(o->mu);
  o->done = true;
  bool keep = !o->abandoned;
  if (keep) o->dpy = d;
  o->cv.notify_all();
  kx_let_go(o, l);
  if (!keep && d != nullptr) XCloseDisplay(d);
  return nullptr;
}

// XOpenDisplay waits without bound for a server that accepts the connection
// and never answers; this gives up after ms. Null when the display cannot
// be opened; *late tells the two failures apart.
Display* kx_open_bounded(const char* name, int ms, bool* late) {
  *late = false;
  kx_opening* o = new kx_opening{{}, {}, {}, nullptr, false, false, 2};
  std::snprintf(o->name, sizeof o->name, "%s", name != nullptr ? name : "");
  int rc = khost_detached(kx_opener, o);
  if (rc != 0) {
    delete o;
    return XOpenDisplay(name); // no thread to spare: open without the bound
  }
  kx_lock l(o->mu);
  if (!o->cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return o->done; })) {
    o->abandoned = true;
    *late = true;
  }
  Display* d = o->dpy;
  kx_let_go(o, l);
  return d;
}

// A window's connection failed: tells a killed client from a display that
// has gone by opening the display afresh.
bool kx_display_alive(const char* name) {
  bool late;
  Display* d = kx_open_bounded(name, KHOST_X11_OPEN_MS, &late);
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

void kx_release(kx_win* x);

// ---- threads ----

// A thread whose loop never ran to its end still holds its slot: nobody
// else can have taken it, so it is safe to let it go here.
void kx_thread_end() {
  if (kx_mine != nullptr) kx_release(kx_mine);
}

int kx_thread_start(khost_entry entry, kwin* rec) {
  return khost_thread_start(entry, rec, kx_thread_end, &kx_nthreads);
}

// ---- keyboard ----

struct kx_vkey {
  KeySym ks;
  uint32_t vk; // host virtual-key code
};

// Keys by their unshifted keysym; the keypad by the keysym its Num Lock and
// Shift state select, as the host's virtual keys do.
constexpr kx_vkey kx_vkeys[] = {
    {XK_BackSpace, VK_BACK},
    {XK_Tab, VK_TAB},
    {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},
    {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},
    {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},
    {XK_End, VK_END},
    {XK_Home, VK_HOME},
    {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},
    {XK_Insert, VK_INSERT},
    {XK_Delete, VK_DELETE},
    {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},
    {XK_KP_End, VK_END},
    {XK_KP_Home, VK_HOME},
    {XK_KP_Left, VK_LEFT},
    {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},
    {XK_KP_Down, VK_DOWN},
    {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},
    {XK_KP_Begin, 12},
    {XK_KP_Space, VK_SPACE},
    {XK_KP_Tab, VK_TAB},
    {XK_Shift_L, 16},
    {XK_Shift_R, 16},
    {XK_Control_L, 17},
    {XK_Control_R, 17},
    {XK_Alt_L, 18},
    {XK_Alt_R, 18},
    {XK_Meta_L, 18},
    {XK_Meta_R, 18},
    {XK_ISO_Level3_Shift, 18},
    {XK_Pause, 19},
    {XK_Caps_Lock, 20},
    {XK_Print, 44},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Menu, 93},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Separator, 108},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Divide, 111},
    {XK_Num_Lock, 144},
    {XK_Scroll_Lock, 145},
    {XK_semicolon, 186},
    {XK_equal, 187},
    {XK_comma, 188},
    {XK_minus, 189},
    {XK_period, 190},
    {XK_slash, 191},
    {XK_grave, 192},
    {XK_bracketleft, 219},
    {XK_backslash, 220},
    {XK_bracketright, 221},
    {XK_apostrophe, 222},
    {XK_less, 226},
};

struct kx_range {
  KeySym first, last;
  uint32_t vk; // code of `first`
};

constexpr kx_range kx_ranges[] = {
    {XK_a, XK_z, 'A'},      {XK_A, XK_Z, 'A'},      {XK_0, XK_9, '0'},
    {XK_F1, XK_F24, VK_F1}, {XK_KP_0, XK_KP_9, 96},
};

// The virtual-key code of a key; 0 for keys the host has no code for.
uint32_t kx_vk(KeySym base, KeySym resolved) {
  KeySym k = IsKeypadKey(base) && resolved != NoSymbol ? resolved : base;
  for (const kx_range& r : kx_ranges)
    if (k >= r.first && k <= r.last) return r.vk + static_cast<uint32_t>(k - r.first);
  for (const kx_vkey& v : kx_vkeys)
    if (v.ks == k) return v.vk;
  return 0;
}

struct kx_modkey {
  KeySym ks;
  uint32_t bits;
};

constexpr kx_modkey kx_modkeys[] = {
    {XK_Shift_L, KM_LSHIFT},  {XK_Shift_R, KM_RSHIFT}, {XK_Control_L, KM_LCTRL},
    {XK_Control_R, KM_RCTRL}, {XK_Alt_L, KM_LALT},     {XK_Meta_L, KM_LALT},
    {XK_Alt_R, KM_RALT},      {XK_Meta_R, KM_RALT},    {XK_ISO_Level3_Shift, KX_ALTGR},
};

void kx_track(kx_win* x, KeySym ks, bool down) {
  for (const kx_modkey& m : kx_modkeys) {
    if (m.ks != ks) continue;
    if (down)
      x->held |= m.bits;
    else
      x->held &= ~m.bits;
  }
}

// The keys held when the window gains focus, whatever happened elsewhere.
void kx_resync(kx_win* x) {
  char keys[32] = {}; // stays empty when the connection fails
  XQueryKeymap(x->dpy, keys);
  x->held = 0;
  for (int kc = 8; kc < 256; kc++)
    if (keys[kc >> 3] & (1 << (kc & 7)))
      kx_track(x, XkbKeycodeToKeysym(x->dpy, static_cast<KeyCode>(kc), 0, 0), true);
}

void kx_find_numlock(kx_win* x) {
  x->numlock_mask = 0;
  KeyCode nl = XKeysymToKeycode(x->dpy, XK_Num_Lock);
  XModifierKeymap* mm = XGetModifierMapping(x->dpy);
  if (mm == nullptr) return;
  for (int i = 0; i < 8 * mm->max_keypermod; i++)
    if (nl != 0 && mm->modifiermap[i] == nl) x->numlock_mask = 1u << (i / mm->max_keypermod);
  XFreeModifiermap(mm);
}

// AltGr counts as left Ctrl with right Alt; the locks come with the event.
uint32_t kx_state(const kx_win* x, unsigned xstate) {
  uint32_t s = x->held & ~KX_ALTGR;
  if (x->held & KX_ALTGR) s |= KM_LCTRL | KM_RALT;
  if (xstate & LockMask) s |= KM_CAPSLOCK;
  if (x->numlock_mask != 0 && (xstate & x->numlock_mask)) s |= KM_NUMLOCK;
  return s;
}

// The digit of a digit-row key: the host gives those keys the digits'
// virtual keys whatever the layout types unshifted (French AZERTY types &
// on the 1 key, the digit with Shift). NoSymbol for every other key.
KeySym kx_digit(kx_win* x, const XKeyEvent* e) {
  int group = XkbGroupForCoreState(e->state);
  for (int level = 0; level < 2; level++) {
    KeySym k = XkbKeycodeToKeysym(x->dpy, static_cast<KeyCode>(e->keycode), group, level);
    if (k >= XK_0 && k <= XK_9) return k;
  }
  return NoSymbol;
}

// The key's text through the window's input context, which composes dead
// keys with the key after them; n bytes of UTF-8 in buf. Events the input
// method took were filtered out before this.
int kx_lookup(kx_win* x, XKeyEvent* e, char* buf, int size, KeySym* resolved) {
  if (x->ic == nullptr) return XLookupString(e, buf, size, resolved, nullptr);
  Status st;
  int n = Xutf8LookupString(x->ic, e, buf, size, resolved, &st);
  if (st != XLookupKeySym && st != XLookupBoth) *resolved = NoSymbol;
  return st == XLookupChars || st == XLookupBoth ? n : 0;
}

// A key with Alt held and no Ctrl (AltGr counts as Ctrl) is a system key.
// A composed character comes as a key-press of keycode 0: it has no
// virtual key, only its text.
void kx_key_press(kx_win* x, XKeyEvent* e, khmsg* m) {
  char buf[16];
  KeySym resolved = NoSymbol;
  int n = kx_lookup(x, e, buf, sizeof buf, &resolved);
  KeySym base = XLookupKeysym(e, 0);
  kx_track(x, base, true);
  x->text = n == 1 && buf[0] >= 32 && buf[0] <= 126 ? static_cast<uint32_t>(buf[0]) : 0;
  // With a Ctrl key held the host types control characters, never text;
  // Xlib would still give digits and punctuation.
  if (x->held & (KM_LCTRL | KM_RCTRL)) x->text = 0;
  uint32_t s = kx_state(x, e->state);
  bool alt = (s & (KM_LALT | KM_RALT)) != 0, ctrl = (s & (KM_LCTRL | KM_RCTRL)) != 0;
  KeySym digit = e->keycode != 0 ? kx_digit(x, e) : NoSymbol;
  uint32_t vk =
      digit != NoSymbol ? '0' + static_cast<uint32_t>(digit - XK_0) : kx_vk(base, resolved);
  *m = khmsg{kx_handle(x), alt && !ctrl ? KH_SYSKEYDOWN : KH_KEYDOWN, vk, s};
}

// Dead keys and compose sequences go through the locale's input method, as
// in every X client; without one, keys are looked up one at a time. Opened
// when the window first gets the keyboard: reading a UTF-8 locale's compose
// table takes about 15 ms, which a window that is never typed into is spared.
void kx_im_open(kx_win* x) {
  x->im_tried = true;
  x->im = XOpenIM(x->dpy, nullptr, nullptr, nullptr);
  if (x->im == nullptr) return;
  x->ic = XCreateIC(x->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                    x->win, XNFocusWindow, x->win, nullptr);
  long filter = 0;
  if (x->ic != nullptr && XGetICValues(x->ic, XNFilterEvents, &filter, nullptr) == nullptr) {
    XSelectInput(x->dpy, x->win, KX_EVENTS | filter);
    return;
  }
  if (x->ic != nullptr) XDestroyIC(x->ic);
  x->ic = nullptr;
  XCloseIM(x->im);
  x->im = nullptr;
}

void kx_im_close(kx_win* x) {
  if (x->ic != nullptr) XDestroyIC(x->ic);
  if (x->im != nullptr) XCloseIM(x->im);
  x->ic = nullptr;
  x->im = nullptr;
}

// ---- pixels ----

bool kx_std_masks(const Visual* v) {
  return v->c_class == TrueColor && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
         v->blue_mask == 0xFF;
}

int kx_bpp(Display* d, int depth) {
  int n = 0, bpp = 0;
  XPixmapFormatValues* f = XListPixmapFormats(d, &n);
  for (int i = 0; i < n; i++)
    if (f[i].depth == depth) bpp = f[i].bits_per_pixel;
  if (f != nullptr) XFree(f);
  return bpp;
}

// The server's pixel for 0x00RRGGBB on a TrueColor visual of any masks.
unsigned long kx_channel(uint32_t v8, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
  unsigned long v = bits <= 8 ? v8 >> (8 - bits) : static_cast<unsigned long>(v8) << (bits - 8);
  return (v << shift) & mask;
}

unsigned long kx_pixel(const Visual* v, uint32_t rgb) {
  return kx_channel(rgb >> 16 & 0xFF, v->red_mask) | kx_channel(rgb >> 8 & 0xFF, v->green_mask) |
         kx_channel(rgb & 0xFF, v->blue_mask);
}

struct kx_choice {
  Visual* visual; // null: no visual the buffer can be shown in
  int depth;
  kx_mode mode;
};

// Picks the visual: the default one when it takes the buffer as it is, else
// a 24-bit TrueColor one with the usual masks, else the default TrueColor
// visual with conversion. Pseudo-colour and grey visuals are not served.
kx_choice kx_choose(Display* d) {
  int scr = DefaultScreen(d);
  Visual* dv = DefaultVisual(d, scr);
  int depth = DefaultDepth(d, scr);
  bool bpp32 = kx_bpp(d, 24) == 32;
  // Depth 24 only: at depth 32 the top byte is alpha, which the host ignores.
  if (depth == 24 && kx_std_masks(dv) && bpp32) return {dv, 24, KX_DIRECT};
  XVisualInfo vi;
  if (XMatchVisualInfo(d, scr, 24, TrueColor, &vi) && kx_std_masks(vi.visual) && bpp32)
    return {vi.visual, 24, KX_DIRECT};
  if (dv->c_class == TrueColor) return {dv, depth, KX_CONVERT};
  return {nullptr, 0, KX_CONVERT};
}

// Sets the window's visual and *cmap; false when the display has none.
bool kx_pick_visual(kx_win* x, Colormap* cmap) {
  kx_choice c = kx_choose(x->dpy);
  int scr = DefaultScreen(x->dpy);
  x->visual = c.visual;
  x->depth = c.depth;
  x->mode = c.mode;
  *cmap = DefaultColormap(x->dpy, scr);
  if (c.visual != nullptr && c.visual != DefaultVisual(x->dpy, scr))
    *cmap = XCreateColormap(x->dpy, RootWindow(x->dpy, scr), c.visual, AllocNone);
  return c.visual != nullptr;
}

void kx_direct_image(kx_win* x) {
  XImage* im = &x->img;
  std::memset(im, 0, sizeof *im);
  im->width = x->w;
  im->height = x->h;
  im->format = ZPixmap;
  im->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
  im->bitmap_unit = 32;
  im->bitmap_bit_order = im->byte_order;
  im->bitmap_pad = 32;
  im->depth = x->depth;
  im->bytes_per_line = x->w * 4;
  im->bits_per_pixel = 32;
  im->red_mask = 0xFF0000;
  im->green_mask = 0xFF00;
  im->blue_mask = 0xFF;
  XInitImage(im);
}

// Shared memory needs the server on this machine: a segment id means
// nothing (or another segment) on a remote host, so only a display reached
// through a local socket qualifies.
bool kx_local(Display* d) {
  const char* s = DisplayString(d);
  return s != nullptr && (s[0] == ':' || std::strncmp(s, "unix:", 5) == 0);
}

void kx_shm_drop(kx_win* x) {
  x->shm_img->data = nullptr;
  XDestroyImage(x->shm_img);
  x->shm_img = nullptr;
  shmdt(x->seg.shmaddr);
}

// The segment is marked for removal as soon as the server holds it, so it
// goes away with the program however the program ends.
void kx_shm_setup(kx_win* x) {
  if (!kx_local(x->dpy) || !XShmQueryExtension(x->dpy)) return;
  int32_t zw = x->z * x->w, zh = x->z * x->h;
  x->seg.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(zw) * zh * 4, IPC_CREAT | 0600);
  if (x->seg.shmid < 0) return;
  x->seg.shmaddr = static_cast<char*>(shmat(x->seg.shmid, nullptr, 0));
  x->seg.readOnly = False;
  if (x->seg.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(x->seg.shmid, IPC_RMID, nullptr);
    return;
  }
  x->shm_img = XShmCreateImage(x->dpy, x->visual, x->depth, ZPixmap, x->seg.shmaddr, &x->seg,
                               static_cast<unsigned>(zw), static_cast<unsigned>(zh));
  x->shm_trap = true;
  x->shm_failed = false;
  bool ok =
      x->shm_img != nullptr && x->shm_img->bytes_per_line == zw * 4 && XShmAttach(x->dpy, &x->seg);
  XSync(x->dpy, False);
  x->shm_trap = false;
  shmctl(x->seg.shmid, IPC_RMID, nullptr);
  if (ok && !x->shm_failed) {
    x->mode = KX_SHM;
    return;
  }
  if (x->shm_img == nullptr) {
    shmdt(x->seg.shmaddr);
    return;
  }
  kx_shm_drop(x);
}

// The images a paint fills, made once with the window: nothing is
// allocated per paint.
bool kx_images(kx_win* x) {
  unsigned zw = static_cast<unsigned>(x->z * x->w), zh = static_cast<unsigned>(x->z * x->h);
  if (x->mode == KX_DIRECT) {
    kx_direct_image(x);
    kx_shm_setup(x);
    if (x->mode == KX_SHM || x->z == 1) return true;
    x->zbuf = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(zw) * zh * 4));
    return x->zbuf != nullptr;
  }
  x->conv = XCreateImage(x->dpy, x->visual, x->depth, ZPixmap, 0, nullptr, zw, zh, 32, 0);
  if (x->conv == nullptr) return false;
  x->conv->data =
      static_cast<char*>(std::malloc(static_cast<size_t>(x->conv->bytes_per_line) * zh));
  return x->conv->data != nullptr;
}

// w x h pixels of the buffer (rows `stride` apart) as z x z blocks of the
// server's pixels.
KHOST_BUFFER_READER void kx_convert(kx_win* x, const uint32_t* pix, int32_t stride, int32_t w,
                                    int32_t h) {
  int32_t z = x->z;
  for (int32_t y = 0; y < h; y++)
    for (int32_t i = 0; i < w; i++) {
      unsigned long p = kx_pixel(x->visual, pix[static_cast<int64_t>(y) * stride + i]);
      for (int32_t dy = 0; dy < z; dy++)
        for (int32_t dx = 0; dx < z; dx++) XPutPixel(x->conv, i * z + dx, y * z + dy, p);
    }
}

// The pixels are on the server when this returns. The images were made
// for the window's buffer; a larger buffer shows its top-left part.
void kx_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  kx_win* x = kx_of(win);
  if (x != kx_mine || x->destroyed || x->lost || w <= 0 || h <= 0) return;
  int32_t z = x->z, cw = w < x->w ? w : x->w, ch = h < x->h ? h : x->h;
  unsigned pw = static_cast<unsigned>(z * cw), ph = static_cast<unsigned>(z * ch);
  if (x->mode == KX_SHM) {
    // In bands: the server copies one band out of the segment while this
    // thread fills the next, so the two copies overlap. Bands are rows apart
    // in the segment, and the XSync below comes after the last one.
    uint32_t* seg = reinterpret_cast<uint32_t*>(x->shm_img->data);
    int32_t zs = z * x->w, band = KX_BAND_PIXELS / (z * z * cw);
    band = band > 8 ? band : 8;
    for (int32_t y = 0; y < ch; y += band) {
      int32_t n = ch - y < band ? ch - y : band;
      khost_zoom_copy(seg + static_cast<int64_t>(y) * z * zs, zs, pix + static_cast<int64_t>(y) * w,
                      w, cw, n, z);
      XShmPutImage(x->dpy, x->win, x->gc, x->shm_img, 0, y * z, 0, y * z, pw,
                   static_cast<unsigned>(n * z), False);
      XFlush(x->dpy);
    }
  } else if (x->mode == KX_DIRECT && z == 1) {
    x->img.width = w;
    x->img.height = h;
    x->img.bytes_per_line = w * 4;
    x->img.data = reinterpret_cast<char*>(const_cast<uint32_t*>(pix));
    XPutImage(x->dpy, x->win, x->gc, &x->img, 0, 0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    x->img.data = nullptr;
  } else if (x->mode == KX_DIRECT) {
    khost_zoom_copy(x->zbuf, z * x->w, pix, w, cw, ch, z);
    x->img.width = z * x->w;
    x->img.height = z * x->h;
    x->img.bytes_per_line = z * x->w * 4;
    x->img.data = reinterpret_cast<char*>(x->zbuf);
    XPutImage(x->dpy, x->win, x->gc, &x->img, 0, 0, 0, 0, pw, ph);
    x->img.data = nullptr;
  } else {
    kx_convert(x, pix, w, cw, ch);
    XPutImage(x->dpy, x->win, x->gc, x->conv, 0, 0, 0, 0, pw, ph);
  }
  XSync(x->dpy, False);
}

// ---- windows ----

void kx_signal(kx_win* x) {
  uint64_t one = 1;
  ssize_t n = write(x->efd, &one, sizeof one);
  (void)n; // a full counter still wakes the thread
}

void kx_drain(kx_win* x) {
  uint64_t v;
  ssize_t n = read(x->efd, &v, sizeof v);
  (void)n; // EAGAIN: nothing was signalled
}

// Claims the slot for a new window; false when a thread still holds it.
bool kx_claim(kx_win* x) {
  kx_lock l(x->mu);
  if (x->busy) return false;
  if (!x->efd_made) {
    x->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (x->efd < 0) return false;
    x->efd_made = true;
  }
  kx_drain(x);
  x->busy = true;
  x->destroyed = x->quit = x->ended = x->lost = false;
  x->paint_req = x->paint_taken = x->paint_done = 0;
  x->close_req = x->close_done = 0;
  return true;
}

// Frees everything of the window's connection and lets the slot go; the
// calling thread holds no window afterwards.
void kx_release(kx_win* x) {
  kx_im_close(x);
  if (x->shm_img != nullptr) {
    XShmDetach(x->dpy, &x->seg);
    kx_shm_drop(x);
  }
  if (x->conv != nullptr) XDestroyImage(x->conv);
  x->conv = nullptr;
  std::free(x->zbuf);
  x->zbuf = nullptr;
  if (x->gc != nullptr) XFreeGC(x->dpy, x->gc); // client memory XCloseDisplay keeps
  x->gc = nullptr;
  if (x->dpy != nullptr) XCloseDisplay(x->dpy);
  x->dpy = nullptr;
  kx_mine = nullptr;
  kx_own = nullptr;
  kx_lock l(x->mu);
  x->busy = false;
  x->ended = true;
  x->paint_cv.notify_all();
}

void kx_begin(kx_win* x, kwinproc proc, const char* title, int32_t w, int32_t h) {
  x->win = 0;
  x->gc = nullptr;
  x->shm_img = nullptr;
  x->conv = nullptr;
  x->im = nullptr;
  x->ic = nullptr;
  x->im_tried = false;
  x->zbuf = nullptr;
  x->w = w > 0 ? w : 1; // an X window has at least one pixel a side
  x->h = h > 0 ? h : 1;
  x->z = kx_zoom.load();
  x->proc = proc;
  std::snprintf(x->title, sizeof x->title, "%s", title);
  x->held = x->state = x->text = 0;
  x->q_head = x->q_n = 0;
  x->xerr = x->taken = x->told = x->shm_trap = x->shm_failed = false;
}

// The program's name and this process, the same for every window, so that
// a desktop groups the windows and knows whom they belong to.
void kx_owner_properties(kx_win* x) {
  char res_name[] = "kolvar6r", res_class[] = "Kolvar-6R";
  XClassHint ch{res_name, res_class};
  XSetClassHint(x->dpy, x->win, &ch);
  long pid = static_cast<long>(getpid());
  XChangeProperty(x->dpy, x->win, XInternAtom(x->dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return;
  char* list[] = {host};
  XTextProperty tp;
  if (!XStringListToTextProperty(list, 1, &tp)) return;
  XSetWMClientMachine(x->dpy, x->win, &tp);
  XFree(tp.value);
}

// Names in WM_NAME and _NET_WM_NAME; WM_DELETE_WINDOW instead of being
// killed; a size hint that does not stop the user resizing.
void kx_properties(kx_win* x) {
  XStoreName(x->dpy, x->win, x->title);
  Atom net_name = XInternAtom(x->dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(x->dpy, "UTF8_STRING", False);
  XChangeProperty(x->dpy, x->win, net_name, utf8, 8, PropModeReplace,
                  reinterpret_cast<unsigned char*>(x->title),
                  static_cast<int>(std::strlen(x->title)));
  kx_owner_properties(x);
  x->wm_protocols = XInternAtom(x->dpy, "WM_PROTOCOLS", False);
  x->wm_delete = XInternAtom(x->dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(x->dpy, x->win, &x->wm_delete, 1);
  XWMHints wh{};
  wh.flags = InputHint | StateHint;
  wh.input = True;
  wh.initial_state = NormalState;
  XSetWMHints(x->dpy, x->win, &wh);
  XSizeHints sh{};
  sh.flags = PSize;
  sh.width = x->z * x->w;
  sh.height = x->z * x->h;
  XSetWMNormalHints(x->dpy, x->win, &sh);
}

// The position of a new window of w x h on a screen of sw x sh (pixels)
// for a display without a window manager. The console resets the layout;
// the others fill rows beside it, wrap to the next row at the screen's
// right edge, and start again at the top row when a row would pass the
// screen's bottom edge. A window too wide for the room beside the console
// goes under it.
void kx_place(int32_t slot, int32_t w, int32_t h, int32_t sw, int32_t sh, int32_t* px,
              int32_t* py) {
  kx_placer& p = kx_place_at;
  std::lock_guard<std::mutex> l(p.mu);
  if (slot == 0) {
    p.left = p.cx = KX_ORIGIN + w + KX_GAP;
    p.below = KX_ORIGIN + h + KX_GAP;
    p.cy = KX_ORIGIN;
    p.row_h = 0;
    *px = *py = KX_ORIGIN;
    return;
  }
  if (p.left + w > sw) {
    *px = KX_ORIGIN;
    *py = p.below;
    return;
  }
  if (p.cx + w > sw) p.cx = p.left, p.cy += p.row_h + KX_GAP, p.row_h = 0;
  if (p.cy + h > sh && p.cy > KX_ORIGIN) p.cx = p.left, p.cy = KX_ORIGIN, p.row_h = 0;
  *px = p.cx;
  *py = p.cy;
  p.cx += w + KX_GAP;
  p.row_h = h > p.row_h ? h : p.row_h;
}

// A window manager places the window itself; without one kx_place does.
bool kx_make_window(kx_win* x, int32_t slot) {
  Colormap cmap;
  if (!kx_pick_visual(x, &cmap)) return false;
  XSetWindowAttributes a{};
  a.background_pixel = x->mode == KX_CONVERT ? kx_pixel(x->visual, KX_BACKGROUND) : KX_BACKGROUND;
  a.border_pixel = 0;
  a.colormap = cmap;
  a.bit_gravity = NorthWestGravity;
  a.event_mask = KX_EVENTS;
  int32_t zw = x->z * x->w, zh = x->z * x->h, px, py;
  int scr = DefaultScreen(x->dpy);
  kx_place(slot, zw, zh, DisplayWidth(x->dpy, scr), DisplayHeight(x->dpy, scr), &px, &py);
  x->win = XCreateWindow(x->dpy, DefaultRootWindow(x->dpy), px, py, static_cast<unsigned>(zw),
                         static_cast<unsigned>(zh), 0, x->depth, InputOutput, x->visual,
                         CWBackPixel | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &a);
  x->gc = XCreateGC(x->dpy, x->win, 0, nullptr);
  kx_properties(x);
  XkbSetDetectableAutoRepeat(x->dpy, True, nullptr);
  kx_find_numlock(x);
  if (!kx_images(x)) return false;
  XSync(x->dpy, False);
  return !x->xerr && !x->lost;
}

// A write on a connection the server has closed raises SIGPIPE, which would
// end the program without a word; blocked on a window's thread, the write
// fails instead and Xlib reports the lost connection.
void kx_no_sigpipe() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

khwnd kx_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS) return nullptr;
  kwinproc proc = khost_class_proc(cls);
  kx_win* x = &kx_wins[slot];
  if (proc == nullptr || kx_mine != nullptr || !kx_claim(x)) return nullptr;
  kx_begin(x, proc, title, w, h);
  kx_mine = x;
  kx_no_sigpipe();
  x->dpy = XOpenDisplay(nullptr);
  if (x->dpy != nullptr) {
    kx_own = x->dpy;
    XSetIOErrorExitHandler(x->dpy, kx_on_io_exit, x);
    if (kx_make_window(x, slot)) return kx_handle(x);
  }
  kx_release(x);
  return nullptr;
}

// Without a window manager the map is done once the server has it, and the
// first paint shows at once. A window manager maps later; the Expose that
// follows paints then.
void kx_window_show(khwnd win) {
  kx_win* x = kx_of(win);
  if (x != kx_mine) return;
  XMapWindow(x->dpy, x->win);
  XSync(x->dpy, False);
  XWindowAttributes wa;
  if (!x->lost && XGetWindowAttributes(x->dpy, x->win, &wa) && wa.map_state == IsViewable)
    x->proc(win, KH_PAINT, 0, 0);
}

intptr_t kx_message_default(khwnd win, uint32_t msg, uintptr_t, intptr_t) {
  kx_win* x = kx_of(win);
  if (msg != KH_CLOSE || x != kx_mine) return 0;
  {
    kx_lock l(x->mu);
    if (x->destroyed) return 0;
    x->destroyed = true;
    x->paint_cv.notify_all();
  }
  if (!x->lost) {
    XDestroyWindow(x->dpy, x->win);
    XSync(x->dpy, False);
  }
  x->proc(win, KH_DESTROY, 0, 0);
  return 0;
}

// ---- messages ----

enum : int {
  KX_GOT = 1,   // *m holds a message
  KX_QUIT = 0,  // quit posted
  KX_ERR = -1,  // the connection failed
  KX_AGAIN = 2, // an event that makes no message: look again
  KX_IDLE = 3,  // nothing to serve: wait
};

int kx_event(kx_win* x, XEvent* ev, khmsg* m) {
  switch (ev->type) {
  case Expose:
    if (ev->xexpose.count != 0) return KX_AGAIN;
    *m = khmsg{kx_handle(x), KH_PAINT, 0, 0};
    return KX_GOT;
  case ClientMessage:
    if (ev->xclient.message_type != x->wm_protocols ||
        static_cast<Atom>(ev->xclient.data.l[0]) != x->wm_delete)
      return KX_AGAIN;
    *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
    return KX_GOT;
  case KeyPress: kx_key_press(x, &ev->xkey, m); return KX_GOT;
  case KeyRelease: kx_track(x, XLookupKeysym(&ev->xkey, 0), false); return KX_AGAIN;
  case FocusIn:
    kx_resync(x);
    if (x->ic != nullptr) XSetICFocus(x->ic);
    return KX_AGAIN;
  case FocusOut:
    if (x->ic != nullptr) XUnsetICFocus(x->ic);
    return KX_AGAIN;
  case DestroyNotify:
    // Only another client destroys the window while it is not closing.
    if (ev->xdestroywindow.window != x->win || x->destroyed) return KX_AGAIN;
    x->taken = true;
    return KX_ERR;
  case MappingNotify:
    XRefreshKeyboardMapping(&ev->xmapping);
    kx_find_numlock(x);
    return KX_AGAIN;
  default: return KX_AGAIN;
  }
}

// Takes the kernel thread's synchronous paint request, if one waits; under mu.
bool kx_paint_request(kx_win* x, khmsg* m) {
  if (x->paint_req <= x->paint_done || x->destroyed || x->lost) return false;
  x->paint_taken = x->paint_req;
  *m = khmsg{kx_handle(x), KH_PAINT, 0, 0};
  return true;
}

// The kernel thread's requests: a synchronous paint before a close.
int kx_requests(kx_win* x, khmsg* m) {
  kx_lock l(x->mu);
  if (kx_paint_request(x, m)) return KX_GOT;
  if (x->close_req > x->close_done) {
    x->close_done++;
    *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
    return KX_GOT;
  }
  return KX_IDLE;
}

// The connection of window x failed. The program cannot go on without the
// console's window or without the display; any other window's owner is told
// once, as if the user had closed the window, and its loop ends after.
int kx_lost_connection(kx_win* x, khmsg* m) {
  if (x - kx_wins == kx_console.load() || !kx_display_alive(DisplayString(x->dpy)))
    kx_display_lost();
  if (x->told) return KX_ERR;
  x->told = true;
  *m = khmsg{kx_handle(x), KH_CLOSE, 0, 0};
  return KX_GOT;
}

// The console's window was destroyed by another client or failed: the
// system has lost its keyboard and screen.
[[noreturn]] void kx_console_gone(const kx_win* x) {
  std::fputs(x->taken ? "kolvar6r: the console's window was destroyed\n"
                      : "kolvar6r: an X error ended the console's window\n",
             stderr);
  kexit(1);
}

// Served in this order: the quit, a failure, translate's messages, the
// kernel thread's requests, the connection's events.
int kx_next(kx_win* x, khmsg* m) {
  if (x->quit) return KX_QUIT;
  if (x->lost) return kx_lost_connection(x, m);
  if (x->xerr) return KX_ERR;
  if (x->q_n > 0) {
    *m = x->q[x->q_head];
    x->q_head = (x->q_head + 1) % KX_QCAP;
    x->q_n--;
    return KX_GOT;
  }
  if (kx_requests(x, m) == KX_GOT) return KX_GOT;
  if (XPending(x->dpy) == 0) return x->xerr || x->lost ? KX_AGAIN : KX_IDLE;
  XEvent ev;
  XNextEvent(x->dpy, &ev);
  if ((ev.type == FocusIn || ev.type == KeyPress) && !x->im_tried) kx_im_open(x);
  if (XFilterEvent(&ev, None)) return KX_AGAIN; // the input method's: a dead key, say
  return kx_event(x, &ev, m);
}

// A hang-up of the connection is found by the next XPending, whose I/O
// error marks the connection lost.
void kx_wait(kx_win* x) {
  pollfd fds[2] = {{ConnectionNumber(x->dpy), POLLIN, 0}, {x->efd, POLLIN, 0}};
  if (poll(fds, 2, -1) < 0) return; // EINTR: look again
  if (fds[1].revents & POLLIN) kx_drain(x);
}

int kx_message_get(khmsg* m) {
  kx_win* x = kx_mine;
  if (x == nullptr || x->dpy == nullptr) return -1;
  for (;;) {
    x->text = 0; // only the key-down just returned keeps its character
    int r = kx_next(x, m);
    if (r == KX_GOT) return 1;
    if (r == KX_ERR && x - kx_wins == kx_console.load()) kx_console_gone(x);
    if (r == KX_QUIT || r == KX_ERR) {
      kx_release(x);
      return r;
    }
    if (r == KX_IDLE) kx_wait(x);
  }
}

// The character of a key-down comes next, ahead of anything else.
void kx_message_translate(const khmsg* msg) {
  kx_win* x = kx_of(msg->win);
  if (msg->type != KH_KEYDOWN || x != kx_mine || x->text == 0 || x->q_n >= KX_QCAP) return;
  x->q_head = (x->q_head + KX_QCAP - 1) % KX_QCAP;
  x->q[x->q_head] = khmsg{msg->win, KH_CHAR, x->text, msg->state};
  x->q_n++;
  x->text = 0;
}

// Messages still queued for a destroyed window are discarded; a synchronous
// paint is answered either way.
intptr_t kx_message_dispatch(const khmsg* msg) {
  kx_win* x = kx_of(msg->win);
  if (x != kx_mine) return 0;
  x->state = msg->state;
  intptr_t r = x->destroyed ? 0 : x->proc(msg->win, msg->type, msg->first, 0);
  if (msg->type != KH_PAINT) return r;
  kx_lock l(x->mu);
  x->paint_done = x->paint_taken;
  x->paint_cv.notify_all();
  return r;
}

// Only the eventfd is polled: the connection's events, the user's keys
// among them, wait in the server and in Xlib's queue for the loop. A close
// request found here stays counted in close_req for the loop.
void kx_serve_ms(int32_t ms) {
  kx_win* x = kx_mine;
  if (x == nullptr || x->dpy == nullptr) return;
  pollfd p{x->efd, POLLIN, 0};
  if (poll(&p, 1, ms) > 0) kx_drain(x);
  khmsg m;
  {
    kx_lock l(x->mu);
    if (!kx_paint_request(x, &m)) return;
  }
  uint32_t state = x->state; // of the key message being handled
  kx_message_dispatch(&m);
  x->state = state;
}

void kx_quit_post(int) {
  kx_win* x = kx_mine;
  if (x == nullptr) return;
  kx_lock l(x->mu);
  x->quit = true;
  x->paint_cv.notify_all();
}

uint32_t kx_key_state() {
  return kx_mine != nullptr ? kx_mine->state : 0;
}

// ---- the kernel thread ----

void kx_repaint_sync(khwnd win) {
  kx_win* x = kx_of(win);
  kx_lock l(x->mu);
  if (!x->busy || x->destroyed || x->quit || x->ended || x->lost) return;
  int64_t ticket = ++x->paint_req;
  kx_signal(x);
  while (x->paint_done < ticket && !x->destroyed && !x->quit && !x->ended && !x->lost)
    x->paint_cv.wait(l);
}

void kx_close_post(khwnd win) {
  kx_win* x = kx_of(win);
  kx_lock l(x->mu);
  if (!x->busy || x->destroyed || x->ended) return;
  x->close_req++;
  kx_signal(x);
}

// The screen's dots per inch: the desktop's own figure (the Xft.dpi
// resource that desktops and toolkits scale by), else what the screen's
// physical width gives, else 96.
double kx_screen_dpi(Display* d) {
  double dpi = 0;
  if (const char* rm = XResourceManagerString(d)) {
    XrmDatabase db = XrmGetStringDatabase(rm);
    char* type = nullptr;
    XrmValue v{};
    if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &v) && v.addr != nullptr)
      dpi = std::strtod(v.addr, nullptr);
    if (db != nullptr) XrmDestroyDatabase(db);
  }
  if (dpi > 0) return dpi;
  int scr = DefaultScreen(d), mm = DisplayWidthMM(d, scr);
  return mm > 0 ? DisplayWidth(d, scr) * 25.4 / mm : 96;
}

} // namespace

int khost_x11_init(int console) {
  std::call_once(kx_once, [] {
    XInitThreads();
    // The input method and its compose table follow the user's locale, as
    // in every X client; a locale Xlib cannot serve falls back to C.
    if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale())
      std::setlocale(LC_CTYPE, "C");
    XSetLocaleModifiers("");
    kx_prev_error = XSetErrorHandler(kx_on_error);
    XSetIOErrorHandler(kx_on_io_error);
    XrmInitialize();
  });
  kx_console.store(console);
  bool late;
  Display* d = kx_open_bounded(std::getenv("DISPLAY"), KHOST_X11_OPEN_MS, &late);
  if (d == nullptr) return late ? KHOST_X11_NO_ANSWER : KHOST_X11_NO_DISPLAY;
  bool visual = kx_choose(d).visual != nullptr;
  if (visual)
    kx_zoom.store(khost_zoom >= 1 && khost_zoom <= KHOST_ZOOM_MAX
                      ? khost_zoom
                      : khost_zoom_of_dpi(kx_screen_dpi(d)));
  XCloseDisplay(d);
  return visual ? KHOST_X11_OK : KHOST_X11_NO_TRUECOLOR;
}

int khost_x11_zoom() {
  return kx_zoom.load();
}

int khost_x11_threads() {
  return kx_nthreads.load();
}

const khost_ops khost_x11 = {
    "x11",
    kx_thread_start,
    khost_class_register,
    khost_class_unregister,
    kx_window_create,
    kx_window_show,
    kx_message_get,
    kx_message_translate,
    kx_message_dispatch,
    kx_message_default,
    kx_quit_post,
    kx_key_state,
    kx_paint,
    kx_repaint_sync,
    kx_close_post,
    kx_serve_ms,
};
