// The script parser. A script is one command a line; blank lines and lines
// whose first non-blank character is '#' are skipped. Arguments are bare
// words (any run of non-blank bytes without a quote) or double-quoted
// strings with the escapes \n \b \t \e \" \\; an '@' may stand right before a
// string (@"#2 mandel"), which is how type names a window. Every line is
// checked here, so that a script that starts to play can fail only on what
// the screen shows.
#include "program/kscript.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "display/kwin.h"
#include "instruments/kpace.h"
#include "program/kview_draw.h"

namespace {

constexpr int KSCRIPT_TOKS = 5; // the command word, at most 3 arguments, and one too many

// One line split into tokens, each decoded and NUL-terminated in buf.
struct kline {
  int32_t no;                    // line number, from 1
  int32_t n;                     // tokens, the command word included
  const char* tok[KSCRIPT_TOKS]; // into buf
  int32_t len[KSCRIPT_TOKS];     // decoded bytes of each token
  char buf[KSCRIPT_LINE + KSCRIPT_TOKS];
};

// Messages quote the script's decoded tokens, which may hold the bytes of
// escapes (\n, \e, ...) and any byte from 0x80 up.
__attribute__((format(printf, 3, 4))) int kscript_err(char* err, int32_t cap, const char* fmt,
                                                      ...) {
  va_list ap;
  va_start(ap, fmt);
  if (cap > 0) vsnprintf(err, static_cast<size_t>(cap), fmt, ap);
  va_end(ap);
  if (cap > 0) kscript_printable(err);
  return -1;
}

bool kscript_blank(char c) {
  return c == ' ' || c == '\t';
}

// The byte an escape stands for; 0 for an escape that is not one.
char kscript_escape(char c) {
  switch (c) {
  case 'n': return '\n';
  case 'b': return '\b';
  case 't': return '\t';
  case 'e': return 27;
  case '"': return '"';
  case '\\': return '\\';
  default: return 0;
  }
}

// Decodes the quoted string at *p (on its opening quote) into out; *p ends
// after the closing quote. Returns the decoded length or -1.
int32_t kscript_quoted(const char** p, const char* end, char* out, char* err, int32_t cap) {
  const char* q = *p + 1;
  int32_t n = 0;
  for (; q < end && *q != '"'; q++) {
    char c = *q;
    if (c == '\\') {
      if (++q == end) break;
      c = kscript_escape(*q);
      if (c == 0) return kscript_err(err, cap, "bad escape \\%c in a string", *q);
    }
    out[n++] = c;
  }
  if (q == end) return kscript_err(err, cap, "unterminated string");
  *p = q + 1;
  if (*p < end && !kscript_blank(**p)) return kscript_err(err, cap, "text right after a string");
  return n;
}

// Copies the bare word at *p into out; *p ends on the blank after it.
int32_t kscript_word(const char** p, const char* end, char* out, char* err, int32_t cap) {
  int32_t n = 0;
  for (; *p < end && !kscript_blank(**p); ++*p) {
    if (**p == '"') return kscript_err(err, cap, "quote inside a word; quote the whole argument");
    out[n++] = **p;
  }
  return n;
}

// Rejects bytes that have no business in a line of text.
int kscript_clean(const char* p, const char* end, char* err, int32_t cap) {
  for (; p < end; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 32 && c != '\t') || c == 127)
      return kscript_err(err, cap, "control character 0x%02x in the line", c);
  }
  return 0;
}

// Splits [p, end) into at most KSCRIPT_TOKS tokens. The caller has checked
// that the line is at most KSCRIPT_LINE bytes; no token decodes to more bytes
// than it takes in the line, so buf holds them all with their NULs.
int kscript_split(const char* p, const char* end, kline* l, char* err, int32_t cap) {
  char* out = l->buf;
  l->n = 0;
  while (true) {
    while (p < end && kscript_blank(*p)) p++;
    if (p == end || l->n == KSCRIPT_TOKS) return 0;
    int32_t at = *p == '@' && end - p > 1 && p[1] == '"'; // @"TITLE": a quoted title
    if (at) *out = *p++;
    int32_t n = *p == '"' ? kscript_quoted(&p, end, out + at, err, cap)
                          : kscript_word(&p, end, out, err, cap);
    if (n < 0) return -1;
    n += at;
    out[n] = 0;
    l->tok[l->n] = out;
    l->len[l->n++] = n;
    out += n + 1;
  }
}

