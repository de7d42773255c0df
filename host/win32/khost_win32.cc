// The Win32 backend. Each window slot has one static record; the window's
// host thread creates its USER32 window in window_create and is the only
// thread that calls the message functions on it. The class's window
// procedure is this file's kw_wndproc, which turns the messages the system
// handles into KH_* messages for the class's kwinproc and hands the rest to
// DefWindowProcA.
//
// The kernel thread's repaint is a message sent to the window (KW_REPAINT),
// whose thread then invalidates it and paints it with UpdateWindow itself:
// SendMessageA returns after the paint, and fails at once for a window that
// is gone. Invalidated from the kernel thread, the window would also be
// painted by the WM_PAINT its own queue makes, once more or before
// UpdateWindow looks. Its close is PostMessageA(WM_CLOSE).
//
// Zoom. The program is aware of each monitor's resolution (per-monitor DPI
// awareness, version 2), so Windows does not stretch its windows: a window
// shows its buffer at z times its size itself, z being khost_zoom or, when
// that is 0, round(dpi / 96) of the monitor it is on (GetDpiForWindow, and
// WM_DPICHANGED when it moves to another; before Windows 10 1703, which
// lacks those, the system's DPI). The client area is z*w x z*h and
// a zoomed paint widens the buffer into an image of the window's own
// (khost_zoom_copy) before SetDIBitsToDevice. The system sees the buffer at
// its own size.
//
// A record's `hwnd` is shared with the kernel thread (set once the window
// exists, cleared when it is destroyed); every other field belongs to the
// window's host thread, whose last write to it comes before its message loop
// ends, so the slot is free for the next window once kwin_host has returned.
#include "host/win32/khost_win32.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/khost_class.h"
#include "host/khost_kept.h"
#include "host/khost_start.h"
#include "host/khost_thread.h"
#include "host/store/kstore.h"

#include "host/win32/kw_windows.h"

namespace {

constexpr UINT KW_BRUSH = COLOR_INACTIVEBORDER + 1; // brush value 12
constexpr WORD KW_RESOURCE = 32512;                 // IDI_APPLICATION and IDC_ARROW
constexpr UINT KW_REPAINT = WM_APP + 1;             // sent by repaint_sync: paint now
constexpr UINT KW_GIVEN = WM_APP + 2;               // a script's key: wParam the key, lParam KM_*

struct kw_win {
  std::atomic<HWND> hwnd; // shared: the window while it exists, else null
  HWND own;               // the window, as its thread knows it until the loop ends
  kwinproc proc;          // the window procedure of its class
  bool in_paint;          // inside KH_PAINT: paint may begin and end the paint
  bool painted;           // paint has begun and ended the paint of this KH_PAINT
  BITMAPINFO bmi;         // 32-bit top-down, size set at each paint
  uint32_t state;         // key state of the message being handled
  MSG msg;                // the message message_get returned last
  int32_t w, h;           // the buffer's size, as created
  int32_t z;              // zoom: the client area is z*w x z*h
  uint32_t* zbuf;         // z > 1: the zoomed image, z*w x z*h; else null
  std::atomic<bool> busy; // a window thread holds the slot
  // A key a script gave, while its messages are handled (the thread's own).
  bool giving;         // the message being handled is a script's key or its character
  uint32_t given_mods; // its KM_* bits, which GetKeyState does not know
  uint32_t given_char; // the character after its key-down, served next; 0 none
  // A script's eyes (kw_driver), under `mu`: the title while the window
  // lives, and the last painted frame, kept once a script drives.
  std::mutex mu;
  char shown[KHOST_TITLE];
  bool had;
  khost_kept kept;
};

std::atomic<bool> kw_driven{false};

kw_win kw_wins[KHOST_SLOTS];
std::atomic<int> kw_nthreads; // host threads started and not yet returned
thread_local kw_win* kw_mine; // the window the calling host thread holds

kw_win* kw_of(khwnd h) {
  return reinterpret_cast<kw_win*>(h);
}
khwnd kw_handle(kw_win* x) {
  return reinterpret_cast<khwnd>(x);
}

// The system names its module with a string of its own; classes and windows
// belong to this program's module.
HINSTANCE kw_module() {
  return GetModuleHandleA(nullptr);
}

// ---- threads ----

// A thread whose loop never ran to its end still holds its window: it goes
// with the thread, as Windows destroys a thread's windows when it ends.
void kw_release(kw_win* x) {
  {
    std::lock_guard<std::mutex> l(x->mu);
    x->shown[0] = 0;
  }
  if (x->own != nullptr && IsWindow(x->own)) DestroyWindow(x->own);
  std::free(x->zbuf);
  x->zbuf = nullptr;
  x->hwnd.store(nullptr);
  x->own = nullptr;
  x->proc = nullptr;
  kw_mine = nullptr;
  x->busy.store(false);
}

void kw_thread_end() {
  if (kw_mine != nullptr) kw_release(kw_mine);
}

int kw_thread_start(khost_entry entry, kwin* rec) {
  return khost_thread_start(entry, rec, kw_thread_end, &kw_nthreads);
}

// ---- classes ----

LRESULT CALLBACK kw_wndproc(HWND h, UINT m, WPARAM wp, LPARAM lp);

// The name is taken in the shared registry too, which keeps the class's
// kwinproc for window_create.
int kw_class_register(const char* name, kwinproc proc, const void* hinst) {
  if (khost_class_register(name, proc, hinst) != 0) return -1;
  HANDLE icon = LoadImageA(nullptr, MAKEINTRESOURCEA(KW_RESOURCE), IMAGE_ICON, 0, 0,
                           LR_SHARED | LR_DEFAULTSIZE);
  HANDLE cursor = LoadImageA(nullptr, MAKEINTRESOURCEA(KW_RESOURCE), IMAGE_CURSOR, 0, 0,
                             LR_SHARED | LR_DEFAULTSIZE);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = kw_wndproc;
  wc.hInstance = kw_module();
  wc.hIcon = static_cast<HICON>(icon);
  wc.hCursor = static_cast<HCURSOR>(cursor);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(KW_BRUSH));
  wc.lpszClassName = name;
  wc.hIconSm = static_cast<HICON>(icon);
  if (RegisterClassExA(&wc) != 0) return 0;
  khost_class_unregister(name, hinst);
  return -1;
}

