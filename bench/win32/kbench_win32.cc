// The Windows program's costs against the bare Win32 calls they stand on,
// measured in one run of the cross-built kbench_win32.exe (under Wine by
// scripts/bench.sh): kclock_us against one QueryPerformanceCounter, a
// kwin_flush of 512 x 384 against a plain window's round trip (a message
// sent to its thread, which paints with InvalidateRect + UpdateWindow +
// SetDIBitsToDevice), the processor time of the
// idle console-only system, and the cube's frame rate. Google Benchmark is
// not built for Windows here, so this program times its own loops with the
// performance counter and prints its ratios as kbench does.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "apps/cube.h"
#include "display/kwin.h"
#include "host/khost.h"
#include "host/khost_os.h"
#include "host/win32/khost_win32.h"
#include "kernel/kboot.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kproc.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
// After host/khost.h: windows.h gives its VK_* names as macros.
#include <windows.h>

namespace {

constexpr int32_t W = 512, H = 384; // the flushed window
constexpr int ROUNDS = 5;           // alternating rounds of each pair; each side keeps its best
constexpr double IDLE_S = 3;        // one window of the idle measurement
constexpr double CUBE_S = 10;       // the cube's frames are counted over this long

double now_s() {
  static const int64_t freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(freq);
}

// Processor seconds of the whole process, every thread of it.
double cpu_s() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto s = [](FILETIME t) {
    return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
  };
  return s(k) + s(u);
}

volatile int64_t sink; // keeps the measured results alive

// Seconds per call of f, over calls made for about `span` seconds.
template <typename F>
double per_call(F f, double span) {
  int64_t n = 0;
  double t0 = now_s(), t = t0;
  for (; t - t0 < span; t = now_s())
    for (int i = 0; i < 1000; i++, n++) f();
  return (t - t0) / double(n);
}

// The best of alternating rounds of a benchmark and its floor: for figures
// on this thread alone.
struct kpair {
  double bench = 1e30, floor = 1e30;
};

template <typename B, typename F>
kpair alternate(B bench, F floor) {
  kpair p;
  for (int i = 0; i < ROUNDS; i++) {
    if (i % 2 == 0) p.floor = std::min(p.floor, floor());
    p.bench = std::min(p.bench, bench());
    if (i % 2 == 1) p.floor = std::min(p.floor, floor());
  }
  return p;
}

// A show and its floor, one call of each by turns, their order swapped at
// every pair, each followed by GAP_S untimed, as frames are paced (the
// window's thread waits between two of them): the median over PAIRS of the
// pairs' ratios, which a neighbour's burst during a few pairs does not
// move. Prints the medians of both sides.
constexpr int PAIRS = 1000;
constexpr double GAP_S = 150e-6;

