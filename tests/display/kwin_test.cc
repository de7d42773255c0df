// Virtual windows on the headless host: slots, titles, shows, closes, the
// key ring.
#include "display/kwin.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kdisp.h"
#include "tests/display/kwin_fixture.h"

namespace {

using Kwin = KwinTest;

TEST_F(Kwin, OpenGivesTheFirstFreeSlotAndCloseFreesIt) {
  int32_t h[3];
  for (int i = 0; i < 3; i++) h[i] = kwin_open(16, 8, "w", 0x100 + i);
  for (int i = 0; i < 3; i++) EXPECT_EQ(rec(h[i])->slot, i);
  kwin_close(h[1]);
  EXPECT_EQ(rec(h[1]), nullptr);
  EXPECT_EQ(kwin_tbl[1].load(), nullptr);
  EXPECT_EQ(kwin_hwnd[1].load(), nullptr);
  int32_t again = kwin_open(16, 8, "w", 0x203);
  EXPECT_EQ(rec(again)->slot, 1);
}

TEST_F(Kwin, OpenWithEverySlotTakenAllocatesNothing) {
  for (int i = 0; i < KWIN_N; i++) ASSERT_NE(kwin_open(4, 4, "w", i), KWIN_NO_SLOT);
  int32_t fresh = space.fresh;
  int32_t threads = khl_threads();
  EXPECT_EQ(kwin_open(4, 4, "w", 3), KWIN_NO_SLOT);
  EXPECT_EQ(space.fresh, fresh);
  EXPECT_EQ(khl_threads(), threads);
  EXPECT_EQ(kps_get2(kps_cur, KWIN_NO_SLOT), nullptr);
}

struct title_case {
  int32_t owner;
  const char* name;
  const char* title;
};

TEST_F(Kwin, TitleIsTheOwnersSlotAndTheName) {
  const std::string longname(100, 'x');
  const std::string cut = "#3 " + std::string(60, 'x');
  const title_case cases[] = {
      {256, "console (Kolvar-6R)", "#0 console (Kolvar-6R)"},
      {0x20B, "cube", "#11 cube"},
      {0x103, longname.c_str(), cut.c_str()},
      {0x105, nullptr, "#5 "},
  };
  for (const title_case& c : cases) {
    int32_t h = kwin_open(8, 8, c.name, c.owner);
    kwin* w = rec(h);
    EXPECT_STREQ(w->title, c.title);
    EXPECT_LE(std::strlen(w->title), 63u);
    kwin_close(h);
  }
}

TEST_F(Kwin, OpenFillsTheRecord) {
  int32_t h = kwin_open(5, 3, "r", 0x104);
  kwin* w = rec(h);
  EXPECT_EQ(w->width, 5);
  EXPECT_EQ(w->height, 3);
  EXPECT_EQ(w->owner.load(), 0x104);
  EXPECT_EQ(w->key_r.load(), 0);
  EXPECT_EQ(w->key_w.load(), 0);
  EXPECT_EQ(w->rop, 0);
  EXPECT_EQ(w->hinst, kwin_hinst);
  EXPECT_EQ(w->bmi.size, 40);
  EXPECT_EQ(w->bmi.width, 5);
  EXPECT_EQ(w->bmi.height, -3);
  EXPECT_EQ(w->bmi.planes, 1);
  EXPECT_EQ(w->bmi.bit_count, 32);
  EXPECT_EQ(w->bmi.compression, 0);
  for (int i = 0; i < 15; i++) EXPECT_EQ(w->pix[i], 0u);
}

TEST_F(Kwin, FlushShowsTheBufferInTheHostFrame) {
  kwin* w = open_shown(4, 2, "f", 0x101);
  for (int i = 0; i < 8; i++) w->pix[i] = 0x10101u * i;
  int64_t before = khl_frame(w->slot, nullptr, 0, nullptr, nullptr);
  kwin_flush(w);
  uint32_t out[8] = {};
  int32_t fw = 0, fh = 0;
  EXPECT_EQ(khl_frame(w->slot, out, 8, &fw, &fh), before + 1);
  EXPECT_EQ(fw, 4);
  EXPECT_EQ(fh, 2);
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], 0x10101u * i);
}

} // namespace
