// Key storms: a hundred thousand key words into one window while the
// dispatcher drains it and another application's window is closed and
// reopened, keys typed and windows closed while the kernel thread is held
// in closes, and close requests from many threads into the console's ring.
// Every word is accounted for: taken in the order it was sent, or dropped
// while the ring was full.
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

using ksoak::SoakTest;

constexpr int STORM = 100000; // key words a storm sends
constexpr int64_t BOUND_MS = 60000;

// ---- a test-owned process that opens a window and drains its ring ----

struct storm_ctx {
  kctx head;
  int32_t win;
};

std::atomic<kwin*> storm_rec{nullptr}; // the window, once the process opened it
std::vector<uint32_t> storm_got;       // words taken, in order; kernel thread
std::atomic<int64_t> storm_taken{0};   // storm_got.size(), for the producers

int32_t storm_open(kctx* ctx, int32_t) {
  storm_ctx* c = reinterpret_cast<storm_ctx*>(ctx);
  c->win = kapp_open(ctx, 64, 16, "storm");
  storm_rec.store(kapp_window(ctx, c->win));
  return 1;
}

// Takes whatever the ring holds, at most one ring's worth a call, and stays
// ready: the dispatcher drains the window every turn.
int32_t storm_drain(kctx* ctx, int32_t) {
  kwin* w = kapp_window(ctx, reinterpret_cast<storm_ctx*>(ctx)->win);
  for (int i = 0; i < KWIN_RING; i++) {
    uint32_t word = kwin_getkey(w);
    if (word == 0) break;
    storm_got.push_back(word);
  }
  storm_taken.store(int64_t(storm_got.size()));
  return 1;
}

const kstep storm_steps[2] = {storm_open, storm_drain};

// Starts the storm process as the shell's run does; returns its slot.
int storm_start() {
  storm_got.clear();
  storm_got.reserve(STORM);
  storm_rec.store(nullptr);
  storm_taken.store(0);
  kpcb* p = ksys::take_slot();
  int32_t s = int32_t(p - kproc_tbl);
  kspawn(p, sizeof(storm_ctx), storm_steps);
  p->name = "storm";
  kq_push(s, KQ_READY);
  return s;
}

// ---- the other application, closed and reopened meanwhile ----

// Ends the cube through its window and starts a new one; false when a step
// did not happen within its bound.
bool cube_again() {
  int s = ksoak::slot_of(cube_steps);
  std::string prefix = "#" + std::to_string(s) + " ";
  int ws = -1;
  if (!ksys::run_until([&] { return (ws = kst_find_prefix(prefix.c_str())) >= 0; })) return false;
  if (ksys::close(ws) != 0) return false;
  if (!ksys::run_until([] { return ksoak::slot_of(cube_steps) < 0; })) return false;
  return ksys::enter("run 3");
}

struct reopen_figures {
  int cycles = 0;
  bool ok = true;
};

// Closes and reopens the cube until `done` holds (at most 500 times).
template <class F>
reopen_figures reopen_while(F done) {
  reopen_figures r;
  while (!done() && r.cycles < 500 && r.ok) {
    r.ok = cube_again();
    r.cycles++;
  }
  return r;
}

class StormTest : public SoakTest {
protected:
  void SetUp() override {
    SoakTest::SetUp();
    ASSERT_TRUE(ksys::enter("run 3"));
    slot = storm_start();
    ASSERT_TRUE(ksys::run_until([] { return storm_rec.load() != nullptr; }));
    ws = storm_rec.load()->slot;
    std::string title = "#" + std::to_string(slot) + " storm";
    ASSERT_TRUE(ksys::run_until([&] { return kst_find(title.c_str()) == ws; }));
  }
  int slot = -1; // the storm process
  int ws = -1;   // its window slot
};

// ---- the producer side ----

// What one producer saw of its own pushes.
struct push_log {
  std::vector<uint32_t> sent; // words that went in, in order
  int dropped = 0;            // words the full ring refused
  int bad_drops = 0;          // words refused while the ring had room
};

