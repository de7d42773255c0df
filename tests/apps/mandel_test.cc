#include "apps/mandel.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/apps/app_fixture.h"

namespace {

// A second computation of v, written apart from the application's: the
// count of a sample is the index of the first iterate whose squared modulus
// exceeds 4, or 447 when none of z_0..z_446 does.
template <typename T>
int32_t ref_count(T cr, T ci) {
  T re = 0, im = 0;
  for (int32_t n = 0; n < 447; n++) {
    if (re * re + im * im > 4) return n;
    T next_re = re * re - im * im + cr;
    im = (re + re) * im + ci;
    re = next_re;
  }
  return 447;
}

template <typename T>
int32_t ref_value(int32_t x, int32_t y) {
  const T step = T(7) / T(1 << 21), re0 = T(1141) / T(4096), im0 = T(-61) / T(8192);
  int32_t sum = 0;
  for (int32_t j = 0; j < 4; j++)
    for (int32_t i = 0; i < 4; i++)
      sum += ref_count<T>(re0 + T(4 * x + i) * step, im0 - T(4 * y + j) * step);
  return sum >> 4;
}

TEST(MandelColour, SeamsOfTheRamps) {
  struct {
    int32_t v;
    uint32_t colour;
  } cases[] = {{1, 0x010000},   {128, 0x800000}, {255, 0xFF0000},
               {256, 0xFF0100}, {446, 0xFFBF00}, {447, 0}};
  for (auto c : cases) EXPECT_EQ(mandel_colour(c.v), c.colour) << "v = " << c.v;
}

// Values worked out once with a separate program (the loop of ref_value in
// long double and in double, over the whole picture). The last three are
// pixels where double precision draws another value: the picture is the
// extended one.
struct pixel_case {
  int32_t x, y, v, v_double;
};
const pixel_case picture[] = {
    {0, 0, 22, 22},     {511, 0, 16, 16},     {0, 383, 447, 447},
    {511, 383, 51, 51}, {256, 192, 169, 169}, {400, 100, 18, 18},
    {53, 30, 144, 145}, {194, 96, 113, 108},  {80, 140, 196, 191},
};

TEST(MandelPicture, PixelsAgreeWithASeparateExtendedComputation) {
  for (const pixel_case& c : picture) {
    EXPECT_EQ(mandel_value(c.x, c.y), c.v) << c.x << "," << c.y;
    EXPECT_EQ(ref_value<long double>(c.x, c.y), c.v) << c.x << "," << c.y;
    EXPECT_EQ(ref_value<double>(c.x, c.y), c.v_double) << c.x << "," << c.y;
    EXPECT_EQ(mandel_sum_kx80(c.x, c.y) / 16, c.v) << c.x << "," << c.y;
  }
}

// The whole picture in kx80 against the x87's long double, every sample
// count summed per pixel; in eight bands of 48 rows, each a test of its own.
class MandelBand : public ::testing::TestWithParam<int32_t> {};

// The band's number: rows 48 * band to 48 * band + 47.
std::string name_of(int32_t band) {
  return "band" + std::to_string(band);
}

TEST_P(MandelBand, Kx80DrawsTheX87Picture) {
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "long double is not x87";
  int32_t bad = 0;
  for (int32_t y = GetParam() * 48; y < GetParam() * 48 + 48; y++) {
    for (int32_t x = 0; x < 512; x++) {
      int32_t soft = mandel_sum_kx80(x, y), hard = mandel_sum_long_double(x, y);
      if (soft != hard && ++bad <= 10)
        ADD_FAILURE() << x << "," << y << ": " << soft << " != " << hard;
    }
  }
  EXPECT_EQ(bad, 0);
}

// FNV-1a, 64 bits, of the values of the band's 48 rows, row by row, each
// value one step.
uint64_t band_digest(int32_t band) {
  uint64_t h = 0xCBF29CE484222325u;
  for (int32_t y = band * 48; y < band * 48 + 48; y++)
    for (int32_t x = 0; x < MANDEL_W; x++) h = (h ^ uint32_t(mandel_value(x, y))) * 0x100000001B3u;
  return h;
}

// Whatever this build computes in, the picture is the x87's to the bit: the
// digests were taken once from the x87's long double; where the build
// computes in it, this test checks them against the hardware again.
TEST_P(MandelBand, PictureIsTheX87s) {
  const uint64_t x87[8] = {0x9904DB9D06492D63u, 0x1F54E6EE04749BEEu, 0x5F58A9E5FD30352Fu,
                           0x25886426548CA92Au, 0x38996EC9BC1DAE97u, 0x3BE3DF7A15F14D9Au,
                           0xD714855079DC2274u, 0x64911537BFB7C191u};
  EXPECT_EQ(band_digest(GetParam()), x87[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Rows, MandelBand, ::testing::Range(0, 8),
                         [](const auto& i) { return name_of(i.param); });

class Mandel : public AppTest {
protected:
  kpcb* p = nullptr;
  mandel_ctx* m = nullptr;

  void SetUp() override {
    AppTest::SetUp();
    p = start(mandel_spawn, "mandel", "run 2");
    m = reinterpret_cast<mandel_ctx*>(p->ctx);
    ASSERT_EQ(step(p), 1);
    ASSERT_TRUE(shown(p));
  }
};

TEST_F(Mandel, OpensItsWindowAndComputesPixelZeroFirst) {
  kwin* w = window(p);
  EXPECT_EQ(w->width, 512);
  EXPECT_EQ(w->height, 384);
  EXPECT_STREQ(w->title, "#1 mandel");
  EXPECT_EQ(p->win, m->win);
  EXPECT_EQ(step(p), 1);
  EXPECT_EQ(w->pix[0], mandel_colour(22));
  EXPECT_EQ(w->pix[1], 0u);
  EXPECT_EQ(m->x, 1);
  EXPECT_EQ(m->y, 0);
}

// A finished row is shown only when 300 ms have passed since the last show;
// a pixel inside a row never shows.
TEST_F(Mandel, RowsAreShownAtMostEvery300Ms) {
  std::vector<uint32_t> f;
  struct {
    int32_t advance_ms, x;
    bool shows;
  } cases[] = {
      {299, 511, false}, {1, 511, true}, {299, 511, false}, {400, 200, false}, {0, 511, true}};
  for (auto c : cases) {
    ktest_time::advance(c.advance_ms);
    int64_t before = frame(p, &f);
    int32_t y = m->y;
    m->x = c.x;
    EXPECT_EQ(step(p), 1);
    EXPECT_EQ(frame(p, &f) - before, c.shows ? 1 : 0) << "after " << c.advance_ms << " ms";
    EXPECT_EQ(m->y, c.x == 511 ? y + 1 : y);
  }
}

// The last pixel shows the whole picture at once, then the process parks.
TEST_F(Mandel, LastPixelShowsEverythingAndParksInTheStopQueue) {
  kwin* w = window(p);
  for (int32_t i = 0; i < 512 * 384 - 1; i++) w->pix[i] = 0x123456;
  m->x = 511;
  m->y = 383;
  EXPECT_EQ(step(p), 2);
  EXPECT_EQ(w->pix[512 * 384 - 1], mandel_colour(51));
  EXPECT_EQ(m->x, 0);
  EXPECT_EQ(m->y, 384);
  std::vector<uint32_t> f;
  frame(p, &f);
  EXPECT_EQ(f, std::vector<uint32_t>(w->pix, w->pix + 512 * 384));

  kq_push(int32_t(p - kproc_tbl), KQ_READY);
  kdisp_round();
  EXPECT_EQ(p->queue, KQ_STOP);
  EXPECT_EQ(p->wake_us, KWAKE_NEVER);
  EXPECT_EQ(p->state & ~KSTEP_WAIT, 2);
  EXPECT_EQ(m->x, 0);
  EXPECT_EQ(m->y, 384);
}

// Run through the dispatcher from its first step to the stop queue, the
// whole picture matches the computation pixel for pixel.
TEST_F(Mandel, WholeRenderThroughTheDispatcherParksWithThePictureShown) {
  kq_push(int32_t(p - kproc_tbl), KQ_READY);
  for (int32_t i = 0; i < 1000000 && p->queue != KQ_STOP; i++) kdisp_round();
  ASSERT_EQ(p->queue, KQ_STOP);
  EXPECT_EQ(m->y, 384);
  std::vector<uint32_t> f;
  frame(p, &f);
  for (const pixel_case& c : picture)
    EXPECT_EQ(f[size_t(c.y * 512 + c.x)], mandel_colour(c.v)) << c.x << "," << c.y;
}

} // namespace
