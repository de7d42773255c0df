// The ends of the program. fatal is the system's unrecoverable end: message
// and newline on standard error, exit status 1.
#pragma once

[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Ends the program at once with `status` after flushing standard output and
// standard error, without running static destructors under host threads that
// are still working. Every end of the program goes through here.
[[noreturn]] void kexit(int status);

// Adds fn to the hooks kexit runs before the process ends, last added first,
// on the thread that ends it (a backend restores its terminal there). A
// hook must not wait for another thread. 0, or -1 when every place is taken.
int kexit_at(void (*fn)());
