// What the terminal backend makes of the terminal's keys as ncurses reports
// them: the key-down (virtual key and left modifiers) a desktop would send,
// or a host key. The keys tmux cannot type into a pane are here; the rest
// are typed end to end in tests/system/kolvar6r_tty_test.cc.
#include <gtest/gtest.h>

#include "host/tty/khost_tty.h"
// Last: its macros have short common names.
#include <curses.h>

namespace {

// One row of the table: the first three fields after the label are the arguments of khost_tty_key,
// and want is compared with its result field by field.
struct tty_key_case {
  const char* what;
  int code;         // ncurses key code
  // Extended keys have no fixed KEY_ constant, so the table gives them made-up codes above KEY_MAX
  // and the name has to identify the key. Null for every code that speaks for itself.
  const char* name; // its terminfo name, for the extended keys
  // Adds KM_LALT to whatever the code itself carries: 'X' with alt set expects KM_LSHIFT |
  // KM_LALT.
  bool alt;         // after an Escape
  // For a host key or KTTY_NONE, vk and mods are expected to be 0.
  ktty_key want;
};

TEST(KttyKeys, TerminalKeysBecomeKeyDowns) {
  // Modifiers are folded into the codes in three ways. A control code is its character less 64, so
  // 3 is Ctrl+C and 31 is Ctrl+_, but 8, 9, 13 and 27 go to their named keys. Function keys come
  // in blocks of twelve: plain, Shift, Ctrl, Ctrl+Shift, Alt, so 38 = 36 + 2 is Ctrl+Shift+F2. The
  // digit ending an extended name is 1 plus Shift 1, Alt 2, Ctrl 4: kDC6 gives 5, Ctrl+Shift.
  const tty_key_case cases[] = {
      {"a", 'a', nullptr, false, {KTTY_KEY, 'A', 0}},
      {"A is Shift+A", 'A', nullptr, false, {KTTY_KEY, 'A', KM_LSHIFT}},
      {"~ is Shift+`", '~', nullptr, false, {KTTY_KEY, 192, KM_LSHIFT}},
      {"Alt+[", '[', nullptr, true, {KTTY_KEY, 219, KM_LALT}},
      {"Alt+Shift+x", 'X', nullptr, true, {KTTY_KEY, 'X', KM_LSHIFT | KM_LALT}},
      {"Ctrl+Space", 0, nullptr, false, {KTTY_KEY, VK_SPACE, KM_LCTRL}},
      {"Ctrl+C", 3, nullptr, false, {KTTY_KEY, 'C', KM_LCTRL}},
      {"Ctrl+J is not Enter", 10, nullptr, false, {KTTY_KEY, 'J', KM_LCTRL}},
      {"Enter", 13, nullptr, false, {KTTY_KEY, VK_RETURN, 0}},
      {"Tab", 9, nullptr, false, {KTTY_KEY, VK_TAB, 0}},
      {"Backspace as DEL", 127, nullptr, false, {KTTY_KEY, VK_BACK, 0}},
      {"Backspace as BS", 8, nullptr, false, {KTTY_KEY, VK_BACK, 0}},
      {"Escape", 27, nullptr, false, {KTTY_KEY, VK_ESCAPE, 0}},
      {"Ctrl+_", 31, nullptr, false, {KTTY_KEY, 189, KM_LCTRL | KM_LSHIFT}},
      {"Shift+Tab", KEY_BTAB, nullptr, false, {KTTY_KEY, VK_TAB, KM_LSHIFT}},
      {"Page Up", KEY_PPAGE, nullptr, false, {KTTY_KEY, VK_PRIOR, 0}},
      {"Shift+Delete", KEY_SDC, nullptr, false, {KTTY_KEY, VK_DELETE, KM_LSHIFT}},
      {"Alt+Down", KEY_DOWN, nullptr, true, {KTTY_KEY, VK_DOWN, KM_LALT}},
      {"F1", KEY_F(1), nullptr, false, {KTTY_KEY, VK_F1, 0}},
      {"F12", KEY_F(12), nullptr, false, {KTTY_KEY, VK_F1 + 11, 0}},
      {"Shift+F3 is F15", KEY_F(15), nullptr, false, {KTTY_KEY, VK_F1 + 2, KM_LSHIFT}},
      {"Ctrl+F1 is F25", KEY_F(25), nullptr, false, {KTTY_KEY, VK_F1, KM_LCTRL}},
      {"Ctrl+Shift+F2 is F38",
       KEY_F(38),
       nullptr,
       false,
       {KTTY_KEY, VK_F1 + 1, KM_LCTRL | KM_LSHIFT}},
      {"Alt+F4 is F52", KEY_F(52), nullptr, false, {KTTY_KEY, VK_F1 + 3, KM_LALT}},
      {"F64 is no key", KEY_F(64), nullptr, false, {KTTY_NONE, 0, 0}},
      {"Ctrl+Left", KEY_MAX + 1, "kLFT5", false, {KTTY_KEY, VK_LEFT, KM_LCTRL}},
      {"Alt+Right", KEY_MAX + 2, "kRIT3", false, {KTTY_KEY, VK_RIGHT, KM_LALT}},
      {"Ctrl+Alt+Shift+Home",
       KEY_MAX + 3,
       "kHOM8",
       false,
       {KTTY_KEY, VK_HOME, KM_LCTRL | KM_LALT | KM_LSHIFT}},
      {"Ctrl+Shift+Delete",
       KEY_MAX + 4,
       "kDC6",
       false,
       {KTTY_KEY, VK_DELETE, KM_LCTRL | KM_LSHIFT}},
      {"an unknown extended key", KEY_MAX + 5, "kxIN", false, {KTTY_NONE, 0, 0}},
      {"kUP without a digit", KEY_MAX + 6, "kUP", false, {KTTY_NONE, 0, 0}},
      {"F8 gives the keys to the next window", KEY_F(8), nullptr, false, {KTTY_NEXT, 0, 0}},
      {"Shift+F8 to the previous", KEY_F(20), nullptr, false, {KTTY_PREV, 0, 0}},
      {"F9 closes", KEY_F(9), nullptr, false, {KTTY_CLOSE, 0, 0}},
      {"Ctrl+F9 is a key", KEY_F(33), nullptr, false, {KTTY_KEY, VK_F1 + 8, KM_LCTRL}},
      {"Escape, F8 is Alt+F8, a key", KEY_F(8), nullptr, true, {KTTY_KEY, VK_F1 + 7, KM_LALT}},
      {"Escape, Shift+F9", KEY_F(21), nullptr, true, {KTTY_KEY, VK_F1 + 8, KM_LALT | KM_LSHIFT}},
  };
  // The checks below don't stop the loop, so one run reports every row that fails, by its label.
  for (const tty_key_case& c : cases) {
    ktty_key k = khost_tty_key(c.code, c.name, c.alt);
    // The kind separates a host key from a typed one: F8 is KTTY_NEXT, yet after an Escape it is
    // KTTY_KEY.
    EXPECT_EQ(k.kind, c.want.kind) << c.what;
    EXPECT_EQ(k.vk, c.want.vk) << c.what;
    EXPECT_EQ(k.mods, c.want.mods) << c.what;
  }
}

} // namespace
