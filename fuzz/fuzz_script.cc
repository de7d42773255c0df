// The script parser on any bytes. The result must be either a clean error
// (a line number inside the input, a one-line message within its buffer)
// or a list of commands whose every string lies in the used part of the
// pool, terminated there, and whose fields fit their command.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instruments/kpace.h"
#include "program/kscript.h"

namespace {

kscript script; // large: one static record, as the program keeps it

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("fuzz_script: invariant broken: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::abort();
}

int32_t lines_of(const char* src, int32_t len) {
  int32_t n = len > 0 ? 1 : 0;
  for (int32_t i = 0; i < len; i++)
    if (src[i] == '\n' && i + 1 < len) n++;
  return n;
}

// A pool offset of a string: inside the used bytes, terminated before
// their end. `len` is the longest the string may be.
void check_str(const kscmd& c, int32_t off, bool optional, int32_t cap, const char* what) {
  if (off == -1 && optional) return;
  if (off < 0 || off >= script.used) fail("line %d: %s at %d outside the pool", c.line, what, off);
  const void* nul = std::memchr(script.pool + off, 0, size_t(script.used - off));
  if (nul == nullptr) fail("line %d: %s not terminated in the pool", c.line, what);
  size_t n = size_t(static_cast<const char*>(nul) - (script.pool + off));
  if (n > size_t(cap))
    fail("line %d: %s of %zu bytes from a line of at most %d", c.line, what, n, cap);
}

void check_cmd(const kscmd& c, int32_t prev_line, int32_t lines) {
  if (c.op < KSC_TYPE || c.op > KSC_HOLD) fail("command op %d", c.op);
  if (c.line <= prev_line || c.line > lines)
    fail("command line %d after %d of %d", c.line, prev_line, lines);
  bool console_ok = c.op == KSC_TYPE || c.op == KSC_KEY; // aimed at the console by default
  bool untitled = c.op == KSC_WAIT || c.op >= KSC_PAUSE; // time and the view: no window
  if (untitled && c.title != KSCRIPT_CONSOLE) fail("line %d: op %d with a title", c.line, c.op);
  if (c.op == KSC_SLOW && (c.ms < 1 || c.ms > KPACE_SLOW_MAX))
    fail("line %d: slow %d outside 1..%d", c.line, c.ms, KPACE_SLOW_MAX);
  if (c.title == KSCRIPT_CONSOLE && !console_ok && !untitled)
    fail("line %d: op %d without a title", c.line, c.op);
  if (c.title != KSCRIPT_CONSOLE) check_str(c, c.title, false, KSCRIPT_LINE, "title");
  if (c.title != KSCRIPT_CONSOLE && script.pool[c.title] == 0) fail("line %d: empty title", c.line);
  bool has_text = c.op == KSC_TYPE || c.op == KSC_SHOT || c.op == KSC_EXPECT || c.op == KSC_SAY;
  if (has_text) check_str(c, c.text, false, KSCRIPT_LINE, "text");
  if (!has_text && c.text != -1) fail("line %d: op %d with text", c.line, c.op);
  if (c.op == KSC_KEY && c.vk == 0) fail("line %d: key without a key", c.line);
  if (c.ms < 0) fail("line %d: negative ms %d", c.line, c.ms);
}

void check_ok(const char* src, int32_t len) {
  int32_t lines = lines_of(src, len);
  if (script.n < 0 || script.n > KSCRIPT_CMDS) fail("%d commands", script.n);
  if (script.used < 0 || script.used > KSCRIPT_POOL) fail("%d bytes of pool", script.used);
  if (script.used > len + 2 * script.n)
    fail("pool of %d bytes from %d of source", script.used, len);
  int32_t prev = 0;
  for (int32_t i = 0; i < script.n; i++) {
    check_cmd(script.cmd[i], prev, lines);
    prev = script.cmd[i].line;
  }
}

void check_err(int32_t line, const char* src, int32_t len, const char* err) {
  if (line < 1 || line > lines_of(src, len))
    fail("error on line %d of %d", line, lines_of(src, len));
  const void* nul = std::memchr(err, 0, KSCRIPT_ERR);
  if (nul == nullptr || err[0] == 0) fail("line %d: no error message", line);
  if (std::strchr(err, '\n') != nullptr) fail("line %d: error message of more than one line", line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(KSCRIPT_SRC)) return -1;
  const char* src = reinterpret_cast<const char*>(data);
  int32_t len = int32_t(size);
  char err[KSCRIPT_ERR];
  std::memset(err, 0x55, sizeof err);
  int32_t line = kscript_parse(&script, src, len, err, sizeof err);
  if (line != 0)
    check_err(line, src, len, err);
  else
    check_ok(src, len);
  return 0;
}
