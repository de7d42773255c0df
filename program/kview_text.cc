// The view's text: the model laid out in cells, lane by lane, on a time
// axis of as many cells as the row leaves after the labels.
#include "program/kview_text.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "display/kgr.h"
#include "program/kview.h"
#include "program/kview_draw.h"
#include "program/kview_model.h"

namespace {

constexpr int32_t KT_LABEL_WIDE = 31;   // columns of a whole label
constexpr int32_t KT_LABEL_NARROW = 14; // of a name and its letter
constexpr int32_t KT_LINE = 128;        // bytes of a line of text
constexpr int32_t KT_AXIS_MAX = 2048;   // axis cells whose share is counted; beyond, none shows
constexpr char KT_TOUCH = '.';          // a cell the lane ran in for less than half of it

uint32_t kt_pal(int i) {
  return kgr_palette[i];
}
const uint32_t KT_BLACK = 0, KT_GREEN = 2, KT_CYAN = 3, KT_RED = 4, KT_YELLOW = 6, KT_WHITE = 7;

struct kt_grid {
  khost_cell* c;
  int32_t cols, rows;
  int32_t x0;                            // first column of the axis
  int32_t axis;                          // its cells
  int64_t left;                          // trace time of its left edge
  int64_t span;                          // microseconds it spans
  int32_t row[KVIEW_LANES];              // row of each lane shown; -1 for none
  int64_t busy[KVIEW_LANES];             // microseconds of its bars on the axis
  int32_t ran[KVIEW_LANES][KT_AXIS_MAX]; // microseconds of each cell its lane ran
};

void put(kt_grid* g, int32_t x, int32_t y, const char* s, uint32_t ink) {
  if (y < 0 || y >= g->rows) return;
  for (; *s != 0 && x < g->cols; s++, x++)
    if (x >= 0) g->c[y * g->cols + x] = khost_cell{uint8_t(*s), ink, kt_pal(KT_BLACK)};
}

// The axis cell of trace time t, 0 at the left edge; may lie outside.
int64_t cell_of(const kt_grid* g, int64_t t) {
  return (t - g->left) * g->axis / g->span;
}

void status(kt_grid* g, int64_t now, const kpace_now& p, int32_t ms_px) {
  char pace[40], line[KT_LINE];
  std::snprintf(line, sizeof line, "Kolvar-6R scheduler  t=%lld.%03lld s  %s",
                (long long)(now / 1000000), (long long)(now / 1000 % 1000),
                kview_pace_text(p, pace, sizeof pace));
  put(g, 0, 0, line, kt_pal(p.paused ? KT_YELLOW : KT_WHITE));
  int32_t end = int32_t(std::strlen(line));
  std::snprintf(line, sizeof line, "1 col = %lld ms, %lld.%03lld s",
                (long long)(g->span / g->axis / 1000), (long long)(g->span / 1000000),
                (long long)(g->span / 1000 % 1000));
  int32_t at = g->cols - int32_t(std::strlen(line));
  if (at > end + 1) put(g, at, 0, line, kt_pal(KT_WHITE));
  (void)ms_px;
}

void heads(kt_grid* g) {
  bool wide = g->x0 > KT_LABEL_NARROW + 1;
  put(g, 0, 1, wide ? "process      q state slice cpu" : "process      q", kt_pal(KT_WHITE));
  if (g->axis < 12) return;
  put(g, g->x0, 1, "<- past", kt_pal(KT_WHITE));
  put(g, g->cols - 3, 1, "now", kt_pal(KT_WHITE));
}

// Trace time of the left edge of axis cell c.
int64_t time_of(const kt_grid* g, int64_t c) {
  return g->left + c * g->span / g->axis;
}

// A cell shows how much of it the lane ran, as the picture's columns do at
// coarse scales: in the lane's colour when it ran half the cell or more, a
// dot of its colour when less, so that a lane that runs a moment now and
// then (the idle console) reads as nearly empty.
void shade(kt_grid* g, int32_t lane) {
  int32_t r = g->row[lane];
  int32_t n = g->axis < KT_AXIS_MAX ? g->axis : KT_AXIS_MAX;
  for (int32_t c = 0; c < n; c++) {
    int32_t ran = g->ran[lane][c];
    if (ran == 0) continue;
    khost_cell& cell = g->c[r * g->cols + g->x0 + c];
    if (2 * int64_t(ran) >= time_of(g, c + 1) - time_of(g, c))
      cell.bg = kview_colour(lane);
    else
      cell.ch = KT_TOUCH, cell.ink = kview_colour(lane);
  }
}

// Bars newest first, back to the left edge: each adds what it overlaps to
// the cells it covers and to its lane's busy time; then every lane shown is
// shaded.
void bars(kt_grid* g) {
  const kview_model& m = kview_m;
  int64_t edge = g->left + g->span;
  uint64_t n = m.bars < KVIEW_BARS ? m.bars : KVIEW_BARS;
  for (uint64_t i = 1; i <= n; i++) {
    const kview_bar& b = m.bar[(m.bars - i) & (KVIEW_BARS - 1)];
    if (b.ts + b.dur < g->left) break;
    int32_t r = g->row[b.lane];
    if (r < 0 || b.gen != m.lane[b.lane].gen || b.ts >= edge) continue;
    int64_t from = b.ts > g->left ? b.ts : g->left, to = b.ts + b.dur < edge ? b.ts + b.dur : edge;
    g->busy[b.lane] += to - from;
    int64_t c1 = cell_of(g, to) < KT_AXIS_MAX - 1 ? cell_of(g, to) : KT_AXIS_MAX - 1;
    for (int64_t c = cell_of(g, from); c <= c1 && c < g->axis; c++) {
      int64_t lo = time_of(g, c) > from ? time_of(g, c) : from;
      int64_t hi = time_of(g, c + 1) < to ? time_of(g, c + 1) : to;
      if (c >= 0 && hi > lo) g->ran[b.lane][c] += int32_t(hi - lo);
    }
  }
  for (int32_t s = 0; s < KVIEW_LANES; s++)
    if (g->row[s] >= 0) shade(g, s);
}

struct kt_mark {
  uint8_t kind;
  char ch;
  const char* word;
};

constexpr kt_mark kt_marks[] = {
    {KTR_SPAWN, KVIEW_MARK_SPAWN, "spawn"},
    {KTR_STOP, KVIEW_MARK_STOP, "stop"},
    {KTR_CONT, KVIEW_MARK_CONT, "cont"},
    {KTR_KILL, KVIEW_MARK_KILL, "kill"},
    {KTR_WIN_OPEN, KVIEW_MARK_OPEN, "window open"},
    {KTR_WIN_CLOSE, KVIEW_MARK_CLOSE, "close"},
    {KTR_KEY, KVIEW_MARK_KEY, "key"},
};

// Marks oldest first, so that the newest of a cell shows: black on a
// slice's colour, white on the ground.
void marks(kt_grid* g) {
  const kview_model& m = kview_m;
  uint64_t n = m.marks < KVIEW_MARKS ? m.marks : KVIEW_MARKS;
  for (uint64_t i = m.marks - n; i < m.marks; i++) {
    const kview_mark& k = m.mark[i & (KVIEW_MARKS - 1)];
    int32_t r = g->row[k.lane];
    int64_t c = cell_of(g, k.ts);
    if (r < 0 || k.gen != m.lane[k.lane].gen || c < 0 || c >= g->axis) continue;
    for (const kt_mark& look : kt_marks) {
      if (look.kind != k.kind) continue;
      khost_cell& cell = g->c[r * g->cols + g->x0 + int32_t(c)];
      cell.ch = uint8_t(look.ch);
      cell.ink = kt_pal(cell.bg == kt_pal(KT_BLACK) ? KT_WHITE : KT_BLACK);
    }
  }
}

// The picture's label, or its name and letter alone where the row is narrow.
void label(kt_grid* g, int32_t s, int64_t now, bool paused) {
  char line[KT_LINE];
  kview_label(s, now, paused, g->busy[s], g->left, g->left + g->span, line, sizeof line);
  if (g->x0 <= KT_LABEL_NARROW + 1) line[KT_LABEL_NARROW] = 0;
  put(g, 0, g->row[s], line, kview_colour(s));
}

// The queue lengths as digits on the axis, each cell the length in force
// at its end ('+' for ten or more), a row for each queue.
void queues(kt_grid* g, int32_t y) {
  const kview_model& m = kview_m;
  const char* names[3] = {"ready", "timer", "stop"};
  const uint32_t colours[3] = {KT_GREEN, KT_YELLOW, KT_RED};
  char line[KT_LINE];
  uint64_t n = m.samples < KVIEW_SAMPLES ? m.samples : KVIEW_SAMPLES;
  for (int q = 0; q < 3; q++) {
    std::snprintf(line, sizeof line, "%-6s %2lld", names[q], (long long)m.queues[q]);
    put(g, 0, y + q, line, kt_pal(colours[q]));
    uint64_t k = m.samples - n;
    int64_t v = -1;
    for (int32_t c = 0; c < g->axis; c++) {
      int64_t end = g->left + (int64_t(c) + 1) * g->span / g->axis;
      for (; k < m.samples; k++) {
        const kview_sample& s = m.sample[k & (KVIEW_SAMPLES - 1)];
        if (s.ts >= end) break;
        if (s.kind == KTR_QUEUES) v = s.v[q];
      }
      if (v < 0) continue;
      char d[2] = {char(v > 9 ? '+' : '0' + v), 0};
      put(g, g->x0 + c, y + q, d, kt_pal(colours[q]));
    }
  }
}

void legend(kt_grid* g, int32_t y) {
  char line[KT_LINE] = "marks:";
  for (const kt_mark& k : kt_marks) {
    size_t at = std::strlen(line);
    std::snprintf(line + at, sizeof line - at, " %c %s ", k.ch, k.word);
  }
  put(g, 0, y, line, kt_pal(KT_WHITE));
}

// Live lanes in slot order, then the idle lane, from row 2 while rows last.
int32_t place_lanes(kt_grid* g, int32_t last) {
  int32_t r = 2;
  for (int32_t s = 0; s < KVIEW_LANES; s++) {
    g->row[s] = kview_m.lane[s].live && r < last ? r++ : -1;
    g->busy[s] = 0;
    std::memset(g->ran[s], 0, sizeof g->ran[s]);
  }
  return r;
}

} // namespace

