// The rotating cube's frame: rotate the eight corners, project them, sort the
// faces by depth, drop those turned away and fill the rest as polygons with
// 16.16 fixed-point edges, farthest first.
#pragma once
#include <cstdint>

struct kwin;

constexpr int32_t CUBE_SIZE = 160;     // window width and height, and raster rows
constexpr int32_t CUBE_PERIOD_MS = 50; // one frame per period: 20 a second
constexpr int32_t CUBE_CORNERS = 8;
constexpr int32_t CUBE_FACES = 6;

// One corner in one frame.
struct cube_vertex {
  float x, y, z;  // rotated position
  int32_t sx, sy; // projected pixel
};

// One face in one frame.
struct cube_face {
  int32_t n;               // corners: 4
  uint32_t colour;         // 0x00RRGGBB
  float depth;             // mean rotated z of its corners; larger is farther
  const cube_vertex* v[4]; // its corners in the order of the face table
};

// The projection and the scan tables of one frame.
struct cube_view {
  float scale;              // 150
  float distance;           // 400: the eye's distance from the cube's centre
  int32_t cx, cy;           // centre column and row: 80, 80
  int32_t rows;             // raster rows: 160
  int32_t left[CUBE_SIZE];  // per row: x of the edge running down the screen
  int32_t right[CUBE_SIZE]; // per row: x of the edge running up the screen
};

// The three angles, radians.
struct cube_angles {
  float x, y, z;
};

// What one frame did: faces in drawing order, and which of them were filled.
struct cube_trace {
  int32_t order[CUBE_FACES];
  int32_t filled[CUBE_FACES];
  int32_t nfilled;
};

// The angles of the next frame: each plus its increment, less one full turn
// where the sum reaches a full turn. Single precision.
cube_angles cube_advance(cube_angles a);

// Draws the whole frame for the angles `a` into the window's buffer (cleared
// first); reports the face order and the filled faces when trace is not null.
void cube_draw(kwin* w, cube_angles a, cube_trace* trace);

// Fills the polygon of `f` through the view's edge tables. A polygon whose
// corners all lie on one row has no scanned edge and draws nothing.
void cube_fill(kwin* w, cube_view* view, const cube_face* f);
