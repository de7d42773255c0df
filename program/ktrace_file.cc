// The pump and the file. Whoever drains holds `mu`: the pump thread for one
// pass over the rings, the end for its last pass and the closing. A pump
// writing to a pipe gives the file up to the end (kf_ending) or a signal
// within KTRACE_POLL_MS; the end waits for any other pass in progress at
// most KTRACE_END_WAIT_MS, so that no end of the program can hang on a file
// that stopped taking data.
#include "program/ktrace_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/kfatal.h"
#include "host/khost_os.h"
#include "host/khost_thread.h"
#include "instruments/ktrace.h"
#include "program/ktrace_json.h"

namespace {

constexpr int32_t KTRACE_CHUNK = 1 << 16; // bytes of records gathered for one write
// A pipe takes records in pieces of about this many bytes (one page), so
// that the end, which has to finish a piece the pump began, finishes it soon
// behind a slow reader. At the end, no piece starts later than
// KTRACE_END_START_MS into it nor may finish later than KTRACE_END_PIECE_MS,
// so that the end record has the rest of KTRACE_END_WAIT_MS to itself.
constexpr int32_t KTRACE_PIPE_PIECE = 4096;
constexpr int32_t KTRACE_END_START_MS = KTRACE_END_WAIT_MS / 2;
constexpr int32_t KTRACE_END_PIECE_MS = KTRACE_END_WAIT_MS * 3 / 4;
constexpr int64_t KTRACE_NEVER = INT64_MAX; // a write's deadline that never comes

struct ktrace_file {
  std::mutex mu;
  FILE* f;          // from khost_open_out: unbuffered, and a pipe never blocks a write
  const char* path; // as given; the file is cut back through it
  bool regular;     // a regular file: the tail follows every write
  bool failed;      // a write failed; nothing more is written
  bool done;        // the end has been written and the file closed
  int64_t records;  // bytes of the opening and the records written; the tail follows
  int32_t used;     // bytes of chunk filled
  int32_t sent;     // of those, bytes a pipe has taken already: the rest goes before anything
  char chunk[KTRACE_CHUNK + KTRACE_JSON_MAX];
};

ktrace_file kf;
std::atomic<int> ktrace_signal{0};            // a SIGINT or SIGTERM the pump has to act on
std::atomic<bool> kf_ending{false};           // the end wants the file: the pump gives way
std::atomic<bool> kpump_rings{false};         // the rings are allocated
std::atomic<bool> kpump_running{false};       // the pump thread has been started
std::atomic<ktrace_sink> kpump_sink{nullptr}; // the view's, once it asked

// Writes text[*at, len) to the file, *at counting what it took, until all
// of it is written (1), a write fails (-1, errno set), or, with bytes still
// to go, the deadline (khost_mono_us) passes or `yield` is set and the end
// or a signal wants the file (0). A pipe's slow reader keeps it waiting at
// most KTRACE_POLL_MS between those looks.
int send(const char* text, int32_t len, int32_t* at, int64_t deadline, bool yield) {
  while (*at < len) {
    int64_t now = khost_mono_us();
    if (now >= deadline || (yield && (kf_ending.load() || ktrace_signal.load() != 0))) return 0;
    int64_t left_ms = deadline == KTRACE_NEVER ? KTRACE_POLL_MS : (deadline - now + 999) / 1000;
    int32_t n = khost_write_some(kf.f, text + *at, len - *at,
                                 int32_t(left_ms < KTRACE_POLL_MS ? left_ms : KTRACE_POLL_MS));
    if (n < 0) return -1;
    *at += n;
  }
  return 1;
}

// The whole of text, or false with errno set (ETIMEDOUT past the deadline).
bool send_all(const char* text, int32_t len, int64_t deadline) {
  int32_t at = 0;
  int r = send(text, len, &at, deadline, false);
  if (r == 0) errno = ETIMEDOUT;
  return r > 0;
}

// Writes text after the records written so far, over the tail of a regular
// file, and then `tail` (a regular file's tail, or the final closing).
bool write_text(const char* text, int32_t len, const char* tail, int32_t tail_len,
                int64_t deadline) {
  if (kf.regular && khost_seek(kf.f, kf.records) != 0) return false;
  return send_all(text, len, deadline) && send_all(tail, tail_len, deadline);
}

const char* reason(int err) {
  return err == EPIPE ? "its reader has gone" : std::strerror(err);
}

// The file goes back to its last complete write: the records written so far
// and the tail, into space that write already held.
void cut_back(int err) {
  kf.failed = true;
  kf.used = kf.sent = 0;
  if (kpump_sink.load() == nullptr) ktrace_on.store(false);
  std::fprintf(stderr, "kolvar6r: trace: cannot write %s: %s; the trace ends there\n", kf.path,
               reason(err));
  if (!kf.regular) return;
  std::clearerr(kf.f);
  std::error_code ec;
  std::filesystem::resize_file(kf.path, uintmax_t(kf.records + KTRACE_JSON_TAIL), ec);
  write_text("", 0, ktrace_json_tail, KTRACE_JSON_TAIL, KTRACE_NEVER);
}

// Writes the chunk: a regular file's whole, with the tail after it; a pipe's
// until it is out or the end or a signal wants the file, which leaves the
// rest in the chunk (sent marks how far). True when the chunk is empty after.
bool flush_chunk() {
  if (kf.used == 0 || kf.failed) {
    kf.used = kf.sent = 0;
    return true;
  }
  errno = 0;
  int r = 1;
  if (kf.regular) {
    if (!write_text(kf.chunk, kf.used, ktrace_json_tail, KTRACE_JSON_TAIL, KTRACE_NEVER)) r = -1;
  } else {
    r = send(kf.chunk, kf.used, &kf.sent, KTRACE_NEVER, true);
  }
  if (r < 0) cut_back(errno != 0 ? errno : EIO);
  if (r <= 0) return r < 0;
  kf.records += kf.used;
  kf.used = kf.sent = 0;
  return true;
}

// False when the chunk could not be written out and holds the record.
bool to_file(const ktrace_ev& e) {
  int32_t w = ktrace_json_event(e, kf.chunk + kf.used, KTRACE_JSON_MAX);
  if (w > 0) kf.used += w;
  return kf.used < (kf.regular ? KTRACE_CHUNK : KTRACE_PIPE_PIECE) || flush_chunk();
}

// One pass: at most a ring's worth of records from each ring, so that a busy
// producer does not keep the others waiting. Each record goes to the file
// while one is open and to the view's sink once it is set. A pipe's chunk
// left unfinished for the end takes no more records.
int64_t drain_locked() {
  int64_t n = 0;
  ktrace_ev e;
  bool file = kf.f != nullptr && !kf.done;
  if (file && kf.sent > 0 && !flush_chunk()) return 0;
  ktrace_sink sink = kpump_sink.load();
  for (int r = 0; r < KTRACE_RINGS; r++) {
    for (uint32_t i = 0; i < KTRACE_KERNEL_CAP && ktrace_take(r, &e); i++, n++) {
      if (sink != nullptr) sink(e);
      if (file && !to_file(e)) return n + 1;
    }
  }
  if (file) flush_chunk();
  return n;
}

// The end on a pipe, within KTRACE_END_WAIT_MS from t0: the rest of a chunk
// the pump left, then the records still in the rings in whole pieces while
// there is time, each piece written whole or not started; the records that
// find no time are dropped and counted in *cut. False when the pipe did not
// take what was begun in time: the file is then cut mid-record.
bool end_pipe(int64_t t0, uint64_t* cut) {
  int64_t start_by = t0 + int64_t(KTRACE_END_START_MS) * 1000;
  int64_t piece_by = t0 + int64_t(KTRACE_END_PIECE_MS) * 1000;
  bool whole = send(kf.chunk, kf.used, &kf.sent, piece_by, false) > 0;
  kf.used = kf.sent = 0;
  ktrace_sink sink = kpump_sink.load();
  ktrace_ev e;
  for (int r = 0; r < KTRACE_RINGS; r++) {
    while (ktrace_take(r, &e)) {
      if (sink != nullptr) sink(e);
      if (!whole || khost_mono_us() >= start_by) {
        ++*cut;
        continue;
      }
      int32_t w = ktrace_json_event(e, kf.chunk + kf.used, KTRACE_JSON_MAX);
      if (w > 0) kf.used += w;
      if (kf.used >= KTRACE_PIPE_PIECE) whole = send_all(kf.chunk, kf.used, piece_by), kf.used = 0;
    }
  }
  if (whole) whole = send_all(kf.chunk, kf.used, piece_by);
  kf.used = 0;
  return whole;
}

// The end record after the records written; false when the file did not take it.
bool write_end(int status, uint64_t dropped, int64_t deadline) {
  char end[KTRACE_JSON_MAX];
  int32_t n = ktrace_json_end(ktrace_us(), status, dropped, end, sizeof end);
  errno = 0;
  return write_text(end, n, "", 0, deadline);
}

// Ends with the file's end unless the view takes the records; a pump
// without a file runs as long as the program, and wakes as often as the
// view shows a picture: the rings hold far more than a busy system records
// in that time.
void* pump(void*) {
  bool file = true;
  for (;;) {
    int sig = ktrace_signal.load();
    if (sig != 0) kexit(128 + sig);
    {
      std::lock_guard<std::mutex> l(kf.mu);
      if (kf.done && kpump_sink.load() == nullptr) {
        kpump_running.store(false);
        return nullptr;
      }
      drain_locked();
      file = kf.f != nullptr && !kf.done;
    }
    khost_sleep_ms(file ? KTRACE_POLL_MS : KTRACE_VIEW_POLL_MS);
  }
}

// Under mu, so that a pump ending on its own has ended or sees the sink.
int pump_start() {
  std::lock_guard<std::mutex> l(kf.mu);
  if (kpump_running.exchange(true)) return 0;
  return khost_detached(pump, nullptr) == 0 ? 0 : -1;
}

// A second signal of the same kind ends the program the default way, should
// the pump be stuck.
extern "C" void on_signal(int sig) {
  ktrace_signal.store(sig);
  std::signal(sig, SIG_DFL);
}

} // namespace

