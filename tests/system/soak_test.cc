// Soak: every application started and ended hundreds of times through the
// shell and the windows, with stops, continues and slice changes between.
// Whatever the processes took must come back: memory per size class, the
// process slots, the queues and the host threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/ksoak.h"

namespace {

using ksoak::ps_char;
using ksoak::SoakTest;

constexpr int CYCLES = 50; // each starts six of the seven applications
constexpr int APPS = 7;    // applications 0..6; 6 is the monitor
constexpr int MONITOR = 6; // takes its target from position 6 of its line
constexpr int64_t BOUND_MS = 100000;

const kstep* const app_steps[APPS] = {counter0_steps, counter1_steps, mandel_steps, cube_steps,
                                      counter2_steps, invader_steps,  monitor_steps};

// Applications that never wait: they get 1 ms slices, so that the console
// and the waiting applications come round quickly.
bool spins(const kstep* s) {
  return s == counter0_steps || s == counter1_steps || s == counter2_steps || s == mandel_steps;
}

struct soak_figures {
  int cycles = 0;
  int starts = 0; // processes the shell created
  int kills = 0;  // processes named in a kill line
  int closes = 0; // processes whose window the user closed
  int ended = 0;  // teardowns seen, through the slots' generations
  int stops = 0, conts = 0, pris = 0;
};

struct soak_cycle {
  soak_figures* f;
  std::vector<int> procs; // slots started in this cycle, in slot order
  uint8_t gen[KPROC_N];

  void begin() {
    for (int i = 0; i < KPROC_N; i++) gen[i] = kproc_tbl[i].gen;
  }

  // Starts the six applications other than `omit`; the monitor watches the
  // first process of the cycle.
  void start(int omit) {
    std::string line = "run";
    for (int a = 0; a < MONITOR; a++)
      if (a != omit) line += " " + std::to_string(a);
    ASSERT_TRUE(ksys::enter(line)) << line;
    if (omit != MONITOR) {
      int target = ksoak::slot_of(app_steps[omit == 0 ? 1 : 0]);
      ASSERT_TRUE(ksys::enter(std::string("run 6 ") + ps_char(target)));
    }
    for (int i = 1; i < KPROC_N; i++)
      if (kproc_tbl[i].flags & KPF_USED) procs.push_back(i);
    ASSERT_EQ(int(procs.size()), APPS - 1);
    f->starts += int(procs.size());
  }

  bool windowed(int s) {
    return kproc_tbl[s].steps != counter0_steps && kproc_tbl[s].steps != counter1_steps;
  }

  // Every window the cycle will close by hand is shown by its host first.
  bool shown() {
    return ksys::run_until([&] {
      for (int s : procs)
        if (windowed(s) && kst_find_prefix(("#" + std::to_string(s) + " ").c_str()) < 0)
          return false;
      return true;
    });
  }

  void slices() {
    for (int s : procs) {
      if (!spins(kproc_tbl[s].steps)) continue;
      ASSERT_TRUE(ksys::enter("pri " + std::to_string(s) + " 1"));
      f->pris++;
    }
  }

  // Stops the first two processes and continues the first: the second is
  // ended while stopped. A waiting process gets a new slice too.
  void stop_cont() {
    ASSERT_TRUE(ksys::enter(std::string("stop ") + ps_char(procs[0]) + " " + ps_char(procs[1])));
    ASSERT_TRUE(ksys::enter(std::string("cont ") + ps_char(procs[0])));
    ASSERT_TRUE(ksys::enter("pri " + std::to_string(procs[2]) + " 3"));
    f->stops += 2, f->conts += 1, f->pris += 1;
  }

  // Every other windowed process is ended by closing its window; the rest,
  // and every process without a window, by one kill line.
  void end(int cycle) {
    std::string kill = "kill";
    std::vector<int> close;
    for (size_t i = 0; i < procs.size(); i++) {
      int s = procs[i];
      bool by_close = windowed(s) && (i + size_t(cycle)) % 2 == 0;
      if (by_close)
        close.push_back(ksoak::win_slot(s));
      else
        kill += std::string(" ") + ps_char(s);
    }
    ASSERT_TRUE(ksys::enter(kill));
    f->kills += int(procs.size() - close.size());
    for (int w : close) ASSERT_EQ(ksys::close(w), 0) << "window slot " << w;
    f->closes += int(close.size());
    ASSERT_TRUE(ksys::run_until(ksoak::console_alone)) << "cycle " << cycle;
    for (int s : procs) f->ended += uint8_t(kproc_tbl[s].gen - gen[s]);
  }
};

TEST_F(SoakTest, EveryApplicationStartedAndEndedThreeHundredTimesGivesEverythingBack) {
  ksoak::watchdog dog(BOUND_MS);
  auto t0 = std::chrono::steady_clock::now();
  std::string mem0 = ksoak::memall();
  ksoak::used_t used0 = ksoak::used_counts();
  ASSERT_TRUE(ksoak::console_alone());
  ASSERT_EQ(kst_threads(), 1);
  soak_figures f;
  for (int c = 0; c < CYCLES; c++) {
    soak_cycle cy{&f, {}, {}};
    cy.begin();
    ASSERT_NO_FATAL_FAILURE(cy.start(c % APPS));
    ASSERT_NO_FATAL_FAILURE(cy.slices());
    ASSERT_TRUE(cy.shown()) << "cycle " << c;
    ASSERT_NO_FATAL_FAILURE(cy.stop_cont());
    ASSERT_NO_FATAL_FAILURE(cy.end(c));
    ASSERT_TRUE(ksoak::threads_down_to(1)) << "cycle " << c;
    f.cycles++;
  }
  EXPECT_EQ(f.starts, 300);
  EXPECT_EQ(f.ended, f.starts);
  EXPECT_TRUE(ksoak::console_alone());
  EXPECT_EQ(ksoak::memall(), mem0);
  EXPECT_EQ(ksoak::used_counts(), used0);
  EXPECT_EQ(kproc_pool.fresh, APPS);
  EXPECT_TRUE(ksys::halt());
  EXPECT_EQ(kst_threads(), 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("soak: %d cycles, %d starts, %d killed, %d closed, %d ended, %d stops, %d conts,"
              " %d slice changes, %.1f s; memall after boot and at the end: %s\n",
              f.cycles, f.starts, f.kills, f.closes, f.ended, f.stops, f.conts, f.pris, s,
              mem0.c_str());
}

} // namespace
