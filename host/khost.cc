// The backend in use. Headless until the host entry picks one, so that a
// program or test that never chooses still has windows that work.
#include "host/khost.h"

#include "host/khost_headless.h"

const khost_ops* khost = &khost_headless;

void khost_use(const khost_ops* ops) {
  khost = ops;
}
