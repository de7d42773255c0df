// kolvar6r in a tmux pane as a desktop: the host keys move the screen with
// the keys whatever the windows paint, a window of text shows as text, a
// picture fills the room it has, a window that opens is shown, and the
// status line names every window at any width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/kview_draw.h"
#include "program/kview_model.h"
#include "tests/system/ktty_pane.h"

namespace {

using namespace ktty_pane;

constexpr int64_t KEYS_BACK = 0xE0E0E0; // the status line's background of the window with the keys

// The status line's cells whose background marks the window with the keys.
std::string has_keys(const std::vector<std::string>& rows) {
  std::string name;
  for (size_t r = rows.size(); r-- > 0;) {
    if (rtrim(rows[r]).empty()) continue;
    for (const kcell& c : cells_of(rows[r]))
      if (c.bg == KEYS_BACK) name += c.ch;
    break;
  }
  return name;
}

class Kdesk : public Ktty {
protected:
  // The title above the shown window, right of the console.
  std::string shown_title() {
    std::vector<std::string> rows = lines_of(screen());
    std::string s = rows.empty() ? "" : rows[0];
    return s.size() > size_t(COLS + 1) ? rtrim(s.substr(COLS + 1)) : "";
  }
  // The pane once two looks POLL_MS * 10 apart see the same screen.
  bool settled() {
    return until([&] {
      std::vector<std::string> now = escaped();
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS * 10));
      bool same = now == escaped();
      return same;
    });
  }
};

// With mandel and the invader stopped, so that no window paints, F8 and
// Shift+F8 each redraw the status line and the picture at once; F9 then
// closes the window the screen shows. F12's scheduler view is one more
// window F8 reaches.
TEST_F(Kdesk, HostKeysRedrawTheScreenWhileEveryWindowIsParked) {
  start(140, 40);
  ASSERT_TRUE(shows(">_"));
  type("run 2");
  ASSERT_TRUE(shows("#1 mandel"));
  type("run 5");
  ASSERT_TRUE(shows("#2 invader"));
  type("stop 2");
  type("stop 1");
  ASSERT_TRUE(shows(">stop 1"));
  ASSERT_TRUE(settled()) << screen();
  EXPECT_EQ(has_keys(escaped()), "#0 console");
  EXPECT_EQ(shown_title(), "#2 invader");
  std::vector<kcell> invader = picture_of(escaped());
  const std::pair<const char*, const char*> steps[] = {
      {"F8", "#1 mandel"}, {"F8", "#2 invader"}, {"S-F8", "#1 mandel"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.first) + " " + s.second);
    keys({s.first});
    EXPECT_TRUE(until([&] { return has_keys(escaped()) == s.second; })) << screen();
    EXPECT_EQ(shown_title(), s.second);
  }
  EXPECT_FALSE(same_cells(picture_of(escaped()), invader));
  keys({"F9"});
  EXPECT_TRUE(shows("#1 process terminated")) << screen();
  EXPECT_TRUE(until([&] { return has_keys(escaped()) == "#0 console"; })) << screen();
  EXPECT_EQ(screen().find("#1 mandel"), std::string::npos) << screen();
  keys({"F12"});
  ASSERT_TRUE(shows("Kolvar-6R scheduler")) << screen();
  keys({"F8", "F8"});
  EXPECT_TRUE(until([&] { return has_keys(escaped()) == "Kolvar-6R scheduler"; })) << screen();
  EXPECT_EQ(shown_title(), "Kolvar-6R scheduler");
}

