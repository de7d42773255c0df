// Matching output rows against POSIX extended regular expressions ([0-9]
// for a digit), with the captured groups.
#pragma once
#include <regex.h>

#include <string>
#include <vector>

// Whether `pattern` matches the whole of `s` (or, with search, some part of
// it); the groups it captured go to *groups.
inline bool rx(const std::string& s, const std::string& pattern,
               std::vector<std::string>* groups = nullptr, bool search = false) {
  std::string whole = search ? "(" + pattern + ")" : "^(" + pattern + ")$";
  regex_t re;
  if (regcomp(&re, whole.c_str(), REG_EXTENDED) != 0) return false;
  regmatch_t m[10];
  bool ok = regexec(&re, s.c_str(), 10, m, 0) == 0;
  for (size_t i = 2; ok && groups && i < 10 && m[i].rm_so >= 0; i++)
    groups->push_back(s.substr(size_t(m[i].rm_so), size_t(m[i].rm_eo - m[i].rm_so)));
  regfree(&re);
  return ok;
}
