// kmlc0: the system's only allocator. 84 size classes from 4 bytes to 16 MiB,
// one free list per class refilled from the host heap in chunks of about
// 64 KiB. Blocks carry no header: the caller states the size when it frees.
// Chunks are never given back. Kernel thread only.
#pragma once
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

void kmlc0_init();
int kmlc0_class(int32_t size); // smallest class that holds size; fatal above 16 MiB
void* kmlc0_alloc(int32_t size);
void kmlc0_free(void* block, int32_t size);
void* kmlc0_realloc(void* block, int32_t old_size, int32_t new_size);
int32_t kmlc0_size(int32_t size); // the block size a request of size receives
void kmlc0_rpt(FILE* out);

void Kppol0_init(Kppol0* rec, int32_t size);
void* Kppol0_get(Kppol0* rec);
void Kppol0_put(Kppol0* rec, void* block);