// Keeps a string in the pool; its offset, or -1 when the pool is full.
int32_t kscript_keep(kscript* s, const char* str, int32_t len, char* err, int32_t cap) {
  if (len + 1 > KSCRIPT_POOL - s->used)
    return kscript_err(err, cap, "script text too long (at most %d bytes of arguments)",
                       KSCRIPT_POOL);
  int32_t at = s->used;
  memcpy(s->pool + at, str, static_cast<size_t>(len));
  s->pool[at + len] = 0;
  s->used += len + 1;
  return at;
}

// A decimal count of milliseconds, 0..2147483647.
int kscript_num(const char* t, int32_t* out, char* err, int32_t cap) {
  int64_t v = 0;
  int32_t i = 0;
  for (; t[i] >= '0' && t[i] <= '9' && v <= INT32_MAX; i++) v = v * 10 + (t[i] - '0');
  if (i == 0 || t[i] != 0 || v > INT32_MAX)
    return kscript_err(err, cap, "bad number \"%s\" (milliseconds, 0 to 2147483647)", t);
  *out = static_cast<int32_t>(v);
  return 0;
}

// A window title argument; an '@' in front (the form type needs) is dropped.
int kscript_title(kscript* s, kscmd* c, const char* t, int32_t len, char* err, int32_t cap) {
  if (t[0] == '@') t++, len--;
  if (len == 0) return kscript_err(err, cap, "empty window title");
  c->title = kscript_keep(s, t, len, err, cap);
  return c->title < 0 ? -1 : 0;
}

int kscript_text(kscript* s, kscmd* c, const char* t, int32_t len, char* err, int32_t cap) {
  c->text = kscript_keep(s, t, len, err, cap);
  return c->text < 0 ? -1 : 0;
}

// Text to type: printable ASCII and the four keys its escapes name.
int kscript_typeable(const char* t, int32_t len, char* err, int32_t cap) {
  for (int32_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    bool ok = (c >= 32 && c <= 126) || c == '\n' || c == '\b' || c == '\t' || c == 27;
    if (!ok) return kscript_err(err, cap, "no key types the byte 0x%02x", c);
  }
  return 0;
}

// Key names, compared without regard to case.
struct kscript_name {
  const char* name;
  uint32_t code; // virtual-key code, or KM_* bits for a modifier
};

const kscript_name kscript_keys[] = {
    {"left", VK_LEFT},  {"right", VK_RIGHT}, {"up", VK_UP},        {"down", VK_DOWN},
    {"pgup", VK_PRIOR}, {"pgdn", VK_NEXT},   {"home", VK_HOME},    {"end", VK_END},
    {"ins", VK_INSERT}, {"del", VK_DELETE},  {"enter", VK_RETURN}, {"backspace", VK_BACK},
    {"tab", VK_TAB},    {"esc", VK_ESCAPE},  {"space", VK_SPACE},
};

const kscript_name kscript_mods[] = {
    {"shift", KM_LSHIFT},      {"lshift", KM_LSHIFT},
    {"rshift", KM_RSHIFT},     {"ctrl", KM_LCTRL},
    {"lctrl", KM_LCTRL},       {"rctrl", KM_RCTRL},
    {"alt", KM_LALT},          {"lalt", KM_LALT},
    {"ralt", KM_RALT},         {"altgr", KM_LCTRL | KM_RALT},
    {"capslock", KM_CAPSLOCK}, {"numlock", KM_NUMLOCK},
};

char kscript_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether [p, p + n) spells name, ignoring case.
bool kscript_is(const char* p, int32_t n, const char* name) {
  int32_t i = 0;
  for (; i < n && name[i] != 0; i++)
    if (kscript_lower(p[i]) != name[i]) return false;
  return i == n && name[i] == 0;
}

// Looks [p, p + n) up in a table; 0 when it is not there.
uint32_t kscript_lookup(const kscript_name* t, int32_t cnt, const char* p, int32_t n) {
  for (int32_t i = 0; i < cnt; i++)
    if (kscript_is(p, n, t[i].name)) return t[i].code;
  return 0;
}

// The virtual-key code of a key name: the table, f1..f12, a letter or a digit.
uint32_t kscript_vk(const char* p, int32_t n) {
  uint32_t vk = kscript_lookup(kscript_keys, sizeof kscript_keys / sizeof kscript_keys[0], p, n);
  if (vk != 0) return vk;
  char c = kscript_lower(p[0]);
  if (n == 1 && c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 'A');
  if (n == 1 && c >= '0' && c <= '9') return static_cast<uint32_t>(c);
  bool f = n >= 2 && n <= 3 && c == 'f' && p[1] >= '1' && p[1] <= '9';
  if (!f || (n == 3 && (p[1] != '1' || p[2] < '0' || p[2] > '2'))) return 0;
  return VK_F1 + static_cast<uint32_t>(n == 2 ? p[1] - '1' : 9 + p[2] - '0');
}

