// A show of a 512 x 384 window on the headless host (the size of the
// Mandelbrot window) against its floor: the same copy made by a second
// thread that a condition variable wakes and that wakes the caller back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/kbench.h"
#include "bench/kwin_flush.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

namespace {

constexpr int32_t W = 512, H = 384;

void BM_kwin_flush_512x384(benchmark::State& state) {
  khl_reset();
  kbench_flush(state, &khost_headless, W, H, khl_threads);
}
BENCHMARK(BM_kwin_flush_512x384)->UseRealTime();

// The floor: a request wakes a copier thread, which copies the buffer and
// wakes the requester.
void BM_memcpy_condvar_roundtrip(benchmark::State& state) {
  std::vector<uint32_t> src(W * H, 1), dst(W * H);
  std::mutex mu;
  std::condition_variable req_cv, done_cv;
  int64_t req = 0, done = 0;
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
  for (auto _ : state) {
    src[n % (W * H)] = n;
    n++;
    std::unique_lock<std::mutex> l(mu);
    int64_t ticket = ++req;
    req_cv.notify_all();
    done_cv.wait(l, [&] { return done >= ticket; });
  }
  {
    std::lock_guard<std::mutex> g(mu);
    stop = true;
  }
  req_cv.notify_all();
  copier.join();
  benchmark::DoNotOptimize(dst.data());
  state.SetBytesProcessed(state.iterations() * W * H * 4);
}
BENCHMARK(BM_memcpy_condvar_roundtrip)->UseRealTime();

KBENCH_RATIO("kwin_flush 512x384 / memcpy + condvar round trip", "BM_kwin_flush_512x384/real_time",
             "BM_memcpy_condvar_roundtrip/real_time", 1.5, true);

} // namespace
