// What the console's files share among themselves: the shell's commands,
// which the command table in kcon_exec.cc names, and the helpers they print
// and act through. Kernel thread only.
#pragma once
#include <cstdint>

#include "console/kcon.h"

struct kwin;

// The console window's record, resolved in kps_cur (the console's space).
kwin* kcon_window(kcon* con);

// Formats one output line (it ends in its own line feed) and prints it.
void kcon_printf(kcon* con, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A slot the listings show and the commands accept: handed out and in use.
bool kcon_in_use(int64_t slot);

// Ends the line being edited as Enter does: the characters before the
// cursor (at most 255) run through the shell and a new prompt follows.
// Leaves the console's space current; shows nothing.
void kcon_enter(kcon* con);

// Ends the process in `slot` at its next turn: the shell's kill and a window
// close request.
void kcon_kill(int32_t slot);

// Listings and screen commands.
void kcon_help(kcon* con);
void kcon_app(kcon* con);
void kcon_ps(kcon* con);
void kcon_wrt(kcon* con);
void kcon_pri(kcon* con);
void kcon_mem(kcon* con);
void kcon_memall(kcon* con);
void kcon_cls(kcon* con);
void kcon_col(kcon* con);