void kw_class_unregister(const char* name, const void* hinst) {
  UnregisterClassA(name, kw_module());
  khost_class_unregister(name, hinst);
}

// ---- keyboard ----

struct kw_mod {
  int vk;
  uint32_t bit;
};

constexpr kw_mod kw_held[] = {
    {VK_LSHIFT, KM_LSHIFT},  {VK_RSHIFT, KM_RSHIFT}, {VK_LCONTROL, KM_LCTRL},
    {VK_RCONTROL, KM_RCTRL}, {VK_LMENU, KM_LALT},    {VK_RMENU, KM_RALT},
};

// The modifiers and locks as of the message being handled.
uint32_t kw_keys() {
  uint32_t s = 0;
  for (const kw_mod& m : kw_held)
    if (GetKeyState(m.vk) < 0) s |= m.bit;
  if (GetKeyState(VK_NUMLOCK) & 1) s |= KM_NUMLOCK;
  if (GetKeyState(VK_CAPITAL) & 1) s |= KM_CAPSLOCK;
  return s;
}

// ---- zoom ----

// USER32's per-monitor DPI functions, looked up at run time: Windows 10
// has them from 1607 (GetDpiForWindow) and 1703 (the other two), and the
// program must start on the releases before. Null where missing; set once
// by kw_dpi_aware, before the first window, and only read after.
struct kw_dpi_api {
  BOOL(WINAPI* set_awareness)(DPI_AWARENESS_CONTEXT);
  UINT(WINAPI* for_window)(HWND);
  BOOL(WINAPI* adjust)(LPRECT, DWORD, BOOL, DWORD, UINT);
};
kw_dpi_api kw_dpi;
std::once_flag kw_dpi_once;

// A function of USER32 by name, as the type it is declared with; null
// when this Windows lacks it. GetProcAddress's result is taken through the
// generic function type, which any function pointer converts from.
template <typename F>
void kw_lookup(HMODULE user32, const char* name, F* out) {
  using generic = void (*)();
  *out = reinterpret_cast<F>(reinterpret_cast<generic>(GetProcAddress(user32, name)));
}

