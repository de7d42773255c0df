// A show of a 512 x 384 window on the headless host (the size of the
// Mandelbrot window) against its floor: the same copy made by a second
// thread that a condition variable wakes and that wakes the caller back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/kbench.h"
#include "bench/kwin_flush.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost_thread.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

namespace {

constexpr int32_t W = 512, H = 384;

void BM_kwin_flush_512x384(benchmark::State& state) {
  khl_reset();
  kbench_flush(state, &khost_headless, W, H, khl_threads);
}
BENCHMARK(BM_kwin_flush_512x384)->UseManualTime();

// The floor: a request wakes a copier thread, which copies the buffer and
// wakes the requester; the requester spins a moment before it blocks, as
// the backend's repaint does (khost_spin), and both are paced alike
// (kbench_gapped), so both wake their threads the same way.
void BM_memcpy_condvar_roundtrip(benchmark::State& state) {
  std::vector<uint32_t> src(W * H, 1), dst(W * H);
  std::mutex mu;
  std::condition_variable req_cv, done_cv;
  int64_t req = 0;
  std::atomic<int64_t> done{0};
  bool stop = false;
  std::thread copier([&] {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      req_cv.wait(l, [&] { return stop || req > done; });
      if (stop) return;
      std::memcpy(dst.data(), src.data(), src.size() * 4);
      done = req;
      done_cv.notify_all();
    }
  });
  uint32_t n = 0;
  kbench_gapped(state, [&] {
    src[n % (W * H)] = n;
    n++;
    std::unique_lock<std::mutex> l(mu);
    int64_t ticket = ++req;
    req_cv.notify_all();
    l.unlock();
    if (khost_spin([&] { return done.load(std::memory_order_acquire) >= ticket; })) return;
    l.lock();
    done_cv.wait(l, [&] { return done >= ticket; });
  });
  {
    std::lock_guard<std::mutex> g(mu);
    stop = true;
  }
  req_cv.notify_all();
  copier.join();
  benchmark::DoNotOptimize(dst.data());
  state.SetBytesProcessed(state.iterations() * W * H * 4);
}
BENCHMARK(BM_memcpy_condvar_roundtrip)->UseManualTime();

KBENCH_RATIO("kwin_flush 512x384 / memcpy + condvar round trip",
             "BM_kwin_flush_512x384/manual_time", "BM_memcpy_condvar_roundtrip/manual_time", 1.2,
             true);

} // namespace
