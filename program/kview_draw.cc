// The view's picture, drawn from the model in one pass over each of its
// rings: bars and marks of the lanes shown, counter values as step curves.
#include "program/kview_draw.h"

#include <cstdio>
#include <cstring>

#include "display/kgr.h"
#include "display/kwin.h"
#include "program/kview_model.h"

namespace {

// Palette indices: black ground, white text.
constexpr uint32_t KV_BLACK = 0, KV_BLUE = 1, KV_GREEN = 2, KV_CYAN = 3, KV_RED = 4, KV_MAGENTA = 5,
                   KV_YELLOW = 6, KV_WHITE = 7;

// Lane colours by slot, every one its own, each at least 5:1 against black
// and far from the others and from the idle lane's white (picked in order
// for the largest least difference, CIE76 37 and more); neighbouring slots
// differ most.
constexpr uint32_t kv_lane_rgb[KPROC_N] = {
    0x00FF00, 0xD500FF, 0xFF0000, 0xFFD400, 0x408FFF, 0x00B268, 0xFF409F, 0xB26859,
    0x0095B2, 0xF9B2FF, 0xB2AB59, 0x95D936, 0x00FFFF, 0xD96C00, 0x00FF80, 0xBFFFB2,
};

constexpr int32_t KV_TICK_PX = 50;      // pixel columns between two time ticks
constexpr int32_t KV_CURVE_H = 48;      // pixel rows of a curve's plot
constexpr int32_t KV_QUEUE_PX = 8;      // most pixel rows per process in a queue curve
constexpr int32_t KV_LABEL = 64;        // bytes of a lane's label text, NUL included
constexpr int32_t KV_WORD = KVIEW_WORD; // bytes of one of its words, NUL included

// The view's own drawing record: kgr takes width, height and rop from it.
kwin kv_rec;

constexpr char KV_HOLD_HINT[] = "(Space goes on)";

// What one picture is drawn for.
struct kv_frame {
  uint32_t* pix;
  int64_t edge;                              // right edge of the axis, trace microseconds
  int64_t left;                              // left edge
  int64_t us_px;                             // microseconds per pixel column
  int32_t row[KVIEW_LANES];                  // text row of each lane shown; -1 for none
  int64_t busy[KVIEW_LANES];                 // microseconds of bars within the axis, per lane
  int32_t col[KVIEW_LANES][KVIEW_GW];        // microseconds each column of each lane ran
  uint64_t drawn[KVIEW_H][KVIEW_MASK_WORDS]; // pixels drawn so far, as kview_cover's
  kview_cover* kept;                         // the buffer's cover, or null
  bool still;                                // kept holds the legend and keys as drawn
};

uint32_t pal(uint32_t i) {
  return kgr_palette[i];
}

// Widens the spans [c0[r], c1[r]) of rows [y, y + h) to take in columns
// [x, e), inside the picture.
void widen(int16_t* c0, int16_t* c1, int32_t x, int32_t e, int32_t y, int32_t h) {
  for (int32_t r = y; r < y + h; r++) {
    if (c0[r] >= c1[r]) c0[r] = int16_t(x), c1[r] = int16_t(e);
    if (x < c0[r]) c0[r] = int16_t(x);
    if (e > c1[r]) c1[r] = int16_t(e);
  }
}

// Sets the bits of columns [x, e) in one row's words.
void set_bits(uint64_t* row, int32_t x, int32_t e) {
  for (int32_t i = x / 64; i * 64 < e; i++) {
    int32_t a = x > i * 64 ? x - i * 64 : 0, b = e < (i + 1) * 64 ? e - i * 64 : 64;
    uint64_t top = b == 64 ? ~0ull : (1ull << b) - 1;
    row[i] |= top & ~((1ull << a) - 1);
  }
}

// Rows [y, y + h) of the picture are drawn on in columns [x, x + w).
void cover(kv_frame* f, int32_t x, int32_t y, int32_t w, int32_t h) {
  int32_t e = x + w < KVIEW_W ? x + w : KVIEW_W, y1 = y + h < KVIEW_H ? y + h : KVIEW_H;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x >= e) return;
  for (int32_t r = y; r < y1; r++) set_bits(f->drawn[r], x, e);
  if (f->kept != nullptr) widen(f->kept->c0, f->kept->c1, x, e, y, y1 - y);
}

