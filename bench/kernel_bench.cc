// Kernel and memory costs against the plain host operations they stand on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/kbench.h"
#include "bench/kbench_trivial.h"
#include "bench/ktrace_bench.h"
#include "instruments/ktrace.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kspawn.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

namespace {

// kclock_us beside one clock_gettime of the monotonic clock, 1000 calls of
// each by turns (kbench_paired).
void BM_kclock_us(benchmark::State& state) {
  kclock_reset();
  auto clock = [] { benchmark::DoNotOptimize(kclock_us()); };
  auto gettime = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  };
  kbench_paired(state, 1000, clock, gettime);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_kclock_us)->UseManualTime();

void BM_kclock_us_2threads(benchmark::State& state) {
  kclock_reset();
  for (auto _ : state) benchmark::DoNotOptimize(kclock_us());
}
BENCHMARK(BM_kclock_us_2threads)->Threads(2);

KBENCH_PAIRED("kclock_us / clock_gettime", "BM_kclock_us/manual_time", 1.05, true);

// KBENCH_STEPS calls of the step and clock reads, as a dispatch makes them: the
// dispatcher's floor.
void step_plain_loop() {
  kstep volatile step = kbench_trivial;
  kctx ctx{nullptr, &kproc_tbl[1]};
  for (int i = 0; i < KBENCH_STEPS; i++) {
    benchmark::DoNotOptimize(step(&ctx, 0));
    benchmark::DoNotOptimize(kclock_us());
  }
}

// One process of the trivial step, ready, each dispatch running KBENCH_STEPS calls
// of it (its slice never ends a dispatch) before it waits.
void boot_trivial() {
  kbench_trivial_boot(0xFFFFFFFFu);
  kdisp_start();
}

void BM_step_dispatched(benchmark::State& state) {
  boot_trivial();
  for (auto _ : state) kdisp_round(); // KBENCH_STEPS calls, then the timer scan brings it back
  state.SetItemsProcessed(state.iterations() * KBENCH_STEPS);
}
BENCHMARK(BM_step_dispatched);

// The dispatcher beside the plain loop of the same calls, by turns (each
// side makes KBENCH_STEPS calls, so the step's count is where it was after each).
void BM_step_dispatched_beside_plain_loop(benchmark::State& state) {
  boot_trivial();
  kbench_paired(
      state, 1, [] { kdisp_round(); }, step_plain_loop);
  state.SetItemsProcessed(state.iterations() * KBENCH_STEPS);
}
BENCHMARK(BM_step_dispatched_beside_plain_loop)->UseManualTime();

