// Any bytes as a typed shell line, run through kcon_exec on a booted
// console while one process of every application exists (stopped, as st
// leaves them, unless a line continues them), followed by a few dispatcher
// rounds and the checks of the kernel's invariants.
//
// The line exactly "exit" is the one input that ends the program by design;
// it is skipped, so that the system itself needs no hook for the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/kfz.h"

namespace {

constexpr int32_t ROUNDS = 8; // dispatcher rounds after each line

// The line as kcon_exec sees it: up to the first zero, at most 255 bytes.
bool is_exit(const uint8_t* data, size_t size) {
  size_t n = size < size_t(KCON_LINE - 1) ? size : size_t(KCON_LINE - 1);
  const void* nul = std::memchr(data, 0, n);
  if (nul != nullptr) n = size_t(static_cast<const uint8_t*>(nul) - data);
  return n == 4 && std::memcmp(data, "exit", 4) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfz::boot();
  kfz::keep_apps(false);
  kfz::check_all();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (is_exit(data, size)) return -1; // never kept in the corpus
  kfz::exec_line(reinterpret_cast<const char*>(data), size);
  kfz::rounds(ROUNDS);
  kfz::check_all();
  kfz::keep_apps(false);
  kfz::check_all();
  return 0;
}
