// kolvar6r in a terminal, used as a person at one uses it: each test starts
// a private tmux server (a socket of its own) with the program in a detached
// pane whose environment has no DISPLAY, types with send-keys, and reads the
// pane back as text and, where colour is the behaviour, with its colour
// escapes. The console's text is compared with the headless frames of the
// same keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "display/kgr.h"
#include "tests/system/ktty_pane.h"

namespace {

using namespace ktty_pane;

// The screen at start, and help, app and ps, read from the pane, equal the
// console's text of a headless run of the same keys, up to ps's timings.
TEST_F(Ktty, ConsoleAnswersAsHeadless) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"help", "exit     - exit Kolvar-6R."}, {"app", "#6 monitor"}, {"ps", "#0 console "}};
  std::vector<std::string> ref = headless(lines);
  ASSERT_EQ(ref.size(), lines.size() + 1);
  start(100, 30);
  ASSERT_TRUE(shows(">_")) << screen();
  EXPECT_TRUE(until([&] { return console() == ref[0]; }));
  EXPECT_EQ(console(), ref[0]);
  EXPECT_NE(ref[0].find("Kolvar-6R console\n\n>_\n"), std::string::npos) << ref[0];
  for (size_t i = 0; i < lines.size(); i++) {
    type(lines[i].first);
    EXPECT_TRUE(until([&] { return console() == ref[i + 1]; })) << lines[i].first;
    EXPECT_EQ(console(), ref[i + 1]) << lines[i].first;
  }
  std::vector<std::string> rows = lines_of(screen());
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rtrim(rows[29]),
            "#0 console   F8 next window  Shift+F8 previous  F9 close it  type exit to leave");
}

// col sets the colours of the text that follows: the new prompt shows them,
// the banner keeps black on white.
TEST_F(Ktty, ColCommandColoursThePane) {
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  type("col 2 4");
  ASSERT_TRUE(until([&] { return lines_of(screen())[4].rfind(">_", 0) == 0; })) << screen();
  std::vector<std::string> rows = escaped();
  ASSERT_GT(rows.size(), 4u);
  std::vector<kcell> banner = cells_of(rows[0]), prompt = cells_of(rows[4]);
  ASSERT_GT(prompt.size(), 2u);
  EXPECT_EQ(banner[0].ch, "K");
  EXPECT_EQ(banner[0].fg, 0x000000);
  EXPECT_EQ(banner[0].bg, 0xFFFFFF);
  for (int c = 0; c < 2; c++) {
    EXPECT_EQ(prompt[size_t(c)].ch, c == 0 ? ">" : "_");
    EXPECT_EQ(prompt[size_t(c)].fg, kgr_palette[2]) << c;
    EXPECT_EQ(prompt[size_t(c)].bg, kgr_palette[4]) << c;
  }
}

// The cube is a picture beside the console, in colour, and moves; F8 gives
// it the keys, F9 closes it as its close button would: the console kills it
// and prints the termination notice.
TEST_F(Ktty, CubeIsAMovingPictureThatTheHostKeyCloses) {
  start(120, 36);
  ASSERT_TRUE(shows(">_"));
  type("run 3");
  ASSERT_TRUE(shows("#0 console  #1 cube   F8 next window  Shift+F8 previous  F9 close it"))
      << screen();
  std::vector<kcell> first;
  ASSERT_TRUE(until([&] { return colours(first = picture_of(escaped())) >= 3; })) << screen();
  EXPECT_TRUE(until([&] { return !same_cells(picture_of(escaped()), first); }))
      << "the cube stands still";
  std::string before = console();
  keys({"F8"});
  keys({"F9"});
  EXPECT_TRUE(shows("#1 process terminated. run=")) << screen();
  EXPECT_TRUE(shows("#0 console   F8 next window")) << screen();
  EXPECT_EQ(before.find("terminated"), std::string::npos);
}

