// The three counters. counter0 and counter1 never wait and have no window:
// every call of step 1 does a fixed amount of counting, so they hold the
// processor for whole slices. counter2 shows its count in a small window.
#include <cstdio>

#include "apps/kapp.h"
#include "apps/kcount.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "mem/kps.h"

namespace {

constexpr int32_t C0_STEP = 100000;
constexpr int32_t C0_LIMIT = 999999999; // step 1 goes on while c is at most this
constexpr int64_t C1_STEP = 65536;
constexpr int64_t C1_LIMIT = 99999999999;
constexpr int64_t C2_STEP = 65536;
constexpr int64_t C2_END = 100000000000; // counter2 stops exactly here
constexpr int32_t C2_W = 128, C2_H = 16;
constexpr int32_t C2_TEXT_X = 16;
constexpr uint32_t C2_FG = 0xFFFFFF, C2_BG = 0x000000;
constexpr uint32_t C2_SHOW_MS = 32;

int32_t c0_start(kctx* ctx, int32_t) {
  reinterpret_cast<counter0_ctx*>(ctx)->c = 0;
  return 1;
}

int32_t c0_count(kctx* ctx, int32_t) {
  counter0_ctx* k = reinterpret_cast<counter0_ctx*>(ctx);
  k->c = kcount_add(k->c, C0_STEP);
  return k->c <= C0_LIMIT ? 1 : KSTEP_END;
}

int32_t c1_start(kctx* ctx, int32_t) {
  reinterpret_cast<counter1_ctx*>(ctx)->c = 0;
  return 1;
}

// Passes its limit rather than stopping on it.
int32_t c1_count(kctx* ctx, int32_t) {
  counter1_ctx* k = reinterpret_cast<counter1_ctx*>(ctx);
  k->c = kcount_add(k->c, C1_STEP);
  return k->c <= C1_LIMIT ? 1 : KSTEP_END;
}

int32_t c2_start(kctx* ctx, int32_t) {
  counter2_ctx* k = reinterpret_cast<counter2_ctx*>(ctx);
  k->win = kapp_open(ctx, C2_W, C2_H, "count2");
  k->c = 0;
  return 1;
}

// Most values are drawn but never shown: the window is shown at most every
// 32 ms.
int32_t c2_count(kctx* ctx, int32_t) {
  counter2_ctx* k = reinterpret_cast<counter2_ctx*>(ctx);
  kwin* w = kapp_window(ctx, k->win);
  int64_t n = C2_END - k->c;
  k->c = kcount_add(k->c, n < C2_STEP ? n : C2_STEP);
  char text[24];
  std::snprintf(text, sizeof text, "%012lld", static_cast<long long>(k->c));
  kgr_text(w, w->pix, C2_TEXT_X, 0, C2_FG, C2_BG, text);
  kwin_flush_ms(w, C2_SHOW_MS);
  return k->c <= C2_END - 1 ? 1 : KSTEP_END;
}

} // namespace

const kstep counter0_steps[2] = {c0_start, c0_count};
const kstep counter1_steps[2] = {c1_start, c1_count};
const kstep counter2_steps[2] = {c2_start, c2_count};

void counter0_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(counter0_ctx), counter0_steps);
}

void counter1_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(counter1_ctx), counter1_steps);
}

void counter2_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(counter2_ctx), counter2_steps);
}