void kview_text_draw(khost_cell* out, int32_t cols, int32_t rows, int64_t now_us,
                     const kpace_now& pace, int32_t ms_per_px) {
  for (int32_t i = 0; i < cols * rows; i++)
    out[i] = khost_cell{' ', kt_pal(KT_WHITE), kt_pal(KT_BLACK)};
  if (cols < 1 || rows < 1) return;
  static kt_grid g;
  g.c = out, g.cols = cols, g.rows = rows;
  int32_t lw = cols >= KVIEW_TEXT_WIDE ? KT_LABEL_WIDE : KT_LABEL_NARROW;
  g.x0 = lw + 1 < cols ? lw + 1 : cols - 1;
  g.axis = cols - g.x0;
  g.span = int64_t(KVIEW_GW) * ms_per_px * 1000;
  g.left = kview_edge_us(now_us, ms_per_px) - g.span;
  status(&g, now_us, pace, ms_per_px);
  heads(&g);
  int32_t keys = rows > 3 ? rows - 1 : rows; // the keys' row, the last
  const kview_lesson& w = kview_words;
  bool caption = w.caption[0] != 0 || w.holding;
  int32_t y = place_lanes(&g, caption ? keys - 1 : keys);
  bars(&g);
  marks(&g);
  for (int32_t s = 0; s < KVIEW_LANES; s++)
    if (g.row[s] >= 0) label(&g, s, now_us, pace.paused);
  char line[KT_LINE];
  if (caption) {
    std::snprintf(line, sizeof line, "%s%s", w.caption, w.holding ? " (Space goes on)" : "");
    put(&g, 0, y++, line, kt_pal(KT_YELLOW));
  }
  if (keys - y >= 3) queues(&g, y), y += 3;
  if (keys - y >= 1) {
    std::snprintf(line, sizeof line, "memory in use (kmlc0) %lld bytes", (long long)kview_m.mem);
    put(&g, 0, y++, line, kt_pal(KT_CYAN));
  }
  if (keys - y >= 1) legend(&g, y++);
  if (keys < rows)
    put(&g, 0, keys, "keys: Space pause/run  . or Right step  - slower  + faster  [ ] time scale",
        kt_pal(KT_WHITE));
}

void kview_text(khost_cell* out, int32_t cols, int32_t rows) {
  std::lock_guard<std::mutex> l(kview_mu);
  kview_text_draw(out, cols, rows, ktrace_us(), kpace_state(), KVIEW_SCALES[kview_scale()]);
}
