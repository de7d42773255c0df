// The application table and the step tables of the seven applications.
#pragma once
#include <cstdint>

#include "kernel/kspawn.h"

struct kwin;

constexpr int KAPP_N = 16;

// Creates the process of an application in a slot the shell has taken.
// `line` is the shell's command line from its first character.
using kapp_spawn_fn = void (*)(kpcb* pcb, const char* line);

extern const char* const kapp_name[KAPP_N];    // null for an empty entry
extern const kapp_spawn_fn kapp_spawn[KAPP_N]; // null for an empty entry

// One step table per application; its address identifies the application.
extern const kstep counter0_steps[2];
extern const kstep counter1_steps[2];
extern const kstep counter2_steps[2];
extern const kstep mandel_steps[3];
extern const kstep cube_steps[2];
extern const kstep invader_steps[6];
extern const kstep monitor_steps[2];

// Contexts, each after the kctx head, in the order the monitor and the shell
// rely on. Field names are the labels the monitor shows.
struct counter0_ctx {
  kctx head;
  int32_t c; // count
};
struct counter1_ctx {
  kctx head;
  int64_t c;
};
struct counter2_ctx {
  kctx head;
  int32_t win;
  int64_t c;
};
struct mandel_ctx {
  kctx head;
  int32_t x; // column of the next pixel
  int32_t y; // row of the next pixel; 384 once the picture is complete
  int32_t win;
};
struct cube_ctx {
  kctx head;
  int32_t win;
  float theta_x; // radians
  float theta_y;
  float theta_z;
};
constexpr int INV_ROWS = 6;    // formation rows
constexpr int INV_GRID_W = 32; // grid row stride; columns 0..25 used
struct invader_ctx {
  kctx head;
  int32_t win;
  int32_t high; // high score, kept across games
  int32_t score;
  int32_t point;  // what the next hit scores, at least 1
  int32_t ibot;   // lowest grid row that may still hold an invader
  int32_t mwait0; // logic steps the formation rests between moves
  int32_t fx;     // fighter column 0..37
  int32_t ix;     // formation column 0..14
  int32_t iy;     // formation row
  int32_t lx;     // laser column
  int32_t ly;     // laser row, 0 when no laser is in flight
  int32_t lwait;  // laser cooldown in logic steps
  int32_t mwait;  // logic steps left until the next formation move
  int32_t idir;   // +1 right, -1 left
  int32_t twait;  // milliseconds from a frame to the next logic step
  int8_t grid[INV_ROWS][INV_GRID_W];
  uint32_t fpix[16 * 24]; // fighter sprite
  uint32_t ipix[16 * 32]; // invader sprite
};
struct monitor_ctx {
  kctx head;
  int32_t target; // watched slot, 0 when none
  int32_t tgen;   // its gen at start; -1 without a target or once lost
  int32_t win;
};

// The conventions every application with a window keeps, in one place.
// kapp_open makes the process's space current, opens its one window under
// its own process tag and records the handle in its kpcb, so that teardown
// closes it; it returns the handle. kapp_window makes the space current and
// resolves the handle.
int32_t kapp_open(kctx* ctx, int32_t width, int32_t height, const char* name);
kwin* kapp_window(kctx* ctx, int32_t win);

void counter0_spawn(kpcb* pcb, const char* line);
void counter1_spawn(kpcb* pcb, const char* line);
void counter2_spawn(kpcb* pcb, const char* line);
void mandel_spawn(kpcb* pcb, const char* line);
void cube_spawn(kpcb* pcb, const char* line);
void invader_spawn(kpcb* pcb, const char* line);
void monitor_spawn(kpcb* pcb, const char* line);
