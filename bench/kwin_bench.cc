// A show of a 512 x 384 window on the headless host (the size of the
// Mandelbrot window) against its floor, timed in alternation: the same copy
// made by a second thread that a condition variable wakes and that wakes
// the caller back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/kbench.h"
#include "bench/kwin_flush.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/store/kstore.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

namespace {

constexpr int32_t W = 512, H = 384;

// The show against its floor, timed in alternation (kbench_paired): a
// copier thread woken for the same copy of the buffer, waking the requester
// back (kbench_worker).
void BM_kwin_flush_512x384_beside_woken_copy(benchmark::State& state) {
  kst_reset();
  kbench_window win(&khost_headless, W, H, kst_threads);
  std::vector<uint32_t> src(W * H, 1), dst(W * H);
  uint32_t n = 0;
  kbench_worker copier([&] {
    src[n % (W * H)] = n;
    n++;
    std::memcpy(dst.data(), src.data(), src.size() * 4);
  });
  kbench_paired(
      state, 1, [&] { win.show(); }, [&] { copier.run(); }, KBENCH_GAP_US);
  benchmark::DoNotOptimize(dst.data());
  state.SetBytesProcessed(state.iterations() * W * H * 4);
}
BENCHMARK(BM_kwin_flush_512x384_beside_woken_copy)->UseManualTime();

KBENCH_PAIRED("kwin_flush 512x384 / memcpy + condvar round trip",
              "BM_kwin_flush_512x384_beside_woken_copy/manual_time", 1.2, true);

} // namespace
