// The scheduler view's picture: the model (program/kview_model.h) drawn
// with the system's font and palette into the view's buffer. Everything
// written as text sits on the 8 x 16 cell grid from the top-left corner, so
// the screen reader reads it back; the bars and curves lie between.
//
// Rows of 16 pixels: 0 the status line, 1 the column heads and time ticks,
// from KVIEW_LANE_ROW one lane per live process in slot order and then the
// idle lane, the queue and memory curves, the marks' legend, the keys.
// Each lane row: its name, queue letter, state, slice and CPU share as text
// in columns 0 to 32, then its bars on the time axis from KVIEW_GX to the
// right edge, which is `now`. Each pixel column of a lane's bar shows how
// much of its time the lane ran: a column the lane ran throughout fills
// rows KVIEW_BAR_Y0..KVIEW_BAR_Y1-1, one it ran a part of fills that part
// of the rows from the bottom, the last row shaded by the part of it left
// (kview_bar_fill), at least a quarter of a row, so that a lane that ran
// briefly in every column reads as nearly empty at coarse scales. At fine
// ones every column a slice touches is filled. Marks of KVIEW_MARK_W x KVIEW_MARK_H
// pixels sit above the bar (process events) and below it (windows and keys).
#pragma once
#include <cstdint>

#include "instruments/kpace.h"

constexpr int32_t KVIEW_W = 800;                     // buffer pixels per row
constexpr int32_t KVIEW_H = 480;                     // buffer rows
constexpr int32_t KVIEW_ROW = 16;                    // pixels of a text row, and of a lane
constexpr int32_t KVIEW_LANE_ROW = 2;                // text row of the first lane
constexpr int32_t KVIEW_GX = 33 * 8;                 // first pixel column of the time axis
constexpr int32_t KVIEW_GW = KVIEW_W - KVIEW_GX - 8; // pixel columns of the time axis
constexpr int32_t KVIEW_BAR_Y0 = 4;                  // first row of a bar within its lane
constexpr int32_t KVIEW_BAR_Y1 = 12;                 // row past a bar
constexpr int32_t KVIEW_MARK_W = 7;                  // pixels of a mark, centred on its moment
constexpr int32_t KVIEW_MARK_H = 3;                  // rows of a mark: 0..2 above, 13..15 below
constexpr int32_t KVIEW_CAPTION_ROW = 19;            // text row of a lesson's caption
constexpr int32_t KVIEW_QUEUE_ROW = 20;              // text row of the queue curves (3 rows high)
constexpr int32_t KVIEW_MEM_ROW = 24;                // text row of the memory curve (3 rows high)
constexpr int32_t KVIEW_LEGEND_ROW = 28;             // text row of the marks' legend
constexpr int32_t KVIEW_KEYS_ROW = 29;               // text row of the keys

// A lesson's words in the view: the caption a script's `say` shows, and
// whether a `hold` waits for the learner's Space. Under kview_mu.
constexpr int32_t KVIEW_CAPTION = KVIEW_W / 8; // characters: the view's width in cells
struct kview_lesson {
  char caption[KVIEW_CAPTION + 1];
  bool holding;
};
extern kview_lesson kview_words;

// Time scales of the axis, milliseconds per pixel column.
constexpr int32_t KVIEW_SCALES[] = {1, 2, 5, 10, 20};
constexpr int32_t KVIEW_SCALE_N = 5;
constexpr int32_t KVIEW_SCALE_DEFAULT = 1; // index: 2 ms a pixel, about a second shown

// The right edge of the axis for the time `now_us`: now rounded down to a
// whole pixel column of ms_per_px, so that a bar's columns follow from its
// times alone. Pixel column x of the axis (0..KVIEW_GW-1) shows the time
// from edge - (KVIEW_GW - x) * ms_per_px ms on, for ms_per_px ms.
int64_t kview_edge_us(int64_t now_us, int32_t ms_per_px);

// The words the view writes, which its text form (program/kview_text.h)
// writes too (the pace's: kview_pace_text, below). Beside a lane's letter (out holds KVIEW_WORD
// bytes): "run" for the process the dispatcher runs now ("next" while paused), the time left to a
// waiting one's wake, else nothing. The caller holds kview_mu.
constexpr int32_t KVIEW_WORD = 16;
struct kview_lane;
void kview_state_word(const kview_lane& l, int32_t s, int64_t now, bool paused, char* out);
// A time slice: "4ms", "2.5ms".
void kview_slice_word(uint32_t us, char* out);
// A lane's label (cap bytes): its name, letter, state word, slice and the
// share of the axis [left, edge) (or of its part since the lane's birth)
// that `busy` microseconds of its slices took.
void kview_label(int32_t s, int64_t now, bool paused, int64_t busy, int64_t left, int64_t edge,
                 char* line, int32_t cap);

// The colour of the lane of process slot s (KVIEW_IDLE: the idle lane):
// one of its own for every slot, each at least 5:1 against the black
// ground, so that labels and bars read at 1x.
uint32_t kview_colour(int32_t s);

// The status line's words for the pace `p`: running, slowed or paused, in
// buf (cap bytes) or a constant; the page's status bar says the same.
const char* kview_pace_text(const kpace_now& p, char* buf, int32_t cap);

// How much of a bar's column shows for a lane that ran `busy_us` of its
// `us_px`, in 1/256 of a row: 0 for none; at KVIEW_BAR_WHOLE_US a column or
// finer, where a slice spans columns, the whole bar, so that the shortest
// slice shows as a bar a column wide; at coarser scales the same share of
// the bar's rows as of the column, at least KVIEW_BAR_LEAST.
constexpr int32_t KVIEW_BAR_LEAST = 64;
constexpr int64_t KVIEW_BAR_WHOLE_US = 2000;
int32_t kview_bar_fill(int64_t busy_us, int64_t us_px);

// What pictures drawn into one buffer covered of it: one bit for each
// pixel the last picture drew (bit x % 64 of word x / 64 of row y), every
// other pixel being the ground, and per pixel row the columns [c0, c1)
// that changed since they were last shown (none when c0 >= c1). A picture
// drawn over the one a cover describes draws as usual and then clears only
// what that one drew and this one did not, not the whole buffer.
constexpr int32_t KVIEW_MASK_WORDS = (KVIEW_W + 63) / 64; // words of one row's bits
struct kview_cover {
  uint64_t drawn[KVIEW_H][KVIEW_MASK_WORDS];
  int16_t c0[KVIEW_H];
  int16_t c1[KVIEW_H];
  bool known; // the buffer holds the picture described; false: all of it changes
  bool still; // and the legend's and the keys' rows as drawn, which never change
};

// The buffer was shown as it is (painted): the next picture changes only
// what it clears and draws.
void kview_cover_shown(kview_cover* c);

// Draws the whole picture into pix (KVIEW_W x KVIEW_H) for the system time
// now_us (trace microseconds) and the pace `pace`. kept is null for a
// buffer of unknown contents, else what the last picture drawn into pix
// covered (pix unchanged since, or kept->known false), and is then set to
// what this one covers. The caller holds kview_mu.
void kview_draw(uint32_t* pix, int64_t now_us, const kpace_now& pace, int32_t ms_per_px,
                kview_cover* kept = nullptr);
