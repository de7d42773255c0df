// Application 5, "invader": a formation of 30 invaders marches across a
// 40 x 14 playfield and down at each side; the fighter on the bottom row
// moves with the arrow keys and fires with space. Six steps: open, new game,
// new stage, frame, logic, game over.
#include <cstdio>
#include <cstring>

#include "apps/kapp.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "mem/kps.h"

namespace {

constexpr int32_t INV_W = 324; // window: a 40 x 14 grid of 8 x 16 cells and a 2-pixel margin
constexpr int32_t INV_H = 228;
constexpr int32_t INV_MARGIN = 2;
constexpr int32_t INV_COLS = 26; // formation width in cells, gaps included
constexpr int32_t INV_FIGHTER_ROW = 13;
constexpr int32_t INV_FX_MAX = 37;     // the fighter covers fx..fx+2 of 40 columns
constexpr int32_t INV_IX_MAX = 14;     // the formation covers ix..ix+25
constexpr int32_t INV_COOLDOWN = 15;   // logic steps between two shots
constexpr int32_t INV_MISS = 10;       // what a miss takes from point
constexpr int32_t INV_LOGIC_MS = 40;   // from a frame to the next logic step in play
constexpr int32_t INV_PAUSE_MS = 1024; // before a stage's first logic step, and after it is cleared
constexpr int32_t INV_OVER_MS = 128;   // game over: one key looked at per period
constexpr uint32_t INV_KEY_FIRE = 32;
constexpr uint32_t INV_KEY_NEW = 10; // Enter
constexpr uint32_t INV_KEY_CODE = 0xFFFF;

constexpr int32_t INV_FW = 24, INV_FH = 16; // fighter sprite
constexpr int32_t INV_IW = 32, INV_IH = 16; // invader sprite

// The sprites, row after row from the top: '1' a lit pixel, '0' black.
constexpr char inv_fighter[] = "000000000001100000000000"
                               "000000000111111000000000"
                               "000000011111111110000000"
                               "000000011100001110000000"
                               "000000011100001110000000"
                               "000000011100001110000000"
                               "000000011100001110000000"
                               "000000011111111110000000"
                               "000000011111111110000000"
                               "010000111111111111000010"
                               "010001111110011111100010"
                               "010011111110011111110010"
                               "010111111110011111111010"
                               "011111111110011111111110"
                               "011111111111111111111110"
                               "000000000000000000000000";
constexpr char inv_invader[] = "00000000000000000000000000000000"
                               "00000000000011111111000000000000"
                               "00000000011111111111111000000000"
                               "01000011111111111111111111000010"
                               "01011111110011111111001111111010"
                               "01011111110011111111001111111010"
                               "01011111110011111111001111111010"
                               "01111111111111111111111111111110"
                               "00011111111111111111111111111000"
                               "00011111111000000000011111111000"
                               "00011111111111111111111111111000"
                               "00011111111111111111111111111000"
                               "00000000110000000000001100000000"
                               "00000000110000000000001100000000"
                               "00111111110000000000001111111100"
                               "00000000000000000000000000000000";
static_assert(sizeof(inv_fighter) == INV_FW * INV_FH + 1, "fighter is 24 x 16");
static_assert(sizeof(inv_invader) == INV_IW * INV_IH + 1, "invader is 32 x 16");

invader_ctx* inv_of(kctx* ctx) {
  return reinterpret_cast<invader_ctx*>(ctx);
}

kwin* inv_window(kctx* ctx) {
  return kapp_window(ctx, inv_of(ctx)->win);
}

// Values the shell's set may make extreme (score, point, iy) wrap on
// overflow instead of being undefined.
int32_t inv_add(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) + uint32_t(b));
}

// '0' gives black, '1' the colour: the character's value minus '0' times unit.
void inv_sprite(uint32_t* out, const char* rows, int32_t n, uint32_t unit) {
  for (int32_t i = 0; i < n; i++) out[i] = uint32_t(rows[i] - '0') * unit;
}