// A key spec: modifiers and one key joined with '+'.
int kscript_spec(kscmd* c, const char* t, char* err, int32_t cap) {
  c->mods = 0;
  while (true) {
    const char* plus = strchr(t, '+');
    int32_t n = plus ? static_cast<int32_t>(plus - t) : static_cast<int32_t>(strlen(t));
    if (n == 0) return kscript_err(err, cap, "bad key spec: an empty part before or after '+'");
    if (plus == nullptr) {
      c->vk = kscript_vk(t, n);
      if (c->vk == 0) return kscript_err(err, cap, "bad key \"%s\"", t);
      return 0;
    }
    uint32_t m = kscript_lookup(kscript_mods, sizeof kscript_mods / sizeof kscript_mods[0], t, n);
    if (m == 0) return kscript_err(err, cap, "bad modifier \"%.*s\"", n, t);
    c->mods |= m;
    t = plus + 1;
  }
}

// Argument handling of each command. l->tok[1..] are the arguments; the
// count has been checked against the command's table entry.
using kscript_fill = int (*)(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap);

int kscript_fill_type(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap) {
  int32_t a = 1;
  if (l->n == 3) {
    if (l->tok[1][0] != '@')
      return kscript_err(err, cap, "extra argument \"%s\"; quote text that has blanks", l->tok[2]);
    if (kscript_title(s, c, l->tok[1], l->len[1], err, cap)) return -1;
    a = 2;
  }
  if (kscript_typeable(l->tok[a], l->len[a], err, cap)) return -1;
  return kscript_text(s, c, l->tok[a], l->len[a], err, cap);
}

int kscript_fill_key(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap) {
  if (kscript_spec(c, l->tok[1], err, cap)) return -1;
  return l->n == 3 ? kscript_title(s, c, l->tok[2], l->len[2], err, cap) : 0;
}

int kscript_fill_wait(kscript*, kscmd* c, const kline* l, char* err, int32_t cap) {
  return kscript_num(l->tok[1], &c->ms, err, cap);
}

int kscript_fill_title(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap) {
  return kscript_title(s, c, l->tok[1], l->len[1], err, cap);
}

int kscript_fill_shot(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap) {
  if (kscript_title(s, c, l->tok[1], l->len[1], err, cap)) return -1;
  if (l->len[2] == 0) return kscript_err(err, cap, "empty file name");
  return kscript_text(s, c, l->tok[2], l->len[2], err, cap);
}

int kscript_fill_expect(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap) {
  c->ms = KSCRIPT_EXPECT_MS;
  if (l->n == 4 && kscript_num(l->tok[3], &c->ms, err, cap)) return -1;
  if (kscript_title(s, c, l->tok[1], l->len[1], err, cap)) return -1;
  return kscript_text(s, c, l->tok[2], l->len[2], err, cap);
}

// A factor, not a time: a whole number 1..KPACE_SLOW_MAX (slow 2.5 is no factor).
int kscript_fill_slow(kscript*, kscmd* c, const kline* l, char* err, int32_t cap) {
  const char* t = l->tok[1];
  int32_t n = 0, i = 0;
  for (; t[i] >= '0' && t[i] <= '9' && n <= KPACE_SLOW_MAX; i++) n = n * 10 + (t[i] - '0');
  if (i == 0 || t[i] != 0 || n < 1 || n > KPACE_SLOW_MAX)
    return kscript_err(err, cap, "slow takes a factor, a whole number from 1 to %d, not \"%s\"",
                       KPACE_SLOW_MAX, t);
  c->ms = n;
  return 0;
}

// A caption: printable ASCII, one row of the view.
int kscript_fill_say(kscript* s, kscmd* c, const kline* l, char* err, int32_t cap) {
  for (int32_t i = 0; i < l->len[1]; i++) {
    unsigned char ch = static_cast<unsigned char>(l->tok[1][i]);
    if (ch < 32 || ch > 126)
      return kscript_err(err, cap, "say shows printable text only, not 0x%02x", ch);
  }
  if (l->len[1] > KVIEW_CAPTION)
    return kscript_err(err, cap, "say shows at most %d characters, not %d", KVIEW_CAPTION,
                       l->len[1]);
  return kscript_text(s, c, l->tok[1], l->len[1], err, cap);
}

int kscript_fill_none(kscript*, kscmd*, const kline*, char*, int32_t) {
  return 0;
}

struct kscript_def {
  const char* word;
  uint8_t op;
  int8_t min, max; // arguments
  kscript_fill fill;
  const char* usage;
};

