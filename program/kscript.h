// Scripted headless runs: a script of the user's actions (typing, keys,
// window closes, waits, screen checks and shots), parsed whole before the
// system boots and then played by a driver thread on the host side through
// the headless driver calls. Host side only; nothing here allocates.
#pragma once
#include <cstdint>

constexpr int32_t KSCRIPT_CMDS = 4096;      // commands one script may hold
constexpr int32_t KSCRIPT_POOL = 1 << 18;   // bytes of argument text, NULs included
constexpr int32_t KSCRIPT_LINE = 4096;      // longest line in bytes, line end excluded
constexpr int32_t KSCRIPT_SRC = 1 << 20;    // longest script in bytes
constexpr int32_t KSCRIPT_ERR = 256;        // bytes of a parse error message, NUL included
constexpr int32_t KSCRIPT_FIND_MS = 5000;   // how long a named window is waited for
constexpr int32_t KSCRIPT_EXPECT_MS = 5000; // default wait of expect
constexpr int32_t KSCRIPT_POLL_MS = 10;     // period of the driver's looks at windows
constexpr int32_t KSCRIPT_KEY_MS = 1;       // pause after each typed key
constexpr int32_t KSCRIPT_STEP_MS = 5000;   // longest a step may take to be taken
constexpr int32_t KSCRIPT_FRAME = 1 << 20;  // pixels of the largest frame text, expect, shot read

// Exit statuses of a scripted run.
constexpr int KSCRIPT_OK = 0;     // the script ran to its end (or the shell's exit)
constexpr int KSCRIPT_BAD = 2;    // malformed script or command line; nothing ran
constexpr int KSCRIPT_FAILED = 3; // an expect, a window lookup or a shot failed

// Commands.
enum : uint8_t {
  KSC_TYPE = 1, // text into a window
  KSC_KEY,      // one key with modifiers into a window
  KSC_WAIT,     // sleep ms of host time
  KSC_CLOSE,    // the user closes a window
  KSC_SHOT,     // last painted frame of a window to a PNG file
  KSC_TEXT,     // last painted frame of a window as text on standard output
  KSC_EXPECT,   // wait up to ms for text to appear in a window
  KSC_PAUSE,    // time stands still (instruments/kpace.h)
  KSC_STEP,     // one slice or idle sleep, then paused; waits until it is taken
  KSC_SLOW,     // slow motion at 1/ms (1 runs at full speed)
  KSC_RESUME,   // time runs again
  KSC_VIEW,     // opens the scheduler view (program/kview.h)
  KSC_SAY,      // a caption in the view, and on standard output
  KSC_HOLD,     // waits for the learner's Space in the view; at once headless
};

constexpr int32_t KSCRIPT_CONSOLE = -1; // `title` of a command aimed at the console

// One parsed command. Strings live in the script's pool, NUL-terminated.
struct kscmd {
  uint8_t op;    // KSC_*
  int32_t line;  // line number in the script, from 1
  int32_t title; // pool offset of the window's title or "#N"; KSCRIPT_CONSOLE
  int32_t text;  // pool offset: the text (type, expect) or the file name (shot); -1
  uint32_t vk;   // key: host virtual-key code
  uint32_t mods; // key: KM_* modifier and lock bits
  int32_t ms;    // wait: the sleep; expect: the longest wait for the text
};

struct kscript {
  int32_t n;               // commands parsed
  int32_t used;            // bytes of pool in use
  kscmd cmd[KSCRIPT_CMDS]; // in script order
  char pool[KSCRIPT_POOL]; // argument strings
};

// Shows every byte of the NUL-terminated message s outside 32..126 as '?',
// so that a message quoting the script stays one line and sends no control
// sequence (C0 or C1, 0x9b is one) to a terminal.
void kscript_printable(char* s);

// Parses len bytes of script source into s. Returns 0 when every line is
// well formed; otherwise the number of the first malformed line, with a
// one-line message (no line number, no newline) in err, and s is not to be
// played.
int32_t kscript_parse(kscript* s, const char* src, int32_t len, char* err, int32_t cap);

// Reads a script source of at most cap bytes from path ("-": standard
// input). Returns the length, or -1 with a one-line message in err.
int32_t kscript_read(const char* path, char* buf, int32_t cap, char* err, int32_t errcap);

// Plays the script on the calling thread against the running system; returns
// KSCRIPT_OK at its end or KSCRIPT_FAILED after reporting a failure on
// standard error.
int kscript_play(const kscript* s);

// Starts a host thread that plays s and then ends the program with its
// status through kexit. s must stay valid for the rest of the run. Returns 0,
// or -1 when the thread cannot be started.
int kscript_start(const kscript* s);

// Writes a frame of w x h pixels 0x00RRGGBB (at most KSCRIPT_FRAME) to path
// as an 8-bit RGB PNG file, opened with fopen and nothing else. Returns 0, or
// -1 with a one-line message in err. Converts through one static buffer: one caller
// at a time.
int kscript_png(const char* path, const uint32_t* pix, int32_t w, int32_t h, char* err,
                int32_t cap);
