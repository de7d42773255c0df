// The scheduler view as text, for a backend that shows it in character
// cells (the terminal): the same model and words as its picture
// (program/kview_draw.h), laid out for the cells there are. Row 0 the
// status line, row 1 the column heads; then a lane per live process in
// slot order and the idle lane, each its label and then its slices as
// cells in the lane's colour on the time axis, which spans what the
// picture's does and ends at now, with the marks as characters over them;
// a lesson's caption; then, as rows allow, the queue lengths as digits on the same axis, the
// memory in use, the marks' legend and the keys. Narrower than
// KVIEW_TEXT_WIDE columns, a label is the name and the letter alone.
#pragma once
#include <cstdint>

#include "host/khost.h"
#include "instruments/kpace.h"

constexpr int32_t KVIEW_TEXT_WIDE = 60; // columns from which labels are whole

// Characters of the marks on a lane's cells.
constexpr char KVIEW_MARK_SPAWN = '+', KVIEW_MARK_STOP = '!', KVIEW_MARK_CONT = '>',
               KVIEW_MARK_KILL = 'X', KVIEW_MARK_OPEN = 'o', KVIEW_MARK_CLOSE = 'x',
               KVIEW_MARK_KEY = 'k';

// Fills cols x rows cells (row by row) with the view at system time now_us
// (trace microseconds) and pace `pace`, the axis at ms_per_px of the
// picture's columns. The caller holds kview_mu.
void kview_text_draw(khost_cell* out, int32_t cols, int32_t rows, int64_t now_us,
                     const kpace_now& pace, int32_t ms_per_px);

// khost_view_text: the view as it is now, under kview_mu.
void kview_text(khost_cell* out, int32_t cols, int32_t rows);