int ktrace_pump_init() {
  if (ktrace_init(KTRACE_KERNEL_CAP, KTRACE_HOST_CAP) != 0) return -1;
  kpump_rings.store(true);
  return 0;
}

int ktrace_pump_view(ktrace_sink sink) {
  if (!kpump_rings.load()) return -1;
  kpump_sink.store(sink);
  ktrace_on.store(true);
  return pump_start();
}

int ktrace_file_begin(const char* path, char* err, int32_t cap) {
  if (ktrace_pump_init() != 0) {
    std::snprintf(err, size_t(cap), "cannot trace: no memory for the trace buffers");
    return -1;
  }
  kf.path = path;
  kf.failed = kf.done = false;
  kf.used = kf.sent = 0;
  kf.f = khost_open_out(path);
  if (kf.f == nullptr && errno == ENXIO) {
    std::snprintf(err, size_t(cap),
                  "cannot write the trace %s: no process reads that FIFO; start its reader first",
                  path);
    return -1;
  }
  if (kf.f == nullptr) {
    std::snprintf(err, size_t(cap), "cannot create the trace %s: %s", path, std::strerror(errno));
    return -1;
  }
  std::error_code ec;
  kf.regular = std::filesystem::is_regular_file(path, ec);
  int32_t n = ktrace_json_head(kf.chunk, KTRACE_CHUNK);
  errno = 0;
  kf.records = 0;
  int64_t by = khost_mono_us() + int64_t(KTRACE_END_WAIT_MS) * 1000;
  if (!write_text(kf.chunk, n, ktrace_json_tail, kf.regular ? KTRACE_JSON_TAIL : 0, by)) {
    std::snprintf(err, size_t(cap), "cannot write the trace %s: %s", path,
                  reason(errno != 0 ? errno : EIO));
    std::fclose(kf.f);
    kf.f = nullptr;
    return -1;
  }
  kf.records = n;
  return 0;
}

