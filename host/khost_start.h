// The start-up table of backends. Each backend has one row: its name, the
// option that asks for it, the further options it reads itself, whether it
// can serve here unasked (a display to open, a terminal to take over), how
// it starts and what it says when it cannot, and its operations record.
// Each operating system's folder lists the rows of the backends it builds
// (host/posix/khost_backends.cc, host/win32/khost_backends.cc,
// host/emscripten/khost_backends.cc); the program's entry hands the table
// every option it does not know itself, and knows no backend by name.
#pragma once
#include <cstddef>

#include "host/khost.h"

// What a row's parse says of argv[*i].
enum : int { KHOST_OPT_NONE = 0, KHOST_OPT_TAKEN, KHOST_OPT_BAD };

struct khost_backend {
  const char* name;   // "x11", "tty", "headless", "win32", "web"
  const char* option; // the command-line option that asks for it ("--tty"), or null
  // Its own further options, or null for none: when argv[*i] is one of
  // them, takes it (and its value, moving *i past it) and returns
  // KHOST_OPT_TAKEN; KHOST_OPT_NONE when it is none of them; KHOST_OPT_BAD
  // with a one-line reason in msg (cap bytes) when its value is wrong.
  int (*parse)(int argc, char** argv, int* i, char* msg, size_t cap);
  bool (*here)(); // whether it can serve unasked
  // Gets the backend ready before the boot: 0, or the exit status with a
  // one-line reason in msg (cap bytes), said as the program's own.
  int (*start)(char* msg, size_t cap);
  const khost_ops* ops;
};

// The rows in the order tried unasked, the desktop's first; null-terminated.
extern const khost_backend* const khost_backends[];

// The usage lines of the backends, for --help.
extern const char khost_usage[];

// What the screen backends say when there is nothing to show the windows on.
constexpr const char KHOST_NO_SCREEN[] =
    "set DISPLAY to an X server, or run with --headless --script FILE";

// Whether the argument `a` is the option `name` ("--zoom") or "name=VALUE".
bool khost_opt_is(const char* a, const char* name);
// The value of the option at argv[*i], written as "NAME VALUE" (moving *i
// to the value) or "NAME=VALUE"; null when there is none.
const char* khost_opt_value(int argc, char** argv, int* i);

// Reads argv[*i] when it is a backend's: the option that asks for a row
// (which it then chooses), or one of a row's own options. KHOST_OPT_NONE
// when it belongs to no row; KHOST_OPT_BAD with the reason in msg when it
// asks for a second row, or a row's parse refuses it.
int khost_option(int argc, char** argv, int* i, char* msg, size_t cap);

// The row the options asked for or, with none, the first row that can serve
// here (else the first row, which then says why it cannot).
const khost_backend* khost_chosen();

// Starts khost_chosen() and makes it the backend in use. 0, or start's
// status with its reason in msg.
int khost_start(char* msg, size_t cap);