// The scheduler view reads as text at 80 x 24, over the whole screen while
// it has the keys: its lanes' names and letters as characters, the
// console's slices as cells in its lane's colour; its keys work as on the
// desktop (Space pauses, and the status line says so).
TEST_F(Kdesk, TheViewIsTextAndItsKeysWork) {
  start(80, 24);
  ASSERT_TRUE(shows(">_"));
  type("run 3");
  ASSERT_TRUE(shows("#1 cube"));
  keys({"F12"});
  ASSERT_TRUE(shows("Kolvar-6R scheduler")) << screen();
  keys({"F8", "F8"});
  EXPECT_TRUE(until([&] { return has_keys(escaped()) == "Kolvar-6R scheduler"; })) << screen();
  int con = -1;
  EXPECT_TRUE(until([&] {
    std::vector<std::string> rows = lines_of(screen());
    con = -1;
    for (size_t r = 0; r < rows.size(); r++)
      if (rows[r].rfind("#0 console   ", 0) == 0) con = int(r);
    return con > 0 && screen().find("#1 cube") != std::string::npos &&
           screen().find("\nidle ") != std::string::npos;
  })) << screen();
  ASSERT_GT(con, 0) << screen();
  // The view knows the slices from its opening on: the console's next
  // ones come as cells in its lane's colour (short ones as dots of it).
  EXPECT_TRUE(until([&] {
    std::vector<std::string> rows = escaped();
    if (rows.size() <= size_t(con)) return false;
    for (const kcell& c : cells_of(rows[size_t(con)]))
      if (c.bg == int64_t(kview_colour(0)) || (c.ch == "." && c.fg == int64_t(kview_colour(0))))
        return true;
    return false;
  })) << "no slice of the console's on its lane";
  keys({"Space"});
  EXPECT_TRUE(shows("PAUSED")) << screen();
  keys({"Space"});
  EXPECT_TRUE(until([&] { return screen().find("PAUSED") == std::string::npos; })) << screen();
}

// The headless text of the monitor's window once it shows its first variable.
std::string headless_monitor() {
  krun_dir d;
  return krun_script(d, "expect #0 \">_\"\ntype \"run 6\\n\"\nexpect #1 \"(lost)\"\ntext #1\n").out;
}

// The monitor's cells read back from the pane, beside the console, are the
// headless text of the same window, byte for byte, with its colours.
TEST_F(Kdesk, TheMonitorIsTextAsHeadless) {
  std::string ref = headless_monitor();
  std::vector<std::string> ref_rows = lines_of(ref);
  ASSERT_EQ(ref_rows.size(), 4u) << ref;
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  type("run 6");
  ASSERT_TRUE(shows("#1 monitor"));
  std::string got;
  EXPECT_TRUE(until([&] {
    std::vector<std::string> rows = lines_of(screen());
    got.clear();
    for (int r = 1; r <= 4; r++) {
      std::string row =
          rows[size_t(r)].size() > size_t(COLS + 1) ? rows[size_t(r)].substr(COLS + 1) : "";
      row.resize(size_t(COLS), ' ');
      got += row.substr(0, size_t(COLS)) + "\n";
    }
    return got == ref;
  })) << got
      << "\n---\n"
      << ref;
  std::vector<kcell> row = cells_of(escaped()[1]);
  ASSERT_GT(row.size(), size_t(COLS + 2));
  EXPECT_GE(row[size_t(COLS + 1)].bg, 0) << "the monitor's cells have their colours";
}

// The invader's score, text above its sprites, is text above its picture;
// the sprites stay a picture.
TEST_F(Kdesk, TheInvadersScoreIsTextAboveItsPicture) {
  start(160, 50);
  ASSERT_TRUE(shows(">_"));
  type("run 5");
  EXPECT_TRUE(until([&] {
    std::vector<std::string> rows = lines_of(screen());
    return rows.size() > 1 && rows[1].find("SCORE:00000000") != std::string::npos &&
           rows[1].find("HIGH:00000000") != std::string::npos;
  })) << screen();
  EXPECT_GE(colours(picture_of(escaped())), 2u);
}

// The bounding box in cells of the picture's cells that are not black.
struct kbox {
  int w = 0, h = 0;
};

kbox picture_box(const std::vector<std::string>& rows) {
  int x0 = 1 << 20, x1 = -1, y0 = 1 << 20, y1 = -1;
  for (size_t r = 1; r + 1 < rows.size(); r++) {
    std::vector<kcell> cells = cells_of(rows[r]);
    for (size_t c = COLS + 1; c < cells.size(); c++)
      if (cells[c].bg > 0 || (cells[c].ch != " " && cells[c].fg > 0)) {
        x0 = std::min(x0, int(c)), x1 = std::max(x1, int(c));
        y0 = std::min(y0, int(r)), y1 = std::max(y1, int(r));
      }
  }
  return x1 < 0 ? kbox{} : kbox{x1 - x0 + 1, y1 - y0 + 1};
}

