// The walk of the start-up table.
#include "host/khost_start.h"

#include <cstdio>
#include <cstring>

namespace {

const khost_backend* khost_asked; // the row an option asked for; null for none

} // namespace

bool khost_opt_is(const char* a, const char* name) {
  size_t n = std::strlen(name);
  // The name must end at NUL or `=`: "--zoom" matches "--zoom=2" but not "--zoomed".
  return std::strncmp(a, name, n) == 0 && (a[n] == 0 || a[n] == '=');
}

const char* khost_opt_value(int argc, char** argv, int* i) {
  const char* eq = std::strchr(argv[*i], '=');
  // Only the two-word form moves *i; "NAME=" gives an empty string, not null.
  if (eq != nullptr) return eq + 1;
  if (*i + 1 >= argc) return nullptr;
  return argv[++*i];
}

int khost_option(int argc, char** argv, int* i, char* msg, size_t cap) {
  const char* a = argv[*i];
  for (int r = 0; khost_backends[r] != nullptr; r++) {
    const khost_backend* b = khost_backends[r];
    if (b->option != nullptr && std::strcmp(b->option, a) == 0) {
      // Repeating one row's option is accepted; only a different row clashes.
      if (khost_asked != nullptr && khost_asked != b) {
        std::snprintf(msg, cap, "%s and %s exclude each other", khost_asked->option, a);
        return KHOST_OPT_BAD;
      }
      khost_asked = b;
      return KHOST_OPT_TAKEN;
    }
    int got = b->parse != nullptr ? b->parse(argc, argv, i, msg, cap) : KHOST_OPT_NONE;
    // The first row to answer TAKEN or BAD ends the walk, so table order decides.
    if (got != KHOST_OPT_NONE) return got;
  }
  return KHOST_OPT_NONE;
}

const khost_backend* khost_chosen() {
  // An asked-for row skips here(), leaving its start to report whether it can serve.
  if (khost_asked != nullptr) return khost_asked;
  for (int r = 0; khost_backends[r] != nullptr; r++)
    if (khost_backends[r]->here()) return khost_backends[r];
  return khost_backends[0];
}

int khost_start(char* msg, size_t cap) {
  const khost_backend* b = khost_chosen();
  int rc = b->start(msg, cap);
  // On failure khost_use is not called, and start's status goes back unchanged.
  if (rc == 0) khost_use(b->ops);
  return rc;
}
