// The backends of the Windows program: the Windows desktop, headless when
// asked. It has no terminal backend (that one draws with chafa and reads
// keys with ncurses).
#include "host/headless/khost_headless.h"
#include "host/khost_start.h"
#include "host/win32/khost_win32.h"

const khost_backend* const khost_backends[] = {&khost_win32_row, &khost_headless_row, nullptr};

const char khost_usage[] =
    "  (no option)     show the windows on the Windows desktop\n"
    "  --zoom N        show every window at N times its size, N from 1 to 8;\n"
    "                  without it the zoom follows each monitor's dots per inch\n"
    "  --headless      run without a display: the windows live in memory, and\n"
    "                  a script (--script) can play them\n";
