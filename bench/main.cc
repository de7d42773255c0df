// Runs every benchmark, then prints the registered ratios.
#include <benchmark/benchmark.h>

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
class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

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
  int bad = 0;
  for (const kbench_ratio_def& d : ratios()) {
    auto b = rep.ns.find(d.bench), f = rep.ns.find(d.floor);
    if (b == rep.ns.end() || f == rep.ns.end() || f->second <= 0 || b->second <= 0) continue;
    double r = d.at_most ? b->second / f->second : f->second / b->second;
    bool ok = d.at_most ? r <= d.limit : r >= d.limit;
    bad += !ok;
    std::printf("  %-58s %7.3f  (%s %.2f) %s\n", d.label, r, d.at_most ? "at most" : "at least",
                d.limit, ok ? "ok" : "MISSED");
  }
  benchmark::Shutdown();
  return bad ? 1 : 0;
}
