// The line editor and the close requests, driven through the console
// window's keys as a user types them.
#include <gtest/gtest.h>

#include "display/kwin.h"
#include "tests/console/console_fixture.h"
#include "tests/console/rx.h"

namespace {

using ksys::CONSOLE;

// Runs the dispatcher until the console has taken `n` more key events.
bool taken(int32_t from, int n) {
  // `from` has to be read before the keys are pushed. The target is masked because the read index
  // wraps at the end of the ring. The test is for equality, so `n` must be the exact number of
  // events pushed: with more, the index could pass the target between two checks.
  kwin* w = ksys::console_win();
  int32_t target = (from + n) & KWIN_RING_MASK;
  return ksys::run_until([&] { return w->key_r.load() == target; });
}

int32_t key_r() {
  return ksys::console_win()->key_r.load();
}

TEST_F(ConsoleTest, TypedCharactersEchoBeforeTheCursorMark) {
  int32_t r0 = key_r();
  ksys::type(CONSOLE, "ps");
  ASSERT_TRUE(taken(r0, 2));
  // The first prompt of a booted console stands on row 2. The column counts the prompt character,
  // so two typed characters leave it at 3.
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">ps_");
  EXPECT_EQ(con()->col, 3);
  ksys::key(CONSOLE, VK_BACK);
  ASSERT_TRUE(taken(r0, 3));
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">p_");
  EXPECT_EQ(con()->col, 2);
}

TEST_F(ConsoleTest, BackspaceThenTypingOverwritesTheLine) {
  enter("cls");
  // The backspace takes the column from 3 back to 2, so `s` replaces `x` at index 1 of the line,
  // and the listing below shows that `ps` is what ran.
  enter("px\bs");
  EXPECT_STREQ(con()->line, "ps");
  EXPECT_EQ(ksys::row(CONSOLE, 0), ">ps");
  EXPECT_TRUE(rx(ksys::row(CONSOLE, 1), R"(#0 console +run:[0-9]{6}/[0-9]{6} a)"))
      << ksys::row(CONSOLE, 1);
}

TEST_F(ConsoleTest, BackspaceAfterThePromptDoesNothingAndShowsNothing) {
  int32_t w, h;
  int64_t paints = kst_frame(CONSOLE, nullptr, 0, &w, &h);
  int32_t r0 = key_r();
  ksys::key(CONSOLE, VK_BACK);
  ksys::key(CONSOLE, VK_BACK);
  ASSERT_TRUE(taken(r0, 2));
  EXPECT_EQ(kst_frame(CONSOLE, nullptr, 0, &w, &h), paints);
  EXPECT_EQ(con()->col, 1);
  ksys::type(CONSOLE, "a");
  ASSERT_TRUE(taken(r0, 3));
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">a_");
  EXPECT_EQ(con()->line[0], 'a');
}

TEST_F(ConsoleTest, KeysThatAreNotCharactersAreIgnored) {
  const uint32_t vks[] = {VK_TAB,  VK_ESCAPE, VK_LEFT,  VK_RIGHT, VK_UP,     VK_DOWN,
                          VK_HOME, VK_END,    VK_PRIOR, VK_NEXT,  VK_INSERT, VK_DELETE};
  int32_t r0 = key_r();
  ksys::type(CONSOLE, "p");
  for (uint32_t vk : vks) ksys::key(CONSOLE, vk);
  ksys::type(CONSOLE, "s");
  // Ignored keys are still consumed from the ring, so 2 characters and 12 other keys make 14
  // events.
  ASSERT_TRUE(taken(r0, 2 + int(std::size(vks))));
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">ps_");
  EXPECT_EQ(con()->col, 3);
  // Enter has not been typed, so only the two typed characters are compared, not a terminated
  // string.
  EXPECT_EQ(std::string(con()->line, 2), "ps");
}

// With Ctrl held the host reports the key's own code, which for a letter is
// the capital.
TEST_F(ConsoleTest, CtrlChordWithAPrintableCodeTypesThatCharacter) {
  int32_t r0 = key_r();
  ksys::key(CONSOLE, 'A', KM_LCTRL);
  ASSERT_TRUE(taken(r0, 1));
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">A_");
}

TEST_F(ConsoleTest, EnterOnAnEmptyLineGivesThePromptDirectlyBelow) {
  enter("");
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">");
  // A command without output moves the prompt down two rows; an empty line moves it one.
  EXPECT_EQ(ksys::row(CONSOLE, 3), ">_");
  EXPECT_EQ(con()->row, 3);
}

