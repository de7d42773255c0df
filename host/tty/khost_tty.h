// The terminal backend: the windows of the headless backend, shown on a
// text terminal and fed from its keyboard. A window of text on the font's
// grid (the console's, the monitor's) is shown as its character cells
// (khost_text_cells); every other window as a picture in true-colour half
// blocks, kitty images or sixels (--tty-graphics, else as the terminal answers). A status line
// names the open windows and the host keys: F8 gives the keys to the next window (Shift+F8 the
// previous one), F9 closes the window that has them, as a window's close button does.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/khost.h"

extern const khost_ops khost_tty;
struct khost_backend;
extern const khost_backend khost_tty_row; // its row of the start-up table

// Takes over the terminal on in_fd and out_fd: raw keys, the alternate
// screen, no cursor, and the terminal thread that draws and reads keys. The
// terminal is given back as it was found on every end of the program
// (kexit), including SIGINT, SIGTERM, SIGQUIT and a hang-up, which end it
// through kexit too, and while SIGTSTP has stopped the program. Call once,
// on the main thread: every other thread is born with the terminal's
// signals blocked (khost_signals_fd), and here they are blocked in the main
// thread too. khost_text_cells must be filled first: the console's
// geometry is copied from it. 0 on success; -1 with the reason in err (at
// most cap bytes) when there is no usable terminal (not a terminal, TERM
// not set, a type the terminal database does not know or that cannot move
// the cursor; nothing is written to it then), or when that geometry is
// unset or larger than the backend holds.
int khost_tty_init(int in_fd, int out_fd, char* err, size_t cap);

// What a terminal key is to the system: a key-down of `vk` with `mods`
// (KM_* bits), or one of the host keys.
enum : int32_t { KTTY_NONE = 0, KTTY_KEY, KTTY_NEXT, KTTY_PREV, KTTY_CLOSE };
struct ktty_key {
  int32_t kind;  // KT_*
  uint32_t vk;   // KTTY_KEY: virtual-key code
  uint32_t mods; // KTTY_KEY: KM_* bits
};

// The meaning of one ncurses key code (a byte, KEY_*, or an extended key
// whose terminfo name is `name`), with Alt held when `alt` (the key came
// after an Escape).
ktty_key khost_tty_key(int code, const char* name, bool alt);
