// A window's last painted frame, kept for a script's eyes by the desktop
// backends (X11, Win32) once a script drives them: a host-side buffer grown
// to the window's size once. The caller guards it with the window's lock.
#pragma once
#include <cstdint>

struct khost_kept {
  uint32_t* pix;  // null until the first kept paint
  int32_t cap;    // pixels pix holds
  int32_t w, h;   // the frame's size
  int64_t paints; // paints kept since the window was made
};

// Keeps the w x h frame at pix; a frame there is no memory for is not kept.
void khost_keep(khost_kept* k, const uint32_t* pix, int32_t w, int32_t h);

// The driver's frame: copies the kept frame into out when it holds at most
// cap pixels, sets *w and *h, and returns the paints kept (0: none yet).
int64_t khost_kept_copy(const khost_kept* k, uint32_t* out, int32_t cap, int32_t* w, int32_t* h);