// Copies a sprite, black pixels included, with its top-left pixel at (x, y).
// Rows and columns outside the buffer are skipped, so a formation that the
// shell's set moved off the playfield draws only what lies inside the window.
void inv_blit(kwin* w, const uint32_t* sprite, int32_t sw, int32_t sh, int64_t x, int64_t y) {
  int64_t c0 = x < 0 ? -x : 0, c1 = x + sw > w->width ? w->width - x : sw;
  int64_t r0 = y < 0 ? -y : 0, r1 = y + sh > w->height ? w->height - y : sh;
  if (c0 >= c1) return;
  for (int64_t r = r0; r < r1; r++)
    std::memcpy(&w->pix[(y + r) * w->width + x + c0], &sprite[r * sw + c0],
                size_t(c1 - c0) * sizeof(uint32_t));
}

// Pixel position of playfield cell (column, row); rows may lie far outside
// the playfield after a set of iy, hence 64 bits.
int64_t inv_cell_x(int64_t col) {
  return INV_MARGIN + 8 * col;
}
int64_t inv_cell_y(int64_t row) {
  return INV_MARGIN + 16 * row;
}

// Step 0: the window and the sprites; the high score lasts as long as the process.
int32_t inv_open(kctx* ctx, int32_t) {
  invader_ctx* g = inv_of(ctx);
  g->win = kapp_open(ctx, INV_W, INV_H, "invader");
  inv_sprite(g->fpix, inv_fighter, INV_FW * INV_FH, 0xFFFF);
  inv_sprite(g->ipix, inv_invader, INV_IW * INV_IH, 0xFF00);
  g->high = 0;
  return 1;
}

// Step 1: a new game.
int32_t inv_game(kctx* ctx, int32_t) {
  invader_ctx* g = inv_of(ctx);
  g->score = 0;
  g->point = 1;
  g->mwait0 = 20;
  g->fx = 18;
  return 2;
}

// Step 2: a new stage: the full formation at the top left, keys pressed
// before it forgotten.
int32_t inv_stage(kctx* ctx, int32_t) {
  invader_ctx* g = inv_of(ctx);
  kwin* w = inv_window(ctx);
  g->ix = 7;
  g->iy = 1;
  g->ibot = INV_ROWS - 1;
  g->ly = 0;
  g->lwait = 0;
  g->mwait = g->mwait0;
  g->idir = 1;
  g->twait = INV_PAUSE_MS;
  for (int32_t r = 0; r < INV_ROWS; r++)
    for (int32_t j = 0; j < INV_COLS; j++) g->grid[r][j] = int8_t(j % 5);
  while (kwin_getkey(w) != 0) {
  }
  return 3;
}

bool inv_row_empty(const invader_ctx* g, int32_t r) {
  for (int32_t j = 0; j < INV_COLS; j++)
    if (g->grid[r][j] != 0) return false;
  return true;
}

void inv_draw(invader_ctx* g, kwin* w) {
  char line[64];
  kgr_fill(w, w->pix, INV_W, INV_H, 0, 0, 0);
  std::snprintf(line, sizeof line, "SCORE:%08d     HIGH:%08d", g->score, g->high);
  kgr_text(w, w->pix, 34, 2, 0xFFFFFF, 0, line);
  inv_blit(w, g->fpix, INV_FW, INV_FH, inv_cell_x(g->fx), inv_cell_y(INV_FIGHTER_ROW));
  for (int32_t r = 0; r < INV_ROWS; r++)
    for (int32_t j = 0; j < INV_COLS; j++)
      if (g->grid[r][j] == 1)
        inv_blit(w, g->ipix, INV_IW, INV_IH, inv_cell_x(int64_t(g->ix) + j),
                 inv_cell_y(int64_t(g->iy) + r));
  if (g->ly != 0) kgr_fill(w, w->pix, 2, 14, 5 + 8 * g->lx, 3 + 16 * g->ly, 0xFFFF00);
}

