// Virtual windows: a process's pixel buffer and key ring, shown by a host
// window on a host thread of its own.
#pragma once
#include <atomic>
#include <cstdint>

#include "host/khost.h"

constexpr int KWIN_N = KHOST_VIEW_SLOT; // the system's window slots; the host has one more
constexpr int KWIN_RING = 1024;         // key ring words; holds at most 1023 events
constexpr int32_t KWIN_RING_MASK = KWIN_RING - 1;
static_assert((KWIN_RING & KWIN_RING_MASK) == 0, "the key ring size is a power of two");
constexpr int KWIN_TITLE = KHOST_TITLE; // title bytes, NUL included
constexpr uint8_t KWIN_OPEN = 1;
constexpr uint8_t KWIN_CLOSED = 2;          // the host thread has ended
constexpr int32_t KWIN_CLOSING = INT32_MIN; // owner bit 31: kwin_close has begun
constexpr int32_t KWIN_CLOSE_POLL_MS = 128;
constexpr int32_t KWIN_NO_SLOT = -1; // kwin_open with every slot taken; never a handle

// Key event word: code in bits 0-15, the host's KM_* modifier bits above.
constexpr uint32_t KEV_CLOSE = 0xFF000000; // OR the owner tag: a close request

// Event codes of the special keys.
constexpr uint32_t KK_PGUP = 0x1020;
constexpr uint32_t KK_PGDN = 0x1021;
constexpr uint32_t KK_END = 0x1022;
constexpr uint32_t KK_HOME = 0x1023;
constexpr uint32_t KK_LEFT = 0x1024;
constexpr uint32_t KK_RIGHT = 0x1025;
constexpr uint32_t KK_UP = 0x1026;
constexpr uint32_t KK_DOWN = 0x1027;
constexpr uint32_t KK_INS = 0x1028;
constexpr uint32_t KK_DEL = 0x1029;

// The host's description of a pixel buffer: 32 bits a pixel, rows top-down
// (negative height), uncompressed.
struct kbmi {
  int32_t size;                                              // 40
  int32_t width;                                             // pixels per row
  int32_t height;                                            // -rows
  int16_t planes;                                            // 1
  int16_t bit_count;                                         // 32
  int32_t compression;                                       // 0, uncompressed
  int32_t image_size, x_ppm, y_ppm, clr_used, clr_important; // 0
  uint32_t colours[1];                                       // 0
};

// The window record, a block of the owner's memory space. The kernel thread
// writes every field before the host thread starts; after that each field has
// one writer at a time (kwin.cc).
struct kwin {
  char title[KWIN_TITLE];      // "#<slot> <name>", at most 63 chars; also the class name
  int32_t width;               // pixels per row
  int32_t height;              // rows
  uint32_t* pix;               // width x height pixels 0x00RRGGBB, a kmlc0 block
  int32_t slot;                // window slot 0..15
  uint32_t keys[KWIN_RING];    // key events; written by host threads
  std::atomic<int32_t> key_w;  // next write position; host threads publish after the word
  std::atomic<int32_t> key_r;  // next read position; kernel thread
  std::atomic<int32_t> owner;  // owner tag; bit 31 once kwin_close has begun
  int64_t shown_us;            // kernel time of the last show
  std::atomic<uint8_t> wstate; // KWIN_OPEN, or KWIN_CLOSED written last by the host thread
  uint8_t rop;                 // raster operation of clipped drawing, KROP_*
  std::atomic<khwnd> hwnd;     // host window, written once by the host thread
  const void* hinst;           // module instance the class is registered with
  kbmi bmi;                    // description of pix for the host
};

// The size the memory space's listing shows for a window record, on hosts
// of 64-bit pointers (the browser's WebAssembly has 32-bit ones).
static_assert(sizeof(void*) != 8 || sizeof(kwin) == 4272, "the window record keeps its size");

extern std::atomic<kwin*> kwin_tbl[KWIN_N];  // the record in each slot, or null
extern std::atomic<khwnd> kwin_hwnd[KWIN_N]; // the host window of each slot
// Whether kwin_close has begun on the window of each slot (a negative owner
// tag alone is no close); set by the kernel thread, cleared at open, read by
// the slot's host thread. Kept outside the record, whose size is fixed.
extern std::atomic<bool> kwin_closing_tbl[KWIN_N];
extern const char kwin_hinst[]; // this program's module instance

// Kernel thread, inside a step (kps_cur = the owner's space) or teardown.
int32_t kwin_open(int32_t width, int32_t height, const char* name, int32_t owner);
void kwin_flush(kwin* win);
void kwin_flush_ms(kwin* win, uint32_t ms);
void kwin_close(int32_t handle);
// What a close does first: from now on a close of the host window is carried
// out at once, and a host window that its thread has yet to create is closed
// as soon as it exists.
void kwin_closing(kwin* win);
uint32_t kwin_getkey(kwin* win);
uint32_t kwin_peekkey(kwin* win);

// Host side (kwin_host.cc).
int kwin_host(kwin* rec); // host thread entry: 0 after a normal run, 1 on failure
intptr_t kwin_proc(khwnd win, uint32_t msg, uintptr_t first, intptr_t second);
// Pushes a word into the window's ring: the position it was written to, or
// KWIN_FULL (the word dropped) when the ring is full. Slot 0's ring takes
// words from every host thread and its pushes are serialised; any other
// ring has one producer at a time.
constexpr int32_t KWIN_FULL = -1;
int32_t kwin_push_at(kwin* win, uint32_t word);
inline bool kwin_push(kwin* win, uint32_t word) {
  return kwin_push_at(win, word) != KWIN_FULL;
}

// Forgets every slot (tests between cases; the records belong to spaces).
void kwin_reset();
