// Ratios between benchmarks measured in the same run. A file of benchmarks
// registers its pairs with KBENCH_RATIO; after the run, main prints each
// ratio (benchmark time per iteration over floor time per iteration) with its
// limit and whether it holds. A ratio whose two sides are measured in
// alternation within one benchmark (kbench_paired) is registered with
// KBENCH_PAIRED.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

struct kbench_ratio_def {
  const char* label; // what the ratio means
  const char* bench; // benchmark name as registered
  const char* floor; // the floor it is measured against; null: bench is paired
  double limit;      // the figure it must keep
  bool at_most;      // true: ratio <= limit; false: floor/bench speed-up >= limit
};

int kbench_add_ratio(const kbench_ratio_def& def);

#define KBENCH_CAT2(a, b) a##b
#define KBENCH_CAT(a, b) KBENCH_CAT2(a, b)
#define KBENCH_RATIO(...)                                                                          \
  static int KBENCH_CAT(kbench_ratio_, __LINE__) = kbench_add_ratio(kbench_ratio_def{__VA_ARGS__})

// The counters a paired benchmark keeps its floor's time per iteration
// in, and the median over its iterations of its time over its floor's.
constexpr const char* KBENCH_FLOOR_COUNTER = "floor_s";
constexpr const char* KBENCH_PAIRED_COUNTER = "paired_ratio";
constexpr double KBENCH_CHUNK_S = 50e-6; // floor time of one ratio's run of iterations

// A side of a paired figure whose time is a few cycles per call, so that
// where its loop falls in the fetch blocks moves it by a third (kmlc0
// against its bare lists read 1.24 to 1.55 from one source with only the
// alignment flags changed): both sides are compiled out of line with their
// entry and their loops on 64-byte lines, alike wherever the linker puts them.
#define KBENCH_PLACED [[gnu::noinline, gnu::aligned(64), gnu::optimize("align-loops=64")]]

// Times a() and floor() in alternation, `reps` calls of each per iteration,
// their order swapped at every iteration, with gap_us untimed after each
// side (to pace both as frames are): two figures taken a second apart on a
// shared machine can differ by half, while two taken microseconds apart
// see the same machine. The benchmark's time is a()'s, KBENCH_FLOOR_COUNTER
// holds floor()'s per iteration and KBENCH_PAIRED_COUNTER the median of the
// ratios of runs of iterations, each run as long as the floor has taken
// KBENCH_CHUNK_S (one iteration where that is longer), which a neighbour's
// burst during a few of them does not move, nor the clock's own reading in
// short ones. prepare(side_is_a), untimed, readies the state each side
// runs in before it runs (none by default). For benchmarks registered with
// UseManualTime.
struct kbench_no_prepare {
  void operator()(bool) const {}
};
template <typename A, typename F, typename P = kbench_no_prepare>
void kbench_paired(benchmark::State& state, int reps, A a, F floor, int gap_us = 0,
                   P prepare = {}) {
  using clk = std::chrono::steady_clock;
  double floor_s = 0, chunk_a = 0, chunk_f = 0;
  bool a_first = true;
  std::vector<double> ratios;
  for (auto _ : state) {
    clk::duration ta{}, tf{};
    for (int k = 0; k < 2; k++) {
      bool is_a = a_first == (k == 0);
      prepare(is_a);
      auto t0 = clk::now();
      if (is_a)
        for (int i = 0; i < reps; i++) a();
      else
        for (int i = 0; i < reps; i++) floor();
      (is_a ? ta : tf) += clk::now() - t0;
      if (gap_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
    }
    a_first = !a_first;
    double sa = std::chrono::duration<double>(ta).count();
    double sf = std::chrono::duration<double>(tf).count();
    state.SetIterationTime(sa);
    floor_s += sf;
    chunk_a += sa, chunk_f += sf;
    if (chunk_f >= KBENCH_CHUNK_S) {
      ratios.push_back(chunk_a / chunk_f);
      chunk_a = chunk_f = 0;
    }
  }
  state.counters[KBENCH_FLOOR_COUNTER] =
      benchmark::Counter(floor_s, benchmark::Counter::kAvgIterations);
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters[KBENCH_PAIRED_COUNTER] = ratios[ratios.size() / 2];
}

// A ratio of a paired benchmark's time over its floor's: the median over
// its repetitions of their KBENCH_PAIRED_COUNTER.
#define KBENCH_PAIRED(label, bench, limit, at_most)                                                \
  KBENCH_RATIO(label, bench, nullptr, limit, at_most)
