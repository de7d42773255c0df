// The view's model against the kernel: a booted system records as it runs,
// its records go to the model as the pump hands them over, and after every
// dispatcher round the lanes must say what the process table says (which
// slots are in use, their names and `ps`'s queue letters) and hold the
// ready ring in the dispatcher's order. Hand-made records pin what a
// running system seldom shows: recording begun late, a slot reused, a
// move recorded twice, a slice begun before the model.
#include "program/kview_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/kcon_sh.h"
#include "kernel/kproc.h"
#include "kernel/kspawn.h"
#include "kernel/ktrack.h"
#include "tests/ksys.h"
#include "tests/program/ktrace_rec.h"

namespace {

// What the pump does in one pass: every ring in order, into the model.
void drain() {
  ktrace_ev e;
  for (int r = 0; r < KTRACE_RINGS; r++)
    while (ktrace_take(r, &e)) kview_model_put(e);
}

std::string at(int32_t s) {
  return "slot " + std::to_string(s) + ": ";
}

// The first way the model's lanes differ from the process table, or "".
std::string lane_differs(int32_t s) {
  const kview_lane& l = kview_m.lane[s];
  const kpcb& p = kproc_tbl[s];
  if (l.live != kcon_in_use(s)) return at(s) + (l.live ? "live in the model only" : "not live");
  if (!l.live) return "";
  if (l.name == nullptr || std::strcmp(l.name, p.name) != 0)
    return at(s) + "named " + (l.name ? l.name : "(none)") + ", ps says " + p.name;
  if (l.tid != ktrack_tid[s]) return at(s) + "another incarnation";
  if (kview_letter(l) != KQ_LETTERS[p.queue])
    return at(s) + "letter " + kview_letter(l) + ", ps says " + KQ_LETTERS[p.queue];
  return "";
}

// The ready ring walked from its head, in the model and in the kernel.
std::string ring_differs() {
  const kview_model& m = kview_m;
  if (m.ready_n != kq_count[KQ_READY])
    return "ready ring of " + std::to_string(m.ready_n) + ", the kernel's of " +
           std::to_string(kq_count[KQ_READY]);
  for (int32_t i = 0, a = m.ready_head, b = kq_head[KQ_READY]; i < m.ready_n; i++) {
    if (a != b)
      return "ready ring place " + std::to_string(i) + ": slot " + std::to_string(a) +
             ", the kernel's " + std::to_string(b);
    a = m.lane[a].next, b = kproc_tbl[b].next;
  }
  return "";
}

std::string differs() {
  for (int32_t s = 0; s < KPROC_N; s++) {
    std::string d = lane_differs(s);
    if (!d.empty()) return d;
  }
  return ring_differs();
}

// A process that waits 5 ms once and then ends.
int32_t wait_once(kctx* c, int32_t) {
  kwait_ms(c->pcb, 5);
  return KSTEP_WAIT | 1;
}
int32_t finish(kctx*, int32_t) {
  return KSTEP_END;
}
const kstep brief_steps[2] = {wait_once, finish};

class ModelReplay : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(ktrace_init(KTRACE_KERNEL_CAP, KTRACE_HOST_CAP), 0);
    ktrace_on.store(true);
    kview_model_reset(ktrace_us());
    ksys::boot();
  }
  void TearDown() override {
    EXPECT_TRUE(ksys::halt());
    ktrace_on.store(false);
  }

  // Runs rounds, draining after each, until done() or the first difference.
  template <class F>
  bool run(F done, int64_t ms = ksys::WAIT_MS) {
    return ksys::run_until(
        [&] {
          drain();
          if (fault.empty()) fault = differs();
          for (int32_t s = 0; s < KPROC_N; s++)
            if (kview_m.lane[s].live && kview_m.lane[s].queue < KQ_N)
              seen[kview_m.lane[s].queue] = true;
          return !fault.empty() || done();
        },
        ms);
  }
  // A console line, carried out; then `ms` of running, all of it checked.
  void enter(const std::string& line, int64_t ms = 100) {
    kwin* w = ksys::console_win();
    ASSERT_NE(w, nullptr);
    int32_t target = (w->key_r.load() + ksys::type(ksys::CONSOLE, line + "\n")) & KWIN_RING_MASK;
    EXPECT_TRUE(run([&] { return w->key_r.load() == target; })) << line;
    run([] { return false; }, ms);
    EXPECT_EQ(fault, "") << "after " << line;
  }

  std::string fault;    // the first difference seen
  bool seen[KQ_N] = {}; // the queues live lanes were seen in
};

