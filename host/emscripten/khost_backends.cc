// The backends of the browser's program, in the order tried unasked: the
// page's windows; headless only when asked. A browser has no terminal to
// take over; --tty is answered as a bad command line.
#include <cstdio>

#include "host/headless/khost_headless.h"
#include "host/khost_start.h"
#include "host/web/khost_web.h"

namespace {

int kem_no_tty(char* msg, size_t cap) {
  snprintf(msg, cap, "--tty is not available in the browser; see kolvar6r --help");
  return 2;
}

bool kem_never() {
  return false;
}

const khost_backend kem_tty_row = {"tty", "--tty", kem_never, kem_no_tty, nullptr};

} // namespace

const khost_backend* const khost_backends[] = {&khost_web_row, &khost_headless_row, &kem_tty_row,
                                               nullptr};

const char khost_usage[] = "  (no option)     show the windows as windows of the web page\n";
