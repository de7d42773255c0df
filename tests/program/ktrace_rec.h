// A record made by hand, as the recorder's rings would hold it, for the
// tests of what reads them.
#pragma once
#include <cstdint>

#include "instruments/ktrace.h"

inline ktrace_ev ktrace_rec(uint8_t kind, int16_t slot, int32_t tid, int64_t ts,
                            const char* name = "p", uint8_t b = 0) {
  ktrace_ev e{};
  e.kind = kind;
  e.slot = slot;
  e.tid = tid;
  e.ts = ts;
  e.name = name;
  e.b = b;
  return e;
}
