// A show of a 512 x 384 window on the X11 host (kwin_flush: the request to
// the window's thread, its paint and the XSync that puts the pixels on the
// server) against its floor: a plain client that sends the same buffer with
// XPutImage and waits with XSync. Both run on a private Xvfb when Xvfb is
// installed, else on $DISPLAY; with neither they are skipped.
#include <benchmark/benchmark.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/kbench.h"
#include "bench/kwin_flush.h"
#include "display/kwin.h"
#include "host/khost_x11.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/host/x11/kx_server.h"

namespace {

constexpr int32_t W = 512, H = 384;

kx_server bench_server;

void bench_server_stop() {
  kx_server_stop(&bench_server);
}

// The display both benchmarks use; empty with the reason in *why when none.
bool bench_display(std::string* why) {
  static int ready = 0; // 0 not tried, 1 usable, -1 not
  static std::string reason;
  if (ready == 0) {
    if (kx_server_start(&bench_server)) {
      setenv("DISPLAY", bench_server.display.c_str(), 1);
      std::atexit(bench_server_stop);
    }
    ready = khost_x11_init() == 0 ? 1 : -1;
    if (ready < 0)
      reason = "no X display: set DISPLAY or install Xvfb (" + bench_server.error + ")";
  }
  *why = reason;
  return ready > 0;
}

void BM_kwin_x11_flush_512x384(benchmark::State& state) {
  std::string why;
  if (!bench_display(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  kbench_flush(state, &khost_x11, W, H, khost_x11_threads);
}
BENCHMARK(BM_kwin_x11_flush_512x384)->UseRealTime();

// The floor: one client, one mapped window, the buffer put and synced.
void BM_xputimage_xsync_512x384(benchmark::State& state) {
  std::string why;
  Display* d = bench_display(&why) ? XOpenDisplay(nullptr) : nullptr;
  if (d == nullptr) {
    state.SkipWithError(why.empty() ? "cannot open the display" : why.c_str());
    return;
  }
  int scr = DefaultScreen(d);
  Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, W, H, 0, 0, 0);
  XMapWindow(d, win);
  GC gc = XCreateGC(d, win, 0, nullptr);
  std::vector<uint32_t> buf(W * H, 0x336699);
  XImage* im = XCreateImage(d, DefaultVisual(d, scr), static_cast<unsigned>(DefaultDepth(d, scr)),
                            ZPixmap, 0, reinterpret_cast<char*>(buf.data()), W, H, 32, W * 4);
  XSync(d, False);
  uint32_t n = 0;
  for (auto _ : state) {
    buf[n % (W * H)] = n;
    n++;
    XPutImage(d, win, gc, im, 0, 0, 0, 0, W, H);
    XSync(d, False);
  }
  state.SetBytesProcessed(state.iterations() * W * H * 4);
  im->data = nullptr; // the buffer is the vector's
  XDestroyImage(im);
  XFreeGC(d, gc);
  XDestroyWindow(d, win);
  XCloseDisplay(d);
}
BENCHMARK(BM_xputimage_xsync_512x384)->UseRealTime();

KBENCH_RATIO("kwin_flush 512x384 on X11 / XPutImage + XSync", "BM_kwin_x11_flush_512x384/real_time",
             "BM_xputimage_xsync_512x384/real_time", 1.5, true);

} // namespace
