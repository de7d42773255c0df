// Application 6, "monitor": watches the process in the slot named on its
// command line and shows that application's variables every 128 ms; once the
// watched process has ended it shows "(lost)" for good.
#include <cstdio>
#include <cstring>

#include "apps/kapp.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "mem/kps.h"

namespace {

constexpr int32_t MON_W = 320; // four text rows of 40 characters
constexpr int32_t MON_H = 64;
constexpr int32_t MON_ARG = 6; // position of the target in "run 6 n"
constexpr int32_t MON_PERIOD_MS = 128;
constexpr uint32_t MON_FG = 0;
constexpr uint32_t MON_BG = 0xFFFFFF;
constexpr int32_t MON_MASK4 = 0x1FFF;            // four digits: 0..8191
constexpr int32_t MON_MASK8 = 0x3FFFFFF;         // eight digits: 0..67108863
constexpr uint64_t MON_MOD12 = 1000000000000ull; // twelve digits
constexpr double MON_ANGLE_MAX = 9.99;

monitor_ctx* mon_of(kctx* ctx) {
  return reinterpret_cast<monitor_ctx*>(ctx);
}

kwin* mon_window(kctx* ctx) {
  return kapp_window(ctx, mon_of(ctx)->win);
}

void mon_line(kwin* w, int32_t row, const char* text) {
  kgr_text(w, w->pix, 0, row * KGR_CH, MON_FG, MON_BG, text);
}

// The character at MON_ARG, or 0 when the line ends before it.
char mon_arg(const char* line) {
  for (int32_t i = 0; i < MON_ARG; i++)
    if (line[i] == 0) return 0;
  return line[MON_ARG];
}

// An angle below 0 or above 9.99 (compared in double) goes back to 0; NaN
// compares false both ways and stays.
void mon_repair(float* angle) {
  double a = *angle;
  if (a < 0 || a > MON_ANGLE_MAX) *angle = 0;
}

void mon_cube(kwin* w, cube_ctx* c) {
  char t[48];
  mon_repair(&c->theta_x);
  mon_repair(&c->theta_y);
  mon_repair(&c->theta_z);
  std::snprintf(t, sizeof t, "theta_x = %f  ", double(c->theta_x));
  mon_line(w, 1, t);
  std::snprintf(t, sizeof t, "theta_y = %f  ", double(c->theta_y));
  mon_line(w, 2, t);
  std::snprintf(t, sizeof t, "theta_z = %f  ", double(c->theta_z));
  mon_line(w, 3, t);
}

void mon_invader(kwin* w, const invader_ctx* g) {
  char t[48];
  std::snprintf(t, sizeof t, "fx = %04d    ix = %04d    iy = %04d  ", g->fx & MON_MASK4,
                g->ix & MON_MASK4, g->iy & MON_MASK4);
  mon_line(w, 1, t);
  std::snprintf(t, sizeof t, "point = %04d lx = %04d    ly = %04d  ", g->point & MON_MASK4,
                g->lx & MON_MASK4, g->ly & MON_MASK4);
  mon_line(w, 2, t);
  std::snprintf(t, sizeof t, "mwait0 = %04d  score = %08d  ", g->mwait0 & MON_MASK4,
                g->score & MON_MASK8);
  mon_line(w, 3, t);
}

// A 64-bit count shown in its low twelve decimal digits.
void mon_count12(kwin* w, int64_t c) {
  char t[48];
  std::snprintf(t, sizeof t, "c = %012lld  ", (long long)(uint64_t(c) % MON_MOD12));
  mon_line(w, 1, t);
}

// The value lines of the application whose step table the target runs; the
// console, monitors and anything unknown get none.
void mon_values(kwin* w, const kpcb* p) {
  char t[48];
  kctx* ctx = p->ctx;
  if (p->steps == counter0_steps) {
    // counter0 never exceeds 1000000000, which the ten digits hold.
    std::snprintf(t, sizeof t, "c = %010d  ", reinterpret_cast<counter0_ctx*>(ctx)->c);
    mon_line(w, 1, t);
  } else if (p->steps == counter1_steps) {
    mon_count12(w, reinterpret_cast<counter1_ctx*>(ctx)->c);
  } else if (p->steps == counter2_steps) {
    mon_count12(w, reinterpret_cast<counter2_ctx*>(ctx)->c);
  } else if (p->steps == mandel_steps) {
    const mandel_ctx* m = reinterpret_cast<mandel_ctx*>(ctx);
    std::snprintf(t, sizeof t, "x = %04d    y = %04d  ", m->x & MON_MASK4, m->y & MON_MASK4);
    mon_line(w, 1, t);
  } else if (p->steps == cube_steps) {
    mon_cube(w, reinterpret_cast<cube_ctx*>(ctx));
  } else if (p->steps == invader_steps) {
    mon_invader(w, reinterpret_cast<invader_ctx*>(ctx));
  }
}

bool mon_watching(const monitor_ctx* m) {
  return kproc_tbl[m->target].gen == m->tgen;
}

// Step 0: the white window and, with a valid target, its header.
int32_t mon_open(kctx* ctx, int32_t) {
  monitor_ctx* m = mon_of(ctx);
  m->win = kapp_open(ctx, MON_W, MON_H, "monitor");
  kwin* w = kapp_window(ctx, m->win);
  kgr_fill(w, w->pix, MON_W, MON_H, 0, 0, MON_BG);
  if (mon_watching(m)) {
    char t[48];
    std::snprintf(t, sizeof t, "#%d %s", m->target, kproc_tbl[m->target].name);
    mon_line(w, 0, t);
  }
  return 1;
}

// Step 1: refresh, show, and again in 128 ms. A generation that moved on
// means the watched process ended; the monitor never takes up the slot's
// next process.
int32_t mon_refresh(kctx* ctx, int32_t) {
  monitor_ctx* m = mon_of(ctx);
  kwin* w = mon_window(ctx);
  if (!mon_watching(m)) {
    m->tgen = -1;
    kgr_text(w, w->pix, 192, 0, MON_FG, MON_BG, "(lost)");
  } else {
    mon_values(w, &kproc_tbl[m->target]);
  }
  kwin_flush(w);
  kwait_period(ctx->pcb, MON_PERIOD_MS);
  return KSTEP_WAIT | 1;
}

} // namespace

const kstep monitor_steps[2] = {mon_open, mon_refresh};

// The target is the one character at position 6 of the line: '0' to '?'
// name slots 0 to 15; it counts only for a slot handed out and in use.
void monitor_spawn(kpcb* pcb, const char* line) {
  char ch = mon_arg(line);
  kspawn(pcb, sizeof(monitor_ctx), monitor_steps);
  monitor_ctx* m = reinterpret_cast<monitor_ctx*>(pcb->ctx);
  m->target = 0;
  m->tgen = -1;
  int32_t n = ch - '0';
  if (ch == 0 || n < 0 || n >= kproc_pool.fresh || kproc_tbl[n].flags == 0) return;
  m->target = n;
  m->tgen = kproc_tbl[n].gen;
}
