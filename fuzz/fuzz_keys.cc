// Any sequence of ring words (key events, characters, close requests, and
// words no host would make) into the rings of the console's and the
// applications' windows, then the dispatcher until the console has drained
// its ring, and the checks of the kernel's invariants.
//
// An input is a run of 5-byte records: a selector byte, then the word in
// little-endian order. Selector bits 0-3 name the window slot; bit 4 takes
// the host's path instead of a direct kwin_push: the user's close of the
// window (a word whose top byte is 0xFF) or a key-down of virtual key
// bits 0-7 with the word's modifier bits, which the window's host thread
// translates and pushes. Host-path keys go to application windows only:
// they arrive after the fuzzer has looked at the console, so they could
// spell the shell's exit unseen. A direct Enter into the console whose line
// is exactly "exit" is dropped for the same reason.
#include <cstddef>
#include <cstdint>

#include "fuzz/kfz.h"

namespace {

constexpr size_t RECORD = 5;
constexpr size_t RECORDS = 512; // records of one input; the rest is ignored
constexpr uint8_t SEL_SLOT = 0x0F;
constexpr uint8_t SEL_HOST = 0x10;
constexpr uint32_t MODS =
    KM_LSHIFT | KM_LCTRL | KM_LALT | KM_NUMLOCK | KM_CAPSLOCK | KM_RSHIFT | KM_RCTRL | KM_RALT;
constexpr int32_t ROUNDS = 8; // dispatcher rounds after the console's ring is drained

bool is_close(uint32_t word) {
  return (word >> 24) == 0xFF;
}

bool drained() {
  const kwin* w = kwin_tbl[0].load();
  return w == nullptr || w->key_r.load() == w->key_w.load();
}

void drain() {
  if (!kfz::rounds_until(drained)) kfz::fail("the console never drained its ring");
}

// Whether the direct word may go in: an Enter into the console runs the
// line built so far, which is looked at once the console has taken
// everything before it.
bool admit(int slot, uint32_t word) {
  if (slot != 0 || is_close(word) || (word & 0xFFFF) != 10) return true;
  drain();
  return !kfz::line_is(kfz::console(), "exit");
}

void host(int slot, uint32_t word) {
  if (is_close(word))
    kst_close(slot);
  else if (slot != 0)
    kst_key(slot, word & 0xFF, word & MODS);
}

void direct(int slot, uint32_t word) {
  if (!admit(slot, word)) return;
  kwin* w = kwin_tbl[slot].load(); // after admit: draining may have closed windows
  if (w != nullptr) kwin_push(w, word);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfz::boot();
  kfz::keep_apps(true);
  kfz::rounds(256); // the applications open their windows
  kfz::check_all();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < RECORDS && (i + 1) * RECORD <= size; i++) {
    const uint8_t* r = data + i * RECORD;
    uint32_t word =
        uint32_t(r[1]) | uint32_t(r[2]) << 8 | uint32_t(r[3]) << 16 | uint32_t(r[4]) << 24;
    int slot = r[0] & SEL_SLOT;
    if (r[0] & SEL_HOST)
      host(slot, word);
    else
      direct(slot, word);
  }
  drain();
  kfz::rounds(ROUNDS);
  kfz::check_all();
  kfz::keep_apps(true);
  kfz::check_all();
  return 0;
}
