// The terminal backend's keys: the table of what an ncurses key code is to
// the system (khost_tty_key), and the reading of the terminal's keys into
// key-downs of the window that has the keys, or host keys carried out.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/store/kstore.h"
#include "host/tty/khost_tty.h"
#include "host/tty/ktty.h"

// Last: curses.h defines macros with short common names.
#include <curses.h>

namespace {

struct ktty_named {
  const char* name; // terminfo name of a modified key without its digit
  uint32_t vk;
};

constexpr ktty_named ktty_named_keys[] = {
    {"kLFT", VK_LEFT},  {"kRIT", VK_RIGHT}, {"kUP", VK_UP},     {"kDN", VK_DOWN},
    {"kHOM", VK_HOME},  {"kEND", VK_END},   {"kPRV", VK_PRIOR}, {"kNXT", VK_NEXT},
    {"kIC", VK_INSERT}, {"kDC", VK_DELETE},
};

struct ktty_code {
  int code; // ncurses key code
  uint32_t vk;
  uint32_t mods;
};

constexpr ktty_code ktty_codes[] = {
    {KEY_BACKSPACE, VK_BACK, 0},
    {KEY_ENTER, VK_RETURN, 0},
    {KEY_BTAB, VK_TAB, KM_LSHIFT},
    {KEY_LEFT, VK_LEFT, 0},
    {KEY_RIGHT, VK_RIGHT, 0},
    {KEY_UP, VK_UP, 0},
    {KEY_DOWN, VK_DOWN, 0},
    {KEY_HOME, VK_HOME, 0},
    {KEY_END, VK_END, 0},
    {KEY_PPAGE, VK_PRIOR, 0},
    {KEY_NPAGE, VK_NEXT, 0},
    {KEY_IC, VK_INSERT, 0},
    {KEY_DC, VK_DELETE, 0},
    {KEY_A1, VK_HOME, 0},
    {KEY_A3, VK_PRIOR, 0},
    {KEY_C1, VK_END, 0},
    {KEY_C3, VK_NEXT, 0},
    {KEY_SLEFT, VK_LEFT, KM_LSHIFT},
    {KEY_SRIGHT, VK_RIGHT, KM_LSHIFT},
    {KEY_SR, VK_UP, KM_LSHIFT},
    {KEY_SF, VK_DOWN, KM_LSHIFT},
    {KEY_SHOME, VK_HOME, KM_LSHIFT},
    {KEY_SEND, VK_END, KM_LSHIFT},
    {KEY_SPREVIOUS, VK_PRIOR, KM_LSHIFT},
    {KEY_SNEXT, VK_NEXT, KM_LSHIFT},
    {KEY_SIC, VK_INSERT, KM_LSHIFT},
    {KEY_SDC, VK_DELETE, KM_LSHIFT},
};

// Control bytes a terminal sends for Ctrl with a key that is not a letter.
constexpr ktty_code ktty_controls[] = {
    {0, VK_SPACE, KM_LCTRL},
    {8, VK_BACK, 0},
    {9, VK_TAB, 0},
    {13, VK_RETURN, 0},
    {27, VK_ESCAPE, 0},
    {28, 220, KM_LCTRL},
    {29, 221, KM_LCTRL},
    {30, '6', KM_LCTRL | KM_LSHIFT},
    {31, 189, KM_LCTRL | KM_LSHIFT},
    {127, VK_BACK, 0},
};

// Modifiers of a terminfo key name's digit: 2 Shift, 3 Alt, 5 Ctrl, sums between.
uint32_t ktty_digit_mods(int d) {
  int m = d - 1;
  return (m & 1 ? KM_LSHIFT : 0) | (m & 2 ? KM_LALT : 0) | (m & 4 ? KM_LCTRL : 0);
}

// F13 and above are F1 to F12 with modifiers, in twelves: Shift, Ctrl,
// Ctrl+Shift, Alt, Alt+Shift.
ktty_key ktty_function(int n) {
  constexpr uint32_t groups[] = {0,       KM_LSHIFT,          KM_LCTRL, KM_LCTRL | KM_LSHIFT,
                                 KM_LALT, KM_LALT | KM_LSHIFT};
  int base = (n - 1) % 12 + 1, g = (n - 1) / 12;
  if (g >= int(sizeof groups / sizeof groups[0])) return ktty_key{KTTY_NONE, 0, 0};
  if (base == KTTY_F8 && groups[g] == 0) return ktty_key{KTTY_NEXT, 0, 0};
  if (base == KTTY_F8 && groups[g] == KM_LSHIFT) return ktty_key{KTTY_PREV, 0, 0};
  if (base == KTTY_F9 && groups[g] == 0) return ktty_key{KTTY_CLOSE, 0, 0};
  return ktty_key{KTTY_KEY, VK_F1 + uint32_t(base - 1), groups[g]};
}

ktty_key ktty_named_key(const char* name) {
  if (name == nullptr) return ktty_key{KTTY_NONE, 0, 0};
  size_t n = std::strlen(name);
  if (n < 2 || name[n - 1] < '2' || name[n - 1] > '8') return ktty_key{KTTY_NONE, 0, 0};
  for (const ktty_named& k : ktty_named_keys)
    if (std::strlen(k.name) == n - 1 && std::strncmp(k.name, name, n - 1) == 0)
      return ktty_key{KTTY_KEY, k.vk, ktty_digit_mods(name[n - 1] - '0')};
  return ktty_key{KTTY_NONE, 0, 0};
}

ktty_key ktty_plain_key(int code, const char* name) {
  uint32_t vk = 0, mods = 0;
  if (code >= 32 && code <= 126 && kst_char_key(char(code), &vk, &mods))
    return ktty_key{KTTY_KEY, vk, mods};
  for (const ktty_code& c : ktty_controls)
    if (c.code == code) return ktty_key{KTTY_KEY, c.vk, c.mods};
  if (code >= 1 && code <= 26) return ktty_key{KTTY_KEY, uint32_t('A' + code - 1), KM_LCTRL};
  for (const ktty_code& c : ktty_codes)
    if (c.code == code) return ktty_key{KTTY_KEY, c.vk, c.mods};
  if (code >= KEY_F(1) && code <= KEY_F(63)) return ktty_function(code - KEY_F0);
  if (code > KEY_MAX) return ktty_named_key(name);
  return ktty_key{KTTY_NONE, 0, 0};
}

// Posts a key-down to the slot's window without waiting (ktty.h): dropped
// when KTTY_KEYS_QUEUED of the terminal's keys wait there already.
void ktty_post(int slot, uint32_t vk, uint32_t mods) {
  std::atomic<int>& queued = ktty.keys_queued[slot];
  if (queued.load() >= KTTY_KEYS_QUEUED) return;
  queued.fetch_add(1);
  if (kst_post_key(slot, vk, mods, kst_translate(vk, mods), KST_DROP) != 0) queued.fetch_sub(1);
}

// Closes the slot's window, once while a close of F9's is not yet taken;
// the keys queued before it are dropped as its thread meets them.
void ktty_close(int slot) {
  int none = 0;
  if (!ktty.closes_queued[slot].compare_exchange_strong(none, 1)) return;
  if (kst_close(slot) != 0) ktty.closes_queued[slot].store(0);
}

} // namespace

