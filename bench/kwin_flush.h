// The show of one window on a host backend, the measured part shared by the
// headless and the X11 benchmarks.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "display/kwin.h"
#include "host/khost.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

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
  for (auto _ : state) {
    win->pix[n % uint32_t(w * h)] = n;
    n++;
    kwin_flush(win);
  }
  state.SetBytesProcessed(state.iterations() * w * h * 4);
  kwin_close(handle);
  while (threads() != 0) usleep(100);
  kps_destroy(&space);
}
