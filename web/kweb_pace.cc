// The page's status bar says what time control holds, in the scheduler
// view's own words, whether the view is open or not. The page's thread
// asks on each of its frames.
#include <emscripten.h>

#include "instruments/kpace.h"
#include "program/kview_draw.h"

extern "C" EMSCRIPTEN_KEEPALIVE const char* kweb_pace() {
  static char buf[64];
  return kview_pace_text(kpace_state(), buf, sizeof buf);
}
