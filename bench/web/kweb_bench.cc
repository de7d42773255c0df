// The dispatcher's cost per step in the browser, measured in the page by
// bench/web/kweb_bench.mjs: a trivial step called by the dispatcher against
// the same step and clock reading called by a plain loop, as the native
// benchmarks measure it (bench/kernel_bench.cc). Google Benchmark is not
// built for the browser, so this program times its own loops with the
// browser's monotonic clock and prints one line per figure.
#include <cstdint>
#include <cstdio>

#include "bench/kbench_trivial.h"
#include "host/khost_os.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kspawn.h"
#include "mem/kmlc0.h"

namespace {

constexpr int ROUNDS = 7;            // alternating rounds of each loop; each keeps its best
constexpr int64_t ROUND_US = 300000; // one round's length

volatile int64_t sink; // keeps the measured results alive

// Nanoseconds per step of `batch` (which runs KBENCH_STEPS steps), at best over a round.
template <typename F>
double per_step_ns(F batch) {
  int64_t t0 = khost_mono_us(), n = 0;
  while (khost_mono_us() - t0 < ROUND_US) batch(), n++;
  return double(khost_mono_us() - t0) * 1000.0 / double(n * KBENCH_STEPS);
}

void plain_batch() {
  kstep volatile step = kbench_trivial;
  kctx ctx{nullptr, &kproc_tbl[1]};
  for (int i = 0; i < KBENCH_STEPS; i++) {
    sink = step(&ctx, 0);
    sink = kclock_us();
  }
}

void dispatched_start() {
  kbench_trivial_boot(0xFFFFFFFFu); // the step itself ends each dispatch
  kdisp_start();
}

} // namespace

int main() {
  dispatched_start();
  double plain = 1e30, dispatched = 1e30;
  for (int r = 0; r < ROUNDS; r++) {
    double a = per_step_ns(plain_batch);
    kbench_calls_left = KBENCH_STEPS;
    double b = per_step_ns(kdisp_round);
    plain = a < plain ? a : plain;
    dispatched = b < dispatched ? b : dispatched;
  }
  std::printf("kweb_bench step_plain_ns %.2f\n", plain);
  std::printf("kweb_bench step_dispatched_ns %.2f\n", dispatched);
  std::printf("kweb_bench done\n");
  return 0;
}
