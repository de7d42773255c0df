// The Win32 backend: every window a real USER32 window, created by the host
// thread that serves it and painted with GDI32's SetDIBitsToDevice. The
// kernel thread reaches a window only through InvalidateRect + UpdateWindow
// (the synchronous repaint) and PostMessageA(WM_CLOSE). This backend's file
// is the only one of the system that includes <windows.h>; on Windows it
// also holds the time source, the host threads (CreateThread) and the PNG
// writer (the Windows Imaging Component).
#pragma once

#include "host/khost.h"

extern const khost_ops khost_win32;

// Host threads started and not yet returned (0 once every window's thread
// has ended).
int khost_win32_threads();

// The program is a GUI-subsystem program, so that a double click opens no
// console. Started from a terminal, it joins that terminal's console: every
// standard stream the parent did not hand over (redirected) is reopened on
// it, so messages on standard error reach the terminal. Call first in main.
void khost_win32_stdio();

// The end's bound (host/kfatal.cc): `seconds` from now a watching thread
// ends the process with `status` (TerminateProcess, which no lock held by a
// blocked thread can stop), unless a later call has replaced the bound.
void khost_win32_exit_bound(int status, unsigned seconds);

// A thread that must not return, parked until the process ends.
[[noreturn]] void khost_win32_park();
