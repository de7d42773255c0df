// The README's tour: its script plays to its end and shoots every picture
// the README shows, at the size of its window, so the tour cannot rot.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/system/krun.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Width x height of a PNG; "" when it cannot be read.
std::string png_size(const std::string& path) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path.c_str())) return "";
  png_image_free(&im);
  return std::to_string(im.width) + "x" + std::to_string(im.height);
}

TEST(Tour, ScriptShootsEveryPictureTheReadmeShows) {
  const std::string src = KOLVAR_SOURCE_DIR;
  std::string script = slurp(src + "/docs/tour/tour.txt");
  ASSERT_FALSE(script.empty());
  std::string readme = slurp(src + "/README.md");
  std::set<std::string> shown;
  const std::string link = "](docs/tour/";
  for (size_t at = readme.find(link); at != std::string::npos; at = readme.find(link, at + 1)) {
    size_t from = at + link.size();
    std::string name = readme.substr(from, readme.find(')', from) - from);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") shown.insert(name);
  }
  EXPECT_EQ(shown.size(), 8u);

  // The shots go into a directory of the test's own instead of the tree.
  krun_dir d;
  std::string moved = script;
  const std::string from = "docs/tour/", to = d.path.string() + "/";
  for (size_t at = moved.find(from); at != std::string::npos; at = moved.find(from, at + to.size()))
    moved.replace(at, from.size(), to);
  krun_result r = krun_script(d, moved, 240000);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::pair<const char*, const char*> sizes[] = {
      {"console.png", "320x320"}, {"help.png", "320x320"}, {"ps.png", "320x320"},
      {"mandel.png", "512x384"},  {"cube.png", "160x160"}, {"invader.png", "324x228"},
      {"monitor.png", "320x64"},  {"view.png", "800x480"},
  };
  for (const auto& s : sizes) {
    EXPECT_EQ(png_size(d.at(s.first)), s.second) << s.first;
    EXPECT_EQ(shown.count(s.first), 1u) << s.first << " is not in the README";
  }
}

} // namespace