// Per-monitor awareness for the whole process, before its first window
// (its second version, else its first); without it, awareness of the
// system's DPI, which every supported Windows has.
void kw_dpi_aware() {
  std::call_once(kw_dpi_once, [] {
    HMODULE user32 = GetModuleHandleA("user32.dll");
    kw_lookup(user32, "SetProcessDpiAwarenessContext", &kw_dpi.set_awareness);
    kw_lookup(user32, "GetDpiForWindow", &kw_dpi.for_window);
    kw_lookup(user32, "AdjustWindowRectExForDpi", &kw_dpi.adjust);
    bool aware = kw_dpi.set_awareness != nullptr &&
                 (kw_dpi.set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
                  kw_dpi.set_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
    if (!aware) SetProcessDPIAware();
  });
}

// The window's DPI, or the system's where Windows cannot tell a window's.
UINT kw_dpi_of(HWND h) {
  if (kw_dpi.for_window != nullptr) return kw_dpi.for_window(h);
  HDC dc = GetDC(nullptr);
  int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The zoom asked for, else the one of `dpi` cut so that the console fits
// the monitor the window is on.
int32_t kw_zoom_for(HWND h, UINT dpi) {
  if (khost_zoom >= 1 && khost_zoom <= KHOST_ZOOM_MAX) return khost_zoom;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoA(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi))
    return khost_zoom_of_dpi(dpi);
  return khost_zoom_fit(khost_zoom_of_dpi(dpi), mi.rcMonitor.right - mi.rcMonitor.left,
                        mi.rcMonitor.bottom - mi.rcMonitor.top);
}

// The window's zoom becomes z: its image is made for it. False when there
// is no memory for the image; the zoom then stays as it was.
bool kw_set_zoom(kw_win* x, int32_t z) {
  if (z == x->z && (z == 1 || x->zbuf != nullptr)) return true;
  uint32_t* img = nullptr;
  if (z > 1) {
    img = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(z * x->w) * (z * x->h) * 4));
    if (img == nullptr) return false;
  }
  std::free(x->zbuf);
  x->zbuf = img;
  x->z = z;
  return true;
}