// Every pixel the picture draws goes through these two, which note it in
// the frame's cover, so that the next picture clears only what they drew.
void put_text(kv_frame* f, int32_t x, int32_t y, uint32_t fg, const char* s) {
  kgr_text(&kv_rec, f->pix, x, y, fg, pal(KV_BLACK), s);
  cover(f, x, y, int32_t(std::strlen(s)) * KGR_CW, KGR_CH);
}

void put_fill(kv_frame* f, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (w <= 0 || h <= 0) return;
  kgr_fill(&kv_rec, f->pix, w, h, x, y, colour);
  cover(f, x, y, w, h);
}

void text(kv_frame* f, int32_t col, int32_t row, uint32_t fg, const char* s) {
  put_text(f, col * KGR_CW, row * KVIEW_ROW, pal(fg), s);
}

// A fill within the time axis' columns.
void fill(kv_frame* f, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (x < KVIEW_GX) w -= KVIEW_GX - x, x = KVIEW_GX;
  if (x + w > KVIEW_GX + KVIEW_GW) w = KVIEW_GX + KVIEW_GW - x;
  put_fill(f, x, y, w, h, colour);
}

// The pixel column of trace time t, KVIEW_GX at the left edge.
int32_t column(const kv_frame* f, int64_t t) {
  return KVIEW_GX + int32_t((t - f->left) / f->us_px);
}

} // namespace

// The pace in force, paused or not, so that a learner always sees the factor.
const char* kview_pace_text(const kpace_now& p, char* buf, int32_t cap) {
  char speed[24];
  if (p.slow > 1)
    std::snprintf(speed, sizeof speed, "slowed 1/%d", int(p.slow));
  else
    std::snprintf(speed, sizeof speed, "at full speed");
  std::snprintf(buf, size_t(cap), p.paused ? "PAUSED %s (Space runs, . steps)" : "running %s",
                speed);
  return buf;
}

namespace {

// The caption on its row, the hint of a hold after it where it fits, else
// in its place.
void draw_caption(kv_frame* f) {
  const kview_lesson& w = kview_words;
  text(f, 0, KVIEW_CAPTION_ROW, KV_YELLOW, w.caption);
  if (!w.holding) return;
  int32_t at = int32_t(std::strlen(w.caption)) + 1;
  if (at + int32_t(sizeof KV_HOLD_HINT) - 1 > KVIEW_CAPTION)
    at = KVIEW_CAPTION - int32_t(sizeof KV_HOLD_HINT) + 1;
  text(f, at, KVIEW_CAPTION_ROW, KV_WHITE, KV_HOLD_HINT);
}

void draw_status(kv_frame* f, int64_t now, const kpace_now& p, int32_t ms_px) {
  char pace[48], line[112];
  std::snprintf(line, sizeof line, "Kolvar-6R scheduler  t=%lld.%03lld s  %s",
                (long long)(now / 1000000), (long long)(now / 1000 % 1000),
                kview_pace_text(p, pace, sizeof pace));
  text(f, 0, 0, p.paused ? KV_YELLOW : KV_WHITE, line);
  int64_t span_ms = int64_t(KVIEW_GW) * ms_px;
  std::snprintf(line, sizeof line, "1 px = %d ms, %lld.%03lld s", int(ms_px),
                (long long)(span_ms / 1000), (long long)(span_ms % 1000));
  text(f, KVIEW_W / KGR_CW - 24, 0, KV_WHITE, line);
}

// The column heads, and a tick every KV_TICK_PX columns of whole time.
// The heads are written over the ticks.
void draw_heads(kv_frame* f) {
  int64_t step = f->us_px * KV_TICK_PX;
  for (int64_t t = f->left - f->left % step + step; t < f->edge; t += step)
    fill(f, column(f, t), KVIEW_ROW * 2 - 4, 1, 4, pal(KV_WHITE));
  text(f, 0, 1, KV_WHITE, "process      q state slice cpu");
  text(f, KVIEW_GX / KGR_CW, 1, KV_WHITE, "<- past");
  text(f, (KVIEW_GX + KVIEW_GW) / KGR_CW - 3, 1, KV_WHITE, "now");
}

} // namespace

