// The guide's example application (docs/lessons/own_app.cc), compiled and
// run as a learner would run it, and watched in the scheduler view's model:
// its window blinks on its 500 ms timer wait, Space changes its colour,
// Escape ends it, and the view gives it a lane that waits on its timer.
#include <gtest/gtest.h>

#include "docs/lessons/own_app.cc"
#include "kernel/kproc.h"
#include "kernel/ktrack.h"
#include "program/kview_model.h"
#include "tests/ksys.h"

namespace {

uint32_t corner(int slot) {
  static uint32_t pix[64 * 64];
  int32_t w = 0, h = 0;
  return kst_frame(slot, pix, 64 * 64, &w, &h) > 0 && w == 64 ? pix[0] : 0xFFFFFFFF;
}

void drain() {
  ktrace_ev e;
  for (int r = 0; r < KTRACE_RINGS; r++)
    while (ktrace_take(r, &e)) kview_model_apply(e);
}

TEST(OwnApp, BlinksOnItsTimerTakesKeysAndEnds) {
  ASSERT_EQ(ktrace_init(KTRACE_KERNEL_CAP, KTRACE_HOST_CAP), 0);
  ktrace_on.store(true);
  kview_model_reset(ktrace_us());
  ksys::boot();
  ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  kpcb* p = ksys::take_slot();
  int32_t s = int32_t(p - kproc_tbl);
  blink_spawn(p, "");
  p->name = "blink";
  kq_push(s, KQ_READY);
  ktrack_spawn(s);
  int win = ksys::wait_window("#" + std::to_string(s) + " blink");
  ASSERT_GE(win, 0);

  // Lit, dark, lit: the colour alternates with black, a frame a wait.
  std::vector<uint32_t> seen;
  ksys::run_until([&] {
    uint32_t c = corner(win);
    if (c != 0xFFFFFFFF && (seen.empty() || seen.back() != c)) seen.push_back(c);
    return seen.size() >= 3;
  });
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE((seen[0] == 0) != (seen[1] == 0));
  drain();
  const kview_lane& l = kview_m.lane[s];
  EXPECT_TRUE(l.live);
  EXPECT_STREQ(l.name, "blink");
  EXPECT_EQ(kview_letter(l), 'w') << "between frames it waits on its timer";
  EXPECT_GE(kview_m.bars, 3u);

  // Space: the next lit frame is cyan.
  ASSERT_EQ(ksys::key(win, VK_SPACE), 0);
  EXPECT_TRUE(ksys::run_until([&] { return corner(win) == 0x00FFFF; }, 3000));
  // Escape: the process ends, its window with it.
  ASSERT_EQ(ksys::key(win, VK_ESCAPE), 0);
  EXPECT_TRUE(ksys::wait_text(ksys::CONSOLE, "process terminated."));
  drain();
  EXPECT_FALSE(kview_m.lane[s].live);
  EXPECT_TRUE(ksys::halt());
  ktrace_on.store(false);
}

} // namespace
