// The listings' exact formats and the screen commands.
#include <gtest/gtest.h>

#include <cstdio>

#include "apps/kapp.h"
#include "display/kwin.h"
#include "mem/kmlc0.h"
#include "mem/kps.h"
#include "tests/console/console_fixture.h"
#include "tests/console/rx.h"

namespace {

using ksys::CONSOLE;
using rows_t = std::vector<std::string>;

bool all_match(const rows_t& rows, const std::vector<const char*>& res) {
  if (rows.size() != res.size()) return false;
  for (size_t i = 0; i < rows.size(); i++)
    if (!rx(rows[i], res[i])) return false;
  return true;
}

std::string dump(const rows_t& rows) {
  std::string s;
  for (const std::string& r : rows) s += "\n[" + r + "]";
  return s;
}

// 17 lines and a blank row from the prompt on row 2: the banner scrolls away.
TEST_F(ConsoleTest, HelpPrintsSeventeenLines) {
  enter("help");
  const rows_t want = {
      ">help",
      "help     - put this msg.",
      "app      - apps list.",
      "ps       - process list.",
      "wrt      - worst response time.",
      "run #app - start app.",
      "st #app  - start app and stop.",
      "stop #ps - stop process.",
      "cont #ps - continue process.",
      "kill #ps - kill process.",
      "pri      - priority list.",
      "pri #ps #pri - set priority.",
      "mem #ps  - memory report.",
      "memall   - total memory report.",
      "cls      - clear screen.",
      "col #c #b - console color.",
      "set #ps var #val - test & debug.",
      "exit     - exit Kolvar-6R.",
      "",
      ">_",
  };
  EXPECT_EQ(ksys::rows(CONSOLE), want);
}

TEST_F(ConsoleTest, AppListsTheSevenApplications) {
  EXPECT_EQ(out("app"), (rows_t{"#0 counter0", "#1 counter1", "#2 mandel", "#3 cube", "#4 counter2",
                                "#5 invader", "#6 monitor"}));
}

TEST_F(ConsoleTest, ListingsShowEveryProcessInUseInSlotOrder) {
  enter("run 1");
  enter("st 4");
  rows_t ps = out("ps");
  EXPECT_TRUE(all_match(ps, {R"(#0 console {10}run:[0-9]{6}/[0-9]{6} a)",
                             R"(#1 counter1 {9}run:[0-9]{6}/[0-9]{6} a)",
                             R"(#2 counter2 {9}run:000000/000000 s)"}))
      << dump(ps);
  rows_t wrt = out("wrt");
  EXPECT_TRUE(
      all_match(wrt, {R"(#0 console {11}wrt:[0-9]{6} a)", R"(#1 counter1 {10}wrt:[0-9]{6} a)",
                      R"(#2 counter2 {10}wrt:000000 s)"}))
      << dump(wrt);
  enter("pri 1 12");
  EXPECT_EQ(out("pri"),
            (rows_t{"#0 console           pri:04    a", "#1 counter1          pri:12    a",
                    "#2 counter2          pri:04    s"}));
}

// A counter that never waits spends its whole life in the ready queue: its
// second figure follows its age. A stopped one gains nothing there.
TEST_F(ConsoleTest, PsSecondFigureIsTimeInTheReadyQueue) {
  enter("run 1");
  enter("st 1");
  ksys::run_for(300);
  rows_t ps = out("ps");
  std::vector<std::string> m1, m2;
  ASSERT_EQ(ps.size(), 3u) << dump(ps);
  ASSERT_TRUE(rx(ps[1], R"(#1 counter1 +run:([0-9]{6})/([0-9]{6}) a)", &m1));
  ASSERT_TRUE(rx(ps[2], R"(#2 counter1 +run:([0-9]{6})/([0-9]{6}) s)", &m2));
  int run = std::stoi(m1[0]), ready = std::stoi(m1[1]);
  EXPECT_GE(ready, 300);
  EXPECT_LE(run, ready);
  EXPECT_EQ(m2[1], "000000");
}

TEST_F(ConsoleTest, WrtShowsWholeMillisecondsOfTheWorstStep) {
  enter("st 1");
  proc(1).worst_us = 1999;
  EXPECT_EQ(out("wrt").at(1), "#1 counter1          wrt:000001 s");
  proc(1).worst_us = 4000000000u; // not capped
  EXPECT_EQ(out("wrt").at(1), "#1 counter1          wrt:4000000 s");
}

std::string mem_line(int i, int size) {
  char b[32];
  std::snprintf(b, sizeof b, "#%04d  %9d", i, size);
  return b;
}

TEST_F(ConsoleTest, MemReportsTheLiveEntriesOfOneSpace) {
  EXPECT_EQ(out("mem 0"),
            (rows_t{"ps.sz=2", mem_line(0, sizeof(kcon)), mem_line(1, sizeof(kwin))}));
  enter("st 0");
  EXPECT_EQ(out("mem 12"), (rows_t{"ps.sz=1", mem_line(0, sizeof(counter0_ctx))}));
  kps* space = proc(1).ctx->pool;
  kps_cur = space;
  int32_t a = kps_a2(space, 100, -1), b = kps_a2(space, 7, -1);
  kps_f2(space, a);
  space->items[kps_index(b)].cls = 240; // a block the space records but does not own
  EXPECT_EQ(out("mem 1"), (rows_t{"ps.sz=3", mem_line(0, sizeof(counter0_ctx)), "#0002    (ext)"}));
  space->items[kps_index(b)].cls = uint8_t(kmlc0_class(7));
  for (const char* line : {"mem /", "mem 2", "mem ", "mem ?"})
    EXPECT_EQ(out(line), rows_t{"invalid #ps."}) << line;
}

// A process with a window lists its window record at its own size, 4272
// bytes, after its context: the console, and an application.
TEST_F(ConsoleTest, MemShowsTheWindowRecordAt4272Bytes) {
  EXPECT_EQ(out("mem 0"), (rows_t{"ps.sz=2", mem_line(0, sizeof(kcon)), "#0001       4272"}));
  enter("run 4");
  ASSERT_GE(ksys::wait_window("#1 count2"), 0);
  rows_t mem = out("mem 1");
  ASSERT_EQ(mem.size(), 3u) << dump(mem);
  EXPECT_EQ(mem[2], "#0001       4272");
}

// Every process counts 96 bytes; a new counter0 adds its space record, its
// handle table and its context.
TEST_F(ConsoleTest, MemallCountsProcessesAndBlocksInUse) {
  std::string r0 = out("memall").at(0);
  enter("st 0");
  std::string r1 = out("memall").at(0);
  const char* re = "use=([0-9]+)  n=([0-9]+)";
  std::vector<std::string> m0, m1;
  ASSERT_TRUE(rx(r0, re, &m0)) << r0;
  ASSERT_TRUE(rx(r1, re, &m1)) << r1;
  int use0 = std::stoi(m0[0]), n0 = std::stoi(m0[1]);
  int use1 = std::stoi(m1[0]), n1 = std::stoi(m1[1]);
  EXPECT_EQ(n1 - n0, 4);
  EXPECT_EQ(use1 - use0, 96 + kmlc0_size(sizeof(kps)) + kmlc0_size(16 * sizeof(kps_entry)) +
                             kmlc0_size(sizeof(counter0_ctx)));
}

TEST_F(ConsoleTest, ClsPutsThePromptTopLeftWithNoBlankRow) {
  enter("ps");
  enter("cls");
  rows_t r = ksys::rows(CONSOLE);
  EXPECT_EQ(r[0], ">_");
  for (int i = 1; i < 20; i++) EXPECT_EQ(r[i], "") << i;
  EXPECT_EQ(con()->row, 0);
  EXPECT_EQ(con()->col, 1);
}

// Pixels of the console's last painted frame.
std::vector<uint32_t> frame() {
  std::vector<uint32_t> pix(320 * 320);
  int32_t w, h;
  kst_frame(CONSOLE, pix.data(), int32_t(pix.size()), &w, &h);
  return pix;
}

TEST_F(ConsoleTest, ColChangesTheColoursOfWhatIsDrawnFromNowOn) {
  EXPECT_EQ(out("col 7 0"), rows_t{});
  EXPECT_EQ(con()->fg, 0xFFFFFFu);
  EXPECT_EQ(con()->bg, 0u);
  enter("cls");
  std::vector<uint32_t> pix = frame();
  size_t black = 0;
  for (size_t i = 0; i < pix.size(); i++) {
    ASSERT_TRUE(pix[i] == 0 || (i < 320 * 16 && pix[i] == 0xFFFFFF)) << i;
    black += pix[i] == 0;
  }
  EXPECT_GT(black, pix.size() - 16 * 16); // white only in the prompt's two cells
  EXPECT_EQ(ksys::row(CONSOLE, 0), ">_");
}

struct colour_case {
  const char* line;
  uint32_t fg, bg; // the colours it sets
};

// Each line is echoed in the colours of the line before it and the prompt
// after it in its own, glyph and background; the cell past the prompt keeps
// the white that cls left.
TEST_F(ConsoleTest, TextDrawnAfterColTakesItsColours) {
  enter("cls");
  const colour_case cases[] = {
      {"col 4 6", 0xFF0000, 0xFFFF00},
      {"col 7 0", 0xFFFFFF, 0x000000},
      {"col 2 1", 0x00FF00, 0x0000FF},
      {"col 0 7", 0x000000, 0xFFFFFF},
  };
  uint32_t fg = 0x000000, bg = 0xFFFFFF;
  int row = 0;
  for (const colour_case& c : cases) {
    enter(c.line);
    EXPECT_TRUE(shows(0, row, std::string(">") + c.line, fg, bg)) << c.line;
    row += 2;
    ASSERT_EQ(con()->row, row) << c.line;
    EXPECT_TRUE(shows(0, row, ">_", c.fg, c.bg)) << c.line;
    EXPECT_TRUE(shows(2, row, " ", 0, 0xFFFFFF)) << c.line;
    fg = c.fg;
    bg = c.bg;
  }
}

// The rows scrolling uncovers take the background of the moment; the rows
// that were on screen before keep theirs.
TEST_F(ConsoleTest, RowsUncoveredByScrollingTakeTheCurrentBackground) {
  enter("col 7 1");                       // white on blue; the prompt goes to row 4
  for (int i = 0; i < 20; i++) enter(""); // each moves one row: five scrolls
  ASSERT_EQ(con()->row, 19);
  const std::string blank(KCON_COLS - 2, ' ');
  for (int r = 15; r < 20; r++) {
    EXPECT_TRUE(shows(0, r, r == 19 ? ">_" : "> ", 0xFFFFFF, 0x0000FF)) << r;
    EXPECT_TRUE(shows(2, r, blank, 0, 0x0000FF)) << r;
  }
  EXPECT_TRUE(shows(0, 14, ">", 0xFFFFFF, 0x0000FF));
  EXPECT_TRUE(shows(2, 14, blank, 0, 0xFFFFFF)); // on screen since the start-up's clear
}

struct clamp_case {
  int64_t run_us, ready_us; // of a stopped process
  const char* figures;
};

TEST_F(ConsoleTest, PsClampsFiguresAboveSixDigits) {
  enter("st 1");
  const clamp_case cases[] = {
      {999998999, 999998000, "run:999998/999998"},
      {999999999, 1000000000, "run:999999/999999"},
      {1000000000, 999999999, "run:999999/999999"},
      {INT64_C(1) << 50, INT64_C(1) << 52, "run:999999/999999"},
  };
  for (const clamp_case& c : cases) {
    proc(1).run_us = c.run_us;
    proc(1).wait_us = 0;
    proc(1).queued_us = proc(1).born_us + c.ready_us; // stopped ever since
    rows_t r = out("ps");
    ASSERT_EQ(r.size(), 2u) << dump(r);
    EXPECT_EQ(r[1], std::string("#1 counter1         ") + c.figures + " s") << c.run_us;
  }
}

struct col_case {
  const char* line;
  rows_t answers;
};

TEST_F(ConsoleTest, ColAnswersEachInvalidNumber) {
  const col_case cases[] = {
      {"col 9 0", {"invalid #col."}},
      {"col 9 9", {"invalid #col.", "invalid #bcol."}},
      {"col 7", {"invalid #bcol."}},
      {"col 70", {"invalid #bcol."}},
      {"col / 8", {"invalid #col.", "invalid #bcol."}},
  };
  for (const col_case& c : cases) {
    EXPECT_EQ(out(c.line), c.answers) << c.line;
    EXPECT_EQ(con()->fg, 0u) << c.line;
    EXPECT_EQ(con()->bg, 0xFFFFFFu) << c.line;
  }
  EXPECT_EQ(out("col 4x2"), rows_t{}); // position 5 is not examined
  EXPECT_EQ(con()->fg, 0xFF0000u);
  EXPECT_EQ(con()->bg, 0x00FF00u);
}

} // namespace