// The state word beside the letter: the process the dispatcher runs now
// (next, while paused), or the time left to a waiting one's wake.
void kview_state_word(const kview_lane& l, int32_t s, int64_t now, bool paused, char* out) {
  const kview_model& m = kview_m;
  out[0] = 0;
  if (l.queue == KQ_READY && m.ready_n > 0 && m.ready_head == s)
    std::snprintf(out, KV_WORD, "%s", paused ? "next" : "run");
  if (l.queue != KQ_TIMER) return;
  int64_t left = l.wake_ts > now ? (l.wake_ts - now) / 1000 : 0; // whole ms, cut as ps cuts
  if (left > 9999)
    std::snprintf(out, KV_WORD, ">10s");
  else
    std::snprintf(out, KV_WORD, "%dms", int(left));
}

void kview_slice_word(uint32_t us, char* out) {
  if (us % 1000 == 0)
    std::snprintf(out, KV_WORD, "%ums", us / 1000);
  else
    std::snprintf(out, KV_WORD, "%u.%ums", us / 1000, us % 1000 / 100);
}

// The share of the lane's span (the axis, or the part since its birth) its bars took.
int32_t kview_share(int32_t s, int64_t busy, int64_t left, int64_t edge) {
  const kview_lane& l = kview_m.lane[s];
  int64_t from = s != KVIEW_IDLE && l.born_ts > left ? l.born_ts : left;
  int64_t span = edge - from;
  if (span <= 0) return 0;
  int64_t pc = busy * 100 / span;
  return int32_t(pc > 100 ? 100 : pc);
}

void kview_label(int32_t s, int64_t now, bool paused, int64_t busy, int64_t left, int64_t edge,
                 char* line, int32_t cap) {
  const kview_lane& l = kview_m.lane[s];
  char name[KV_WORD], word[KV_WORD], sl[KV_WORD];
  int share = int(kview_share(s, busy, left, edge));
  if (s == KVIEW_IDLE) {
    std::snprintf(word, sizeof word, "%s", kview_m.ready_n == 0 ? "sleep" : "");
    std::snprintf(line, size_t(cap), "%-12s   %-5.5s       %3d%%", "idle", word, share);
  } else {
    std::snprintf(name, sizeof name, "#%d %s", int(s), l.name != nullptr ? l.name : "?");
    kview_state_word(l, s, now, paused, word);
    kview_slice_word(l.slice_us, sl);
    std::snprintf(line, size_t(cap), "%-12.12s %c %-5.5s %5.5s %3d%%", name, kview_letter(l), word,
                  sl, share);
  }
}

