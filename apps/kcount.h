// Counting by single increments, as the counter applications do their work.
#pragma once
#include <cstdint>

// Adds n to c by n single increments (none when n <= 0). The empty asm makes
// the count opaque to the optimiser after every increment, so the loop is
// never folded into one addition, while the count stays in a register: the
// cost is one add per increment, as in a plain loop.
template <class T>
inline T kcount_add(T c, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    c++;
    asm volatile("" : "+r"(c));
  }
  return c;
}
