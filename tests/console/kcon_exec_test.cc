// The command table's order and matching, the per-argument answers of the
// process commands, and what each command does to the process table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/kapp.h"
#include "tests/console/console_fixture.h"
#include "tests/console/rx.h"

namespace {

using ksys::CONSOLE;
using rows_t = std::vector<std::string>;

const char* const PS_CONSOLE = R"(#0 console {10}run:[0-9]{6}/[0-9]{6} a)";

// Slots of the listing, in order.
std::vector<int> listed() {
  std::vector<int> s;
  for (int i = 0; i < KPROC_N; i++)
    if (i < kproc_pool.fresh && (kproc_tbl[i].flags & KPF_USED)) s.push_back(i);
  return s;
}

struct match_case {
  const char* line;
  const char* first; // pattern of the first output row; "" for no output
};

// Which command a line runs, told by the first row it prints.
TEST_F(ConsoleTest, LinesRunTheFirstMatchingCommandOfTheTable) {
  const match_case cases[] = {
      {"help", R"(help {5}- put this msg\.)"},
      {"app", "#0 counter0"},
      {"ps", PS_CONSOLE},
      {"ps ", "error!"},
      {" ps", "error!"},
      {"PS", "error!"},
      {"wrt", R"(#0 console {11}wrt:[0-9]{6} a)"},
      {"memall", R"(use=[0-9]+  n=[0-9]+)"},
      {"mem 0", R"(ps\.sz=[0-9]+)"},
      {"mem", "error!"},
      {"mem x", R"(invalid #ps\.)"},
      {"stop 1", R"(invalid #ps\.)"}, // not "st " with the argument 'o'
      {"st 9", R"(invalid #app\.)"},
      {"run", "error!"},
      {"run ", R"(invalid #app\.)"}, // the argument position is past the end
      {"kill", "error!"},
      {"cls ", "error!"},
      {"col", "error!"},
      {"col 0 7", ""},
      {"pri", R"(#0 console {11}pri:04    a)"},
      {"pri ", ""},
      {"set ", ""},
      {"exit ", "error!"},
      {"Exit", "error!"},
      {"cont 0", ""},
  };
  for (const match_case& c : cases) {
    rows_t r = out(c.line);
    if (!*c.first) {
      EXPECT_TRUE(r.empty()) << c.line << ": " << (r.empty() ? "" : r[0]);
      continue;
    }
    ASSERT_FALSE(r.empty()) << c.line;
    EXPECT_TRUE(rx(r[0], c.first)) << c.line << ": " << r[0];
  }
}

struct start_case {
  const char* line;
  rows_t answers;
  size_t started; // processes the line creates
};

// run and st read one character per argument, every second position, and
// go on only past a space.
TEST_F(ConsoleTest, StartArgumentsAreAnsweredOneByOne) {
  const start_case cases[] = {
      {"st 0 1", {}, 2},
      {"st 0 x", {"invalid #app."}, 1},
      {"st 01", {}, 1},
      {"st 7 8 9 0", {"invalid #app.", "invalid #app.", "invalid #app."}, 1},
      {"st 0 ", {"invalid #app."}, 1},
      {"st / 0", {"invalid #app."}, 1},
      {"run 1 x", {"invalid #app."}, 1},
      {"run 23", {}, 1},
  };
  for (const start_case& c : cases) {
    size_t before = listed().size();
    EXPECT_EQ(out(c.line), c.answers) << c.line;
    EXPECT_EQ(listed().size() - before, c.started) << c.line;
  }
  EXPECT_EQ(proc(1).steps, counter0_steps);
  EXPECT_EQ(proc(2).steps, counter1_steps);
  EXPECT_EQ(proc(8).steps, counter1_steps);
  EXPECT_EQ(proc(9).steps, mandel_steps);
}

TEST_F(ConsoleTest, RunStartsReadyProcessesAndStStartsThemStopped) {
  enter("run 1 1");
  enter("st 1");
  for (int s : {1, 2}) {
    EXPECT_EQ(proc(s).flags, KPF_USED) << s;
    EXPECT_EQ(proc(s).steps, counter1_steps) << s;
    EXPECT_STREQ(proc(s).name, "counter1");
    EXPECT_NE(proc(s).queue, KQ_STOP) << s;
  }
  EXPECT_EQ(proc(3).flags, KPF_USED | KPF_STOPPED);
  EXPECT_EQ(proc(3).queue, KQ_STOP);
  EXPECT_EQ(proc(3).held_queue, KQ_READY);
  EXPECT_EQ(proc(3).state, 0); // created, never run
}

// Several processes started by one line are each linked in just before the
// console, so they run first in the reverse order of the arguments.
TEST_F(ConsoleTest, ProcessesOfOneRunLineRunInReverseOrder) {
  enter("run 1 1");
  EXPECT_EQ(kq_head[KQ_READY], 2);
  EXPECT_EQ(proc(2).next, 1);
}

TEST_F(ConsoleTest, RunOfTheMonitorTakesTheRestOfTheLine) {
  EXPECT_EQ(out("run 6 1"), rows_t{});
  EXPECT_EQ(listed(), (std::vector<int>{0, 1}));
  EXPECT_EQ(proc(1).steps, monitor_steps);
  EXPECT_EQ(out("st 6 1"), rows_t{});
  EXPECT_EQ(listed(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(proc(3).steps, counter1_steps);
}

TEST_F(ConsoleTest, StThenContSendsTheProcessToTheReadyQueue) {
  enter("st 1");
  rows_t r = out("ps");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(rx(r[1], R"(#1 counter1 {9}run:000000/000000 s)")) << r[1];
  EXPECT_EQ(out("cont 1"), rows_t{});
  EXPECT_EQ(proc(1).queue, KQ_READY);
  EXPECT_EQ(proc(1).flags, KPF_USED);
  ASSERT_TRUE(ksys::run_until([] { return proc(1).run_us > 0; }));
}

TEST_F(ConsoleTest, StopTwiceThenOneContReturnsToTheQueueOfTheFirstStop) {
  enter("run 1");
  enter("stop 1");
  EXPECT_EQ(proc(1).queue, KQ_STOP);
  EXPECT_EQ(proc(1).held_queue, KQ_READY);
  int64_t queued = proc(1).queued_us;
  EXPECT_EQ(out("stop 1"), rows_t{});
  EXPECT_EQ(proc(1).held_queue, KQ_READY);
  EXPECT_EQ(proc(1).queued_us, queued);
  int64_t wait0 = proc(1).wait_us, base0 = proc(1).base_us;
  ksys::run_for(50);
  enter("cont 1");
  EXPECT_EQ(proc(1).queue, KQ_READY);
  EXPECT_EQ(proc(1).flags, KPF_USED);
  // The stop counts once, both outside the ready queue and in the rhythm
  // of periodic waits.
  int64_t gained = proc(1).wait_us - wait0;
  EXPECT_GE(gained, 50000);
  EXPECT_EQ(proc(1).base_us - base0, gained);
}

TEST_F(ConsoleTest, ContOfAProcessStoppedInTheTimerQueueReturnsItThere) {
  enter("run 6 0"); // the monitor waits 128 ms between refreshes
  ASSERT_TRUE(ksys::run_until([] { return proc(1).queue == KQ_TIMER; }));
  enter("stop 1");
  EXPECT_EQ(proc(1).held_queue, KQ_TIMER);
  EXPECT_EQ(proc(1).queue, KQ_STOP);
  enter("cont 1");
  EXPECT_EQ(proc(1).queue, KQ_TIMER);
}

// A process outside the ready queue when it is stopped has its stretch there
// counted up to the stop, which then starts a stretch of its own.
TEST_F(ConsoleTest, StopCountsTheTimeAProcessHasWaitedOutsideTheReadyQueue) {
  const struct {
    const char* what;
    int queue;
  } cases[] = {{"waiting in the timer queue", KQ_TIMER}, {"parked by its own step", KQ_STOP}};
  enter("st 1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kpcb& p = proc(1);
    p.flags = KPF_USED;
    kq_move(1, c.queue, kclock_us());
    p.wake_us = c.queue == KQ_TIMER ? kclock_us() + INT64_C(3600000000) : KWAKE_NEVER;
    p.wait_us = 1000;
    int64_t left = p.queued_us = kclock_us() - 5000000; // left the ready queue 5 s ago
    enter("stop 1");
    EXPECT_EQ(p.queue, KQ_STOP);
    EXPECT_EQ(p.held_queue, c.queue);
    EXPECT_GE(p.queued_us - left, 5000000);
    EXPECT_EQ(p.wait_us, 1000 + (p.queued_us - left));
  }
}

struct args_case {
  const char* line;
  rows_t answers;
  std::vector<int> slots; // listed slots once the killed are torn down; {} unchanged
};

TEST_F(ConsoleTest, ProcessArgumentsAreAnsweredOneByOne) {
  enter("st 1 1 1 1"); // slots 1..4
  const args_case cases[] = {
      {"stop 0", {"invalid #ps."}, {}},      {"kill 0", {"invalid #ps."}, {}},
      {"kill /", {"invalid #ps."}, {}},      {"kill 9", {"invalid #ps."}, {}}, // never used
      {"cont 5", {"invalid #ps."}, {}},      {"kill 3 x 4", {"invalid #ps."}, {0, 1, 2}},
      {"kill 2 ", {"invalid #ps."}, {0, 1}},
  };
  for (const args_case& c : cases) {
    EXPECT_EQ(out(c.line), c.answers) << c.line;
    if (c.slots.empty()) continue;
    ASSERT_TRUE(ksys::run_until([&] { return listed() == c.slots; })) << c.line;
  }
  EXPECT_TRUE(ksys::wait_text(CONSOLE, "#2 process terminated"));
}

TEST_F(ConsoleTest, KillEndsTheProcessWithItsWindow) {
  enter("run 4");
  int win = ksys::wait_window("#1 count2");
  ASSERT_GE(win, 0);
  enter("kill 1");
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated"));
  EXPECT_EQ(kst_find_prefix("#1 count2"), -1);
  EXPECT_EQ(listed(), (std::vector<int>{0}));
  // The slot comes back with its next generation.
  enter("st 0");
  EXPECT_EQ(proc(1).gen, 1);
}

// Lines that reach the console in one batch of keys run in one step, before
// a killed process has had the turn at which it is torn down: a stop or a
// cont of it must not take it out of the ready queue, where its end waits.
// The process is either running or parked in the stop queue by its own step
// (as the Mandelbrot renderer parks when its picture is complete).
TEST_F(ConsoleTest, StopOrContRightAfterAKillLeaveTheProcessToEnd) {
  const struct {
    const char* batch;
    bool parked;
  } cases[] = {{"kill 1\nstop 1\n", false}, {"stop 1\nkill 1\ncont 1\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.batch);
    enter("cls");
    enter("run 0");
    ASSERT_TRUE(kproc_tbl[1].flags & KPF_USED);
    if (c.parked) {
      proc(1).state = KSTEP_WAIT | 1;
      proc(1).wake_us = KWAKE_NEVER;
      kq_move(1, KQ_STOP, kclock_us());
    }
    kwin* w = ksys::console_win();
    for (const char* k = c.batch; *k != 0; k++) kwin_push(w, uint32_t(*k));
    EXPECT_TRUE(ksys::run_until([] { return !(kproc_tbl[1].flags & KPF_USED); }, 2000));
    EXPECT_TRUE(ksys::wait_text(CONSOLE, "#1 process terminated", 2000));
    EXPECT_EQ(listed(), (std::vector<int>{0}));
  }
}

struct pri_case {
  const char* line;
  uint32_t slice_us; // slot 1's slice afterwards
};

TEST_F(ConsoleTest, PriSetsTheSliceOnlyForAValidSlotAndSlice) {
  enter("st 1");
  const pri_case cases[] = {
      {"pri 1 10", 10000},
      {"pri 1 0", 10000},
      {"pri 1 -5", 10000},
      {"pri 16 5", 10000},
      {"pri -1 5", 10000},
      {"pri 1", 10000},
      {"pri 1 4294968", 10000}, // 4294968000 does not fit in 32 bits
      {"pri 1 99999999999999999999", 10000},
      {"pri  +1  12", 12000}, // blanks and a sign, as formatted input reads them
      {"pri 1 4294967", 4294967000u},
  };
  for (const pri_case& c : cases) {
    EXPECT_EQ(out(c.line), rows_t{}) << c.line;
    EXPECT_EQ(proc(1).slice_us, c.slice_us) << c.line;
  }
  enter("pri 0 9");
  EXPECT_EQ(proc(0).slice_us, 9000u);
}

struct set_case {
  const char* line;
  int32_t score; // slot 1's score afterwards
};

TEST_F(ConsoleTest, SetWritesTheInvaderVariablesByName) {
  enter("st 5 0"); // an invader in slot 1, a counter in slot 2
  invader_ctx* g = reinterpret_cast<invader_ctx*>(proc(1).ctx);
  const set_case cases[] = {
      {"set 1 score 123", 123},        {"set 1 Score 5", 123},
      {"set 1 scores 5", 123},         {"set 3 score 5", 123},
      {"set 1 score 4294967296", 123}, // outside 32 bits
      {"set 1 score -7", -7},          {"set 1 score", 0},
  };
  for (const set_case& c : cases) {
    EXPECT_EQ(out(c.line), rows_t{}) << c.line;
    EXPECT_EQ(g->score, c.score) << c.line;
  }
  enter("set 1 iy 4");
  enter("set 1 point 9");
  enter("set 1 mwait0 3");
  EXPECT_EQ(g->iy, 4);
  EXPECT_EQ(g->point, 9);
  EXPECT_EQ(g->mwait0, 3);
  counter0_ctx* k = reinterpret_cast<counter0_ctx*>(proc(2).ctx);
  int32_t c = k->c;
  enter("set 2 score 77");
  EXPECT_EQ(k->c, c);
}

// The name is read at most 59 characters at a time into its buffer, so a
// long word neither overflows it nor matches a variable.
TEST_F(ConsoleTest, SetWithALongNameChangesNothing) {
  enter("st 5");
  invader_ctx* g = reinterpret_cast<invader_ctx*>(proc(1).ctx);
  enter("set 1 score 5");
  std::string name = "score" + std::string(200, 'x');
  EXPECT_EQ(out("set 1 " + name + " 9"), rows_t{});
  EXPECT_EQ(g->score, 5);
  EXPECT_EQ(out("set 1 " + std::string(59, 'y') + "score 9"), rows_t{});
  EXPECT_EQ(g->score, 5);
}

// With every slot taken, run and st answer per argument instead of ending
// the program; a slot given back is used again.
TEST_F(ConsoleTest, NoFreeSlotIsAnsweredPerArgument) {
  enter("st 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1");
  ASSERT_EQ(kproc_pool.fresh, 16);
  EXPECT_EQ(out("st 1 1"), (rows_t{"no free #ps.", "no free #ps."}));
  EXPECT_EQ(out("run 7 1"), (rows_t{"invalid #app.", "no free #ps."}));
  EXPECT_EQ(out("run 6 1"), (rows_t{"no free #ps."}));
  enter("kill 5");
  ASSERT_TRUE(ksys::wait_text(CONSOLE, "#5 process terminated"));
  EXPECT_EQ(out("st 0 0"), (rows_t{"no free #ps."}));
  EXPECT_EQ(proc(5).steps, counter0_steps);
  EXPECT_EQ(listed().size(), 16u);
}

TEST(ConsoleExit, ExitEndsTheProgramWithStatusZero) {
  // Under an emulator this program, built for another processor, cannot
  // execute itself again as the threadsafe style does; the fast style's
  // fork serves there, since no thread runs yet.
#ifndef KOLVAR_EMULATOR
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  EXPECT_EXIT(
      {
        ksys::boot();
        if (ksys::wait_text(CONSOLE, ">_")) ksys::enter("exit");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
