// The software x87 type against its floors, side by side in one run:
// mandel's picture in kx80 against the same picture in the x87's long
// double over every fourth row (the counter is the cost of one iteration
// of z = z^2 + c, in seconds); a multiply against a plain sketch of one
// (one 64 x 64 -> 128 product, one normalising shift, rounding to nearest
// even, nothing else); a divide against the x87's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "apps/mandel.h"
#include "bench/kbench.h"
#include "x87/kx80.h"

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
             "BM_mandel_rows_long_double/iterations:2", 2.5, true);

constexpr int OPERANDS = 1024; // pairs an iteration of either side runs through

// Operands over mandel's range, 2^-40 to 2^4, both signs.
struct operands {
  std::vector<kx80> a, b, out;
  std::vector<long double> la, lb, lout;
  operands() : a(OPERANDS), b(OPERANDS), out(OPERANDS), la(OPERANDS), lb(OPERANDS), lout(OPERANDS) {
    std::mt19937_64 g(0x6B786265);
    for (int i = 0; i < OPERANDS; i++) {
      a[i] = kx80(g() | KX80_TOP, KX80_BIAS - 40 + int32_t(g() % 45), uint32_t(g() & 1));
      b[i] = kx80(g() | KX80_TOP, KX80_BIAS - 40 + int32_t(g() % 45), uint32_t(g() & 1));
      la[i] = (long double)double(a[i].s ? -1 : 1) * (long double)a[i].m;
      lb[i] = (long double)double(b[i].s ? -1 : 1) * (long double)b[i].m;
    }
  }
};
operands& ops() {
  static operands o;
  return o;
}

// The floor of a multiply of two normal values.
kx80 sketch_mul(kx80 a, kx80 b) {
  uint64_t lo, hi = kx80_mul64(a.m, b.m, &lo);
  uint64_t n = ~hi >> 63;
  hi = hi << n | (lo >> 63 & n);
  lo <<= n;
  hi += lo > KX80_TOP - (hi & 1);
  return kx80(hi, a.e + b.e - (KX80_BIAS - 1) - int32_t(n), a.s ^ b.s);
}

// Through local pointers, so that a call off the fast path (which may
// write any memory) does not make the loop load the vectors' again.
template <kx80 (*OP)(kx80, kx80)>
void run_kx80() {
  operands& o = ops();
  const kx80 *a = o.a.data(), *b = o.b.data();
  kx80* out = o.out.data();
  for (int i = 0; i < OPERANDS; i++) out[i] = OP(a[i], b[i]);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

void BM_kx80_mul_beside_sketch(benchmark::State& state) {
  kbench_paired(state, 1, run_kx80<kx80_mul>, run_kx80<sketch_mul>);
  state.SetItemsProcessed(state.iterations() * OPERANDS);
}
BENCHMARK(BM_kx80_mul_beside_sketch)->UseManualTime();

void x87_divides() {
  operands& o = ops();
  const long double *a = o.la.data(), *b = o.lb.data();
  long double* out = o.lout.data();
  for (int i = 0; i < OPERANDS; i++) out[i] = a[i] / b[i];
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

void BM_kx80_div_beside_long_double(benchmark::State& state) {
  kbench_paired(state, 1, run_kx80<kx80_div>, x87_divides);
  state.SetItemsProcessed(state.iterations() * OPERANDS);
}
BENCHMARK(BM_kx80_div_beside_long_double)->UseManualTime();

KBENCH_PAIRED("kx80 multiply / sketch (product, normalising shift, rounding)",
              "BM_kx80_mul_beside_sketch/manual_time", 1.2, true);
KBENCH_PAIRED("kx80 divide / the x87's long double divide",
              "BM_kx80_div_beside_long_double/manual_time", 4.0, true);

} // namespace
