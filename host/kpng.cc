// PNG files of frames: the size check, the pixels' conversion and the file;
// the encoding is the system's own (kpng_os_encode).
#include "host/kpng.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/khost_os.h"

namespace {

// Pixels 0x00RRGGBB become bytes R, G, B, or B, G, R for an encoder that
// wants them so.
void kpng_rows(const uint32_t* pix, int64_t n, uint8_t* out, bool bgr) {
  int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
  for (int64_t i = 0; i < n; i++, out += 3) {
    out[r] = static_cast<uint8_t>(pix[i] >> 16);
    out[1] = static_cast<uint8_t>(pix[i] >> 8);
    out[b] = static_cast<uint8_t>(pix[i]);
  }
}

} // namespace

int kpng_write(const char* path, const uint32_t* pix, int32_t w, int32_t h, char* err,
               int32_t cap) {
  static uint8_t rows[KPNG_MAX * 3];
  int64_t n = static_cast<int64_t>(w) * h;
  if (w <= 0 || h <= 0 || n > KPNG_MAX) {
    snprintf(err, static_cast<size_t>(cap), "cannot write %s: frame of %d x %d", path, w, h);
    return -1;
  }
  kpng_rows(pix, n, rows, kpng_os_bgr);
  FILE* f = fopen(path, "wb");
  if (f == nullptr) {
    snprintf(err, static_cast<size_t>(cap), "cannot write %s: %s", path, strerror(errno));
    return -1;
  }
  const char* why = nullptr;
  int rc = kpng_os_encode(f, rows, w, h, &why);
  int e = errno;
  if (fclose(f) != 0 && rc == 0) {
    rc = -1;
    e = errno;
  }
  if (rc == 0) return 0;
  snprintf(err, static_cast<size_t>(cap), "cannot write %s: %s", path,
           why != nullptr ? why : strerror(e));
  return -1;
}
