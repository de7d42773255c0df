// The Win32 backend under Wine on a private Xvfb (scripts/wine-run.sh): a
// host thread of the backend creates a real USER32 window and runs its
// message loop with a window procedure of the test's, which records what
// reaches it; the test acts as the user and the kernel thread, through
// USER32 calls of its own (FindWindowA, GetClientRect, SendInput, reading
// the window's pixels back).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/khost.h"
#include "host/win32/khost_win32.h"
#include "tests/support/ktest_wait.h"
// After host/khost.h: windows.h gives its VK_* names as macros.
#include <windows.h>

namespace {

struct kw_seen {
  uint32_t type, first, state;
};

// The window the host thread makes and what its procedure has seen. The
// procedure leaves keys and closes to the default handling unless told.
struct kw_case {
  const char* title = "kw test";
  int32_t w = 64, h = 48;
  std::vector<uint32_t> pix; // painted at each KH_PAINT
  std::atomic<int> paints{0};
  std::atomic<bool> keep_open{false};    // KH_CLOSE answered without destroying
  std::atomic<bool> wait_on_char{false}; // KH_CHAR waits in serve_ms, as for a full ring
  std::atomic<bool> waiting{false};      // the procedure is in that wait
  std::atomic<int> wait_end{0};          // 1: serve_ms reported a close; 2: the bound ran out
  std::atomic<bool> created{false}, ended{false};
  std::atomic<khwnd> win{nullptr};
  std::atomic<HWND> hwnd{nullptr}; // set by the test once the window is found
  // Whether the window needed painting before and after each paint call,
  // once hwnd is set; under mu.
  std::vector<std::pair<bool, bool>> spans;
  std::mutex mu;
  std::vector<kw_seen> seen; // key and close messages, under mu
};

kw_case* the_case;

intptr_t proc(khwnd win, uint32_t msg, uintptr_t first, intptr_t second) {
  kw_case* c = the_case;
  if (msg == KH_PAINT) {
    HWND h = c->hwnd.load();
    bool before = h != nullptr && GetUpdateRect(h, nullptr, FALSE);
    khost_win32.paint(win, c->pix.data(), c->w, c->h);
    bool after = h != nullptr && GetUpdateRect(h, nullptr, FALSE);
    if (h != nullptr) {
      std::lock_guard<std::mutex> g(c->mu);
      c->spans.push_back({before, after});
    }
    c->paints++;
    return 0;
  }
  if (msg == KH_DESTROY) {
    khost_win32.quit_post(0);
    return 0;
  }
  if (msg == KH_KEYDOWN || msg == KH_SYSKEYDOWN || msg == KH_CHAR || msg == KH_CLOSE) {
    std::lock_guard<std::mutex> g(c->mu);
    c->seen.push_back({msg, uint32_t(first), khost_win32.key_state()});
  }
  if (msg == KH_CHAR && c->wait_on_char) {
    c->waiting = true;
    c->wait_end = 2;
    for (int i = 0; i < 3000; i++)
      if (khost_win32.serve_ms(1)) {
        c->wait_end = 1;
        break;
      }
    c->waiting = false;
  }
  if (msg == KH_CLOSE && c->keep_open) return 0;
  return khost_win32.message_default(win, msg, first, second);
}

int entry(kwin* rec) {
  kw_case* c = reinterpret_cast<kw_case*>(rec);
  khwnd h = khost_win32.window_create(c->title, c->title, c->w, c->h, 1);
  c->win = h;
  c->created = true;
  if (h != nullptr) {
    khost_win32.window_show(h);
    khmsg m;
    while (khost_win32.message_get(&m) > 0) {
      khost_win32.message_translate(&m);
      khost_win32.message_dispatch(&m);
    }
  }
  c->ended = true;
  return 0;
}

class Win32 : public ::testing::Test {
protected:
  kw_case c;
  HWND hwnd = nullptr;

  void SetUp() override { the_case = &c; }

