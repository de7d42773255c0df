/*
 * Keeps window procedures by name in a fixed table under one mutex, which each public call holds
 * while it scans the table.
 */
#include "host/khost_class.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int KHOST_CLASSES = 2 * KHOST_SLOTS; // room for windows still ending

struct khost_class {
  char name[KHOST_TITLE];
  kwinproc proc;
  bool used;
};

khost_class classes[KHOST_CLASSES];
std::mutex classes_mu;

// The caller must hold classes_mu, and use the result only while holding it, since the entry can
// be reused afterwards.
khost_class* find(const char* name) {
  for (khost_class& c : classes)
    if (c.used && std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

} // namespace

int khost_class_register(const char* name, kwinproc proc, const void*) {
  std::lock_guard<std::mutex> g(classes_mu);
  if (find(name) != nullptr) return -1;
  for (khost_class& c : classes) {
    if (c.used) continue;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.proc = proc;
    c.used = true;
    return 0;
  }
  // All 34 entries (2 * 17) are taken.
  return -1;
}

void khost_class_unregister(const char* name, const void*) {
  std::lock_guard<std::mutex> g(classes_mu);
  khost_class* c = find(name);
  // The old name and procedure stay in the entry, but find skips it and a later registration
  // overwrites them.
  if (c != nullptr) c->used = false;
}

kwinproc khost_class_proc(const char* name) {
  std::lock_guard<std::mutex> g(classes_mu);
  khost_class* c = find(name);
  return c != nullptr ? c->proc : nullptr;
}

void khost_class_reset() {
  std::lock_guard<std::mutex> g(classes_mu);
  for (khost_class& c : classes) c.used = false;
}