TEST_F(ModelReplay, LanesFollowTheProcessTableRoundByRound) {
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  run([] { return true; }); // the boot's records
  ASSERT_EQ(fault, "");
  enter("run 3");  // the cube in slot 1: ready and timer by turns, with a window
  enter("st 0");   // counter0 in slot 2, stopped
  enter("run 1");  // counter1 in slot 3, always ready
  enter("stop 1"); // from wherever the cube was
  enter("cont 1");
  enter("cont 2");
  enter("kill 3");
  ASSERT_FALSE(kcon_in_use(3));

  // Slot 3 again, a new incarnation that waits once and ends by itself.
  kpcb* p = ksys::take_slot();
  int32_t s = int32_t(p - kproc_tbl);
  EXPECT_EQ(s, 3);
  kspawn(p, sizeof(kctx), brief_steps);
  p->name = "brief";
  kq_push(s, KQ_READY);
  ktrack_spawn(s);
  EXPECT_TRUE(run([&] { return !kcon_in_use(s); }));
  EXPECT_EQ(fault, "") << "the brief process";

  // The user closes the cube's window: a kill by close, then its teardown.
  int wslot = ksys::wait_window("#1 cube");
  ASSERT_GE(wslot, 0);
  ASSERT_EQ(ksys::close(wslot), 0);
  EXPECT_TRUE(run([] { return !kcon_in_use(1); }));
  EXPECT_EQ(fault, "") << "the cube's window closed";
  for (int q = 0; q < KQ_N; q++) EXPECT_TRUE(seen[q]) << KQ_LETTERS[q]; // every queue was met
  EXPECT_EQ(kview_m.lane[1].gen, 1u);
  EXPECT_EQ(kview_m.lane[3].gen, 2u);
}

// Recording begun while processes run (the view opened later): the census
// the kernel thread takes at its next round gives the model every process
// as the process table holds it, the ready ring in the dispatcher's order
// and a stopped process's letter, before any of them has run again.
class ModelCensus : public ModelReplay {
protected:
  void SetUp() override {
    ASSERT_EQ(ktrace_init(KTRACE_KERNEL_CAP, KTRACE_HOST_CAP), 0);
    ktrace_on.store(false);
    ksys::boot();
  }
};

TEST_F(ModelCensus, RecordingBegunMidRunKnowsEveryProcessAtOnce) {
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  kwin* w = ksys::console_win();
  ASSERT_NE(w, nullptr);
  int32_t target =
      (w->key_r.load() + ksys::type(ksys::CONSOLE, "run 3 1 1\nst 0\n")) & KWIN_RING_MASK;
  ASSERT_TRUE(ksys::run_until([&] { return w->key_r.load() == target; }, ksys::WAIT_MS));
  ksys::run_until([] { return false; }, 200);
  kview_model_reset(ktrace_us());
  ktrace_on.store(true);
  kdisp_round();
  drain();
  EXPECT_EQ(differs(), "");
  int live = 0;
  for (int32_t s = 0; s < KPROC_N; s++) live += kview_m.lane[s].live;
  EXPECT_EQ(live, 5);
  EXPECT_EQ(kview_letter(kview_m.lane[4]), 's');
}

ktrace_ev rec(uint8_t kind, int16_t slot, int32_t tid, int64_t ts, uint8_t b = 0) {
  return ktrace_rec(kind, slot, tid, ts, "p", b);
}

