// Faults of the host windows: a host window that cannot be created, a close
// that comes before the host window exists, and many windows opened and
// closed at once. No teardown may wait for ever, and everything comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kspawn.h"
#include "tests/system/ksoak.h"

namespace {

using ksoak::ps_char;
using ksoak::SoakTest;

constexpr int64_t BOUND_MS = 60000;

std::string notice(int slot) {
  return "#" + std::to_string(slot) + " process terminated. run=";
}

struct app_case {
  int app;
  const kstep* steps;
};

// Every application with a window, its host window refused: the process
// still runs, draws and reads keys into a window nobody shows, and a kill
// ends it at once with its notice.
TEST_F(SoakTest, WindowWhoseHostWindowCannotBeCreatedIsStillClosedByTeardown) {
  ksoak::watchdog dog(BOUND_MS);
  const app_case cases[] = {
      {2, mandel_steps},  {3, cube_steps},    {4, counter2_steps},
      {5, invader_steps}, {6, monitor_steps},
  };
  std::string mem0 = ksoak::memall();
  ksoak::used_t used0 = ksoak::used_counts();
  for (const app_case& c : cases) {
    SCOPED_TRACE("application " + std::to_string(c.app));
    kst_fail_create(1);
    ASSERT_TRUE(ksys::enter("run " + std::to_string(c.app) + (c.app == 6 ? " 0" : "")));
    int s = ksoak::slot_of(c.steps);
    ASSERT_GT(s, 0);
    kpcb* p = &kproc_tbl[s];
    ASSERT_TRUE(ksys::run_until([&] { return ksoak::win_slot(s) >= 0; }));
    kwin* w = static_cast<kwin*>(kps_get2(p->ctx->pool, p->win));
    ASSERT_TRUE(ksys::run_until([&] { return w->wstate.load() == KWIN_CLOSED; }));
    EXPECT_EQ(w->hwnd.load(), nullptr);
    EXPECT_LT(kst_find_prefix(("#" + std::to_string(s) + " ").c_str()), 0);
    ASSERT_TRUE(ksoak::threads_down_to(1));
    ksys::run_for(50); // it goes on running without a host window
    EXPECT_TRUE(p->flags & KPF_USED);
    ASSERT_TRUE(ksys::enter("cls"));
    ASSERT_TRUE(ksys::enter(std::string("kill ") + ps_char(s)));
    ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, notice(s)));
    EXPECT_TRUE(ksoak::console_alone());
  }
  EXPECT_EQ(ksoak::memall(), mem0);
  EXPECT_EQ(ksoak::used_counts(), used0);
  EXPECT_EQ(kst_threads(), 1);
}

// ---- a process that ends right after opening its window ----

std::atomic<int> early_closes{0}; // ended while the host window did not exist yet

struct early_ctx {
  kctx head;
  int32_t win;
};

// Opens the window and ends in the same step: the teardown that follows
// at once closes the window while its host thread is still creating it.
int32_t early_open(kctx* ctx, int32_t) {
  early_ctx* c = reinterpret_cast<early_ctx*>(ctx);
  c->win = kapp_open(ctx, 64, 16, "early");
  if (kapp_window(ctx, c->win)->hwnd.load() == nullptr) early_closes++;
  return KSTEP_END;
}

const kstep early_steps[1] = {early_open};

void early_start() {
  kpcb* p = ksys::take_slot();
  int32_t s = int32_t(p - kproc_tbl);
  kspawn(p, sizeof(early_ctx), early_steps);
  p->name = "early";
  kq_push(s, KQ_READY);
}

TEST_F(SoakTest, CloseBeforeTheHostWindowExistsStillEndsItsThread) {
  ksoak::watchdog dog(BOUND_MS);
  constexpr int N = 200;
  std::string mem0 = ksoak::memall();
  ksoak::used_t used0 = ksoak::used_counts();
  uint8_t gen0 = kproc_tbl[1].gen;
  early_closes.store(0);
  for (int i = 0; i < N; i++) {
    early_start();
    ASSERT_TRUE(ksys::run_until(ksoak::console_alone)) << "round " << i;
  }
  EXPECT_EQ(uint8_t(kproc_tbl[1].gen - gen0), uint8_t(N)); // slot 1 every time
  EXPECT_GT(early_closes.load(), 0);
  ASSERT_TRUE(ksoak::threads_down_to(1));
  EXPECT_LT(kst_find_prefix("#1 "), 0);
  EXPECT_EQ(ksoak::memall(), mem0);
  EXPECT_EQ(ksoak::used_counts(), used0);
  std::printf("early close: %d windows, %d closed before their host window existed\n", N,
              early_closes.load());
}

