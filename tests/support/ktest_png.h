// A frame the tests read back from a PNG file that a headless shot wrote.
#pragma once
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct ktest_frame {
  int w = 0, h = 0;
  std::vector<uint32_t> pix; // 0x00RRGGBB, top row first
  uint32_t at(int x, int y) const { return pix[size_t(y) * size_t(w) + size_t(x)]; }
};

// The PNG at path, or an empty frame.
inline ktest_frame ktest_png_read(const std::string& path) {
  ktest_frame f;
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path.c_str())) return f;
  im.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, rgb.data(), 0, nullptr)) return f;
  f.w = int(im.width), f.h = int(im.height);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    f.pix.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return f;
}