ktrace_ev slice(int16_t slot, int32_t tid, int64_t ts, int64_t dur, uint8_t end) {
  ktrace_ev e = rec(KTR_SLICE, slot, tid, ts, end);
  e.dur = dur;
  e.dur_k = 4000;
  return e;
}

// Recording turned on while processes ran: a process first seen by its
// slice gets its lane, and the slice's end tells its queue.
TEST(ModelRecords, AProcessFirstSeenByItsSliceIsQueuedByHowItEnded) {
  struct each {
    uint8_t end;
    char letter;
  };
  const each table[] = {{KTE_SLICE, 'a'}, {KTE_WAIT, 'w'}, {KTE_STOP, 's'}, {KTE_END, '-'}};
  for (const each& c : table) {
    kview_model_reset(1000);
    kview_model_apply(slice(4, 9, 2000, 500, c.end));
    const kview_lane& l = kview_m.lane[4];
    EXPECT_TRUE(l.live) << int(c.end);
    EXPECT_EQ(l.tid, 9);
    EXPECT_EQ(l.slice_us, 4000u);
    EXPECT_EQ(kview_letter(l), c.letter) << int(c.end);
    EXPECT_EQ(kview_m.ready_n, c.letter == 'a' ? 1 : 0) << int(c.end);
  }
}

// A slice that began before the model is cut to its beginning.
TEST(ModelRecords, ASliceBegunBeforeTheModelStartsAtIt) {
  kview_model_reset(1000);
  kview_model_apply(slice(2, 1, 400, 1000, KTE_SLICE));
  ASSERT_EQ(kview_m.bars, 1u);
  EXPECT_EQ(kview_m.bar[0].ts, 1000);
  EXPECT_EQ(kview_m.bar[0].dur, 400);
}

// A reused slot is a new incarnation: the old one's bars keep its number,
// and the ring holds the new process once.
TEST(ModelRecords, AReusedSlotIsANewIncarnation) {
  kview_model_reset(0);
  kview_model_apply(rec(KTR_SPAWN, 1, 1, 10, KQ_READY));
  kview_model_apply(slice(1, 1, 20, 100, KTE_SLICE));
  kview_model_apply(rec(KTR_SPAWN, 1, 2, 200, KQ_READY)); // its teardown was not recorded
  const kview_lane& l = kview_m.lane[1];
  EXPECT_EQ(l.tid, 2);
  EXPECT_EQ(l.gen, 2u);
  EXPECT_EQ(l.born_ts, 200);
  EXPECT_EQ(kview_m.bar[0].gen, 1u);
  EXPECT_EQ(kview_m.ready_n, 1);
  EXPECT_EQ(kview_m.ready_head, 1);
}

// A stopped process killed enters the ready ring with the kill, and the
// ready entry recorded after it moves nothing.
TEST(ModelRecords, AMoveRecordedTwiceIsMadeOnce) {
  kview_model_reset(0);
  kview_model_apply(rec(KTR_SPAWN, 0, 1, 10, KQ_READY));
  kview_model_apply(rec(KTR_SPAWN, 2, 2, 20, KQ_STOP));
  EXPECT_EQ(kview_letter(kview_m.lane[2]), 's');
  kview_model_apply(rec(KTR_KILL, 2, 2, 30, KTK_SHELL));
  kview_model_apply(rec(KTR_READY, 2, 2, 30, KQ_STOP));
  EXPECT_EQ(kview_letter(kview_m.lane[2]), 'a');
  EXPECT_EQ(kview_m.ready_n, 2);
  EXPECT_EQ(kview_m.ready_head, 2); // an entrant is the ring's head, as in kq_push
  EXPECT_EQ(kview_m.lane[2].next, 0);
  EXPECT_EQ(kview_m.lane[0].next, 2);
  kview_model_apply(rec(KTR_TEARDOWN, 2, 2, 40));
  EXPECT_FALSE(kview_m.lane[2].live);
  EXPECT_EQ(kview_m.ready_n, 1);
  EXPECT_EQ(kview_m.ready_head, 0);
}

} // namespace
