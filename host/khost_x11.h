// The X11 backend: every window on a connection of its own, owned by the
// host thread that created it, as a desktop thread owns its windows. The
// kernel thread reaches a window's thread only through an eventfd (repaint
// and close requests), never through Xlib.
#pragma once

#include "host/khost.h"

extern const khost_ops khost_x11;

// Prepares Xlib for threads and installs the error handlers; then checks that
// the display named by DISPLAY can be opened. Must run before any other Xlib
// call of the process. 0 on success, -1 (nothing printed) when there is no
// display to open. Losing the display later ends the program with status 1.
// Settles the zoom of the windows opened from then on: khost_zoom when it
// is 1..8, else khost_zoom_of_dpi of the screen (Xft.dpi, else its size).
int khost_x11_init();

// The zoom khost_x11_init settled (1 before it ran).
int khost_x11_zoom();

// Host threads started and not yet returned (0 once every window's thread
// has ended); tests wait for it before they take the server away.
int khost_x11_threads();
