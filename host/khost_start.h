// The start-up table of backends. Each backend has one row: its name, the
// option that asks for it, whether it can serve here unasked (a display to
// open, a terminal to take over), how it starts and what it says when it
// cannot, and its operations record. Each operating system's folder lists
// the rows of the backends it builds (host/posix/khost_backends.cc,
// host/win32/khost_backends.cc); the program's entry walks them with
// khost_start and knows no backend by name.
#pragma once
#include <cstddef>

#include "host/khost.h"

struct khost_backend {
  const char* name;   // "x11", "tty", "headless", "win32"
  const char* option; // the command-line option that asks for it ("--tty"), or null
  bool (*here)();     // whether it can serve unasked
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

// The row whose option is `option`; null when no row has it.
const khost_backend* khost_backend_of(const char* option);

// Starts the row that `option` asks for or, with none, the first row that
// can serve here (else the first row, which then says why it cannot), and
// makes it the backend in use. 0, or start's status with its reason in msg.
int khost_start(const char* option, char* msg, size_t cap);