namespace {

void draw_label(kv_frame* f, int32_t s, int64_t now, bool paused) {
  char line[KV_LABEL];
  kview_label(s, now, paused, f->busy[s], f->left, f->edge, line, sizeof line);
  put_text(f, 0, f->row[s] * KVIEW_ROW, kview_colour(s), line);
}

// The colour c at a/256 of its brightness.
uint32_t shade(uint32_t c, int32_t a) {
  uint32_t r = (c >> 16 & 0xFF) * uint32_t(a) / 256, g = (c >> 8 & 0xFF) * uint32_t(a) / 256,
           b = (c & 0xFF) * uint32_t(a) / 256;
  return r << 16 | g << 8 | b;
}

// Adds [from, to) of lane `lane` to the columns it covers.
void add_columns(kv_frame* f, int32_t lane, int64_t from, int64_t to) {
  int64_t x = (from - f->left) / f->us_px;
  for (; x < KVIEW_GW && f->left + x * f->us_px < to; x++) {
    int64_t c0 = f->left + x * f->us_px, c1 = c0 + f->us_px;
    f->col[lane][x] += int32_t((to < c1 ? to : c1) - (from > c0 ? from : c0));
  }
}

// The colour of pixel row y of a lane's bar band (rows KVIEW_BAR_Y0 up to
// KVIEW_BAR_Y1) in a column whose bar shows `fill` (kview_bar_fill): the
// bar from the bottom, its last row shaded by the part of it left, above
// it the ground.
uint32_t band_pixel(int32_t fill, int32_t y, uint32_t colour) {
  int32_t h = fill / 256, top = KVIEW_BAR_Y1 - KVIEW_BAR_Y0 - h;
  if (y >= top) return colour;
  return y == top - 1 && fill % 256 != 0 ? shade(colour, fill % 256) : pal(KV_BLACK);
}

// A lane's bar band whole, ground included, row by row in runs of one
// colour, so that the band is drawn as a few fills and noted once.
void draw_band(kv_frame* f, int32_t s) {
  static int32_t fill[KVIEW_GW];
  uint32_t colour = kview_colour(s);
  int32_t y0 = f->row[s] * KVIEW_ROW + KVIEW_BAR_Y0;
  for (int32_t x = 0; x < KVIEW_GW; x++) fill[x] = kview_bar_fill(f->col[s][x], f->us_px);
  for (int32_t y = 0; y < KVIEW_BAR_Y1 - KVIEW_BAR_Y0; y++)
    for (int32_t x = 0, e; x < KVIEW_GW; x = e) {
      uint32_t c = band_pixel(fill[x], y, colour);
      for (e = x + 1; e < KVIEW_GW && band_pixel(fill[e], y, colour) == c;) e++;
      kgr_fill(&kv_rec, f->pix, e - x, 1, KVIEW_GX + x, y0 + y, c);
    }
  cover(f, KVIEW_GX, y0, KVIEW_GW, KVIEW_BAR_Y1 - KVIEW_BAR_Y0);
}

// Bars newest first, back to the left edge; each adds to its lane's busy
// time and to the columns it covers, which are drawn after.
void draw_bars(kv_frame* f) {
  const kview_model& m = kview_m;
  uint64_t n = m.bars < KVIEW_BARS ? m.bars : KVIEW_BARS;
  for (uint64_t i = 1; i <= n; i++) {
    const kview_bar& b = m.bar[(m.bars - i) & (KVIEW_BARS - 1)];
    if (b.ts + b.dur < f->left) break;
    int32_t r = f->row[b.lane];
    if (r < 0 || b.gen != m.lane[b.lane].gen || b.ts >= f->edge) continue;
    int64_t from = b.ts > f->left ? b.ts : f->left,
            to = b.ts + b.dur < f->edge ? b.ts + b.dur : f->edge;
    f->busy[b.lane] += to - from;
    // A slice too short to measure still shows in its column.
    add_columns(f, b.lane, from, to > from ? to : from + 1);
  }
  for (int32_t s = 0; s < KVIEW_LANES; s++)
    if (f->row[s] >= 0) draw_band(f, s);
}

struct kv_mark_look {
  uint8_t kind;
  uint32_t colour;
  bool below; // under the bar (windows, keys), else above it
  const char* word;
};

constexpr kv_mark_look kv_marks[] = {
    {KTR_SPAWN, KV_WHITE, false, "spawn"},  {KTR_STOP, KV_RED, false, "stop"},
    {KTR_CONT, KV_GREEN, false, "cont"},    {KTR_KILL, KV_MAGENTA, false, "kill"},
    {KTR_TEARDOWN, KV_WHITE, false, "end"}, {KTR_WIN_OPEN, KV_CYAN, true, "window open"},
    {KTR_WIN_CLOSE, KV_RED, true, "close"}, {KTR_KEY, KV_YELLOW, true, "key"},
};

const kv_mark_look* look_of(uint8_t kind) {
  for (const kv_mark_look& k : kv_marks)
    if (k.kind == kind) return &k;
  return nullptr;
}

void draw_marks(kv_frame* f) {
  const kview_model& m = kview_m;
  uint64_t n = m.marks < KVIEW_MARKS ? m.marks : KVIEW_MARKS;
  for (uint64_t i = 1; i <= n; i++) {
    const kview_mark& k = m.mark[(m.marks - i) & (KVIEW_MARKS - 1)];
    const kv_mark_look* look = look_of(k.kind);
    int32_t r = f->row[k.lane];
    if (look == nullptr || r < 0 || k.gen != m.lane[k.lane].gen) continue;
    if (k.ts < f->left || k.ts >= f->edge) continue;
    int32_t y = r * KVIEW_ROW + (look->below ? KVIEW_ROW - KVIEW_MARK_H : 0);
    fill(f, column(f, k.ts) - KVIEW_MARK_W / 2, y, KVIEW_MARK_W, KVIEW_MARK_H, pal(look->colour));
  }
}

// The rows of the legend and the keys, the picture's last, which never
// change: a buffer that holds them as drawn keeps them.
constexpr int32_t KV_STILL_Y = KVIEW_LEGEND_ROW * KVIEW_ROW;
static_assert(KVIEW_KEYS_ROW == KVIEW_LEGEND_ROW + 1 && (KVIEW_KEYS_ROW + 1) * KVIEW_ROW == KVIEW_H,
              "the legend and the keys are the last rows");

void draw_legend(kv_frame* f) {
  if (f->still) {
    std::memcpy(f->drawn[KV_STILL_Y], f->kept->drawn[KV_STILL_Y],
                sizeof f->drawn[0] * (KVIEW_H - KV_STILL_Y));
    return;
  }
  text(f, 0, KVIEW_LEGEND_ROW, KV_WHITE, "marks: above a bar");
  int32_t col = 19;
  for (const kv_mark_look& k : kv_marks) {
    if (k.kind == KTR_TEARDOWN) continue; // the lane goes with it
    if (k.kind == KTR_WIN_OPEN) text(f, col, KVIEW_LEGEND_ROW, KV_WHITE, "below"), col += 6;
    put_fill(f, col * KGR_CW, KVIEW_LEGEND_ROW * KVIEW_ROW + 7, KVIEW_MARK_W, KVIEW_MARK_H,
             pal(k.colour));
    text(f, col + 1, KVIEW_LEGEND_ROW, k.colour, k.word);
    col += 2 + int32_t(std::strlen(k.word)) + 1;
  }
  text(f, 0, KVIEW_KEYS_ROW, KV_WHITE,
       "keys: Space pause/run  . or Right step  - slower  + faster  [ ] time scale");
}

// One value as a step curve: y of v in a plot whose bottom row is `base`.
struct kv_curve {
  int32_t base;   // pixel row of value 0
  int64_t per_px; // value units per pixel row (at least 1)
  int64_t scale;  // pixels per unit when per_px is 1
  uint32_t colour;
};

int32_t curve_y(const kv_curve& c, int64_t v) {
  int64_t h = c.per_px > 1 ? v / c.per_px : v * c.scale;
  if (h > KV_CURVE_H - 1) h = KV_CURVE_H - 1;
  return c.base - int32_t(h);
}

// The value of series `i` from t0 to t1, joined to the value before it.
void curve_step(kv_frame* f, const kv_curve& c, int64_t prev, int64_t v, int64_t t0, int64_t t1) {
  int32_t x0 = column(f, t0 > f->left ? t0 : f->left), x1 = column(f, t1);
  int32_t y = curve_y(c, v), yp = curve_y(c, prev);
  fill(f, x0, y, x1 > x0 ? x1 - x0 : 1, 1, pal(c.colour));
  if (prev >= 0 && yp != y)
    fill(f, x0, yp < y ? yp : y, 1, (yp < y ? y - yp : yp - y) + 1, pal(c.colour));
}

// Every sample of `kind` that shows, series `i` of it, on curve c.
void draw_series(kv_frame* f, uint8_t kind, int i, const kv_curve& c) {
  const kview_model& m = kview_m;
  uint64_t n = m.samples < KVIEW_SAMPLES ? m.samples : KVIEW_SAMPLES;
  int64_t prev = -1, prev_ts = 0;
  for (uint64_t k = m.samples - n; k < m.samples; k++) {
    const kview_sample& s = m.sample[k & (KVIEW_SAMPLES - 1)];
    if (s.kind != kind) continue;
    if (prev >= 0 && s.ts > f->left) curve_step(f, c, -1, prev, prev_ts, s.ts);
    if (prev >= 0 && s.ts > f->left && s.ts < f->edge) curve_step(f, c, prev, s.v[i], s.ts, s.ts);
    prev = s.v[i], prev_ts = s.ts;
  }
  if (prev >= 0) curve_step(f, c, -1, prev, prev_ts, f->edge);
}

void draw_queues(kv_frame* f) {
  const kview_model& m = kview_m;
  char line[40];
  int32_t base = (KVIEW_QUEUE_ROW + 3) * KVIEW_ROW - 1;
  text(f, 0, KVIEW_QUEUE_ROW, KV_WHITE, "queue lengths");
  std::snprintf(line, sizeof line, "ready %2lld", (long long)m.queues[KQ_READY]);
  text(f, 0, KVIEW_QUEUE_ROW + 1, KV_GREEN, line);
  std::snprintf(line, sizeof line, "timer %2lld", (long long)m.queues[KQ_TIMER]);
  text(f, 10, KVIEW_QUEUE_ROW + 1, KV_YELLOW, line);
  std::snprintf(line, sizeof line, "stop %2lld", (long long)m.queues[KQ_STOP]);
  text(f, 20, KVIEW_QUEUE_ROW + 1, KV_RED, line);
  fill(f, KVIEW_GX, base + 1, KVIEW_GW, 1, pal(KV_BLUE));
  const uint32_t colours[3] = {KV_GREEN, KV_YELLOW, KV_RED};
  int32_t px = (KV_CURVE_H - 3) / KPROC_N;
  int64_t top = m.queues[0] + m.queues[1] + m.queues[2];
  if (top > 0 && (KV_CURVE_H - 3) / top > px) px = int32_t((KV_CURVE_H - 3) / top);
  if (px > KV_QUEUE_PX) px = KV_QUEUE_PX;
  for (int i = 2; i >= 0; i--) draw_series(f, KTR_QUEUES, i, kv_curve{base - i, 1, px, colours[i]});
}

// The memory curve's scale: a power of two of bytes per pixel row that
// keeps the largest value shown inside the plot.
int64_t mem_per_px() {
  const kview_model& m = kview_m;
  int64_t top = m.mem;
  uint64_t n = m.samples < KVIEW_SAMPLES ? m.samples : KVIEW_SAMPLES;
  for (uint64_t k = m.samples - n; k < m.samples; k++) {
    const kview_sample& s = m.sample[k & (KVIEW_SAMPLES - 1)];
    if (s.kind == KTR_MEM && s.v[0] > top) top = s.v[0];
  }
  int64_t per = 1;
  while (top / per >= KV_CURVE_H - 1) per *= 2;
  return per;
}

void draw_memory(kv_frame* f) {
  char line[40];
  int32_t base = (KVIEW_MEM_ROW + 3) * KVIEW_ROW - 1;
  text(f, 0, KVIEW_MEM_ROW, KV_WHITE, "memory in use (kmlc0)");
  std::snprintf(line, sizeof line, "%lld bytes", (long long)kview_m.mem);
  text(f, 0, KVIEW_MEM_ROW + 1, KV_CYAN, line);
  fill(f, KVIEW_GX, base + 1, KVIEW_GW, 1, pal(KV_BLUE));
  draw_series(f, KTR_MEM, 0, kv_curve{base, mem_per_px(), 1, KV_CYAN});
}

// Live lanes in slot order, then the idle lane.
void place_lanes(kv_frame* f) {
  int32_t r = KVIEW_LANE_ROW;
  for (int32_t s = 0; s < KVIEW_LANES; s++) {
    f->row[s] = kview_m.lane[s].live ? r++ : -1;
    f->busy[s] = 0;
    if (f->row[s] >= 0) std::memset(f->col[s], 0, sizeof f->col[s]); // only lanes shown add to it
  }
}

// A buffer of unknown contents is the ground all over before the picture,
// all of which then changes.
bool ground_known(kv_frame* f, kview_cover* kept) {
  if (kept != nullptr && kept->known) return true;
  kgr_fill(&kv_rec, f->pix, KVIEW_W, KVIEW_H, 0, 0, pal(KV_BLACK));
  if (kept != nullptr) widen(kept->c0, kept->c1, 0, KVIEW_W, 0, KVIEW_H);
  return false;
}

// After the picture: the ground again where the last one drew and this
// one did not. Those pixels were in the spans changed already, which took
// in all the last picture drew when it was drawn or shown.
void clear_leftover(kv_frame* f, const kview_cover* last) {
  for (int32_t r = 0; r < KVIEW_H; r++)
    for (int32_t i = 0; i < KVIEW_MASK_WORDS; i++)
      for (uint64_t m = last->drawn[r][i] & ~f->drawn[r][i]; m != 0;) {
        int32_t b = __builtin_ctzll(m);
        uint64_t past = ~(m >> b); // zero only for a whole word set
        int32_t n = past == 0 ? 64 : __builtin_ctzll(past);
        kgr_fill(&kv_rec, f->pix, n, 1, i * 64 + b, r, pal(KV_BLACK));
        m &= n + b >= 64 ? 0 : ~0ull << (n + b);
      }
}

} // namespace

