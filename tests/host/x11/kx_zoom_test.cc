// Zoomed host windows: the client area is N times the buffer, every buffer
// pixel shows as an N x N block on each way of painting, a resized window
// keeps the zoomed buffer at its top left, keys are unchanged, and the zoom
// follows the screen's Xft.dpi or physical size unless it is asked for.
#include "tests/host/x11/kx_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

int32_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int32_t n = 0;
  for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
  return n;
}

// The replication alone, for every zoom: a 7 x 3 part of a 9-pixel-wide
// buffer into rows wider than the blocks, whose spare pixels stay as
// they were.
TEST(KhostZoomCopy, EveryPixelBecomesAZByZBlockAndNothingElseIsWritten) {
  constexpr int32_t SW = 9, W = 7, H = 3, SPARE = 5, KEEP = 0xEEEEEE;
  std::vector<uint32_t> src(SW * H);
  for (size_t i = 0; i < src.size(); i++) src[i] = 0x10000u * uint32_t(i) + 7;
  for (int32_t z = 1; z <= KHOST_ZOOM_MAX; z++) {
    int32_t stride = z * W + SPARE;
    std::vector<uint32_t> dst(size_t(stride) * H * z + SPARE, KEEP);
    khost_zoom_copy(dst.data(), stride, src.data(), SW, W, H, z);
    int32_t bad = 0;
    for (int32_t y = 0; y < H * z; y++)
      for (int32_t x = 0; x < stride; x++) {
        uint32_t want = x < W * z ? src[size_t(y / z * SW + x / z)] : KEEP;
        bad += dst[size_t(y * stride + x)] != want;
      }
    for (int32_t i = 0; i < SPARE; i++) bad += dst[size_t(stride * H * z + i)] != KEEP;
    EXPECT_EQ(bad, 0) << "zoom " << z;
  }
}

struct zoom_case {
  const char* name;
  int32_t zoom;
  std::vector<std::string> args; // the server's
  uint32_t keep;                 // channel bits the visual keeps
};

void PrintTo(const zoom_case& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> BIG = {"-screen", "0", "1600x1200x24"};

class KxZoom : public KxTest, public ::testing::WithParamInterface<zoom_case> {
protected:
  std::vector<std::string> server_args() override { return GetParam().args; }
  int32_t zoom_asked() override { return GetParam().zoom; }
};

// The console's size and an application's odd one, on shared memory, plain
// XPutImage and a converting 16-bit visual.
TEST_P(KxZoom, ClientAreaIsNTimesTheBufferAndEveryPixelAnNByNBlock) {
  const zoom_case& c = GetParam();
  const int32_t sizes[][2] = {{320, 320}, {162, 114}};
  const char* names[] = {"console (Kolvar-6R)", "invader"};
  for (int i = 0; i < 2; i++) {
    int32_t w = sizes[i][0], h = sizes[i][1], z = c.zoom;
    kwin* r;
    Window xw = open_shown(w, h, names[i], 0x100 + i, &r);
    ASSERT_NE(xw, 0u);
    EXPECT_EQ(khost_x11_zoom(), z);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, xw, &a));
    EXPECT_EQ(a.width, z * w) << names[i];
    EXPECT_EQ(a.height, z * h) << names[i];
    XSizeHints sh;
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(dpy, xw, &sh, &supplied));
    EXPECT_EQ(sh.width, z * w);
    EXPECT_EQ(sh.height, z * h);
    std::vector<uint32_t> buf = kx_pattern(r);
    kwin_flush(r); // the pixels are on the server when it returns
    EXPECT_EQ(differing(kx_read(dpy, xw, 0, 0, z * w, z * h),
                        kx_scaled(buf, w, h, z, z * w, z * h, c.keep)),
              0)
        << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, KxZoom,
    ::testing::Values(
        zoom_case{"shm2", 2, BIG, 0xFFFFFF}, zoom_case{"shm3", 3, BIG, 0xFFFFFF},
        zoom_case{"noshm2", 2, {"-screen", "0", "1600x1200x24", "-extension", "MIT-SHM"}, 0xFFFFFF},
        zoom_case{"noshm3", 3, {"-screen", "0", "1600x1200x24", "-extension", "MIT-SHM"}, 0xFFFFFF},
        zoom_case{"depth16_2", 2, {"-screen", "0", "1600x1200x16"}, 0xF8FCF8}),
    [](const ::testing::TestParamInfo<zoom_case>& i) { return std::string(i.param.name); });

class KxZoom3 : public KxTest {
protected:
  std::vector<std::string> server_args() override { return BIG; }
  int32_t zoom_asked() override { return 3; }
};

