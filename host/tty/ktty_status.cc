// The terminal backend's status line: the open windows by name, the one
// that has the keys inverted, and the host keys with the way out. The
// keys are never cut: the longest of their forms beside which every name
// fits whole is taken; else the longest beside which the names, cut alike,
// keep KTTY_NAME_MIN characters; else the longest beside which their
// numbers fit; only where even the numbers do not fit beside the shortest
// are windows left out, the one with the keys last.
#include <cstdio>
#include <cstring>

#include "host/tty/ktty.h"

namespace {

// The host keys, longest first; the last fits 40 columns beside four
// windows' numbers.
constexpr const char* ktty_keys_forms[] = {
    "   F8 next window  Shift+F8 previous  F9 close it  type exit to leave",
    "   F8 next  Shift+F8 previous  F9 close  exit leaves",
    "  F8 next  F9 close  exit leaves",
    " F8 next F9 close exit",
};
constexpr int KTTY_KEYS_FORMS = int(sizeof ktty_keys_forms / sizeof ktty_keys_forms[0]);
constexpr int KTTY_NAME_MIN = 10; // a name cut to this still reads: "#1 monitor"
constexpr char ktty_ctrl_c_hint[] = "Ctrl+C is a key here: type exit to leave";

struct ktty_name {
  int slot;
  char text[KHOST_TITLE];
  int len;     // of text
  int num_len; // of its "#N", the least it is shortened to
};

int ktty_names(ktty_name* names) {
  int n = 0;
  for (int s = 0; s < KHOST_SLOTS; s++) {
    if (ktty.frames[s].title[0] == 0) continue;
    ktty_name& m = names[n++];
    m.slot = s;
    ktty_short(ktty.frames[s].title, m.text);
    m.len = int(std::strlen(m.text));
    const char* blank = std::strchr(m.text, ' ');
    m.num_len = blank != nullptr ? int(blank - m.text) : m.len;
  }
  return n;
}

// Columns the names take, each cut to at most `most`, two blanks between.
int ktty_names_width(const ktty_name* names, int n, int most) {
  int w = 0;
  for (int i = 0; i < n; i++) {
    int len = names[i].len < most ? names[i].len : most;
    w += (len > names[i].num_len ? len : names[i].num_len) + (i > 0 ? 2 : 0);
  }
  return w;
}

// The longest cut that fits `room`: KHOST_TITLE when none is needed, 0
// when not even the numbers fit.
int ktty_cut(const ktty_name* names, int n, int room) {
  for (int most = KHOST_TITLE; most > 0; most--)
    if (ktty_names_width(names, n, most) <= room) return most;
  return 0;
}

// Leaves out windows from the end, the one with the keys kept, until the
// numbers fit `room`.
int ktty_drop(ktty_name* names, int n, int room) {
  while (n > 1 && ktty_cut(names, n, room) == 0) {
    int out = n - 1;
    if (names[out].slot == ktty.focus) out = n - 2;
    for (int i = out; i + 1 < n; i++) names[i] = names[i + 1];
    n--;
  }
  return n;
}

} // namespace

void ktty_short(const char* title, char* out) {
  std::snprintf(out, KHOST_TITLE, "%s", title);
  char* paren = std::strstr(out, " (");
  if (paren != nullptr) *paren = 0;
}

void ktty_status() {
  int y = ktty.rows - 1, x = 0;
  ktty_fill(0, y, ktty.cols, 1, KTTY_BAR_INK, KTTY_BAR_BACK);
  if (ktty.ctrl_c) {
    ktty_text(0, y, ktty.cols, ktty_ctrl_c_hint, KTTY_BAR_KEYS, KTTY_BAR_KEYS_BACK);
    return;
  }
  ktty_name names[KHOST_SLOTS];
  int n = ktty_names(names), form = -1, most = 0;
  for (int least : {KHOST_TITLE, KTTY_NAME_MIN, 1})
    for (int f = 0; form < 0 && f < KTTY_KEYS_FORMS; f++) {
      int cut = ktty_cut(names, n, ktty.cols - 1 - int(std::strlen(ktty_keys_forms[f])));
      if (cut >= least) form = f, most = cut;
    }
  if (form < 0) form = KTTY_KEYS_FORMS - 1;
  if (most == 0) {
    int room = ktty.cols - 1 - int(std::strlen(ktty_keys_forms[form]));
    n = ktty_drop(names, n, room);
    most = ktty_cut(names, n, room);
  }
  const char* keys = ktty_keys_forms[form];
  int end = ktty.cols - 1 - int(std::strlen(keys)); // the last cell is never written
  for (int i = 0; i < n; i++) {
    const ktty_name& m = names[i];
    int len = m.len < most ? m.len : most;
    if (len < m.num_len) len = m.num_len;
    char cut[KHOST_TITLE];
    std::snprintf(cut, sizeof cut, "%.*s", len, m.text);
    if (i > 0) x = ktty_text(x, y, end, "  ", KTTY_BAR_INK, KTTY_BAR_BACK);
    bool has_keys = m.slot == ktty.focus;
    x = ktty_text(x, y, end, cut, has_keys ? KTTY_BAR_KEYS : KTTY_BAR_INK,
                  has_keys ? KTTY_BAR_KEYS_BACK : KTTY_BAR_BACK);
  }
  ktty_text(x, y, ktty.cols, keys, KTTY_BAR_INK, KTTY_BAR_BACK);
}