// Pushes `n` distinct words 1..n into a window whose ring has no other
// producer, as its host thread would. A push went in exactly when key_w
// moved; a refused one must have found the ring full already when key_r
// was read before it, since the consumer only ever makes room.
void push_storm(kwin* w, int n, push_log* log) {
  for (int i = 1; i <= n; i++) {
    int32_t w0 = w->key_w.load();
    int32_t r0 = w->key_r.load();
    kwin_push(w, uint32_t(i));
    if (w->key_w.load() != w0)
      log->sent.push_back(uint32_t(i));
    else if (((w0 + 1) & KWIN_RING_MASK) == r0)
      log->dropped++;
    else
      log->bad_drops++;
    if (i % 256 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

TEST_F(StormTest, DirectPushesArriveInOrderOrAreDroppedOnlyWhenTheRingIsFull) {
  ksoak::watchdog dog(BOUND_MS);
  auto t0 = std::chrono::steady_clock::now();
  push_log log;
  std::atomic<bool> done{false};
  std::thread host([&] {
    push_storm(storm_rec.load(), STORM, &log);
    done.store(true);
  });
  reopen_figures r = reopen_while([&] { return done.load(); });
  host.join();
  ASSERT_TRUE(r.ok) << "cube cycle " << r.cycles;
  int64_t sent = int64_t(log.sent.size());
  ASSERT_TRUE(ksys::run_until([&] { return storm_taken.load() == sent; }));
  EXPECT_EQ(log.bad_drops, 0);
  EXPECT_EQ(sent + log.dropped, STORM);
  EXPECT_EQ(storm_got, log.sent); // none lost, duplicated or reordered
  EXPECT_GE(r.cycles, 1);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("direct storm: %d words, %lld taken in order, %d dropped on a full ring,"
              " %d cube close/reopen cycles, %.2f s\n",
              STORM, (long long)sent, log.dropped, r.cycles, s);
}

// ---- the host path: keys through the headless host's queue and kwin_proc ----

struct key_case {
  uint32_t vk, mods, word; // key pressed, with modifiers; the one event it gives
};

// Keys that give exactly one event each: every printable character (its
// character message; the key-down is left to the host), Ctrl with a letter
// (the key-down; the control character is not pushed) and the special keys.
std::vector<key_case> one_event_keys() {
  std::vector<key_case> v;
  for (int c = 32; c <= 126; c++) {
    uint32_t vk, mods;
    if (kst_char_key(char(c), &vk, &mods)) v.push_back({vk, mods, uint32_t(c) | mods});
  }
  for (uint32_t vk = 'A'; vk <= 'Z'; vk++) v.push_back({vk, KM_LCTRL, vk | KM_LCTRL});
  const key_case specials[] = {
      {VK_RETURN, 0, 10},     {VK_BACK, 0, 8},         {VK_TAB, 0, 9},
      {VK_ESCAPE, 0, 27},     {VK_PRIOR, 0, KK_PGUP},  {VK_NEXT, 0, KK_PGDN},
      {VK_END, 0, KK_END},    {VK_HOME, 0, KK_HOME},   {VK_LEFT, 0, KK_LEFT},
      {VK_UP, 0, KK_UP},      {VK_RIGHT, 0, KK_RIGHT}, {VK_DOWN, 0, KK_DOWN},
      {VK_INSERT, 0, KK_INS}, {VK_DELETE, 0, KK_DEL},  {VK_LEFT, KM_LSHIFT, KK_LEFT | KM_LSHIFT},
  };
  for (const key_case& k : specials) v.push_back(k);
  return v;
}

// The user types; at most `ahead` keys wait in the host queue and the ring
// together, fewer than either holds, so nothing may be dropped.
void type_storm(int ws, const std::vector<key_case>& keys, int n, int ahead, int* typed) {
  for (int i = 0; i < n; i++) {
    for (int spin = 0; spin < 200000 && i - storm_taken.load() >= ahead; spin++)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    const key_case& k = keys[size_t(i) % keys.size()];
    if (kst_key(ws, k.vk, k.mods) != 0) return;
    (*typed)++;
  }
}

TEST_F(StormTest, TypedKeysThroughTheHostArriveAllAndInOrder) {
  ksoak::watchdog dog(BOUND_MS);
  auto t0 = std::chrono::steady_clock::now();
  std::vector<key_case> keys = one_event_keys();
  ASSERT_EQ(keys.size(), 95u + 26u + 15u);
  int typed = 0;
  std::atomic<bool> done{false};
  std::thread user([&] {
    type_storm(ws, keys, STORM, 200, &typed);
    done.store(true);
  });
  reopen_figures r = reopen_while([&] { return done.load(); });
  user.join();
  ASSERT_TRUE(r.ok) << "cube cycle " << r.cycles;
  ASSERT_EQ(typed, STORM);
  ASSERT_TRUE(ksys::run_until([&] { return storm_taken.load() >= STORM; }));
  ksys::run_for(20); // a duplicate or a stray event would show up now
  ASSERT_EQ(int64_t(storm_got.size()), int64_t(STORM));
  int wrong = 0, first_wrong = -1;
  for (int i = 0; i < STORM; i++) {
    if (storm_got[size_t(i)] == keys[size_t(i) % keys.size()].word) continue;
    if (wrong++ == 0) first_wrong = i;
  }
  EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
  EXPECT_GE(r.cycles, 1);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("typed storm: %d keys of %zu kinds, %zu taken, %d out of place, %d cube"
              " close/reopen cycles, %.2f s\n",
              STORM, keys.size(), storm_got.size(), wrong, r.cycles, s);
}

// The same storm unpaced into the invader, which takes keys only in its
// logic steps: its ring overflows and the excess is dropped, while the
// system goes on answering and the invader goes on playing.
TEST_F(StormTest, UnpacedKeysIntoTheInvaderNeitherHangNorStopTheSystem) {
  ksoak::watchdog dog(BOUND_MS);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ksys::enter("run 5"));
  int inv = ksoak::slot_of(invader_steps);
  ASSERT_GT(inv, 0);
  std::string prefix = "#" + std::to_string(inv) + " invader";
  int iw = -1;
  ASSERT_TRUE(ksys::run_until([&] { return (iw = kst_find(prefix.c_str())) >= 0; }));
  const uint32_t vks[] = {VK_LEFT, VK_SPACE, VK_RIGHT, VK_SPACE};
  std::atomic<int> sent{0};
  std::atomic<bool> done{false};
  std::thread user([&] {
    for (int i = 0; i < STORM && kst_key(iw, vks[i % 4], 0) == 0; i++) sent++;
    done.store(true);
  });
  reopen_figures r = reopen_while([&] { return done.load(); });
  user.join();
  ASSERT_TRUE(r.ok) << "cube cycle " << r.cycles;
  EXPECT_EQ(sent.load(), STORM);
  kwin* w = static_cast<kwin*>(kps_get2(kproc_tbl[inv].ctx->pool, kproc_tbl[inv].win));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ksys::run_until([&] { return w->key_r.load() == w->key_w.load(); }));
  EXPECT_EQ(w->wstate.load(), KWIN_OPEN);
  EXPECT_EQ(kst_find(prefix.c_str()), iw);
  ASSERT_TRUE(ksys::enter("cls"));
  ASSERT_TRUE(ksys::enter("ps"));
  EXPECT_TRUE(ksys::text(ksys::CONSOLE).find("#" + std::to_string(inv) + " invader") !=
              std::string::npos)
      << ksys::text(ksys::CONSOLE);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("invader storm: %d keys sent unpaced, %d cube close/reopen cycles, %.2f s\n",
              sent.load(), r.cycles, s);
}

// ---- keys and closes while the kernel thread is blocked in closes ----

constexpr int TYPED = 3536; // keys typed while the windows close

// "run 4 4 ..." with n counters: one line starts them all.
std::string run_counters(int n) {
  std::string line = "run";
  for (int i = 0; i < n; i++) line += " 4";
  return line;
}

// The window slots of every process but the console and `keep`, once each
// has its host window; empty when one did not appear.
std::vector<int> app_windows(int keep) {
  std::vector<int> ws;
  for (int s = 1; s < KPROC_N; s++) {
    if (s == keep || !(kproc_tbl[s].flags & KPF_USED)) continue;
    int w = ksys::wait_window("#" + std::to_string(s) + " ");
    if (w < 0) return {};
    ws.push_back(w);
  }
  return ws;
}

// The user closes 14 windows at once and types on into the storm window
// while their teardowns, 128 ms each, hold the kernel thread (about 1.8 s).
// The storm's ring fills in the first moment; the host thread then waits
// for room, and every key arrives, in the order typed.
TEST_F(StormTest, KeysTypedWhileTheKernelThreadClosesWindowsAllArriveInOrder) {
  ksoak::watchdog dog(BOUND_MS);
  khost_tm = &khost_time_real; // the closes wait as long as they do for a user
  ASSERT_TRUE(ksys::enter(run_counters(KPROC_N - 3)));
  std::vector<int> wins = app_windows(slot);
  ASSERT_EQ(wins.size(), size_t(KPROC_N - 2));
  std::vector<key_case> keys = one_event_keys();
  auto t0 = std::chrono::steady_clock::now();
  for (int w : wins) ASSERT_EQ(ksys::close(w), 0);
  int typed = 0;
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the teardowns have begun
    for (int i = 0; i < TYPED; i++) {
      const key_case& k = keys[size_t(i) % keys.size()];
      if (kst_key(ws, k.vk, k.mods) != 0) return;
      typed++;
    }
  });
  bool all = ksys::run_until(
      [&] { return storm_taken.load() >= TYPED && ksoak::live_procs() == 2; }, 30000);
  user.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ksys::run_for(20); // a duplicate or a stray event would show up now
  EXPECT_TRUE(all) << storm_got.size() << " keys taken, " << ksoak::live_procs()
                   << " processes left";
  ASSERT_EQ(typed, TYPED);
  EXPECT_EQ(storm_got.size(), size_t(TYPED));
  int wrong = 0, first_wrong = -1;
  for (size_t i = 0; i < storm_got.size(); i++) {
    if (storm_got[i] == keys[i % keys.size()].word) continue;
    if (wrong++ == 0) first_wrong = int(i);
  }
  EXPECT_EQ(wrong, 0) << "first at " << first_wrong;
  std::printf("keys while closing: %d keys typed, %zu taken, %d out of place, %zu windows"
              " closed, %.2f s\n",
              typed, storm_got.size(), wrong, wins.size(), s);
}

