// counter0 through the running system against the same increments in a
// plain loop, and what an idle system (the console polling its keyboard 50
// times a second) costs in processor time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "apps/kcount.h"
#include "bench/kbench.h"
#include "tests/ksys.h"

namespace {

constexpr int64_t C0_TOTAL = 1000000000; // counter0's whole run
constexpr int64_t IDLE_WINDOW_MS = 1000;

// Each benchmark boots a system of its own and halts it before it ends:
// a system left booted keeps window records in memory that the next
// benchmark's kmlc0_init gives back, and the next boot's halt would read.
bool booted() {
  ksys::boot();
  return ksys::wait_text(ksys::CONSOLE, ">_");
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds used so far by the whole process, every thread of it:
// the kernel thread and the host threads. Both sides of the counter0 ratio
// are measured in these, since on a shared machine wall time mostly
// measures the neighbours; counter0 never lets the dispatcher sleep, so on
// a quiet machine the two agree.
double cpu_now() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

double plain_run() {
  double t0 = cpu_now();
  benchmark::DoNotOptimize(kcount_add(int32_t(0), C0_TOTAL));
  return cpu_now() - t0;
}

// Processor time from the moment `run 0` has created the process to its
// teardown, which prints the termination notice. Negative when it did not
// start or end.
double counter0_run() {
  kpcb* p = &kproc_tbl[1];
  uint8_t gen = p->gen;
  ksys::type(ksys::CONSOLE, "run 0\n");
  if (!ksys::run_until([&] { return (p->flags & KPF_USED) != 0; })) return -1;
  double t0 = cpu_now();
  if (!ksys::run_until([&] { return p->gen != gen; }, 600000)) return -1;
  return cpu_now() - t0;
}

// The two sides of the ratio are measured in alternation, in turn first and
// second, so that both meet the same conditions of a shared machine; each
// side is the best of its runs, the one least disturbed. Measured once, the
// first time either benchmark asks.
struct c0_pair {
  double plain = 1e30, system = 1e30;
  double charged = 0; // share of the best system run charged to counter0 itself
  bool failed = false;
};
constexpr int C0_PAIRS = 6;

const c0_pair& c0_measure() {
  static c0_pair m;
  static bool done = false;
  if (done) return m;
  done = true;
  m.failed = !booted();
  for (int i = 0; i < C0_PAIRS; i++) {
    if (i % 2 == 0) m.plain = std::min(m.plain, plain_run());
    double t = counter0_run();
    if (i % 2 == 1) m.plain = std::min(m.plain, plain_run());
    m.failed |= t < 0;
    if (t >= 0) m.system = std::min(m.system, t);
  }
  ksys::halt();
  return m;
}

void BM_increments_plain(benchmark::State& st) {
  for (auto _ : st) st.SetIterationTime(c0_measure().plain);
}
BENCHMARK(BM_increments_plain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_counter0_system(benchmark::State& st) {
  for (auto _ : st) {
    if (c0_measure().failed) st.SkipWithError("counter0 did not start or end");
    st.SetIterationTime(c0_measure().system);
  }
}
BENCHMARK(BM_counter0_system)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

KBENCH_RATIO("counter0 run 0 to notice / plain loop of 10^9 increments",
             "BM_counter0_system/iterations:1/manual_time",
             "BM_increments_plain/iterations:1/manual_time", 1.05, true);

// Runs the idle system for one window; returns processor seconds used by the
// whole process (kernel and host threads) and counts the console's polls.
double idle_window(double* wall, int64_t* polls) {
  rusage r0, r1;
  getrusage(RUSAGE_SELF, &r0);
  auto t0 = std::chrono::steady_clock::now();
  int64_t last_wake = kproc_tbl[0].wake_us;
  ksys::run_until(
      [&] {
        if (kproc_tbl[0].wake_us != last_wake) ++*polls, last_wake = kproc_tbl[0].wake_us;
        return false;
      },
      IDLE_WINDOW_MS);
  *wall = seconds_since(t0);
  getrusage(RUSAGE_SELF, &r1);
  auto sec = [](const timeval& a, const timeval& b) {
    return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) * 1e-6;
  };
  return sec(r0.ru_utime, r1.ru_utime) + sec(r0.ru_stime, r1.ru_stime);
}

// Manual time: processor seconds used in a window of host time.
void BM_idle_cpu(benchmark::State& st) {
  if (!booted()) {
    ksys::halt();
    return st.SkipWithError("the console did not show its prompt");
  }
  double wall_total = 0, cpu_total = 0;
  int64_t polls = 0;
  for (auto _ : st) {
    double wall;
    double cpu = idle_window(&wall, &polls);
    st.SetIterationTime(cpu > 0 ? cpu : 1e-9);
    wall_total += wall;
    cpu_total += cpu;
  }
  st.counters["core_share_pct"] = 100 * cpu_total / wall_total;
  st.counters["polls_per_s"] = double(polls) / wall_total;
  ksys::halt();
}
BENCHMARK(BM_idle_cpu)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Manual time: host seconds of the same kind of window, the floor of one
// core busy for the whole window.
void BM_idle_wall(benchmark::State& st) {
  if (!booted()) {
    ksys::halt();
    return st.SkipWithError("the console did not show its prompt");
  }
  int64_t polls = 0;
  for (auto _ : st) {
    double wall;
    idle_window(&wall, &polls);
    st.SetIterationTime(wall);
  }
  ksys::halt();
}
BENCHMARK(BM_idle_wall)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

KBENCH_RATIO("idle system: processor time per host second, one core = 1",
             "BM_idle_cpu/iterations:3/manual_time", "BM_idle_wall/iterations:3/manual_time", 0.01,
             true);

} // namespace
