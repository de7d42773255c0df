// The recorder's records in the Trace Event Format (a JSON object whose
// "traceEvents" array the viewers read; microsecond timestamps).
//
// Tracks. The kernel is process 1, whose thread 1, "dispatcher", holds the
// idle sleeps, the counters and the pace of time, and whose thread "CPU"
// holds every slice and idle sleep once more, one lane of who ran when.
// Process incarnation n (ktrace_ev tid) is process n + 1, named as `ps`
// names it ("#3 cube"); its slices and instants are on its thread 2n of the
// same name, the records of its window's host thread on thread 2n + 1
// ("#3 cube window"). Thread ids are unique across processes, as some
// viewers need. Flow arrows join a typed key to the slice that read it, and
// a close request to the kill and the teardown it caused.
//
// The writer is one thread, feeding the records of each ring in the ring's
// order: spans of paced time and the close's arrows are carried from one
// record of the kernel's ring to a later one.
#pragma once
#include <cstdint>

#include "instruments/ktrace.h"

constexpr int32_t KTRACE_JSON_MAX = 1024; // bytes one record's text may take, at most

// The opening of the file: the object, the array and the kernel's names;
// what the writer carries starts afresh.
int32_t ktrace_json_head(char* out, int32_t cap);

// One record as its events, each preceded by ",\n". Returns the length, or
// -1 when cap is too small (KTRACE_JSON_MAX always suffices).
int32_t ktrace_json_event(const ktrace_ev& e, char* out, int32_t cap);

// The closing of the array and the object while the run goes on; a file
// ends with it after every complete write.
extern const char ktrace_json_tail[];
constexpr int32_t KTRACE_JSON_TAIL = 4; // its length

// The final end: a span of paced time still open, up to ts; an instant
// "end" at ts with the exit status and the count of dropped records; then
// the closing with the same figures in "otherData".
int32_t ktrace_json_end(int64_t ts, int status, uint64_t dropped, char* out, int32_t cap);
