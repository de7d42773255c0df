// The host entry of kolvar6r: reads the host options, picks the window
// backend once, and boots the kernel. The system itself has no command line;
// the options only choose the desktop it runs in and a script that stands
// in for the user.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "console/kcon.h"
#include "display/kgr.h"
#include "host/kfatal.h"
#include "host/khost.h"
#include "host/khost_os.h"
#include "host/khost_start.h"
#include "instruments/kpace.h"
#include "kernel/kdisp.h"
#include "program/kscreen.h"
#include "program/kscript.h"
#include "program/ktrace_file.h"
#include "program/kview.h"
#include "program/kview_text.h"

namespace {

// What the command line asked for.
struct kopts {
  bool help;          // --help: print the options and end
  bool version;       // --version: print the version and end
  const char* script; // --script FILE: play FILE ("-" standard input); null for none
  const char* trace;  // --trace FILE: write a trace of the scheduler to FILE; null for none
  int32_t zoom;       // --zoom N: 1..8; 0 follows the screen
  bool view;          // --view: open the scheduler view
  bool paused;        // --paused: time stands still from the boot
  int32_t slow;       // --slow N: 2..100 runs at 1/N of real speed; 0 full speed
};

const char kusage[] = "usage: kolvar6r [--zoom N] [BACKEND] [--script FILE] [--trace FILE]\n"
                      "                [--view] [--paused] [--slow N]\n"
                      "Boots Kolvar-6R and opens its console window.\n";

const char kusage_rest[] =
    "  --script FILE   play FILE as the user (\"-\" reads standard input), then\n"
    "                  end: type, key, wait, close, text, expect, shot, and for\n"
    "                  time and lessons view, pause, step, slow, resume, say,\n"
    "                  hold; see docs/usage.md and the lessons in docs/lessons/\n"
    "  --trace FILE    write a trace of every slice, sleep, paint and key to FILE,\n"
    "                  for trace viewers (Trace Event Format); see docs/usage.md\n"
    "  --view          open the scheduler view, \"Kolvar-6R scheduler\": every\n"
    "                  process's slices as they run; F12 (plain, no modifier)\n"
    "                  in any window opens and closes it; its keys: Space pause\n"
    "                  or run, . or Right one step, - slower, + faster, [ ] time\n"
    "                  scale; closing it lets held time run at full speed\n"
    "  --paused        boot with time standing still, the view open (the\n"
    "                  console's first turn taken, so its window is there)\n"
    "  --slow N        run at 1/N of real speed, N from 2 to 100, the view open\n"
    "  -h, --help      print this text and end\n"
    "  --version       print the version and end\n"
    "exit status: 0 the shell's exit or the end of the script; 1 a fatal error;\n"
    "2 a bad command line, a bad script or no display; 3 a failed script check\n";

// The script and its source: parsed once before the boot, read by the driver
// thread for the rest of the run.
kscript kentry_script;
char kentry_src[KSCRIPT_SRC];

[[noreturn]] void kbad(const char* what, const char* arg) {
  fprintf(stderr, "kolvar6r: %s%s; see kolvar6r --help\n", what, arg);
  kexit(KSCRIPT_BAD);
}

// The value of the option at argv[*i] (khost_opt_value); `need` says what is
// missing when there is none.
const char* kopt_value(int argc, char** argv, int* i, const char* need) {
  const char* v = khost_opt_value(argc, argv, i);
  if (v == nullptr) kbad(need, "");
  return v;
}

// The FILE of an option given once, written as "--opt FILE" or "--opt=FILE".
const char* kopt_file(int argc, char** argv, int* i, const char* name, const char* had) {
  char what[64];
  snprintf(what, sizeof what, "%s given twice", name);
  if (had != nullptr) kbad(what, "");
  snprintf(what, sizeof what, "%s needs a FILE", name);
  const char* v = kopt_value(argc, argv, i, what);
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

const char kslow_need[] = "--slow needs a whole number N from 2 to 100";

// A decimal 2..100 and nothing else.
int32_t kslow_value(const char* v) {
  if (v[0] == 0) kbad(kslow_need, "");
  int32_t n = 0;
  for (const char* p = v; *p != 0; p++) {
    if (*p < '0' || *p > '9' || n > KPACE_SLOW_MAX)
      kbad("--slow needs a whole number N from 2 to 100, not ", v);
    n = n * 10 + (*p - '0');
  }
  if (n < 2 || n > KPACE_SLOW_MAX) kbad("--slow needs a whole number N from 2 to 100, not ", v);
  return n;
}

// Every other argument is a backend's option (khost_option), or wrong.
void kopt_backend(int argc, char** argv, int* i) {
  char msg[256];
  int got = khost_option(argc, argv, i, msg, sizeof msg);
  if (got == KHOST_OPT_BAD) kbad(msg, "");
  const char* a = argv[*i];
  if (got == KHOST_OPT_NONE) kbad(a[0] == '-' ? "unknown option " : "unexpected argument ", a);
}

void kopt_parse(int argc, char** argv, kopts* o) {
  *o = kopts{false, false, nullptr, nullptr, 0, false, false, 0};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      o->help = true;
    } else if (strcmp(a, "--version") == 0) {
      o->version = true;
    } else if (khost_opt_is(a, "--zoom")) {
      if (o->zoom != 0) kbad("--zoom given twice", "");
      o->zoom = kzoom_value(kopt_value(argc, argv, &i, kzoom_need));
    } else if (khost_opt_is(a, "--script")) {
      o->script = kopt_file(argc, argv, &i, "--script", o->script);
    } else if (khost_opt_is(a, "--trace")) {
      o->trace = kopt_file(argc, argv, &i, "--trace", o->trace);
    } else if (strcmp(a, "--view") == 0) {
      o->view = true;
    } else if (strcmp(a, "--paused") == 0) {
      o->paused = true;
    } else if (khost_opt_is(a, "--slow")) {
      if (o->slow != 0) kbad("--slow given twice", "");
      o->slow = kslow_value(kopt_value(argc, argv, &i, kslow_need));
    } else {
      kopt_backend(argc, argv, &i);
    }
  }
}

