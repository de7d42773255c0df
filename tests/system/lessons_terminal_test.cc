// A script with the view in a real terminal (tmux): the script types into
// the system's windows and reads their frames while the learner watches,
// and its hold waits for Space in the view, which F8 gives the keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "tests/system/ktty_pane.h"

namespace {

using namespace ktty_pane;

class LessonTerminal : public Ktty {};

TEST_F(LessonTerminal, AScriptPlaysInTheTerminalAndItsHoldWaitsForSpace) {
  std::string script =
      dir.file("lesson.txt", "expect #0 \">_\"\ntype \"run 1\\n\"\nview\n"
                             "say \"counter1 never waits\"\n"
                             "expect \"Kolvar-6R scheduler\" \"#1 counter1  a\"\nhold\n"
                             "type \"ps\\n\"\nexpect #0 \"#1 counter1\"\n");
  start(160, 50, "--tty --script " + script);
  ASSERT_TRUE(shows("Kolvar-6R scheduler")) << screen();
  keys({"F8"}); // the view has the keys
  // The hold began long before: the script reaches it within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_TRUE(file("status").empty()) << "the hold did not wait";
  keys({"Space"});
  EXPECT_EQ(status(), 0) << file("err");
}

} // namespace
