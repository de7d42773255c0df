// The trace file of `--trace FILE`: opened before the boot, fed by a writer
// thread that drains the recorder's rings a few times a second, and finished
// by every end of the program, which all pass through kexit's end hook.
//
// On a regular file, each write ends with the closing of the JSON object and
// the next write starts over it, so the file is valid after every complete
// write: a write that fails (a full disk, a file-size limit) is cut back to
// the last complete one, the trace ends there with a message on standard
// error, and the system runs on untraced. Other files (a pipe) are written
// straight on and closed at the end.
#pragma once
#include <cstdint>

constexpr int32_t KTRACE_POLL_MS = 10;       // the writer's period
constexpr int32_t KTRACE_END_WAIT_MS = 2000; // longest wait of the end for the writer

// Creates FILE, writes the opening and turns recording on, with the writer
// thread, the end hook and the handlers of SIGINT and SIGTERM (which end the
// program through kexit with status 128 + the signal). A FILE that cannot
// be created or written ends the program before the boot with a one-line
// message and status 2.
void ktrace_file_open(const char* path);

// The parts, for the benchmarks and tests that drive the writer themselves.
// Begin: the rings, FILE and its opening; 0, or -1 with a one-line message in err.
int ktrace_file_begin(const char* path, char* err, int32_t cap);
// Writes every record the rings hold now; returns how many.
int64_t ktrace_file_drain();
// Drains, writes the end with `status`, closes FILE and reports the dropped
// records on standard error. Only the first call does anything.
void ktrace_file_end(int status);
