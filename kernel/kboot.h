// The two ends of a process's life as the kernel sees them: the boot that
// creates the console, and the teardown of an ended process.
#pragma once
#include <cstdint>

// Boot without entering the dispatcher: allocator, process table, the console
// in slot 0, the ready queue holding it. kmain calls it, and so do tests.
void kboot();

// Gives back everything the ended process in `slot` owned (window, memory,
// slot) and prints its termination notice. Called by the dispatcher only.
void kproc_teardown(int32_t slot);
