/*
 * Checks the size-class allocator: how a size maps to a class, how a class is refilled in batches,
 * and how freed blocks are reused, resized and reported. The tests read the allocator's global
 * class records and its one-entry lookup cache as well as the returned pointers. Callers pass the
 * block's size again on free and realloc, as the tests do throughout.
 */
#include "mem/kmlc0.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Alloc : public ::testing::Test {
protected:
  // Tests leave blocks live and check exact counts, so each needs a freshly initialised allocator.
  void SetUp() override { kmlc0_init(); }
};

// From 16 up, each doubling is split into four equal steps: 16, 20, 24, 28, then 32, 40, 48, 56.
// So 16 MiB, 20 doublings above index 3, is at 3 + 4 * 20 = 83.
TEST(Sizes, TableFollowsItsRule) {
  const int32_t head[] = {4,  8,  12, 16,  20,  24,  28,  32,  40,  48, 56,
                          64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  for (int i = 0; i < 21; i++) EXPECT_EQ(kmlc0_sizes[i], head[i]) << i;
  EXPECT_EQ(kmlc0_sizes[80], 10485760);
  EXPECT_EQ(kmlc0_sizes[83], 16777216);
  for (int i = 1; i < kmlc0_ncls; i++) EXPECT_LT(kmlc0_sizes[i - 1], kmlc0_sizes[i]);
}

struct class_case {
  int32_t size;
  int cls;
  int32_t table_size;
};

void PrintTo(const class_case& c, std::ostream* os) {
  *os << c.size << " bytes: class " << c.cls << " of " << c.table_size;
}

class ClassOf : public Alloc, public ::testing::WithParamInterface<class_case> {};

TEST_P(ClassOf, SmallestClassThatHolds) {
  const class_case& c = GetParam();
  EXPECT_EQ(kmlc0_class(c.size), c.cls);
  EXPECT_EQ(kmlc0_sizes[c.cls], c.table_size);
}

INSTANTIATE_TEST_SUITE_P(Edges, ClassOf,
                         ::testing::Values(class_case{1, 0, 4}, class_case{4, 0, 4},
                                           class_case{5, 1, 8}, class_case{32, 7, 32},
                                           class_case{33, 8, 40}, class_case{256, 19, 256},
                                           class_case{257, 20, 320},
                                           class_case{16777216, 83, 16777216}, class_case{0, 0, 4},
                                           class_case{-5, 0, 4}),
                         [](const ::testing::TestParamInfo<class_case>& i) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // -5 becomes minus5.
                           return i.param.size < 0 ? "minus" + std::to_string(-i.param.size)
                                                   : "s" + std::to_string(i.param.size);
                         });

TEST_F(Alloc, CacheHoldsTheLastLookupWhicheverPathFoundIt) {
  EXPECT_EQ(kmlc0_last_size, 0);
  EXPECT_EQ(kmlc0_last_cls, 0);
  for (int32_t s : {40, 40, 5000, 5000, 1024, 1025, 0, -3, 16777216, 33, 33}) {
    int c = kmlc0_class(s);
    EXPECT_EQ(kmlc0_last_size, s);
    EXPECT_EQ(kmlc0_last_cls, c);
    // Neither call may leave another size in the cache; a size and a class from different lookups
    // would give later requests the wrong class.
    kmlc0_free(kmlc0_alloc(s), s);
    EXPECT_EQ(kmlc0_last_size, s);
    EXPECT_EQ(kmlc0_last_cls, c);
  }
}

TEST_F(Alloc, LookupAgreesWithALinearScanWhateverTheCache) {
  // Every size against every previous result the cache window can start from.
  for (int32_t prev : {1, 40, 300, 5000, 70000, 16777216}) {
    for (int32_t s = 1; s < 70000; s += 7) {
      // Primes the cache again for each size, since the check below leaves s in it.
      kmlc0_class(prev);
      int want = 0;
      while (kmlc0_sizes[want] < s) want++;
      ASSERT_EQ(kmlc0_class(s), want) << s << " after " << prev;
    }
  }
}

TEST(AllocDeath, TooLargeIsFatalWithTheSize) {
  kmlc0_init();
  EXPECT_EXIT(kmlc0_alloc(16777217), ::testing::ExitedWithCode(1),
              "^kmlc0: too large size: s=16777217\n$");
}

