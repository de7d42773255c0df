// What khost_tty_init refuses before it touches the terminal: a console
// geometry (khost_text_cells) that is unset or larger than the backend's
// arrays hold. Standard input and output are not a terminal here (-1), so
// a geometry that passes the check ends at the terminal's check instead.
#include <gtest/gtest.h>

#include <cstring>

#include "host/khost.h"
#include "host/tty/khost_tty.h"

namespace {

struct tty_geometry_case {
  const char* what;
  khost_text cells;
  const char* want; // in the reason khost_tty_init gives
};

constexpr const char* KT_NO_TERMINAL = "not a terminal";
constexpr const char* KT_LARGER = "larger than the terminal backend holds";
constexpr const char* KT_UNSET = "not known";

TEST(KttyInit, RefusesAConsoleGeometryBeyondItsBounds) {
  const tty_geometry_case cases[] = {
      {"the program's 40 x 20 of 8 x 16", {nullptr, 8, 16, 40, 20}, KT_NO_TERMINAL},
      {"the largest grid, 80 x 50 of 8 x 16", {nullptr, 8, 16, 80, 50}, KT_NO_TERMINAL},
      {"one column too many", {nullptr, 8, 16, 81, 20}, KT_LARGER},
      {"one row too many", {nullptr, 8, 16, 40, 51}, KT_LARGER},
      {"cells too large for the frame", {nullptr, 16, 64, 40, 20}, KT_LARGER},
      {"cells whose product would overflow", {nullptr, 1 << 30, 1 << 30, 80, 50}, KT_LARGER},
      {"unset", {nullptr, 0, 0, 0, 0}, KT_UNSET},
      {"a negative column count", {nullptr, 8, 16, -40, 20}, KT_UNSET},
  };
  for (const tty_geometry_case& c : cases) {
    khost_text_cells = c.cells;
    char err[160] = "";
    EXPECT_EQ(khost_tty_init(-1, -1, err, sizeof err), -1) << c.what;
    EXPECT_NE(std::strstr(err, c.want), nullptr) << c.what << ": " << err;
  }
  khost_text_cells = khost_text{};
}

TEST(KttyInit, TheRefusalNamesTheGeometryAndTheBounds) {
  khost_text_cells = khost_text{nullptr, 8, 16, 81, 20};
  char err[160] = "";
  ASSERT_EQ(khost_tty_init(-1, -1, err, sizeof err), -1);
  EXPECT_NE(std::strstr(err, "81 x 20 cells of 8 x 16 pixels"), nullptr) << err;
  EXPECT_NE(std::strstr(err, "80 x 50 cells, 524288 pixels"), nullptr) << err;
  khost_text_cells = khost_text{};
}

} // namespace
