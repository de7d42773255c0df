// Shows on the X11 host against the floor of what the backend itself could
// at best do, on a private Xvfb when Xvfb is installed, else on $DISPLAY;
// with neither they are skipped. Each is timed in alternation with its
// floor (kbench_paired), both paced as frames are: the window's thread and
// the X server wait between two of them.
// - a show of a 512 x 384 window (kwin_flush: the request to the window's
//   thread, its paint and the XSync that puts the pixels on the server)
//   against one client that copies the buffer into a shared-memory segment,
//   puts it with XShmPutImage and waits with XSync, on a second thread
//   woken for it and waking the caller back, as a show wakes the window's;
// - the backend's paint alone (on the window's own thread) against the
//   same client on that thread;
// - the show and the paint at zoom 2 (1024 x 768 on the screen) against the
//   zoomed image written into the segment, its put and its XSync, woken
//   and not;
// - the zoom's replication against writing the zoomed image (a fill of it).
#include <benchmark/benchmark.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
// clang-format on
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/kbench.h"
#include "bench/kwin_flush.h"
#include "display/kwin.h"
#include "host/x11/khost_x11.h"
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
    // Room for a zoomed window and its floor's side by side: a window the
    // other covers would cost the server less to put.
    if (kx_server_start(&bench_server, {"-screen", "0", "2560x1600x24"})) {
      setenv("DISPLAY", bench_server.display.c_str(), 1);
      std::atexit(bench_server_stop);
    }
    khost_zoom = 1; // the buffer's own size, whatever the screen's dpi
    ready = khost_x11_init() == 0 ? 1 : -1;
    if (ready < 0)
      reason = "no X display: set DISPLAY or install Xvfb (" + bench_server.error + ")";
  }
  *why = reason;
  return ready > 0;
}

// A client of its own with one mapped window and a shared-memory image of
// w x h; ok is false when the server offers no shared memory.
struct shm_client {
  Display* d = nullptr;
  Window win = 0;
  GC gc = nullptr;
  XImage* im = nullptr;
  XShmSegmentInfo seg{};
  bool ok = false;

  shm_client(int32_t w, int32_t h) {
    d = XOpenDisplay(nullptr);
    if (d == nullptr || !XShmQueryExtension(d)) return;
    int scr = DefaultScreen(d);
    // At the screen's right edge, clear of the windows the backend places
    // from the left.
    int x = DisplayWidth(d, scr) - w;
    win = XCreateSimpleWindow(d, DefaultRootWindow(d), x > 0 ? x : 0, 0, unsigned(w), unsigned(h),
                              0, 0, 0);
    XMapWindow(d, win);
    gc = XCreateGC(d, win, 0, nullptr);
    im = XShmCreateImage(d, DefaultVisual(d, scr), unsigned(DefaultDepth(d, scr)), ZPixmap, nullptr,
                         &seg, unsigned(w), unsigned(h));
    if (im == nullptr) return;
    seg.shmid = shmget(IPC_PRIVATE, size_t(im->bytes_per_line) * h, IPC_CREAT | 0600);
    if (seg.shmid < 0) return;
    seg.shmaddr = im->data = static_cast<char*>(shmat(seg.shmid, nullptr, 0));
    seg.readOnly = False;
    ok = seg.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &seg);
    XSync(d, False);
    shmctl(seg.shmid, IPC_RMID, nullptr);
  }
  ~shm_client() {
    if (ok) XShmDetach(d, &seg);
    if (im != nullptr && seg.shmaddr != nullptr && seg.shmaddr != reinterpret_cast<char*>(-1))
      shmdt(seg.shmaddr);
    if (im != nullptr) im->data = nullptr, XDestroyImage(im);
    if (gc != nullptr) XFreeGC(d, gc);
    if (d != nullptr) XCloseDisplay(d);
  }
  void put(int32_t w, int32_t h) {
    XShmPutImage(d, win, gc, im, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
    XSync(d, False);
  }
};

// Skips the benchmark unless a display with shared memory is there.
bool shm_ready(benchmark::State& state, const shm_client& c) {
  std::string why;
  if (!bench_display(&why)) {
    state.SkipWithError(why.c_str());
    return false;
  }
  if (!c.ok) state.SkipWithError("the display has no MIT-SHM");
  return c.ok;
}

// The floor of a paint of the w x h buffer at zoom z: at zoom 1 the buffer
// copied into the segment; zoomed, the zoomed image written into it (here
// without reading anything: a replication reads a quarter of what it
// writes, so a copy of the whole image would be no floor; on a machine
// where the server's reads of lines another core has just written are
// slow, this, not a bare put, is what a zoomed paint can at best do); then
// the put and the sync.
struct shm_floor {
  shm_client c;
  int32_t w, h, z;
  std::vector<uint32_t> buf;
  uint32_t n = 0;
  shm_floor(int32_t w_, int32_t h_, int32_t z_)
      : c(w_ * z_, h_ * z_), w(w_), h(h_), z(z_), buf(size_t(w_) * h_, 0x336699) {}
  void operator()() {
    if (z == 1) {
      buf[n % buf.size()] = n;
      std::memcpy(c.im->data, buf.data(), buf.size() * 4);
    } else {
      std::memset(c.im->data, (n & 1) ? 0x33 : 0x66, size_t(c.im->bytes_per_line) * h * z);
    }
    n++;
    c.put(w * z, h * z);
  }
};

