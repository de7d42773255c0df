// The graphical applications through the system against the bare work they
// do: the whole Mandelbrot picture dispatched step by step on the headless
// host against the same pixels in a plain loop, and one cube frame against
// the clear and show that every frame needs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <vector>

#include "apps/cube.h"
#include "apps/kapp.h"
#include "apps/mandel.h"
#include "bench/kbench.h"
#include "bench/kwin_flush.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost.h"
#include "host/store/kstore.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kspawn.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

namespace {

// A kernel with an empty process table on the headless host and the real clock.
void bench_kernel() {
  khost_tm = &khost_time_real;
  kclock_reset();
  khost_use(&khost_headless);
  kst_reset();
  kwin_reset();
  kmlc0_init();
  kproc_reset();
  kipol0_init(&kproc_pool, sizeof(kpcb), KPROC_N, 1);
  kdisp_start();
}

// An application process in slot 1, as the shell's run makes it, not queued.
kpcb* bench_spawn(kapp_spawn_fn spawn, const char* name) {
  int32_t slot = kipol0_take(&kproc_pool, kproc_tbl) & ~KIPOL0_FRESH;
  kpcb* p = &kproc_tbl[slot];
  p->gen = 0;
  p->flags = KPF_USED;
  spawn(p, "run");
  p->name = name;
  return p;
}

// Closes the process's window (waiting for its host thread) and frees its
// space and slot, as teardown would.
void bench_end(kpcb* p) {
  kps_cur = p->ctx->pool;
  if (p->win >= 0) kwin_close(p->win);
  kps_destroy(p->ctx->pool);
  p->flags = 0;
  kipol0_give(&kproc_pool, kproc_tbl, int32_t(p - kproc_tbl));
  for (int i = 0; i < 10000 && kst_threads() > 0; i++) usleep(1000);
}

// A companion that wakes every millisecond, as a console that polls would:
// it keeps the dispatcher's idle sleep after the measured process parks to
// about 2 ms instead of up to 63 ms, at the cost of one step per round.
int32_t bench_guard(kctx* ctx, int32_t) {
  kwait_ms(ctx->pcb, 1);
  return KSTEP_WAIT;
}
const kstep bench_guard_steps[1] = {bench_guard};

kwin* bench_window(kpcb* p) {
  return static_cast<kwin*>(kps_get2(p->ctx->pool, p->win));
}

void bench_wait_shown(kwin* w) {
  for (int i = 0; i < 10000 && kst_frame(w->slot, nullptr, 0, nullptr, nullptr) <= 0; i++)
    usleep(1000);
}

void BM_mandel_plain_loop(benchmark::State& state) {
  std::vector<uint32_t> pix(size_t(MANDEL_W) * MANDEL_H);
  for (auto _ : state) {
    for (int32_t y = 0; y < MANDEL_H; y++)
      for (int32_t x = 0; x < MANDEL_W; x++)
        pix[size_t(y * MANDEL_W + x)] = mandel_colour(mandel_value(x, y));
    benchmark::DoNotOptimize(pix.data());
  }
  state.SetItemsProcessed(state.iterations() * MANDEL_W * MANDEL_H);
}
BENCHMARK(BM_mandel_plain_loop)->Unit(benchmark::kMillisecond)->Iterations(2);

// From the first dispatch of a new process to its parking in the stop queue:
// 196608 pixel steps in 4 ms slices, the clock read after each, rows shown
// every 300 ms and the whole picture at the end.
void BM_mandel_dispatched(benchmark::State& state) {
  bench_kernel();
  kpcb* guard = &kproc_tbl[KPROC_N - 1];
  kspawn(guard, sizeof(kctx), bench_guard_steps);
  guard->flags = KPF_USED;
  kq_push(KPROC_N - 1, KQ_READY);
  for (auto _ : state) {
    state.PauseTiming();
    kpcb* p = bench_spawn(mandel_spawn, "mandel");
    kq_push(int32_t(p - kproc_tbl), KQ_READY);
    kdisp_start();
    state.ResumeTiming();
    while (p->queue != KQ_STOP) kdisp_round();
    state.PauseTiming();
    kq_remove(int32_t(p - kproc_tbl), KQ_STOP);
    bench_end(p);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * MANDEL_W * MANDEL_H);
}
BENCHMARK(BM_mandel_dispatched)->Unit(benchmark::kMillisecond)->Iterations(2);

KBENCH_RATIO("mandel picture through the dispatcher / plain loop",
             "BM_mandel_dispatched/iterations:2", "BM_mandel_plain_loop/iterations:2", 1.05, true);

// One frame step (rotate, project, sort, fill, show) beside what any frame
// of a 160 x 160 window costs at least, its clear and show, timed in
// alternation on the same window (kbench_paired), both paced as frames are
// so that each show wakes the window's thread from its wait. The counter
// is the frame's share of its 50 ms period.
void BM_cube_frame_beside_clear_and_show(benchmark::State& state) {
  bench_kernel();
  kpcb* p = bench_spawn(cube_spawn, "cube");
  p->steps[0](p->ctx, 0);
  kwin* w = bench_window(p);
  bench_wait_shown(w);
  auto frame = [p] { benchmark::DoNotOptimize(p->steps[1](p->ctx, 0)); };
  auto clear_and_show = [w] {
    kgr_fill(w, w->pix, CUBE_SIZE, CUBE_SIZE, 0, 0, 0);
    kwin_flush(w);
  };
  kbench_paired(state, 1, frame, clear_and_show, KBENCH_GAP_US);
  state.counters["period_share"] =
      benchmark::Counter(double(state.iterations()) * CUBE_PERIOD_MS * 1e-3,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench_end(p);
}
BENCHMARK(BM_cube_frame_beside_clear_and_show)->UseManualTime()->Unit(benchmark::kMicrosecond);

KBENCH_PAIRED("cube frame / clear and show of its window",
              "BM_cube_frame_beside_clear_and_show/manual_time", 2.0, true);

} // namespace
