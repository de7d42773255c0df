// The console: process 0, a 40 x 20 text terminal in a 320 x 320 window, its
// line editor and its shell. Kernel thread only.
#pragma once
#include <cstdint>

#include "display/kgr.h"
#include "kernel/kspawn.h"

constexpr int32_t KCON_COLS = 40;
constexpr int32_t KCON_ROWS = 20;
constexpr int32_t KCON_LINE = 256; // line buffer: 255 characters and the terminating zero
constexpr int32_t KCON_W = KCON_COLS * KGR_CW;
constexpr int32_t KCON_H = KCON_ROWS * KGR_CH;
constexpr int32_t KCON_TAG = 256; // slot 0, generation 1: never matches the console
constexpr int32_t KCON_POLL_MS = 20;

// The console's context.
struct kcon {
  kctx head;            // pool, pcb
  int32_t cols;         // text columns: 40
  int32_t rows;         // text rows: 20
  int32_t col;          // cursor column; no upper bound, text past 40 is clipped
  int32_t row;          // cursor row, 0..rows-1
  uint32_t fg;          // glyph colour
  uint32_t bg;          // cell background, clearing and scrolled-in rows
  int32_t in_col;       // screen column where the typed line begins
  char line[KCON_LINE]; // the line being edited
  int32_t win;          // console window handle
};

extern const kstep kcon_steps[2]; // kcon_start, kcon_input

void kcon_puts(kcon* con, const char* text); // one line fragment and its line feeds
void kcon_newline(kcon* con);
int32_t kcon_start(kctx* ctx, int32_t arg); // step 0
int32_t kcon_input(kctx* ctx, int32_t arg); // step 1
void kcon_notice(const char* text);         // from the kernel, between steps
void kcon_exec(kcon* con);                  // runs con->line
void kcon_setvar(int32_t slot, const char* name, int32_t value);
