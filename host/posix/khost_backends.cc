// The backends of the Linux program, in the order tried unasked: the X
// display that DISPLAY names, else the terminal on standard input and
// output; headless only when asked.
#include "host/headless/khost_headless.h"
#include "host/khost_start.h"
#include "host/tty/khost_tty.h"
#include "host/x11/khost_x11.h"

const khost_backend* const khost_backends[] = {&khost_x11_row, &khost_tty_row, &khost_headless_row,
                                               nullptr};

const char khost_usage[] =
    "  (no option)     show the windows on the X display that DISPLAY names; with\n"
    "                  DISPLAY unset, in the terminal\n"
    "  --zoom N        show every window at N times its size, N from 1 to 8;\n"
    "                  without it the zoom follows the screen's dots per inch\n"
    "  --tty           show the windows in this terminal (F8 next window, F9 close)\n"
    "  --tty-graphics MODE\n"
    "                  how the terminal draws pictures: blocks, sixel or kitty;\n"
    "                  without it, what the terminal says it can do (blocks\n"
    "                  inside tmux)\n"
    "  --headless      run without a display: the windows live in memory, and\n"
    "                  a script (--script) can play them\n";
