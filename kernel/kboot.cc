/*
 * Builds the console as a one-member ready ring on freshly cleared tables, and dismantles an ended
 * process once the dispatcher has unlinked its slot.
 */
#include "kernel/kboot.h"

#include <cstdio>

#include "kernel/kdisp.h"
#include "kernel/kspawn.h"
#include "kernel/ktrack.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

void kboot() {
  kmlc0_init();
  kproc_reset();
  kipol0_init(&kproc_pool, sizeof(kpcb), KPROC_N, 1);
  kpcb* con = &kproc_tbl[0];
  con->gen = 0;
  con->flags = KPF_USED;
  kspawn(con, kboot_links.con_size, kboot_links.con_steps);
  con->name = "console";
  kq_count[KQ_READY] = 1;
  kq_count[KQ_TIMER] = kq_count[KQ_STOP] = 0;
  kq_head[KQ_READY] = 0;
  con->prev = con->next = 0;
  con->queue = KQ_READY;
  ktrack_spawn(0);
}

void kproc_teardown(int32_t slot) {
  kpcb* p = &kproc_tbl[slot];
  // Read before kps_destroy, since the context holding this pointer lives in that space.
  kps* space = p->ctx->pool;
  kps_cur = space;
  if (p->win >= 0) kboot_links.win_close(p->win);
  kps_destroy(space);
  p->gen++;
  p->flags = 0;
  kipol0_give(&kproc_pool, kproc_tbl, slot);
  // Lifetime less waiting: 5000000 us alive with 3000000 waited gives 2000 ms, and kcap6 caps it
  // at six digits.
  int64_t ready_ms = kcap6((kdisp_now - p->born_us - p->wait_us) / 1000);
  int64_t run_ms = kcap6(p->run_us / 1000);
  ktrack_mark(slot, KTR_TEARDOWN, 0, run_ms, ready_ms);
  char text[64];
  std::snprintf(text, sizeof text, "#%d process terminated. run=%06d/%06d", int(slot), int(run_ms),
                int(ready_ms));
  kboot_links.notice(text);
  kps_cur = nullptr;
}
