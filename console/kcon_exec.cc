// The shell: one table of commands tested in order against the typed line,
// and the commands that create and control processes. Kernel thread only,
// inside the console's input step.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apps/kapp.h"
#include "console/kcon_sh.h"
#include "host/kfatal.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/ktrack.h"

namespace {

constexpr int32_t KCON_WORD = 60; // set's variable name: 59 characters and the zero

// A whole-line word matches only a line that is exactly the word; a prefix
// word (with its trailing space) matches every line beginning with it.
struct kcon_cmd {
  const char* word;
  bool prefix;
  bool newline; // finish with the line feed that leaves a blank row
  void (*run)(kcon* con);
};

// Calls `arg` with each single-character argument from position `pos`: the
// next one stands two positions on, and only if the character right after an
// argument is a space. A position at or past the end holds no argument (0);
// it is answered as invalid and ends the list. `arg` returns false to end
// the list itself.
void each_arg(kcon* con, int32_t pos, bool (*arg)(kcon* con, char a)) {
  int32_t len = int32_t(std::strlen(con->line));
  for (;;) {
    bool more = arg(con, pos < len ? con->line[pos] : 0);
    if (!more || pos >= len || con->line[pos + 1] != ' ') return;
    pos += 2;
  }
}

// A process number is one character: '0'..'9' name slots 0..9, ':'..'?'
// slots 10..15.
bool valid_ps(char a, int32_t min) {
  int32_t s = a - '0';
  return s >= min && kcon_in_use(s);
}

// A killed process waits in the ready queue for the turn at which the
// dispatcher tears it down; stop and cont leave it there, or it would be
// parked with its end pending.
bool ending(int32_t s) {
  return kproc_tbl[s].state == KSTEP_END;
}

bool slot_free() {
  return kproc_pool.free_head != 0 || kproc_pool.fresh < kproc_pool.cap;
}

// Creates the process of application `a` in a free slot: ready for run,
// stopped by the user for st. Returns false when a was the monitor, whose
// argument is the rest of the line.
bool start(kcon* con, char a, bool stopped) {
  int32_t n = a - '0';
  if (n < 0 || n > 9 || !kapp_spawn[n]) {
    kcon_puts(con, "invalid #app.\n");
    return true;
  }
  bool monitor = kapp_spawn[n] == monitor_spawn;
  // Refused here rather than ending the whole system inside kipol0_take.
  if (!slot_free()) {
    kcon_puts(con, "no free #ps.\n");
    return stopped || !monitor;
  }
  int32_t s = kipol0_take(&kproc_pool, kproc_tbl);
  bool never_used = (s & KIPOL0_FRESH) != 0;
  s &= ~KIPOL0_FRESH;
  kpcb* p = &kproc_tbl[s];
  if (never_used) p->gen = 0; // a reused slot keeps the gen its teardown left
  p->flags = stopped ? KPF_USED | KPF_STOPPED : KPF_USED;
  if (stopped) p->held_queue = KQ_READY;
  kapp_spawn[n](p, con->line);
  p->name = kapp_name[n];
  kq_push(s, stopped ? KQ_STOP : KQ_READY);
  ktrack_spawn(s);
  return stopped || !monitor;
}

bool run_arg(kcon* con, char a) {
  return start(con, a, false);
}

bool st_arg(kcon* con, char a) {
  return start(con, a, true);
}

bool stop_arg(kcon* con, char a) {
  if (!valid_ps(a, 1)) {
    kcon_puts(con, "invalid #ps.\n");
    return true;
  }
  int32_t s = a - '0';
  kpcb* p = &kproc_tbl[s];
  if ((p->flags & KPF_STOPPED) || ending(s)) return true;
  p->flags |= KPF_STOPPED;
  p->held_queue = p->queue;
  int64_t now = kclock_us();
  // queued_us now marks the start of the stop; time already spent outside
  // the ready queue is counted first.
  if (p->queue != KQ_READY) p->wait_us += now - p->queued_us;
  p->queued_us = now;
  kq_move(s, KQ_STOP, now);
  ktrack_mark(s, KTR_STOP, p->held_queue);
  return true;
}

bool cont_arg(kcon* con, char a) {
  if (!valid_ps(a, 0)) {
    kcon_puts(con, "invalid #ps.\n");
    return true;
  }
  int32_t s = a - '0';
  kpcb* p = &kproc_tbl[s];
  if (!(p->flags & KPF_STOPPED) || ending(s)) return true;
  p->flags &= uint8_t(~KPF_STOPPED);
  int64_t now = kclock_us();
  // Periodic waits resume their rhythm instead of catching up.
  p->base_us += now - p->queued_us;
  kq_move(s, p->held_queue, now);
  ktrack_mark(s, KTR_CONT, p->held_queue);
  return true;
}

bool kill_arg(kcon* con, char a) {
  if (!valid_ps(a, 1)) {
    kcon_puts(con, "invalid #ps.\n");
    return true;
  }
  kcon_kill(a - '0');
  ktrack_mark(a - '0', KTR_KILL, KTK_SHELL);
  return true;
}

void cmd_run(kcon* con) {
  each_arg(con, 4, run_arg);
}
void cmd_st(kcon* con) {
  each_arg(con, 3, st_arg);
}
void cmd_stop(kcon* con) {
  each_arg(con, 5, stop_arg);
}
void cmd_cont(kcon* con) {
  each_arg(con, 5, cont_arg);
}
void cmd_kill(kcon* con) {
  each_arg(con, 5, kill_arg);
}

// Reads a decimal number as "%d" does (leading blanks, a sign), but with a
// defined result for any digits: a number beyond 64 bits saturates, and the
// callers refuse what does not fit their field. Returns false, consuming
// nothing, when there is no number.
bool read_num(const char** text, int64_t* out) {
  char* end;
  long long v = std::strtoll(*text, &end, 10);
  if (end == *text) return false;
  *out = v;
  *text = end;
  return true;
}

// "pri " slot slice-in-ms. A slice whose microseconds do not fit slice_us
// is refused like a non-positive one.
void cmd_pri_set(kcon* con) {
  const char* t = con->line + 4;
  int64_t s = 0, ms = 0;
  if (read_num(&t, &s)) read_num(&t, &ms);
  if (!kcon_in_use(s) || ms <= 0 || ms > int64_t(UINT32_MAX / 1000)) return;
  kproc_tbl[s].slice_us = uint32_t(ms) * 1000;
}

// "set " slot name value. A missing number counts as 0, a missing name as
// empty, and reading stops at the first conversion that fails. The name is
// read into its buffer at most 59 characters at a time; a value outside 32
// bits changes nothing.
void cmd_set(kcon* con) {
  const char* t = con->line + 4;
  int64_t s = 0, v = 0;
  char name[KCON_WORD] = "";
  int used = 0;
  if (read_num(&t, &s) && std::sscanf(t, "%59s%n", name, &used) == 1) {
    t += used;
    read_num(&t, &v);
  }
  if (!kcon_in_use(s) || v < INT32_MIN || v > INT32_MAX) return;
  kcon_setvar(int32_t(s), name, int32_t(v));
}

void cmd_exit(kcon*) {
  kexit(0);
}

// Tested in this order; the first match runs. "pri" alone is the listing,
// "memall" is not "mem " and a stop line is not "st ".
const kcon_cmd kcon_cmds[] = {
    {"help", false, true, kcon_help},     // help text
    {"app", false, true, kcon_app},       // application list
    {"ps", false, true, kcon_ps},         // process list
    {"wrt", false, true, kcon_wrt},       // worst response times
    {"mem ", true, true, kcon_mem},       // memory report of one process
    {"memall", false, true, kcon_memall}, // total memory report
    {"run ", true, true, cmd_run},        // start applications
    {"st ", true, true, cmd_st},          // start applications stopped
    {"stop ", true, true, cmd_stop},      // stop processes
    {"cont ", true, true, cmd_cont},      // continue processes
    {"kill ", true, true, cmd_kill},      // kill processes
    {"cls", false, false, kcon_cls},      // clear the screen; the prompt goes top left
    {"col ", true, true, kcon_col},       // console colours
    {"pri", false, true, kcon_pri},       // time slice list
    {"pri ", true, true, cmd_pri_set},    // set the time slice of a process
    {"set ", true, true, cmd_set},        // set a test variable
    {"exit", false, false, cmd_exit},     // end the program
};
constexpr int KCON_NCMD = sizeof kcon_cmds / sizeof kcon_cmds[0];
static_assert(KCON_NCMD == 17);

bool matches(const kcon_cmd& c, const char* line) {
  if (c.prefix) return std::strncmp(line, c.word, std::strlen(c.word)) == 0;
  return std::strcmp(line, c.word) == 0;
}

} // namespace

void kcon_exec(kcon* con) {
  if (con->line[0] == 0) return;
  int i = 0;
  while (i < KCON_NCMD && !matches(kcon_cmds[i], con->line)) i++;
  if (i == KCON_NCMD) {
    kcon_puts(con, "error!\n");
    kcon_newline(con);
    return;
  }
  kcon_cmds[i].run(con);
  if (kcon_cmds[i].newline) kcon_newline(con);
}

bool kcon_in_use(int64_t slot) {
  return slot >= 0 && slot < kproc_pool.fresh && (kproc_tbl[slot].flags & KPF_USED);
}

void kcon_setvar(int32_t slot, const char* name, int32_t value) {
  kpcb* p = &kproc_tbl[slot];
  if (p->steps != invader_steps) return;
  invader_ctx* g = reinterpret_cast<invader_ctx*>(p->ctx);
  if (std::strcmp(name, "score") == 0) g->score = value;
  if (std::strcmp(name, "iy") == 0) g->iy = value;
  if (std::strcmp(name, "point") == 0) g->point = value;
  if (std::strcmp(name, "mwait0") == 0) g->mwait0 = value;
}
