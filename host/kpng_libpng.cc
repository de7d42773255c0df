// PNG files with libpng (Linux).
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/kpng.h"

// Pixels 0x00RRGGBB become bytes R, G, B.
int kpng_write(const char* path, const uint32_t* pix, int32_t w, int32_t h, char* err,
               int32_t cap) {
  // Static storage keeps these 3 MiB off the stack; calls share the buffer, so they must not
  // overlap.
  static uint8_t rgb[KPNG_MAX * 3];
  // Widened before multiplying: 65536 x 65536 would overflow 32 bits, but here gives 2^32 and is
  // refused below.
  int64_t n = static_cast<int64_t>(w) * h;
  if (w <= 0 || h <= 0 || n > KPNG_MAX) {
    snprintf(err, static_cast<size_t>(cap), "cannot write %s: frame of %d x %d", path, w, h);
    return -1;
  }
  for (int64_t i = 0; i < n; i++) {
    // The casts keep the low byte: 0x00123456 gives 0x12, 0x34, 0x56.
    rgb[i * 3] = static_cast<uint8_t>(pix[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(pix[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(pix[i]);
  }
  FILE* f = fopen(path, "wb");
  if (f == nullptr) {
    snprintf(err, static_cast<size_t>(cap), "cannot write %s: %s", path, strerror(errno));
    return -1;
  }
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  // Row stride 0 means tightly packed rows of w * 3 bytes, as filled above.
  if (!png_image_write_to_stdio(&img, f, 0, rgb, 0, nullptr)) {
    fclose(f);
    snprintf(err, static_cast<size_t>(cap), "cannot write %s: %s", path, img.message);
    return -1;
  }
  // Closing flushes buffered bytes, so a full disk may show only here.
  if (fclose(f) == 0) return 0;
  snprintf(err, static_cast<size_t>(cap), "cannot write %s: %s", path, strerror(errno));
  return -1;
}