// The outer size whose client area is z*w x z*h at `dpi`, the frame
// included (the system's frame where Windows cannot size one for a DPI).
SIZE kw_outer(const kw_win* x, UINT dpi) {
  RECT r{0, 0, x->z * x->w, x->z * x->h};
  if (kw_dpi.adjust != nullptr)
    kw_dpi.adjust(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  else
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The window moved to a monitor of another resolution: the zoom follows it
// (unless fixed) and the frame is made for the new resolution, at the place
// Windows suggests.
void kw_dpi_changed(kw_win* x, WPARAM wp, const RECT* suggested) {
  UINT dpi = HIWORD(wp);
  kw_set_zoom(x, kw_zoom_for(x->own, dpi));
  SIZE s = kw_outer(x, dpi);
  SetWindowPos(x->own, nullptr, suggested->left, suggested->top, s.cx, s.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(x->own, nullptr, TRUE);
}

// ---- the window procedure ----

// The KH_* message of a window message; 0 for those left to the host.
uint32_t kw_type(UINT m) {
  switch (m) {
  case WM_PAINT: return KH_PAINT;
  case WM_CLOSE: return KH_CLOSE;
  case WM_DESTROY: return KH_DESTROY;
  case WM_KEYDOWN: return KH_KEYDOWN;
  case WM_SYSKEYDOWN: return KH_SYSKEYDOWN;
  case WM_CHAR: return KH_CHAR;
  default: return 0;
  }
}

UINT kw_wm(uint32_t type) {
  switch (type) {
  case KH_PAINT: return WM_PAINT;
  case KH_CLOSE: return WM_CLOSE;
  case KH_DESTROY: return WM_DESTROY;
  case KH_KEYDOWN: return WM_KEYDOWN;
  case KH_SYSKEYDOWN: return WM_SYSKEYDOWN;
  case KH_CHAR: return WM_CHAR;
  default: return WM_NULL;
  }
}

// Messages sent while CreateWindowExA runs reach the host before `own` is
// set; none of them is one the system handles.
LRESULT CALLBACK kw_wndproc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  kw_win* x = kw_mine;
  if (m == KW_REPAINT && x != nullptr && x->own == h) {
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
    return 0;
  }
  uint32_t type = kw_type(m);
  if (x == nullptr || x->own != h || x->proc == nullptr || type == 0) {
    if (m == WM_NCDESTROY && x != nullptr && x->own == h) x->hwnd.store(nullptr);
    if (m == WM_DPICHANGED && x != nullptr && x->own == h) {
      kw_dpi_changed(x, wp, reinterpret_cast<const RECT*>(lp));
      return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
  }
  if (type != KH_PAINT) {
    if (type != KH_CLOSE && type != KH_DESTROY) x->state = x->giving ? x->given_mods : kw_keys();
    return x->proc(kw_handle(x), type, wp, lp);
  }
  // paint begins and ends the paint itself, so that the time the system
  // takes of it covers BeginPaint and EndPaint; a KH_PAINT that paints
  // nothing still validates the window here. A WM_PAINT that finds the
  // window valid comes after a paint that showed the buffer as it stood at
  // the last invalidation or later: it is only validated, not painted again.
  bool due = GetUpdateRect(h, nullptr, FALSE) != 0;
  x->in_paint = true;
  x->painted = false;
  if (due) x->proc(kw_handle(x), KH_PAINT, wp, lp);
  x->in_paint = false;
  if (!x->painted) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
  }
  return 0;
}

// ---- windows, on their own thread ----

khwnd kw_window_create(const char* cls, const char* title, int32_t w, int32_t h, int32_t slot) {
  if (slot < 0 || slot >= KHOST_SLOTS || kw_mine != nullptr) return nullptr;
  kwinproc proc = khost_class_proc(cls);
  kw_win* x = &kw_wins[slot];
  if (proc == nullptr || x->busy.exchange(true)) return nullptr;
  x->own = nullptr;
  x->proc = proc;
  x->in_paint = x->painted = false;
  x->state = 0;
  x->w = w, x->h = h, x->z = 1, x->zbuf = nullptr;
  std::memset(&x->bmi, 0, sizeof x->bmi);
  x->bmi.bmiHeader.biSize = sizeof x->bmi.bmiHeader;
  x->bmi.bmiHeader.biPlanes = 1;
  x->bmi.bmiHeader.biBitCount = 32;
  x->bmi.bmiHeader.biCompression = BI_RGB;
  kw_mine = x;
  kw_dpi_aware();
  RECT r{0, 0, w, h};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hw =
      CreateWindowExA(0, cls, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      r.right - r.left, r.bottom - r.top, nullptr, nullptr, kw_module(), nullptr);
  if (hw == nullptr) {
    kw_release(x);
    return nullptr;
  }
  x->own = hw;
  // Sized for the monitor the window was made on, before it is shown.
  UINT dpi = kw_dpi_of(hw);
  if (!kw_set_zoom(x, kw_zoom_for(hw, dpi))) {
    kw_release(x);
    return nullptr;
  }
  SIZE s = kw_outer(x, dpi);
  SetWindowPos(hw, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  x->giving = false;
  x->given_char = 0;
  {
    std::lock_guard<std::mutex> l(x->mu);
    std::snprintf(x->shown, sizeof x->shown, "%s", title);
    x->had = true;
    x->kept.paints = 0;
  }
  x->hwnd.store(hw);
  return kw_handle(x);
}

void kw_window_show(khwnd win) {
  kw_win* x = kw_of(win);
  if (x != kw_mine || x->own == nullptr) return;
  ShowWindow(x->own, SW_SHOW);
  UpdateWindow(x->own);
}

// The loop's end lets the slot go: the window is destroyed by then (the quit
// follows WM_DESTROY), or is destroyed here after an error.
// A script's key comes as KW_GIVEN and is handled as the key-down it
// stands for, with its own modifiers; its character (by the window
// store's rule, as on a US keyboard) is the next message.
int kw_given(kw_win* x, khmsg* m) {
  x->giving = true;
  if (x->given_char != 0) {
    x->msg.hwnd = x->own;
    x->msg.message = WM_CHAR;
    x->msg.wParam = x->given_char;
    x->msg.lParam = 0;
    x->given_char = 0;
    *m = khmsg{kw_handle(x), KH_CHAR, static_cast<uint32_t>(x->msg.wParam), x->given_mods};
    return 1;
  }
  uint32_t vk = static_cast<uint32_t>(x->msg.wParam), mods = static_cast<uint32_t>(x->msg.lParam);
  bool alt = (mods & (KM_LALT | KM_RALT)) != 0, ctrl = (mods & (KM_LCTRL | KM_RCTRL)) != 0;
  x->msg.message = alt && !ctrl ? WM_SYSKEYDOWN : WM_KEYDOWN;
  x->msg.lParam = 0;
  x->given_mods = mods;
  x->given_char = x->msg.message == WM_KEYDOWN ? kst_translate(vk, mods) : 0;
  *m = khmsg{kw_handle(x), kw_type(x->msg.message), vk, mods};
  return 1;
}

int kw_message_get(khmsg* m) {
  kw_win* x = kw_mine;
  if (x == nullptr) return -1;
  x->giving = false;
  if (x->given_char != 0) return kw_given(x, m);
  BOOL r = GetMessageA(&x->msg, nullptr, 0, 0);
  if (r == 0 || r == -1) {
    kw_release(x);
    return r == 0 ? 0 : -1;
  }
  if (x->msg.message == KW_GIVEN && x->msg.hwnd == x->own) return kw_given(x, m);
  uint32_t type = kw_type(x->msg.message);
  uint32_t state = type == KH_KEYDOWN || type == KH_SYSKEYDOWN || type == KH_CHAR ? kw_keys() : 0;
  *m = khmsg{kw_handle(x), type, static_cast<uint32_t>(x->msg.wParam), state};
  return 1;
}

// A script's key has its character already (kw_given).
void kw_message_translate(const khmsg* msg) {
  if (kw_of(msg->win) == kw_mine && kw_mine != nullptr && !kw_mine->giving)
    TranslateMessage(&kw_mine->msg);
}

intptr_t kw_message_dispatch(const khmsg* msg) {
  if (kw_of(msg->win) != kw_mine || kw_mine == nullptr) return 0;
  return DispatchMessageA(&kw_mine->msg);
}

// A paint needs no default: the window procedure validates the window
// after KH_PAINT.
intptr_t kw_message_default(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  kw_win* x = kw_of(win);
  if (x != kw_mine || x->own == nullptr || msg == KH_PAINT) return 0;
  return DefWindowProcA(x->own, kw_wm(msg), first, second);
}

void kw_quit_post(int code) {
  PostQuitMessage(code);
}

uint32_t kw_key_state() {
  return kw_mine != nullptr ? kw_mine->state : 0;
}

// The buffer onto dc, zoomed when the window is.
void kw_blit(kw_win* x, HDC dc, const uint32_t* pix, int32_t w, int32_t h) {
  int32_t z = x->z, stride = w, dw = w, dh = h;
  if (z > 1) {
    // The image was made for the window's buffer; a larger buffer shows its
    // top-left part.
    int32_t cw = w < x->w ? w : x->w, ch = h < x->h ? h : x->h;
    khost_zoom_copy(x->zbuf, z * x->w, pix, w, cw, ch, z);
    pix = x->zbuf;
    stride = z * x->w, dw = z * cw, dh = z * ch;
  }
  x->bmi.bmiHeader.biWidth = stride;
  x->bmi.bmiHeader.biHeight = -dh; // top row first
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(dw), static_cast<DWORD>(dh), 0, 0, 0,
                    static_cast<UINT>(dh), pix, &x->bmi, DIB_RGB_COLORS);
}

// The frame a paint showed, for a script's eyes.
void kw_keep(kw_win* x, const uint32_t* pix, int32_t w, int32_t h) {
  std::lock_guard<std::mutex> l(x->mu);
  khost_keep(&x->kept, pix, w, h);
}

// BeginPaint to EndPaint, the whole of the paint's work.
void kw_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  kw_win* x = kw_of(win);
  if (x != kw_mine || !x->in_paint || w <= 0 || h <= 0) return;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(x->own, &ps);
  kw_blit(x, dc, pix, w, h);
  EndPaint(x->own, &ps);
  x->painted = true;
  if (kw_driven.load(std::memory_order_relaxed)) kw_keep(x, pix, w, h);
}

// A close posted to the window waits in the queue: the kernel thread's
// WM_CLOSE, or the SC_CLOSE that a desktop posts for the user's close
// (Wine's for WM_DELETE_WINDOW, the taskbar's). Nothing is removed. The
// close box's click is input that becomes SC_CLOSE only once dispatched,
// so it is not seen here.
bool kw_close_queued(const kw_win* x) {
  MSG m;
  constexpr UINT flags = PM_NOREMOVE | PM_QS_POSTMESSAGE;
  if (PeekMessageA(&m, x->own, WM_CLOSE, WM_CLOSE, flags)) return true;
  return PeekMessageA(&m, x->own, WM_SYSCOMMAND, WM_SYSCOMMAND, flags) &&
         (m.wParam & 0xFFF0) == SC_CLOSE;
}

// Waits for a message sent to this thread (the kernel thread's repaint
// sends KW_REPAINT) and delivers it; PM_NOREMOVE with PM_QS_SENDMESSAGE
// delivers sent messages only and takes nothing from the queue, so keys and
// a posted close stay for the message loop.
bool kw_serve_ms(int32_t ms) {
  kw_win* x = kw_mine;
  if (x == nullptr || x->own == nullptr || ms < 0) return false;
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_SENDMESSAGE);
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  return kw_close_queued(x);
}

