// A booted system with its console showing the first prompt, and helpers
// that run one shell line on a cleared screen and read back what it printed.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/kcon.h"
#include "tests/ksys.h"

class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override {
    ksys::boot();
    ASSERT_TRUE(ksys::wait_text(ksys::CONSOLE, ">_"));
  }
  void TearDown() override { EXPECT_TRUE(ksys::halt()); }

  static kcon* con() { return reinterpret_cast<kcon*>(kproc_tbl[0].ctx); }

  // Runs `line` as typed with Enter; fails the test when the console does
  // not take the keys.
  static void enter(const std::string& line) { ASSERT_TRUE(ksys::enter(line)) << line; }

  // Clears the screen, runs `line` and returns the rows it printed: those
  // between the typed line (row 0) and the blank row above the next prompt.
  static std::vector<std::string> out(const std::string& line) {
    enter("cls");
    enter(line);
    std::vector<std::string> rows = ksys::rows(ksys::CONSOLE);
    int prompt = con()->row;
    if (prompt < 2 || int(rows.size()) <= prompt) return {"(no prompt)"};
    return std::vector<std::string>(rows.begin() + 1, rows.begin() + (prompt - 1));
  }

  // The slot's process as the listings would show it.
  static kpcb& proc(int slot) { return kproc_tbl[slot]; }

  // Whether the console's last painted frame shows `text` from cell (c, r)
  // on, each character in `fg` on `bg`; a blank shows `bg` alone.
  static ::testing::AssertionResult shows(int c, int r, const std::string& text, uint32_t fg,
                                          uint32_t bg) {
    std::vector<uint32_t> pix(size_t(KCON_W) * KCON_H);
    int32_t w = 0, h = 0;
    if (kst_frame(ksys::CONSOLE, pix.data(), int32_t(pix.size()), &w, &h) <= 0 || w != KCON_W)
      return ::testing::AssertionFailure() << "the console has painted no frame";
    for (size_t i = 0; i < text.size(); i++) {
      int x = (c + int(i)) * 8;
      kscreen_look l = kscreen_cell_look(pix.data(), w, x, r * 16);
      if (l.ch == text[i] && l.bg == bg && (text[i] == ' ' || l.fg == fg)) continue;
      return ::testing::AssertionFailure()
             << std::hex << "cell (" << c + int(i) << ", " << r << ") shows '" << l.ch << "' in "
             << l.fg << " on " << l.bg << ", not '" << text[i] << "' in " << fg << " on " << bg;
    }
    return ::testing::AssertionSuccess();
  }
};
