// PNG encoding with libpng.
#include <png.h>

#include <cstring>

#include "host/khost_os.h"

const bool kpng_os_bgr = false;

int kpng_os_encode(FILE* f, const uint8_t* rows, int32_t w, int32_t h, const char** why) {
  static png_image img; // its message outlives the call, for *why
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  if (png_image_write_to_stdio(&img, f, 0, rows, 0, nullptr)) return 0;
  *why = img.message;
  return -1;
}
