#include "program/ktrace_json.h"

#include <cstdarg>
#include <cstdio>

#include "display/kwin.h"
#include "kernel/kparam.h"

const char ktrace_json_tail[] = "\n]}\n";
static_assert(sizeof ktrace_json_tail - 1 == KTRACE_JSON_TAIL);

namespace {

constexpr int64_t KPID_KERNEL = 1; // the kernel's process and its dispatcher thread
// The CPU lane, a thread of the kernel's process: above every process's
// thread id (2n + 1 for incarnation n, while n < 2^30).
constexpr int64_t KTID_CPU = INT32_MAX;
// Flow ids: a close's is the closed incarnation (below 2^31); a key's is
// this plus (incarnation x window slots + window slot) x ring size + ring
// position, below 2^53 so that every viewer reads it exactly.
constexpr int64_t KFLOW_KEY = int64_t(1) << 31;

// What the writer carries from one record of the kernel's ring to a later
// one. The writer is one thread; ktrace_json_head starts it afresh.
struct kjson_carry {
  int32_t closed[KPROC_N]; // per slot: the incarnation killed by a close, until its teardown
  int64_t pace_ts;         // ts of the last KTR_PACE; -1 before the first
  bool paused;             // as the last KTR_PACE left it
  int64_t slow;            // the slow-motion factor the last KTR_PACE left in force
};
kjson_carry kj;

int64_t pid_of(const ktrace_ev& e) {
  return e.tid > 0 ? int64_t(e.tid) + 1 : KPID_KERNEL;
}
int64_t proc_tid(const ktrace_ev& e) {
  return e.tid > 0 ? int64_t(e.tid) * 2 : KPID_KERNEL;
}
int64_t win_tid(const ktrace_ev& e) {
  return e.tid > 0 ? int64_t(e.tid) * 2 + 1 : KPID_KERNEL;
}

char queue_letter(uint8_t q) {
  return q < KQ_N ? KQ_LETTERS[q] : '?';
}

const char* const kend_names[] = {"slice", "wait", "stop", "end"};
const char* const kkill_names[] = {"shell", "close"};
const char* const kpace_names[] = {"pause", "run", "step", "slow"};

int64_t key_flow(int64_t tid, int64_t wslot, int64_t pos) {
  return KFLOW_KEY + (tid * KHOST_SLOTS + wslot) * KWIN_RING + pos;
}

// The track's name, "#<slot> <name>": names are constant strings of the
// application table, copied with what JSON cannot hold unescaped replaced.
void track_name(const ktrace_ev& e, char* out, int32_t cap) {
  int32_t n = std::snprintf(out, size_t(cap), "#%d ", int(e.slot));
  for (const char* s = e.name ? e.name : ""; *s && n < cap - 1; s++, n++)
    out[n] = (*s == '"' || *s == '\\' || uint8_t(*s) < 32) ? '?' : *s;
  out[n < cap ? n : cap - 1] = 0;
}

// Appends with snprintf's rules; *n becomes -1 once the text did not fit.
void put(char* out, int32_t cap, int32_t* n, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void put(char* out, int32_t cap, int32_t* n, const char* fmt, ...) {
  if (*n < 0) return;
  va_list ap;
  va_start(ap, fmt);
  int w = std::vsnprintf(out + *n, size_t(cap - *n), fmt, ap);
  va_end(ap);
  *n = (w < 0 || w >= cap - *n) ? -1 : *n + w;
}

// An instant on the process's own track, up to its arguments' text.
void instant_in(const ktrace_ev& e, const char* cat, const char* name, char* out, int32_t cap,
                int32_t* n) {
  put(out, cap, n,
      ",\n{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"%s\",\"name\":\"%s\",\"pid\":%lld,\"tid\":%lld,"
      "\"ts\":%lld,\"args\":{",
      cat, name, (long long)pid_of(e), (long long)proc_tid(e), (long long)e.ts);
}
void instant(const ktrace_ev& e, const char* name, char* out, int32_t cap, int32_t* n) {
  instant_in(e, "process", name, out, cap, n);
}

// One end of a flow arrow ("s" start, "t" step, "f" finish), bound to the
// slice or instant that encloses ts on the track (pid, tid). An arrow's
// events share their category, name and id.
void flow(char ph, const char* name, int64_t id, int64_t pid, int64_t tid, int64_t ts, char* out,
          int32_t cap, int32_t* n) {
  put(out, cap, n,
      ",\n{\"ph\":\"%c\",\"bp\":\"e\",\"cat\":\"input\",\"name\":\"%s\",\"id\":%lld,"
      "\"pid\":%lld,\"tid\":%lld,\"ts\":%lld}",
      ph, name, (long long)id, (long long)pid, (long long)tid, (long long)ts);
}

// A complete event on the CPU lane, up to its arguments' text.
void cpu(const char* name, int64_t ts, int64_t dur, char* out, int32_t cap, int32_t* n) {
  put(out, cap, n,
      ",\n{\"ph\":\"X\",\"cat\":\"cpu\",\"name\":\"%s\",\"pid\":1,\"tid\":%lld,\"ts\":%lld,"
      "\"dur\":%lld,\"args\":{",
      name, (long long)KTID_CPU, (long long)ts, (long long)dur);
}

void spawn(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  char tn[80];
  track_name(e, tn, sizeof tn);
  long long pid = pid_of(e), tid = proc_tid(e);
  put(out, cap, n,
      ",\n{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":%lld,\"tid\":%lld,\"args\":{\"name\":"
      "\"%s\"}},\n{\"ph\":\"M\",\"name\":\"process_sort_index\",\"pid\":%lld,\"tid\":%lld,"
      "\"args\":{\"sort_index\":%lld}},\n{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":%lld,"
      "\"tid\":%lld,\"args\":{\"name\":\"%s\"}}",
      pid, tid, tn, pid, tid, pid, pid, tid, tn);
  instant(e, "spawn", out, cap, n);
  put(out, cap, n, "\"slot\":%d,\"queue\":\"%c\",\"slice_us\":%lld}}", int(e.slot),
      queue_letter(e.b), (long long)e.a[0]);
}

void slice(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  char tn[80];
  track_name(e, tn, sizeof tn);
  put(out, cap, n,
      ",\n{\"ph\":\"X\",\"cat\":\"slice\",\"name\":\"%s\",\"pid\":%lld,\"tid\":%lld,\"ts\":%lld,"
      "\"dur\":%lld,\"args\":{\"steps\":%lld,\"end\":\"%s\",\"cpu_us\":%lld,\"paint_us\":%lld,"
      "\"slice_us\":%u}}",
      tn, (long long)pid_of(e), (long long)proc_tid(e), (long long)e.ts, (long long)e.dur,
      (long long)e.a[0], kend_names[e.b & 3], (long long)e.a[1], (long long)e.a[2], e.dur_k);
  cpu(tn, e.ts, e.dur, out, cap, n);
  put(out, cap, n, "\"end\":\"%s\"}}", kend_names[e.b & 3]);
}

void idle(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  put(out, cap, n,
      ",\n{\"ph\":\"X\",\"cat\":\"idle\",\"name\":\"idle\",\"pid\":1,\"tid\":1,\"ts\":%lld,"
      "\"dur\":%lld,\"args\":{\"asked_ms\":%lld}}",
      (long long)e.ts, (long long)e.dur, (long long)e.a[0]);
  cpu("idle", e.ts, e.dur, out, cap, n);
  put(out, cap, n, "\"asked_ms\":%lld}}", (long long)e.a[0]);
}

// A kill by a close carries the close's arrow on, to the teardown.
void killed(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  instant(e, "kill", out, cap, n);
  put(out, cap, n, "\"by\":\"%s\"}}", kkill_names[e.b & 1]);
  if (e.b != KTK_CLOSE || e.slot < 0 || e.slot >= KPROC_N) return;
  kj.closed[e.slot] = e.tid;
  flow('t', "close", e.tid, pid_of(e), proc_tid(e), e.ts, out, cap, n);
}

void torn_down(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  instant(e, "teardown", out, cap, n);
  put(out, cap, n, "\"slot\":%d,\"run_ms\":%lld,\"ready_ms\":%lld}}", int(e.slot),
      (long long)e.a[0], (long long)e.a[1]);
  if (e.slot < 0 || e.slot >= KPROC_N || kj.closed[e.slot] != e.tid || e.tid == 0) return;
  kj.closed[e.slot] = 0;
  flow('f', "close", e.tid, pid_of(e), proc_tid(e), e.ts, out, cap, n);
}

// The arrow of a key ends in the slice that took it; close requests read
// from the console's ring start no arrow of their own.
void key_read(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  uint32_t word = uint32_t(e.a[2]);
  if ((word & KEV_CLOSE) != KEV_CLOSE)
    flow('f', "key", key_flow(e.tid, e.a[0], e.a[1]), pid_of(e), proc_tid(e), e.ts, out, cap, n);
  instant_in(e, "input", "key read", out, cap, n);
  put(out, cap, n, "\"window\":%lld,\"pos\":%lld,\"word\":%lld,\"code\":%lld}}", (long long)e.a[0],
      (long long)e.a[1], (long long)word, (long long)(word & 0xFFFF));
}

// The span that the last KTR_PACE opened, paused or slowed, up to `ts`.
void pace_span(int64_t ts, char* out, int32_t cap, int32_t* n) {
  if (kj.pace_ts < 0 || (!kj.paused && kj.slow <= 1)) return;
  char name[32];
  if (kj.paused)
    std::snprintf(name, sizeof name, "paused");
  else
    std::snprintf(name, sizeof name, "slow x%lld", (long long)kj.slow);
  put(out, cap, n,
      ",\n{\"ph\":\"X\",\"cat\":\"pace\",\"name\":\"%s\",\"pid\":1,\"tid\":1,\"ts\":%lld,"
      "\"dur\":%lld,\"args\":{\"slow\":%lld}}",
      name, (long long)kj.pace_ts, (long long)(ts - kj.pace_ts), (long long)kj.slow);
}

void pace(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  pace_span(e.ts, out, cap, n);
  put(out, cap, n,
      ",\n{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"pace\",\"name\":\"%s\",\"pid\":1,\"tid\":1,"
      "\"ts\":%lld,\"args\":{\"slow\":%lld,\"hidden_us\":%lld}}",
      kpace_names[e.b & 3], (long long)e.ts, (long long)e.a[0], (long long)e.a[1]);
  kj.pace_ts = e.ts;
  kj.slow = e.a[0];
  if (e.b == KTP_PAUSE) kj.paused = true;
  if (e.b == KTP_RUN) kj.paused = false;
}

void win_open(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  char tn[80];
  track_name(e, tn, sizeof tn);
  put(out, cap, n,
      ",\n{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":%lld,\"tid\":%lld,\"args\":{\"name\":"
      "\"%s window\"}}",
      (long long)pid_of(e), (long long)win_tid(e), tn);
  instant(e, "window open", out, cap, n);
  put(out, cap, n, "\"window\":%lld,\"width\":%lld,\"height\":%lld}}", (long long)e.a[0],
      (long long)e.a[1], (long long)e.a[2]);
}

// Records of a window's host thread, on the owner's window track. A key
// that went into the ring starts the arrow to its read, a close request
// the arrow to the kill and the teardown of the window's owner.
void host(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  long long pid = pid_of(e), tid = win_tid(e), ts = e.ts;
  if (e.kind == KTR_PAINT) {
    put(out, cap, n,
        ",\n{\"ph\":\"X\",\"cat\":\"paint\",\"name\":\"paint\",\"pid\":%lld,\"tid\":%lld,"
        "\"ts\":%lld,\"dur\":%lld,\"args\":{\"window\":%d}}",
        pid, tid, ts, (long long)e.dur, int(e.slot));
    return;
  }
  bool key = e.kind == KTR_KEY;
  put(out, cap, n,
      ",\n{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"input\",\"name\":\"%s\",\"pid\":%lld,"
      "\"tid\":%lld,\"ts\":%lld,\"args\":{\"window\":%d,\"word\":%lld,\"code\":%lld",
      key ? "key" : "close request", pid, tid, ts, int(e.slot), (long long)e.a[0],
      (long long)(e.a[0] & 0xFFFF));
  if (key)
    put(out, cap, n, ",\"pos\":%lld}}", (long long)e.a[1]);
  else
    put(out, cap, n, "}}");
  if (e.tid == 0) return;
  if (!key) flow('s', "close", e.tid, pid, tid, ts, out, cap, n);
  if (key && e.a[1] >= 0)
    flow('s', "key", key_flow(e.tid, e.slot, e.a[1]), pid, tid, ts, out, cap, n);
}

void counter(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  put(out, cap, n, ",\n{\"ph\":\"C\",\"name\":\"%s\",\"pid\":1,\"tid\":1,\"ts\":%lld,\"args\":{",
      e.kind == KTR_QUEUES ? "queues" : "kmlc0", (long long)e.ts);
  if (e.kind == KTR_QUEUES)
    put(out, cap, n, "\"ready\":%lld,\"timer\":%lld,\"stop\":%lld}}", (long long)e.a[0],
        (long long)e.a[1], (long long)e.a[2]);
  else
    put(out, cap, n, "\"bytes in use\":%lld}}", (long long)e.a[0]);
}

} // namespace

int32_t ktrace_json_head(char* out, int32_t cap) {
  int32_t n = 0;
  put(out, cap, &n,
      "{\"traceEvents\":[\n{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":1,\"tid\":1,\"args\":"
      "{\"name\":\"Kolvar-6R kernel\"}},\n{\"ph\":\"M\",\"name\":\"process_sort_index\","
      "\"pid\":1,\"tid\":1,\"args\":{\"sort_index\":0}},\n{\"ph\":\"M\",\"name\":\"thread_name\","
      "\"pid\":1,\"tid\":1,\"args\":{\"name\":\"dispatcher\"}}");
  put(out, cap, &n,
      ",\n{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":%lld,\"args\":{\"name\":"
      "\"CPU\"}},\n{\"ph\":\"M\",\"name\":\"thread_sort_index\",\"pid\":1,\"tid\":%lld,"
      "\"args\":{\"sort_index\":-1}}",
      (long long)KTID_CPU, (long long)KTID_CPU);
  kj = kjson_carry{};
  kj.pace_ts = -1;
  kj.slow = 1;
  return n;
}

int32_t ktrace_json_event(const ktrace_ev& e, char* out, int32_t cap) {
  int32_t n = 0;
  switch (e.kind) {
  case KTR_SPAWN: spawn(e, out, cap, &n); break;
  case KTR_SLICE: slice(e, out, cap, &n); break;
  case KTR_IDLE: idle(e, out, cap, &n); break;
  case KTR_STOP:
    instant(e, "stop", out, cap, &n);
    put(out, cap, &n, "\"from\":\"%c\"}}", queue_letter(e.b));
    break;
  case KTR_CONT:
    instant(e, "cont", out, cap, &n);
    put(out, cap, &n, "\"to\":\"%c\"}}", queue_letter(e.b));
    break;
  case KTR_KILL: killed(e, out, cap, &n); break;
  case KTR_TEARDOWN: torn_down(e, out, cap, &n); break;
  case KTR_WIN_OPEN: win_open(e, out, cap, &n); break;
  case KTR_WIN_CLOSE:
    instant(e, "window close", out, cap, &n);
    put(out, cap, &n, "\"window\":%lld}}", (long long)e.a[0]);
    break;
  case KTR_PAINT:
  case KTR_KEY:
  case KTR_CLOSE: host(e, out, cap, &n); break;
  case KTR_QUEUES:
  case KTR_MEM: counter(e, out, cap, &n); break;
  case KTR_WAIT:
    instant_in(e, "sched", "wait", out, cap, &n);
    put(out, cap, &n, "\"wake_in_us\":%lld,\"wake_ts\":%lld}}", (long long)e.a[0],
        (long long)(e.ts + e.a[0]));
    break;
  case KTR_READY:
    instant_in(e, "sched", "ready", out, cap, &n);
    put(out, cap, &n, "\"from\":\"%c\"}}", queue_letter(e.b));
    break;
  case KTR_KEY_READ: key_read(e, out, cap, &n); break;
  case KTR_PACE: pace(e, out, cap, &n); break;
  default: break;
  }
  return n;
}

int32_t ktrace_json_end(int64_t ts, int status, uint64_t dropped, char* out, int32_t cap) {
  int32_t n = 0;
  pace_span(ts, out, cap, &n);
  put(out, cap, &n,
      ",\n{\"ph\":\"i\",\"s\":\"g\",\"cat\":\"trace\",\"name\":\"end\",\"pid\":1,\"tid\":1,"
      "\"ts\":%lld,\"args\":{\"status\":%d,\"dropped\":%llu}}\n],\"displayTimeUnit\":\"ms\","
      "\"otherData\":{\"status\":%d,\"dropped_events\":%llu}}\n",
      (long long)ts, status, (unsigned long long)dropped, status, (unsigned long long)dropped);
  return n;
}
