// The walk of the start-up table.
#include "host/khost_start.h"

#include <cstring>

#include "host/headless/khost_headless.h"

// Headless until the program's entry starts one, so that a program or test
// that never chooses still has windows that work.
const khost_ops* khost = &khost_headless;

const khost_backend* khost_backend_of(const char* option) {
  for (int i = 0; khost_backends[i] != nullptr; i++) {
    const char* o = khost_backends[i]->option;
    if (o != nullptr && std::strcmp(o, option) == 0) return khost_backends[i];
  }
  return nullptr;
}

namespace {

const khost_backend* khost_backend_here() {
  for (int i = 0; khost_backends[i] != nullptr; i++)
    if (khost_backends[i]->here()) return khost_backends[i];
  return khost_backends[0];
}

} // namespace

int khost_start(const char* option, char* msg, size_t cap) {
  const khost_backend* b = option != nullptr ? khost_backend_of(option) : khost_backend_here();
  int rc = b->start(msg, cap);
  if (rc == 0) khost_use(b->ops);
  return rc;
}
