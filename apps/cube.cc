// Application 3, "cube": a cube with six coloured faces turning about three
// axes, drawn from scratch every 50 ms.
#include "apps/cube.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "apps/kapp.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "mem/kps.h"
#include "x87/kx80.h"

namespace {

// Rotation intermediates are carried in the x87's 80-bit format; only the
// corners' results are rounded to float. The hardware computes it where
// long double is that format, kx80 everywhere else (a wider long double
// rounds otherwise, and a frame now and then comes out different).
#if LDBL_MANT_DIG == 64 && !defined(KOLVAR_SOFT_X80)
using kxf = long double;
static_assert(std::numeric_limits<long double>::max_exponent == 16384,
              "the cube's hardware path needs long double in the x87 extended format");
#else
using kxf = kx80;
#endif

// Increments of 1, 1.5 and 2 degrees and the full turn, by their bits.
const float CUBE_INC_X = std::bit_cast<float>(0x3C8EFA35u); // 0.017453292
const float CUBE_INC_Y = std::bit_cast<float>(0x3CD67750u); // 0.02617994
const float CUBE_INC_Z = std::bit_cast<float>(0x3D0EFA35u); // 0.034906585
const float CUBE_TURN = std::bit_cast<float>(0x40C90FDBu);  // 6.2831855

constexpr float CUBE_HALF = 100; // half the edge: corners at +-100
constexpr float CUBE_SCALE = 150;
constexpr float CUBE_DISTANCE = 400;
constexpr int32_t CUBE_FIX = 16; // 16.16 fixed point of the edge scan
constexpr int32_t CUBE_FIX_HALF = 1 << (CUBE_FIX - 1);

// Faces: four corner numbers in drawing order and the colour. The corners
// run so that a face turned towards the viewer has a cross product of 0 or less.
struct cube_face_def {
  int32_t corner[4];
  uint32_t colour;
};
constexpr cube_face_def cube_face_tbl[CUBE_FACES] = {
    {{0, 4, 6, 2}, 0xFF0000}, {{1, 3, 7, 5}, 0x00FF00}, {{0, 2, 3, 1}, 0xFFFF00},
    {{0, 1, 5, 4}, 0x0000FF}, {{4, 5, 7, 6}, 0xFF00FF}, {{6, 7, 3, 2}, 0x00FFFF},
};

// Corner i: x is -100 where bit 2 is set, y where bit 1, z where bit 0.
float cube_coord(int32_t i, int32_t bit) {
  return (i >> bit & 1) ? -CUBE_HALF : CUBE_HALF;
}

float cube_wrap(float t) {
  return t >= CUBE_TURN ? t - CUBE_TURN : t;
}

float cube_cos(float t) {
  return float(std::cos(double(t)));
}
float cube_sin(float t) {
  return float(std::sin(double(t)));
}

// Rotates every corner about x, then y, then z.
void cube_rotate(cube_vertex* v, cube_angles a) {
  float A = cube_cos(a.x), B = cube_sin(a.x), C = cube_cos(a.y), D = cube_sin(a.y);
  float E = cube_cos(a.z), F = cube_sin(a.z);
  for (int32_t i = 0; i < CUBE_CORNERS; i++) {
    kxf x = cube_coord(i, 2), y = cube_coord(i, 1), z = cube_coord(i, 0);
    kxf y1 = A * y - B * z, z1 = B * y + A * z;
    kxf x2 = C * x + D * z1, z2 = C * z1 - D * x;
    kxf x3 = E * x2 - F * y1, y3 = F * x2 + E * y1;
    v[i].x = float(x3);
    v[i].y = float(y3);
    v[i].z = float(z2);
  }
}

// Perspective: a larger z is farther away; a larger y is lower on the screen.
void cube_project(cube_vertex* v, const cube_view* view) {
  for (int32_t i = 0; i < CUBE_CORNERS; i++) {
    kxf e = kxf(view->scale) / (kxf(view->distance) + v[i].z);
    v[i].sx = view->cx + int32_t(v[i].x * e);
    v[i].sy = view->cy + int32_t(v[i].y * e);
  }
}

void cube_faces(cube_face* f, const cube_vertex* v) {
  for (int32_t i = 0; i < CUBE_FACES; i++) {
    f[i].n = 4;
    f[i].colour = cube_face_tbl[i].colour;
    kxf sum = 0;
    for (int32_t k = 0; k < 4; k++) {
      f[i].v[k] = &v[cube_face_tbl[i].corner[k]];
      sum += f[i].v[k]->z;
    }
    f[i].depth = float(sum / 4);
  }
}

// Selection sort, farthest first; among equal depths the earlier face stays
// first, and a candidate is replaced only by a strictly greater depth.
void cube_sort(const cube_face* f, int32_t* order) {
  float depth[CUBE_FACES];
  for (int32_t i = 0; i < CUBE_FACES; i++) depth[i] = f[i].depth, order[i] = i;
  for (int32_t p = 0; p < CUBE_FACES - 1; p++) {
    int32_t best = p;
    for (int32_t q = p + 1; q < CUBE_FACES; q++)
      if (depth[q] > depth[best]) best = q;
    if (best == p) continue;
    float d = depth[p];
    int32_t o = order[p];
    depth[p] = depth[best], order[p] = order[best];
    depth[best] = d, order[best] = o;
  }
}

// Back-face test on the rotated x and y of the first three corners: a cross
// of 0 faces the viewer; one that compares unordered (NaN) does not.
bool cube_facing(const cube_face* f) {
  const cube_vertex &p0 = *f->v[0], &p1 = *f->v[1], &p2 = *f->v[2];
  kxf cross = (kxf(p1.x) - p0.x) * (kxf(p2.y) - p1.y) - (kxf(p1.y) - p0.y) * (kxf(p2.x) - p1.x);
  return cross <= 0;
}

// Scans one edge into `left` (running down the screen) or `right` (running
// up), both ends included, rows outside the raster skipped.
void cube_edge(cube_view* view, const cube_vertex* prev, const cube_vertex* cur) {
  bool down = prev->sy < cur->sy;
  int32_t* table = down ? view->left : view->right;
  const cube_vertex* hi = down ? prev : cur;
  const cube_vertex* lo = down ? cur : prev;
  int32_t slope = ((lo->sx - hi->sx) << CUBE_FIX) / (lo->sy - hi->sy);
  int32_t x = (hi->sx << CUBE_FIX) + (slope >= 0 ? CUBE_FIX_HALF : -CUBE_FIX_HALF);
  for (int32_t y = hi->sy; y <= lo->sy; y++, x += slope)
    if (y >= 0 && y < view->rows) table[y] = x >> CUBE_FIX;
}

cube_ctx* cube_of(kctx* ctx) {
  return reinterpret_cast<cube_ctx*>(ctx);
}

// Step 0: angles at rest and the window.
int32_t cube_open(kctx* ctx, int32_t) {
  cube_ctx* c = cube_of(ctx);
  c->theta_x = c->theta_y = c->theta_z = 0;
  c->win = kapp_open(ctx, CUBE_SIZE, CUBE_SIZE, "cube");
  return 1;
}

// Step 1: one frame, shown, then the next period.
int32_t cube_frame(kctx* ctx, int32_t) {
  cube_ctx* c = cube_of(ctx);
  cube_angles a = cube_advance({c->theta_x, c->theta_y, c->theta_z});
  kwin* w = kapp_window(ctx, c->win);
  cube_draw(w, a, nullptr);
  kwin_flush(w);
  c->theta_x = a.x;
  c->theta_y = a.y;
  c->theta_z = a.z;
  kwait_period(ctx->pcb, CUBE_PERIOD_MS);
  return KSTEP_WAIT | 1;
}

} // namespace