// Fifteen windows, each closed 2,000 times at once by the user: the close
// requests flood the console's ring, each host thread waits for room for
// its own, and every process ends.
TEST_F(SoakTest, FifteenWindowsEachClosedTwoThousandTimesAtOnceAllEnd) {
  ksoak::watchdog dog(BOUND_MS);
  constexpr int CLOSES = 2000;
  khost_tm = &khost_time_real;
  ASSERT_TRUE(ksys::enter(run_counters(KPROC_N - 1)));
  std::vector<int> wins = app_windows(0);
  ASSERT_EQ(wins.size(), size_t(KPROC_N - 1));
  auto t0 = std::chrono::steady_clock::now();
  std::atomic<int> posted{0};
  std::vector<std::thread> users;
  for (int w : wins)
    users.emplace_back([w, &posted] {
      for (int i = 0; i < CLOSES && ksys::close(w) == 0; i++) posted++;
    });
  bool ended = ksys::run_until(ksoak::console_alone, 30000);
  for (std::thread& t : users) t.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(ended) << ksoak::live_procs() - 1 << " of " << wins.size() << " still run";
  // The closed windows' host threads may still push their last requests:
  // the line is typed once they have ended and the console has read them.
  kwin* con = ksys::console_win();
  EXPECT_TRUE(ksys::run_until(
      [&] { return kst_threads() == 1 && con->key_r.load() == con->key_w.load(); }));
  ASSERT_TRUE(ksys::enter("cls"));
  ASSERT_TRUE(ksys::enter("ps"));
  EXPECT_EQ(ksys::text(ksys::CONSOLE).find("counter2"), std::string::npos) // the console alone
      << ksys::text(ksys::CONSOLE);
  std::printf("close storm: %zu windows x %d closes, %d posted before each was gone, %d"
              " processes left after %.2f s\n",
              wins.size(), CLOSES, posted.load(), ksoak::live_procs() - 1, s);
}