// Mandel's 512 x 384 pixels fill the room beside the console as far as
// their proportions let them, at two square pixels a cell; a new window
// is shown as it opens, the keys staying with the console.
TEST_F(Kdesk, PicturesGrowWithTheTerminal) {
#ifdef KOLVAR_EMULATOR
  GTEST_SKIP() << "mandel's whole picture takes minutes under the emulator, three times over; "
                  "the sizes are the terminal's own arithmetic, the same on every processor";
#endif
  struct size_case {
    int cols, rows, w, h;
  };
  // Room: cols - 41 across, rows - 2 down (twice that in pixels); cells to
  // the nearest.
  const size_case cases[] = {{80, 24, 39, 15}, {160, 50, 119, 45}, {300, 90, 235, 88}};
  for (const size_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    restart(c.cols, c.rows);
    ASSERT_TRUE(shows(">_"));
    type("run 2");
    EXPECT_TRUE(until([&] { return shown_title() == "#1 mandel"; })) << screen();
    EXPECT_EQ(has_keys(escaped()), "#0 console");
    kbox b;
    EXPECT_TRUE(until([&] {
      b = picture_box(escaped());
      return b.w == c.w && b.h == c.h;
    })) << b.w
        << " x " << b.h;
  }
  type("run 6");
  EXPECT_TRUE(until([&] { return shown_title() == "#2 monitor"; })) << screen();
  EXPECT_EQ(has_keys(escaped()), "#0 console");
}

// The forms the host keys take on the status line, one of which ends it whole.
const char* const keys_forms[] = {
    "F8 next window  Shift+F8 previous  F9 close it  type exit to leave",
    "F8 next  Shift+F8 previous  F9 close  exit leaves",
    "F8 next  F9 close  exit leaves",
    "F8 next F9 close exit",
};

// At 40, 50 and 80 columns the status line names all four windows (at
// least by number) and ends with the host keys whole.
TEST_F(Kdesk, TheStatusLineFitsEveryWidth) {
  for (int cols : {40, 50, 80}) {
    SCOPED_TRACE(cols);
    restart(cols, 24);
    ASSERT_TRUE(shows(">_"));
    for (const char* app : {"run 3", "run 6", "run 2"}) type(app);
    // Each window is created by a host thread of its own, so on a loaded
    // machine mandel's (#3) can open before the cube's or the monitor's:
    // the line is read once all four are open.
    std::string last;
    auto all_open = [&] {
      for (const char* n : {"#0", "#1", "#2", "#3"})
        if (last.find(n) == std::string::npos) return false;
      return true;
    };
    EXPECT_TRUE(until([&] {
      std::vector<std::string> rows = lines_of(screen());
      last = rows.size() >= 24 ? rtrim(rows[23]) : "";
      return all_open();
    })) << screen();
    bool whole = false;
    for (const char* k : keys_forms) {
      std::string ks(k);
      whole = whole || (last.size() >= ks.size() && last.substr(last.size() - ks.size()) == ks);
    }
    EXPECT_TRUE(whole) << last;
    EXPECT_LE(int(last.size()), cols);
    EXPECT_NE(last.find("exit"), std::string::npos) << last;
  }
}

// Every cell is written, the bottom-right one too, without scrolling the
// screen: the status line's ground reaches the last column, and the
// console's first row stays at the top.
TEST_F(Kdesk, TheBottomRightCellIsWritten) {
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  std::vector<kcell> last;
  EXPECT_TRUE(until([&] {
    // -N keeps the blanks at the row's end, which capture-pane leaves out.
    std::vector<std::string> rows = lines_of(tmux({"capture-pane", "-p", "-e", "-N", "-t", "k"}));
    last = rows.size() >= 30 ? cells_of(rows[29]) : std::vector<kcell>{};
    return last.size() == 100 && last[99].bg == 0x303030;
  })) << (last.empty() ? -2 : last.back().bg)
      << " in " << last.size() << " cells";
  EXPECT_EQ(lines_of(screen())[0].rfind("Kolvar-6R console", 0), 0u) << screen();
}

// Ctrl+C reaches the console as a key and shows its hint once, until the
// next key.
TEST_F(Kdesk, CtrlCIsAKeyWithAHintOnce) {
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  keys({"C-c"});
  EXPECT_TRUE(shows("Ctrl+C is a key here: type exit to leave")) << screen();
  EXPECT_TRUE(shows(">C_")) << screen();
  keys({"x"});
  EXPECT_TRUE(until([&] { return screen().find("Ctrl+C is a key") == std::string::npos; }));
  keys({"C-c", "y"});
  EXPECT_TRUE(shows(">CxCy_")) << screen();
  EXPECT_EQ(screen().find("Ctrl+C is a key"), std::string::npos);
}

} // namespace