cube_angles cube_advance(cube_angles a) {
  return {cube_wrap(a.x + CUBE_INC_X), cube_wrap(a.y + CUBE_INC_Y), cube_wrap(a.z + CUBE_INC_Z)};
}

void cube_fill(kwin* w, cube_view* view, const cube_face* f) {
  int32_t top = 99999, bottom = -1, edges = 0;
  const cube_vertex* prev = f->v[f->n - 1];
  for (int32_t i = 0; i < f->n; i++) {
    const cube_vertex* cur = f->v[i];
    top = cur->sy < top ? cur->sy : top;
    bottom = cur->sy > bottom ? cur->sy : bottom;
    if (prev->sy != cur->sy) {
      cube_edge(view, prev, cur);
      edges++;
    }
    prev = cur;
  }
  if (edges == 0) return; // one row: the tables hold nothing of this polygon
  if (top < 0) top = 0;
  if (bottom >= view->rows) bottom = view->rows - 1;
  for (int32_t y = top; y <= bottom; y++) {
    int32_t l = view->left[y], r = view->right[y];
    kgr_fill(w, w->pix, (r > l ? r - l : l - r) + 1, 1, l < r ? l : r, y, f->colour);
  }
}

void cube_draw(kwin* w, cube_angles a, cube_trace* trace) {
  cube_vertex v[CUBE_CORNERS];
  cube_face f[CUBE_FACES];
  cube_view view;
  view.scale = CUBE_SCALE;
  view.distance = CUBE_DISTANCE;
  view.cx = view.cy = CUBE_SIZE / 2;
  view.rows = CUBE_SIZE;
  cube_rotate(v, a);
  cube_faces(f, v);
  kgr_fill(w, w->pix, CUBE_SIZE, CUBE_SIZE, 0, 0, 0);
  cube_project(v, &view);
  int32_t order[CUBE_FACES];
  cube_sort(f, order);
  if (trace) trace->nfilled = 0;
  for (int32_t p = 0; p < CUBE_FACES; p++) {
    const cube_face* face = &f[order[p]];
    if (trace) trace->order[p] = order[p];
    if (!cube_facing(face)) continue;
    cube_fill(w, &view, face);
    if (trace) trace->filled[trace->nfilled++] = order[p];
  }
}

const kstep cube_steps[2] = {cube_open, cube_frame};

void cube_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(cube_ctx), cube_steps);
}