// Larger than the zoomed buffer: the zoomed buffer at the top left, grey
// elsewhere; smaller: its top-left part, cut in the middle of a block too.
TEST_F(KxZoom3, ResizedWindowKeepsTheZoomedBufferTopLeft) {
  kwin* w;
  Window xw = open_shown(60, 40, "resize", 0x101, &w);
  ASSERT_NE(xw, 0u);
  std::vector<uint32_t> buf = kx_pattern(w);
  kwin_flush(w);
  kx_expect_resized(dpy, xw, buf, 60, 40, 3, {{260, 170}, {100, 61}, {200, 119}});
}

// Typed into a zoomed window, keys give the same words as at 1x.
TEST_F(KxZoom3, KeysArriveWithTheirWords) {
  kwin* w;
  Window xw = open_shown(100, 50, "keys", 0x101, &w);
  ASSERT_NE(xw, 0u);
  XSetInputFocus(dpy, xw, RevertToPointerRoot, CurrentTime);
  const KeySym keys[][2] = {{XK_a, 0}, {XK_Shift_L, XK_b}, {XK_Return, 0}, {XK_Left, 0}};
  for (const auto& k : keys) {
    KeyCode first = XKeysymToKeycode(dpy, k[0]), second = XKeysymToKeycode(dpy, k[1]);
    XTestFakeKeyEvent(dpy, first, True, CurrentTime);
    if (k[1] != 0) XTestFakeKeyEvent(dpy, second, True, CurrentTime);
    if (k[1] != 0) XTestFakeKeyEvent(dpy, second, False, CurrentTime);
    XTestFakeKeyEvent(dpy, first, False, CurrentTime);
  }
  XSync(dpy, False);
  std::vector<uint32_t> got;
  ktest_wait_for([&] {
    for (uint32_t e; (e = kwin_getkey(w)) != 0;) got.push_back(e);
    return got.size() >= 4;
  });
  EXPECT_EQ(got, (std::vector<uint32_t>{'a', 'B' | KM_LSHIFT, 10, KK_LEFT}));
}