TEST_F(Alloc, RefillCutsOneChunkInAscendingOrder) {
  char* a = static_cast<char*>(kmlc0_alloc(4));
  char* b = static_cast<char*>(kmlc0_alloc(4));
  // A 4-byte request gets a block that can hold the free list's link.
  EXPECT_EQ(b - a, kmlc0_cls[0].size);
  EXPECT_EQ(kmlc0_cls[0].size, int32_t(sizeof(void*)));
  // The first request already counts the whole chunk as allocated; used counts only the blocks
  // handed out.
  EXPECT_EQ(kmlc0_cls[0].allocated, KMLC0_CHUNK / kmlc0_cls[0].size);
  EXPECT_EQ(kmlc0_cls[0].used, 2);
}

TEST_F(Alloc, BatchSizes) {
  Kppol0& c40 = kmlc0_cls[kmlc0_class(40)];
  Kppol0& c81920 = kmlc0_cls[kmlc0_class(81920)];
  // 1638 blocks of 40 take 65520 bytes, the most that fit a 65536-byte chunk. A block of 81920 is
  // larger than the chunk, so the batch is held at one instead of zero.
  EXPECT_EQ(c40.batch, 1638);
  EXPECT_EQ(c81920.batch, 1);
  kmlc0_alloc(40);
  EXPECT_EQ(c40.allocated, 1638);
}

TEST_F(Alloc, LastFreedIsFirstReused) {
  void* a = kmlc0_alloc(100);
  void* b = kmlc0_alloc(100);
  kmlc0_free(a, 100);
  kmlc0_free(b, 100);
  EXPECT_EQ(kmlc0_alloc(100), b);
  EXPECT_EQ(kmlc0_alloc(100), a);
}

TEST_F(Alloc, BlocksOfTheSmallestClassDoNotOverlap) {
  // Neighbouring live blocks keep their contents while others are freed.
  char* blk[8];
  for (int i = 0; i < 8; i++) {
    blk[i] = static_cast<char*>(kmlc0_alloc(4));
    std::memset(blk[i], 'a' + i, 4);
  }
  // Freeing stores the list's link in the block itself; a pointer wider than the block would spill
  // into the live neighbour.
  for (int i = 0; i < 8; i += 2) kmlc0_free(blk[i], 4);
  for (int i = 1; i < 8; i += 2) EXPECT_EQ(std::string(blk[i], 4), std::string(4, char('a' + i)));
}

TEST_F(Alloc, ReallocMovesOnlyAcrossClasses) {
  char* a = static_cast<char*>(kmlc0_alloc(256));
  for (int i = 0; i < 256; i++) a[i] = char(i);
  // 250 is above 224, so it still belongs to the 256 class and the block stays put.
  EXPECT_EQ(kmlc0_realloc(a, 256, 250), a);
  EXPECT_EQ(kmlc0_realloc(a, 256, 256), a);
  char* b = static_cast<char*>(kmlc0_realloc(a, 256, 512));
  ASSERT_NE(b, a);
  EXPECT_EQ(kmlc0_cls[kmlc0_class(512)].used, 1);
  for (int i = 0; i < 256; i++) ASSERT_EQ(b[i], char(i));
  // The move freed the old block, so it is the next one handed out for its class.
  EXPECT_EQ(kmlc0_alloc(256), a);
}

TEST_F(Alloc, ShrinkingReallocCopiesOnlyWhatFits) {
  char* a = static_cast<char*>(kmlc0_alloc(512));
  std::memset(a, 7, 512);
  char* b = static_cast<char*>(kmlc0_realloc(a, 512, 8));
  // Bytes 0 and 7 are the first and last that the 8-byte result holds.
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[7], 7);
}

TEST_F(Alloc, ReportListsUsedClassesAndTotals) {
  kmlc0_alloc(4);
  kmlc0_alloc(320);
  char buf[512] = {};
  FILE* f = fmemopen(buf, sizeof buf, "w");
  kmlc0_rpt(f);
  // Closing flushes the stream, so buf holds the whole report before it is compared.
  std::fclose(f);
  // The last line totals bytes, not blocks: used 8 + 320 = 328, allocated 8192 * 8 + 204 * 320 =
  // 130816. The 4-byte request counts as 8, its real block size.
  EXPECT_STREQ(buf, "kmlc0_rpt: s=0x00000008 u/a=000001/008192\n"
                    "kmlc0_rpt: s=0x00000140 u/a=000001/000204\n"
                    "kmlc0_rpt: u/a=328/130816\n");
}

} // namespace