// ---- the kernel thread ----

void kw_repaint_sync(khwnd win) {
  HWND h = kw_of(win)->hwnd.load();
  if (h != nullptr) SendMessageA(h, KW_REPAINT, 0, 0);
}

void kw_close_post(khwnd win) {
  HWND h = kw_of(win)->hwnd.load();
  if (h != nullptr) PostMessageA(h, WM_CLOSE, 0, 0);
}

// ---- a script's hands and eyes ----

kw_win* kw_slot(int slot) {
  if (slot < 0 || slot >= KHOST_SLOTS) return nullptr;
  kw_driven.store(true);
  return &kw_wins[slot];
}

int kwd_find_by(const char* title, bool prefix) {
  size_t n = std::strlen(title);
  for (int i = 0; i < KHOST_SLOTS; i++) {
    kw_win* x = kw_slot(i);
    std::lock_guard<std::mutex> l(x->mu);
    if (x->shown[0] == 0) continue;
    if (prefix ? std::strncmp(x->shown, title, n) == 0 : std::strcmp(x->shown, title) == 0)
      return i;
  }
  return -1;
}

int kwd_find(const char* title) {
  return kwd_find_by(title, false);
}

int kwd_find_prefix(const char* prefix) {
  return kwd_find_by(prefix, true);
}