struct rect {
  int x, y, w, h;
  bool meets(const rect& o) const {
    return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
};

rect where(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  return rect{a.x, a.y, a.width, a.height};
}

constexpr int GAP = 8; // pixels the backend leaves between placed windows

// Along an edge of `screen` pixels, a window of `size` starting at `at`
// ends inside the screen when it fits, else starts at 0.
void expect_inside(int at, int size, int screen, const char* edge, int slot) {
  EXPECT_GE(at, 0) << "window " << slot << ": " << edge;
  if (size <= screen) {
    EXPECT_LE(at + size, screen) << "window " << slot << ": " << edge << " at " << at;
  } else {
    EXPECT_EQ(at, 0) << "window " << slot << ": " << edge;
  }
}

// Where the backend may put window a without a window manager: inside the
// screen along each edge it fits, and off the console `con`; when the
// screen has room for it neither beside the console nor under it, in the
// screen's bottom right corner, where it covers the least of the console.
void expect_placed(Display* d, const rect& con, const rect& a, int slot) {
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  expect_inside(a.x, a.w, sw, "left", slot);
  expect_inside(a.y, a.h, sh, "top", slot);
  bool room = a.w <= sw - (con.x + con.w + GAP) || a.h <= sh - (con.y + con.h + GAP);
  if (room) {
    EXPECT_FALSE(a.meets(con)) << "window " << slot << " at " << a.x << ", " << a.y;
  } else {
    EXPECT_EQ(a.x, std::max(0, sw - a.w)) << "window " << slot;
    EXPECT_EQ(a.y, std::max(0, sh - a.h)) << "window " << slot;
  }
}

// Without a window manager, at 1x and zoomed, the first windows go beside
// the console, and the ones that do not fit wrap; mandel at zoom 2 has no
// room off the console on a 1280 x 1024 screen.
struct place_case {
  const char* name;
  int32_t zoom;
};

void PrintTo(const place_case& c, std::ostream* os) {
  *os << c.name;
}

class KxPlace : public KxTest, public ::testing::WithParamInterface<place_case> {
protected:
  int32_t zoom_asked() override { return GetParam().zoom; }
};

TEST_P(KxPlace, WindowsGoBesideTheConsole) {
  kwin* r;
  Window con = open_shown(320, 320, "console (Kolvar-6R)", 256, &r);
  ASSERT_NE(con, 0u);
  rect c = where(dpy, con);
  // The applications' windows, then more of them.
  const int32_t sizes[][2] = {{512, 384}, {160, 160}, {324, 228}, {128, 16},
                              {512, 384}, {160, 160}, {324, 228}, {128, 16}};
  std::vector<rect> seen;
  int slot = 1;
  for (const auto& s : sizes) {
    Window xw = open_shown(s[0], s[1], "app", 0x100 + slot, &r);
    ASSERT_NE(xw, 0u);
    rect a = where(dpy, xw);
    expect_placed(dpy, c, a, slot);
    // The first four fit beside the console on a 1280 x 1024 screen at 1x;
    // the next ones start again at the top, over them but not the console.
    for (size_t i = 0; GetParam().zoom == 1 && slot <= 4 && i < seen.size(); i++)
      EXPECT_FALSE(a.meets(seen[i])) << "window " << slot << " meets " << i + 1;
    seen.push_back(a);
    slot++;
  }
}

INSTANTIATE_TEST_SUITE_P(Zooms, KxPlace,
                         ::testing::Values(place_case{"x1", 1}, place_case{"x2", 2}),
                         [](const ::testing::TestParamInfo<place_case>& i) {
                           return std::string(i.param.name);
                         });

// Without a window manager, on a screen too small for every window beside
// the console, rows wrap and start again at the top, and every window stays
// inside the screen; only the one with room neither beside the console nor
// under it (512 x 384) covers a corner of the console.
class KxPlaceSmall : public KxTest {
protected:
  std::vector<std::string> server_args() override { return {"-screen", "0", "800x600x24"}; }
};

TEST_F(KxPlaceSmall, WindowsStayInsideTheScreen) {
  kwin* r;
  Window con = open_shown(320, 320, "console (Kolvar-6R)", 256, &r);
  ASSERT_NE(con, 0u);
  rect c = where(dpy, con);
  const int32_t sizes[][2] = {{160, 160}, {324, 228}, {128, 16},  {160, 160}, {324, 228},
                              {128, 16},  {300, 250}, {160, 160}, {512, 384}, {420, 400},
                              {324, 228}, {160, 160}, {128, 16},  {160, 160}};
  int slot = 1;
  for (const auto& s : sizes) {
    Window xw = open_shown(s[0], s[1], "app", 0x100 + slot, &r);
    ASSERT_NE(xw, 0u);
    expect_placed(dpy, c, where(dpy, xw), slot);
    slot++;
    if (slot == KWIN_N) break;
  }
}

// Without a window manager, a window with room neither beside the console
// nor under it still ends inside the screen, over as little of the console
// as it can; one larger than the screen along an edge starts at that
// edge's 0, its top left part shown.
struct edge_case {
  const char* name;
  int sw, sh;   // the screen
  int32_t zoom; // khost_zoom
  int32_t w, h; // the window's buffer
};

void PrintTo(const edge_case& c, std::ostream* os) {
  *os << c.name;
}

class KxPlaceEdge : public KxTest, public ::testing::WithParamInterface<edge_case> {
protected:
  std::vector<std::string> server_args() override {
    const edge_case& c = GetParam();
    return {"-screen", "0", std::to_string(c.sw) + "x" + std::to_string(c.sh) + "x24"};
  }
  int32_t zoom_asked() override { return GetParam().zoom; }
};

TEST_P(KxPlaceEdge, TheWindowStaysInsideTheScreen) {
  const edge_case& c = GetParam();
  kwin* r;
  Window con = open_shown(320, 320, "console (Kolvar-6R)", 256, &r);
  ASSERT_NE(con, 0u);
  Window xw = open_shown(c.w, c.h, "app", 0x101, &r);
  ASSERT_NE(xw, 0u);
  rect a = where(dpy, xw);
  ASSERT_EQ(a.w, c.zoom * c.w);
  expect_placed(dpy, where(dpy, con), a, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, KxPlaceEdge,
    ::testing::Values(edge_case{"mandel_zoom2_768_high", 1280, 768, 2, 512, 384},
                      edge_case{"wider_than_the_screen", 640, 480, 1, 700, 150},
                      edge_case{"wider_than_the_screen_room_under", 640, 480, 1, 700, 100},
                      edge_case{"larger_than_the_screen", 640, 480, 1, 700, 500},
                      edge_case{"taller_than_the_screen_beside", 800, 600, 1, 200, 700}),
    [](const ::testing::TestParamInfo<edge_case>& i) { return std::string(i.param.name); });

// The zoom the backend settles at its start, from the screen: the desktop's
// Xft.dpi in the server's resource database (as xrdb writes it) rules, a
// zoom asked for overrides it, and without the resource the screen's
// physical size counts.
struct dpi_case {
  const char* resources; // RESOURCE_MANAGER of the root window; null: none
  int32_t asked;         // khost_zoom
  int32_t zoom;          // what the backend settles
};

void set_resources(Display* d, const char* text) {
  Atom rm = XInternAtom(d, "RESOURCE_MANAGER", False);
  if (text == nullptr)
    XDeleteProperty(d, DefaultRootWindow(d), rm);
  else
    XChangeProperty(d, DefaultRootWindow(d), rm, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
  XSync(d, False);
}

using KxDpi = KxTest;

TEST_F(KxDpi, ZoomFollowsXftDpiUnlessAskedFor) {
  const dpi_case cases[] = {
      {"Xft.dpi:\t192\n", 0, 2},
      {"Xft.dpi:\t192\n", 1, 1},
      {"Xft.dpi:\t192\n", 3, 3},
      {"*background:\tgrey\nXft.dpi:\t288\nXft.antialias:\t1\n", 0, 3},
      {"Xft.dpi:\t144\n", 0, 2}, // 1.5 rounds up
      {"Xft.dpi:\t143\n", 0, 1},
      {"Xft.dpi:\t96\n", 0, 1},
      {"Xft.dpi:\t40\n", 0, 1},      // never below 1
      {"Xft.dpi:\t2000\n", 0, 8},    // never above 8
      {"Xft.dpi:\tlarge\n", 0, 1},   // no figure: the screen's size (100 dpi)
      {"Xft.antialias:\t1\n", 0, 1}, // no Xft.dpi: the same
      {nullptr, 0, 1},
  };
  for (const dpi_case& c : cases) {
    set_resources(dpy, c.resources);
    khost_zoom = c.asked;
    ASSERT_EQ(khost_x11_init(), 0);
    EXPECT_EQ(khost_x11_zoom(), c.zoom)
        << (c.resources ? c.resources : "none") << " asked " << c.asked;
  }
  // A window opened now is at the zoom settled last.
  set_resources(dpy, "Xft.dpi: 192\n");
  khost_zoom = 0;
  ASSERT_EQ(khost_x11_init(), 0);
  kwin* r;
  Window xw = open_shown(40, 30, "dpi", 0x101, &r);
  ASSERT_NE(xw, 0u);
  EXPECT_EQ(where(dpy, xw).w, 80);
  EXPECT_EQ(where(dpy, xw).h, 60);
}

// On a 1000 x 1000 screen the console (320 x 320) fits at zoom 3 at most:
// a zoom that follows the screen stops there, a zoom asked for is obeyed.
class KxSmallScreen : public KxTest {
protected:
  std::vector<std::string> server_args() override { return {"-screen", "0", "1000x1000x24"}; }
  int32_t zoom_asked() override { return 0; }
  void SetUp() override {
    khost_text_cells = khost_text{nullptr, 8, 16, 40, 20};
    KxTest::SetUp();
  }
  void TearDown() override {
    KxTest::TearDown();
    khost_text_cells = khost_text{};
  }
};

TEST_F(KxSmallScreen, AZoomThatFollowsTheScreenKeepsTheConsoleOnIt) {
  const dpi_case cases[] = {
      {"Xft.dpi:\t384\n", 0, 3}, {"Xft.dpi:\t768\n", 0, 3}, {"Xft.dpi:\t288\n", 0, 3},
      {"Xft.dpi:\t192\n", 0, 2}, {"Xft.dpi:\t384\n", 4, 4}, {"Xft.dpi:\t96\n", 8, 8},
  };
  for (const dpi_case& c : cases) {
    set_resources(dpy, c.resources);
    khost_zoom = c.asked;
    ASSERT_EQ(khost_x11_init(), 0);
    EXPECT_EQ(khost_x11_zoom(), c.zoom) << c.resources << " asked " << c.asked;
    EXPECT_EQ(khost_x11_zoom_fit(), 3);
  }
  set_resources(dpy, "Xft.dpi: 384\n");
  khost_zoom = 0;
  ASSERT_EQ(khost_x11_init(), 0);
  kwin* r;
  Window xw = open_shown(320, 320, "console (Kolvar-6R)", 256, &r);
  ASSERT_NE(xw, 0u);
  rect a = where(dpy, xw);
  EXPECT_EQ(a.w, 960);
  EXPECT_LE(a.x + a.w, 1000);
  EXPECT_LE(a.y + a.h, 1000);
}

class KxScreenDpi : public KxTest {
protected:
  std::vector<std::string> server_args() override {
    return {"-screen", "0", "1600x1200x24", "-dpi", "192"};
  }
  int32_t zoom_asked() override { return 0; }
};

TEST_F(KxScreenDpi, WithoutXftDpiTheScreensSizeCounts) {
  EXPECT_EQ(khost_x11_zoom(), 2);
  set_resources(dpy, "Xft.dpi: 96\n");
  ASSERT_EQ(khost_x11_init(), 0);
  EXPECT_EQ(khost_x11_zoom(), 1);
}

} // namespace
