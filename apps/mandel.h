// The Mandelbrot renderer's picture: one fixed view, each pixel the mean
// escape count of 4 x 4 samples iterated in extended precision.
#pragma once
#include <cstdint>

constexpr int32_t MANDEL_W = 512;        // window and picture width in pixels
constexpr int32_t MANDEL_H = 384;        // rows
constexpr int32_t MANDEL_LIMIT = 447;    // iteration limit; v = 447 is a pixel inside the set
constexpr uint32_t MANDEL_SHOW_MS = 300; // finished rows are shown at most this often

// v (1..447) of pixel (x, y): the truncated mean of the 16 samples' counts.
int32_t mandel_value(int32_t x, int32_t y);

// The sum of pixel (x, y)'s 16 sample counts (v is the sum / 16), whatever
// the build chose to compute mandel_value in: in the hardware's long double,
// the picture where that is the x87 format; and in kx80, the same picture
// on every host.
int32_t mandel_sum_long_double(int32_t x, int32_t y);
int32_t mandel_sum_kx80(int32_t x, int32_t y);

// Pixel 0x00RRGGBB of v: red ramp to 255, then green ramp on full red, black at the limit.
uint32_t mandel_colour(int32_t v);
