// Application 2, "mandel": renders the view one pixel per step, shows
// finished rows at most every 300 ms, shows the whole picture when done and
// then parks in the stop queue for good.
#include "apps/mandel.h"

#include <cfloat>
#include <limits>

#include "apps/kapp.h"
#include "display/kwin.h"
#include "kernel/kdisp.h"
#include "mem/kps.h"
#include "x87/kx80.h"

namespace {

// Which samples reach the limit near the set's boundary depends on the
// precision; the picture is defined by the 64-bit significand of the x87
// extended format. The hardware computes it where long double is that
// format, kx80 everywhere else and wherever the build asks for it.
#if LDBL_MANT_DIG == 64 && !defined(KOLVAR_SOFT_X80)
using mandel_real = long double;
// Another long double would silently draw another picture.
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "mandel's hardware path needs long double in the x87 extended format");
#else
using mandel_real = kx80;
#endif

constexpr int32_t MANDEL_SAMPLES = 4; // samples per pixel along each axis
// Sample spacing 7 * 2^-21 and the top-left sample; every sample point is
// exact in double, so the coordinates carry no rounding at all.
constexpr double MANDEL_S = 3.337860107421875e-06;
constexpr double MANDEL_RE0 = 0.278564453125;   // 1141 / 4096
constexpr double MANDEL_IM0 = -0.0074462890625; // -61 / 8192
constexpr double MANDEL_ESCAPE = 4.0;           // bound of the squared modulus

// Iterations of z = z^2 + c from z = 0 until |z|^2 > 4 or the limit: 1..447,
// in T, long double or kx80. The squares of the escape test are the ones
// used in the update.
template <typename T>
int32_t mandel_count(T cr, T ci) {
  T a = 0, b = 0;
  int32_t k = 0;
  for (;;) {
    T a2 = a * a, b2 = b * b;
    if (a2 + b2 > MANDEL_ESCAPE) return k;
    k++;
    T nb = 2 * a * b + ci;
    a = a2 - b2 + cr;
    b = nb;
    if (k >= MANDEL_LIMIT) return k;
  }
}

// The sum of the 16 samples' counts of pixel (x, y) in T.
template <typename T>
int32_t mandel_sum(int32_t x, int32_t y) {
  int32_t sum = 0;
  for (int32_t i = 0; i < MANDEL_SAMPLES; i++) {
    for (int32_t j = 0; j < MANDEL_SAMPLES; j++) {
      T cr = T(MANDEL_SAMPLES * x + i) * T(MANDEL_S) + T(MANDEL_RE0);
      T ci = T(MANDEL_IM0) - T(MANDEL_SAMPLES * y + j) * T(MANDEL_S);
      sum += mandel_count(cr, ci);
    }
  }
  return sum;
}

mandel_ctx* mandel_of(kctx* ctx) {
  return reinterpret_cast<mandel_ctx*>(ctx);
}

// Step 0: the window, and the render starts at the top-left pixel.
int32_t mandel_open(kctx* ctx, int32_t) {
  mandel_ctx* m = mandel_of(ctx);
  m->x = 0;
  m->y = 0;
  m->win = kapp_open(ctx, MANDEL_W, MANDEL_H, "mandel");
  return 1;
}

// Step 1: one pixel, then the next position; rows are shown as they finish.
int32_t mandel_pixel(kctx* ctx, int32_t) {
  mandel_ctx* m = mandel_of(ctx);
  kwin* w = kapp_window(ctx, m->win);
  w->pix[m->y * w->width + m->x] = mandel_colour(mandel_value(m->x, m->y));
  if (++m->x < MANDEL_W) return 1;
  kwin_flush_ms(w, MANDEL_SHOW_MS);
  m->x = 0;
  if (++m->y < MANDEL_H) return 1;
  kwin_flush(w);
  return 2;
}

// Step 2: parked until continued, and parked again when continued.
int32_t mandel_park(kctx* ctx, int32_t) {
  ctx->pcb->wake_us = KWAKE_NEVER;
  return KSTEP_WAIT | 2;
}

} // namespace

int32_t mandel_value(int32_t x, int32_t y) {
  return mandel_sum<mandel_real>(x, y) / (MANDEL_SAMPLES * MANDEL_SAMPLES);
}

int32_t mandel_sum_long_double(int32_t x, int32_t y) {
  return mandel_sum<long double>(x, y);
}

int32_t mandel_sum_kx80(int32_t x, int32_t y) {
  return mandel_sum<kx80>(x, y);
}

uint32_t mandel_colour(int32_t v) {
  if (v <= 255) return uint32_t(v) << 16;
  if (v < MANDEL_LIMIT) return 0xFF0000u | uint32_t(v - 255) << 8;
  return 0;
}

const kstep mandel_steps[3] = {mandel_open, mandel_pixel, mandel_park};

void mandel_spawn(kpcb* pcb, const char*) {
  kspawn(pcb, sizeof(mandel_ctx), mandel_steps);
}
