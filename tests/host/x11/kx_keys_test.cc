// Keys typed on a real X server (XTEST, as from the keyboard) reach the
// window's ring as the key events of the host's virtual keys and
// characters, with the modifiers held and the locks on.
#include "tests/host/x11/kx_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One action on one physical key. The keysym only finds the key that carries it, and modifiers
// must be separate steps: XK_1 between a Shift press and release types '!'.
struct key_step {
  KeySym ks;
  char act; // 'd' press, 'u' release, 't' press and release
};

struct key_case {
  const char* name;
  std::vector<key_step> steps;
  // Each word has the key or character in its low 16 bits, with the KM_ modifier and lock bits
  // ORed in above them.
  std::vector<uint32_t> events; // what the ring receives, in order
};

constexpr uint32_t S = KM_LSHIFT, RS = KM_RSHIFT, C = KM_LCTRL, RC = KM_RCTRL, A = KM_LALT;
// AltGr is reported as left Ctrl plus right Alt, as on Windows, so an AltGr event carries both
// bits.
constexpr uint32_t NUM = KM_NUMLOCK, CAPS = KM_CAPSLOCK, ALTGR = KM_LCTRL | KM_RALT;

// Injects one press or release through XTEST. The ASSERT returns from this helper only: a keysym
// with no key fails the test, but send still goes on to its next step.
void key(Display* d, KeySym ks, bool down) {
  KeyCode kc = XKeysymToKeycode(d, ks);
  ASSERT_NE(kc, 0) << XKeysymToString(ks) << " has no key on this server";
  XTestFakeKeyEvent(d, kc, down ? True : False, CurrentTime);
}

// A 't' step passes both conditions and so gives a press and then a release. XSync returns once
// the server has handled the input, which is not yet the moment the window's thread has filled the
// ring, so callers wait in collect.
void send(Display* d, const std::vector<key_step>& steps) {
  for (const key_step& s : steps) {
    if (s.act != 'u') key(d, s.ks, true);
    if (s.act != 'd') key(d, s.ks, false);
  }
  XSync(d, False);
}

// Opens one window with the keyboard focus for each test. Tests type steps with send, end them
// with the sentinel z and compare what collect takes from the ring.
class KxKeys : public KxTest {
protected:
  kwin* w = nullptr;
  Window xw = 0;

  // The server's keyboard layout (setxkbmap); null keeps its own.
  virtual const char* layout() { return nullptr; }

  void SetUp() override {
    KxTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so without this check the code
    // below could go on with a null dpy.
    if (HasFatalFailure()) return;
    if (layout() != nullptr) {
      std::string cmd = "setxkbmap -display " + server.display + " " + layout();
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      // Xlib keeps the keymap per connection, and key() looks its codes up there. The pointer is
      // replaced at once, so TearDown closes the new connection, or nothing when the open failed.
      XCloseDisplay(dpy); // a connection that knows the new keymap
      dpy = XOpenDisplay(server.display.c_str());
      ASSERT_NE(dpy, nullptr);
    }
    xw = open_shown(200, 100, "keys", 0x101, &w);
    ASSERT_NE(xw, 0u);
    focus(xw);
    // Typing the sentinel alone shows that focus has arrived and leaves the ring empty for the
    // first case.
    send(dpy, {{XK_z, 't'}});
    ASSERT_EQ(collect(), std::vector<uint32_t>{}); // the window has the keyboard
  }

