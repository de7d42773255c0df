// kmlc0: the system's only allocator. 84 size classes from 4 bytes to 16 MiB,
// one free list per class refilled from the host heap in chunks of about
// 64 KiB. Blocks carry no header: the caller states the size when it frees.
// Chunks are never given back. Kernel thread only.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>

constexpr int kmlc0_ncls = 84;
constexpr int32_t KMLC0_CHUNK = 65536; // bytes a refill aims for

// Block sizes in ascending order: 4..32 in steps of 4, then 5p/4, 6p/4, 7p/4
// and 2p for every power of two p from 32 to 8388608.
extern const int32_t kmlc0_sizes[kmlc0_ncls];

// One size class.
struct Kppol0 {
  int32_t size;      // block size: the table entry, at least the size of the free link
  int32_t batch;     // blocks per refill: KMLC0_CHUNK / size, at least 1
  void* free;        // first free block; a free block's first word links to the next
  int32_t allocated; // blocks ever obtained from the host heap; never decreases
  int32_t used;      // blocks handed out and not yet returned
};

extern Kppol0 kmlc0_cls[kmlc0_ncls];
extern int32_t kmlc0_last_size; // one-entry lookup cache: last size looked up
extern int32_t kmlc0_last_cls;  // and its class

// Requests up to this many bytes find their class in one table look-up; the
// rest search the size table.
constexpr int32_t KMLC0_SMALL = 1024;
// Class of every request up to KMLC0_SMALL bytes, indexed by (size + 3) / 4:
// the classes are multiples of 4, so sizes 4q - 3 to 4q share the class of 4q.
extern const std::array<uint8_t, KMLC0_SMALL / 4 + 1> kmlc0_small_cls;

void kmlc0_init();
int kmlc0_class_search(int32_t size);
void* Kppol0_refill(Kppol0* rec);
void Kppol0_init(Kppol0* rec, int32_t size);

// Smallest class that holds size; fatal above 16 MiB. Sizes of 0 or less
// take the smallest class. The allocator's hot path, so it is inline. A
// size the table covers goes straight to it, hit or miss: the table is as
// quick as comparing with the cache, and the lookup leaves the cache as a
// hit would. Larger sizes try the cache first (kmlc0_class_search).
inline int kmlc0_class(int32_t size) {
  uint32_t q = uint32_t(size) + 3; // sizes -3 to KMLC0_SMALL: 0 to KMLC0_SMALL + 3
  if (q > uint32_t(KMLC0_SMALL) + 3) [[unlikely]]
    return kmlc0_class_search(size);
  uint32_t r = kmlc0_small_cls[q >> 2];
  kmlc0_last_size = size;
  kmlc0_last_cls = int32_t(r);
  return int32_t(r);
}

inline void* Kppol0_get(Kppol0* rec) {
  void* b = rec->free;
  if (!b) [[unlikely]]
    return Kppol0_refill(rec);
  __builtin_memcpy(&rec->free, b, sizeof(void*));
  rec->used++;
  return b;
}

inline void Kppol0_put(Kppol0* rec, void* block) {
  __builtin_memcpy(block, &rec->free, sizeof(void*));
  rec->free = block;
  rec->used--;
}

// The class is never negative; an unsigned index spares the sign extension.
inline void* kmlc0_alloc(int32_t size) {
  return Kppol0_get(&kmlc0_cls[uint32_t(kmlc0_class(size))]);
}
inline void kmlc0_free(void* block, int32_t size) {
  Kppol0_put(&kmlc0_cls[uint32_t(kmlc0_class(size))], block);
}

void* kmlc0_realloc(void* block, int32_t old_size, int32_t new_size);
int32_t kmlc0_size(int32_t size); // the block size a request of size receives
void kmlc0_rpt(FILE* out);
