// The host entry of kolvar6r: reads the host options, picks the window
// backend once, and boots the kernel. The system itself has no command line;
// the options only choose the desktop it runs in and, headless, a script
// that stands in for the user.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/kfatal.h"
#include "host/khost.h"
#include "host/headless/khost_headless.h"
#ifdef _WIN32
#include "host/win32/khost_win32.h"
#else
#include <unistd.h>

#include "host/tty/khost_tty.h"
#include "host/x11/khost_x11.h"
#endif
#include "kernel/kdisp.h"
#include "program/kscreen.h"
#include "program/kscript.h"
#include "program/ktrace_file.h"

namespace {

// What the command line asked for.
struct kopts {
  bool help;          // --help: print the options and end
  bool version;       // --version: print the version and end
  bool headless;      // --headless: windows in memory instead of on a display
  bool tty;           // --tty: the windows in the terminal on standard input and output
  const char* script; // --script FILE: play FILE ("-" standard input); null for none
  const char* trace;  // --trace FILE: write a trace of the scheduler to FILE; null for none
  int32_t zoom;       // --zoom N: 1..8; 0 follows the screen
};

// The Windows program has no terminal backend: it shows its windows on the
// desktop, and --tty is answered as a bad command line.
#ifdef _WIN32
#define KUSAGE_SCREEN                                                                              \
  "  (no option)     show the windows on the Windows desktop\n"                                    \
  "  --zoom N        show every window at N times its size, N from 1 to 8;\n"                      \
  "                  without it the zoom follows each monitor's dots per inch\n"                   \
  "  --tty           (Linux only: the terminal backend is not in this program)\n"
#else
#define KUSAGE_SCREEN                                                                              \
  "  (no option)     show the windows on the X display that DISPLAY names; with\n"                 \
  "                  DISPLAY unset, in the terminal\n"                                             \
  "  --zoom N        show every window at N times its size, N from 1 to 8;\n"                      \
  "                  without it the zoom follows the screen's dots per inch\n"                     \
  "  --tty           show the windows in this terminal (F8 next window, F9 close)\n"
#endif

const char kusage[] =
    "usage: kolvar6r [--zoom N] [--tty | --headless [--script FILE]] [--trace FILE]\n"
    "Boots Kolvar-6R and opens its console window.\n" KUSAGE_SCREEN
    "  --headless      run without a display; the windows live in memory\n"
    "  --script FILE   with --headless: play FILE as the user (\"-\" reads standard\n"
    "                  input), then end; see docs/usage.md for the script language\n"
    "  --trace FILE    write a trace of every slice, sleep, paint and key to FILE,\n"
    "                  for trace viewers (Trace Event Format); see docs/usage.md\n"
    "  -h, --help      print this text and end\n"
    "  --version       print the version and end\n"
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

// Whether argv[i] is the option `name` ("--script") or "name=VALUE".
bool kopt_is(const char* a, const char* name) {
  size_t n = strlen(name);
  return strncmp(a, name, n) == 0 && (a[n] == 0 || a[n] == '=');
}

// The value of the option `name` at argv[*i], written as "NAME VALUE" or
// "NAME=VALUE"; `need` says what is missing when there is none.
const char* kopt_value(int argc, char** argv, int* i, const char* name, const char* need) {
  const char* a = argv[*i];
  size_t n = strlen(name);
  if (a[n] == '=') return a + n + 1;
  if (*i + 1 >= argc) kbad(need, "");
  return argv[++*i];
}

// The FILE of an option given once, written as "--opt FILE" or "--opt=FILE".
const char* kopt_file(int argc, char** argv, int* i, const char* name, const char* had) {
  char what[64];
  snprintf(what, sizeof what, "%s given twice", name);
  if (had != nullptr) kbad(what, "");
  snprintf(what, sizeof what, "%s needs a FILE", name);
  const char* v = kopt_value(argc, argv, i, name, what);
  if (v[0] == 0) kbad(what, "");
  return v;
}

const char kzoom_need[] = "--zoom needs a whole number N from 1 to 8";

// One digit 1..8 and nothing else.
int32_t kzoom_value(const char* v) {
  if (v[0] == 0) kbad(kzoom_need, "");
  if (v[0] < '1' || v[0] > '8' || v[1] != 0)
    kbad("--zoom needs a whole number N from 1 to 8, not ", v);
  return v[0] - '0';
}

void kopt_parse(int argc, char** argv, kopts* o) {
  *o = kopts{false, false, false, false, nullptr, nullptr, 0};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = true;
    } else if (strcmp(a, "--version") == 0) {
      o->version = true;
    } else if (strcmp(a, "--headless") == 0) {
      o->headless = true;
    } else if (kopt_is(a, "--zoom")) {
      if (o->zoom != 0) kbad("--zoom given twice", "");
      o->zoom = kzoom_value(kopt_value(argc, argv, &i, "--zoom", kzoom_need));
    } else if (kopt_is(a, "--script")) {
      o->script = kopt_file(argc, argv, &i, "--script", o->script);
    } else if (kopt_is(a, "--trace")) {
      o->trace = kopt_file(argc, argv, &i, "--trace", o->trace);
    } else if (strcmp(a, "--tty") == 0) {
      o->tty = true;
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

#ifdef _WIN32
const char kno_tty[] = "--tty is not available on Windows: the terminal backend is Linux only";

[[noreturn]] void krun_screen(bool tty, int argc, char** argv) {
  if (tty) kbad(kno_tty, "");
  khost_use(&khost_win32);
  kmain(argc, argv);
}
#else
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
  if (kno_x11()) {
    fprintf(stderr, "kolvar6r: no display: %s\n", kno_display);
    kexit(KSCRIPT_BAD);
  }
  // Slot 0 holds the console's window, which opens first.
  int r = khost_x11_init(0);
  if (r == KHOST_X11_NO_ANSWER) {
    fprintf(stderr, "kolvar6r: the X display \"%s\" did not answer within %d s: %s\n", d,
            KHOST_X11_OPEN_MS / 1000, kno_display);
    kexit(KSCRIPT_BAD);
  }
  if (r == KHOST_X11_NO_TRUECOLOR) {
    fprintf(stderr,
            "kolvar6r: the X display \"%s\" has no TrueColor visual (default, or 24-bit) to "
            "show the windows in: %s\n",
            d, kno_display);
    kexit(KSCRIPT_BAD);
  }
  if (r != KHOST_X11_OK) {
    fprintf(stderr, "kolvar6r: cannot open the X display \"%s\": %s\n", d, kno_display);
    kexit(KSCRIPT_BAD);
  }
  khost_use(&khost_x11);
  kmain(argc, argv);
}

[[noreturn]] void krun_screen(bool tty, int argc, char** argv) {
  if (tty || (kno_x11() && isatty(0) && isatty(1))) krun_tty(argc, argv);
  krun_x11(argc, argv);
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
  if (o.version) {
    fputs("kolvar6r " KOLVAR_VERSION "\n", stdout);
    kexit(0);
  }
  khost_zoom = o.zoom;
  if (o.trace != nullptr) ktrace_file_open(o.trace);
  if (o.headless) krun_headless(o.script, argc, argv);
  krun_screen(o.tty, argc, argv);
}
