// The headless backend: a host without a display. It is the window store
// (host/store/kstore.h) as it is: every window served by its own host
// thread, its paints kept as the frames a screen would show, its keys and
// closes given through the store's calls, which act as the user. It is the
// backend in use until the program's entry starts another.
#pragma once

#include "host/khost.h"

extern const khost_ops khost_headless;
struct khost_backend;
extern const khost_backend khost_headless_row; // its row of the start-up table
