#include "mem/kps.h"

#include <gtest/gtest.h>

#include "mem/kmlc0.h"

namespace {

class Space : public ::testing::Test {
protected:
  kps* s = nullptr;
  void SetUp() override {
    kmlc0_init();
    s = static_cast<kps*>(kmlc0_alloc(sizeof(kps)));
    kps_init2(s, 16, 0);
  }
};

TEST_F(Space, HandlesCarryIndexAndGeneration) {
  EXPECT_EQ(kps_a2(s, 24, -1), 0);
  EXPECT_EQ(kps_a2(s, 10, -1), 256);
  EXPECT_NE(kps_get2(s, 256), nullptr);
  kps_f2(s, 256);
  EXPECT_EQ(kps_get2(s, 256), nullptr);
  EXPECT_EQ(kps_a2(s, 10, -1), 257);
  EXPECT_EQ(kps_get2(s, 256), nullptr);
}

TEST_F(Space, StaleForeignAndOutOfRangeHandlesResolveToNothing) {
  int32_t h = kps_a2(s, 8, -1);
  int32_t used = kmlc0_cls[0].used;
  kps_f2(s, h + 1); // wrong generation: ignored
  EXPECT_EQ(kmlc0_cls[0].used, used);
  EXPECT_NE(kps_get2(s, h), nullptr);
  for (int32_t bad : {5 * 256, 16 * 256, 1000 * 256, -256})
    EXPECT_EQ(kps_get2(s, bad), nullptr) << bad;
  kps_f2(s, 1000 * 256);
}

TEST_F(Space, SeventeenthBlockGrowsTheTableAndKeepsHandles) {
  int32_t h[17];
  void* p[17];
  for (int i = 0; i < 16; i++) {
    h[i] = kps_a2(s, 16, -1);
    p[i] = kps_get2(s, h[i]);
  }
  kps_entry* before = s->items;
  h[16] = kps_a2(s, 16, -1);
  p[16] = kps_get2(s, h[16]);
  EXPECT_EQ(s->cap, 32);
  EXPECT_NE(s->items, before); // 16 entries and 32 lie in different classes
  for (int i = 0; i < 17; i++) EXPECT_EQ(kps_get2(s, h[i]), p[i]) << i;
}

TEST_F(Space, FreedEntriesAreReusedLastFirst) {
  for (int i = 0; i < 4; i++) kps_a2(s, 8, -1);
  kps_f2(s, 1 * 256);
  kps_f2(s, 3 * 256);
  EXPECT_EQ(kps_a2(s, 8, -1), 3 * 256 + 1);
  EXPECT_EQ(kps_a2(s, 8, -1), 1 * 256 + 1);
  EXPECT_EQ(kps_a2(s, 8, -1), 4 * 256);
}

TEST_F(Space, DestroyReturnsEveryOwnedBlockOnce) {
  for (int i = 0; i < 6; i++) kps_a2(s, 100, -1);
  kps_f2(s, 3 * 256);
  kps_destroy(s);
  for (const Kppol0& c : kmlc0_cls) EXPECT_EQ(c.used, 0) << c.size;
}

TEST(SpaceDeath, FreeingAnEntryMarkedFreeIsFatal) {
  kmlc0_init();
  kps* s = static_cast<kps*>(kmlc0_alloc(sizeof(kps)));
  kps_init2(s, 16, 0);
  int32_t h = kps_a2(s, 8, -1);
  s->items[kps_index(h)].cls = KPS_FREE;
  EXPECT_EXIT(kps_f2(s, h), ::testing::ExitedWithCode(1), "^kps_f2: free null pointer\n$");
}

} // namespace
