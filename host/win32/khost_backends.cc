// The backends of the Windows program: the Windows desktop, headless when
// asked. It has no terminal backend (that one draws with chafa and reads
// keys with ncurses); --tty is answered as a bad command line.
#include <cstdio>

#include "host/headless/khost_headless.h"
#include "host/khost_start.h"
#include "host/win32/khost_win32.h"

namespace {

int kw_no_tty(char* msg, size_t cap) {
  snprintf(msg, cap,
           "--tty is not available on Windows: the terminal backend is Linux only; see "
           "kolvar6r --help");
  return 2;
}

bool kw_never() {
  return false;
}

const khost_backend kw_tty_row = {"tty", "--tty", kw_never, kw_no_tty, nullptr};

} // namespace

const khost_backend* const khost_backends[] = {&khost_win32_row, &khost_headless_row, &kw_tty_row,
                                               nullptr};

const char khost_usage[] =
    "  (no option)     show the windows on the Windows desktop\n"
    "  --zoom N        show every window at N times its size, N from 1 to 8;\n"
    "                  without it the zoom follows each monitor's dots per inch\n"
    "  --tty           (Linux only: the terminal backend is not in this program)\n";
