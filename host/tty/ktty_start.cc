// The terminal backend's row of the start-up table: it serves unasked where
// standard input and output are a terminal and no display is named, and
// reads --tty-graphics MODE.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/khost_start.h"
#include "host/tty/khost_tty.h"
#include "host/tty/ktty.h"

ktty_gfx ktty_gfx_asked = KTTY_GUESS;

namespace {

constexpr const char KTTY_GFX_NEED[] = "--tty-graphics needs blocks, sixel or kitty";

// --tty-graphics MODE, once.
int ktty_parse(int argc, char** argv, int* i, char* msg, size_t cap) {
  if (!khost_opt_is(argv[*i], "--tty-graphics")) return KHOST_OPT_NONE;
  if (ktty_gfx_asked != KTTY_GUESS) {
    std::snprintf(msg, cap, "--tty-graphics given twice");
    return KHOST_OPT_BAD;
  }
  const char* v = khost_opt_value(argc, argv, i);
  const char* const names[] = {"blocks", "sixel", "kitty"};
  for (int m = 0; v != nullptr && m < 3; m++)
    if (std::strcmp(v, names[m]) == 0) {
      ktty_gfx_asked = ktty_gfx(KTTY_BLOCKS + m);
      return KHOST_OPT_TAKEN;
    }
  if (v == nullptr || v[0] == 0)
    std::snprintf(msg, cap, "%s", KTTY_GFX_NEED);
  else
    std::snprintf(msg, cap, "%s, not %s", KTTY_GFX_NEED, v);
  return KHOST_OPT_BAD;
}

bool ktty_here() {
  return isatty(0) && isatty(1);
}

// Where there is no terminal, the way to run it elsewhere; any other
// refusal is about the terminal there is, and says what is wrong with it.
int ktty_start(char* msg, size_t cap) {
  if (!ktty_here()) {
    snprintf(msg, cap, "standard input and output are not a terminal; run it in a terminal, %s",
             KHOST_NO_SCREEN);
    return 2;
  }
  char err[256];
  if (khost_tty_init(0, 1, err, sizeof err) == 0) return 0;
  snprintf(msg, cap, "%s", err);
  return 2;
}

} // namespace

const khost_backend khost_tty_row = {"tty", "--tty", ktty_parse, ktty_here, ktty_start, &khost_tty};
