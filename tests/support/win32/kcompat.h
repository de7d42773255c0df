// POSIX calls the tests use that the Windows C library lacks, included into
// every test source of the Windows build.
#pragma once
#include <cstdio>
#include <cstring>

// fmemopen for writing: the stream is a temporary file, copied into the
// caller's buffer (and NUL-terminated when there is room) when it is closed.
struct kcompat_mem {
  FILE* f;
  char* buf;
  size_t size;
};
inline kcompat_mem kcompat_mems[8];

inline FILE* fmemopen(void* buf, size_t size, const char*) {
  for (kcompat_mem& m : kcompat_mems) {
    if (m.f != nullptr) continue;
    m = kcompat_mem{std::tmpfile(), static_cast<char*>(buf), size};
    return m.f;
  }
  return nullptr;
}

inline int kcompat_fclose(FILE* f) {
  for (kcompat_mem& m : kcompat_mems) {
    if (f == nullptr || m.f != f) continue;
    std::fflush(f);
    std::rewind(f);
    size_t n = std::fread(m.buf, 1, m.size, f);
    if (n < m.size) m.buf[n] = 0;
    m.f = nullptr;
  }
  return ::fclose(f);
}

namespace std {
using ::kcompat_fclose;
}
#define fclose kcompat_fclose
