// The terminal: what the screen shows after start-up, line fragments,
// clipping at column 40, scrolling, and the notices the kernel prints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "display/kgr.h"
#include "display/kwin.h"
#include "mem/kps.h"
#include "tests/console/console_fixture.h"
#include "tests/console/rx.h"

namespace {

using ksys::CONSOLE;

TEST_F(ConsoleTest, StartUpShowsBannerBlankRowAndPrompt) {
  std::vector<std::string> r = ksys::rows(CONSOLE);
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(r[0], "Kolvar-6R console");
  EXPECT_EQ(r[1], "");
  EXPECT_EQ(r[2], ">_");
  for (int i = 3; i < 20; i++) EXPECT_EQ(r[i], "") << "row " << i;
  EXPECT_EQ(con()->col, 1);
  EXPECT_EQ(con()->row, 2);
  EXPECT_EQ(con()->in_col, 1);
  EXPECT_EQ(kproc_tbl[0].win, con()->win);
  char title[64];
  kst_title(CONSOLE, title);
  EXPECT_STREQ(title, "#0 console (Kolvar-6R)");
}

// Direct calls on the console's context, read back from its own buffer.
class TermTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    kps_cur = con()->head.pool;
    blank();
  }
  // A white screen with the cursor at column 0 of row 5.
  static void blank() {
    kwin* w = window(con());
    kgr_fill(w, w->pix, KCON_W, KCON_H, 0, 0, con()->bg);
    con()->row = 5;
    con()->col = 0;
  }
  static std::string row_text(int r) {
    kwin* w = window(con());
    char line[KCON_COLS + 1];
    for (int c = 0; c < KCON_COLS; c++) line[c] = kscreen_cell(w->pix, w->width, c * 8, r * 16);
    line[KCON_COLS] = 0;
    std::string s(line);
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  static kwin* window(kcon* c) { return static_cast<kwin*>(kps_get2(kps_cur, c->win)); }
};

struct puts_case {
  const char* text;
  int col, row;     // cursor afterwards
  const char* row5; // what row 5 shows
};

TEST_F(TermTest, PutsDrawsOneFragmentAndItsLineFeeds) {
  const puts_case cases[] = {
      {"abc\ndef", 0, 6, "abc"}, // the text after the line feed is not printed
      {"\n\n", 0, 7, ""},        // moves two rows, draws nothing
      {"\tabc", 0, 5, ""},       // a leading tab ends the run at once
      {"ab\tc\nd", 2, 5, "ab"},  // anything after another control character is dropped
      {"x\x80y", 1, 5, "x"},     // so is anything after a byte of 128 or more
      {"", 0, 5, ""},
  };
  for (const puts_case& c : cases) {
    blank();
    kcon_puts(con(), c.text);
    EXPECT_EQ(con()->col, c.col) << c.text;
    EXPECT_EQ(con()->row, c.row) << c.text;
    EXPECT_EQ(row_text(5), c.row5) << c.text;
    EXPECT_EQ(row_text(6), "") << c.text;
  }
}

TEST_F(TermTest, LongRunIsClippedAtTheWindowEdgeAndNeverWraps) {
  std::string fifty;
  for (int i = 0; i < 50; i++) fifty += char('A' + i % 26);
  kcon_puts(con(), fifty.c_str());
  EXPECT_EQ(row_text(5), fifty.substr(0, 40));
  EXPECT_EQ(row_text(6), "");
  EXPECT_EQ(con()->col, 50);
  kcon_puts(con(), "\n");
  EXPECT_EQ(con()->col, 0);
  EXPECT_EQ(con()->row, 6);
}

TEST_F(TermTest, LineFeedOnTheLastRowScrollsByOneRow) {
  for (int r = 0; r < KCON_ROWS; r++) {
    con()->row = r;
    con()->col = 0;
    char t[16];
    std::snprintf(t, sizeof t, "r%02d", r);
    kcon_puts(con(), t);
  }
  kcon_newline(con());
  EXPECT_EQ(con()->row, 19);
  EXPECT_EQ(con()->col, 0);
  for (int r = 0; r < 19; r++) {
    char t[16];
    std::snprintf(t, sizeof t, "r%02d", r + 1);
    EXPECT_EQ(row_text(r), t);
  }
  kwin* w = window(con());
  for (int i = 19 * 16 * 320; i < 320 * 320; i++) ASSERT_EQ(w->pix[i], con()->bg) << i;
}

TEST_F(ConsoleTest, NoticeAbandonsNothingOnScreenAndPrintsAFreshPrompt) {
  enter("cls");
  enter("st 0 0 0"); // slots 1, 2, 3, never run
  enter("kill 3");   // prompt on row 4, then the notice when slot 3 is torn down
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "process terminated"));
  std::vector<std::string> r = ksys::rows(CONSOLE);
  EXPECT_EQ(r[4], "> !!");
  EXPECT_TRUE(rx(r[5], R"(#3 process terminated\. run=000000/00000[0-9])")) << r[5];
  EXPECT_EQ(r[6], "");
  EXPECT_EQ(r[7], ">_");
  EXPECT_EQ(con()->row, 7);
  EXPECT_EQ(con()->col, 1);
  EXPECT_EQ(con()->in_col, 1);
}

TEST_F(ConsoleTest, NoticeOnTheLastRowScrollsThreeTimes) {
  enter("run 4");
  int win = ksys::wait_window("#1 count2");
  ASSERT_GE(win, 0);
  for (int i = 0; i < 20; i++) enter("");
  ASSERT_EQ(con()->row, 19);
  ASSERT_EQ(ksys::close(win), 0);
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated"));
  std::vector<std::string> r = ksys::rows(CONSOLE);
  EXPECT_EQ(r[16], "> !!");
  EXPECT_EQ(r[17].rfind("#1 process terminated. run=", 0), 0u) << r[17];
  EXPECT_EQ(r[18], "");
  EXPECT_EQ(r[19], ">_");
  EXPECT_EQ(con()->row, 19);
}

// The numbers of the notice: running time, then time in the ready queue,
// which for a counter that never waits includes all its running time.
TEST_F(ConsoleTest, NoticeNumbersAreRunningAndReadyMilliseconds) {
  auto t0 = std::chrono::steady_clock::now();
  enter("run 0");
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated", 120000));
  int64_t life_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::vector<std::string> m;
  std::string t = ksys::text(CONSOLE);
  ASSERT_TRUE(rx(t, R"(#1 process terminated\. run=([0-9]{6})/([0-9]{6}))", &m, true));
  int run = std::stoi(m[0]), ready = std::stoi(m[1]);
  EXPECT_GT(run, 0);
  EXPECT_LE(run, ready);
  EXPECT_LE(ready, life_ms + 1); // the two clocks round to whole milliseconds apart
}

} // namespace
