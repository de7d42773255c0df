// The X11 backend's keyboard: keysyms to the host's virtual keys, the
// modifiers held, and the input method that composes dead keys.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "host/x11/kx.h"

namespace {

struct kx_vkey {
  KeySym ks;
  uint32_t vk; // host virtual-key code
};

// Keys by their unshifted keysym; the keypad by the keysym its Num Lock and
// Shift state select, as the host's virtual keys do.
constexpr kx_vkey kx_vkeys[] = {
    {XK_BackSpace, VK_BACK},
    {XK_Tab, VK_TAB},
    {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN},
    {XK_Escape, VK_ESCAPE},
    {XK_space, VK_SPACE},
    {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},
    {XK_End, VK_END},
    {XK_Home, VK_HOME},
    {XK_Left, VK_LEFT},
    {XK_Up, VK_UP},
    {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},
    {XK_Insert, VK_INSERT},
    {XK_Delete, VK_DELETE},
    {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},
    {XK_KP_End, VK_END},
    {XK_KP_Home, VK_HOME},
    {XK_KP_Left, VK_LEFT},
    {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},
    {XK_KP_Down, VK_DOWN},
    {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},
    {XK_KP_Begin, 12},
    {XK_KP_Space, VK_SPACE},
    {XK_KP_Tab, VK_TAB},
    {XK_Shift_L, 16},
    {XK_Shift_R, 16},
    {XK_Control_L, 17},
    {XK_Control_R, 17},
    {XK_Alt_L, 18},
    {XK_Alt_R, 18},
    {XK_Meta_L, 18},
    {XK_Meta_R, 18},
    {XK_ISO_Level3_Shift, 18},
    {XK_Pause, 19},
    {XK_Caps_Lock, 20},
    {XK_Print, 44},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Menu, 93},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Separator, 108},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Divide, 111},
    {XK_Num_Lock, 144},
    {XK_Scroll_Lock, 145},
    {XK_semicolon, 186},
    {XK_equal, 187},
    {XK_comma, 188},
    {XK_minus, 189},
    {XK_period, 190},
    {XK_slash, 191},
    {XK_grave, 192},
    {XK_bracketleft, 219},
    {XK_backslash, 220},
    {XK_bracketright, 221},
    {XK_apostrophe, 222},
    {XK_less, 226},
};

struct kx_range {
  KeySym first, last;
  uint32_t vk; // code of `first`
};

constexpr kx_range kx_ranges[] = {
    {XK_a, XK_z, 'A'},      {XK_A, XK_Z, 'A'},      {XK_0, XK_9, '0'},
    {XK_F1, XK_F24, VK_F1}, {XK_KP_0, XK_KP_9, 96},
};

// The virtual-key code of a key; 0 for keys the host has no code for.
uint32_t kx_vk(KeySym base, KeySym resolved) {
  KeySym k = IsKeypadKey(base) && resolved != NoSymbol ? resolved : base;
  for (const kx_range& r : kx_ranges)
    if (k >= r.first && k <= r.last) return r.vk + static_cast<uint32_t>(k - r.first);
  for (const kx_vkey& v : kx_vkeys)
    if (v.ks == k) return v.vk;
  return 0;
}

struct kx_modkey {
  KeySym ks;
  uint32_t bits;
};

constexpr kx_modkey kx_modkeys[] = {
    {XK_Shift_L, KM_LSHIFT},  {XK_Shift_R, KM_RSHIFT}, {XK_Control_L, KM_LCTRL},
    {XK_Control_R, KM_RCTRL}, {XK_Alt_L, KM_LALT},     {XK_Meta_L, KM_LALT},
    {XK_Alt_R, KM_RALT},      {XK_Meta_R, KM_RALT},    {XK_ISO_Level3_Shift, KX_ALTGR},
};

} // namespace

void kx_track(kx_win* x, KeySym ks, bool down) {
  for (const kx_modkey& m : kx_modkeys) {
    if (m.ks != ks) continue;
    if (down)
      x->held |= m.bits;
    else
      x->held &= ~m.bits;
  }
}

// The keys held when the window gains focus, whatever happened elsewhere.
void kx_resync(kx_win* x) {
  char keys[32] = {}; // stays empty when the connection fails
  XQueryKeymap(x->dpy, keys);
  x->held = 0;
  for (int kc = 8; kc < 256; kc++)
    if (keys[kc >> 3] & (1 << (kc & 7)))
      kx_track(x, XkbKeycodeToKeysym(x->dpy, static_cast<KeyCode>(kc), 0, 0), true);
}