// ---- all fifteen application slots at once ----

constexpr int APPS = KPROC_N - 1;

std::string all_slots(const char* command) {
  std::string line = command;
  for (int s = 1; s <= APPS; s++) line += std::string(" ") + ps_char(s);
  return line;
}

// Fifteen cubes fill every process and window slot; none misses its window.
void run_fifteen_cubes() {
  ASSERT_TRUE(ksys::enter("run 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3"));
  for (int s = 1; s <= APPS; s++) ASSERT_EQ(kproc_tbl[s].steps, cube_steps) << "slot " << s;
}

bool all_shown() {
  return ksys::run_until([] {
    for (int s = 1; s <= APPS; s++)
      if (kst_find_prefix(("#" + std::to_string(s) + " ").c_str()) < 0) return false;
    return true;
  });
}

struct many_figures {
  int cycles = 0, ended = 0;
};

// The user closes all fifteen windows at the same moment, one thread each:
// fifteen close requests race into the console's ring, and every one is
// carried out.
void close_all_at_once() {
  std::vector<int> ws;
  for (int s = 1; s <= APPS; s++) ws.push_back(ksoak::win_slot(s));
  std::atomic<int> ready{0}, refused{0};
  std::vector<std::thread> t;
  for (int w : ws)
    t.emplace_back([&, w] {
      ready++;
      for (int spin = 0; ready.load() < APPS && spin < 1000000; spin++) std::this_thread::yield();
      refused += ksys::close(w) != 0;
    });
  for (std::thread& x : t) x.join();
  EXPECT_EQ(refused.load(), 0);
}

int teardowns_since(const uint8_t* gen) {
  int n = 0;
  for (int s = 1; s <= APPS; s++) n += uint8_t(kproc_tbl[s].gen - gen[s]);
  return n;
}

enum class end_by { closes, kill_line, kill_before_shown };

void many_cycle(end_by how, many_figures* f) {
  uint8_t gen[KPROC_N];
  for (int s = 0; s < KPROC_N; s++) gen[s] = kproc_tbl[s].gen;
  ASSERT_NO_FATAL_FAILURE(run_fifteen_cubes());
  if (how != end_by::kill_before_shown) {
    ASSERT_TRUE(all_shown());
  }
  if (how == end_by::closes)
    close_all_at_once();
  else
    ASSERT_TRUE(ksys::enter(all_slots("kill")));
  ASSERT_TRUE(ksys::run_until(ksoak::console_alone));
  ASSERT_TRUE(ksoak::threads_down_to(1));
  f->ended += teardowns_since(gen);
  f->cycles++;
}

TEST_F(SoakTest, FifteenWindowsOpenedAndClosedAtOnce) {
  ksoak::watchdog dog(BOUND_MS);
  constexpr int ROUNDS = 5;
  std::string mem0 = ksoak::memall();
  ksoak::used_t used0 = ksoak::used_counts();
  const end_by ways[] = {end_by::closes, end_by::kill_line, end_by::kill_before_shown};
  many_figures f;
  for (int r = 0; r < ROUNDS; r++)
    for (end_by how : ways) {
      SCOPED_TRACE("round " + std::to_string(r) + ", way " + std::to_string(int(how)));
      ASSERT_NO_FATAL_FAILURE(many_cycle(how, &f));
    }
  EXPECT_EQ(f.ended, f.cycles * APPS);
  EXPECT_EQ(ksoak::memall(), mem0);
  EXPECT_EQ(ksoak::used_counts(), used0);
  std::printf("fifteen at once: %d cycles, %d windows opened and ended\n", f.cycles, f.ended);
}

} // namespace
