// The X11 backend's row of the start-up table: it serves wherever DISPLAY
// names a display, and says why when that display cannot show the windows,
// or warns when the zoom asked for makes the console larger than the screen.
#include <cstdio>
#include <cstdlib>

#include "host/khost_start.h"
#include "host/x11/khost_x11.h"

namespace {

bool kx_here() {
  const char* d = getenv("DISPLAY");
  return d != nullptr && d[0] != 0;
}

// Slot 0 holds the console's window, which opens first.
int kx_start(char* msg, size_t cap) {
  if (!kx_here()) {
    snprintf(msg, cap, "no display: %s", KHOST_NO_SCREEN);
    return 2;
  }
  const char* d = getenv("DISPLAY");
  int r = khost_x11_init(0);
  if (r == KHOST_X11_OK && khost_x11_zoom() > khost_x11_zoom_fit())
    fprintf(stderr, "kolvar6r: warning: at --zoom %d the console is larger than the screen\n",
            khost_x11_zoom());
  if (r == KHOST_X11_OK) return 0;
  if (r == KHOST_X11_NO_ANSWER)
    snprintf(msg, cap, "the X display \"%s\" did not answer within %d s: %s", d,
             KHOST_X11_OPEN_MS / 1000, KHOST_NO_SCREEN);
  else if (r == KHOST_X11_NO_TRUECOLOR)
    snprintf(msg, cap,
             "the X display \"%s\" has no TrueColor visual (default, or 24-bit) to show the "
             "windows in: %s",
             d, KHOST_NO_SCREEN);
  else
    snprintf(msg, cap, "cannot open the X display \"%s\": %s", d, KHOST_NO_SCREEN);
  return 2;
}

} // namespace

const khost_backend khost_x11_row = {"x11", nullptr, nullptr, kx_here, kx_start, &khost_x11};
