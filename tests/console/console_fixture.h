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
};
