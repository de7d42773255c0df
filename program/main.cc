// The host entry of kolvar6r: reads the host options, picks the window
// backend once, and boots the kernel. The system itself has no command line;
// the options only choose the desktop it runs in and, headless, a script
// that stands in for the user.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kfatal.h"
#include "host/khost.h"
#include "host/khost_headless.h"
#ifdef _WIN32
#include "host/khost_win32.h"
#else
#include "host/khost_x11.h"
#endif
#include "kernel/kdisp.h"
#include "program/kscript.h"

namespace {

// What the command line asked for.
struct kopts {
  bool help;          // --help: print the options and end
  bool headless;      // --headless: windows in memory instead of on a display
  const char* script; // --script FILE: play FILE ("-" standard input); null for none
};

#ifdef _WIN32
#define KUSAGE_SCREEN "  (no option)     show the windows on the Windows desktop\n"
#else
#define KUSAGE_SCREEN "  (no option)     show the windows on the X display that DISPLAY names\n"
#endif

const char kusage[] =
    "usage: kolvar6r [--headless [--script FILE]]\n"
    "Boots Kolvar-6R and opens its console window.\n" KUSAGE_SCREEN
    "  --headless      run without a display; the windows live in memory\n"
    "  --script FILE   with --headless: play FILE as the user (\"-\" reads standard\n"
    "                  input), then end; see docs/usage.md for the script language\n"
    "  -h, --help      print this text and end\n"
    "exit status: 0 the shell's exit or the end of the script; 1 a fatal error;\n"
    "2 a bad command line, a bad script or no display; 3 a failed script check\n";

const char kno_display[] = "set DISPLAY to an X server, or run with --headless --script FILE";

// The script and its source: parsed once before the boot, read by the driver
// thread for the rest of the run.
kscript kentry_script;
char kentry_src[KSCRIPT_SRC];

[[noreturn]] void kbad(const char* what, const char* arg) {
  fprintf(stderr, "kolvar6r: %s%s; see kolvar6r --help\n", what, arg);
  kexit(KSCRIPT_BAD);
}

// The value of --script, written as "--script FILE" or "--script=FILE".
const char* kopt_value(int argc, char** argv, int* i) {
  const char* a = argv[*i];
  if (a[8] == '=') return a + 9;
  if (*i + 1 >= argc) kbad("--script needs a FILE", "");
  return argv[++*i];
}

void kopt_parse(int argc, char** argv, kopts* o) {
  *o = kopts{false, false, nullptr};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = true;
    } else if (strcmp(a, "--headless") == 0) {
      o->headless = true;
    } else if (strncmp(a, "--script", 8) == 0 && (a[8] == 0 || a[8] == '=')) {
      if (o->script != nullptr) kbad("--script given twice", "");
      o->script = kopt_value(argc, argv, &i);
      if (o->script[0] == 0) kbad("--script needs a FILE", "");
    } else {
      kbad(a[0] == '-' ? "unknown option " : "unexpected argument ", a);
    }
  }
  if (o->script != nullptr && !o->headless && !o->help)
    kbad("--script runs only with --headless", "");
}

// Reads and parses the whole script; any fault ends the program with
// status 2 before anything has run.
void kscript_load(const char* path) {
  char err[KSCRIPT_ERR];
  int32_t len = kscript_read(path, kentry_src, KSCRIPT_SRC, err, sizeof err);
  if (len < 0) {
    fprintf(stderr, "kolvar6r: %s\n", err);
    kexit(KSCRIPT_BAD);
  }
  int32_t line = kscript_parse(&kentry_script, kentry_src, len, err, sizeof err);
  if (line != 0) {
    fprintf(stderr, "kolvar6r: %s:%d: %s\n", strcmp(path, "-") == 0 ? "stdin" : path, line, err);
    kexit(KSCRIPT_BAD);
  }
}

[[noreturn]] void krun_headless(const char* script, int argc, char** argv) {
  if (script != nullptr) kscript_load(script);
  khost_use(&khost_headless);
  if (script != nullptr && kscript_start(&kentry_script) != 0) {
    fprintf(stderr, "kolvar6r: cannot start the script's thread\n");
    kexit(1);
  }
  kmain(argc, argv);
}

#ifdef _WIN32
[[noreturn]] void krun_screen(int argc, char** argv) {
  khost_use(&khost_win32);
  kmain(argc, argv);
}
#else
[[noreturn]] void krun_screen(int argc, char** argv) {
  const char* d = getenv("DISPLAY");
  if (d == nullptr || d[0] == 0) {
    fprintf(stderr, "kolvar6r: no display: %s\n", kno_display);
    kexit(KSCRIPT_BAD);
  }
  if (khost_x11_init() != 0) {
    fprintf(stderr, "kolvar6r: cannot open the X display \"%s\": %s\n", d, kno_display);
    kexit(KSCRIPT_BAD);
  }
  khost_use(&khost_x11);
  kmain(argc, argv);
}
#endif

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  khost_win32_stdio();
#endif
  kopts o;
  kopt_parse(argc, argv, &o);
  if (o.help) {
    fputs(kusage, stdout);
    kexit(0);
  }
  if (o.headless) krun_headless(o.script, argc, argv);
  krun_screen(argc, argv);
}
