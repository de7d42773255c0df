// mandel's picture in kx80 against the same picture in the x87's long
// double, side by side in one run, over every fourth row. The counter is
// the cost of one iteration of z = z^2 + c, in seconds.
#include <benchmark/benchmark.h>

#include "apps/mandel.h"
#include "bench/kbench.h"

namespace {

constexpr int32_t ROW_STEP = 4; // 96 of the 384 rows, spread over the whole height

template <int32_t (*SUM)(int32_t, int32_t)>
void mandel_rows(benchmark::State& state) {
  int64_t iterations = 0;
  for (auto _ : state)
    for (int32_t y = 0; y < MANDEL_H; y += ROW_STEP)
      for (int32_t x = 0; x < MANDEL_W; x++) iterations += SUM(x, y);
  state.counters["s_per_iter"] = benchmark::Counter(
      double(iterations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_mandel_rows_long_double(benchmark::State& state) {
  mandel_rows<mandel_sum_long_double>(state);
}
BENCHMARK(BM_mandel_rows_long_double)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_mandel_rows_kx80(benchmark::State& state) {
  mandel_rows<mandel_sum_kx80>(state);
}
BENCHMARK(BM_mandel_rows_kx80)->Unit(benchmark::kMillisecond)->Iterations(2);

KBENCH_RATIO("mandel rows in kx80 / in the x87's long double", "BM_mandel_rows_kx80/iterations:2",
             "BM_mandel_rows_long_double/iterations:2", 8.0, true);

} // namespace
