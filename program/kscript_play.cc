// The script driver: plays a parsed script as the user, on a host thread of
// its own, through the backend's driver (khost_ops.driver). It looks at
// windows by polling their last painted frames, so it never touches a window
// record and never races the kernel thread; it ends the program itself when
// the script is done.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display/kwin.h"
#include "host/kfatal.h"
#include "host/khost.h"
#include "host/khost_os.h"
#include "host/kpng.h"
#include "host/store/kstore.h"
#include "instruments/kpace.h"
#include "program/kscreen.h"
#include "program/kscript.h"
#include "program/kview.h"

namespace {

constexpr int32_t KSCRIPT_TEXT_CAP = 1 << 17; // decoded text of the largest frame, NUL included

// The driver's frame and its decoded text; the driver thread alone uses them.
uint32_t kscript_pix[KSCRIPT_FRAME];
char kscript_txt[KSCRIPT_TEXT_CAP];
int32_t kscript_w, kscript_h;

// The message quotes the script's titles and texts: one line, printable.
__attribute__((format(printf, 2, 3))) int kscript_fail(const kscmd* c, const char* fmt, ...) {
  static char msg[KSCRIPT_LINE + KSCRIPT_ERR]; // the script thread's alone
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  kscript_printable(msg);
  fprintf(stderr, "kolvar6r: script line %d: %s\n", c->line, msg);
  return KSCRIPT_FAILED;
}

const char* kscript_title_of(const kscript* s, const kscmd* c) {
  return c->title == KSCRIPT_CONSOLE ? "#0" : s->pool + c->title;
}

// The slot of the live window a title names: "#N" is the window whose title
// begins with "#N ", anything else the window with exactly that title.
int kscript_slot(const char* t) {
  int32_t i = 1;
  while (t[0] == '#' && t[i] >= '0' && t[i] <= '9' && i < 8) i++;
  if (t[0] != '#' || i == 1 || t[i] != 0) return khost->driver->find(t);
  char prefix[12];
  snprintf(prefix, sizeof prefix, "%s ", t);
  return khost->driver->find_prefix(prefix);
}

// Copies the window's last painted frame; the number of paints so far.
int64_t kscript_grab(int slot) {
  return khost->driver->frame(slot, kscript_pix, KSCRIPT_FRAME, &kscript_w, &kscript_h);
}

void kscript_list_windows() {
  fprintf(stderr, "  windows open:");
  int n = 0;
  for (int i = 0; i < KHOST_SLOTS; i++) {
    char t[KWIN_TITLE];
    khost->driver->title(i, t);
    if (t[0] != 0) fprintf(stderr, " \"%s\"", t), n++;
  }
  fputs(n ? "\n" : " none\n", stderr);
}

// Waits up to KSCRIPT_FIND_MS for the window the command names (and, when
// painted is set, for its first paint). Its slot, or -1 after reporting.
int kscript_window(const kscript* s, const kscmd* c, bool painted) {
  const char* t = kscript_title_of(s, c);
  int64_t end = khost_mono_ms() + KSCRIPT_FIND_MS;
  int slot;
  while (true) {
    slot = kscript_slot(t);
    if (slot >= 0 && (!painted || kscript_grab(slot) > 0)) return slot;
    if (khost_mono_ms() >= end) break;
    khost_sleep_ms(KSCRIPT_POLL_MS);
  }
  if (slot >= 0)
    kscript_fail(c, "window \"%s\" not painted after %d ms", t, KSCRIPT_FIND_MS);
  else
    kscript_fail(c, "no window \"%s\" after %d ms", t, KSCRIPT_FIND_MS);
  kscript_list_windows();
  return -1;
}

// Decodes the frame last grabbed; false when it does not fit.
bool kscript_decode() {
  if (static_cast<int64_t>(kscript_w) * kscript_h > KSCRIPT_FRAME) return false;
  int32_t n = kscreen_text(kscript_pix, kscript_w, kscript_h, kscript_txt, KSCRIPT_TEXT_CAP);
  return n < KSCRIPT_TEXT_CAP;
}

int kscript_too_large(const kscript* s, const kscmd* c) {
  return kscript_fail(c, "window \"%s\" is too large (%d x %d) to read", kscript_title_of(s, c),
                      kscript_w, kscript_h);
}

// One key: its down and the character the host makes of it.
int kscript_press(const kscript* s, const kscmd* c, int slot, uint32_t vk, uint32_t mods) {
  if (khost->driver->key(slot, vk, mods) != 0)
    return kscript_fail(c, "window \"%s\" is gone", kscript_title_of(s, c));
  khost_sleep_ms(KSCRIPT_KEY_MS);
  return KSCRIPT_OK;
}

// The key that types one byte of text.
bool kscript_char_key(char ch, uint32_t* vk, uint32_t* mods) {
  *mods = 0;
  switch (ch) {
  case '\n': *vk = VK_RETURN; return true;
  case '\b': *vk = VK_BACK; return true;
  case '\t': *vk = VK_TAB; return true;
  case 27: *vk = VK_ESCAPE; return true;
  default: return kst_char_key(ch, vk, mods) != 0;
  }
}

int kscript_do_type(const kscript* s, const kscmd* c) {
  int slot = kscript_window(s, c, false);
  if (slot < 0) return KSCRIPT_FAILED;
  for (const char* p = s->pool + c->text; *p != 0; p++) {
    uint32_t vk, mods;
    if (!kscript_char_key(*p, &vk, &mods)) return kscript_fail(c, "no key types '%c'", *p);
    if (kscript_press(s, c, slot, vk, mods) != KSCRIPT_OK) return KSCRIPT_FAILED;
  }
  return KSCRIPT_OK;
}

int kscript_do_key(const kscript* s, const kscmd* c) {
  int slot = kscript_window(s, c, false);
  return slot < 0 ? KSCRIPT_FAILED : kscript_press(s, c, slot, c->vk, c->mods);
}

int kscript_do_wait(const kscript*, const kscmd* c) {
  khost_sleep_ms(c->ms);
  return KSCRIPT_OK;
}

int kscript_do_close(const kscript* s, const kscmd* c) {
  int slot = kscript_window(s, c, false);
  if (slot < 0) return KSCRIPT_FAILED;
  if (khost->driver->close(slot) != 0)
    return kscript_fail(c, "window \"%s\" is gone", kscript_title_of(s, c));
  return KSCRIPT_OK;
}

int kscript_do_shot(const kscript* s, const kscmd* c) {
  if (kscript_window(s, c, true) < 0) return KSCRIPT_FAILED;
  if (static_cast<int64_t>(kscript_w) * kscript_h > KSCRIPT_FRAME) return kscript_too_large(s, c);
  char err[KSCRIPT_ERR];
  const char* file = s->pool + c->text;
  if (kscript_png(file, kscript_pix, kscript_w, kscript_h, err, sizeof err) != 0)
    return kscript_fail(c, "%s", err);
  return KSCRIPT_OK;
}

int kscript_do_text(const kscript* s, const kscmd* c) {
  if (kscript_window(s, c, true) < 0) return KSCRIPT_FAILED;
  if (!kscript_decode()) return kscript_too_large(s, c);
  if (fputs(kscript_txt, stdout) < 0 || fflush(stdout) != 0)
    return kscript_fail(c, "cannot write the text of \"%s\" to standard output: %s",
                        kscript_title_of(s, c), strerror(errno));
  return KSCRIPT_OK;
}

int kscript_do_expect(const kscript* s, const kscmd* c) {
  int slot = kscript_window(s, c, true);
  if (slot < 0) return KSCRIPT_FAILED;
  const char* want = s->pool + c->text;
  int64_t end = khost_mono_ms() + c->ms;
  while (true) {
    kscript_grab(slot);
    if (!kscript_decode()) return kscript_too_large(s, c);
    if (strstr(kscript_txt, want) != nullptr) return KSCRIPT_OK;
    if (khost_mono_ms() >= end) break;
    khost_sleep_ms(KSCRIPT_POLL_MS);
  }
  kscript_fail(c, "expected \"%s\" in window \"%s\" within %d ms; it shows:", want,
               kscript_title_of(s, c), c->ms);
  fputs(kscript_txt, stderr);
  return KSCRIPT_FAILED;
}

// After a control of time, what the script reads next is the present:
// the kernel thread has taken the control in (held again after a pause or
// a step, past its gate after the others) and an open view has every
// record up to then and a picture painted of them. A kernel thread that
// does not get there within the bound is stuck in one step, which the
// script reports.
int kscript_settled(const kscmd* c) {
  if (!kpace_settle(KSCRIPT_STEP_MS))
    return kscript_fail(c, "time control was not taken in within %d ms", KSCRIPT_STEP_MS);
  if (!kview_sync(KSCRIPT_FIND_MS))
    return kscript_fail(c, "the scheduler view did not open within %d ms", KSCRIPT_FIND_MS);
  return KSCRIPT_OK;
}

int kscript_do_pause(const kscript*, const kscmd* c) {
  kpace_pause(KPACE_SCRIPT);
  return kscript_settled(c);
}

int kscript_do_step(const kscript*, const kscmd* c) {
  kpace_step(KPACE_SCRIPT);
  if (!kpace_settle(KSCRIPT_STEP_MS))
    return kscript_fail(c, "the step was not taken within %d ms", KSCRIPT_STEP_MS);
  return kscript_settled(c);
}

int kscript_do_slow(const kscript*, const kscmd* c) {
  kpace_slow(c->ms, KPACE_SCRIPT);
  return kscript_settled(c);
}

int kscript_do_resume(const kscript*, const kscmd* c) {
  kpace_run(KPACE_SCRIPT);
  return kscript_settled(c);
}

int kscript_do_view(const kscript*, const kscmd* c) {
  kview_open();
  return kscript_settled(c);
}

// The caption goes to standard output too, where a headless run's reader
// (and a learner who started the program from a shell) sees it; not in
// the terminal, whose screen standard output is.
int kscript_do_say(const kscript* s, const kscmd* c) {
  const char* t = s->pool + c->text;
  kview_say(t);
  if (khost->screen_is_stdout) return kscript_settled(c);
  if (fprintf(stdout, "%s\n", t) < 0 || fflush(stdout) != 0)
    return kscript_fail(c, "cannot write the caption to standard output: %s", strerror(errno));
  return kscript_settled(c);
}

// Nobody presses Space in a headless run: it goes on at once.
int kscript_do_hold(const kscript*, const kscmd* c) {
  if (!khost->watched) return KSCRIPT_OK;
  kview_hold();
  return kscript_settled(c);
}

using kscript_do = int (*)(const kscript* s, const kscmd* c);

// Indexed by KSC_*.
const kscript_do kscript_ops[] = {
    nullptr,         kscript_do_type,   kscript_do_key,    kscript_do_wait,  kscript_do_close,
    kscript_do_shot, kscript_do_text,   kscript_do_expect, kscript_do_pause, kscript_do_step,
    kscript_do_slow, kscript_do_resume, kscript_do_view,   kscript_do_say,   kscript_do_hold,
};
static_assert(sizeof kscript_ops / sizeof kscript_ops[0] == KSC_HOLD + 1);

void* kscript_thread(void* arg) {
  kexit(kscript_play(static_cast<const kscript*>(arg)));
}

} // namespace

// Time the script held is released at its end, however it ends.
int kscript_play(const kscript* s) {
  int st = KSCRIPT_OK;
  for (int32_t i = 0; i < s->n && st == KSCRIPT_OK; i++)
    st = kscript_ops[s->cmd[i].op](s, &s->cmd[i]);
  kpace_release();
  return st;
}

int kscript_start(const kscript* s) {
  return khost_detached(kscript_thread, const_cast<kscript*>(s)) == 0 ? 0 : -1;
}

static_assert(KSCRIPT_FRAME <= KPNG_MAX);

int kscript_png(const char* path, const uint32_t* pix, int32_t w, int32_t h, char* err,
                int32_t cap) {
  return kpng_write(path, pix, w, h, err, cap);
}