// The mean column of the fighter's cyan in the picture:
// cells whose ink (on a non-blank) or background is bluish green with no
// red, which neither the green invaders nor the yellow laser are.
double fighter_column(const std::vector<std::string>& rows) {
  auto cyan = [](int64_t c) {
    return c >= 0 && (c >> 16 & 0xFF) < 0x40 && (c >> 8 & 0xFF) > 0x50 && (c & 0xFF) > 0x50;
  };
  double sum = 0;
  int n = 0;
  for (size_t r = 1; r + 1 < rows.size(); r++) {
    std::vector<kcell> cells = cells_of(rows[r]);
    for (size_t c = COLS + 1; c < cells.size(); c++)
      if ((cells[c].ch != " " && cyan(cells[c].fg)) || cyan(cells[c].bg)) sum += double(c), n++;
  }
  return n > 0 ? sum / n : -1;
}

// Left reaches the invader once F8 has given it the keys, and not the
// console.
TEST_F(Ktty, LeftMovesTheFighterOfTheInvaderThatHasTheKeys) {
  start(140, 40);
  ASSERT_TRUE(shows(">_"));
  type("run 5");
  ASSERT_TRUE(shows("#1 invader"));
  double x0 = -1;
  ASSERT_TRUE(until([&] { return (x0 = fighter_column(escaped())) > 0; })) << screen();
  keys({"F8"});
  std::string con = console();
  // The game moves the fighter one cell a logic step, whatever the number
  // of Lefts that came in between: Left is pressed until it has moved.
  double x1 = -1;
  EXPECT_TRUE(until([&] {
    keys({"Left"});
    return (x1 = fighter_column(escaped())) > 0 && x1 < x0 - 2;
  })) << x0
      << " -> " << x1;
  EXPECT_EQ(console(), con);
}

// Behind thousands of keys for a slow window, a signal ends the program
// within the program's bounds, the terminal given back.
TEST_F(Ktty, ASignalEndsARunWhoseWindowIsSlowToTakeKeys) {
  start(140, 40);
  ASSERT_TRUE(type_into_slow_window()) << screen();
  kill(pid(), SIGTERM);
  EXPECT_EQ(status(), 128 + SIGTERM);
  EXPECT_EQ(file("after"), file("before"));
  EXPECT_EQ(pane_flags(), "0 1 0 0\n");
}

// Behind thousands of keys for a slow window, F9 closes it at once (the
// keys it has not taken go with it), the console takes its keys, and exit
// ends the program.
TEST_F(Ktty, HostKeysActBehindKeysForASlowWindow) {
  start(140, 40);
  ASSERT_TRUE(type_into_slow_window()) << screen();
  keys({"F9"});
  EXPECT_TRUE(shows("#1 process terminated")) << screen();
  EXPECT_EQ(console().find("aaa"), std::string::npos) << console();
  type("exit");
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(file("after"), file("before"));
}

// Ctrl and Alt chords arrive as on a desktop: Ctrl+A and Alt+B type their
// letters, Ctrl+Left types '%' (its virtual-key code 37) and Ctrl+F1 'p'
// (112), Ctrl+Space two spaces (its key and its character); Shift+Tab types
// nothing.
TEST_F(Ktty, ModifiedKeysTypeTheirVirtualKeyCodes) {
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  keys({"C-a", "M-b", "C-Left", "C-F1", "BTab", "C-Space", "z"});
  EXPECT_TRUE(shows(">AB%p  z_")) << screen();
}

// exit ends the program with status 0 and leaves the terminal as it was.
TEST_F(Ktty, ExitRestoresTheTerminal) {
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  EXPECT_EQ(pane_flags(), "1 0 1 1\n"); // the alternate screen, no cursor, keypad mode
  type("exit");
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(file("after"), file("before"));
  EXPECT_FALSE(file("before").empty());
  EXPECT_EQ(pane_flags(), "0 1 0 0\n");
}