// ---- close requests from many host threads into the console's ring ----

constexpr int PRODUCERS = 8;

// A close request the console ignores (bits 16..23 set), naming its
// producer and its place in that producer's sequence.
uint32_t request(int producer, int seq) {
  return KEV_CLOSE | uint32_t(producer + 1) << 16 | uint32_t(seq);
}

// Checks the words taken from the ring: each producer's own in order and
// without gaps. Returns the number taken per producer.
std::vector<int> check_requests(const std::vector<uint32_t>& got, int* bad) {
  std::vector<int> next(PRODUCERS, 0);
  for (uint32_t w : got) {
    int p = int((w >> 16) & 0xFF) - 1;
    if ((w & KEV_CLOSE) != KEV_CLOSE || p < 0 || p >= PRODUCERS ||
        int(w & 0xFFFF) != next[size_t(p)])
      (*bad)++;
    else
      next[size_t(p)]++;
  }
  return next;
}

// With the console not running, the test thread is the ring's only consumer.
std::vector<uint32_t> drain(kwin* w) {
  std::vector<uint32_t> got;
  for (uint32_t word; got.size() < size_t(KWIN_RING) && (word = kwin_getkey(w)) != 0;)
    got.push_back(word);
  return got;
}

TEST_F(SoakTest, CloseRequestsFromManyThreadsFillTheConsoleRingWithoutLoss) {
  ksoak::watchdog dog(BOUND_MS);
  kwin* con = ksys::console_win();
  ASSERT_TRUE(ksys::run_until([&] { return con->key_r.load() == con->key_w.load(); }));
  constexpr int EACH = (KWIN_RING - 1) / PRODUCERS; // 127: together below capacity
  std::vector<std::thread> t;
  for (int p = 0; p < PRODUCERS; p++)
    t.emplace_back([con, p] {
      for (int i = 0; i < EACH; i++) kwin_push(con, request(p, i));
    });
  for (std::thread& x : t) x.join();
  // 8 x 127 = 1016 in the ring; seven more fill its 1023 places and the
  // next is dropped.
  for (int i = 0; i < 8; i++) kwin_push(con, request(0, EACH + i));
  int bad = 0;
  std::vector<uint32_t> got = drain(con);
  std::vector<int> n = check_requests(got, &bad);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(got.size(), size_t(KWIN_RING - 1));
  for (int p = 0; p < PRODUCERS; p++)
    EXPECT_EQ(n[size_t(p)], EACH + (p == 0) * 7) << "producer " << p;
  std::printf("close requests: %d producers x %d words, %zu taken in each producer's order\n",
              PRODUCERS, EACH, got.size());
}

