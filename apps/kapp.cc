// The application table: what `run`, `st` and `app` know by number. The used
// entries lie contiguous from 0; `app` stops at the first empty one.
#include "apps/kapp.h"

#include "display/kwin.h"
#include "mem/kps.h"

const char* const kapp_name[KAPP_N] = {
    "counter0", "counter1", "mandel", "cube", "counter2", "invader", "monitor",
};

const kapp_spawn_fn kapp_spawn[KAPP_N] = {
    counter0_spawn, counter1_spawn, mandel_spawn,  cube_spawn,
    counter2_spawn, invader_spawn,  monitor_spawn,
};

int32_t kapp_open(kctx* ctx, int32_t width, int32_t height, const char* name) {
  kps_cur = ctx->pool;
  int32_t win = kwin_open(width, height, name, kproc_tag(int32_t(ctx->pcb - kproc_tbl)));
  ctx->pcb->win = win;
  return win;
}

kwin* kapp_window(kctx* ctx, int32_t win) {
  kps_cur = ctx->pool;
  return static_cast<kwin*>(kps_get2(kps_cur, win));
}
