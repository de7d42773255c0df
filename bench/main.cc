// Runs every benchmark, then prints the registered ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/kbench.h"

namespace {

std::vector<kbench_ratio_def>& ratios() {
  static std::vector<kbench_ratio_def> r;
  return r;
}

// Keeps the real time per iteration of every run while printing as usual.
// With --benchmark_repetitions a benchmark has several runs; its figure is
// their median, so that one disturbed run moves no ratio.
// A paired benchmark's runs also keep their ratio to the floor measured
// beside them.
class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, std::vector<double>> runs_ns, runs_paired;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      runs_ns[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
      auto f = r.counters.find(KBENCH_FLOOR_COUNTER);
      if (f != r.counters.end() && f->second.value > 0 && r.iterations > 0)
        runs_paired[r.benchmark_name()].push_back(r.real_accumulated_time / double(r.iterations) /
                                                  f->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  static std::map<std::string, double> medians(std::map<std::string, std::vector<double>>& of) {
    std::map<std::string, double> m;
    for (auto& [name, v] : of) {
      std::sort(v.begin(), v.end());
      size_t n = v.size();
      m[name] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    return m;
  }
};

// The ratio `d` names, and false when its figures are missing.
bool ratio_of(const kbench_ratio_def& d, std::map<std::string, double>& ns,
              std::map<std::string, double>& paired, double* r) {
  if (d.floor == nullptr) {
    auto p = paired.find(d.bench);
    if (p == paired.end() || p->second <= 0) return false;
    *r = d.at_most ? p->second : 1 / p->second;
    return true;
  }
  auto b = ns.find(d.bench), f = ns.find(d.floor);
  if (b == ns.end() || f == ns.end() || f->second <= 0 || b->second <= 0) return false;
  *r = d.at_most ? b->second / f->second : f->second / b->second;
  return true;
}

} // namespace

int kbench_add_ratio(const kbench_ratio_def& def) {
  ratios().push_back(def);
  return 0;
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nratios (measured in this run)\n");
  std::map<std::string, double> ns = Collector::medians(rep.runs_ns);
  std::map<std::string, double> paired = Collector::medians(rep.runs_paired);
  std::vector<const char*> missed;
  for (const kbench_ratio_def& d : ratios()) {
    double r = 0;
    if (!ratio_of(d, ns, paired, &r)) continue;
    bool ok = d.at_most ? r <= d.limit : r >= d.limit;
    if (!ok) missed.push_back(d.label);
    std::printf("  %-58s %7.3f  (%s %.2f) %s\n", d.label, r, d.at_most ? "at most" : "at least",
                d.limit, ok ? "ok" : "MISSED");
  }
  if (!missed.empty()) std::printf("\n%zu missed their limits:\n", missed.size());
  for (const char* m : missed) std::printf("  %s\n", m);
  benchmark::Shutdown();
  return missed.empty() ? 0 : 1;
}
