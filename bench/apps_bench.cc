// The graphical applications through the system against the bare work they
// do: the whole Mandelbrot picture dispatched step by step on the headless
// host against the same pixels in a plain loop, and one cube frame against
// the clear and show that every frame needs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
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

// The picture in blocks of MANDEL_BLOCK_ROWS rows, each computed by the
// process through the dispatcher (4 ms slices, the clock read after each
// pixel step, rows shown every 300 ms) beside the same pixels in a plain
// loop, by turns (kbench_paired): a whole picture takes some 2 s on each
// side, over which two figures taken apart see different machines. The
// process parks at the end of each block, its pixel step wrapped by
// block_pixel, so that both sides compute exactly the same pixels; one
// iteration a block, the picture's cost varying from block to block alike
// on both sides.
constexpr int32_t MANDEL_BLOCK_ROWS = 8; // some 45 ms of pixels a side
constexpr int32_t MANDEL_BLOCKS = MANDEL_H / MANDEL_BLOCK_ROWS;
static_assert(MANDEL_H % MANDEL_BLOCK_ROWS == 0);

int32_t block_end; // pixel index (y * MANDEL_W + x) at which the process parks

int32_t block_pixel(kctx* ctx, int32_t arg) {
  int32_t r = mandel_steps[1](ctx, arg);
  const mandel_ctx* m = reinterpret_cast<const mandel_ctx*>(ctx);
  if (r != 1 || m->y * MANDEL_W + m->x < block_end) return r;
  ctx->pcb->wake_us = KWAKE_NEVER;
  return KSTEP_WAIT | 1;
}
const kstep block_steps[3] = {mandel_steps[0], block_pixel, mandel_steps[2]};

void BM_mandel_dispatched_beside_plain_loop(benchmark::State& state) {
  bench_kernel();
  kpcb* guard = &kproc_tbl[KPROC_N - 1];
  kspawn(guard, sizeof(kctx), bench_guard_steps);
  guard->flags = KPF_USED;
  kq_push(KPROC_N - 1, KQ_READY);
  kpcb* p = bench_spawn(mandel_spawn, "mandel");
  p->steps = block_steps;
  p->state = p->steps[0](p->ctx, 0); // the window, untimed
  p->wake_us = KWAKE_NEVER;
  kq_push(int32_t(p - kproc_tbl), KQ_STOP);
  kdisp_start();
  std::vector<uint32_t> pix(size_t(MANDEL_W) * MANDEL_H);
  int32_t a_row = 0, floor_row = 0;
  auto dispatched = [&] {
    block_end = (a_row += MANDEL_BLOCK_ROWS) * MANDEL_W;
    kq_remove(int32_t(p - kproc_tbl), KQ_STOP);
    kq_push(int32_t(p - kproc_tbl), KQ_READY);
    while (p->queue != KQ_STOP) kdisp_round();
  };
  auto plain = [&] {
    for (int32_t y = floor_row; y < floor_row + MANDEL_BLOCK_ROWS; y++)
      for (int32_t x = 0; x < MANDEL_W; x++)
        pix[size_t(y * MANDEL_W + x)] = mandel_colour(mandel_value(x, y));
    floor_row += MANDEL_BLOCK_ROWS;
    benchmark::DoNotOptimize(pix.data());
  };
  kbench_paired(state, 1, dispatched, plain);
  state.SetItemsProcessed(state.iterations() * MANDEL_W * MANDEL_BLOCK_ROWS);
  // Both sides drew the same pixels, or the ratio compares other work.
  if (std::memcmp(bench_window(p)->pix, pix.data(), size_t(floor_row) * MANDEL_W * 4) != 0)
    state.SkipWithError("the process's pixels differ from the plain loop's");
  kq_remove(int32_t(p - kproc_tbl), KQ_STOP);
  bench_end(p);
}
BENCHMARK(BM_mandel_dispatched_beside_plain_loop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(MANDEL_BLOCKS);

KBENCH_PAIRED("mandel picture through the dispatcher / plain loop",
              "BM_mandel_dispatched_beside_plain_loop/iterations:48/manual_time", 1.05, true);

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
