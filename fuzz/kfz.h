// What the fuzz targets that drive a booted system share: one boot per
// process on the headless host, a host time that moves with every reading,
// shell lines run the way the console's input step runs them, the
// applications kept alive between inputs, and the checks of the kernel's
// invariants. A broken invariant ends the run with a message and abort(),
// which the fuzzer reports as a crash with the input that caused it.
#pragma once
#include <sched.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/kapp.h"
#include "console/kcon.h"
#include "console/kcon_sh.h"
#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost.h"
#include "host/store/kstore.h"
#include "kernel/kboot.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kproc.h"
#include "mem/kps.h"

namespace kfz {

constexpr int32_t SETTLE_ROUNDS = 20000; // bound of every wait for the dispatcher
constexpr int32_t APPS = 7;              // applications 0..6 of the table

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("kfz: invariant broken: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::abort();
}

// Host time: each reading of the time of day moves it on by a millisecond
// and a sleep by its length, so a slice ends after a few step calls, a wait
// after a few rounds, and the idle dispatcher never really sleeps. Host
// threads read it too; the counter is one atomic.
inline std::atomic<uint64_t> tod{0};
inline int32_t tod_read() {
  return int32_t(tod.fetch_add(1) % KHOST_DAY_MS);
}
inline void tod_sleep(int32_t ms) {
  if (ms > 0) tod.fetch_add(uint64_t(ms));
  sched_yield(); // a close waiting for a host thread lets it run
}
inline constexpr khost_time fast_time = {tod_read, tod_sleep, nullptr, nullptr};

inline kcon* console() {
  return reinterpret_cast<kcon*>(kproc_tbl[0].ctx);
}

// Runs dispatcher rounds until done() holds; false when the bound ran out.
template <class F>
bool rounds_until(F done, int32_t max = SETTLE_ROUNDS) {
  for (int32_t i = 0; !done(); i++) {
    if (i >= max) return false;
    kdisp_round();
  }
  return true;
}

inline void rounds(int32_t n) {
  for (int32_t i = 0; i < n; i++) kdisp_round();
}

// The line the input step would run now: what lies before the cursor.
inline bool line_is(const kcon* con, const char* word) {
  int32_t p = con->col - con->in_col;
  int32_t n = int32_t(std::strlen(word));
  if (p > KCON_LINE - 1) p = KCON_LINE - 1;
  return p == n && std::memcmp(con->line, word, size_t(n)) == 0;
}

// Runs `text` (at most 255 bytes are kept) as the input step runs a line on
// Enter: the cursor on a fresh row, kcon_exec, the next prompt, one show.
// The shell's exit would end the fuzzer's process; the callers keep it out.
inline void exec_line(const char* text, size_t len) {
  kcon* con = console();
  if (len > size_t(KCON_LINE - 1)) len = KCON_LINE - 1;
  std::memcpy(con->line, text, len);
  kps_cur = con->head.pool;
  con->col = con->in_col + int32_t(len); // the cursor as typing leaves it
  kcon_enter(con);
  kwin_flush(kcon_window(con));
  kps_cur = nullptr;
}

inline void exec_str(const char* text) {
  exec_line(text, std::strlen(text));
}

inline int app_of(const kpcb* p) {
  for (int a = 0; a < APPS; a++)
    if (p->name == kapp_name[a]) return a;
  return -1;
}

inline bool ending() {
  for (int s = 1; s < KPROC_N; s++)
    if ((kproc_tbl[s].flags & KPF_USED) && kproc_tbl[s].state == KSTEP_END) return true;
  return false;
}

// Leaves exactly one process of each application: kills the later ones
// (every one when `fresh`), lets the dispatcher tear them down, and starts
// the missing ones (run, or st so that they exist without running). The
// monitor watches slot 1.
inline void keep_apps(bool run, bool fresh = false) {
  bool have[APPS] = {};
  for (int s = 1; s < KPROC_N; s++) {
    kpcb* p = &kproc_tbl[s];
    if (!(p->flags & KPF_USED) || p->state == KSTEP_END) continue;
    int a = app_of(p);
    if (a < 0) fail("slot %d runs no application of the table", s);
    if (have[a] || fresh) kcon_kill(s);
    have[a] = !fresh;
  }
  if (!rounds_until([] { return !ending(); })) {
    for (int s = 0; s < KPROC_N; s++) {
      const kpcb* p = &kproc_tbl[s];
      std::fprintf(stderr, "kfz: slot %d flags %d queue %d state 0x%x wake %lld slice %u\n", s,
                   p->flags, p->queue, unsigned(p->state), (long long)p->wake_us, p->slice_us);
    }
    fail("killed processes were never torn down");
  }
  for (int a = 0; a < APPS; a++) {
    if (have[a]) continue;
    char line[16];
    std::snprintf(line, sizeof line, "%s %d%s", run ? "run" : "st", a, a == 6 ? " 1" : "");
    exec_str(line);
  }
}

// The queues: kq_count[q] is the length of ring q, every member is in use
// with `queue` = q and linked both ways, every slot in use is in exactly
// one ring and every free slot in none.
inline void check_queues() {
  int seen[KPROC_N] = {};
  for (int q = 0; q < KQ_N; q++) {
    int32_t n = kq_count[q], cur = kq_head[q];
    if (n < 0 || n > KPROC_N) fail("kq_count[%d] = %d", q, n);
    for (int32_t i = 0; i < n; i++) {
      if (cur < 0 || cur >= KPROC_N) fail("ring %d holds slot %d", q, cur);
      const kpcb* p = &kproc_tbl[cur];
      if (!(p->flags & KPF_USED)) fail("free slot %d in ring %d", cur, q);
      if (p->queue != q) fail("slot %d in ring %d records queue %d", cur, q, p->queue);
      if (seen[cur]++) fail("slot %d met twice in the rings (ring %d)", cur, q);
      if (p->next < 0 || p->next >= KPROC_N || kproc_tbl[p->next].prev != cur)
        fail("slot %d: next %d does not link back", cur, p->next);
      cur = p->next;
    }
    if (n > 0 && cur != kq_head[q]) fail("ring %d is longer than its count %d", q, n);
  }
  for (int s = 0; s < KPROC_N; s++) {
    bool used = (kproc_tbl[s].flags & KPF_USED) != 0;
    if (used && !seen[s]) fail("slot %d in use but in no ring", s);
    if (used && s >= kproc_pool.fresh) fail("slot %d in use but never handed out", s);
  }
}

// Every window handle of a live process resolves in its space to a record
// in the window table, and every record in the table belongs to a live
// process (the console's window carries the tag 256, slot 0).
inline void check_windows() {
  for (int s = 0; s < KPROC_N; s++) {
    const kpcb* p = &kproc_tbl[s];
    if (!(p->flags & KPF_USED) || p->win < 0) continue;
    const kwin* w = static_cast<const kwin*>(kps_get2(p->ctx->pool, p->win));
    if (w == nullptr) fail("slot %d: window handle 0x%x resolves to nothing", s, p->win);
    if (w->slot < 0 || w->slot >= KWIN_N || kwin_tbl[w->slot].load() != w)
      fail("slot %d: its window is not in the window table", s);
  }
  for (int i = 0; i < KWIN_N; i++) {
    const kwin* w = kwin_tbl[i].load();
    if (w == nullptr) continue;
    int32_t s = w->owner.load() & 0xFF;
    const kpcb* p = s < KPROC_N ? &kproc_tbl[s] : nullptr;
    if (p == nullptr || !(p->flags & KPF_USED) || p->win < 0 || kps_get2(p->ctx->pool, p->win) != w)
      fail("window slot %d (owner 0x%x) has no live owner", i, unsigned(w->owner.load()));
  }
}

// The console between its steps: cursor row on the screen, the line begins
// after the prompt character, the line buffer terminated.
inline void check_console() {
  const kcon* con = console();
  if (con->row < 0 || con->row >= KCON_ROWS) fail("console row %d", con->row);
  if (con->in_col != 1) fail("console in_col %d", con->in_col);
  if (con->col < con->in_col) fail("console cursor column %d before in_col", con->col);
  if (std::memchr(con->line, 0, KCON_LINE) == nullptr) fail("console line not terminated");
}

inline void check_all() {
  check_queues();
  check_windows();
  check_console();
}

// Boots on the headless host with the fast time and waits for the first
// prompt.
inline void boot() {
  kst_reset();
  kwin_reset();
  khost_tm = &fast_time;
  kclock_reset();
  khost_use(&khost_headless);
  kboot();
  kdisp_start();
  if (!rounds_until([] { return kproc_tbl[0].state != 0; })) fail("the console never started");
  check_all();
}

} // namespace kfz

// Any end of the program inside the system (the shell's exit, fatal) goes
// through _exit, which the targets are linked to reach here instead
// (-Wl,--wrap=_exit): the fuzzer then keeps the input that ended it. Each
// target is one source, so the definition is made once per program.
extern "C" [[noreturn]] void __wrap__exit(int status) {
  std::fprintf(stderr, "kfz: the system ended the program with status %d\n", status);
  std::abort();
}
