// Any bytes as typed shell lines, each run through kcon_exec on a booted
// console while one process of every application exists (stopped, as st
// leaves them, unless a line continues them), followed by a few dispatcher
// rounds and the checks of the kernel's invariants. A newline, which no
// typed line holds, separates lines, so that one input can set a variable
// and then continue the process it changed. Every input starts from fresh
// processes, so that a finding replays from its input alone.
//
// The line exactly "exit" is the one line that ends the program by design;
// it is skipped, so that the system itself needs no hook for the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/kfz.h"

namespace {

constexpr int32_t ROUNDS = 8; // dispatcher rounds after each line
constexpr int32_t LINES = 8;  // lines of one input; the rest is ignored

// The line as kcon_exec sees it: up to the first zero, at most 255 bytes.
bool is_exit(const uint8_t* data, size_t size) {
  size_t n = size < size_t(KCON_LINE - 1) ? size : size_t(KCON_LINE - 1);
  const void* nul = std::memchr(data, 0, n);
  if (nul != nullptr) n = size_t(static_cast<const uint8_t*>(nul) - data);
  return n == 4 && std::memcmp(data, "exit", 4) == 0;
}

void line(const uint8_t* data, size_t size) {
  if (is_exit(data, size)) return;
  kfz::exec_line(reinterpret_cast<const char*>(data), size);
  kfz::rounds(ROUNDS);
  kfz::check_all();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfz::boot();
  kfz::keep_apps(false);
  kfz::check_all();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  for (int32_t i = 0; i < LINES && data < end; i++) {
    const void* nl = std::memchr(data, '\n', size_t(end - data));
    const uint8_t* eol = nl ? static_cast<const uint8_t*>(nl) : end;
    line(data, size_t(eol - data));
    data = nl ? eol + 1 : end;
  }
  kfz::keep_apps(false, true);
  kfz::check_all();
  return 0;
}