const kscript_def kscript_defs[] = {
    {"type", KSC_TYPE, 1, 2, kscript_fill_type, "type [@TITLE] TEXT"},
    {"key", KSC_KEY, 1, 2, kscript_fill_key, "key SPEC [TITLE]"},
    {"wait", KSC_WAIT, 1, 1, kscript_fill_wait, "wait MS"},
    {"close", KSC_CLOSE, 1, 1, kscript_fill_title, "close TITLE"},
    {"shot", KSC_SHOT, 2, 2, kscript_fill_shot, "shot TITLE FILE"},
    {"text", KSC_TEXT, 1, 1, kscript_fill_title, "text TITLE"},
    {"expect", KSC_EXPECT, 2, 3, kscript_fill_expect, "expect TITLE TEXT [MS]"},
    {"pause", KSC_PAUSE, 0, 0, kscript_fill_none, "pause"},
    {"step", KSC_STEP, 0, 0, kscript_fill_none, "step"},
    {"slow", KSC_SLOW, 1, 1, kscript_fill_slow, "slow N"},
    {"resume", KSC_RESUME, 0, 0, kscript_fill_none, "resume"},
    {"view", KSC_VIEW, 0, 0, kscript_fill_none, "view"},
    {"say", KSC_SAY, 1, 1, kscript_fill_say, "say TEXT"},
    {"hold", KSC_HOLD, 0, 0, kscript_fill_none, "hold"},
};

const kscript_def* kscript_find(const char* word) {
  for (const kscript_def& d : kscript_defs)
    if (strcmp(d.word, word) == 0) return &d;
  return nullptr;
}

// Parses one split line that holds a command into the next kscmd.
int kscript_command(kscript* s, const kline* l, char* err, int32_t cap) {
  const kscript_def* d = kscript_find(l->tok[0]);
  if (d == nullptr) return kscript_err(err, cap, "unknown command \"%s\"", l->tok[0]);
  int32_t args = l->n - 1;
  if (args < d->min) return kscript_err(err, cap, "missing argument (%s)", d->usage);
  if (args > d->max)
    return kscript_err(err, cap, "extra argument \"%s\" (%s)", l->tok[d->max + 1], d->usage);
  if (s->n == KSCRIPT_CMDS)
    return kscript_err(err, cap, "too many commands (at most %d)", KSCRIPT_CMDS);
  kscmd* c = &s->cmd[s->n];
  *c = kscmd{d->op, l->no, KSCRIPT_CONSOLE, -1, 0, 0, 0};
  if (d->fill(s, c, l, err, cap)) return -1;
  s->n++;
  return 0;
}

// Parses the line [p, end); comments and blank lines add nothing.
int kscript_line(kscript* s, kline* l, const char* p, const char* end, char* err, int32_t cap) {
  if (end > p && end[-1] == '\r') end--;
  if (end - p > KSCRIPT_LINE)
    return kscript_err(err, cap, "line longer than %d bytes", KSCRIPT_LINE);
  if (kscript_clean(p, end, err, cap)) return -1;
  const char* q = p;
  while (q < end && kscript_blank(*q)) q++;
  if (q == end || *q == '#') return 0;
  if (kscript_split(q, end, l, err, cap)) return -1;
  return kscript_command(s, l, err, cap);
}

} // namespace

void kscript_printable(char* s) {
  for (char* c = s; *c != 0; c++)
    if (static_cast<unsigned char>(*c) < 32 || static_cast<unsigned char>(*c) > 126) *c = '?';
}

int32_t kscript_parse(kscript* s, const char* src, int32_t len, char* err, int32_t cap) {
  kline l;
  s->n = 0;
  s->used = 0;
  if (cap > 0) err[0] = 0;
  const char* end = src + len;
  l.no = 0;
  for (const char* p = src; p < end;) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* eol = nl ? nl : end;
    l.no++;
    if (kscript_line(s, &l, p, eol, err, cap)) return l.no;
    p = nl ? nl + 1 : end;
  }
  return 0;
}

int32_t kscript_read(const char* path, char* buf, int32_t cap, char* err, int32_t errcap) {
  bool std_in = strcmp(path, "-") == 0;
  FILE* f = std_in ? stdin : fopen(path, "rb");
  if (f == nullptr) return kscript_err(err, errcap, "cannot read %s: %s", path, strerror(errno));
  size_t n = fread(buf, 1, static_cast<size_t>(cap), f);
  bool bad = ferror(f) != 0;
  bool more = !bad && n == static_cast<size_t>(cap) && fgetc(f) != EOF;
  if (!std_in) fclose(f);
  if (bad) return kscript_err(err, errcap, "cannot read %s", path);
  if (more) return kscript_err(err, errcap, "%s is longer than %d bytes", path, cap);
  return static_cast<int32_t>(n);
}