void kx_find_numlock(kx_win* x) {
  x->numlock_mask = 0;
  KeyCode nl = XKeysymToKeycode(x->dpy, XK_Num_Lock);
  XModifierKeymap* mm = XGetModifierMapping(x->dpy);
  if (mm == nullptr) return;
  for (int i = 0; i < 8 * mm->max_keypermod; i++)
    if (nl != 0 && mm->modifiermap[i] == nl) x->numlock_mask = 1u << (i / mm->max_keypermod);
  XFreeModifiermap(mm);
}

namespace {

// AltGr counts as left Ctrl with right Alt; the locks come with the event.
uint32_t kx_state(const kx_win* x, unsigned xstate) {
  uint32_t s = x->held & ~KX_ALTGR;
  if (x->held & KX_ALTGR) s |= KM_LCTRL | KM_RALT;
  if (xstate & LockMask) s |= KM_CAPSLOCK;
  if (x->numlock_mask != 0 && (xstate & x->numlock_mask)) s |= KM_NUMLOCK;
  return s;
}

// The digit of a digit-row key: the host gives those keys the digits'
// virtual keys whatever the layout types unshifted (French AZERTY types &
// on the 1 key, the digit with Shift). NoSymbol for every other key.
KeySym kx_digit(kx_win* x, const XKeyEvent* e) {
  int group = XkbGroupForCoreState(e->state);
  for (int level = 0; level < 2; level++) {
    KeySym k = XkbKeycodeToKeysym(x->dpy, static_cast<KeyCode>(e->keycode), group, level);
    if (k >= XK_0 && k <= XK_9) return k;
  }
  return NoSymbol;
}

// The key's text through the window's input context, which composes dead
// keys with the key after them, or alone (plain); n bytes of UTF-8 in buf.
// Events the input method took were filtered out before this.
int kx_lookup(kx_win* x, XKeyEvent* e, char* buf, int size, KeySym* resolved, bool plain) {
  if (x->ic == nullptr || plain) return XLookupString(e, buf, size, resolved, nullptr);
  Status st;
  int n = Xutf8LookupString(x->ic, e, buf, size, resolved, &st);
  if (st != XLookupKeySym && st != XLookupBoth) *resolved = NoSymbol;
  return st == XLookupChars || st == XLookupBoth ? n : 0;
}

} // namespace

// A key with Alt held and no Ctrl (AltGr counts as Ctrl) is a system key.
// A composed character comes as a key-press of keycode 0: it has no
// virtual key, only its text. Plain: the key looked up alone, without the
// input method.
void kx_key_press(kx_win* x, XKeyEvent* e, khmsg* m, bool plain) {
  char buf[16];
  KeySym resolved = NoSymbol;
  int n = kx_lookup(x, e, buf, sizeof buf, &resolved, plain);
  KeySym base = XLookupKeysym(e, 0);
  kx_track(x, base, true);
  x->text = n == 1 && buf[0] >= 32 && buf[0] <= 126 ? static_cast<uint32_t>(buf[0]) : 0;
  // With a Ctrl key held the host types control characters, never text
  // (Xlib would still give digits and punctuation), except Ctrl+Space,
  // which types a space.
  if (x->held & (KM_LCTRL | KM_RCTRL)) x->text = 0;
  uint32_t s = kx_state(x, e->state);
  bool alt = (s & (KM_LALT | KM_RALT)) != 0, ctrl = (s & (KM_LCTRL | KM_RCTRL)) != 0;
  if (ctrl && !alt && (s & (KM_LSHIFT | KM_RSHIFT)) == 0 && base == XK_space) x->text = ' ';
  KeySym digit = e->keycode != 0 ? kx_digit(x, e) : NoSymbol;
  uint32_t vk =
      digit != NoSymbol ? '0' + static_cast<uint32_t>(digit - XK_0) : kx_vk(base, resolved);
  *m = khmsg{kx_handle(x), alt && !ctrl ? KH_SYSKEYDOWN : KH_KEYDOWN, vk, s};
}

