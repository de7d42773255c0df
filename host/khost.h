// The host layer: everything the system needs of the desktop it runs in.
// The window backends (host/x11/, host/win32/, host/tty/, host/headless/)
// implement khost_ops; the program's entry starts one once, through the
// start-up table (host/khost_start.h). Nothing outside host/ knows which one
// runs, and nothing in host/ includes the system above it: a window record
// reaches a backend only as the opaque argument of a host thread's entry,
// and what a backend must know of the system's pictures (khost_text_cells)
// is handed down by the program's entry.
#pragma once
#include <atomic>
#include <cstdint>

struct kwin;

constexpr int KHOST_SLOTS = 17;     // window slots a host serves at once
constexpr int KHOST_VIEW_SLOT = 16; // the host's own window: the scheduler view
constexpr int KHOST_TITLE = 64;     // title and class-name bytes, NUL included

// Modifier and lock bits of key_state, as they stand in a key event word.
constexpr uint32_t KM_LSHIFT = 0x10000;
constexpr uint32_t KM_LCTRL = 0x20000;
constexpr uint32_t KM_LALT = 0x40000;
constexpr uint32_t KM_NUMLOCK = 0x400000;
constexpr uint32_t KM_CAPSLOCK = 0x800000;
constexpr uint32_t KM_RSHIFT = 0x1000000;
constexpr uint32_t KM_RCTRL = 0x2000000;
constexpr uint32_t KM_RALT = 0x4000000;

// Host virtual-key codes of KH_KEYDOWN, the desktop's own numbering; every
// backend maps its key events onto them.
constexpr uint32_t VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_ESCAPE = 27;
constexpr uint32_t VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36;
constexpr uint32_t VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40;
constexpr uint32_t VK_INSERT = 45, VK_DELETE = 46, VK_SPACE = 32, VK_F1 = 112;

// An opaque host window. Backends keep one record per window slot, so a
// handle stays valid memory for the whole run.
struct khost_win;
using khwnd = khost_win*;

// Messages a window procedure receives.
enum : uint32_t {
  KH_PAINT = 1,  // paint the client area
  KH_CLOSE,      // the user (or close_post) asks the window to close
  KH_DESTROY,    // the window is being destroyed
  KH_KEYDOWN,    // first: virtual-key code
  KH_SYSKEYDOWN, // first: virtual-key code, a key pressed with Alt
  KH_CHAR,       // first: character code, produced by translate from a key-down
};

// One message of a host thread's queue. `state` is the modifier and lock
// state (KM_* bits) as of the message; key_state reports it while the
// message is handled.
struct khmsg {
  khwnd win;
  uint32_t type;
  uint32_t first;
  uint32_t state;
};

using kwinproc = intptr_t (*)(khwnd win, uint32_t msg, uintptr_t first, intptr_t second);
using khost_entry = int (*)(kwin* rec);

// The user's hands and eyes on a backend's windows, for a script that plays
// the user (program/kscript_play.cc); any thread but a window's own. Windows
// are named by their slot.
struct khost_driver {
  int (*find)(const char* title);         // the live window titled so; -1 none
  int (*find_prefix)(const char* prefix); // the live window whose title begins so; -1 none
  // A key-down of `vk` with `mods` (KM_* bits) on a US keyboard, and the
  // character it types: 0 given, -1 when the slot has no live window.
  int (*key)(int slot, uint32_t vk, uint32_t mods);
  int (*close)(int slot); // the user closes the window: 0, or -1 when none
  // The last painted frame: at most cap pixels into out, its size into *w
  // and *h; the paints so far (0 none yet), or -1 when the slot never had a
  // window.
  int64_t (*frame)(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h);
  void (*title)(int slot, char* out); // the live window's title, KHOST_TITLE bytes; "" none
};

struct khost_ops {
  const char* name;

  // Threads. Starts `entry(rec)` on a new detached host thread; 0 on success.
  int (*thread_start)(khost_entry entry, kwin* rec);

  // Window classes, by name. Registering a name already registered fails (-1).
  int (*class_register)(const char* name, kwinproc proc, const void* hinst);
  void (*class_unregister)(const char* name, const void* hinst);

