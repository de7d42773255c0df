// The part of POSIX <regex.h> the tests use (REG_EXTENDED, captured
// groups), for the Windows build, whose C library has none. Matching is the
// C++ library's POSIX extended grammar, leftmost-longest as POSIX asks.
#pragma once
#include <cstddef>
#include <regex>
#include <string>

constexpr int REG_EXTENDED = 1;

using regoff_t = std::ptrdiff_t;
struct regmatch_t {
  regoff_t rm_so, rm_eo; // -1 for a group that took part in no match
};
struct regex_t {
  std::regex* re;
};

inline int regcomp(regex_t* r, const char* pattern, int) {
  try {
    r->re = new std::regex(pattern, std::regex::extended);
  } catch (const std::regex_error&) {
    r->re = nullptr;
    return 1;
  }
  return 0;
}

inline int regexec(const regex_t* r, const char* s, size_t n, regmatch_t* m, int) {
  std::cmatch cm;
  if (!std::regex_search(s, cm, *r->re)) return 1;
  for (size_t i = 0; i < n; i++) {
    bool took = i < cm.size() && cm[i].matched;
    m[i].rm_so = took ? cm.position(i) : -1;
    m[i].rm_eo = took ? cm.position(i) + cm.length(i) : -1;
  }
  return 0;
}

inline void regfree(regex_t* r) {
  delete r->re;
  r->re = nullptr;
}