kview_lesson kview_words;

int64_t kview_edge_us(int64_t now_us, int32_t ms_per_px) {
  int64_t px = int64_t(ms_per_px) * 1000;
  return now_us - now_us % px;
}

uint32_t kview_colour(int32_t s) {
  return s >= 0 && s < KPROC_N ? kv_lane_rgb[s] : pal(KV_WHITE);
}

int32_t kview_bar_fill(int64_t busy_us, int64_t us_px) {
  if (busy_us <= 0 || us_px <= 0) return 0;
  int64_t most = int64_t(KVIEW_BAR_Y1 - KVIEW_BAR_Y0) * 256, h = busy_us * most / us_px;
  if (us_px <= KVIEW_BAR_WHOLE_US) return int32_t(most);
  return int32_t(h < KVIEW_BAR_LEAST ? KVIEW_BAR_LEAST : h > most ? most : h);
}

void kview_draw(uint32_t* pix, int64_t now_us, const kpace_now& pace, int32_t ms_per_px,
                kview_cover* kept) {
  kv_rec.width = KVIEW_W, kv_rec.height = KVIEW_H, kv_rec.rop = KROP_COPY;
  static kv_frame f;
  f.pix = pix;
  f.us_px = int64_t(ms_per_px) * 1000;
  f.edge = kview_edge_us(now_us, ms_per_px);
  f.left = f.edge - int64_t(KVIEW_GW) * f.us_px;
  f.kept = kept;
  bool known = ground_known(&f, kept);
  f.still = known && kept->still;
  std::memset(f.drawn, 0, sizeof f.drawn);
  place_lanes(&f);
  draw_status(&f, now_us, pace, ms_per_px);
  draw_heads(&f);
  draw_bars(&f);
  draw_marks(&f);
  for (int32_t s = 0; s < KVIEW_LANES; s++)
    if (f.row[s] >= 0) draw_label(&f, s, now_us, pace.paused);
  draw_caption(&f);
  draw_queues(&f);
  draw_memory(&f);
  draw_legend(&f);
  if (kept == nullptr) return;
  if (known) clear_leftover(&f, kept);
  std::memcpy(kept->drawn, f.drawn, sizeof f.drawn);
  kept->known = kept->still = true;
}

// The next picture changes what it draws and what it clears of this one:
// the columns from the first to the last this one drew, row by row.
void kview_cover_shown(kview_cover* c) {
  for (int32_t r = 0; r < KVIEW_H; r++) {
    int32_t lo = -1, hi = -1;
    for (int32_t i = 0; i < KVIEW_MASK_WORDS; i++) {
      uint64_t m = c->drawn[r][i];
      if (m == 0) continue;
      if (lo < 0) lo = i * 64 + __builtin_ctzll(m);
      hi = i * 64 + 64 - __builtin_clzll(m);
    }
    if (c->still && r >= KV_STILL_Y) lo = -1; // kept by the next picture
    c->c0[r] = int16_t(lo < 0 ? 0 : lo), c->c1[r] = int16_t(lo < 0 ? 0 : hi);
  }
}
