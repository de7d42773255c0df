// The kolvar6r program run as a user runs it: its options, its exit
// statuses, and scripted headless sessions that type into the console and
// read its screen back as text and as PNG shots.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "program/kscreen.h"
#include "tests/system/krun.h"

namespace {

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Keeps blank lines as empty strings and drops whatever follows the last newline: "a\n\nb" gives
// "a" and "". A row therefore counts only once its newline has been printed, and an empty text
// gives no lines at all.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    v.push_back(s.substr(at, nl - at));
  return v;
}

TEST(Kolvar6r, ConsoleShowsTheBannerAndThePrompt) {
  krun_dir d;
  krun_result r = krun_script(d, "expect #0 \"Kolvar-6R console\"\ntext #0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows = lines_of(r.out);
  // An ASSERT, because the rows are indexed below and a shorter output would be read past its end.
  ASSERT_EQ(rows.size(), 20u) << r.out;
  for (const std::string& row : rows) EXPECT_EQ(row.size(), 40u) << row;
  // The title takes 17 characters and the padding 23, which makes the full row of 40: text prints
  // the blanks to the right edge and does not trim them.
  EXPECT_EQ(rows[0], "Kolvar-6R console" + std::string(23, ' '));
  EXPECT_EQ(rows[1], std::string(40, ' '));
  EXPECT_EQ(rows[2].substr(0, 2), ">_");
}

TEST(Kolvar6r, TypedLineRunsAndItsAnswerIsExpected) {
  krun_dir d;
  // Waiting for the prompt first keeps the typed line from reaching the console before the shell
  // has shown that it is ready.
  krun_result r = krun_script(d, "expect #0 >_\n"
                                 "type \"frob\\n\"\n"
                                 "expect #0 \"error!\"\n"
                                 "text #0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 20u) << r.out;
  // The typed line stays on row 2, where the prompt stood; the answer takes row 3, row 4 is not
  // checked, and the new prompt is on row 5. The blank after "frob" is part of the check, so a
  // longer word there would fail.
  EXPECT_EQ(rows[2].substr(0, 6), ">frob ");
  EXPECT_EQ(rows[3].substr(0, 6), "error!");
  EXPECT_EQ(rows[5].substr(0, 2), ">_");
}

TEST(Kolvar6r, ShellExitEndsTheRunAtOnceWithStatusZero) {
  krun_dir d;
  // Were exit not to end the run, the expect would fail it with status 3.
  krun_result r = krun_script(d, "expect #0 >_\n"
                                 "type \"exit\\n\"\n"
                                 "expect #0 \"never shown\" 20000\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Told apart from the status, since a run that hangs is ended by the harness and not by the
  // shell's exit.
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.err, "");
}

TEST(Kolvar6r, EndOfTheScriptEndsTheRunWithStatusZero) {
  krun_dir d;
  krun_result r = krun_script(d, "# nothing but a wait\nwait 10\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.out, "");
}

TEST(Kolvar6r, MalformedScriptRunsNothingAndNamesItsLine) {
  krun_dir d;
  std::string shot = d.at("never.png");
  krun_result r = krun_script(d, "text #0\n"
                                 "shot #0 " +
                                     shot +
                                     "\n"
                                     "# a comment\n"
                                     "key ctrl+foo\n"
                                     "expect #0 \"Kolvar\"\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(shot));
  EXPECT_TRUE(has(r.err, "script.txt:4: bad key \"foo\"")) << r.err;
  EXPECT_EQ(krun_lines(r.err), 1) << r.err;
}

TEST(Kolvar6r, FailedExpectShowsTheScreenAndEndsWithStatusThree) {
  krun_dir d;
  // The last argument bounds the wait for a text that never comes; the text line after it must not
  // run.
  krun_result r = krun_script(d, "expect #0 >_\nexpect #0 \"no such text\" 200\ntext #0\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(has(r.err, "script line 2: expected \"no such text\"")) << r.err;
  // The newline in front requires the screen to start on a line of its own, below the message.
  EXPECT_TRUE(has(r.err, "\nKolvar-6R console ")) << r.err; // the decoded screen
  EXPECT_EQ(r.out, "");                                     // nothing after the failed line ran
}

TEST(Kolvar6r, WindowThatNeverOpensFailsWithStatusThree) {
  krun_dir d;
  krun_result r = krun_script(d, "text #7\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(has(r.err, "script line 1: no window \"#7\"")) << r.err;
  EXPECT_TRUE(has(r.err, "\"#0 console (Kolvar-6R)\"")) << r.err; // what is open instead
}

TEST(Kolvar6r, ScriptFromStandardInput) {
  krun_opts o;
  o.args = {"--headless", "--script", "-"};
  o.in = "expect #0 \"Kolvar-6R console\"\ntext #0\n";
  krun_result r = krun(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Kolvar-6R console")) << r.out;

  // The arguments are kept from the first run and only the input changes. Messages name this
  // script "stdin" where a script file gives its path, and the first line is valid so that the
  // number 2 is really counted.
  o.in = "wait 1\nwait soon\n";
  r = krun(o);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "stdin:2: bad number \"soon\"")) << r.err;
}

// A run that needs nothing but the command line, and what it must answer.
struct cli_case {
  std::vector<std::string> args;
  // Null and the empty string are both tried, in the first two rows, and both must end in a
  // message about the display; the other rows pass null.
  const char* display;
  int status;
  const char* out; // a piece of standard output, or "" for none at all
  const char* err; // a piece of the one line on standard error, or "" for none at all
};

TEST(Kolvar6r, CommandLine) {
  const cli_case cases[] = {
      {{}, nullptr, 2, "", "set DISPLAY to an X server, or run with --headless --script FILE"},
      {{}, "", 2, "", "no display"},
      {{"--tty"}, nullptr, 2, "", "standard input and output are not a terminal"},
      {{"--tty", "--headless"}, nullptr, 2, "", "--tty and --headless exclude each other"},
      {{"--help"}, nullptr, 0, "--headless", ""},
      {{"-h"}, nullptr, 0, "--script FILE", ""},
      {{"--frob"}, nullptr, 2, "", "unknown option --frob"},
      {{"--headless", "extra"}, nullptr, 2, "", "unexpected argument extra"},
      {{"--headless", "--script"}, nullptr, 2, "", "--script needs a FILE"},
      {{"--headless", "--script="}, nullptr, 2, "", "--script needs a FILE"},
      {{"--script", "x"}, nullptr, 2, "", "cannot read x"}, // scripts play on every backend
      {{"--headless", "--script", "a", "--script", "b"}, nullptr, 2, "", "--script given twice"},
      {{"--headless", "--script=/nonexistent/s"}, nullptr, 2, "", "cannot read /nonexistent/s"},
      {{"--version"}, nullptr, 0, "kolvar6r " KOLVAR_VERSION "\n", ""},
      {{"--zoom", "0"}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8, not 0;"},
      {{"--zoom", "9"}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8, not 9;"},
      {{"--zoom", "-1"}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8, not -1;"},
      {{"--zoom", "big"}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8, not big;"},
      {{"--zoom=2x"}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8, not 2x;"},
      {{"--zoom", ""}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8;"},
      {{"--zoom="}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8;"},
      {{"--zoom"}, nullptr, 2, "", "--zoom needs a whole number N from 1 to 8;"},
      {{"--zoom", "2", "--zoom=3"}, nullptr, 2, "", "--zoom given twice"},
      {{"--zoomy"}, nullptr, 2, "", "unknown option --zoomy"},
      // Headless there is nothing to zoom; the option is taken and the run goes on.
      {{"--zoom=8", "--headless", "--script=/nonexistent/s"}, nullptr, 2, "", "cannot read"},
  };
  for (const cli_case& c : cases) {
    krun_opts o;
    o.args = c.args;
    o.display = c.display;
    o.bound_ms = 10000;
    krun_result r = krun(o);
    std::string what = c.args.empty() ? "(no arguments)" : "";
    for (const std::string& a : c.args) what += "[" + a + "]";
    SCOPED_TRACE(what);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out[0] == 0)
      EXPECT_EQ(r.out, "");
    else
      EXPECT_TRUE(has(r.out, c.out)) << r.out;
    if (c.err[0] == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(has(r.err, c.err)) << r.err;
      EXPECT_EQ(krun_lines(r.err), 1) << r.err;
    }
  }
}

TEST(Kolvar6r, HeadlessWithoutScriptRunsUntilKilled) {
  krun_opts o;
  o.args = {"--headless"};
  // Being killed is the expected end here, so this bound is also how long the test takes when it
  // passes.
  o.bound_ms = 1500;
  krun_result r = krun(o);
  EXPECT_TRUE(r.killed) << "status " << r.status << ": " << r.err;
  EXPECT_EQ(r.err, "");
}

// An 8-bit RGB PNG read back as 0x00RRGGBB pixels; empty when it is not one.
std::vector<uint32_t> read_png(const std::string& path, int32_t* w, int32_t* h) {
  // Returned empty on every failure, with *w and *h left untouched; the caller must set them
  // beforehand.
  std::vector<uint32_t> pix;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return pix;
  unsigned char head[26] = {};
  // In a PNG the 8-byte signature, the chunk's length and type (8 bytes), the width and the height
  // (8 bytes) put the bit depth at byte 24 and the colour type at 25, where 2 means RGB. This is
  // read by hand because libpng's simplified API converts other kinds of PNG to the format asked
  // for and would hide the difference.
  bool rgb8 = fread(head, 1, sizeof head, f) == sizeof head && head[24] == 8 && head[25] == 2;
  fclose(f);
  png_image img;
  memset(&img, 0, sizeof img);
  // libpng wants the structure zeroed and its version set before the read begins.
  img.version = PNG_IMAGE_VERSION;
  if (!rgb8 || !png_image_begin_read_from_file(&img, path.c_str())) return pix;
  // Set after the read has begun, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 320 by 320 pixels at 3 bytes each make 307200 bytes.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return pix;
  *w = static_cast<int32_t>(img.width), *h = static_cast<int32_t>(img.height);
  // Three bytes make one pixel, red highest: ff, 80, 01 become 0x00ff8001.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    pix.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return pix;
}

TEST(Kolvar6r, ShotWritesThePaintedFrameAsPng) {
  krun_dir d;
  std::string png = d.at("console.png");
  krun_result r = krun_script(d, "expect #0 >_\n"
                                 "type \"frob\\n\"\n"
                                 "expect #0 \"error!\"\n"
                                 "shot #0 \"" +
                                     png +
                                     "\"\n"
                                     "text #0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Zero at the start, so a PNG that cannot be read fails at the width check and not on an unset
  // value.
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pix = read_png(png, &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 320);
  ASSERT_EQ(pix.size(), 320u * 320u);
  // The console is black on white: every pixel is one of the two.
  int64_t black = 0;
  for (uint32_t p : pix) {
    ASSERT_TRUE(p == 0 || p == 0xffffff) << std::hex << p;
    black += p == 0;
  }
  // An all-white frame would pass the loop above; some black shows that text was painted.
  EXPECT_GT(black, 0);
  // The shot holds the same frame that text read from the window.
  std::vector<char> text(8192);
  // The buffer holds the 20 rows of 40 characters and their newlines, 820 bytes, with ample room.
  // The script prints text only once, so standard output must equal this decoding exactly.
  kscreen_text(pix.data(), w, h, text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(text.data()), r.out);
}

TEST(Kolvar6r, ShotToAnUnwritablePathFailsWithStatusThree) {
  krun_dir d;
  krun_result r = krun_script(d, "expect #0 >_\nshot #0 /nonexistent/dir/a.png\ntext #0\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(has(r.err, "script line 2: cannot write /nonexistent/dir/a.png")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Kolvar6r, ClosingAnApplicationWindowKillsItsProcess) {
  krun_dir d;
  // The expect on count2 makes sure its window is open and has painted a 0 before it is closed.
  // The last expect is the real check: without the notice in the console it would fail and the
  // status would be 3.
  krun_result r = krun_script(d, "expect #0 >_\n"
                                 "type \"run 4\\n\"\n"
                                 "expect \"#1 count2\" 0\n"
                                 "close #1\n"
                                 "expect #0 \"#1 process terminated.\"\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Keys sent to the invader game in slot 1, read back through a monitor of
// it in slot 2: the fighter starts below an invader, so one shot scores one
// point, and each arrow moves the fighter one column from 18.
struct game_key {
  // Put into the script as it stands, so it carries its own quotes. The window is named by its
  // slot alone or by slot and name.
  const char* send; // the script line
  const char* want; // what the monitor then shows
};

TEST(Kolvar6r, KeysReachTheWindowTheScriptNames) {
  const game_key keys[] = {
      {"key space #1", "score = 00000001"},   {"key space \"#1 invader\"", "score = 00000001"},
      {"type @#1 \" \"", "score = 00000001"}, {"type @\"#1 invader\" \" \"", "score = 00000001"},
      {"key left #1", "fx = 0017"},           {"key shift+right #1", "fx = 0019"},
  };
  for (const game_key& k : keys) {
    SCOPED_TRACE(k.send);
    // Every case has a fresh run, so the score starts again at 0 and the fighter at column 18.
    krun_dir d;
    // The two expects hold the key back until the monitor shows the starting figures, so a change
    // seen afterwards comes after the key: from 18, left gives 17 and right gives 19, also with
    // Shift held.
    krun_result r = krun_script(d, std::string("expect #0 >_\n"
                                               "type \"run 5\\n\"\n"
                                               "type \"run 6 1\\n\"\n"
                                               "expect #2 \"fx = 0018\"\n"
                                               "expect #2 \"score = 00000000\"\n") +
                                       k.send + "\nexpect #2 \"" + k.want + "\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

} // namespace
