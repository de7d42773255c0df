// The recorder's pump and the trace file of `--trace FILE`. One pump thread
// is the only consumer of every ring: each record it takes goes to the file
// (with --trace) and to the view's sink (once the scheduler view has asked
// for the records). The file is opened before the boot and finished by every
// end of the program, which all pass through kexit's end hook.
//
// On a regular file, each write ends with the closing of the JSON object and
// the next write starts over it, so the file is valid after every complete
// write: a write that fails (a full disk, a file-size limit) is cut back to
// the last complete one, the trace ends there with a message on standard
// error, and the system runs on untraced. Other files (a pipe, a FIFO) are
// written on a page at a time, never blocking the pump for longer than
// KTRACE_POLL_MS between its looks at the end and the signals; a reader
// that has gone is a failed write as above. The end finishes the page the
// pump began, writes the records still in the rings whole for as long as
// its bound leaves room, counts the rest among the dropped, and writes the
// end record, all within KTRACE_END_WAIT_MS: a slow reader gets valid JSON.
#pragma once
#include <cstdint>

#include "instruments/ktrace.h"

constexpr int32_t KTRACE_POLL_MS = 10;       // the pump's period
constexpr int32_t KTRACE_VIEW_POLL_MS = 50;  // its period with no file, for the view alone
constexpr int32_t KTRACE_END_WAIT_MS = 2000; // longest wait of the end for the pump, or a pipe

// Takes each record the pump drains, on the pump thread, in ring order.
using ktrace_sink = void (*)(const ktrace_ev& e);

// Creates FILE, writes the opening and turns recording on, with the pump
// thread, the end hook and the handlers of SIGINT and SIGTERM (which end the
// program through kexit with status 128 + the signal). A FILE that cannot
// be created or written, or a FIFO that no process reads, ends the program
// before the boot with a one-line message and status 2.
void ktrace_file_open(const char* path);

// Allocates the rings without a file, so that the view can turn recording
// on later; before any thread but the caller exists. 0, or -1 when the
// memory is not there. ktrace_file_open does it too.
int ktrace_pump_init();

// Any thread, after ktrace_pump_init or ktrace_file_open: every record
// drained from now on goes to `sink` as well, recording is on, and the pump
// runs (started here when no file started it). Recording then stays on for
// the rest of the run, so that the view's model stays whole while the view
// is closed. -1 when the rings are not there or the pump cannot start.
int ktrace_pump_view(ktrace_sink sink);

// The parts, for the benchmarks and tests that drive the pump themselves.
// Begin: the rings, FILE and its opening; 0, or -1 with a one-line message in err.
int ktrace_file_begin(const char* path, char* err, int32_t cap);
// Writes every record the rings hold now; returns how many.
int64_t ktrace_file_drain();
// Drains, writes the end with `status`, closes FILE and reports the dropped
// records on standard error. Only the first call does anything.
void ktrace_file_end(int status);
