// What Emscripten 3.1.6's libc++ lacks of C++20 and the system uses: every
// file of the browser's build includes this first (CMakeLists.txt). The
// compiler has the builtin, so bit_cast stays constexpr.
#pragma once
#include <version>

#ifndef __cpp_lib_bit_cast
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
  return __builtin_bit_cast(To, from);
}
} // namespace std
#endif
