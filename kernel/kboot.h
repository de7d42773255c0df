// The two ends of a process's life as the kernel sees them: the boot that
// creates the console, and the teardown of an ended process.
#pragma once
#include <cstdint>

#include "kernel/kproc.h"

// What the boot and the teardown call in the layers above the kernel: the
// console process they create and tell of each end, and the window a
// teardown closes. The one record is defined by the console (kcon_boot.cc),
// so the kernel reaches up through this header alone.
struct kboot_above {
  int32_t con_size;                  // bytes of the console's context
  const kstep* con_steps;            // the console's step table
  void (*notice)(const char* text);  // prints a termination notice on the console
  void (*win_close)(int32_t handle); // closes a window of kps_cur's space
};
extern const kboot_above kboot_links;

// Boot without entering the dispatcher: allocator, process table, the console
// in slot 0, the ready queue holding it. kmain calls it, and so do tests.
void kboot();

// Gives back everything the ended process in `slot` owned (window, memory,
// slot) and prints its termination notice. Called by the dispatcher only.
void kproc_teardown(int32_t slot);
