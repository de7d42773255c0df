// The host entry of kolvar6r: reads the host options, picks the window
// backend once, and boots the kernel. The system itself has no command line;
// the options only choose the desktop it runs in and, headless, a script
// that stands in for the user.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/kfatal.h"
#include "host/khost.h"
#include "host/khost_headless.h"
#include "host/khost_tty.h"
#include "host/khost_x11.h"
#include "kernel/kdisp.h"
#include "program/kscreen.h"
#include "program/kscript.h"

namespace {

// What the command line asked for.
struct kopts {
  bool help;          // --help: print the options and end
  bool headless;      // --headless: windows in memory instead of on a display
  bool tty;           // --tty: the windows in the terminal on standard input and output
  const char* script; // --script FILE: play FILE ("-" standard input); null for none
};

const char kusage[] =
    "usage: kolvar6r [--tty | --headless [--script FILE]]\n"
    "Boots Kolvar-6R and opens its console window.\n"
    "  (no option)     show the windows on the X display that DISPLAY names; with\n"
    "                  DISPLAY unset, in the terminal\n"
    "  --tty           show the windows in this terminal (F8 next window, F9 close)\n"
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
  *o = kopts{false, false, false, nullptr};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = true;
    } else if (strcmp(a, "--headless") == 0) {
      o->headless = true;
    } else if (strcmp(a, "--tty") == 0) {
      o->tty = true;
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
  if (o->tty && o->headless && !o->help) kbad("--tty and --headless exclude each other", "");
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

// The terminal reads the console's cells back with the system's font.
[[noreturn]] void krun_tty(int argc, char** argv) {
  char err[160];
  khost_tty_set_cell(kscreen_cell_ink);
  if (khost_tty_init(0, 1, err, sizeof err) != 0) {
    fprintf(stderr, "kolvar6r: %s; run it in a terminal, %s\n", err, kno_display);
    kexit(KSCRIPT_BAD);
  }
  khost_use(&khost_tty);
  kmain(argc, argv);
}

bool kno_x11() {
  const char* d = getenv("DISPLAY");
  return d == nullptr || d[0] == 0;
}

[[noreturn]] void krun_x11(int argc, char** argv) {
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

} // namespace

int main(int argc, char** argv) {
  kopts o;
  kopt_parse(argc, argv, &o);
  if (o.help) {
    fputs(kusage, stdout);
    kexit(0);
  }
  if (o.headless) krun_headless(o.script, argc, argv);
  if (o.tty || (kno_x11() && isatty(0) && isatty(1))) krun_tty(argc, argv);
  krun_x11(argc, argv);
}
