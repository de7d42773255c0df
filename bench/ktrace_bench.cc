// The trace's costs: the dispatcher with tracing on against off (in
// kernel_bench.cc), and the writer's sustained rate against the rate at
// which a busy system makes records.
#include "bench/ktrace_bench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/kbench.h"
#include "instruments/ktrace.h"
#include "program/ktrace_file.h"
#include "tests/ksys.h"

kbench_trace::kbench_trace(const char* path) {
  char err[256];
  if (ktrace_file_begin(path, err, sizeof err) != 0) std::fprintf(stderr, "%s\n", err);
  ktrace_on.store(true);
  writer = std::thread([this] {
    while (!stop.load()) {
      written += ktrace_file_drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(KTRACE_POLL_MS));
    }
  });
}

kbench_trace::~kbench_trace() {
  stop.store(true);
  writer.join();
  ktrace_file_end(0);
}

namespace {

constexpr int32_t BATCH = 1000; // records an iteration of either side

std::string bench_file() {
  return "/tmp/kolvar_bench_trace_" + std::to_string(getpid()) + ".json";
}

// A busy system: the console and 15 applications (counters, counter2
// windows, cubes, invaders, a Mandelbrot renderer), every one at a 1 ms
// slice, traced into a file. An iteration lasts until the system has made
// BATCH records; no record may be dropped.
void BM_trace_busy_system(benchmark::State& state) {
  std::string path = bench_file();
  kbench_trace tr(path.c_str());
  ksys::boot();
  bool up =
      ksys::wait_text(ksys::CONSOLE, ">_") && ksys::enter("run 0 1 4 4 4 3 3 3 5 5 2 0 1 4 3");
  for (int s = 0; s < KPROC_N; s++) up = up && ksys::enter("pri " + std::to_string(s) + " 1");
  if (!up || kproc_pool.fresh != KPROC_N) state.SkipWithError("the system did not start");
  uint64_t start = ktrace_recorded();
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint64_t want = ktrace_recorded() + BATCH;
    while (ktrace_recorded() < want) kdisp_round();
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["records_per_s"] = double(ktrace_recorded() - start) / s;
  state.counters["dropped"] = double(ktrace_dropped());
  if (ktrace_dropped() != 0) state.SkipWithError("records were dropped");
  ksys::halt();
  std::remove(path.c_str());
}
BENCHMARK(BM_trace_busy_system)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0); // the unit of the writer

// Records as a busy system makes them: mostly slices and queue counters,
// some idle sleeps, paints, keys and instants.
ktrace_ev sample(int i) {
  static const char* const names[] = {"console", "cube", "counter2", "invader"};
  ktrace_ev e{};
  static const uint8_t kinds[8] = {KTR_SLICE, KTR_QUEUES, KTR_SLICE, KTR_PAINT,
                                   KTR_SLICE, KTR_QUEUES, KTR_IDLE,  KTR_MEM};
  e.kind = i % 17 == 0 ? uint8_t(KTR_KEY) : kinds[i % 8];
  e.ts = 1000000 + i * 137;
  e.dur = 950 + i % 300;
  e.a[0] = i % 7 + 1, e.a[1] = 1000 * (i % 3), e.a[2] = i % 5;
  e.tid = i % 16 + 1;
  e.slot = int16_t(i % 16);
  e.name = names[i % 4];
  e.b = uint8_t(i % 4);
  e.dur_k = 1000;
  return e;
}

// The writer: BATCH records put into the kernel's ring, formatted and
// written to a file. The file starts over every 64 iterations.
void BM_trace_writer(benchmark::State& state) {
  std::string path = bench_file();
  ktrace_ev ev[BATCH];
  for (int i = 0; i < BATCH; i++) ev[i] = sample(i);
  char err[256];
  int64_t n = 0;
  ktrace_file_begin(path.c_str(), err, sizeof err);
  for (auto _ : state) {
    if (++n % 64 == 0) {
      state.PauseTiming();
      ktrace_file_end(0);
      ktrace_file_begin(path.c_str(), err, sizeof err);
      state.ResumeTiming();
    }
    for (const ktrace_ev& e : ev) ktrace_put(KTRACE_KERNEL, e);
    benchmark::DoNotOptimize(ktrace_file_drain());
  }
  ktrace_file_end(0);
  state.SetItemsProcessed(state.iterations() * BATCH);
  std::remove(path.c_str());
}
BENCHMARK(BM_trace_writer)->Unit(benchmark::kMicrosecond);

KBENCH_RATIO("trace writer speed-up over a busy system's record rate", "BM_trace_writer",
             "BM_trace_busy_system/min_time:2.000", 10.0, false);

} // namespace
