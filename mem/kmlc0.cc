#include "mem/kmlc0.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "host/kfatal.h"

namespace {

constexpr std::array<int32_t, kmlc0_ncls> make_sizes() {
  std::array<int32_t, kmlc0_ncls> s{};
  int i = 0;
  for (int32_t b = 4; b <= 32; b += 4) s[i++] = b;
  for (int32_t p = 32; p <= 8388608; p *= 2) {
    s[i++] = 5 * p / 4;
    s[i++] = 6 * p / 4;
    s[i++] = 7 * p / 4;
    s[i++] = 2 * p;
  }
  return s;
}

constexpr std::array<int32_t, kmlc0_ncls> sizes = make_sizes();
static_assert(sizes[20] == 320 && sizes[83] == 16777216);

// Every chunk taken from the host heap starts with a link to the previous
// one, ahead of its blocks, so that a new kmlc0_init (tests boot many times
// in one process) can give the old chunks back. The blocks themselves carry
// no header.
struct chunk {
  chunk* older;
  void* pad; // keeps the blocks 16-byte aligned
};
chunk* chunks;

void set_next(void* block, void* n) {
  std::memcpy(block, &n, sizeof n);
}

} // namespace

const int32_t kmlc0_sizes[kmlc0_ncls] = {
#define S(i) sizes[i]
    S(0),  S(1),  S(2),  S(3),  S(4),  S(5),  S(6),  S(7),  S(8),  S(9),  S(10), S(11),
    S(12), S(13), S(14), S(15), S(16), S(17), S(18), S(19), S(20), S(21), S(22), S(23),
    S(24), S(25), S(26), S(27), S(28), S(29), S(30), S(31), S(32), S(33), S(34), S(35),
    S(36), S(37), S(38), S(39), S(40), S(41), S(42), S(43), S(44), S(45), S(46), S(47),
    S(48), S(49), S(50), S(51), S(52), S(53), S(54), S(55), S(56), S(57), S(58), S(59),
    S(60), S(61), S(62), S(63), S(64), S(65), S(66), S(67), S(68), S(69), S(70), S(71),
    S(72), S(73), S(74), S(75), S(76), S(77), S(78), S(79), S(80), S(81), S(82), S(83),
#undef S
};

namespace {

constexpr std::array<uint8_t, KMLC0_SMALL / 4 + 1> make_small() {
  std::array<uint8_t, KMLC0_SMALL / 4 + 1> t{};
  for (int32_t q = 0; q <= KMLC0_SMALL / 4; q++) {
    uint8_t c = 0;
    while (sizes[c] < q * 4) c++;
    t[q] = c;
  }
  return t;
}

} // namespace

constexpr std::array<uint8_t, KMLC0_SMALL / 4 + 1> kmlc0_small_cls = make_small();

Kppol0 kmlc0_cls[kmlc0_ncls];
int32_t kmlc0_last_size;
int32_t kmlc0_last_cls;

void Kppol0_init(Kppol0* rec, int32_t size) {
  // A free block holds the link to the next one, so no block is smaller
  // than a pointer.
  rec->size = size < int32_t(sizeof(void*)) ? int32_t(sizeof(void*)) : size;
  rec->batch = KMLC0_CHUNK / rec->size;
  if (rec->batch < 1) rec->batch = 1;
  rec->free = nullptr;
  rec->allocated = 0;
  rec->used = 0;
}

// The free list is empty: cut a new chunk into blocks, linked in ascending
// address order, and hand out its first.
void* Kppol0_refill(Kppol0* rec) {
  size_t bytes = size_t(rec->size) * size_t(rec->batch);
  chunk* c = static_cast<chunk*>(std::malloc(sizeof(chunk) + bytes));
  if (!c) fatal("Kppol0: out of memory");
  c->older = chunks;
  chunks = c;
  char* first = reinterpret_cast<char*>(c + 1);
  for (int32_t i = rec->batch - 1; i >= 0; i--) {
    char* b = first + size_t(i) * size_t(rec->size);
    set_next(b, rec->free);
    rec->free = b;
  }
  rec->allocated += rec->batch;
  return Kppol0_get(rec);
}

void kmlc0_init() {
  while (chunks) {
    chunk* older = chunks->older;
    std::free(chunks);
    chunks = older;
  }
  for (int i = 0; i < kmlc0_ncls; i++) Kppol0_init(&kmlc0_cls[i], kmlc0_sizes[i]);
  kmlc0_last_size = 0;
  kmlc0_last_cls = 0;
}

int kmlc0_class_search(int32_t size) {
  if (size == kmlc0_last_size) return kmlc0_last_cls;
  int r = 0;
  if (kmlc0_sizes[0] < size) {
    if (kmlc0_sizes[kmlc0_ncls - 1] < size) fatal("kmlc0: too large size: s=%d", size);
    // kmlc0_sizes[lo] < size <= kmlc0_sizes[hi] throughout; runs of similar
    // sizes start from a window around the previous result.
    int lo = 0, hi = kmlc0_ncls - 1, c = kmlc0_last_cls;
    if (c - 4 > 0 && kmlc0_sizes[c - 4] < size) lo = c - 4;
    if (c + 4 < kmlc0_ncls - 1 && kmlc0_sizes[c + 4] >= size) hi = c + 4;
    while (hi - lo >= 2) {
      int mid = lo + (hi - lo) / 2;
      bool up = kmlc0_sizes[mid] >= size;
      hi = up ? mid : hi;
      lo = up ? lo : mid;
    }
    r = hi;
  }
  kmlc0_last_size = size;
  kmlc0_last_cls = r;
  return r;
}

// Copies at most the new size, so that a shrink into a smaller class stays
// inside the new block.
void* kmlc0_realloc(void* block, int32_t old_size, int32_t new_size) {
  int co = kmlc0_class(old_size);
  int cn = kmlc0_class(new_size);
  if (co == cn) return block;
  void* nb = Kppol0_get(&kmlc0_cls[cn]);
  int32_t n = old_size < new_size ? old_size : new_size;
  if (n > 0) std::memcpy(nb, block, size_t(n));
  Kppol0_put(&kmlc0_cls[co], block);
  return nb;
}

int32_t kmlc0_size(int32_t size) {
  return kmlc0_cls[kmlc0_class(size)].size;
}

void kmlc0_rpt(FILE* out) {
  long long used = 0, allocated = 0;
  for (const Kppol0& c : kmlc0_cls) {
    if (c.allocated == 0) continue;
    std::fprintf(out, "kmlc0_rpt: s=0x%08x u/a=%06d/%06d\n", unsigned(c.size), c.used, c.allocated);
    used += (long long)c.size * c.used;
    allocated += (long long)c.size * c.allocated;
  }
  std::fprintf(out, "kmlc0_rpt: u/a=%lld/%lld\n", used, allocated);
}
