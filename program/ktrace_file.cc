// The pump and the file. Whoever drains holds `mu`: the pump thread for one
// pass over the rings, the end for its last pass and the closing; the end
// waits for a pass in progress at most KTRACE_END_WAIT_MS, so that no end of
// the program can hang on a file that stopped taking data.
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
#include "host/ktrace.h"
#include "program/ktrace_json.h"

namespace {

constexpr int32_t KTRACE_CHUNK = 1 << 16; // bytes of records gathered for one write

struct ktrace_file {
  std::mutex mu;
  FILE* f;          // unbuffered: chunk is the buffer, and an error shows at once
  const char* path; // as given; the file is cut back through it
  bool regular;     // a regular file: the tail follows every write
  bool failed;      // a write failed; nothing more is written
  bool done;        // the end has been written and the file closed
  int64_t records;  // bytes of the opening and the records written; the tail follows
  int32_t used;     // bytes of chunk filled
  char chunk[KTRACE_CHUNK + KTRACE_JSON_MAX];
};

ktrace_file kf;
std::atomic<int> ktrace_signal{0};            // a SIGINT or SIGTERM the pump has to act on
std::atomic<bool> kpump_rings{false};         // the rings are allocated
std::atomic<bool> kpump_running{false};       // the pump thread has been started
std::atomic<ktrace_sink> kpump_sink{nullptr}; // the view's, once it asked

bool write_all(const char* text, int32_t len) {
  return len == 0 || std::fwrite(text, 1, size_t(len), kf.f) == size_t(len);
}

// Writes text after the records written so far, over the tail of a regular
// file, and then `tail` (a regular file's tail, or the final closing).
bool write_text(const char* text, int32_t len, const char* tail, int32_t tail_len) {
  if (kf.regular && khost_seek(kf.f, kf.records) != 0) return false;
  return write_all(text, len) && write_all(tail, tail_len) && std::fflush(kf.f) == 0;
}

const char* reason(int err) {
  return err == EPIPE ? "its reader has gone" : std::strerror(err);
}

// The file goes back to its last complete write: the records written so far
// and the tail, into space that write already held.
void cut_back(int err) {
  kf.failed = true;
  if (kpump_sink.load() == nullptr) ktrace_on.store(false);
  std::fprintf(stderr, "kolvar6r: trace: cannot write %s: %s; the trace ends there\n", kf.path,
               reason(err));
  if (!kf.regular) return;
  std::clearerr(kf.f);
  std::error_code ec;
  std::filesystem::resize_file(kf.path, uintmax_t(kf.records + KTRACE_JSON_TAIL), ec);
  write_text("", 0, ktrace_json_tail, KTRACE_JSON_TAIL);
}

void flush_chunk() {
  if (kf.used == 0 || kf.failed) {
    kf.used = 0;
    return;
  }
  errno = 0;
  const char* tail = kf.regular ? ktrace_json_tail : "";
  if (write_text(kf.chunk, kf.used, tail, kf.regular ? KTRACE_JSON_TAIL : 0))
    kf.records += kf.used;
  else
    cut_back(errno != 0 ? errno : EIO);
  kf.used = 0;
}

void to_file(const ktrace_ev& e) {
  int32_t w = ktrace_json_event(e, kf.chunk + kf.used, KTRACE_JSON_MAX);
  if (w > 0) kf.used += w;
  if (kf.used >= KTRACE_CHUNK) flush_chunk();
}

// One pass: at most a ring's worth of records from each ring, so that a busy
// producer does not keep the others waiting. Each record goes to the file
// while one is open and to the view's sink once it is set.
int64_t drain_locked() {
  int64_t n = 0;
  ktrace_ev e;
  bool file = kf.f != nullptr && !kf.done;
  ktrace_sink sink = kpump_sink.load();
  for (int r = 0; r < KTRACE_RINGS; r++) {
    for (uint32_t i = 0; i < KTRACE_KERNEL_CAP && ktrace_take(r, &e); i++, n++) {
      if (file) to_file(e);
      if (sink != nullptr) sink(e);
    }
  }
  if (file) flush_chunk();
  return n;
}

// Ends with the file's end unless the view takes the records; a pump
// without a file runs as long as the program.
void* pump(void*) {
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
    }
    khost_sleep_ms(KTRACE_POLL_MS);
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
  kf.used = 0;
  kf.f = std::fopen(path, "wb");
  if (kf.f == nullptr) {
    std::snprintf(err, size_t(cap), "cannot create the trace %s: %s", path, std::strerror(errno));
    return -1;
  }
  std::setvbuf(kf.f, nullptr, _IONBF, 0);
  std::error_code ec;
  kf.regular = std::filesystem::is_regular_file(path, ec);
  int32_t n = ktrace_json_head(kf.chunk, KTRACE_CHUNK);
  errno = 0;
  kf.records = 0;
  if (!write_text(kf.chunk, n, ktrace_json_tail, kf.regular ? KTRACE_JSON_TAIL : 0)) {
    std::snprintf(err, size_t(cap), "cannot write the trace %s: %s", path,
                  std::strerror(errno != 0 ? errno : EIO));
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
  if (!khost_lock_for(kf.mu, KTRACE_END_WAIT_MS)) {
    std::fprintf(stderr, "kolvar6r: trace: the pump did not finish; %s may be incomplete\n",
                 kf.path);
    return;
  }
  if (!kf.done && kf.f != nullptr) {
    ktrace_on.store(false);
    drain_locked();
    uint64_t dropped = ktrace_dropped();
    if (!kf.failed) {
      char end[KTRACE_JSON_MAX];
      int32_t n = ktrace_json_end(ktrace_us(), status, dropped, end, sizeof end);
      errno = 0;
      if (!write_text(end, n, "", 0)) cut_back(errno != 0 ? errno : EIO);
    }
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
