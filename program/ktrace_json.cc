#include "program/ktrace_json.h"

#include <cstdarg>
#include <cstdio>

#include "kernel/kparam.h"

const char ktrace_json_tail[] = "\n]}\n";
static_assert(sizeof ktrace_json_tail - 1 == KTRACE_JSON_TAIL);

namespace {

constexpr int64_t KPID_KERNEL = 1; // the kernel's process and its dispatcher thread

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

// An instant on the process's own track, with its arguments' text.
void instant(const ktrace_ev& e, const char* name, char* out, int32_t cap, int32_t* n) {
  put(out, cap, n,
      ",\n{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"process\",\"name\":\"%s\",\"pid\":%lld,\"tid\":%lld,"
      "\"ts\":%lld,\"args\":{",
      name, (long long)pid_of(e), (long long)proc_tid(e), (long long)e.ts);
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

// Records of a window's host thread, on the owner's window track.
void host(const ktrace_ev& e, char* out, int32_t cap, int32_t* n) {
  long long pid = pid_of(e), tid = win_tid(e), ts = e.ts;
  if (e.kind == KTR_PAINT) {
    put(out, cap, n,
        ",\n{\"ph\":\"X\",\"cat\":\"paint\",\"name\":\"paint\",\"pid\":%lld,\"tid\":%lld,"
        "\"ts\":%lld,\"dur\":%lld,\"args\":{\"window\":%d}}",
        pid, tid, ts, (long long)e.dur, int(e.slot));
    return;
  }
  const char* name = e.kind == KTR_KEY ? "key" : "close request";
  put(out, cap, n,
      ",\n{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"input\",\"name\":\"%s\",\"pid\":%lld,"
      "\"tid\":%lld,\"ts\":%lld,\"args\":{\"window\":%d,\"word\":%lld,\"code\":%lld}}",
      name, pid, tid, ts, int(e.slot), (long long)e.a[0], (long long)(e.a[0] & 0xFFFF));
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
  return n;
}

int32_t ktrace_json_event(const ktrace_ev& e, char* out, int32_t cap) {
  int32_t n = 0;
  switch (e.kind) {
  case KTR_SPAWN: spawn(e, out, cap, &n); break;
  case KTR_SLICE: slice(e, out, cap, &n); break;
  case KTR_IDLE:
    put(out, cap, &n,
        ",\n{\"ph\":\"X\",\"cat\":\"idle\",\"name\":\"idle\",\"pid\":1,\"tid\":1,\"ts\":%lld,"
        "\"dur\":%lld,\"args\":{\"asked_ms\":%lld}}",
        (long long)e.ts, (long long)e.dur, (long long)e.a[0]);
    break;
  case KTR_STOP:
    instant(e, "stop", out, cap, &n);
    put(out, cap, &n, "\"from\":\"%c\"}}", queue_letter(e.b));
    break;
  case KTR_CONT:
    instant(e, "cont", out, cap, &n);
    put(out, cap, &n, "\"to\":\"%c\"}}", queue_letter(e.b));
    break;
  case KTR_KILL:
    instant(e, "kill", out, cap, &n);
    put(out, cap, &n, "\"by\":\"%s\"}}", kkill_names[e.b & 1]);
    break;
  case KTR_TEARDOWN:
    instant(e, "teardown", out, cap, &n);
    put(out, cap, &n, "\"slot\":%d,\"run_ms\":%lld,\"ready_ms\":%lld}}", int(e.slot),
        (long long)e.a[0], (long long)e.a[1]);
    break;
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
  default: break;
  }
  return n;
}

int32_t ktrace_json_end(int64_t ts, int status, uint64_t dropped, char* out, int32_t cap) {
  int32_t n = 0;
  put(out, cap, &n,
      ",\n{\"ph\":\"i\",\"s\":\"g\",\"cat\":\"trace\",\"name\":\"end\",\"pid\":1,\"tid\":1,"
      "\"ts\":%lld,\"args\":{\"status\":%d,\"dropped\":%llu}}\n],\"displayTimeUnit\":\"ms\","
      "\"otherData\":{\"status\":%d,\"dropped_events\":%llu}}\n",
      (long long)ts, status, (unsigned long long)dropped, status, (unsigned long long)dropped);
  return n;
}
