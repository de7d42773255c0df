// The X11 backend: every window on a connection of its own, owned by the
// host thread that created it, as a desktop thread owns its windows. The
// kernel thread reaches a window's thread only through an eventfd (repaint
// and close requests), never through Xlib.
#pragma once

#include "host/khost.h"

extern const khost_ops khost_x11;
struct khost_backend;
extern const khost_backend khost_x11_row; // its row of the start-up table

constexpr int KHOST_X11_OPEN_MS = 5000;  // bound of opening the display
constexpr int KHOST_X11_NO_CONSOLE = -1; // no slot's window ends the program

// What khost_x11_init found.
enum : int {
  KHOST_X11_OK = 0,
  KHOST_X11_NO_DISPLAY = -1,   // the display cannot be opened
  KHOST_X11_NO_ANSWER = -2,    // the server took the connection and said nothing in time
  KHOST_X11_NO_TRUECOLOR = -3, // no TrueColor visual a window could be shown in
};

// Prepares Xlib for threads and installs the error handlers; then checks that
// the display named by DISPLAY can be opened within KHOST_X11_OPEN_MS and
// offers a visual the windows can use. Must run before any other Xlib call
// of the process. Prints nothing. Settles the zoom of the windows opened
// from then on: khost_zoom when it is 1..8, else khost_zoom_of_dpi of the
// screen (Xft.dpi, else its size), cut to the largest at which the console
// fits the screen.
//
// A window's connection that fails alone (its client killed), or a window
// that another client destroys, ends that window after one KH_CLOSE to its
// procedure, as if the user had closed it. The window of slot `console` is the one the
// system cannot run without: when its connection fails, or its window is
// destroyed by another client, the program ends with one line and status 1,
// as it does when the display itself is lost.
int khost_x11_init(int console = KHOST_X11_NO_CONSOLE);

// The zoom khost_x11_init settled (1 before it ran).
int khost_x11_zoom();

// The largest zoom at which the console fits the screen khost_x11_init
// found (khost_zoom_fit); a zoom asked for beyond it is obeyed all the same.
int khost_x11_zoom_fit();

// Host threads started and not yet returned (0 once every window's thread
// has ended); tests wait for it before they take the server away.
int khost_x11_threads();
