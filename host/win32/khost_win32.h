// The Win32 backend: every window a real USER32 window, created by the host
// thread that serves it and painted with GDI32's SetDIBitsToDevice. The
// kernel thread reaches a window only through InvalidateRect + UpdateWindow
// (the synchronous repaint) and PostMessageA(WM_CLOSE). Only host/win32/
// includes <windows.h>, through its kw_windows.h; the Windows program's
// time, threads, ends, standard I/O and PNG encoder live beside it, one file
// each.
#pragma once

#include "host/khost.h"

extern const khost_ops khost_win32;
struct khost_backend;
extern const khost_backend khost_win32_row; // its row of the start-up table

// Host threads started and not yet returned (0 once every window's thread
// has ended).
int khost_win32_threads();