// Posted to the window's queue, where the user's own keys wait.
int kwd_key(int slot, uint32_t vk, uint32_t mods) {
  kw_win* x = kw_slot(slot);
  HWND h = x != nullptr ? x->hwnd.load() : nullptr;
  return h != nullptr && PostMessageA(h, KW_GIVEN, vk, LPARAM(mods)) ? 0 : -1;
}

// As the close box's: the window's procedure gets WM_CLOSE.
int kwd_close(int slot) {
  kw_win* x = kw_slot(slot);
  HWND h = x != nullptr ? x->hwnd.load() : nullptr;
  return h != nullptr && PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : -1;
}

// A window painted before the script looked is asked to paint now.
int64_t kwd_frame(int slot, uint32_t* out, int32_t cap, int32_t* w, int32_t* h) {
  *w = *h = 0;
  kw_win* x = kw_slot(slot);
  if (x == nullptr) return -1;
  bool kick;
  {
    std::lock_guard<std::mutex> l(x->mu);
    if (!x->had) return -1;
    kick = x->kept.paints == 0 && x->shown[0] != 0;
  }
  if (kick) kw_repaint_sync(kw_handle(x));
  std::lock_guard<std::mutex> l(x->mu);
  return khost_kept_copy(&x->kept, out, cap, w, h);
}

void kwd_title(int slot, char* out) {
  out[0] = 0;
  kw_win* x = kw_slot(slot);
  if (x == nullptr) return;
  std::lock_guard<std::mutex> l(x->mu);
  std::memcpy(out, x->shown, KHOST_TITLE);
}

constinit const khost_driver kw_driver = {kwd_find,  kwd_find_prefix, kwd_key,
                                          kwd_close, kwd_frame,       kwd_title};

} // namespace

int khost_win32_threads() {
  return kw_nthreads.load();
}

const khost_ops khost_win32 = {
    "win32",
    kw_thread_start,
    kw_class_register,
    kw_class_unregister,
    kw_window_create,
    kw_window_show,
    kw_message_get,
    kw_message_translate,
    kw_message_dispatch,
    kw_message_default,
    kw_quit_post,
    kw_key_state,
    kw_paint,
    kw_repaint_sync,
    kw_close_post,
    kw_serve_ms,
    &kw_driver,
    true, // a person watches the desktop
    false,
};

namespace {

bool kw_always() {
  return true;
}

int kw_start(char*, size_t) {
  return 0;
}

} // namespace

const khost_backend khost_win32_row = {"win32",   nullptr,  nullptr,
                                       kw_always, kw_start, &khost_win32};