  // With None the server discards typed keys, though it still tracks which are held. XSync makes
  // the change take effect before any key sent afterwards. A real window must be viewable here, or
  // the server answers with an error; open_shown has waited for that.
  void focus(Window to) {
    XSetInputFocus(dpy, to, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
  }

  // The events that arrive before the sentinel key z (typed last by every
  // case), the sentinel left out.
  std::vector<uint32_t> collect() {
    // Declared outside the predicate because the wait may call it many times, and events taken in
    // one call are gone from the ring by the next.
    std::vector<uint32_t> got;
    bool seen = ktest_wait_for([&] {
      for (uint32_t e; (e = kwin_getkey(w)) != 0;) {
        // The mask drops the modifiers, and both cases are accepted because a held Shift turns the
        // sentinel into 'Z'. No case may therefore expect a z of its own: collect would stop there
        // and leave the rest for the next case.
        if ((e & 0xFFFF) == 'z' || (e & 0xFFFF) == 'Z') return true;
        got.push_back(e);
      }
      return false;
    });
    EXPECT_TRUE(seen) << "the sentinel key never arrived";
    return got;
  }
};

TEST_F(KxKeys, KeysArriveAsEventsWithTheirModifiers) {
  // The cases share one window and one keyboard, so each must release what it presses and tap a
  // lock a second time to turn it off. Otherwise the next case sees extra modifier bits.
  const key_case cases[] = {
      {"plain letter", {{XK_a, 't'}}, {'a'}},
      {"left Shift letter", {{XK_Shift_L, 'd'}, {XK_a, 't'}, {XK_Shift_L, 'u'}}, {'A' | S}},
      {"right Shift digit", {{XK_Shift_R, 'd'}, {XK_1, 't'}, {XK_Shift_R, 'u'}}, {'!' | RS}},
      {"Caps Lock letter", {{XK_Caps_Lock, 't'}, {XK_a, 't'}, {XK_Caps_Lock, 't'}}, {'A' | CAPS}},
      {"Ctrl letter: no character",
       {{XK_Control_L, 'd'}, {XK_a, 't'}, {XK_Control_L, 'u'}},
       {'A' | C}},
      {"Ctrl digit: no character",
       {{XK_Control_L, 'd'}, {XK_1, 't'}, {XK_Control_L, 'u'}},
       {'1' | C}},
      {"Ctrl space: the key and its character",
       {{XK_Control_L, 'd'}, {XK_space, 't'}, {XK_Control_L, 'u'}},
       {' ' | C, ' ' | C}},
      {"right Ctrl space",
       {{XK_Control_R, 'd'}, {XK_space, 't'}, {XK_Control_R, 'u'}},
       {' ' | RC, ' ' | RC}},
      {"Ctrl Shift space: the key alone",
       {{XK_Control_L, 'd'},
        {XK_Shift_L, 'd'},
        {XK_space, 't'},
        {XK_Shift_L, 'u'},
        {XK_Control_L, 'u'}},
       {' ' | C | S}},
      {"Ctrl Left gives the virtual key",
       {{XK_Control_L, 'd'}, {XK_Left, 't'}, {XK_Control_L, 'u'}},
       {VK_LEFT | C}},
      {"right Ctrl Page Up",
       {{XK_Control_R, 'd'}, {XK_Prior, 't'}, {XK_Control_R, 'u'}},
       {VK_PRIOR | RC}},
      {"Alt F4 is a key, not a close", {{XK_Alt_L, 'd'}, {XK_F4, 't'}, {XK_Alt_L, 'u'}}, {115 | A}},
      {"Alt letter: no character", {{XK_Alt_L, 'd'}, {XK_x, 't'}, {XK_Alt_L, 'u'}}, {'X' | A}},
      {"Shift Tab", {{XK_Shift_L, 'd'}, {XK_Tab, 't'}, {XK_Shift_L, 'u'}}, {9 | S}},
      {"control and special keys",
       {{XK_Return, 't'},
        {XK_KP_Enter, 't'},
        {XK_BackSpace, 't'},
        {XK_Tab, 't'},
        {XK_Escape, 't'},
        {XK_Prior, 't'},
        {XK_Next, 't'},
        {XK_End, 't'},
        {XK_Home, 't'},
        {XK_Left, 't'},
        {XK_Up, 't'},
        {XK_Right, 't'},
        {XK_Down, 't'},
        {XK_Insert, 't'},
        {XK_Delete, 't'},
        {XK_space, 't'}},
       {10, 10, 8, 9, 27, KK_PGUP, KK_PGDN, KK_END, KK_HOME, KK_LEFT, KK_UP, KK_RIGHT, KK_DOWN,
        KK_INS, KK_DEL, ' '}},
      {"keypad with Num Lock",
       {{XK_Num_Lock, 't'}, {XK_KP_1, 't'}, {XK_Num_Lock, 't'}},
       {'1' | NUM}},
      {"keypad without Num Lock", {{XK_KP_End, 't'}, {XK_KP_Up, 't'}}, {KK_END, KK_UP}},
      {"Ctrl keypad digit",
       {{XK_Num_Lock, 't'},
        {XK_Control_L, 'd'},
        {XK_KP_7, 't'},
        {XK_Control_L, 'u'},
        {XK_Num_Lock, 't'}},
       {103 | C | NUM}},
      {"AltGr: the key and its character",
       {{XK_ISO_Level3_Shift, 'd'}, {XK_q, 't'}, {XK_ISO_Level3_Shift, 'u'}},
       {'Q' | ALTGR, 'q' | ALTGR}},
  };
  for (const key_case& c : cases) {
    std::vector<key_step> steps = c.steps;
    steps.push_back({XK_z, 't'});
    send(dpy, steps);
    EXPECT_EQ(collect(), c.events) << c.name;
  }
  // The Alt+F4 case above must not have taken the window away.
  EXPECT_TRUE(kx_viewable(dpy, xw));
  EXPECT_EQ(kwin_getkey(w), 0u); // no close request either: slot 0 is this window
}

// The server repeats a held key; every repeat is one more event.
TEST_F(KxKeys, AHeldKeyGivesOneEventPerRepeat) {
  // The key stays down so that the server's auto-repeat produces the further presses.
  send(dpy, {{XK_b, 'd'}});
  int n = 0;
  EXPECT_TRUE(ktest_wait_for([&] {
    // One counter holds two facts: a b adds 1 and anything else adds 1000. Two b's and a stray
    // event give 1002, which ends the wait and then fails the check against 1000.
    for (uint32_t e; (e = kwin_getkey(w)) != 0;) n += e == 'b' ? 1 : 1000;
    return n >= 3;
  }));
  // Releasing b before the sentinel stops the repeat; collect then returns the repeats that were
  // still on their way.
  send(dpy, {{XK_b, 'u'}, {XK_z, 't'}});
  for (uint32_t e : collect()) n += e == 'b' ? 1 : 1000;
  EXPECT_GE(n, 3);
  EXPECT_LT(n, 1000) << "an event other than b";
}

// The modifiers the window reports are those held when it has the keyboard,
// even when they were pressed or released while another window had it.
TEST_F(KxKeys, ModifiersAreResynchronisedWhenTheWindowGainsFocus) {
  // Nobody has the focus while Shift goes down, so the window gets no event for it and has to
  // learn the state on regaining focus. Shift stays held until the second half releases it, again
  // unseen.
  focus(None);
  send(dpy, {{XK_Shift_L, 'd'}});
  focus(xw);
  send(dpy, {{XK_a, 't'}, {XK_z, 't'}});
  EXPECT_EQ(collect(), std::vector<uint32_t>{'A' | S}) << "pressed elsewhere";
  focus(None);
  send(dpy, {{XK_Shift_L, 'u'}});
  focus(xw);
  send(dpy, {{XK_a, 't'}, {XK_z, 't'}});
  EXPECT_EQ(collect(), std::vector<uint32_t>{'a'}) << "released elsewhere";
}

// Layouts other than the server's US one: digit-row keys give the digits'
// virtual keys with Ctrl or Alt whatever they type unshifted, and dead keys
// compose with the next key, the result pushed only when it is 32..126; a
// dead key that composes with nothing types its own character, then the
// key's, as on Windows.
struct layout_case {
  // Passed to setxkbmap and also used as the test's name suffix, so it must be unique and hold
  // only letters, digits or underscores.
  const char* layout;
  std::vector<key_case> cases;
};

// GoogleTest finds this through the type's namespace, so it has to stay in the same one as
// layout_case.
void PrintTo(const layout_case& c, std::ostream* os) {
  *os << c.layout;
}

// Each test starts its own server, so a layout set here cannot leak into another test.
class KxLayout : public KxKeys, public ::testing::WithParamInterface<layout_case> {
protected:
  const char* layout() override { return GetParam().layout; }
};

// All cases of a layout run in one window, so a dead key left pending would meet the sentinel or
// the next case.
TEST_P(KxLayout, DigitRowAndDeadKeys) {
  for (const key_case& c : GetParam().cases) {
    std::vector<key_step> steps = c.steps;
    steps.push_back({XK_z, 't'});
    send(dpy, steps);
    EXPECT_EQ(collect(), c.events) << GetParam().layout << ": " << c.name;
  }
}

// Keysyms name keys by what they type unshifted: on "fr" XK_ampersand is the 1 key, and Shift with
// the dead circumflex key is the diaeresis. A dead key's character carries the modifiers held when
// the next key resolves it: circumflex then Shift+x gives '^' | S, while a diaeresis followed by
// plain b gives '"' without S. Circumflex twice then e expects '^', '^', 'e', which shows that the
// second accent does not stay pending to combine with the e.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KxLayout,
    ::testing::Values(
        layout_case{
            "fr",
            {
                {"& key types &", {{XK_ampersand, 't'}}, {'&'}},
                {"Ctrl & key: the 1 key",
                 {{XK_Control_L, 'd'}, {XK_ampersand, 't'}, {XK_Control_L, 'u'}},
                 {'1' | C}},
                {"Alt e-acute key: the 2 key",
                 {{XK_Alt_L, 'd'}, {XK_eacute, 't'}, {XK_Alt_L, 'u'}},
                 {'2' | A}},
                {"Ctrl minus key: the 6 key, not the minus key",
                 {{XK_Control_L, 'd'}, {XK_minus, 't'}, {XK_Control_L, 'u'}},
                 {'6' | C}},
                {"Ctrl Shift & key",
                 {{XK_Control_L, 'd'},
                  {XK_Shift_L, 'd'},
                  {XK_ampersand, 't'},
                  {XK_Shift_L, 'u'},
                  {XK_Control_L, 'u'}},
                 {'1' | C | S}},
                {"dead circumflex, space", {{XK_dead_circumflex, 't'}, {XK_space, 't'}}, {'^'}},
                {"dead circumflex, e: e-circumflex is not pushed",
                 {{XK_dead_circumflex, 't'}, {XK_e, 't'}},
                 {}},
                {"dead circumflex, x: both characters",
                 {{XK_dead_circumflex, 't'}, {XK_x, 't'}},
                 {'^', 'x'}},
                {"dead circumflex twice: both characters",
                 {{XK_dead_circumflex, 't'}, {XK_dead_circumflex, 't'}},
                 {'^', '^'}},
                {"dead circumflex, Shift+x: both characters",
                 {{XK_dead_circumflex, 't'}, {XK_Shift_L, 'd'}, {XK_x, 't'}, {XK_Shift_L, 'u'}},
                 {'^' | S, 'X' | S}},
                {"dead circumflex, Enter: Enter's key, then the circumflex",
                 {{XK_dead_circumflex, 't'}, {XK_Return, 't'}},
                 {10, '^'}},
                {"dead circumflex, dead diaeresis: both accents",
                 {{XK_dead_circumflex, 't'},
                  {XK_Shift_L, 'd'},
                  {XK_dead_circumflex, 't'},
                  {XK_Shift_L, 'u'}},
                 {'^' | S, '"' | S}},
                {"dead circumflex twice, then e: the accents, then e",
                 {{XK_dead_circumflex, 't'}, {XK_dead_circumflex, 't'}, {XK_e, 't'}},
                 {'^', '^', 'e'}},
                {"dead diaeresis, b: both characters",
                 {{XK_Shift_L, 'd'}, {XK_dead_circumflex, 't'}, {XK_Shift_L, 'u'}, {XK_b, 't'}},
                 {'"', 'b'}},
                {"dead diaeresis, space",
                 {{XK_Shift_L, 'd'}, {XK_dead_circumflex, 't'}, {XK_Shift_L, 'u'}, {XK_space, 't'}},
                 {'"'}},
                {"dead diaeresis, e: e-diaeresis is not pushed",
                 {{XK_Shift_L, 'd'}, {XK_dead_circumflex, 't'}, {XK_Shift_L, 'u'}, {XK_e, 't'}},
                 {}},
            }},
        layout_case{
            "de",
            {
                {"dead circumflex, space", {{XK_dead_circumflex, 't'}, {XK_space, 't'}}, {'^'}},
                {"dead circumflex, e: e-circumflex is not pushed",
                 {{XK_dead_circumflex, 't'}, {XK_e, 't'}},
                 {}},
                {"dead circumflex, then a plain key after it",
                 {{XK_dead_circumflex, 't'}, {XK_space, 't'}, {XK_a, 't'}},
                 {'^', 'a'}},
                {"Ctrl 1", {{XK_Control_L, 'd'}, {XK_1, 't'}, {XK_Control_L, 'u'}}, {'1' | C}},
            }}),
    [](const ::testing::TestParamInfo<layout_case>& i) { return std::string(i.param.layout); });

} // namespace
