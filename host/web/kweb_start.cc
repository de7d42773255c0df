// The web backend's row of the start-up table: in the browser's build it
// is the screen, and it serves unasked. The page has checked before the
// program started that it may run threads (a cross-origin isolated page).
// Its operations are the window store's, watched by a learner (who answers
// what waits for a person, a script's hold): the page reads the store's frames on its own thread
// (kweb_page.cc), woken by the store whenever a window opens, paints or
// goes.
#include <cstddef>

#include "host/khost_start.h"
#include "host/store/kstore.h"
#include "host/web/khost_web.h"

namespace {

bool kweb_here() {
  return true;
}

// From here on every change of a window wakes the page.
int kweb_start(char*, size_t) {
  kst_watch = kweb_wake;
  return 0;
}

} // namespace

// Constant-initialised from the store's record, so that it is whole before
// any file's dynamic initialisation can read it.
constinit const khost_ops khost_web = [] {
  khost_ops o = KST_OPS;
  o.name = "web";
  o.watched = true;
  return o;
}();

const khost_backend khost_web_row = {"web", nullptr, nullptr, kweb_here, kweb_start, &khost_web};
