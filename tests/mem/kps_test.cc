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

struct destroy_case {
  int blocks;  // handed out, entry 3 then freed
  int32_t cap; // the table's entries by then
};

// Every owned block, the handle table at its grown size and the space record
// go back to kmlc0, whatever the table grew to.
TEST_F(Space, DestroyReturnsEveryOwnedBlockOnce) {
  const destroy_case cases[] = {{6, 16}, {17, 32}, {40, 48}};
  for (const destroy_case& c : cases) {
    kmlc0_init();
    kps* t = static_cast<kps*>(kmlc0_alloc(sizeof(kps)));
    kps_init2(t, 16, 0);
    for (int i = 0; i < c.blocks; i++) kps_a2(t, 100, -1);
    kps_f2(t, 3 * 256);
    EXPECT_EQ(t->cap, c.cap) << c.blocks;
    kps_destroy(t);
    for (const Kppol0& k : kmlc0_cls)
      EXPECT_EQ(k.used, 0) << c.blocks << " blocks, class " << k.size;
  }
}

// With every entry handed out, a freed one is taken before the table grows.
TEST_F(Space, AFreedEntryIsReusedBeforeTheTableGrows) {
  for (int i = 0; i < 16; i++) kps_a2(s, 8, -1);
  kps_entry* items = s->items;
  kps_f2(s, 5 * 256);
  EXPECT_EQ(kps_a2(s, 8, -1), 5 * 256 + 1);
  EXPECT_EQ(s->cap, 16);
  EXPECT_EQ(s->items, items);
  EXPECT_EQ(kps_a2(s, 8, -1), 16 * 256); // full again and nothing free: now it grows
  EXPECT_EQ(s->cap, 32);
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
