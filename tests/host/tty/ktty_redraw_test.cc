// The terminal's redraw limit (KTTY_FRAME_MS after a redraw before the
// next) at start-up: the start-up layout, and the console's opening paint
// (its buffer as it was, here blank), must not hold back the console's
// first prompt; a redraw that showed a frame past a window's first still
// begins the limit's interval. The terminal thread's steps are taken here
// one at a time on the test's thread, over windows of the headless backend
// that the test opens and paints itself; the terminal is not ours
// (ktty.active is false), so the output is built and then dropped.
#include <gtest/gtest.h>

#include <vector>

#include "host/khost_class.h"
#include "host/khost_os.h"
#include "host/store/kstore.h"
#include "host/tty/ktty.h"

namespace {

constexpr int CW = 8, CH = 16, COLS = 40, ROWS = 20; // the console's grid
constexpr int PROMPT_ROW = 2;                        // where the first prompt stands

// A cell reads as '>' when its top left pixel is lit, else as a blank.
char read_cell(const uint32_t* pix, int32_t w, int32_t x, int32_t y, uint32_t* ink, uint32_t* bg) {
  *ink = 0xFFFFFF, *bg = 0;
  return pix[y * w + x] != 0 ? '>' : ' ';
}

intptr_t console_proc(khwnd, uint32_t, uintptr_t, intptr_t) {
  return 0;
}

// What happens before the console paints its first prompt, in order: its
// window opens, the host paints it as it opens, the terminal redraws.
enum step { OPEN, SHOW, REDRAW };

struct start_case {
  const char* what;
  std::vector<step> before; // the first redraw is the start-up layout
};

class KttyRedraw : public ::testing::Test {
protected:
  khwnd console = nullptr;
  std::vector<uint32_t> pix = std::vector<uint32_t>(COLS * CW * ROWS * CH, 0);

  void SetUp() override { begin(); }

  void TearDown() override {
    kst_reset();
    khost_text_cells = khost_text{};
  }

  // The terminal as khost_tty_init leaves it, 100 x 40, with no window
  // known yet and the first layout asked for; no headless window either.
  void begin() {
    kst_reset();
    khost_text_cells = khost_text{read_cell, CW, CH, COLS, ROWS};
    ktty.con_cols = COLS, ktty.con_rows = ROWS, ktty.cell_w = CW, ktty.cell_h = CH;
    ktty.cols = 100, ktty.rows = 40;
    ktty.gfx = KTTY_BLOCKS;
    ktty.focus = 0;
    ktty.pic = ktty.pic_of = ktty.img_slot = ktty.want_img = -1;
    ktty.pending = ktty.cut = false;
    ktty.last_ms = khost_mono_ms() - KTTY_FRAME_MS;
    for (ktty_frame& f : ktty.frames) f.title[0] = 0, f.paints = 0, f.fw = f.fh = 0;
    ktty.relayout = true;
  }

  // The console's window in slot 0, and the wake its opening sends.
  bool open() {
    if (khost_class_register("#0 console", console_proc, nullptr) != 0) return false;
    console = kst_window_create("#0 console", "#0 console", COLS * CW, ROWS * CH, 0);
    ktty.pending = true;
    return console != nullptr;
  }

  // A paint of the console, and the wake it sends; with the prompt drawn
  // when `prompt`.
  void paint(bool prompt) {
    pix[PROMPT_ROW * CH * COLS * CW] = prompt ? 0xC0C0C0 : 0;
    kst_paint(console, pix.data(), COLS * CW, ROWS * CH);
    ktty.pending = true;
  }

  // One step of a case; false when the window cannot be opened.
  bool take(step s) {
    if (s == OPEN) return open();
    if (s == SHOW) paint(false);
    if (s == REDRAW) ktty_redraw();
    return true;
  }
};

TEST_F(KttyRedraw, TheConsolesFirstFrameIsDueAtOnce) {
  const start_case cases[] = {
      {"the console opens after the start-up layout", {REDRAW, OPEN, SHOW}},
      {"its opening is drawn after the start-up layout", {REDRAW, OPEN, REDRAW, SHOW, REDRAW}},
      {"it opens and is painted before the start-up layout", {OPEN, SHOW, REDRAW}},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.what);
    begin();
    for (step s : c.before) ASSERT_TRUE(take(s));
    paint(true);
    EXPECT_TRUE(ktty_redraw_due());
    EXPECT_EQ(ktty_sleep_ms(false), 0);
    ktty_redraw();
    EXPECT_EQ(ktty.want[PROMPT_ROW][0].ch, uint32_t('>'));
  }
}

// The limit still holds once the console has painted past its first
// frame: the redraw that showed its next paint begins the interval that
// the paint after it waits out.
TEST_F(KttyRedraw, ARedrawPastTheFirstFrameBeginsTheInterval) {
  ktty_redraw();
  ASSERT_TRUE(open());
  paint(false);
  paint(true);
  ktty_redraw();
  paint(true);
  int64_t before = khost_mono_ms();
  ktty_redraw();
  EXPECT_GE(ktty.last_ms, before);
  EXPECT_EQ(ktty.want[PROMPT_ROW][0].ch, uint32_t('>'));
}

} // namespace
