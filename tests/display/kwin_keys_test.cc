// Host windows and keyboard on the headless host: what a key typed by the
// user becomes in the window's ring, and where the user's close goes.
#include <climits>
#include <vector>

#include "tests/display/kwin_fixture.h"

namespace {

using KwinKeys = KwinTest;

// No key under test may itself give a bare 'z', or type_key would stop early and leave the rest in
// the ring for the next case.
constexpr uint32_t SENTINEL = 'z'; // the character of a plain Z key-down

// Types one key and then Z, and returns every event up to Z's.
std::vector<uint32_t> type_key(kwin* w, uint32_t vk, uint32_t mods) {
  std::vector<uint32_t> got;
  EXPECT_EQ(kst_key(w->slot, vk, mods), 0);
  // Z goes in behind the key under test and the window takes its keys in order, so once 'z'
  // arrives, whatever the first key gave is already out of the ring. That lets a key that pushes
  // nothing be checked without waiting for a timeout.
  EXPECT_EQ(kst_key(w->slot, 'Z', 0), 0);
  bool seen = ktest_wait_for([&] {
    // A zero from kwin_getkey means the ring is empty for now, not that the typing is over, so the
    // poll is repeated and got keeps growing from one poll to the next.
    for (uint32_t e = kwin_getkey(w); e != 0; e = kwin_getkey(w)) {
      if (e == SENTINEL) return true;
      got.push_back(e);
    }
    return false;
  });
  EXPECT_TRUE(seen);
  return got;
}

struct key_case {
  const char* what;
  uint32_t vk;
  uint32_t mods;
  // In the order pushed; empty when the key must push nothing.
  std::vector<uint32_t> events;
};

constexpr uint32_t ALTGR = KM_LCTRL | KM_RALT;

TEST_F(KwinKeys, KeyDownsAndCharactersBecomeEvents) {
  // An event is the character or virtual key in the low bits with the modifier bits above. Caps
  // Lock and Shift cancel out for a letter but both bits stay: 0x800000 | 0x10000 | 0x61 is
  // 0x810061. Ctrl+Left keeps its virtual key 0x25, giving 0x20025.
  const key_case cases[] = {
      {"A with Num Lock", 'A', KM_NUMLOCK, {0x400061}},
      {"left Shift+A", 'A', KM_LSHIFT, {0x10041}},
      {"right Shift+A", 'A', KM_RSHIFT, {0x1000041}},
      {"Caps Lock A", 'A', KM_CAPSLOCK, {0x800041}},
      {"Caps Lock Shift+A", 'A', KM_CAPSLOCK | KM_LSHIFT, {0x810061}},
      {"Shift+1", '1', KM_LSHIFT, {0x10000 | '!'}},
      {"space", VK_SPACE, 0, {' '}},
      {"Enter: 10, its character 13 not pushed", VK_RETURN, 0, {10}},
      {"Shift+Enter", VK_RETURN, KM_LSHIFT, {10 | KM_LSHIFT}},
      {"Backspace", VK_BACK, 0, {8}},
      {"Tab", VK_TAB, 0, {9}},
      {"Escape", VK_ESCAPE, 0, {27}},
      {"Ctrl+A: no control character", 'A', KM_LCTRL, {0x20041}},
      {"right Ctrl+A", 'A', KM_RCTRL, {0x2000041}},
      {"Ctrl+Space: the key and its character",
       VK_SPACE,
       KM_LCTRL,
       {' ' | KM_LCTRL, ' ' | KM_LCTRL}},
      {"right Ctrl+Space", VK_SPACE, KM_RCTRL, {' ' | KM_RCTRL, ' ' | KM_RCTRL}},
      {"Ctrl+Shift+Space: the key alone",
       VK_SPACE,
       KM_LCTRL | KM_LSHIFT,
       {' ' | KM_LCTRL | KM_LSHIFT}},
      {"Left", VK_LEFT, 0, {KK_LEFT}},
      {"Up", VK_UP, 0, {KK_UP}},
      {"Right", VK_RIGHT, 0, {KK_RIGHT}},
      {"Down", VK_DOWN, 0, {KK_DOWN}},
      {"Page Up", VK_PRIOR, 0, {KK_PGUP}},
      {"Page Down", VK_NEXT, 0, {KK_PGDN}},
      {"End", VK_END, 0, {KK_END}},
      {"Home", VK_HOME, 0, {KK_HOME}},
      {"Insert", VK_INSERT, 0, {KK_INS}},
      {"Delete", VK_DELETE, KM_NUMLOCK, {KK_DEL | KM_NUMLOCK}},
      {"Ctrl+Left: the virtual key", VK_LEFT, KM_LCTRL, {0x20025}},
      {"Ctrl+Page Up", VK_PRIOR, KM_LCTRL, {33 | KM_LCTRL}},
      {"F1 alone: nothing", VK_F1, 0, {}},
      {"Ctrl+F1", VK_F1, KM_LCTRL, {112 | KM_LCTRL}},
      {"Alt+F4: an event, no close", 115, KM_LALT, {115 | KM_LALT}},
      {"Alt+A: no character", 'A', KM_LALT, {'A' | KM_LALT}},
      {"Ctrl with a key above 126: nothing", 186, KM_LCTRL, {}},
      {"AltGr+Q: key and character", 'Q', ALTGR, {'Q' | ALTGR, '@' | ALTGR}},
      {"AltGr+8", '8', ALTGR, {'8' | ALTGR, '[' | ALTGR}},
  };
  // One window serves all the cases, since each type_key drains the ring through its own Z.
  kwin* w = open_shown(16, 16, "keys", 256);
  ASSERT_EQ(w->slot, 0);
  for (const key_case& c : cases) EXPECT_EQ(type_key(w, c.vk, c.mods), c.events) << c.what;
  // Alt+F4 was among the keys, so the window must still be showing and open.
  EXPECT_EQ(kst_find("#0 keys"), 0);
  EXPECT_EQ(w->wstate.load(), KWIN_OPEN);
}

TEST_F(KwinKeys, EveryPrintableCharacterHasAKeyThatTypesIt) {
  // A round trip over the 95 printable ASCII characters: the key and modifiers found for a
  // character must translate back to it.
  for (int c = 32; c <= 126; c++) {
    uint32_t vk = 0, mods = 0;
    ASSERT_EQ(kst_char_key(static_cast<char>(c), &vk, &mods), 1) << c;
    EXPECT_EQ(kst_translate(vk, mods), static_cast<uint32_t>(c)) << c;
  }
  uint32_t vk = 1, mods = 1;
  EXPECT_EQ(kst_char_key('\n', &vk, &mods), 0);
  EXPECT_EQ(kst_char_key(127, &vk, &mods), 0);
}

TEST_F(KwinKeys, TranslationOfControlAndAltKeys) {
  struct tcase {
    uint32_t vk, mods, c;
  };
  // Zero means no character. Ctrl with a letter gives its control code, 'A' (65) - 64 = 1, though
  // the event table above shows that this code is not pushed. Ctrl+Space does translate to a
  // space, which is why it gives two events there, and adding Shift leaves only the key.
  const tcase cases[] = {
      {'A', KM_LCTRL, 1},
      {'Z', KM_RCTRL, 26},
      {'1', KM_LCTRL, 0},
      {'A', KM_LALT, 0},
      {'A', KM_RALT, 0},
      {'7', ALTGR, '{'},
      {'0', ALTGR, '}'},
      {'A', ALTGR, 0},
      {VK_RETURN, 0, 13},
      {VK_F1, 0, 0},
      {'A', KM_NUMLOCK, 'a'},
      {VK_SPACE, KM_LCTRL, ' '},
      {VK_SPACE, KM_LCTRL | KM_LSHIFT, 0},
      {VK_SPACE, KM_LALT, 0},
  };
  for (const tcase& c : cases) EXPECT_EQ(kst_translate(c.vk, c.mods), c.c) << c.vk << " " << c.mods;
}

// Waits until the word arrives in w's ring and returns everything taken.
std::vector<uint32_t> drain_until(kwin* w, uint32_t word) {
  std::vector<uint32_t> got;
  // The wait's result is ignored because a timeout shows up in the caller's comparison. The word
  // must be the last one taken: if another follows it in the same drain, the longer vector is
  // returned and fails there.
  ktest_wait_for([&] {
    for (uint32_t e = kwin_getkey(w); e != 0; e = kwin_getkey(w)) got.push_back(e);
    return !got.empty() && got.back() == word;
  });
  return got;
}

TEST_F(KwinKeys, ClosingTheConsoleWindowAsksTheConsoleItself) {
  kwin* con = open_shown(16, 16, "console (Kolvar-6R)", 256);
  ASSERT_EQ(kst_close(con->slot), 0);
  // The low bits of the request carry the owner tag of the window being closed, here 256 or 0x100.
  EXPECT_EQ(drain_until(con, 0xFF000100), std::vector<uint32_t>{0xFF000100});
  EXPECT_EQ(con->wstate.load(), KWIN_OPEN);
  EXPECT_EQ(kst_find("#0 console (Kolvar-6R)"), 0);
}

TEST_F(KwinKeys, ClosingAnApplicationWindowAsksTheConsole) {
  // The console is opened first so that it takes slot 0, whose ring receives the close requests.
  kwin* con = open_shown(16, 16, "console", 256);
  kwin* app = open_shown(8, 8, "cube", 0x203);
  ASSERT_EQ(kst_close(app->slot), 0);
  EXPECT_EQ(drain_until(con, 0xFF000203), std::vector<uint32_t>{0xFF000203});
  // The application's ring stays empty and its window open.
  EXPECT_EQ(type_key(app, 'B', 0), std::vector<uint32_t>{'b'});
  EXPECT_EQ(app->wstate.load(), KWIN_OPEN);
}

TEST_F(KwinKeys, ClosingAfterCloseBeganClosesAtOnceAndPushesNothing) {
  kwin* con = open_shown(16, 16, "console", 256);
  kwin* app = open_shown(8, 8, "app", 0x202);
  // The flag has to be set before the user's close, which would otherwise become a request to the
  // console.
  app->owner.fetch_or(KWIN_CLOSING);
  ASSERT_EQ(kst_close(app->slot), 0);
  EXPECT_TRUE(ktest_wait_for([&] { return app->wstate.load() == KWIN_CLOSED; }));
  EXPECT_EQ(kst_find("#2 app"), -1);
  EXPECT_EQ(kwin_getkey(con), 0u);
}

// A negative owner tag alone is no close: the window shows and takes keys
// like any other. Only the user's close of it is carried out at once, and
// asks the console nothing.
TEST_F(KwinKeys, AWindowWithANegativeOwnerIsShownAndItsCloseIsCarriedOutAtOnce) {
  const struct {
    int32_t owner;
    const char* title;
  } cases[] = {{-5, "#251 neg"}, {INT32_MIN | 0x103, "#3 neg"}};
  // The titles above show the low byte of the owner tag: -5 is 0xFFFFFFFB, whose low byte 0xFB is
  // 251, and INT32_MIN | 0x103 ends in 3.
  kwin* con = open_shown(16, 16, "console", 256);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    kwin* w = open_shown(8, 8, "neg", c.owner);
    ASSERT_NE(w, nullptr);
    // The key is handled after anything the thread did at the window's
    // creation, so the window is still there once its event arrives.
    EXPECT_EQ(type_key(w, 'B', 0), std::vector<uint32_t>{'b'});
    EXPECT_EQ(w->wstate.load(), KWIN_OPEN);
    EXPECT_EQ(kst_find(c.title), w->slot);
    ASSERT_EQ(kst_close(w->slot), 0);
    EXPECT_TRUE(ktest_wait_for([&] { return w->wstate.load() == KWIN_CLOSED; }));
    EXPECT_EQ(kst_find(c.title), -1);
    EXPECT_EQ(kwin_getkey(con), 0u);
  }
}