  void TearDown() override {
    if (c.created && !c.ended) {
      c.keep_open = false;
      if (c.win.load() != nullptr) khost_win32.close_post(c.win);
      ktest_wait_for([&] { return c.ended.load(); });
    }
    EXPECT_TRUE(ktest_wait_for([] { return khost_win32_threads() == 0; }));
    khost_win32.class_unregister(c.title, nullptr);
  }

  // Opens the window with a buffer of w x h filled by `fill`.
  template <typename F>
  void open(int32_t w, int32_t h, F fill) {
    c.w = w, c.h = h;
    c.pix.resize(size_t(w) * h);
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) c.pix[size_t(y) * w + x] = fill(x, y);
    ASSERT_EQ(khost_win32.class_register(c.title, proc, nullptr), 0);
    ASSERT_EQ(khost_win32.thread_start(entry, reinterpret_cast<kwin*>(&c)), 0);
    ASSERT_TRUE(ktest_wait_for([&] { return c.created.load() && c.paints.load() > 0; }));
    ASSERT_NE(c.win.load(), nullptr);
    hwnd = FindWindowA(c.title, c.title);
    ASSERT_NE(hwnd, nullptr);
  }

  void open() {
    open(64, 48, [](int32_t, int32_t) { return 0x336699u; });
  }

  // What the client area shows at (x, y), as 0x00RRGGBB.
  uint32_t shows(int x, int y) {
    HDC dc = GetDC(hwnd);
    COLORREF p = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return uint32_t(GetRValue(p)) << 16 | uint32_t(GetGValue(p)) << 8 | GetBValue(p);
  }

  std::vector<kw_seen> seen() {
    std::lock_guard<std::mutex> g(c.mu);
    return c.seen;
  }

  // Keys through the desktop's input queue, to the focused window.
  void press(std::initializer_list<WORD> downs) {
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    std::vector<INPUT> in;
    for (WORD vk : downs) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = vk;
      i.ki.wScan = WORD(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
      if (vk == VK_RMENU || vk == VK_RCONTROL) i.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
      in.push_back(i);
    }
    for (size_t k = downs.size(); k-- > 0;) {
      INPUT i = in[k];
      i.ki.dwFlags |= KEYEVENTF_KEYUP;
      in.push_back(i);
    }
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
  }
};

TEST_F(Win32, AClassNameIsTakenOnceUntilUnregistered) {
  ASSERT_EQ(khost_win32.class_register("kw name", proc, nullptr), 0);
  EXPECT_EQ(khost_win32.class_register("kw name", proc, nullptr), -1);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), "kw name", &wc));
  EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wc.hbrBackground), uintptr_t(COLOR_INACTIVEBORDER + 1));
  EXPECT_NE(wc.hIcon, nullptr);
  EXPECT_NE(wc.hCursor, nullptr);
  khost_win32.class_unregister("kw name", nullptr);
  EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr), "kw name", &wc));
  EXPECT_EQ(khost_win32.class_register("kw name", proc, nullptr), 0);
  khost_win32.class_unregister("kw name", nullptr);
}

// An overlapped window whose client area is the buffer's size exactly.
TEST_F(Win32, TheClientAreaIsTheAskedSize) {
  open(320, 320, [](int32_t, int32_t) { return 0u; });
  RECT r;
  ASSERT_TRUE(GetClientRect(hwnd, &r));
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 320);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  LONG style = GetWindowLongA(hwnd, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  char t[64] = {};
  GetWindowTextA(hwnd, t, sizeof t);
  EXPECT_STREQ(t, c.title);
}

