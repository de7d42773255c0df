// Parts of readable, stable names for parameterised cases, made from a
// case's own fields: GoogleTest takes letters, digits and '_' only, so a
// negative number is written mN and a colour in upper-case hex.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string ktest_n(int64_t v) {
  return v < 0 ? "m" + std::to_string(-v) : std::to_string(v);
}

inline std::string ktest_hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(v));
  return b;
}
