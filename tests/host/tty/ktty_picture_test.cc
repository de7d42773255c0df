// The terminal's pictures sized for the room they have: cells to the
// nearest, never truncated; a kitty image at the frame's own pixels where
// they fit, else stretched by the terminal to cells given as columns and
// rows in that order, on a ground that keeps the frame's proportions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/tty/ktty.h"

namespace {

constexpr int SLOT = 1;

// A frame of w x h pixels in SLOT, on a terminal of 9 x 18 pixel cells.
std::vector<uint32_t> frame(int w, int h) {
  std::vector<uint32_t> pix(size_t(w) * size_t(h), 0x336699);
  ktty_frame& f = ktty.frames[SLOT];
  f.pix = pix.data(), f.fw = w, f.fh = h;
  ktty.cell_px_w = 9, ktty.cell_px_h = 18;
  return pix;
}

struct fit_case {
  const char* what;
  int fw, fh, aw, ah; // frame pixels, room in cells
  ktty_fit want;      // cells and pixels
};

TEST(KttyPicture, ImagesAreTheirOwnSizeOrScaledToTheNearestPixel) {
  ktty.gfx = KTTY_KITTY;
  const fit_case cases[] = {
      {"mandel fits: its own pixels, the last row in part",
       512,
       384,
       80,
       30,
       {57, 22, 512, 384, 384}},
      {"wider than tall, scaled", 400, 100, 20, 20, {20, 3, 180, 45, 48}},
      {"taller than wide, scaled", 100, 400, 20, 20, {10, 20, 90, 360, 360}},
      {"a third of a pixel rounds down", 512, 384, 40, 10, {27, 10, 240, 180, 180}},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> pix = frame(c.fw, c.fh);
    ktty_fit got = ktty_image_fit(SLOT, c.aw, c.ah);
    EXPECT_EQ(got.w, c.want.w);
    EXPECT_EQ(got.h, c.want.h);
    EXPECT_EQ(got.pw, c.want.pw);
    EXPECT_EQ(got.ph, c.want.ph);
    EXPECT_EQ(got.sh, c.want.sh);
  }
  ktty.frames[SLOT].pix = nullptr;
}

// The kitty command of a scaled frame names its columns, then its rows,
// and its ground's pixels; one at its own size names no cells.
TEST(KttyPicture, KittyColumnsAndRowsAreNotSwapped) {
  ktty.gfx = KTTY_KITTY;
  struct cmd_case {
    int fw, fh;
    const char* want;
  };
  const cmd_case cases[] = {
      {400, 100, "s=400,v=120,c=20,r=3,"},
      {100, 400, "s=100,v=400,c=10,r=20,"},
      {64, 32, "s=64,v=32,m=1;"},
  };
  for (const cmd_case& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<uint32_t> pix = frame(c.fw, c.fh);
    ktty.out_n = ktty.out_at = 0, ktty.kimg_n = ktty.kimg_at = 0;
    ktty_fit fit = ktty_image_fit(SLOT, 20, 20);
    ASSERT_TRUE(ktty_image(SLOT, 0, 0, fit));
    std::string cmd(ktty.kimg, size_t(ktty.kimg_n < 200 ? ktty.kimg_n : 200));
    EXPECT_NE(cmd.find(c.want), std::string::npos) << cmd;
    bool scaled = c.fw > 20 * 9 || c.fh > 20 * 18;
    EXPECT_EQ(cmd.find("c=") != std::string::npos, scaled) << cmd;
  }
  ktty.out_n = ktty.out_at = 0, ktty.kimg_n = ktty.kimg_at = 0;
  ktty.frames[SLOT].pix = nullptr;
}

// Half blocks: one cell a pixel across, two down, to the nearest cell.
TEST(KttyPicture, BlocksAreRoundedToTheNearestCell) {
  struct blocks_case {
    int fw, fh, aw, ah, w, h;
  };
  const blocks_case cases[] = {
      {512, 384, 39, 22, 39, 15},   // 14.6 rows
      {512, 384, 119, 48, 119, 45}, // 44.6 rows
      {512, 384, 259, 88, 235, 88}, // 234.7 columns
      {98, 400, 50, 50, 25, 50},    // taller than wide: 24.5 columns
  };
  for (const blocks_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fw) + " x " + std::to_string(c.fh) + " in " +
                 std::to_string(c.aw) + " x " + std::to_string(c.ah));
    std::vector<uint32_t> pix = frame(c.fw, c.fh);
    ktty_blocks(SLOT, 0, c.aw, c.ah);
    EXPECT_EQ(ktty.pic_w, c.w);
    EXPECT_EQ(ktty.pic_h, c.h);
  }
  ktty.frames[SLOT].pix = nullptr;
}

} // namespace

namespace {

// A kitty image larger than the output buffer (1024 x 768 pixels, 3 MB in
// base64) goes out whole, in pieces as a slow reader takes them.
TEST(KttyPicture, AKittyImageLargerThanTheOutputGoesOutWhole) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ktty.gfx = KTTY_KITTY;
  std::vector<uint32_t> pix = frame(1024, 768);
  ktty.out_fd = fds[1], ktty.active.store(true), ktty.out_failed = false;
  ktty.out_n = ktty.out_at = 0, ktty.kimg_n = ktty.kimg_at = 0;
  ktty.pen_x = ktty.pen_y = -1;
  ASSERT_TRUE(ktty_image(SLOT, 0, 0, ktty_image_fit(SLOT, 200, 100)));
  std::string got;
  char buf[65536];
  for (int i = 0; i < 100000 && (ktty_out_waits() || !got.empty()); i++) {
    ktty_flush();
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0 && !ktty_out_waits()) break;
    if (n > 0) got.append(buf, size_t(n));
  }
  ktty.active.store(false);
  close(fds[0]), close(fds[1]);
  size_t b64 = 0, chunks = 0;
  for (size_t at = 0; (at = got.find("\033_G", at)) != std::string::npos; at++) {
    size_t semi = got.find(';', at), end = got.find("\033\\", at);
    ASSERT_NE(end, std::string::npos);
    b64 += end - semi - 1, chunks++;
  }
  EXPECT_EQ(b64, size_t(1024 * 768 * 3 / 3 * 4));
  EXPECT_NE(got.find("m=0;"), std::string::npos);
  EXPECT_GT(got.size(), size_t(KTTY_OUT));
  printf("%zu bytes in %zu chunks\n", got.size(), chunks);
  ktty.frames[SLOT].pix = nullptr;
}

} // namespace