int64_t ktrace_file_drain() {
  std::lock_guard<std::mutex> l(kf.mu);
  return kf.done ? 0 : drain_locked();
}

void ktrace_file_end(int status) {
  kf_ending.store(true);
  if (!khost_lock_for(kf.mu, KTRACE_END_WAIT_MS)) {
    std::fprintf(stderr, "kolvar6r: trace: the pump did not finish; %s may be incomplete\n",
                 kf.path);
    return;
  }
  if (!kf.done && kf.f != nullptr) {
    ktrace_on.store(false);
    int64_t t0 = khost_mono_us();
    uint64_t cut = 0;
    bool whole = true;
    if (kf.regular || kf.failed)
      drain_locked();
    else
      whole = end_pipe(t0, &cut);
    uint64_t dropped = ktrace_dropped() + cut;
    if (!kf.failed && whole) {
      int64_t by = kf.regular ? KTRACE_NEVER : t0 + int64_t(KTRACE_END_WAIT_MS) * 1000;
      whole = write_end(status, dropped, by);
      if (!whole && kf.regular) cut_back(errno != 0 ? errno : EIO);
    }
    if (!whole && !kf.regular && !kf.failed)
      std::fprintf(stderr,
                   "kolvar6r: trace: the reader of %s took too little in %d ms; the trace "
                   "is cut short there\n",
                   kf.path, int(KTRACE_END_WAIT_MS));
    std::fclose(kf.f);
    kf.f = nullptr;
    kf.done = true;
    if (dropped > 0)
      std::fprintf(stderr, "kolvar6r: trace: %llu events dropped\n", (unsigned long long)dropped);
  }
  kf.mu.unlock();
}

void ktrace_file_open(const char* path) {
  char err[512];
  if (ktrace_file_begin(path, err, sizeof err) != 0) {
    std::fprintf(stderr, "kolvar6r: %s\n", err);
    kexit(2);
  }
  kexit_at(ktrace_file_end);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN); // a file-size limit reads as a failed write
#endif
  ktrace_on.store(true);
  if (pump_start() != 0) {
    std::fprintf(stderr, "kolvar6r: cannot trace: cannot start the trace's pump thread\n");
    kexit(2);
  }
}
