// The scheduler view's costs: the dispatcher with the view open against
// the view closed (recording on and the model fed either way), and the
// view's own drawing and painting of one picture against its period.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/kbench.h"
#include "bench/kbench_trivial.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost.h"
#include "host/khost_os.h"
#include "host/store/kstore.h"
#include "instruments/kpace.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kspawn.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "program/ktrace_file.h"
#include "program/kview.h"
#include "program/kview_draw.h"
#include "program/kview_model.h"

namespace {

// The trivial process of the dispatcher's benchmarks (bench/kbench_trivial.h):
// one slice, a wait and a ready entry each round, all recorded.
void boot_trivial() {
  kbench_trivial_boot(0xFFFFFFFFu)->name = "trivial";
  kdisp_start();
}

// Recording on with the pump feeding the view's model, as --view runs it.
void feed_model() {
  static bool rings = ktrace_pump_init() == 0;
  if (!rings) return;
  {
    std::lock_guard<std::mutex> l(kview_mu);
    kview_model_reset(ktrace_us());
  }
  ktrace_pump_view(kview_model_put);
}

// Opens the view and waits until its window is there (with no console
// window, the view's thread waits KVIEW_WAIT_CONSOLE_MS for it first), so
// that what is measured runs beside a view that draws. False, the
// benchmark skipped, when it does not come.
bool view_opened(benchmark::State& state) {
  kview_open();
  for (int i = 0; i < 2 * KVIEW_WAIT_CONSOLE_MS && !kview_is_open(); i++) khost_sleep_ms(1);
  if (!kview_is_open()) state.SkipWithError("the view did not open");
  return kview_is_open();
}

// Closes the view and waits until its host thread has ended: a view left
// opening or open would keep a headless thread that later benchmarks wait
// to see gone.
// (A view still opening is closed once it is open.)
void view_closed() {
  for (int i = 0; i < 10 * KVIEW_WAIT_CONSOLE_MS && kst_threads() != 0; i++) {
    if (kview_is_open()) kview_toggle();
    khost_sleep_ms(1);
  }
}

void BM_step_dispatched_view_open(benchmark::State& state) {
  if (khost == nullptr) khost_use(&khost_headless);
  feed_model();
  if (!view_opened(state)) return view_closed();
  boot_trivial();
  for (auto _ : state) kdisp_round();
  state.SetItemsProcessed(state.iterations() * KBENCH_STEPS);
  view_closed();
  ktrace_on.store(false);
}
BENCHMARK(BM_step_dispatched_view_open);

// The dispatcher with the view open beside it closed, by turns
// (kbench_paired), the view opened and closed untimed between the sides.
// Each side runs VIEW_SIDE_ROUNDS dispatches, about two of the view's
// periods, so that each holds the pictures drawn in its span as the view
// draws them; a console window is open so that the view opens at once
// beside it. Two figures timed a second apart on a shared machine moved
// more than the 5 % the view may cost.
constexpr int VIEW_SIDE_ROUNDS = 4000; // some 90 ms of 1000-step dispatches

// Brings the view to `open`, waiting at most 2 s; false when it did not come.
bool view_to(bool open, int threads_closed) {
  if (open) kview_open();
  if (!open && kview_is_open()) kview_toggle();
  for (int i = 0; i < 2000; i++) {
    if (open ? kview_is_open() : !kview_is_open() && kst_threads() == threads_closed) return true;
    khost_sleep_ms(1);
  }
  return false;
}

void BM_step_dispatched_view_open_beside_closed(benchmark::State& state) {
  if (khost == nullptr) khost_use(&khost_headless);
  feed_model();
  boot_trivial();
  kps space{};
  kps_init2(&space, 16, 1);
  kps_cur = &space;
  int32_t console = kwin_open(64, 64, "console", 0x100);
  for (int i = 0; i < 2000 && kwin_hwnd[0].load() == nullptr; i++) khost_sleep_ms(1);
  int threads = kst_threads();
  bool ready = kwin_hwnd[0].load() != nullptr;
  auto rounds = [] {
    for (int i = 0; i < VIEW_SIDE_ROUNDS; i++) kdisp_round();
  };
  auto to_side = [&](bool open) { ready = ready && view_to(open, threads); };
  if (ready) kbench_paired(state, 1, rounds, rounds, 0, to_side);
  if (!ready) state.SkipWithError("the view or its console window did not come");
  state.SetItemsProcessed(state.iterations() * VIEW_SIDE_ROUNDS * KBENCH_STEPS);
  kwin_close(console);
  kps_destroy(&space);
  view_closed();
  ktrace_on.store(false);
}
BENCHMARK(BM_step_dispatched_view_open_beside_closed)->UseManualTime()->Iterations(10);

KBENCH_PAIRED("dispatcher per step, view open / closed",
              "BM_step_dispatched_view_open_beside_closed/iterations:10/manual_time", 1.05, true);
KBENCH_RATIO("dispatcher per step, view open / no recording", "BM_step_dispatched_view_open",
             "BM_step_dispatched", 1.10, true);

// The model of a busy second: the console, a cube, mandel and counter1,
// 4 ms slices round the ring, the cube's frame every 50 ms, counters after
// every slice and keys now and then, 1.5 s of it.
ktrace_ev rec(uint8_t kind, int16_t slot, int64_t ts) {
  static const char* const names[] = {"console", "cube", "mandel", "counter1"};
  ktrace_ev e{};
  e.kind = kind;
  e.slot = slot;
  e.tid = slot + 1;
  e.ts = ts;
  e.name = names[slot % 4];
  return e;
}

void fill_model() {
  std::lock_guard<std::mutex> l(kview_mu);
  kview_model_reset(0);
  for (int16_t s = 0; s < 4; s++) {
    ktrace_ev e = rec(KTR_SPAWN, s, 1000);
    e.a[0] = 4000;
    kview_model_apply(e);
  }
  for (int64_t t = 2000; t < 1500000; t += 4000) {
    ktrace_ev e = rec(KTR_SLICE, int16_t(2 + (t / 4000) % 2), t);
    e.dur = 3900, e.dur_k = 4000, e.b = KTE_SLICE;
    kview_model_apply(e);
    ktrace_ev q = rec(KTR_QUEUES, 0, t + 3950);
    q.a[0] = 2 + (t / 50000) % 2, q.a[1] = 2, q.a[2] = 0;
    kview_model_apply(q);
    ktrace_ev m = rec(KTR_MEM, 0, t + 3960);
    m.a[0] = 1377272 + (t / 100000) % 3 * 4096;
    kview_model_apply(m);
    if (t % 200000 == 2000) kview_model_apply(rec(KTR_KEY, 0, t + 10));
  }
}

uint32_t bench_pix[KVIEW_W * KVIEW_H];
uint32_t bench_screen[KVIEW_W * KVIEW_H];

// One picture: drawn from the model under its lock, then painted (the
// headless paint's copy of the buffer).
void BM_view_draw_and_paint(benchmark::State& state) {
  fill_model();
  kpace_now pace{false, 1, 0};
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> l(kview_mu);
      kview_draw(bench_pix, 1500000, pace, KVIEW_SCALES[KVIEW_SCALE_DEFAULT]);
    }
    khost_buffer_copy(bench_screen, bench_pix, KVIEW_W * KVIEW_H);
    benchmark::DoNotOptimize(bench_screen);
  }
}
BENCHMARK(BM_view_draw_and_paint)->Unit(benchmark::kMicrosecond);

// The period of the view's pictures, as the ticker sleeps it.
void BM_view_period(benchmark::State& state) {
  for (auto _ : state) khost_sleep_ms(KVIEW_PERIOD_MS);
}
BENCHMARK(BM_view_period)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseRealTime();

KBENCH_RATIO("view: one picture drawn and painted / its period (share of a core)",
             "BM_view_draw_and_paint", "BM_view_period/iterations:20/real_time", 0.03, true);

} // namespace