namespace {

// The character a dead key types on its own (what it composes with Space
// into), or 0 when that is none of 32..126.
struct kx_accent {
  KeySym dead;
  uint32_t c;
};

constexpr kx_accent kx_accents[] = {
    {XK_dead_grave, '`'}, {XK_dead_acute, '\''},    {XK_dead_circumflex, '^'},
    {XK_dead_tilde, '~'}, {XK_dead_diaeresis, '"'},
};

uint32_t kx_accent_of(KeySym dead) {
  for (const kx_accent& a : kx_accents)
    if (a.dead == dead) return a.c;
  return 0;
}

// The dead keysyms, XK_dead_grave to the last of their block.
bool kx_is_dead(KeySym k) {
  return k >= XK_dead_grave && k <= 0xFE9F;
}

// The key's keysym with its Shift level, looked up alone.
KeySym kx_keysym(XKeyEvent* e) {
  char buf[16];
  KeySym k = NoSymbol;
  XLookupString(e, buf, sizeof buf, &k, nullptr);
  return k;
}

// The input method composed the key it took: it puts the result back in
// front of the queue as a key-press of keycode 0.
bool kx_composed_waits(kx_win* x) {
  if (XEventsQueued(x->dpy, QueuedAlready) == 0) return false;
  XEvent next;
  XPeekEvent(x->dpy, &next);
  return next.type == KeyPress && next.xkey.keycode == 0;
}

// A dead key that composes with nothing types its own character first, as
// on Windows: the key after it comes looked up alone, with the accent ahead
// of its text (a second dead key gives its own accent as the text).
void kx_uncomposed(kx_win* x, XKeyEvent* e, KeySym dead, KeySym ks, khmsg* m) {
  kx_key_press(x, e, m, true);
  if (kx_is_dead(ks)) x->text = kx_accent_of(ks);
  x->accent = kx_accent_of(dead);
}

// The key after a dead key that the input method holds. Modifiers pass
// through it and keep the dead key waiting; a second dead key is not given
// to it (it would compose the two into one accent), and its state is reset.
bool kx_after_dead(kx_win* x, XKeyEvent* e, KeySym ks, khmsg* m) {
  KeySym dead = x->dead;
  if (IsModifierKey(ks)) {
    if (XFilterEvent(reinterpret_cast<XEvent*>(e), None)) return false;
    kx_key_press(x, e, m, false);
    return true;
  }
  x->dead = NoSymbol;
  if (kx_is_dead(ks)) {
    char* rest = Xutf8ResetIC(x->ic);
    if (rest != nullptr) XFree(rest);
    kx_uncomposed(x, e, dead, ks, m);
    return true;
  }
  if (!XFilterEvent(reinterpret_cast<XEvent*>(e), None)) {
    kx_key_press(x, e, m, false);
    return true;
  }
  if (kx_composed_waits(x)) return false;
  kx_uncomposed(x, e, dead, ks, m);
  return true;
}

} // namespace

bool kx_key_event(kx_win* x, XKeyEvent* e, khmsg* m) {
  if (x->ic == nullptr || e->keycode == 0) {
    if (x->ic != nullptr && XFilterEvent(reinterpret_cast<XEvent*>(e), None)) return false;
    kx_key_press(x, e, m, false);
    return true;
  }
  KeySym ks = kx_keysym(e);
  if (x->dead != NoSymbol) return kx_after_dead(x, e, ks, m);
  if (XFilterEvent(reinterpret_cast<XEvent*>(e), None)) {
    if (kx_is_dead(ks)) x->dead = ks;
    return false;
  }
  kx_key_press(x, e, m, false);
  return true;
}

// Dead keys and compose sequences go through the locale's input method, as
// in every X client; without one, keys are looked up one at a time. Opened
// when the window first gets the keyboard: reading a UTF-8 locale's compose
// table takes about 15 ms, which a window that is never typed into is spared.
void kx_im_open(kx_win* x) {
  x->im_tried = true;
  x->im = XOpenIM(x->dpy, nullptr, nullptr, nullptr);
  if (x->im == nullptr) return;
  x->ic = XCreateIC(x->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                    x->win, XNFocusWindow, x->win, nullptr);
  long filter = 0;
  if (x->ic != nullptr && XGetICValues(x->ic, XNFilterEvents, &filter, nullptr) == nullptr) {
    XSelectInput(x->dpy, x->win, KX_EVENTS | filter);
    return;
  }
  if (x->ic != nullptr) XDestroyIC(x->ic);
  x->ic = nullptr;
  XCloseIM(x->im);
  x->im = nullptr;
}

void kx_im_close(kx_win* x) {
  if (x->ic != nullptr) XDestroyIC(x->ic);
  if (x->im != nullptr) XCloseIM(x->im);
  x->ic = nullptr;
  x->im = nullptr;
}
