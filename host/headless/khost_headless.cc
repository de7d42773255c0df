// The headless backend's record: the window store's operations, and its row
// of the start-up table, which starts only when asked for.
#include "host/headless/khost_headless.h"

#include "host/khost_start.h"
#include "host/store/kstore.h"

constinit const khost_ops khost_headless = KST_OPS;

// The backend in use is this one until the program's entry starts one, so
// that a program or test that never chooses still has windows that work.
const khost_ops* khost = &khost_headless;

namespace {

bool khl_never() {
  return false; // only when asked
}

int khl_start(char*, size_t) {
  return 0;
}

} // namespace

const khost_backend khost_headless_row = {"headless", "--headless", nullptr,
                                          khl_never,  khl_start,    &khost_headless};