// Sets the zoom the next windows are made at, for the benchmark's span.
struct zoom_scope {
  explicit zoom_scope(int32_t z) {
    khost_zoom = z;
    khost_x11_init();
  }
  ~zoom_scope() {
    khost_zoom = 1;
    khost_x11_init();
  }
};

// The show of the 512 x 384 buffer at zoom 1 and 2 beside its floor, run
// on a thread woken for it.
void BM_kwin_x11_flush_512x384(benchmark::State& state) {
  std::string why;
  if (!bench_display(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  int32_t z = int32_t(state.range(0));
  shm_floor floor(W, H, z);
  if (!shm_ready(state, floor.c)) return;
  zoom_scope zoom(z);
  kbench_window win(&khost_x11, W, H, khost_x11_threads);
  kbench_worker woken([&] { floor(); });
  kbench_paired(
      state, 1, [&] { win.show(); }, [&] { woken.run(); }, KBENCH_GAP_US);
  state.SetBytesProcessed(state.iterations() * W * H * 4);
}
BENCHMARK(BM_kwin_x11_flush_512x384)->Arg(1)->Arg(2)->UseManualTime();

// The backend's paint alone, as the window's thread runs it, beside its
// floor on the same thread: the benchmark's thread creates the window and
// so owns it. At zoom z the client area is z*W x z*H and each paint widens
// the buffer into the shared segment.
intptr_t bench_proc(khwnd, uint32_t msg, uintptr_t, intptr_t) {
  if (msg == KH_DESTROY) khost_x11.quit_post(0);
  return 0;
}

void BM_x11_paint_512x384(benchmark::State& state) {
  std::string why;
  if (!bench_display(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  int32_t z = int32_t(state.range(0));
  shm_floor floor(W, H, z);
  if (!shm_ready(state, floor.c)) return;
  zoom_scope zoom(z);
  static const char hinst = 0;
  khost_x11.class_register("paint bench", bench_proc, &hinst);
  khwnd win = khost_x11.window_create("paint bench", "paint bench", W, H, 0);
  if (win == nullptr) {
    state.SkipWithError("cannot create the window");
  } else {
    khost_x11.window_show(win);
    std::vector<uint32_t> buf(W * H, 0x336699);
    uint32_t n = 0;
    auto paint = [&] {
      buf[n % (W * H)] = n;
      n++;
      khost_x11.paint(win, buf.data(), W, H);
    };
    kbench_paired(
        state, 1, paint, [&] { floor(); }, KBENCH_GAP_US);
    state.SetBytesProcessed(state.iterations() * W * H * 4);
    khost_x11.message_default(win, KH_CLOSE, 0, 0);
    khmsg m;
    while (khost_x11.message_get(&m) > 0) {
    }
  }
  khost_x11.class_unregister("paint bench", &hinst);
}
BENCHMARK(BM_x11_paint_512x384)->Arg(1)->Arg(2)->UseManualTime();

// The replication alone, at zoom 2 and 3, beside its floor, the zoomed
// image written without reading anything: what any replication must store.
void BM_zoom_copy_512x384(benchmark::State& state) {
  int32_t z = int32_t(state.range(0));
  std::vector<uint32_t> src(W * H, 0x336699), dst(size_t(W * z) * H * z);
  uint32_t n = 0;
  auto copy = [&] {
    khost_zoom_copy(dst.data(), W * z, src.data(), W, W, H, z);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  auto fill = [&] {
    std::memset(dst.data(), (n++ & 1) ? 0x33 : 0x66, dst.size() * 4);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  };
  kbench_paired(state, 1, copy, fill);
  state.SetBytesProcessed(state.iterations() * int64_t(dst.size()) * 4);
}
BENCHMARK(BM_zoom_copy_512x384)->Arg(2)->Arg(3)->UseManualTime();

KBENCH_PAIRED("kwin_flush 512x384 on X11 / shm copy + put + XSync, woken",
              "BM_kwin_x11_flush_512x384/1/manual_time", 1.2, true);
KBENCH_PAIRED("kwin_flush 512x384 zoom 2 / shm write 1024x768 + put + XSync, woken",
              "BM_kwin_x11_flush_512x384/2/manual_time", 1.5, true);
KBENCH_PAIRED("X11 paint 512x384 / shm copy + put + XSync", "BM_x11_paint_512x384/1/manual_time",
              1.5, true);
KBENCH_PAIRED("X11 paint 512x384 zoom 2 / shm write 1024x768 + put + XSync",
              "BM_x11_paint_512x384/2/manual_time", 1.5, true);
KBENCH_PAIRED("zoom 2 replication / writing 1024x768", "BM_zoom_copy_512x384/2/manual_time", 2.0,
              true);
KBENCH_PAIRED("zoom 3 replication / writing 1536x1152", "BM_zoom_copy_512x384/3/manual_time", 2.0,
              true);

} // namespace
