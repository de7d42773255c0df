// The shell's listings and screen commands. Each output line is one
// kcon_puts and ends in its own line feed; none of them changes a process.
#include <cstring>

#include "apps/kapp.h"
#include "console/kcon_sh.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "kernel/kclock.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"

namespace {

constexpr int32_t KCON_PCB_BYTES = 96; // what memall counts for each live process
constexpr int32_t KCON_APPS_LISTED = 10;

const char* const kcon_help_text[] = {
    "help     - put this msg.\n",        "app      - apps list.\n",
    "ps       - process list.\n",        "wrt      - worst response time.\n",
    "run #app - start app.\n",           "st #app  - start app and stop.\n",
    "stop #ps - stop process.\n",        "cont #ps - continue process.\n",
    "kill #ps - kill process.\n",        "pri      - priority list.\n",
    "pri #ps #pri - set priority.\n",    "mem #ps  - memory report.\n",
    "memall   - total memory report.\n", "cls      - clear screen.\n",
    "col #c #b - console color.\n",      "set #ps var #val - test & debug.\n",
    "exit     - exit Kolvar-6R.\n",
};

char queue_letter(const kpcb* p) {
  return KQ_LETTERS[p->queue];
}

// The character at `pos` minus '0'; a position at or past the end of the
// line holds no number and gives a negative result.
int32_t digit_at(const kcon* con, size_t pos) {
  if (pos >= std::strlen(con->line)) return -1;
  return con->line[pos] - '0';
}

} // namespace

void kcon_help(kcon* con) {
  for (const char* l : kcon_help_text) kcon_puts(con, l);
}

void kcon_app(kcon* con) {
  for (int i = 0; i < KCON_APPS_LISTED && kapp_name[i]; i++)
    kcon_printf(con, "#%d %s\n", i, kapp_name[i]);
}

// The second figure is the time spent in the ready queue: age minus the time
// outside it, including the stretch outside it that is still going on.
void kcon_ps(kcon* con) {
  int64_t now = kclock_us();
  for (int32_t s = 0; s < KPROC_N; s++) {
    if (!kcon_in_use(s)) continue;
    const kpcb* p = &kproc_tbl[s];
    int64_t out = p->wait_us + (p->queue != KQ_READY ? now - p->queued_us : 0);
    int64_t ready = kcap6((now - p->born_us - out) / 1000);
    int64_t cpu = kcap6(p->run_us / 1000);
    kcon_printf(con, "#%d %-16s run:%06d/%06d %c\n", s, p->name, int(cpu), int(ready),
                queue_letter(p));
  }
}

void kcon_wrt(kcon* con) {
  for (int32_t s = 0; s < KPROC_N; s++) {
    if (!kcon_in_use(s)) continue;
    const kpcb* p = &kproc_tbl[s];
    kcon_printf(con, "#%d %-16s  wrt:%06u %c\n", s, p->name, p->worst_us / 1000, queue_letter(p));
  }
}

void kcon_pri(kcon* con) {
  for (int32_t s = 0; s < KPROC_N; s++) {
    if (!kcon_in_use(s)) continue;
    const kpcb* p = &kproc_tbl[s];
    kcon_printf(con, "#%d %-16s  pri:%02u    %c\n", s, p->name, p->slice_us / 1000,
                queue_letter(p));
  }
}

// Only the one character at position 4 names the process; the console is
// allowed.
void kcon_mem(kcon* con) {
  int32_t s = digit_at(con, 4);
  if (!kcon_in_use(s)) {
    kcon_puts(con, "invalid #ps.\n");
    return;
  }
  const kps* space = kproc_tbl[s].ctx->pool;
  kcon_printf(con, "ps.sz=%d\n", space->fresh);
  for (int32_t i = 0; i < space->fresh; i++) {
    const kps_entry* e = &space->items[i];
    if (e->cls == KPS_FREE) continue;
    if (e->cls <= KPS_OWNED_MAX)
      kcon_printf(con, "#%04d  %9d\n", i, e->size);
    else
      kcon_printf(con, "#%04d    (ext)\n", i);
  }
}

// Bytes and objects in use: 96 bytes for each live process's table entry,
// plus every block handed out by kmlc0. Both figures are 32-bit.
void kcon_memall(kcon* con) {
  int64_t procs = int64_t(kq_count[KQ_READY]) + kq_count[KQ_TIMER] + kq_count[KQ_STOP];
  int64_t blocks = 0, bytes = 0;
  for (const Kppol0& c : kmlc0_cls) {
    if (c.allocated == 0) continue;
    blocks += c.used;
    bytes += int64_t(c.used) * c.size;
  }
  kcon_printf(con, "use=%d  n=%d\n", int32_t(uint32_t(procs * KCON_PCB_BYTES + bytes)),
              int32_t(uint32_t(procs + blocks)));
}

void kcon_cls(kcon* con) {
  kwin* w = kcon_window(con);
  kgr_fill(w, w->pix, con->cols * KGR_CW, con->rows * KGR_CH, 0, 0, con->bg);
  con->row = con->col = 0;
}

// The screen keeps its colours; only what is drawn from now on changes.
void kcon_col(kcon* con) {
  int32_t c = digit_at(con, 4), b = digit_at(con, 6);
  bool c_ok = c >= 0 && c <= 7, b_ok = b >= 0 && b <= 7;
  if (!c_ok) kcon_puts(con, "invalid #col.\n");
  if (!b_ok) kcon_puts(con, "invalid #bcol.\n");
  if (!c_ok || !b_ok) return;
  con->fg = kgr_palette[c];
  con->bg = kgr_palette[b];
}
