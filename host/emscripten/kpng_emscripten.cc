// PNG encoding in the browser: none. The page shows frames on its canvases
// and has no use for PNG files; a headless script's shot is refused with
// the reason.
#include "host/khost_os.h"

const bool kpng_os_bgr = false;

int kpng_os_encode(FILE*, const uint8_t*, int32_t, int32_t, const char** why) {
  *why = "no PNG encoder in the browser's build";
  return -1;
}
