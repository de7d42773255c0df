// The console's input step: drains the console window's key ring, edits the
// command line, runs it on Enter, and carries out the close requests that
// host windows send when the user closes an application window.
#include "console/kcon_sh.h"
#include "display/kwin.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/ktrack.h"
#include "mem/kps.h"

namespace {

constexpr uint32_t KEY_ENTER = 10;
constexpr uint32_t KEY_BACK = 8;
constexpr int32_t KCON_LINE_MAX = KCON_LINE - 1; // characters a line holds

// A close request names a process incarnation by its tag; a stale one (the
// process has ended, or the console's own window with generation 1) names
// no living process and is dropped.
void close_request(uint32_t word) {
  if (word & 0x00FF0000) return;
  int32_t slot = int32_t(word & 0xFF);
  uint32_t gen = (word >> 8) & 0xFF;
  if (slot >= KPROC_N || gen != kproc_tbl[slot].gen) return;
  kcon_kill(slot);
  ktrack_mark(slot, KTR_KILL, KTK_CLOSE);
}

// The prompt character is never erased: the cursor stops at in_col.
bool backspace(kcon* con) {
  if (con->col <= con->in_col) return false;
  con->col--;
  kcon_puts(con, "_ ");
  con->col -= 2;
  return true;
}

// Characters past the line's capacity are echoed but not stored.
void type(kcon* con, char c) {
  int32_t p = con->col - con->in_col;
  if (p < KCON_LINE_MAX) con->line[p] = c;
  char echo[3] = {c, '_', 0};
  kcon_puts(con, echo);
  con->col--;
}

// Returns whether the key drew anything.
bool key(kcon* con, uint32_t code) {
  if (code == KEY_ENTER) {
    kcon_enter(con);
    return true;
  }
  if (code == KEY_BACK) return backspace(con);
  if (code < 32 || code > 126) return false;
  type(con, char(code));
  return true;
}

} // namespace

// Enter: the line up to the cursor goes to the shell, then a new prompt.
void kcon_enter(kcon* con) {
  int32_t p = con->col - con->in_col;
  con->line[p < KCON_LINE_MAX ? p : KCON_LINE_MAX] = 0;
  kcon_puts(con, " ");
  kcon_newline(con);
  kcon_exec(con);
  // A spawn may have made another space current.
  kps_cur = con->head.pool;
  con->in_col = 1;
  kcon_puts(con, ">_");
  con->col--;
}

void kcon_kill(int32_t slot) {
  kproc_tbl[slot].state = KSTEP_END;
  kq_move(slot, KQ_READY, kclock_us());
}

int32_t kcon_input(kctx* ctx, int32_t) {
  kcon* con = reinterpret_cast<kcon*>(ctx);
  kps_cur = ctx->pool;
  kwin* w = kcon_window(con);
  uint32_t word = kwin_getkey(w);
  if (word == 0) {
    ctx->pcb->wake_us = ctx->pcb->base_us = kclock_us() + int64_t(KCON_POLL_MS) * 1000;
    return KSTEP_WAIT | 1;
  }
  bool drawn = false;
  for (; word != 0; word = kwin_getkey(w)) {
    if ((word >> 24) == 0xFF)
      close_request(word);
    else if (key(con, word & 0xFFFF))
      drawn = true;
  }
  if (drawn) kwin_flush(w);
  return 1;
}
