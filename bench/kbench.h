// Ratios between benchmarks measured in the same run. A file of benchmarks
// registers its pairs with KBENCH_RATIO; after the run, main prints each
// ratio (benchmark time per iteration over floor time per iteration) with its
// limit and whether it holds.
#pragma once

struct kbench_ratio_def {
  const char* label; // what the ratio means
  const char* bench; // benchmark name as registered
  const char* floor; // the floor it is measured against
  double limit;      // the figure it must keep
  bool at_most;      // true: ratio <= limit; false: floor/bench speed-up >= limit
};

int kbench_add_ratio(const kbench_ratio_def& def);

#define KBENCH_CAT2(a, b) a##b
#define KBENCH_CAT(a, b) KBENCH_CAT2(a, b)
#define KBENCH_RATIO(...)                                                                          \
  static int KBENCH_CAT(kbench_ratio_, __LINE__) = kbench_add_ratio(kbench_ratio_def{__VA_ARGS__})
