// The web backend's row of the start-up table: in the browser's build it
// is the screen, and it serves unasked. The page has checked before the
// program started that it may run threads (a cross-origin isolated page).
#include <cstddef>

#include "host/khost_start.h"
#include "host/web/khost_web.h"

namespace {

bool kweb_here() {
  return true;
}

int kweb_start(char*, size_t) {
  return 0;
}

} // namespace

const khost_backend khost_web_row = {"web", nullptr, kweb_here, kweb_start, &khost_web};
