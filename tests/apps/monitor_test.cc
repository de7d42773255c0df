#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "tests/apps/app_fixture.h"
#include "tests/apps/golden.h"

namespace {

constexpr int32_t W = 320;

class Monitor : public AppTest {
protected:
  // The monitor's four text rows as they were last shown, trailing blanks cut.
  std::vector<std::string> rows(kpcb* mon) {
    std::vector<uint32_t> f;
    frame(mon, &f);
    std::vector<std::string> out;
    for (int32_t r = 0; r < 4; r++) {
      std::string s = app_text(f, W, 0, 16 * r, 40);
      out.push_back(s.erase(s.find_last_not_of(' ') + 1));
    }
    return out;
  }

  // Starts a monitor with `line`, opens it and refreshes it once.
  kpcb* watch(const char* line) {
    kpcb* m = start(monitor_spawn, "monitor", line);
    EXPECT_EQ(step(m), 1);
    EXPECT_TRUE(shown(m));
    EXPECT_EQ(step(m), KSTEP_WAIT | 1);
    return m;
  }

  monitor_ctx* ctx(kpcb* m) { return reinterpret_cast<monitor_ctx*>(m->ctx); }
};

struct line_case {
  const char* what;
  kapp_spawn_fn spawn;
  void (*set)(kctx*);
  std::vector<std::string> rows; // header, then the value lines
};

void PrintTo(const line_case& c, std::ostream* os) {
  *os << c.what;
}

const line_case line_cases[] = {
    {"counter0",
     counter0_spawn,
     [](kctx* c) { reinterpret_cast<counter0_ctx*>(c)->c = 1000000000; },
     {"#1 counter0", "c = 1000000000", "", ""}},
    {"counter1",
     counter1_spawn,
     [](kctx* c) { reinterpret_cast<counter1_ctx*>(c)->c = 65536; },
     {"#1 counter1", "c = 000000065536", "", ""}},
    {"counter1",
     counter1_spawn,
     [](kctx* c) { reinterpret_cast<counter1_ctx*>(c)->c = 1100000006144; },
     {"#1 counter1", "c = 100000006144", "", ""}},
    {"counter2",
     counter2_spawn,
     [](kctx* c) { reinterpret_cast<counter2_ctx*>(c)->c = 100000000000; },
     {"#1 counter2", "c = 100000000000", "", ""}},
    {"mandel",
     mandel_spawn,
     [](kctx* c) {
       auto m = reinterpret_cast<mandel_ctx*>(c);
       m->x = 0;
       m->y = 384;
     },
     {"#1 mandel", "x = 0000    y = 0384", "", ""}},
    {"cube",
     cube_spawn,
     [](kctx* c) {
       auto k = reinterpret_cast<cube_ctx*>(c);
       k->theta_x = std::bit_cast<float>(0x3C8EFA35u);
       k->theta_y = std::bit_cast<float>(0x3CD67750u);
       k->theta_z = 6.2831855f;
     },
     {"#1 cube", "theta_x = 0.017453", "theta_y = 0.026180", "theta_z = 6.283185"}},
    {"invader",
     invader_spawn,
     [](kctx* c) {
       auto g = reinterpret_cast<invader_ctx*>(c);
       g->fx = 18, g->ix = -1, g->iy = 7, g->point = 3, g->lx = 19, g->ly = 5;
       g->mwait0 = 14, g->score = 0x7FFFFFFF;
     },
     {"#1 invader", "fx = 0018    ix = 8191    iy = 0007", "point = 0003 lx = 0019    ly = 0005",
      "mwait0 = 0014  score = 67108863"}},
    {"invader",
     invader_spawn,
     [](kctx* c) {
       auto g = reinterpret_cast<invader_ctx*>(c);
       g->fx = 37, g->ix = 15, g->iy = 8192 + 12, g->point = 1, g->lx = 0, g->ly = 0;
       g->mwait0 = 2, g->score = 12345;
     },
     {"#1 invader", "fx = 0037    ix = 0015    iy = 0012", "point = 0001 lx = 0000    ly = 0000",
      "mwait0 = 0002  score = 00012345"}},
};

class MonitorLines : public Monitor, public ::testing::WithParamInterface<line_case> {};

TEST_P(MonitorLines, ShowsTheValueLinesOfTheWatchedApplication) {
  const line_case& c = GetParam();
  kpcb* t = start(c.spawn, c.what, "run x");
  c.set(t->ctx);
  kpcb* m = watch("run 6 1");
  EXPECT_EQ(rows(m), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Apps, MonitorLines, ::testing::ValuesIn(line_cases),
                         [](const ::testing::TestParamInfo<line_case>& i) {
                           return std::string(i.param.what) + "_" + std::to_string(i.index);
                         });

// The console and monitors get the header and no value lines.
TEST_F(Monitor, OtherProcessesGetTheHeaderOnly) {
  kpcb* m0 = watch("run 6 0");
  EXPECT_EQ(rows(m0), (std::vector<std::string>{"#0 console", "", "", ""}));
  kpcb* self = watch("run 6 2");
  EXPECT_EQ(rows(self), (std::vector<std::string>{"#2 monitor", "", "", ""}));
}

// Only the character at position 6 names the target, and only a slot handed
// out and in use counts.
TEST_F(Monitor, TargetIsTheCharacterAtPosition6) {
  for (int32_t i = 1; i <= 11; i++) start(counter0_spawn, "counter0", "run 0");
  kproc_tbl[4].flags = 0; // as if its process had ended
  kproc_tbl[3].gen = 7;
  struct {
    const char* line;
    int32_t target, tgen;
  } cases[] = {
      {"run 6 3", 3, 7},  {"run 6 0", 0, 0},  {"run 6 12", 1, 0},    {"run 6 :", 10, 0},
      {"run 6 ;", 11, 0}, {"run 6 <", 0, -1}, {"run 6 4", 0, -1},    {"run 6 x", 0, -1},
      {"run 6", 0, -1},   {"run 6 ", 0, -1},  {"run 6 /", 0, -1},    {"st 6 3", 0, -1},
      {"st 6 31", 1, 0},  {"st 6 3 ", 0, -1}, {"run 6 \xB1", 0, -1},
  };
  for (auto c : cases) {
    kpcb m{};
    monitor_spawn(&m, c.line);
    monitor_ctx* x = reinterpret_cast<monitor_ctx*>(m.ctx);
    EXPECT_EQ(x->target, c.target) << '"' << c.line << '"';
    EXPECT_EQ(x->tgen, c.tgen) << '"' << c.line << '"';
    EXPECT_EQ(m.steps, monitor_steps);
  }
}

// Without a target the window stays white but for "(lost)".
TEST_F(Monitor, WithoutATargetShowsLostFromTheFirstRefresh) {
  kpcb* m = watch("run 6 x");
  EXPECT_EQ(rows(m), (std::vector<std::string>{"                        (lost)", "", "", ""}));
  EXPECT_EQ(ctx(m)->tgen, -1);
}

// Angles out of 0..9.99 (compared in double) go back to 0; NaN stays.
TEST_F(Monitor, RepairsTheCubesAnglesOutOfRange) {
  kpcb* t = start(cube_spawn, "cube", "run 3");
  cube_ctx* k = reinterpret_cast<cube_ctx*>(t->ctx);
  kpcb* m = watch("run 6 1");
  const float nan = std::nanf("");
  struct {
    float before, after;
    const char* shown;
  } cases[] = {
      {10.0f, 0.0f, "0.000000"},   {9.991f, 0.0f, "0.000000"},  {9.99f, 9.99f, "9.990000"},
      {-0.001f, 0.0f, "0.000000"}, {-0.0f, -0.0f, "-0.000000"}, {3.5f, 3.5f, "3.500000"},
      {1e30f, 0.0f, "0.000000"},
  };
  for (auto c : cases) {
    k->theta_x = k->theta_y = c.before;
    k->theta_z = nan;
    step(m);
    EXPECT_EQ(std::bit_cast<uint32_t>(k->theta_x), std::bit_cast<uint32_t>(c.after)) << c.before;
    EXPECT_EQ(std::bit_cast<uint32_t>(k->theta_y), std::bit_cast<uint32_t>(c.after)) << c.before;
    EXPECT_TRUE(std::isnan(k->theta_z));
    EXPECT_EQ(rows(m)[1], std::string("theta_x = ") + c.shown);
  }
}

TEST_F(Monitor, RefreshesEvery128MsCountedFromTheLastWake) {
  kpcb* m = watch("run 6 x");
  int64_t base = m->base_us;
  for (int32_t i = 1; i <= 3; i++) {
    ktest_time::advance(500); // however late it runs
    EXPECT_EQ(step(m), KSTEP_WAIT | 1);
    EXPECT_EQ(m->wake_us, base + 128000 * i);
  }
}

// Black text on the white window, pixel for pixel: the header and the value
// lines of a watched invader, then the same with "(lost)" once its slot's
// generation has moved on.
TEST_F(Monitor, ShowsBlackOnWhitePixelForPixel) {
  kpcb* t = start(invader_spawn, "invader", "run 5");
  auto g = reinterpret_cast<invader_ctx*>(t->ctx);
  g->fx = 18, g->ix = -1, g->iy = 7, g->point = 3, g->lx = 19, g->ly = 5;
  g->mwait0 = 14, g->score = 12345678;
  kpcb* m = watch("run 6 1");
  constexpr golden_crop HEADER = {0, 0, 80, 16}, VALUES = {0, 16, 280, 48};
  std::vector<uint32_t> f;
  frame(m, &f);
  golden_expect({"monitor_invader.txt", 'w', {HEADER, VALUES}, false}, f.data(), W, 64);
  t->gen++; // as the slot's teardown leaves it
  EXPECT_EQ(step(m), KSTEP_WAIT | 1);
  frame(m, &f);
  golden_expect({"monitor_lost.txt", 'w', {HEADER, {192, 0, 48, 16}, VALUES}, false}, f.data(), W,
                64);
}

// Through the booted system: the watched process is killed, "(lost)" comes at
// the next refresh, and a new process in the same slot is not taken up.
TEST_F(SysTest, MonitorLostAfterAKillAndNotRevivedByTheSlotsNextProcess) {
  ASSERT_GE(ksys::wait_window("#0 console"), 0);
  ASSERT_TRUE(ksys::enter("run 2"));
  ASSERT_TRUE(ksys::enter("run 6 1"));
  int mon = ksys::wait_window("#2 monitor");
  ASSERT_GE(mon, 0);
  ASSERT_TRUE(ksys::wait_text(mon, "x = "));
  EXPECT_EQ(ksys::row(mon, 0), "#1 mandel");
  ASSERT_TRUE(ksys::enter("kill 1"));
  ASSERT_TRUE(ksys::wait_text(mon, "(lost)"));
  std::string last = ksys::row(mon, 1);
  EXPECT_EQ(last.substr(0, 4), "x = ");
  ASSERT_TRUE(ksys::enter("run 3"));
  ASSERT_GE(ksys::wait_window("#1 cube"), 0);
  ksys::run_for(400); // three refreshes of the monitor
  EXPECT_EQ(ksys::row(mon, 0), "#1 mandel" + std::string(15, ' ') + "(lost)");
  EXPECT_EQ(ksys::row(mon, 1), last);
  EXPECT_EQ(ksys::row(mon, 2), "");
}

} // namespace
