// Runs every benchmark, then prints the registered ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// A benchmark has one run per repetition; its figure is their median, so
// that one disturbed run moves no ratio. A paired benchmark's runs also
// keep their ratio to the floor measured beside them. A run that failed
// keeps its reason instead.
class Collector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, std::vector<double>> runs_ns, runs_paired;
  std::map<std::string, std::string> failed;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred) {
        failed[r.benchmark_name()] = r.error_message;
        continue;
      }
      runs_ns[r.benchmark_name()].push_back(r.GetAdjustedRealTime());
      auto f = r.counters.find(KBENCH_PAIRED_COUNTER);
      if (f != r.counters.end() && f->second.value > 0)
        runs_paired[r.benchmark_name()].push_back(f->second.value);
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

// The ratio `d` names; false, with the reason in *why, when its figures
// are missing: a benchmark failed, or did not run at all.
bool ratio_of(const kbench_ratio_def& d, Collector& c, std::map<std::string, double>& ns,
              std::map<std::string, double>& paired, double* r, std::string* why) {
  for (const char* name : {d.bench, d.floor}) {
    if (name == nullptr) continue;
    auto f = c.failed.find(name);
    if (f != c.failed.end()) {
      *why = std::string(name) + ": " + f->second;
      return false;
    }
    if (ns.find(name) == ns.end()) {
      *why = std::string(name) + " did not run";
      return false;
    }
  }
  double v = 0;
  if (d.floor == nullptr) {
    v = paired[d.bench];
  } else if (ns[d.floor] > 0) {
    v = ns[d.bench] / ns[d.floor];
  }
  if (v <= 0) {
    *why = std::string(d.bench) + ": no time measured";
    return false;
  }
  *r = d.at_most ? v : 1 / v;
  return true;
}

// The repetitions are run here, the whole set of benchmarks once per
// repetition, not by Google Benchmark: version 1.7.1 computes the
// statistics of a benchmark whose first repetition failed and whose later
// ones did not from a record the failed one lacks, and crashes. A later
// --benchmark_repetitions wins.
int take_repetitions(int* argc, char** argv) {
  int reps = 1, kept = 1;
  constexpr const char* FLAG = "--benchmark_repetitions=";
  for (int i = 1; i < *argc; i++) {
    if (std::strncmp(argv[i], FLAG, std::strlen(FLAG)) == 0)
      reps = std::max(1, std::atoi(argv[i] + std::strlen(FLAG)));
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return reps;
}

} // namespace

int kbench_add_ratio(const kbench_ratio_def& def) {
  ratios().push_back(def);
  return 0;
}

// True when the command line chooses the benchmarks to run: a ratio none of
// whose benchmarks ran is then one the filter left out, not one that failed.
bool filtered(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) return true;
  return false;
}

bool any_ran(const kbench_ratio_def& d, Collector& c) {
  for (const char* name : {d.bench, d.floor})
    if (name != nullptr && (c.runs_ns.count(name) != 0 || c.failed.count(name) != 0)) return true;
  return false;
}

int main(int argc, char** argv) {
  bool chosen = filtered(argc, argv);
  int reps = take_repetitions(&argc, argv);
  benchmark::Initialize(&argc, argv);
  Collector rep;
  for (int i = 0; i < reps; i++) {
    if (reps > 1) std::printf("\n== repetition %d of %d\n", i + 1, reps);
    benchmark::RunSpecifiedBenchmarks(&rep);
  }
  std::printf("\nratios (measured in this run, the median of %d repetitions)\n", reps);
  std::map<std::string, double> ns = Collector::medians(rep.runs_ns);
  std::map<std::string, double> paired = Collector::medians(rep.runs_paired);
  std::vector<const char*> missed;
  for (const kbench_ratio_def& d : ratios()) {
    double r = 0;
    std::string why;
    if (chosen && !any_ran(d, rep)) {
      std::printf("  %-58s    none  (not chosen by the filter)\n", d.label);
      continue;
    }
    if (!ratio_of(d, rep, ns, paired, &r, &why)) {
      missed.push_back(d.label);
      std::printf("  %-58s    none  (%s %.3g) MISSED: %s\n", d.label,
                  d.at_most ? "at most" : "at least", d.limit, why.c_str());
      continue;
    }
    bool ok = d.at_most ? r <= d.limit : r >= d.limit;
    if (!ok) missed.push_back(d.label);
    std::printf("  %-58s %7.3f  (%s %.3g) %s\n", d.label, r, d.at_most ? "at most" : "at least",
                d.limit, ok ? "ok" : "MISSED");
  }
  if (!missed.empty()) std::printf("\n%zu missed their limits:\n", missed.size());
  for (const char* m : missed) std::printf("  %s\n", m);
  benchmark::Shutdown();
  return missed.empty() ? 0 : 1;
}
