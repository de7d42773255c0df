// The terminal's status line as ktty_status builds it, over window titles
// set by hand: which form of the host keys it takes, how names are cut and
// which windows are left out on a narrow terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/tty/ktty.h"

namespace {

// The status line of a terminal `cols` wide over windows of these titles
// in slots 0, 1, ..., the keys with slot `focus`.
std::string status_of(int cols, const std::vector<std::string>& titles, int focus) {
  for (ktty_frame& f : ktty.frames) f.title[0] = 0;
  for (size_t s = 0; s < titles.size(); s++)
    std::snprintf(ktty.frames[s].title, KHOST_TITLE, "%s", titles[s].c_str());
  ktty.cols = cols, ktty.rows = 24, ktty.focus = focus, ktty.ctrl_c = false;
  ktty_status();
  std::string line;
  for (int x = 0; x < cols; x++) line += char(ktty.want[23][x].ch);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The text of the cells marked as the window with the keys.
std::string keys_name(int cols) {
  std::string s;
  for (int x = 0; x < cols; x++)
    if (ktty.want[23][x].bg == KTTY_BAR_KEYS_BACK) s += char(ktty.want[23][x].ch);
  return s;
}

const std::vector<std::string> five = {
    "#0 console (Kolvar-6R)", "#1 counter0", "#2 mandel", "#3 cube", "#4 counter1", "#5 invader"};

// However many windows a 40-column line leaves out, the one with the keys
// stays, its number whole and inverted.
TEST(KttyStatus, TheWindowWithTheKeysIsTheLastLeftOut) {
  for (int focus = 0; focus < int(five.size()); focus++) {
    SCOPED_TRACE(focus);
    std::string line = status_of(40, five, focus);
    std::string num = "#";
    num += std::to_string(focus);
    EXPECT_NE(line.find(num), std::string::npos) << line;
    EXPECT_EQ(keys_name(40).substr(0, num.size()), num) << line;
    EXPECT_LE(int(line.size()), 39) << line;
  }
}

// Names too long to stand whole beside the longest keys take a shorter form
// of the keys first; only beside the shortest are they cut.
TEST(KttyStatus, AShorterFormOfTheKeysComesBeforeCutNames) {
  const std::vector<std::string> titles = {"#0 console (Kolvar-6R)", "#1 a-rather-long-name",
                                           "#2 another-long-name"};
  std::string line = status_of(100, titles, 0);
  EXPECT_NE(line.find("#1 a-rather-long-name"), std::string::npos) << line;
  EXPECT_NE(line.find("#2 another-long-name"), std::string::npos) << line;
  EXPECT_NE(line.find("exit"), std::string::npos) << line;
}

} // namespace