// Producers and the consumer at once: each producer waits while the ring
// might be full, so every one of 8 x 20000 words must arrive.
TEST_F(SoakTest, CloseRequestsFromManyThreadsWhileTheRingIsDrainedAreNeverLost) {
  ksoak::watchdog dog(BOUND_MS);
  constexpr int EACH = 20000;
  constexpr int AHEAD = KWIN_RING - 1 - PRODUCERS; // room for every producer's next push
  kwin* con = ksys::console_win();
  ASSERT_TRUE(ksys::run_until([&] { return con->key_r.load() == con->key_w.load(); }));
  std::atomic<int64_t> pushed{0}, taken{0};
  std::atomic<int> stuck{0};
  std::vector<std::thread> t;
  for (int p = 0; p < PRODUCERS; p++)
    t.emplace_back([&, p] {
      for (int i = 0; i < EACH; i++) {
        int spin = 0;
        while (pushed.load() - taken.load() >= AHEAD && spin++ < 2000000) std::this_thread::yield();
        if (spin >= 2000000) stuck++;
        pushed++;
        kwin_push(con, request(p, i));
      }
    });
  std::vector<uint32_t> got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < size_t(PRODUCERS * EACH) && std::chrono::steady_clock::now() < end) {
    uint32_t w = kwin_getkey(con);
    if (w == 0) continue;
    got.push_back(w);
    taken++;
  }
  for (std::thread& x : t) x.join();
  int bad = 0;
  std::vector<int> n = check_requests(got, &bad);
  EXPECT_EQ(stuck.load(), 0);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(got.size(), size_t(PRODUCERS * EACH));
  for (int p = 0; p < PRODUCERS; p++) EXPECT_EQ(n[size_t(p)], EACH) << "producer " << p;
  std::printf("close requests drained meanwhile: %d producers x %d words, %zu taken\n", PRODUCERS,
              EACH, got.size());
}

} // namespace