template <typename B, typename F>
double paired_ratio(B bench, F floor) {
  std::vector<double> ratio, tb, tf;
  auto gap = [] {
    for (double t0 = now_s(); now_s() - t0 < GAP_S;) {
    }
  };
  for (int i = 0; i < PAIRS; i++) {
    double b = 0, f = 0;
    for (int k = 0; k < 2; k++) {
      bool is_b = (i % 2 == 0) == (k == 0);
      double t0 = now_s();
      is_b ? bench() : floor();
      (is_b ? b : f) = now_s() - t0;
      gap();
    }
    ratio.push_back(b / f);
    tb.push_back(b);
    tf.push_back(f);
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  std::printf("kwin_flush 512x384             %8.1f us\n", median(tb) * 1e6);
  std::printf("sent paint (InvalidateRect+UpdateWindow) %8.1f us\n", median(tf) * 1e6);
  return median(ratio);
}

int missed = 0;

void report(const char* label, double r, double limit, bool at_most) {
  bool ok = at_most ? r <= limit : r >= limit;
  missed += !ok;
  std::printf("  %-58s %7.3f  (%s %.2f) %s\n", label, r, at_most ? "at most" : "at least", limit,
              ok ? "ok" : "MISSED");
}

// ---- kclock_us against one QueryPerformanceCounter ----

void bench_clock() {
  kclock_reset();
  kpair p = alternate([] { return per_call([] { sink = kclock_us(); }, 0.3); },
                      [] {
                        return per_call(
                            [] {
                              LARGE_INTEGER c;
                              QueryPerformanceCounter(&c);
                              sink = c.QuadPart;
                            },
                            0.3);
                      });
  std::printf("kclock_us                      %8.1f ns\n", p.bench * 1e9);
  std::printf("QueryPerformanceCounter        %8.1f ns\n", p.floor * 1e9);
  report("kclock_us / QueryPerformanceCounter", p.bench / p.floor, 1.05, true);
}

// ---- kwin_flush against the bare repaint round trip ----

// The floor's window: a plain class whose paint copies the buffer with
// SetDIBitsToDevice, served by a thread of its own as the backend's are.
struct kfloor_win {
  std::vector<uint32_t> pix = std::vector<uint32_t>(size_t(W) * H, 0x336699);
  BITMAPINFO bmi{};
  std::atomic<HWND> hwnd{nullptr};
};
kfloor_win floor_win;

// WM_APP + 1 asks the window's thread to paint now, as the backend's
// repaint does, so that the floor and the show hand over alike.
LRESULT CALLBACK floor_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP + 1) {
    InvalidateRect(h, nullptr, FALSE);
    UpdateWindow(h);
    return 0;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    SetDIBitsToDevice(dc, 0, 0, W, H, 0, 0, 0, H, floor_win.pix.data(), &floor_win.bmi,
                      DIB_RGB_COLORS);
    EndPaint(h, &ps);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

DWORD WINAPI floor_thread(void*) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = floor_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "kbench floor";
  RegisterClassExA(&wc);
  RECT r{0, 0, W, H};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND h = CreateWindowExA(0, wc.lpszClassName, "floor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                           wc.hInstance, nullptr);
  ShowWindow(h, SW_SHOWNORMAL);
  UpdateWindow(h);
  floor_win.hwnd = h;
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 0;
}

void bench_flush() {
  BITMAPINFOHEADER& b = floor_win.bmi.bmiHeader;
  b.biSize = sizeof b;
  b.biWidth = W;
  b.biHeight = -H;
  b.biPlanes = 1;
  b.biBitCount = 32;
  b.biCompression = BI_RGB;
  CloseHandle(CreateThread(nullptr, 0, floor_thread, nullptr, 0, nullptr));
  while (floor_win.hwnd.load() == nullptr) Sleep(1);
  HWND fh = floor_win.hwnd.load();

  kmlc0_init();
  kclock_reset();
  kwin_reset();
  khost_use(&khost_win32);
  kps space{};
  kps_init2(&space, 16, 1);
  kps_cur = &space;
  int32_t handle = kwin_open(W, H, "bench", 0x101);
  kwin* win = static_cast<kwin*>(kps_get2(kps_cur, handle));
  while (win->hwnd.load() == nullptr && win->wstate.load() == KWIN_OPEN) Sleep(1);

  static uint32_t n = 0;
  double r = paired_ratio(
      [win] {
        win->pix[n % uint32_t(W * H)] = n;
        n++;
        kwin_flush(win);
      },
      [fh] {
        floor_win.pix[n % uint32_t(W * H)] = n;
        n++;
        SendMessageA(fh, WM_APP + 1, 0, 0);
      });
  kwin_close(handle);
  while (khost_win32_threads() != 0) Sleep(1);
  kps_destroy(&space);
  PostMessageA(fh, WM_CLOSE, 0, 0);
  report("kwin_flush 512x384 on Win32 / sent InvalidateRect+UpdateWindow", r, 1.5, true);
}

// ---- the running system: idle, then the cube ----

// Runs dispatcher rounds for `span` seconds of host time, calling each()
// after every round.
template <typename F>
void run_for(double span, F each) {
  for (double t0 = now_s(); now_s() - t0 < span;) {
    kdisp_round();
    each();
  }
}

// The Win32 backend with its paints counted per window slot: the cube's
// window must be painted once per show, by the show's own paint.
std::atomic<int64_t> paints[KWIN_N];

void counted_paint(khwnd win, const uint32_t* pix, int32_t w, int32_t h) {
  for (int i = 0; i < KWIN_N; i++)
    if (kwin_hwnd[i].load() == win) paints[i]++;
  khost_win32.paint(win, pix, w, h);
}

const khost_ops counted_win32 = [] {
  khost_ops o = khost_win32;
  o.paint = counted_paint;
  return o;
}();

// Boots the console-only system on the Win32 host, this thread being the
// kernel thread, and waits for the console's window and prompt.
bool boot_system() {
  kwin_reset();
  khost_tm = &khost_time_real;
  kclock_reset();
  khost_use(&counted_win32);
  kboot();
  kdisp_start();
  bool up = false;
  run_for(10, [&] {
    kwin* c = kwin_tbl[0].load();
    up = up || (c != nullptr && c->hwnd.load() != nullptr);
  });
  return up;
}

void bench_idle() {
  double cpu = 0, wall = 0;
  int64_t polls = 0, last = kproc_tbl[0].wake_us;
  for (int i = 0; i < 3; i++) {
    double c0 = cpu_s(), t0 = now_s();
    run_for(IDLE_S, [&] {
      if (kproc_tbl[0].wake_us != last) polls++, last = kproc_tbl[0].wake_us;
    });
    cpu += cpu_s() - c0;
    wall += now_s() - t0;
  }
  std::printf("idle system                    %8.3f %% of a core, %.1f console polls/s\n",
              100 * cpu / wall, double(polls) / wall);
  report("idle system: processor time per host second, one core = 1", cpu / wall, 0.01, true);
}

// The user types "run 3" into the console; the cube's frames are counted
// (each show moves its window's shown_us) over CUBE_S seconds.
void bench_cube() {
  kwin* con = kwin_tbl[0].load();
  for (const char* k = "run 3"; *k != 0; k++) kwin_push(con, uint32_t(uint8_t(*k)));
  kwin_push(con, 10); // Enter's event word
  kwin* cube = nullptr;
  run_for(10, [&] {
    for (int i = 1; i < KWIN_N && cube == nullptr; i++) {
      kwin* w = kwin_tbl[i].load();
      if (w != nullptr && w->width == CUBE_SIZE && w->hwnd.load() != nullptr) cube = w;
    }
  });
  if (cube == nullptr) {
    std::printf("the cube's window did not open\n");
    missed++;
    return;
  }
  run_for(1, [] {});
  int64_t frames = 0, last = cube->shown_us;
  int64_t painted = paints[cube->slot].load();
  const kpcb* proc = &kproc_tbl[cube->owner.load() & 0xFF];
  int64_t run0 = proc->run_us;
  double t0 = now_s();
  run_for(CUBE_S, [&] {
    if (cube->shown_us != last) frames++, last = cube->shown_us;
  });
  double fps = double(frames) / (now_s() - t0);
  painted = paints[cube->slot].load() - painted;
  // What a frame's slice is made of: the frame step and the show alone,
  // each timed on this thread.
  double slice_ms = frames > 0 ? double(proc->run_us - run0) / double(frames) * 1e-3 : 0;
  double frame_ms = per_call([proc] { proc->steps[1](proc->ctx, 0); }, 0.2) * 1e3;
  double show_ms = per_call([cube] { kwin_flush(cube); }, 0.2) * 1e3;
  std::printf("cube slice                     %8.3f ms; its frame step %.3f ms, the show %.3f ms\n",
              slice_ms, frame_ms, show_ms);
  std::printf("cube                           %8.2f frames/s over %.0f s\n", fps, CUBE_S);
  double r = fps / (1000.0 / CUBE_PERIOD_MS);
  bool ok = r >= 0.99 && r <= 1.01;
  missed += !ok;
  std::printf("  %-58s %7.3f  (within 0.01 of 1) %s\n", "cube frames per second / 20", r,
              ok ? "ok" : "MISSED");
  report("cube paints per show", frames > 0 ? double(painted) / double(frames) : 99, 1.0, true);
}

} // namespace

int main() {
  khost_stdio();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("ratios (measured in this run, Win32 host)\n");
  bench_clock();
  bench_flush();
  if (!boot_system()) {
    std::printf("the console did not open\n");
    return 1;
  }
  bench_idle();
  bench_cube();
  std::fflush(stdout);
  // The system's windows and threads end with the process.
  ExitProcess(missed ? 1 : 0);
}