  // Host-thread side. The window belongs to the calling thread from here on.
  // Creates a top-level window whose client area is exactly w x h; null on failure.
  khwnd (*window_create)(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot);
  void (*window_show)(khwnd win);              // make visible and paint once (KH_PAINT to the proc)
  int (*message_get)(khmsg* msg);              // 1 a message, 0 after the quit, -1 on error
  void (*message_translate)(const khmsg* msg); // queues KH_CHAR after a key-down with text
  intptr_t (*message_dispatch)(const khmsg* msg);
  // Default handling: KH_CLOSE destroys the window (KH_DESTROY reaches the proc).
  intptr_t (*message_default)(khwnd win, uint32_t msg, uintptr_t first, intptr_t second);
  void (*quit_post)(int code); // the calling thread's message_get returns 0 next
  uint32_t (*key_state)();     // KM_* bits of the modifiers and locks of the current message
  // Inside KH_PAINT: copy a top-down 0x00RRGGBB buffer of w x h to the client
  // area's top-left corner; the rest of the client area shows the background.
  void (*paint)(khwnd win, const uint32_t* pix, int32_t w, int32_t h);

  // Kernel-thread side.
  // Asks the window's thread to paint now and returns after it has painted;
  // returns at once when the window is ending or gone.
  void (*repaint_sync)(khwnd win);
  void (*close_post)(khwnd win); // KH_CLOSE into the window's queue

  // Host-thread side, inside a message being handled, while the window
  // procedure waits for something only the kernel thread gives (room in a
  // key ring). Waits at most `ms` for the kernel thread's synchronous paint
  // of the calling thread's window and serves it there (KH_PAINT to the
  // proc; the waiting repaint_sync returns); returns after a paint or when
  // ms has passed. Nothing else is taken: the window's own input stays with
  // the host, and a posted close stays queued for the message loop. True
  // when a close of the window (the user's, or close_post's) waits for the
  // loop: the procedure then gives its wait up, and the close reaches it
  // once, from the loop. On Win32: MsgWaitForMultipleObjects(0, nullptr,
  // FALSE, ms, QS_SENDMESSAGE), then PeekMessageA(&m, nullptr, 0, 0,
  // PM_NOREMOVE | PM_QS_SENDMESSAGE), which delivers the WM_PAINT that the
  // kernel thread's UpdateWindow sends and removes nothing, then a look for
  // a queued WM_CLOSE or SC_CLOSE that removes nothing either.
  bool (*serve_ms)(int32_t ms);

  // The user's side, for scripts; null where the backend offers none.
  const khost_driver* driver;

  // What a script meets there: whether a person watches the windows (a
  // script's hold waits for their Space; headless it goes on at once), and
  // whether standard output is the screen itself (the terminal's: a
  // caption is then not printed there).
  bool watched;
  bool screen_is_stdout;

  // Inside KH_PAINT, on a backend that keeps each window's frame in memory
  // (null elsewhere: paint serves): paint, told that of a w x h buffer the
  // size of the window's last paint only columns [x0[r], x1[r]) of each row
  // r (none where x0[r] >= x1[r]; h entries each) may differ from that
  // paint, so that only those are copied. Another size is copied whole.
  void (*paint_spans)(khwnd win, const uint32_t* pix, int32_t w, int32_t h, const int16_t* x0,
                      const int16_t* x1) = nullptr;
  // Host-thread side: from now on the calling thread's message loop gives
  // its window a KH_PAINT every ms of host time by itself, between the
  // messages it takes, for as long as the window lives; null where the
  // backend cannot, and another thread asks for the paints (repaint_sync).
  void (*repaint_every)(int32_t ms) = nullptr;
};

// Zoom of the host windows: every buffer pixel is shown as a khost_zoom x
// khost_zoom block and the client area is that many times the buffer's size.
// 0 (the default) lets the backend follow the screen, khost_zoom_of_dpi of
// its resolution (a backend that knows each monitor's, as Windows does,
// follows the monitor the window is on); 1..KHOST_ZOOM_MAX fixes it. A
// zoomed backend sizes the client area z*w x z*h, widens each paint with
// khost_zoom_copy and keeps the resize rule at that scale (the zoomed
// buffer at the top left, the background beyond). Written by the host entry
// before kmain, read by the backends when they start; the system itself
// never sees a zoomed pixel (paint gets the buffer at its own size, keys and
// closes are unchanged), and the headless backend ignores it.
constexpr int32_t KHOST_ZOOM_MAX = 8;
extern int32_t khost_zoom;

// The zoom for a screen of `dpi` dots per inch: round(dpi / 96), within 1..8.
int32_t khost_zoom_of_dpi(double dpi);

// The largest zoom up to z at which the console (khost_text_cells: cols *
// cw x rows * ch pixels) fits on a screen of sw x sh pixels, at least 1; z
// itself while the console's size is unknown (zero). A zoom that follows
// the screen passes through it; a zoom asked for is obeyed.
int32_t khost_zoom_fit(int32_t z, int32_t sw, int32_t sh);

