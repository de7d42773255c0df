// The show of one window on a host backend, the measured part shared by the
// headless and the X11 benchmarks, and the pace they and their floors share.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "display/kwin.h"
#include "host/khost.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

// Between two measured shows, as between two frames, every thread involved
// (the window's, the X server, a floor's helper) has gone back to waiting:
// each show then wakes them as a frame's show does, and a floor that
// paces itself the same way wakes its threads alike.
constexpr int KBENCH_GAP_US = 150;

// Runs once(), timed, at each iteration, with KBENCH_GAP_US untimed after
// it. For benchmarks registered with UseManualTime.
template <typename F>
void kbench_gapped(benchmark::State& state, F once) {
  using clk = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = clk::now();
    once();
    state.SetIterationTime(std::chrono::duration<double>(clk::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::microseconds(KBENCH_GAP_US));
  }
}

// Opens a w x h window on `ops`, shows a frame that changes a pixel at each
// iteration, as a real one does, and closes it; `threads` counts the host
// threads still running, which must be none before the space goes.
inline void kbench_flush(benchmark::State& state, const khost_ops* ops, int32_t w, int32_t h,
                         int (*threads)()) {
  kmlc0_init();
  kclock_reset();
  kwin_reset();
  khost_use(ops);
  kps space{};
  kps_init2(&space, 16, 1);
  kps_cur = &space;
  int32_t handle = kwin_open(w, h, "bench", 0x101);
  kwin* win = static_cast<kwin*>(kps_get2(kps_cur, handle));
  while (win->hwnd.load() == nullptr && win->wstate.load() == KWIN_OPEN) usleep(100);
  uint32_t n = 0;
  kbench_gapped(state, [&] {
    win->pix[n % uint32_t(w * h)] = n;
    n++;
    kwin_flush(win);
  });
  state.SetBytesProcessed(state.iterations() * w * h * 4);
  kwin_close(handle);
  while (threads() != 0) usleep(100);
  kps_destroy(&space);
}