// The same with tracing on, as --trace runs it (a slice record for every
// dispatch and a writer thread draining into a file), beside it off.
void BM_step_dispatched_traced(benchmark::State& state) {
  std::string path = "/tmp/kolvar_bench_dispatch_" + std::to_string(getpid()) + ".json";
  {
    kbench_trace tr(path.c_str());
    boot_trivial();
    auto untraced = [] {
      ktrace_on.store(false);
      kdisp_round();
      ktrace_on.store(true);
    };
    kbench_paired(
        state, 1, [] { kdisp_round(); }, untraced);
    state.SetItemsProcessed(state.iterations() * KBENCH_STEPS);
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_step_dispatched_traced)->UseManualTime();

KBENCH_PAIRED("dispatcher per step, tracing on / off", "BM_step_dispatched_traced/manual_time",
              1.10, true);
KBENCH_PAIRED("dispatcher per step / plain loop (step + kclock_us)",
              "BM_step_dispatched_beside_plain_loop/manual_time", 1.2, true);

// One step per dispatch, the case the 1000-step dispatch hides: each round
// dispatches the trivial step once (a slice of 0), turns the ready ring and
// looks at the timer queue, where `range(0)` processes wait for a wake time
// far ahead, as windows between frames do. KBENCH_STEPS rounds an iteration, so
// that the plain loop of the same step and clock read is the floor.
void boot_one_per_dispatch(int64_t waiting) {
  kbench_trivial_boot(0);
  for (int64_t i = 0; i < waiting; i++) {
    int32_t slot = i == 0 ? 0 : int32_t(i + 1);
    kpcb* w = &kproc_tbl[slot];
    kspawn(w, sizeof(kctx), kbench_trivial_steps);
    w->flags = KPF_USED;
    w->wake_us = INT64_C(1) << 60;
    kq_push(slot, KQ_TIMER);
  }
  kdisp_start();
}

void rounds_of_one_step() {
  for (int i = 0; i < KBENCH_STEPS; i++) kdisp_round();
}

void BM_step_one_per_dispatch(benchmark::State& state) {
  boot_one_per_dispatch(state.range(0));
  for (auto _ : state) rounds_of_one_step();
  state.SetItemsProcessed(state.iterations() * KBENCH_STEPS);
}
BENCHMARK(BM_step_one_per_dispatch)->Arg(1)->Arg(15);

// The same, one waiting, beside the plain loop of its calls, by turns.
void BM_step_one_per_dispatch_beside_plain_loop(benchmark::State& state) {
  boot_one_per_dispatch(1);
  kbench_paired(state, 1, rounds_of_one_step, step_plain_loop);
  state.SetItemsProcessed(state.iterations() * KBENCH_STEPS);
}
BENCHMARK(BM_step_one_per_dispatch_beside_plain_loop)->UseManualTime();

KBENCH_PAIRED("dispatch of one step / plain loop (step + kclock_us)",
              "BM_step_one_per_dispatch_beside_plain_loop/manual_time", 1.15, true);
KBENCH_RATIO("dispatch of one step, 15 waiting / 1 waiting", "BM_step_one_per_dispatch/15",
             "BM_step_one_per_dispatch/1", 1.10, true);

// 64 mixed small sizes, the same for both allocators.
struct mixed_sizes {
  int32_t s[64];
  mixed_sizes() {
    unsigned x = 12345;
    for (int32_t& v : s) {
      x = x * 1103515245u + 12345u;
      v = int32_t(8 + (x >> 16) % 505);
    }
  }
};
const mixed_sizes mixed;

void BM_malloc_free_mixed(benchmark::State& state) {
  void* p[64];
  for (auto _ : state) {
    for (int i = 0; i < 64; i++) p[i] = std::malloc(size_t(mixed.s[i]));
    benchmark::DoNotOptimize(p);
    for (int i = 0; i < 64; i++) std::free(p[i]);
  }
}
BENCHMARK(BM_malloc_free_mixed);

KBENCH_PLACED void kmlc0_mixed() {
  void* p[64];
  for (int i = 0; i < 64; i++) p[i] = kmlc0_alloc(mixed.s[i]);
  benchmark::DoNotOptimize(p);
  for (int i = 0; i < 64; i++) kmlc0_free(p[i], mixed.s[i]);
}

void BM_kmlc0_mixed(benchmark::State& state) {
  kmlc0_init();
  for (auto _ : state) kmlc0_mixed();
}
BENCHMARK(BM_kmlc0_mixed);

// The floor of kmlc0: the same blocks taken from and given back to bare
// free lists found with the same size table, and nothing else: no lookup
// cache, no counters, no refill test. The lists are the class records' own
// heads, so that floor and allocator touch the same lines of memory; the
// two are placed alike (KBENCH_PLACED) and timed in alternation
// (kbench_paired).
KBENCH_PLACED void bare_lists_mixed() {
  void* p[64];
  for (int i = 0; i < 64; i++) {
    uint32_t c = kmlc0_small_cls[uint32_t(mixed.s[i] + 3) >> 2];
    void* b = kmlc0_cls[c].free;
    std::memcpy(&kmlc0_cls[c].free, b, sizeof(void*));
    p[i] = b;
  }
  benchmark::DoNotOptimize(p);
  for (int i = 0; i < 64; i++) {
    uint32_t c = kmlc0_small_cls[uint32_t(mixed.s[i] + 3) >> 2];
    std::memcpy(p[i], &kmlc0_cls[c].free, sizeof(void*));
    kmlc0_cls[c].free = p[i];
  }
}

void BM_kmlc0_mixed_beside_bare_lists(benchmark::State& state) {
  kmlc0_init();
  kmlc0_mixed(); // every class's list is filled: the bare lists pop from them
  kbench_paired(state, 64, kmlc0_mixed, bare_lists_mixed);
}
BENCHMARK(BM_kmlc0_mixed_beside_bare_lists)->UseManualTime();

KBENCH_PAIRED("kmlc0 / bare free lists with its size table, mixed small sizes",
              "BM_kmlc0_mixed_beside_bare_lists/manual_time", 1.4, true);
// Informative: malloc's own cost moves with the C library's version.
KBENCH_RATIO("kmlc0 speed-up over malloc, mixed small sizes", "BM_kmlc0_mixed",
             "BM_malloc_free_mixed", 2.0, false);

void BM_kps_handle(benchmark::State& state) {
  kmlc0_init();
  kps* s = static_cast<kps*>(kmlc0_alloc(sizeof(kps)));
  kps_init2(s, KPS_GROW, 0);
  kps_a2(s, 64, -1); // the context
  for (auto _ : state) {
    int32_t h = kps_a2(s, 48, -1);
    benchmark::DoNotOptimize(kps_get2(s, h));
    kps_f2(s, h);
  }
}
BENCHMARK(BM_kps_handle);

} // namespace
