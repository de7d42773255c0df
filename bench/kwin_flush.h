// The show of one window on a host backend, the measured part shared by the
// headless and the X11 benchmarks, and the pace and the hand-off they and
// their floors share.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "display/kwin.h"
#include "host/khost.h"
#include "host/khost_thread.h"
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

// A second thread that runs work() when run() asks, and wakes the asker
// back, which spins a moment before it blocks, as a repaint's waiter does
// (khost_spin): what any hand-off of a paint to a window's thread must at
// least cost, the floor of a show.
template <typename F>
class kbench_worker {
public:
  explicit kbench_worker(F work) : work_(work), thread_([this] { serve(); }) {}
  ~kbench_worker() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    req_cv_.notify_all();
    thread_.join();
  }
  void run() {
    std::unique_lock<std::mutex> l(mu_);
    int64_t ticket = ++req_;
    req_cv_.notify_all();
    l.unlock();
    if (khost_spin([&] { return done_.load(std::memory_order_acquire) >= ticket; })) return;
    l.lock();
    done_cv_.wait(l, [&] { return done_ >= ticket; });
  }

private:
  void serve() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      req_cv_.wait(l, [&] { return stop_ || req_ > done_; });
      if (stop_) return;
      work_();
      done_ = req_;
      done_cv_.notify_all();
    }
  }
  F work_;
  std::mutex mu_;
  std::condition_variable req_cv_, done_cv_;
  int64_t req_ = 0;
  std::atomic<int64_t> done_{0};
  bool stop_ = false;
  std::thread thread_; // last: it starts serving once the rest is made
};

// A w x h window of the kernel's on `ops`, shown with a pixel changed at
// each show, as a real frame is; `threads` counts the host threads still
// running, which must be none before the space goes.
struct kbench_window {
  kps space{};
  int32_t handle = 0;
  kwin* win = nullptr;
  int32_t w = 0, h = 0;
  uint32_t n = 0;
  int (*threads)() = nullptr;

  kbench_window(const khost_ops* ops, int32_t w_, int32_t h_, int (*threads_)())
      : w(w_), h(h_), threads(threads_) {
    kmlc0_init();
    kclock_reset();
    kwin_reset();
    khost_use(ops);
    kps_init2(&space, 16, 1);
    kps_cur = &space;
    handle = kwin_open(w, h, "bench", 0x101);
    win = static_cast<kwin*>(kps_get2(kps_cur, handle));
    while (win->hwnd.load() == nullptr && win->wstate.load() == KWIN_OPEN) usleep(100);
  }
  ~kbench_window() {
    kwin_close(handle);
    while (threads() != 0) usleep(100);
    kps_destroy(&space);
  }
  void show() {
    win->pix[n % uint32_t(w * h)] = n;
    n++;
    kwin_flush(win);
  }
};

// Shows a w x h window on `ops` at each iteration, paced as frames are.
inline void kbench_flush(benchmark::State& state, const khost_ops* ops, int32_t w, int32_t h,
                         int (*threads)()) {
  kbench_window win(ops, w, h, threads);
  kbench_gapped(state, [&] { win.show(); });
  state.SetBytesProcessed(state.iterations() * w * h * 4);
}
