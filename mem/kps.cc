/*
 * Tracks kmlc0 blocks in a growable table so that one sweep can return those a space still owns.
 * kps_a2 fills a recycled or fresh entry and returns a handle, which kps_get2 and kps_f2 check by
 * index and generation. kps_init2 must come first.
 */
#include "mem/kps.h"

#include <cstring>

#include "host/kfatal.h"
#include "mem/kmlc0.h"

kps* kps_cur;

namespace {

int32_t link_of(const kps_entry* e) {
  int32_t n;
  std::memcpy(&n, e, sizeof n);
  return n;
}

void set_link(kps_entry* e, int32_t n) {
  std::memcpy(e, &n, sizeof n);
}

// The entry a handle names, or null when its index was never handed out.
// Every handle comes from kps_a2 of the same space; anything else resolves
// to nothing rather than to memory outside the table.
kps_entry* entry_of(kps* space, int32_t handle) {
  int32_t i = kps_index(handle);
  if (i < 0 || i >= space->fresh) return nullptr;
  kps_entry* e = &space->items[i];
  return e->gen == uint8_t(handle) ? e : nullptr;
}

} // namespace

void kps_init2(kps* space, int32_t cap, int32_t reserved) {
  space->esize = sizeof(kps_entry);
  // Link 0 ends the free list, so entry 0 has to be a reserved one.
  space->free_head = 0;
  space->fresh = reserved;
  space->cap = cap;
  space->items = static_cast<kps_entry*>(kmlc0_alloc(cap * space->esize));
  for (int32_t i = 0; i < reserved; i++) space->items[i].cls = KPS_FREE;
}

int32_t kps_take(kps* space) {
  if (space->free_head == 0 && space->fresh >= space->cap) {
    space->items = static_cast<kps_entry*>(kmlc0_realloc(space->items, space->cap * space->esize,
                                                         (space->cap + KPS_GROW) * space->esize));
    space->cap += KPS_GROW;
  }
  int32_t i;
  if (space->free_head != 0) {
    i = space->free_head;
    space->free_head = link_of(&space->items[i]);
  } else {
    i = space->fresh++;
    // A recycled entry keeps its generation instead, so old handles stay stale until the count
    // wraps.
    space->items[i].gen = 0;
  }
  space->items[i].cls = KPS_FREE;
  return i;
}

int32_t kps_a2(kps* space, int32_t size, int32_t tag) {
  int32_t i = kps_take(space);
  // Looked up only after kps_take, which may move the table.
  kps_entry* e = &space->items[i];
  e->size = size;
  e->cls = uint8_t(kmlc0_class(size));
  e->ptr = Kppol0_get(&kmlc0_cls[e->cls]);
  e->tag = tag;
  // Index 3 with generation 2 gives 770; 770 >> 8 is 3 and the low byte is 2.
  return i * 256 + e->gen;
}

void kps_f2(kps* space, int32_t handle) {
  kps_entry* e = entry_of(space, handle);
  if (!e) return;
  if (e->cls == KPS_FREE) fatal("kps_f2: free null pointer");
  if (e->cls <= KPS_OWNED_MAX) Kppol0_put(&kmlc0_cls[e->cls], e->ptr);
  e->cls = KPS_FREE;
  e->gen++;
  // Overwrites part of ptr, so the block must already be back in its class.
  set_link(e, space->free_head);
  space->free_head = kps_index(handle);
}

void* kps_get2(kps* space, int32_t handle) {
  kps_entry* e = entry_of(space, handle);
  return e ? e->ptr : nullptr;
}

void kps_destroy(kps* space) {
  for (int32_t i = 0; i < space->fresh; i++) {
    kps_entry* e = &space->items[i];
    if (e->cls <= KPS_OWNED_MAX) Kppol0_put(&kmlc0_cls[e->cls], e->ptr);
  }
  // The table goes first, since freeing the space overwrites its items field with a free link.
  kmlc0_free(space->items, space->cap * space->esize);
  kmlc0_free(space, sizeof(kps));
}