// Whether `a` and `b` are one file: the same file (device and inode, or
// what the system has for them) when both exist, the same path otherwise.
bool ksame_file(const char* a, const char* b) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  if (!ec && (fs::exists(a, ec) && fs::exists(b, ec))) return same;
  fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
  fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return pa == pb;
}

// --trace FILE is created and truncated before the boot: a FILE the run
// reads (the script, or standard input for "-", which POSIX systems name
// /dev/stdin) is refused before anything is written.
void ktrace_check(const kopts* o) {
  if (o->trace == nullptr || o->script == nullptr) return;
  const char* read = strcmp(o->script, "-") == 0 ? "/dev/stdin" : o->script;
  if (ksame_file(o->trace, read)) kbad("--trace would overwrite the script it reads: ", o->trace);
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

// Starts the backend the command line asks for, or the one that can serve
// here, and boots the kernel on it; a script, if given, plays the user.
[[noreturn]] void krun(const kopts* o, int argc, char** argv) {
  if (o->script != nullptr) kscript_load(o->script);
  khost_text_cells = khost_text{kscreen_cell_ink, KGR_CW, KGR_CH, KCON_COLS, KCON_ROWS};
  char msg[512];
  int rc = khost_start(msg, sizeof msg);
  if (rc != 0) {
    fprintf(stderr, "kolvar6r: %s\n", msg);
    kexit(rc);
  }
  khost_view_key = kview_toggle;
  khost_view_text = kview_text;
  if (o->view) kview_open();
  if (o->script != nullptr && kscript_start(&kentry_script) != 0) {
    fprintf(stderr, "kolvar6r: cannot start the script's thread\n");
    kexit(1);
  }
  kmain(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
  khost_stdio();
  kopts o;
  kopt_parse(argc, argv, &o);
  if (o.help) {
    fputs(kusage, stdout);
    fputs(khost_usage, stdout);
    fputs(kusage_rest, stdout);
    kexit(0);
  }
  if (o.version) {
    fputs("kolvar6r " KOLVAR_VERSION "\n", stdout);
    kexit(0);
  }
  khost_zoom = o.zoom;
  // The rings are there from the start, so that the view can be opened at
  // any time; recording is on with --trace, or once the view opens.
  ktrace_check(&o);
  if (o.trace != nullptr)
    ktrace_file_open(o.trace);
  else
    ktrace_pump_init();
  // Time held from the boot is shown: the view opens with it. Paused, the
  // console's first slice is granted as a step, so that its window (which
  // its first step opens) is there from the start, with its banner and
  // prompt, and F12, F8 and exit reach the system.
  if (o.paused) kpace_step();
  if (o.slow != 0) kpace_slow(o.slow);
  o.view = o.view || o.paused || o.slow != 0;
  krun(&o, argc, argv);
}
