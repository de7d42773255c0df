// The script parser: every command with its argument forms, quoting and
// escapes, comments and line numbers, and each malformed form reported with
// the number of its line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display/kwin.h"
#include "program/kscript.h"

namespace {

// Shared by every test here. Each parse starts the result over, so ks.n and the pool offsets
// describe only the latest call.
kscript ks; // too large for the stack
// Holds the message of a failed parse or read. The tests look at it only after a call that
// reported a failure, or print it when an expected success did not come.
char err[KSCRIPT_ERR];

// Returns 0 when the whole source parsed, otherwise the 1-based number of the line at fault. The
// length goes along explicitly, so a NUL inside src reaches the parser as an ordinary byte instead
// of ending the script.
int32_t parse(const std::string& src) {
  return kscript_parse(&ks, src.data(), static_cast<int32_t>(src.size()), err, sizeof err);
}

// Turns a pool offset into the NUL-terminated string stored there. A negative offset means there
// is no string, and the marker keeps that apart from an empty one: `type ""` has a text of length
// 0, while `pause` has none.
std::string pool_at(int32_t off) {
  return off < 0 ? std::string("<none>") : ks.pool + off;
}

// One line that parses to one command.
struct good {
  const char* src;
  uint8_t op;
  const char* title; // nullptr: the console
  const char* text;  // nullptr: none
  // Both stay 0 for every command but key, and the test compares them on each row, so a command
  // that left stray key data behind would fail.
  uint32_t vk, mods;
  // The one number of a command, whatever its meaning: the time for wait, the factor for slow, the
  // bound for expect, which is 5000 when the script gives none. Other commands carry 0.
  int32_t ms;
};

// Two layers of escapes apply. The C++ literal `\\n` hands the parser a backslash and an n, which
// it joins into a newline only inside quotes. Quotes also stop a leading @ from naming a window
// and a # from starting a comment. In key specs a plain modifier name means the left key, altgr
// sets left Ctrl with right Alt, and naming the same modifier twice changes nothing. A lone f is
// the letter, while F9 is VK_F1 + 8.
const good goods[] = {
    {"type ps", KSC_TYPE, nullptr, "ps", 0, 0, 0},
    {"type \"run 2\\n\"", KSC_TYPE, nullptr, "run 2\n", 0, 0, 0},
    {"type \"a\\b\\tc\\e\\\"\\\\\"", KSC_TYPE, nullptr, "a\b\tc\x1b\"\\", 0, 0, 0},
    {"type @#1 \"hi there\"", KSC_TYPE, "#1", "hi there", 0, 0, 0},
    {"type @\"#2 mandel\" x", KSC_TYPE, "#2 mandel", "x", 0, 0, 0},
    {"type \"@x\"", KSC_TYPE, nullptr, "@x", 0, 0, 0},
    {"type a\\n", KSC_TYPE, nullptr, "a\\n", 0, 0, 0}, // no escapes in bare words
    {"type \"\"", KSC_TYPE, nullptr, "", 0, 0, 0},
    {"  type\t\"x\"  ", KSC_TYPE, nullptr, "x", 0, 0, 0},
    {"type \"# not a comment\"", KSC_TYPE, nullptr, "# not a comment", 0, 0, 0},
    {"type x\r", KSC_TYPE, nullptr, "x", 0, 0, 0},
    {"key left", KSC_KEY, nullptr, nullptr, VK_LEFT, 0, 0},
    {"key right", KSC_KEY, nullptr, nullptr, VK_RIGHT, 0, 0},
    {"key up", KSC_KEY, nullptr, nullptr, VK_UP, 0, 0},
    {"key down", KSC_KEY, nullptr, nullptr, VK_DOWN, 0, 0},
    {"key pgup", KSC_KEY, nullptr, nullptr, VK_PRIOR, 0, 0},
    {"key pgdn", KSC_KEY, nullptr, nullptr, VK_NEXT, 0, 0},
    {"key home", KSC_KEY, nullptr, nullptr, VK_HOME, 0, 0},
    {"key end", KSC_KEY, nullptr, nullptr, VK_END, 0, 0},
    {"key ins", KSC_KEY, nullptr, nullptr, VK_INSERT, 0, 0},
    {"key del", KSC_KEY, nullptr, nullptr, VK_DELETE, 0, 0},
    {"key enter", KSC_KEY, nullptr, nullptr, VK_RETURN, 0, 0},
    {"key backspace", KSC_KEY, nullptr, nullptr, VK_BACK, 0, 0},
    {"key tab", KSC_KEY, nullptr, nullptr, VK_TAB, 0, 0},
    {"key esc", KSC_KEY, nullptr, nullptr, VK_ESCAPE, 0, 0},
    {"key space #5", KSC_KEY, "#5", nullptr, VK_SPACE, 0, 0},
    {"key f1", KSC_KEY, nullptr, nullptr, VK_F1, 0, 0},
    {"key F9", KSC_KEY, nullptr, nullptr, VK_F1 + 8, 0, 0},
    {"key f10", KSC_KEY, nullptr, nullptr, VK_F1 + 9, 0, 0},
    {"key f12", KSC_KEY, nullptr, nullptr, VK_F1 + 11, 0, 0},
    {"key f", KSC_KEY, nullptr, nullptr, 'F', 0, 0},
    {"key a", KSC_KEY, nullptr, nullptr, 'A', 0, 0},
    {"key 7", KSC_KEY, nullptr, nullptr, '7', 0, 0},
    {"key SHIFT+A", KSC_KEY, nullptr, nullptr, 'A', KM_LSHIFT, 0},
    {"key ctrl+left \"#3 cube\"", KSC_KEY, "#3 cube", nullptr, VK_LEFT, KM_LCTRL, 0},
    {"key alt+f4 @#1", KSC_KEY, "#1", nullptr, VK_F1 + 3, KM_LALT, 0},
    {"key altgr+q", KSC_KEY, nullptr, nullptr, 'Q', KM_LCTRL | KM_RALT, 0},
    {"key shift+lshift+a", KSC_KEY, nullptr, nullptr, 'A', KM_LSHIFT, 0},
    {"key lshift+rshift+lctrl+rctrl+lalt+ralt+capslock+numlock+z", KSC_KEY, nullptr, nullptr, 'Z',
     KM_LSHIFT | KM_RSHIFT | KM_LCTRL | KM_RCTRL | KM_LALT | KM_RALT | KM_CAPSLOCK | KM_NUMLOCK, 0},
    {"wait 250", KSC_WAIT, nullptr, nullptr, 0, 0, 250},
    {"wait 0", KSC_WAIT, nullptr, nullptr, 0, 0, 0},
    {"wait 2147483647", KSC_WAIT, nullptr, nullptr, 0, 0, 2147483647},
    {"pause", KSC_PAUSE, nullptr, nullptr, 0, 0, 0},
    {"step", KSC_STEP, nullptr, nullptr, 0, 0, 0},
    {"resume", KSC_RESUME, nullptr, nullptr, 0, 0, 0},
    {"view", KSC_VIEW, nullptr, nullptr, 0, 0, 0},
    {"slow 1", KSC_SLOW, nullptr, nullptr, 0, 0, 1},
    {"slow 100", KSC_SLOW, nullptr, nullptr, 0, 0, 100},
    {"say \"The cube waits 50 ms\"", KSC_SAY, nullptr, "The cube waits 50 ms", 0, 0, 0},
    {"say hello", KSC_SAY, nullptr, "hello", 0, 0, 0},
    {"hold", KSC_HOLD, nullptr, nullptr, 0, 0, 0},
    {"close #1", KSC_CLOSE, "#1", nullptr, 0, 0, 0},
    {"close \"#1 mandel\"", KSC_CLOSE, "#1 mandel", nullptr, 0, 0, 0},
    {"close @\"#1 mandel\"", KSC_CLOSE, "#1 mandel", nullptr, 0, 0, 0},
    {"shot #0 /tmp/a.png", KSC_SHOT, "#0", "/tmp/a.png", 0, 0, 0},
    {"shot \"#2 mandel\" \"a b.png\"", KSC_SHOT, "#2 mandel", "a b.png", 0, 0, 0},
    {"text #0", KSC_TEXT, "#0", nullptr, 0, 0, 0},
    {"expect #0 \"Kolvar-6R console\"", KSC_EXPECT, "#0", "Kolvar-6R console", 0, 0, 5000},
    {"expect #0 >_ 100", KSC_EXPECT, "#0", ">_", 0, 0, 100},
    {"expect \"#0 console (Kolvar-6R)\" \"a\\nb\" 0", KSC_EXPECT, "#0 console (Kolvar-6R)", "a\nb",
     0, 0, 0},
};

TEST(KscriptParse, EveryCommandForm) {
  for (const good& g : goods) {
    SCOPED_TRACE(g.src);
    // A failed ASSERT leaves the whole test, so later rows are not tried. Reading cmd[0] makes
    // sense only once the parse succeeded with exactly one command.
    ASSERT_EQ(parse(g.src), 0) << err;
    ASSERT_EQ(ks.n, 1);
    const kscmd& c = ks.cmd[0];
    EXPECT_EQ(c.op, g.op);
    EXPECT_EQ(c.line, 1);
    // The console is a marker value in the title field and not a string in the pool, so it is
    // compared as a number. Commands that take no window, such as wait, carry the same marker.
    if (g.title == nullptr)
      EXPECT_EQ(c.title, KSCRIPT_CONSOLE);
    else
      EXPECT_EQ(pool_at(c.title), g.title);
    EXPECT_EQ(pool_at(c.text), g.text ? g.text : "<none>");
    EXPECT_EQ(c.vk, g.vk);
    EXPECT_EQ(c.mods, g.mods);
    EXPECT_EQ(c.ms, g.ms);
  }
}

TEST(KscriptParse, CommentsBlankLinesAndLineNumbers) {
  const char* src = "# a script\n"
                    "   # indented comment\n"
                    "\n"
                    "  \t \n"
                    "type ps\r\n"
                    "#type not this\n"
                    "wait 10"; // no newline at the end
  ASSERT_EQ(parse(src), 0) << err;
  ASSERT_EQ(ks.n, 2);
  EXPECT_EQ(ks.cmd[0].op, KSC_TYPE);
  EXPECT_EQ(ks.cmd[0].line, 5);
  EXPECT_EQ(pool_at(ks.cmd[0].text), "ps");
  EXPECT_EQ(ks.cmd[1].op, KSC_WAIT);
  EXPECT_EQ(ks.cmd[1].line, 7);
}

TEST(KscriptParse, EmptyScriptHasNoCommands) {
  // A script without commands is a success, not an error, even at length 0.
  ASSERT_EQ(parse(""), 0);
  EXPECT_EQ(ks.n, 0);
  ASSERT_EQ(parse("\n\n# only a comment\n"), 0);
  EXPECT_EQ(ks.n, 0);
}

// A script with one fault: the line reported and a piece of the message.
struct bad {
  const char* src;
  // The value parse() must return, counted from 1.
  int32_t line;
  // Only a part of the message has to match, so a row may leave out the rest, as most of the slow
  // rows do.
  const char* msg;
};

const bad bads[] = {
    {"frob", 1, "unknown command \"frob\""},
    {"Type x", 1, "unknown command \"Type\""},
    {"type ps\n\nfrob x\nwait x", 3, "unknown command \"frob\""},
    {"type", 1, "missing argument (type [@TITLE] TEXT)"},
    {"type a b", 1, "extra argument \"b\""},
    {"type @#1 a b", 1, "extra argument \"b\""},
    {"key", 1, "missing argument (key SPEC [TITLE])"},
    {"key a #1 x", 1, "extra argument \"x\""},
    {"wait", 1, "missing argument (wait MS)"},
    {"wait 1 2", 1, "extra argument \"2\""},
    {"close", 1, "missing argument (close TITLE)"},
    {"close #1 #2", 1, "extra argument \"#2\""},
    {"shot #0", 1, "missing argument (shot TITLE FILE)"},
    {"shot #0 a b", 1, "extra argument \"b\""},
    {"text", 1, "missing argument (text TITLE)"},
    {"text #0 #1", 1, "extra argument \"#1\""},
    {"expect #0", 1, "missing argument (expect TITLE TEXT [MS])"},
    {"expect #0 a 1 2", 1, "extra argument \"2\""},
    {"wait x", 1, "bad number \"x\""},
    {"wait -1", 1, "bad number \"-1\""},
    {"wait 1.5", 1, "bad number \"1.5\""},
    {"slow 2.5", 1, "slow takes a factor, a whole number from 1 to 100, not \"2.5\""},
    {"slow 0", 1, "slow takes a factor"},
    {"slow 101", 1, "slow takes a factor"},
    {"slow 99999999999", 1, "slow takes a factor"},
    {"slow x", 1, "slow takes a factor"},
    {"pause 1", 1, "extra argument \"1\" (pause)"},
    {"say", 1, "missing argument (say TEXT)"},
    {"say a b", 1, "extra argument \"b\" (say TEXT)"},
    {"say \"two\\nlines\"", 1, "say shows printable text only, not 0x0a"},
    {"hold now", 1, "extra argument \"now\" (hold)"},
    {"wait 10ms", 1, "bad number \"10ms\""},
    {"wait 2147483648", 1, "bad number"},
    {"wait 99999999999999999999999", 1, "bad number"},
    {"wait \"\"", 1, "bad number \"\""},
    {"expect #0 a soon", 1, "bad number \"soon\""},
    {"type \"abc", 1, "unterminated string"},
    {"type \"abc\\\"", 1, "unterminated string"},
    {"type \"abc\\", 1, "unterminated string"},
    {"type @\"#1 x", 1, "unterminated string"},
    {"type @\"#1\"x y", 1, "text right after a string"},
    {"type \"a\\qb\"", 1, "bad escape \\q"},
    {"type \"a\\0\"", 1, "bad escape \\0"},
    {"type \"a\"b", 1, "text right after a string"},
    {"type a\"b\"", 1, "quote inside a word"},
    {"key foo", 1, "bad key \"foo\""},
    {"key ab", 1, "bad key \"ab\""},
    {"key f0", 1, "bad key \"f0\""},
    {"key f13", 1, "bad key \"f13\""},
    {"key f1x", 1, "bad key \"f1x\""},
    {"key shift", 1, "bad key \"shift\""},
    {"key !", 1, "bad key \"!\""},
    {"key ctrl+", 1, "bad key spec"},
    {"key +a", 1, "bad key spec"},
    {"key ctrl++a", 1, "bad key spec"},
    {"key meta+a", 1, "bad modifier \"meta\""},
    {"key ctrl+left+a", 1, "bad modifier \"left\""},
    {"close \"\"", 1, "empty window title"},
    {"type @ x", 1, "empty window title"},
    {"shot #0 \"\"", 1, "empty file name"},
    {"type a\x01z", 1, "control character 0x01"},
    {"# fine\ntype a\x7fz", 2, "control character 0x7f"},
    {"type \"caf\xc3\xa9\"", 1, "no key types the byte 0xc3"},
};

TEST(KscriptParse, MalformedLinesReportTheirLine) {
  for (const bad& b : bads) {
    SCOPED_TRACE(b.src);
    EXPECT_EQ(parse(b.src), b.line);
    EXPECT_NE(std::string(err).find(b.msg), std::string::npos) << err;
  }
}

TEST(KscriptParse, NulByteInTheSourceIsAControlCharacter) {
  const char src[] = "wait 1\ntype a\0b\n";
  // sizeof counts the literal's own terminator, so one is taken off, leaving 16 bytes with the NUL
  // among them. Building the string from src alone would stop at that NUL and give a script that
  // parses.
  EXPECT_EQ(parse(std::string(src, sizeof src - 1)), 2);
  EXPECT_NE(std::string(err).find("control character 0x00"), std::string::npos) << err;
}

// Tokens quoted in a message are decoded: the bytes of \n, \b, \t and \e
// would break the one-line message or reach a terminal as control codes,
// and so would bytes from 0x80 up (0x9b is a terminal's one-byte CSI).
TEST(KscriptParse, MessagesShowDecodedControlBytesAsQuestionMarks) {
  // Replacement goes byte by byte: the three bytes 0xc3 0xa9 0xff give three question marks, even
  // though the first two form one UTF-8 character.
  const struct {
    const char* src;
    const char* msg;
  } cases[] = {
      {"type @x #0 \"ps\\n#0\" 100", "extra argument \"ps?#0\""},
      {"\"a\\eb\"", "unknown command \"a?b\""},
      {"wait \"1\\t2\"", "bad number \"1?2\""},
      {"key \"x\\by\"", "bad key \"x?y\""},
      {"wait \x9b", "bad number \"?\""},
      {"\x9b[2J", "unknown command \"?[2J\""},
      {"key \"x\xc3\xa9\xffy\"", "bad key \"x???y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(parse(c.src), 1);
    EXPECT_NE(std::string(err).find(c.msg), std::string::npos) << err;
    // The whole message is scanned, not just the quoted token, so no control byte may slip in
    // anywhere.
    for (const char* p = err; *p != 0; p++) {
      // Plain char may be signed, which would turn 0x9b into a negative number; the cast compares
      // the byte's real value.
      EXPECT_GE(static_cast<unsigned char>(*p), 32) << err;
      EXPECT_LE(static_cast<unsigned char>(*p), 126) << err;
    }
  }
}

TEST(KscriptParse, LimitsAreErrorsOfTheLineThatPassesThem) {
  // "type " takes 5 bytes, so this line is exactly KSCRIPT_LINE long and still allowed. One more x
  // passes the limit.
  std::string longest = "type " + std::string(KSCRIPT_LINE - 5, 'x');
  EXPECT_EQ(parse(longest), 0) << err;
  EXPECT_EQ(parse("wait 1\n" + longest + "x\n"), 2);
  EXPECT_NE(std::string(err).find("line longer than"), std::string::npos) << err;

  std::string many;
  for (int i = 0; i < KSCRIPT_CMDS; i++) many += "wait 1\n";
  EXPECT_EQ(parse(many), 0) << err;
  // The comment is line KSCRIPT_CMDS + 1 and uses up no command, so the first command too many
  // stands on the line after it.
  EXPECT_EQ(parse(many + "# a comment is not a command\nwait 1\n"), KSCRIPT_CMDS + 2);
  EXPECT_NE(std::string(err).find("too many commands"), std::string::npos) << err;

  // Each line keeps 4001 bytes of text: the pool holds 65 of them.
  std::string big;
  // At 4005 bytes a line must stay within KSCRIPT_LINE, and 66 commands within KSCRIPT_CMDS, or
  // another limit would be reported before the pool's.
  for (int i = 0; i < 70; i++) big += "type " + std::string(4000, 'y') + "\n";
  EXPECT_EQ(parse(big), KSCRIPT_POOL / 4001 + 1);
  EXPECT_NE(std::string(err).find("script text too long"), std::string::npos) << err;
}

TEST(KscriptRead, FileErrorsAndLimit) {
  char buf[16];
  EXPECT_EQ(kscript_read("/nonexistent/dir/s.txt", buf, sizeof buf, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("cannot read /nonexistent/dir/s.txt"), std::string::npos);

  // mkstemp writes the final name over the X's, so this has to be a writable array; afterwards it
  // names the created file.
  char path[] = "/tmp/kscript_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The stream takes over fd, so fclose closes both.
  FILE* f = fdopen(fd, "w");
  fputs("wait 1\nwait 22\n", f); // 15 bytes
  // Closing also flushes the text; until then it may sit in the stream's buffer, where a read by
  // path would not find it.
  fclose(f);
  // A file exactly as long as the limit is accepted, and the result is its byte count.
  EXPECT_EQ(kscript_read(path, buf, 15, err, sizeof err), 15);
  EXPECT_EQ(std::string(buf, 15), "wait 1\nwait 22\n");
  // One byte less room makes the call fail rather than return a shortened script.
  EXPECT_EQ(kscript_read(path, buf, 14, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("longer than 14 bytes"), std::string::npos) << err;
  // The checks since the file was opened are all EXPECT, so a failed one still lets the test get
  // here and delete it.
  remove(path);
}

} // namespace