// The top row of the buffer is the top row of the window; beyond the buffer
// the class's brush shows.
TEST_F(Win32, PaintCopiesTheBufferTopRowFirst) {
  open(64, 48, [](int32_t x, int32_t y) {
    return y < 8 ? 0xFF0000u : x < 8 ? 0x00FF00u : 0x0000FFu;
  });
  EXPECT_EQ(shows(20, 2), 0xFF0000u);
  EXPECT_EQ(shows(2, 40), 0x00FF00u);
  EXPECT_EQ(shows(40, 40), 0x0000FFu);
  RECT r{0, 0, 100, 80};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  int before = c.paints;
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(ktest_wait_for([&] { return c.paints > before; }));
  COLORREF bg = GetSysColor(COLOR_INACTIVEBORDER);
  uint32_t grey = uint32_t(GetRValue(bg)) << 16 | uint32_t(GetGValue(bg)) << 8 | GetBValue(bg);
  EXPECT_TRUE(ktest_wait_for([&] { return shows(90, 70) == grey; })) << std::hex << shows(90, 70);
  EXPECT_EQ(shows(40, 40), 0x0000FFu);
}

// The kernel thread's repaint returns after the window's thread has
// painted, once, and leaves the window valid, so that no later WM_PAINT
// paints it again; once the window is gone it returns at once.
TEST_F(Win32, RepaintSyncWaitsForThePaint) {
  open();
  for (int i = 0; i < 20; i++) {
    int before = c.paints;
    khost_win32.repaint_sync(c.win);
    EXPECT_EQ(c.paints, before + 1) << i;
    EXPECT_FALSE(GetUpdateRect(hwnd, nullptr, FALSE)) << i;
  }
  khost_win32.close_post(c.win);
  ASSERT_TRUE(ktest_wait_for([&] { return c.ended.load(); }));
  EXPECT_FALSE(IsWindow(hwnd));
  int after = c.paints;
  khost_win32.repaint_sync(c.win);
  khost_win32.close_post(c.win);
  EXPECT_EQ(c.paints, after);
}

// The backend's paint is the whole paint, BeginPaint to EndPaint: a window
// that needs painting when paint is called no longer does when it returns,
// so the time the system takes around the call covers both. (Wine also
// delivers a WM_PAINT with nothing to paint now and then.)
TEST_F(Win32, PaintBeginsAndEndsThePaint) {
  open();
  c.hwnd = hwnd;
  for (int i = 0; i < 3; i++) khost_win32.repaint_sync(c.win);
  c.hwnd = nullptr;
  std::lock_guard<std::mutex> g(c.mu);
  int needed = 0;
  for (const auto& [before, after] : c.spans) {
    needed += before;
    EXPECT_FALSE(after) << "the paint had not ended when paint returned";
  }
  EXPECT_GE(needed, 3) << "the paint had begun before paint was called";
}

// A close (the user's, or the kernel thread's) reaches the procedure first;
// answered, the window stays; left to the default, it is destroyed and the
// loop ends.
TEST_F(Win32, CloseReachesTheProcedureAndTheDefaultDestroys) {
  c.keep_open = true;
  open();
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(ktest_wait_for([&] { return seen().size() == 1; }));
  EXPECT_EQ(seen()[0].type, uint32_t(KH_CLOSE));
  EXPECT_TRUE(IsWindow(hwnd));
  c.keep_open = false;
  khost_win32.close_post(c.win);
  ASSERT_TRUE(ktest_wait_for([&] { return c.ended.load(); }));
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_FALSE(IsWindow(hwnd));
}

// A close posted while the procedure waits in serve_ms (for room in a key
// ring) ends the wait: serve_ms reports it and leaves it queued, and it
// reaches the procedure once, from the loop. Wine posts SC_CLOSE for the
// user's close (WM_DELETE_WINDOW); the kernel thread posts WM_CLOSE.
TEST_F(Win32, ACloseEndsAWaitInServe) {
  struct close_case {
    const char* what;
    UINT msg;
    WPARAM wp;
  };
  const close_case cases[] = {{"the user's", WM_SYSCOMMAND, SC_CLOSE}, {"posted", WM_CLOSE, 0}};
  c.keep_open = true;
  c.wait_on_char = true;
  open();
  for (const close_case& k : cases) {
    {
      std::lock_guard<std::mutex> g(c.mu);
      c.seen.clear();
    }
    c.wait_end = 0;
    press({'A'});
    ASSERT_TRUE(ktest_wait_for([&] { return c.waiting.load(); })) << k.what;
    PostMessageA(hwnd, k.msg, k.wp, 0);
    ASSERT_TRUE(ktest_wait_for([&] { return c.wait_end.load() != 0 && !c.waiting.load(); }));
    EXPECT_EQ(c.wait_end.load(), 1) << k.what << " close did not end the wait";
    ASSERT_TRUE(ktest_wait_for([&] {
      for (const kw_seen& s : seen())
        if (s.type == KH_CLOSE) return true;
      return false;
    })) << k.what;
    int closes = 0;
    for (const kw_seen& s : seen()) closes += s.type == KH_CLOSE;
    EXPECT_EQ(closes, 1) << k.what;
  }
  EXPECT_TRUE(IsWindow(hwnd));
}

