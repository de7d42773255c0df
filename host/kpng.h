// PNG files of frames, written with the platform's own codec: libpng on
// Linux, the Windows Imaging Component on Windows.
#pragma once
#include <cstdint>

// Writes the top-down 0x00RRGGBB frame of w x h as an 8-bit RGB PNG file.
// 0 on success; -1 with a one-line reason in err (cap bytes) otherwise.
// Frames of more than KPNG_MAX pixels are refused.
constexpr int64_t KPNG_MAX = 1 << 20;
int kpng_write(const char* path, const uint32_t* pix, int32_t w, int32_t h, char* err, int32_t cap);
