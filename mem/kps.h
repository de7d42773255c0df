// Process memory spaces: a growable table of entries, each recording one
// kmlc0 block on a process's behalf, addressed by handles that carry a
// generation so that a stale handle resolves to nothing. Kernel thread only.
#pragma once
#include <cstdint>

struct kps_entry {
  void* ptr;    // the block; while free, its first 32 bits link to the next free entry
  uint8_t gen;  // 0 when first handed out, +1 (mod 256) at each free
  uint8_t cls;  // size class 0..83; KPS_FREE free or reserved; 240..254 not owned
  int32_t size; // size the block was requested with
  int32_t tag;  // caller's value; every caller passes -1
};

constexpr uint8_t KPS_FREE = 255;      // free or reserved entry
constexpr uint8_t KPS_OWNED_MAX = 239; // classes up to this are owned and swept
constexpr int32_t KPS_GROW = 16;       // entries added when the table is full

// The space record. The last four fields form a kipol0 descriptor over items.
struct kps {
  kps_entry* items;  // the handle table, a kmlc0 block of cap entries
  int32_t esize;     // sizeof(kps_entry)
  int32_t free_head; // first free entry, 0 when none
  int32_t fresh;     // next entry never handed out ("ps.sz")
  int32_t cap;       // entries in the table
};

// A handle is index << 8 | gen; the index is the handle shifted right by 8.
inline int32_t kps_index(int32_t handle) {
  return handle >> 8;
}

// The space of the process whose step is running; each step sets it.
extern kps* kps_cur;

void kps_init2(kps* space, int32_t cap, int32_t reserved);
int32_t kps_take(kps* space);
int32_t kps_a2(kps* space, int32_t size, int32_t tag);
void kps_f2(kps* space, int32_t handle);    // ignores a stale handle
void* kps_get2(kps* space, int32_t handle); // null for a stale or foreign handle
void kps_destroy(kps* space);