// Step 3: the frame, then the next logic step, or the next stage once every
// row is empty.
int32_t inv_frame(kctx* ctx, int32_t) {
  invader_ctx* g = inv_of(ctx);
  kwin* w = inv_window(ctx);
  inv_draw(g, w);
  kwin_flush(w);
  for (; g->ibot >= 0; g->ibot--) {
    if (inv_row_empty(g, g->ibot)) continue;
    kwait_period(ctx->pcb, g->twait);
    return KSTEP_WAIT | 4;
  }
  g->mwait0 -= g->mwait0 / 3;
  kwait_period(ctx->pcb, INV_PAUSE_MS);
  return KSTEP_WAIT | 2;
}

// Every pending key: the last arrow decides the move, space fires when the
// cooldown allows. Returns the move.
int32_t inv_keys(invader_ctx* g, kwin* w) {
  int32_t move = 0;
  for (uint32_t ev; (ev = kwin_getkey(w)) != 0;) {
    uint32_t code = ev & INV_KEY_CODE;
    if (code == KK_LEFT) move = -1;
    if (code == KK_RIGHT) move = +1;
    if (code == INV_KEY_FIRE && g->lwait <= 0) {
      g->lwait = INV_COOLDOWN;
      g->ly = INV_FIGHTER_ROW;
      g->lx = g->fx + 1; // the fighter's middle column
    }
  }
  return move;
}

// The laser rises one row; leaving the playfield is a miss. Then the hit test
// in the laser's new row, cell by cell. Only a laser in flight hits: with no
// laser (ly 0) and a formation that set moved up to row 0 or above, the
// stale lx would otherwise score hits nobody fired.
void inv_laser(invader_ctx* g) {
  if (g->ly > 0 && --g->ly == 0) {
    g->point = inv_add(g->point, -INV_MISS);
    if (g->point <= 0) g->point = 1;
  }
  if (g->ly == 0) return;
  int64_t r = int64_t(g->ly) - g->iy, c = int64_t(g->lx) - g->ix;
  if (r < 0 || r >= INV_ROWS || c < 0 || c > INV_COLS - 2) return;
  int32_t v = g->grid[r][c];
  if (v <= 0) return;
  g->ly = 0;
  for (int64_t j = c - v; j <= c - v + 5; j++) g->grid[r][j] = 0;
  g->score = inv_add(g->score, g->point);
  g->point = inv_add(g->point, 1);
  if (g->score > g->high) g->high = g->score;
}

// Step 4: keys, fighter, laser, formation.
int32_t inv_logic(kctx* ctx, int32_t) {
  invader_ctx* g = inv_of(ctx);
  kwin* w = inv_window(ctx);
  g->lwait = inv_add(g->lwait, -1);
  g->twait = INV_LOGIC_MS;
  int32_t move = inv_keys(g, w);
  if (g->fx + move >= 0 && g->fx + move <= INV_FX_MAX) g->fx += move;
  inv_laser(g);
  if (g->mwait > 0) {
    g->mwait--;
    return 3;
  }
  g->mwait = g->mwait0;
  int32_t n = g->ix + g->idir;
  if (n >= 0 && n <= INV_IX_MAX) {
    g->ix = n;
    return 3;
  }
  if (int64_t(g->iy) + g->ibot == INV_FIGHTER_ROW - 1) {
    g->ix = n;
    kgr_text(w, w->pix, 122, 98, 0xFF0000, 0, "GAME OVER");
    kwin_flush(w);
    return 5;
  }
  g->idir = -g->idir;
  g->iy = inv_add(g->iy, 1);
  return 3;
}

// Step 5: one key per period until Enter starts a new game.
int32_t inv_over(kctx* ctx, int32_t) {
  kwin* w = inv_window(ctx);
  if ((kwin_getkey(w) & INV_KEY_CODE) == INV_KEY_NEW) return 1;
  kwait_period(ctx->pcb, INV_OVER_MS);
  return KSTEP_WAIT | 5;
}

} // namespace

const kstep invader_steps[6] = {inv_open, inv_game, inv_stage, inv_frame, inv_logic, inv_over};

void invader_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(invader_ctx), invader_steps);
}
