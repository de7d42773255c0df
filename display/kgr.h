// The drawing library: fills, text in the 8 x 16 font, and clipped
// primitives, all into a window's pixel buffer. Drawing shows nothing by
// itself; the caller flushes the window when done. Kernel thread.
#pragma once
#include <cstdint>

struct kwin;

constexpr int KGR_CW = 8;      // character cell width in pixels
constexpr int KGR_CH = 16;     // character cell height in pixels
constexpr int KGR_GLYPHS = 96; // characters 32..127

// Raster operations of the plot rule (kwin::rop).
constexpr uint8_t KROP_COPY = 0;
constexpr uint8_t KROP_OR = 1;
constexpr uint8_t KROP_AND = 2;
constexpr uint8_t KROP_XOR = 3;

// Glyph g (character 32 + g) is bytes 16g..16g+15, row 0 first; bit 7 of a
// byte is the leftmost pixel. A set bit is foreground.
extern const uint8_t kgr_font[KGR_GLYPHS * KGR_CH];
extern const uint32_t kgr_palette[8]; // index bit 0 blue, bit 1 green, bit 2 red

// Unclipped: the caller keeps every pixel inside the buffer; rop and bit 31 ignored.
void kgr_fill(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
              uint32_t colour);
void kgr_text(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t fg, uint32_t bg,
              const char* text);

// Plot rule: drawn only inside the buffer, bit 31 transparent, combined by rop.
void kgr_text_clip(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t fg, uint32_t bg,
                   const char* text);
void kgr_pset(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t colour);
void kgr_fill_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                   uint32_t colour);
void kgr_box_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                  uint32_t colour);
void kgr_line_clip(kwin* win, uint32_t* pix, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   uint32_t colour);
void kgr_oval_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                   uint32_t colour);
void kgr_ring_clip(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
                   uint32_t colour);

// Unclipped stores.
void kgr_box(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y, uint32_t colour);
void kgr_line(kwin* win, uint32_t* pix, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
              uint32_t colour);
void kgr_oval(kwin* win, uint32_t* pix, int32_t w, int32_t h, int32_t x, int32_t y,
              uint32_t colour);

// Replaces the 4-connected region of the start pixel's colour; stores directly.
void kgr_flood(kwin* win, uint32_t* pix, int32_t x, int32_t y, uint32_t colour);
