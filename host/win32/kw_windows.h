// <windows.h> as the Windows program includes it, after the system's own
// headers: it defines the VK_* names as macros of the same values that
// host/khost.h gives as constants. Private to host/win32/.
#pragma once
#include "host/khost.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
