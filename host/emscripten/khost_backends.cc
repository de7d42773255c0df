// The backends of the browser's program, in the order tried unasked: the
// page's windows; headless only when asked. A browser has no terminal to
// take over.
#include "host/headless/khost_headless.h"
#include "host/khost_start.h"
#include "host/web/khost_web.h"

const khost_backend* const khost_backends[] = {&khost_web_row, &khost_headless_row, nullptr};

const char khost_usage[] =
    "  (no option)     show the windows as windows of the web page\n"
    "  --headless      run without a display: the windows live in memory, and\n"
    "                  a script (--script) can play them\n";