// A key-down left to the default comes back as its character; Alt+F4
// answered by the procedure does not close the window.
TEST_F(Win32, KeyDownsTranslateToCharacters) {
  open();
  press({'A'});
  ASSERT_TRUE(ktest_wait_for([&] { return seen().size() >= 2; }));
  std::vector<kw_seen> s = seen();
  EXPECT_EQ(s[0].type, uint32_t(KH_KEYDOWN));
  EXPECT_EQ(s[0].first, uint32_t('A'));
  EXPECT_EQ(s[1].type, uint32_t(KH_CHAR));
  EXPECT_EQ(s[1].first, uint32_t('a'));
}

// Ctrl+Space: the key-down and the space character that TranslateMessage
// makes of it, both with the Ctrl bit.
TEST_F(Win32, CtrlSpaceGivesTheKeyAndItsCharacter) {
  open();
  press({VK_LCONTROL, VK_SPACE});
  ASSERT_TRUE(ktest_wait_for([&] {
    for (const kw_seen& s : seen())
      if (s.type == KH_CHAR) return true;
    return false;
  }));
  std::vector<kw_seen> got;
  for (const kw_seen& s : seen())
    if (s.first == VK_SPACE) got.push_back(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, uint32_t(KH_KEYDOWN));
  EXPECT_EQ(got[1].type, uint32_t(KH_CHAR));
  EXPECT_EQ(got[1].first, uint32_t(' '));
  EXPECT_EQ(got[1].state & KM_LCTRL, KM_LCTRL);
}

struct kw_chord {
  std::vector<WORD> keys; // held in this order, then 'A'
  uint32_t state;         // KM_* bits the key-down of 'A' reports
  uint32_t type;          // its message
};

// Each side of each modifier has its own bit; AltGr is left Ctrl with
// right Alt. Wine's SendInput reports an injected right Shift as the left
// one, so right Shift is checked from the X keyboard, end to end.
TEST_F(Win32, ModifiersReportTheirSide) {
  open();
  const kw_chord chords[] = {
      {{VK_LSHIFT}, KM_LSHIFT, KH_KEYDOWN},
      {{VK_LCONTROL}, KM_LCTRL, KH_KEYDOWN},
      {{VK_RCONTROL}, KM_RCTRL, KH_KEYDOWN},
      {{VK_LMENU}, KM_LALT, KH_SYSKEYDOWN},
      {{VK_LCONTROL, VK_RMENU}, KM_LCTRL | KM_RALT, KH_KEYDOWN},
  };
  for (const kw_chord& ch : chords) {
    {
      std::lock_guard<std::mutex> g(c.mu);
      c.seen.clear();
    }
    std::vector<WORD> k = ch.keys;
    k.push_back('A');
    if (k.size() == 2)
      press({k[0], k[1]});
    else
      press({k[0], k[1], k[2]});
    kw_seen a{};
    ASSERT_TRUE(ktest_wait_for([&] {
      for (const kw_seen& s : seen())
        if (s.first == 'A' && s.type != KH_CHAR) return a = s, true;
      return false;
    })) << std::hex
        << ch.state;
    EXPECT_EQ(a.state & ~(KM_NUMLOCK | KM_CAPSLOCK), ch.state) << std::hex << a.state;
    EXPECT_EQ(a.type, ch.type) << std::hex << ch.state;
  }
}

} // namespace