TEST_F(ConsoleTest, ALineOf300CharactersReachesTheShellAs255) {
  std::string typed(300, 'a');
  // The repeating alphabet makes a dropped or shifted character show up in the comparisons.
  for (int i = 0; i < 300; i++) typed[i] = char('a' + i % 26);
  enter(typed);
  EXPECT_EQ(std::string(con()->line), typed.substr(0, 255));
  // A row has 40 cells: the prompt and 39 characters. The rest of the echo does not wrap, so the
  // answer comes on the very next row.
  EXPECT_EQ(ksys::row(CONSOLE, 2), ">" + typed.substr(0, 39));
  EXPECT_EQ(ksys::row(CONSOLE, 3), "error!");
}

// A notice abandons the half-typed line: typing starts over from column 1.
TEST_F(ConsoleTest, NoticeWhileTypingAbandonsTheTypedCharacters) {
  enter("run 4");
  int win = ksys::wait_window("#1 count2");
  ASSERT_GE(win, 0);
  int32_t r0 = key_r();
  ksys::type(CONSOLE, "xyz");
  // The characters must be in the line before the close, or the notice would have nothing to
  // abandon. Had they survived it, the line would read `xyzps`.
  ASSERT_TRUE(taken(r0, 3));
  ASSERT_EQ(ksys::close(win), 0);
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated"));
  enter("ps");
  EXPECT_STREQ(con()->line, "ps");
}

TEST_F(ConsoleTest, ClosingAnApplicationWindowKillsItOnce) {
  enter("run 4");
  int win = ksys::wait_window("#1 count2");
  ASSERT_GE(win, 0);
  uint8_t gen = kproc_tbl[1].gen;
  ASSERT_EQ(ksys::close(win), 0);
  ksys::close(win); // again, before the teardown
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated"));
  ksys::run_for(200);
  EXPECT_EQ(kproc_tbl[1].gen, uint8_t(gen + 1));
  EXPECT_EQ(kproc_tbl[1].flags, 0);
  EXPECT_EQ(kst_find_prefix("#1 count2"), -1);
  std::string t = ksys::text(CONSOLE);
  EXPECT_EQ(t.find("terminated"), t.rfind("terminated")) << t;
  // A close request of the ended incarnation does not touch the slot's next one.
  enter("st 0");
  kwin_push(ksys::console_win(), KEV_CLOSE | 1 | uint32_t(gen) << 8);
  ksys::run_for(100);
  EXPECT_EQ(kproc_tbl[1].flags, KPF_USED | KPF_STOPPED);
  EXPECT_EQ(kproc_tbl[1].queue, KQ_STOP);
}

TEST_F(ConsoleTest, ClosingTheConsoleWindowChangesNothing) {
  std::string before = ksys::text(CONSOLE);
  ASSERT_EQ(ksys::close(CONSOLE), 0);
  ksys::run_for(200);
  EXPECT_EQ(ksys::text(CONSOLE), before);
  EXPECT_EQ(kst_find("#0 console (Kolvar-6R)"), CONSOLE);
  EXPECT_EQ(kq_count[KQ_READY] + kq_count[KQ_TIMER] + kq_count[KQ_STOP], 1);
  enter("ps");
  EXPECT_EQ(ksys::row(CONSOLE, 3).rfind("#0 console", 0), 0u);
}

struct close_case {
  const char* what;
  uint32_t word;
};

// Malformed requests and requests for ended or foreign incarnations leave a
// live process alone.
TEST_F(ConsoleTest, CloseRequestsThatNameNoLivingProcessAreIgnored) {
  enter("st 0"); // slot 1, gen 0
  const close_case cases[] = {
      {"bits 16..23 set", KEV_CLOSE | 0x10000 | 1},
      {"slot 16", KEV_CLOSE | 16},
      {"older generation", KEV_CLOSE | 0xFF00 | 1},
      {"console window", KEV_CLOSE | KCON_TAG},
  };
  for (const close_case& c : cases) {
    kwin_push(ksys::console_win(), c.word);
    // An ignored request leaves nothing on screen to wait for, so the dispatcher just gets time to
    // read it.
    ksys::run_for(60);
    EXPECT_EQ(kproc_tbl[1].flags, KPF_USED | KPF_STOPPED) << c.what;
    EXPECT_EQ(kproc_tbl[1].state, 0) << c.what;
    EXPECT_EQ(kproc_tbl[0].gen, 0) << c.what;
    EXPECT_EQ(kproc_tbl[0].flags, KPF_USED) << c.what;
  }
  // Slot 1 with its current generation, 0, does end the process, so the earlier words were refused
  // for their contents.
  kwin_push(ksys::console_win(), KEV_CLOSE | 1);
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated"));
}

} // namespace