// A paint the host starts on its own (the first one, at show) reads the
// buffer while the kernel thread may be drawing into it: the frame may be
// partly drawn, which is accepted, and each aligned 32-bit pixel is read
// whole. Paints a flush asks for run while the kernel thread waits. Under
// the thread sanitizer the code that reads the buffer is left
// uninstrumented (KHOST_BUFFER_READER), so that this one intended race
// neither hides the others nor costs a suppressed report per pixel read.
#if defined(__SANITIZE_THREAD__)
#define KHOST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KHOST_TSAN 1
#endif
#endif
#ifdef KHOST_TSAN
#define KHOST_BUFFER_READER __attribute__((no_sanitize("thread")))
#else
#define KHOST_BUFFER_READER
#endif

// n pixels of a window's buffer copied to dst: memcpy, or under the thread
// sanitizer an uninstrumented loop.
void khost_buffer_copy(uint32_t* dst, const uint32_t* src, int64_t n);

// Copies the w x h pixels at src (rows src_stride pixels apart) to dst as
// z x z blocks: a z*w x z*h image whose rows are dst_stride pixels apart.
// Nearest neighbour, no smoothing; z = 1 is a plain copy. For backends that
// zoom into an image of their own.
void khost_zoom_copy(uint32_t* dst, int32_t dst_stride, const uint32_t* src, int32_t src_stride,
                     int32_t w, int32_t h, int32_t z);

// The host's own key: F12 in any of the system's windows opens and closes
// the scheduler view, and reaches no ring. Set by the program's entry
// before the boot; while null, F12 is a key like any other.
// Only plain F12 is the host's: with Shift, Ctrl or Alt held it is a key
// of the window like any other (Ctrl+F12 types its character, `{`). The
// locks do not count.
constexpr uint32_t KHOST_VIEW_KEY = VK_F1 + 11;
constexpr uint32_t KHOST_VIEW_MODS =
    KM_LSHIFT | KM_RSHIFT | KM_LCTRL | KM_RCTRL | KM_LALT | KM_RALT;
inline bool khost_is_view_key(uint32_t vk, uint32_t state) {
  return vk == KHOST_VIEW_KEY && (state & KHOST_VIEW_MODS) == 0;
}
extern void (*khost_view_key)();

// The backend in use; set once by the host entry before kmain.
extern const khost_ops* khost;
void khost_use(const khost_ops* ops);

// How a picture of text reads back as text, for a backend that can show
// text as text (the terminal): the system draws characters in cells of cw x
// ch pixels, and the console's window is cols x rows of them. `cell` reads
// the cell at pixel (x, y) of a frame w pixels wide: returns its character
// (32..126; 0 when the cell shows none, which tells a window of text from a
// picture) and sets its ink and background.
// Written by the program's entry before the backend starts; zero until then.
struct khost_text {
  char (*cell)(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t* ink, uint32_t* bg);
  int32_t cw, ch;     // pixels of one cell
  int32_t cols, rows; // the console's cells
};
extern khost_text khost_text_cells;

// A cell of text: its character and its two colours.
struct khost_cell {
  uint32_t ch;      // a Unicode code point
  uint32_t ink, bg; // 0x00RRGGBB
};

// The scheduler view (the window in KHOST_VIEW_SLOT) as text, as it is now,
// for a backend that shows it as text: fills cols x rows cells, row by row.
// Set by the program's entry before the backend starts; null where the
// program gives none. Any thread.
extern void (*khost_view_text)(khost_cell* out, int32_t cols, int32_t rows);

constexpr int32_t KHOST_DAY_MS = 86400000; // milliseconds of a day

// Time of the host: the local time of day and a sleep of the calling thread,
// and optionally (both null in a source without it) the time of day as a
// function of a cheap monotonic count, which lets the kernel's clock see that
// the millisecond has not changed without converting the count:
// tod_at(ticks()) is what tod_ms() reads at that moment, and tod_at(t) sets
// [*lo, *hi) to the counts t lies among over which it returns the same value.
struct khost_time {
  int32_t (*tod_ms)(); // millisecond of the day, 0..86399999
  void (*sleep_ms)(int32_t ms);
  int64_t (*ticks)(); // monotonic count, never decreasing; null without the fast path
  int32_t (*tod_at)(int64_t t, int64_t* lo, int64_t* hi); // millisecond of the day at count t
};

// The real source reads the local time of day once and then advances it by
// the monotonic clock, so a wall-clock step never shows up as a jump.
extern const khost_time khost_time_real;
// The source in use; tests install fakes, and the first control of time
// (pause, step, slow motion, on the floor above) swaps in one that hides the
// holds, while host threads read the clock: hence atomic, read relaxed.
extern std::atomic<const khost_time*> khost_tm;
