// The scheduler view: a window of the host's own, titled KVIEW_TITLE, that
// shows the scheduling live (program/kview_draw.h) from the records the
// recorder's pump hands to its model (program/kview_model.h). It is none of
// the system's windows: it lives in the host's extra slot KHOST_VIEW_SLOT,
// no process owns it, none of its keys reaches a ring, and it records
// nothing in the trace. Its host thread (started with khost->thread_start)
// serves its window procedure and message loop, which repaints it every
// KVIEW_PERIOD_MS where the backend's loop can time its own paints (else a
// ticker thread asks for them), and each paint draws the model anew.
//
// Keys: Space pauses and runs, '.' and Right step, '-' slows down and '+'
// (and '=') speeds up through KVIEW_PACES, '[' and ']' change the time
// scale. Closing the window (or F12, KHOST_VIEW_KEY) closes the view and
// lets time held by the learner run at full speed again: time never
// stands still out of sight. F12 in any of the system's windows opens it
// again.
#pragma once
#include <cstdint>

constexpr char KVIEW_TITLE[] = "Kolvar-6R scheduler";
constexpr int32_t KVIEW_PERIOD_MS = 50;                       // between two pictures: 20 a second
constexpr int32_t KVIEW_PACES[] = {1, 2, 5, 10, 20, 50, 100}; // slow-motion factors of - and +
constexpr int32_t KVIEW_PACE_N = 7;
constexpr int32_t KVIEW_WAIT_CONSOLE_MS = 2000; // longest the view waits for the console's window
constexpr int32_t KVIEW_HOLD_POLL_MS = 10;      // a hold looks for the learner's Space this often

// Opens the view when it is closed; any thread, once the backend has
// started. The first opening hands the model to the recorder's pump and
// turns recording on for the rest of the run (program/ktrace_file.h). The
// view only knows what was recorded: opened at the boot (--view) it knows
// every process; opened later it learns each one from its next record.
void kview_open();

// Opens the view when it is closed and closes it when it is open; any
// thread, once the backend has started. The backends' host key for the
// view calls it. Every toggle counts: one that comes while the window is
// being created or closed takes effect when that is done.
void kview_toggle();

// For a script that reads the view next: waits at most ms for a view
// asked for to be open, hands it every record made so far and has it
// painted once. False when it did not open in time.
bool kview_sync(int32_t ms);

// A lesson's caption, shown in the view until the next (at most
// KVIEW_CAPTION printable characters; longer ones are cut); any thread.
void kview_say(const char* text);

// Waits until the learner presses Space in the view, which then answers
// the hold only (time stays as it is), opening the view when it is closed;
// ends too when the learner closes the view. Any thread but the view's.
void kview_hold();

// True while the view's window is open.
bool kview_is_open();

// The time scale, an index into KVIEW_SCALES (program/kview_draw.h); the
// view's text (program/kview_text.h) follows it.
int32_t kview_scale();
