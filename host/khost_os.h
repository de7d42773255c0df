// The operating system's services under the host floor: monotonic time,
// the local time of day, sleep, threads, the ends' bound, standard I/O and
// PNG encoding. host/posix/ and host/win32/ implement them, one file per
// service; the build takes the folder of the system it builds for, so
// nothing above this header knows which one runs.
#pragma once
#include <cstdint>
#include <cstdio>

// Monotonic microseconds from an origin of the system's own; any thread.
int64_t khost_mono_us();
inline int64_t khost_mono_ms() {
  return khost_mono_us() / 1000;
}

// The monotonic clock as the system counts it, for readers that compare
// readings before they convert them: khost_mono_ticks() reads the count,
// khost_ticks_ms(t) is the whole monotonic milliseconds at count t (what
// khost_mono_ms() returns at that moment), and khost_ms_ticks(ms) is the
// first count of millisecond ms. Any thread.
int64_t khost_mono_ticks();
int64_t khost_ticks_ms(int64_t t);
int64_t khost_ms_ticks(int64_t ms);

// The local time of day now, as the desktop's clock shows it: milliseconds
// 0..KHOST_DAY_MS - 1. Read once at start-up (host/khost_time.cc).
int32_t khost_local_tod_ms();

// Suspends the calling thread for ms milliseconds (nothing for ms <= 0),
// however often a signal interrupts it.
void khost_sleep_ms(int32_t ms);

// Runs fn(arg) on a new detached thread: the one place the program starts a
// thread. 0 when it started. On POSIX systems the thread is born with the
// terminal's signals blocked (khost_signals_fd).
int khost_detached(void* (*fn)(void*), void* arg);

// The signals a terminal sends the program that runs in it: SIGINT,
// SIGQUIT, SIGTERM, SIGHUP, SIGWINCH, and job control's SIGTSTP and
// SIGCONT (which continues a stopped process, blocked or not). Every
// thread khost_detached starts is born with them blocked, so that only the
// main thread takes them, by the program's handlers or their default
// actions, until a backend reads them for itself: khost_signals_fd blocks
// them in the calling thread (the main thread) too, and returns a
// non-blocking descriptor that reads them, a signalfd; -1 when none can be
// made. POSIX systems only: the terminal backend is its one user.
int khost_signals_fd();

// The ends' bound (host/kfatal.cc): `seconds` from now the process ends
// with `status`, whatever the threads are blocked in, unless a later call
// has replaced the bound.
void khost_exit_bound(int status, unsigned seconds);

// A thread that must not return, parked until the process ends.
[[noreturn]] void khost_park();

// Ends the process with `status` at once: no exit handlers, no static
// destructors (host threads may still be using what they would tear down).
[[noreturn]] void khost_exit_now(int status);

// The standard streams as the program wants them, before anything is
// written: on Windows the bytes of Linux and, started from a terminal, that
// terminal's console; on POSIX systems SIGPIPE ignored, so that a write to
// a pipe whose reader has gone fails with EPIPE instead of ending the
// program.
void khost_stdio();

// Opens `path` for writing from its start, created or truncated, unbuffered,
// as fopen's "wb" would, without waiting for a FIFO's reader: on POSIX
// systems a FIFO that no process has open for reading fails with ENXIO.
// Null with errno set when it cannot be opened.
FILE* khost_open_out(const char* path);

// Writes the first bytes of text[0, len) that f (from khost_open_out) takes
// within `ms` milliseconds (none of waiting for ms <= 0): how many, 0 when
// it took none in that time, or -1 with errno set (EPIPE: the pipe's reader
// has gone). POSIX systems never block longer; Windows writes them all.
int32_t khost_write_some(FILE* f, const char* text, int32_t len, int32_t ms);

// Sets the position of f to byte `at`, 64-bit on every system; 0 on success.
int khost_seek(FILE* f, int64_t at);

// PNG encoding of 24-bit rows, w x h, into the open file f (host/kpng.cc
// converts the pixels and opens and closes the file). The rows' byte order
// is the encoder's: R, G, B, or B, G, R where kpng_os_bgr. 0 on success;
// -1 with *why set to the encoder's reason, or left null when errno says it.
extern const bool kpng_os_bgr;
int kpng_os_encode(FILE* f, const uint8_t* rows, int32_t w, int32_t h, const char** why);