// A signal ends the program through its normal end, so the terminal is
// restored; a hang-up is a lost terminal, status 1. With a trace, whose
// writer thread starts before the terminal is taken, the same.
TEST_F(Ktty, SignalsRestoreTheTerminal) {
  const std::pair<int, int> cases[] = {
      {SIGTERM, 128 + SIGTERM}, {SIGINT, 128 + SIGINT}, {SIGQUIT, 128 + SIGQUIT}, {SIGHUP, 1}};
  for (const std::string& args : {std::string(), "--trace " + dir.at("trace.json")}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(args + " " + std::to_string(c.first));
      restart(100, 30, args);
      ASSERT_TRUE(shows(">_"));
      kill(pid(), c.first);
      EXPECT_EQ(status(), c.second);
      if (c.first == SIGHUP) {
        EXPECT_NE(file("err").find("the terminal was lost"), std::string::npos);
      }
      EXPECT_EQ(file("after"), file("before"));
      EXPECT_EQ(pane_flags(), "0 1 0 0\n");
    }
  }
}

// The terminal's mode as `stty -g` prints it, read from outside the pane.
std::string stty_mode(const std::string& tty) {
  krun_opts o;
  o.program = krun_on_path("stty");
  o.args = {"-g", "-F", tty};
  o.bound_ms = 5000;
  return krun(o).out;
}

// SIGTSTP stops the program with the terminal given back: its mode, the
// cursor and the main screen; SIGCONT takes it again and draws the whole
// screen, every row of the console as it was.
TEST_F(Ktty, StoppedAndContinuedItDrawsTheWholeScreenAgain) {
  start(100, 30);
  ASSERT_TRUE(shows(">_"));
  type("help");
  ASSERT_TRUE(shows("exit     - exit Kolvar-6R."));
  std::string shown = console(), tty = tmux({"display-message", "-p", "-t", "k", "#{pane_tty}"});
  tty.pop_back(); // the newline
  kill(pid(), SIGTSTP);
  EXPECT_TRUE(until([&] { return pane_flags() == "0 1 0 0\n"; })) << pane_flags();
  EXPECT_EQ(stty_mode(tty), file("before"));
  kill(pid(), SIGCONT);
  EXPECT_TRUE(until([&] { return console() == shown; })) << console();
  EXPECT_EQ(pane_flags(), "1 0 1 1\n");
  EXPECT_TRUE(
      shows("#0 console   F8 next window  Shift+F8 previous  F9 close it  type exit to leave"));
  type("exit");
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(file("after"), file("before"));
}

// Every resize lays the screen out again, with a trace too: smaller than
// the console it says so, larger again it shows the console.
TEST_F(Ktty, EveryResizeIsSeenWithATrace) {
  start(100, 30, "--trace " + dir.at("trace.json"));
  ASSERT_TRUE(shows(">_"));
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    tmux({"resize-window", "-t", "k", "-x", "36", "-y", "14"});
    ASSERT_TRUE(shows("too small")) << screen();
    tmux({"resize-window", "-t", "k", "-x", "100", "-y", "30"});
    ASSERT_TRUE(until([&] { return screen().find("too small") == std::string::npos; })) << screen();
  }
  type("exit");
  EXPECT_EQ(status(), 0);
}

// Smaller than the console and its status line, the terminal shows what it
// needs instead of a cut screen; made larger, it shows the console.
TEST_F(Ktty, TooSmallTerminalSaysSoUntilMadeLarger) {
  start(36, 14);
  ASSERT_TRUE(shows("too small")) << screen();
  std::string s = screen();
  EXPECT_NE(s.find("40 columns"), std::string::npos) << s;
  EXPECT_EQ(s.find("Kolvar-6R console"), std::string::npos) << s;
  tmux({"resize-window", "-t", "k", "-x", "100", "-y", "30"});
  EXPECT_TRUE(shows("Kolvar-6R console")) << screen();
  EXPECT_EQ(screen().find("too small"), std::string::npos);
  type("exit");
  EXPECT_EQ(status(), 0);
}

} // namespace
