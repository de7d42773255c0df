// The drawing library's speed: the unclipped fast paths against plain
// std::fill_n stores, and the clipped forms against their unclipped
// counterparts; the counter px is the rate of pixels covered.
// kgr_fill runs before its floor, so that a floor slowed by warming up
// cannot flatter it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/kbench.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "mem/kmlc0.h"

namespace {

constexpr int32_t W = 512, H = 384; // the Mandelbrot window, the largest in the system
constexpr char LINE[] = "kolvar6r> run 2   ps   mem   col 7 0 ~|_";
static_assert(sizeof(LINE) - 1 == 40, "one console line");

// A window record over a buffer of W x H pixels, shared by every benchmark
// so that each one meets the same warm memory; each takes it with rop 0.
struct surface {
  kwin win{};
  std::vector<uint32_t> mem = std::vector<uint32_t>(size_t(W) * H, 0);
  surface() {
    win.width = W;
    win.height = H;
    win.pix = mem.data();
  }
};

surface& take_surface() {
  static surface s;
  s.win.rop = KROP_COPY;
  std::fill(s.mem.begin(), s.mem.end(), 0u);
  return s;
}

// Runs draw(surface, colour) once per iteration with a new opaque colour
// each time and reports px pixels an iteration as the px rate.
template <class Draw>
void measure(benchmark::State& state, int64_t px, uint8_t rop, Draw draw) {
  surface& s = take_surface();
  s.win.rop = rop;
  uint32_t c = 0;
  for (auto _ : state) {
    draw(s, c++ & 0xFFFFFF);
    benchmark::ClobberMemory();
  }
  state.counters["px"] =
      benchmark::Counter(double(px), benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int64_t WHOLE = int64_t(W) * H;
constexpr int64_t LINE_PX = 40 * KGR_CW * KGR_CH;

void BM_kgr_fill_whole(benchmark::State& state) {
  measure(state, WHOLE, KROP_COPY,
          [](surface& s, uint32_t c) { kgr_fill(&s.win, s.win.pix, W, H, 0, 0, c); });
}
BENCHMARK(BM_kgr_fill_whole);

void BM_fill_n_whole(benchmark::State& state) {
  measure(state, WHOLE, KROP_COPY,
          [](surface& s, uint32_t c) { std::fill_n(s.win.pix, size_t(WHOLE), c); });
}
BENCHMARK(BM_fill_n_whole);

// The stores of one 40-character line: 16 rows of 320 pixels.
void BM_fill_n_line(benchmark::State& state) {
  measure(state, LINE_PX, KROP_COPY, [](surface& s, uint32_t c) {
    for (int r = 0; r < KGR_CH; r++) std::fill_n(s.win.pix + r * W, 40 * KGR_CW, c);
  });
}
BENCHMARK(BM_fill_n_line);

void BM_kgr_text_line(benchmark::State& state) {
  measure(state, LINE_PX, KROP_COPY,
          [](surface& s, uint32_t c) { kgr_text(&s.win, s.win.pix, 0, 0, c, 0xFFFFFF, LINE); });
}
BENCHMARK(BM_kgr_text_line);

void BM_kgr_text_clip_line(benchmark::State& state) {
  measure(state, LINE_PX, KROP_COPY, [](surface& s, uint32_t c) {
    kgr_text_clip(&s.win, s.win.pix, 0, 0, c, 0xFFFFFF, LINE);
  });
}
BENCHMARK(BM_kgr_text_clip_line);

// A 256 x 192 box in the middle of the buffer for every box-shaped form,
// each rated by the pixels of its box; the argument is the rop.
constexpr int32_t BW = 256, BH = 192, BX = 128, BY = 96;
using kgr_boxed = void (*)(kwin*, uint32_t*, int32_t, int32_t, int32_t, int32_t, uint32_t);

template <kgr_boxed draw>
void BM_box_shape(benchmark::State& state) {
  measure(state, int64_t(BW) * BH, uint8_t(state.range(0)),
          [](surface& s, uint32_t c) { draw(&s.win, s.win.pix, BW, BH, BX, BY, c); });
}
BENCHMARK(BM_box_shape<kgr_fill>)->Name("BM_kgr_fill_box")->Arg(KROP_COPY);
BENCHMARK(BM_box_shape<kgr_fill_clip>)->Name("BM_kgr_fill_clip")->Arg(KROP_COPY);
BENCHMARK(BM_box_shape<kgr_fill_clip>)->Name("BM_kgr_fill_clip_xor")->Arg(KROP_XOR);
BENCHMARK(BM_box_shape<kgr_oval>)->Name("BM_kgr_oval")->Arg(KROP_COPY);
BENCHMARK(BM_box_shape<kgr_oval_clip>)->Name("BM_kgr_oval_clip")->Arg(KROP_COPY);
BENCHMARK(BM_box_shape<kgr_ring_clip>)->Name("BM_kgr_ring_clip")->Arg(KROP_COPY);

// Rated by the pixels drawn: the outline has 2 (BW + BH) - 4.
void BM_kgr_box_clip(benchmark::State& state) {
  measure(state, 2 * (BW + BH) - 4, KROP_COPY,
          [](surface& s, uint32_t c) { kgr_box_clip(&s.win, s.win.pix, BW, BH, BX, BY, c); });
}
BENCHMARK(BM_kgr_box_clip);

// A diagonal of W points across the buffer.
template <kgr_boxed draw>
void BM_diagonal(benchmark::State& state) {
  measure(state, W, KROP_COPY,
          [](surface& s, uint32_t c) { draw(&s.win, s.win.pix, 0, 0, W - 1, H - 1, c); });
}
BENCHMARK(BM_diagonal<kgr_line>)->Name("BM_kgr_line");
BENCHMARK(BM_diagonal<kgr_line_clip>)->Name("BM_kgr_line_clip");

// Recolours the whole buffer each time, alternating 1 and 0.
void BM_kgr_flood_whole(benchmark::State& state) {
  kmlc0_init();
  measure(state, WHOLE, KROP_COPY,
          [](surface& s, uint32_t c) { kgr_flood(&s.win, s.win.pix, W / 2, H / 2, (c & 1) ^ 1); });
}
BENCHMARK(BM_kgr_flood_whole);

} // namespace

KBENCH_RATIO("kgr_fill 512 x 384, speed of std::fill_n's", "BM_kgr_fill_whole", "BM_fill_n_whole",
             0.8, false);
KBENCH_RATIO("kgr_text 40 chars over std::fill_n of its cells", "BM_kgr_text_line",
             "BM_fill_n_line", 10.0, true);
KBENCH_RATIO("kgr_text_clip 40 chars over kgr_text", "BM_kgr_text_clip_line", "BM_kgr_text_line",
             8.0, true);
KBENCH_RATIO("kgr_fill_clip 256 x 192 over kgr_fill", "BM_kgr_fill_clip/0", "BM_kgr_fill_box/0",
             2.0, true);
KBENCH_RATIO("kgr_oval_clip 256 x 192 over kgr_oval", "BM_kgr_oval_clip/0", "BM_kgr_oval/0", 4.0,
             true);
KBENCH_RATIO("kgr_ring_clip 256 x 192 over kgr_oval_clip", "BM_kgr_ring_clip/0",
             "BM_kgr_oval_clip/0", 10.0, true);
KBENCH_RATIO("kgr_line_clip over kgr_line", "BM_kgr_line_clip", "BM_kgr_line", 8.0, true);
KBENCH_RATIO("kgr_flood 512 x 384 over kgr_fill", "BM_kgr_flood_whole", "BM_kgr_fill_whole", 150.0,
             true);
