// The ends of the program. fatal is the system's unrecoverable end: message
// and newline on standard error, exit status 1.
#pragma once

[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the program at once with `status` after flushing standard output and
// standard error, without running static destructors under host threads that
// are still working. Every end of the program goes through here. The flush
// (and fatal's message) may block for at most a second, on a full pipe
// nobody reads or on a stream another thread holds; the program ends with
// `status` either way.
[[noreturn]] void kexit(int status);

// Adds fn to the hooks kexit runs with its status before the process ends,
// last added first, on the thread that ends it (a backend restores its
// terminal there, the trace file finishes itself). A hook must not wait for
// another thread without a bound. 0, or -1 when every place is taken.
int kexit_at(void (*fn)(int status));