TEST_F(KwinKeys, CloseRequestWithoutAConsoleWindowIsDropped) {
  int32_t con = kwin_open(16, 16, "console", 256);
  kwin* app = open_shown(8, 8, "app", 0x201);
  // The console held slot 0 while the application opened, so the application sits in slot 1 and
  // slot 0 is now empty.
  kwin_close(con);
  ASSERT_EQ(kst_close(app->slot), 0);
  // The key is handled after the close, so getting only 'c' shows that the thread got past the
  // request and put nothing in the application's own ring.
  EXPECT_EQ(type_key(app, 'C', 0), std::vector<uint32_t>{'c'});
  EXPECT_EQ(app->wstate.load(), KWIN_OPEN);
}

TEST_F(KwinKeys, DriverCallsOnSlotsWithoutAWindowFail) {
  EXPECT_EQ(kst_key(3, 'A', 0), -1);
  EXPECT_EQ(kst_close(3), -1);
  // KWIN_N is the first index past the table, while slot 3 is in range but empty.
  EXPECT_EQ(kst_key(KWIN_N, 'A', 0), -1);
  EXPECT_EQ(kst_frame(3, nullptr, 0, nullptr, nullptr), -1);
  // Starts non-empty so that the empty string below proves kst_title wrote to it.
  char t[KWIN_TITLE] = "x";
  kst_title(3, t);
  EXPECT_STREQ(t, "");
  EXPECT_EQ(kst_find_prefix("#"), -1);
  kwin* w = open_shown(8, 8, "named", 0x104);
  kst_title(w->slot, t);
  EXPECT_STREQ(t, "#4 named");
  EXPECT_EQ(kst_find_prefix("#4 "), w->slot);
  // kst_find compares the whole title, so a mere beginning of it finds nothing.
  EXPECT_EQ(kst_find("#4 name"), -1);
}

} // namespace