// Forwards a key to the window that has the keys, or carries out a host key.
// A change of the window that has the keys asks for a redraw, so that the
// screen shows it whatever the windows paint.
void ktty_deliver(ktty_key k) {
  int step = k.kind == KTTY_NEXT ? 1 : k.kind == KTTY_PREV ? KHOST_SLOTS - 1 : 0;
  if (ktty.ctrl_c) ktty.ctrl_c = false, ktty.pending = true;
  if (step != 0) {
    for (int s = (ktty.focus + step) % KHOST_SLOTS; s != ktty.focus; s = (s + step) % KHOST_SLOTS)
      if (ktty.frames[s].title[0] != 0) {
        ktty.focus = s;
        break;
      }
    if (ktty.focus != 0) ktty.pic = ktty.focus;
    ktty.pending = true;
    return;
  }
  if (k.kind == KTTY_CLOSE) ktty_close(ktty.focus);
  if (k.kind == KTTY_KEY) ktty_post(ktty.focus, k.vk, k.mods);
}

namespace {

// An Escape with another key ready behind it is that key with Alt; an
// Escape that opens a control sequence the terminal database does not know
// takes the sequence with it, so that its bytes are not typed.
void ktty_escape() {
  int next = getch();
  if (next == ERR) {
    ktty_deliver(ktty_plain_key(27, nullptr));
    return;
  }
  if (next == '[' || next == 'O') {
    int c = getch();
    if (c != ERR) {
      while (next == '[' && c != ERR && (c < 0x40 || c > 0x7E)) c = getch();
      return;
    }
  }
  ktty_deliver(khost_tty_key(next, keyname(next), true));
}

} // namespace

// After an Escape, F1 to F24 are their Alt forms (F49 to F72), which are
// keys, never host keys.
ktty_key khost_tty_key(int code, const char* name, bool alt) {
  if (alt && code >= KEY_F(1) && code <= KEY_F(24)) return ktty_function(code - KEY_F0 + 48);
  ktty_key k = ktty_plain_key(code, name);
  if (alt && k.kind == KTTY_KEY) k.mods |= KM_LALT;
  if (alt && k.kind != KTTY_KEY) k = ktty_key{KTTY_NONE, 0, 0};
  return k;
}

// ncurses may hold bytes it has read and not yet returned, which no poll
// of the terminal sees: a full batch asks to be called again. The first
// Ctrl+C, a key like any other here, shows its hint until the next key.
int ktty_keys() {
  for (int n = 0; n < KTTY_KEYS_BATCH; n++) {
    errno = 0;
    int code = getch();
    if (code == ERR) return errno == EIO ? -1 : 0;
    if (code == 27) {
      ktty_escape();
      continue;
    }
    ktty_deliver(khost_tty_key(code, keyname(code), false));
    if (code == 3 && !ktty.ctrl_c_told) ktty.ctrl_c = ktty.ctrl_c_told = ktty.pending = true;
  }
  return 1;
}
