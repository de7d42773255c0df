// The example of docs/lessons/own-app.md: blink, an application of one's
// own. It opens a 64 x 64 window, lights and darkens it every 500 ms with
// a timer wait between, changes its colour on Space and ends on Escape.
#include "apps/kapp.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "kernel/kspawn.h"

// The process's context: the kctx head first, then its own fields, all in
// the process's own memory space.
struct blink_ctx {
  kctx head;
  int32_t win;     // its window's handle
  int32_t lit;     // 1 while the window shows the colour
  uint32_t colour; // 0x00RRGGBB
};

namespace {

constexpr int32_t BLINK_W = 64, BLINK_H = 64;
constexpr int32_t BLINK_MS = 500; // between two frames, system time
constexpr uint32_t BLINK_YELLOW = 0xFFFF00, BLINK_CYAN = 0x00FFFF;
constexpr uint32_t BLINK_ESCAPE = 27, BLINK_SPACE = ' ';

// Step 0: the window, then step 1 at once (a plain index: stay ready).
int32_t blink_open(kctx* ctx, int32_t) {
  blink_ctx* b = reinterpret_cast<blink_ctx*>(ctx);
  b->win = kapp_open(ctx, BLINK_W, BLINK_H, "blink");
  b->lit = 0;
  b->colour = BLINK_YELLOW;
  return 1;
}

// Step 1: every key that came, one frame, then a wait of BLINK_MS in the
// timer queue, after which step 1 runs again. Escape ends the process; its
// teardown closes the window and sweeps its space.
int32_t blink_frame(kctx* ctx, int32_t) {
  blink_ctx* b = reinterpret_cast<blink_ctx*>(ctx);
  kwin* w = kapp_window(ctx, b->win);
  for (uint32_t ev; (ev = kwin_getkey(w)) != 0;) {
    uint32_t code = ev & 0xFFFF; // the low 16 bits; the rest are modifiers
    if (code == BLINK_ESCAPE) return KSTEP_END;
    if (code == BLINK_SPACE) b->colour = b->colour == BLINK_YELLOW ? BLINK_CYAN : BLINK_YELLOW;
  }
  b->lit ^= 1;
  kgr_fill(w, w->pix, BLINK_W, BLINK_H, 0, 0, b->lit ? b->colour : 0);
  kwin_flush(w);
  kwait_ms(ctx->pcb, BLINK_MS);
  return KSTEP_WAIT | 1;
}

} // namespace

const kstep blink_steps[2] = {blink_open, blink_frame};

// What the shell's run calls: the context's size and the step table.
void blink_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(blink_ctx), blink_steps);
}
