// How the terminal backend draws pictures: as --tty-graphics says, unless
// the terminal answers that it lacks that mode; else
// from what the environment tells of the terminal; else from the
// terminal's answers to two queries, asked once at the start before any
// key is read. Inside tmux, blocks: tmux passes neither protocol through
// to its panes as they are drawn.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/khost_os.h"
#include "host/tty/ktty.h"

#include <chafa.h>

namespace {

constexpr int KTTY_ASK_MS = 300; // longest the terminal's answers are waited for
constexpr int KTTY_ANSWER = 512; // bytes of answers read at most

bool ktty_env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

bool ktty_env_has(const char* name, const char* piece) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strstr(v, piece) != nullptr;
}

// What the environment says of the terminal; KTTY_GUESS when it says nothing.
ktty_gfx ktty_from_env() {
  if (std::getenv("TMUX") != nullptr) return KTTY_BLOCKS;
  if (std::getenv("KITTY_WINDOW_ID") != nullptr || ktty_env_is("TERM", "xterm-kitty") ||
      ktty_env_is("TERM", "xterm-ghostty") || ktty_env_is("TERM_PROGRAM", "ghostty") ||
      ktty_env_is("TERM_PROGRAM", "WezTerm") || std::getenv("WEZTERM_EXECUTABLE") != nullptr ||
      std::getenv("KONSOLE_VERSION") != nullptr)
    return KTTY_KITTY;
  if (ktty_env_has("TERM", "foot") || ktty_env_has("TERM", "mlterm")) return KTTY_SIXEL;
  if (ktty_env_is("TERM", "linux") || ktty_env_has("TERM", "screen")) return KTTY_BLOCKS;
  return KTTY_GUESS;
}

// What the terminal answered to the queries.
struct ktty_answers {
  bool any;   // it answered at all
  bool kitty; // the kitty query, OK
  bool sixel; // device attributes with sixels (4) among them
};

// The kitty query, the cell size in pixels (XTWINOPS 16, which terminals
// that do not know it or keep it from programs leave unanswered), then
// primary device attributes, which every terminal answers: the other
// answers, where there are any, come before it.
ktty_answers ktty_ask() {
  static const char query[] = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\\033[16t\033[c";
  ktty_answers a{false, false, false};
  if (!ktty_write_for(ktty.out_fd, query, sizeof query - 1, KTTY_ASK_MS)) return a;
  char got[KTTY_ANSWER + 1];
  int n = 0;
  int64_t end = khost_mono_ms() + KTTY_ASK_MS;
  const char* da = nullptr;
  while (n < KTTY_ANSWER) {
    got[n] = 0;
    da = std::strstr(got, "\033[?");
    if (da != nullptr && std::strchr(da, 'c') != nullptr) break;
    int left = int(end - khost_mono_ms());
    pollfd p = {ktty.in_fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    ssize_t r = read(ktty.in_fd, got + n, size_t(KTTY_ANSWER - n));
    if (r <= 0) break;
    n += int(r);
  }
  got[n] = 0;
  a.any = n > 0;
  a.kitty = std::strstr(got, "\033_Gi=31;OK") != nullptr;
  const char* cell = std::strstr(got, "\033[6;");
  int ch = 0, cw = 0;
  if (cell != nullptr && std::sscanf(cell + 4, "%d;%dt", &ch, &cw) == 2 && ch > 0 && cw > 0)
    ktty.cell_ask_w = cw, ktty.cell_ask_h = ch;
  da = std::strstr(got, "\033[?");
  const char* stop = da != nullptr ? std::strchr(da, 'c') : nullptr;
  for (const char* p = da != nullptr ? da + 3 : nullptr; stop != nullptr && p < stop; p++)
    if (*p == '4' && (p[-1] == ';' || p[-1] == '?') && (p[1] == ';' || p[1] == 'c')) a.sixel = true;
  return a;
}

ktty_gfx ktty_from_answers(const ktty_answers& a) {
  return a.kitty ? KTTY_KITTY : a.sixel ? KTTY_SIXEL : KTTY_BLOCKS;
}

// A mode asked for is checked against the terminal's answers: one it says
// it lacks falls back to blocks, which any terminal shows, where its images
// would fill the screen with their bytes as text. A terminal that does not
// answer at all is taken at its word.
ktty_gfx ktty_forced(ktty_gfx asked) {
  ktty_answers a = ktty_ask();
  bool lacks = asked == KTTY_KITTY ? !a.kitty : !a.sixel;
  if (!a.any || !lacks) return asked;
  std::fprintf(stderr,
               "kolvar6r: the terminal answers that it has no %s graphics; pictures are drawn "
               "in blocks\n",
               asked == KTTY_KITTY ? "kitty" : "sixel");
  return KTTY_BLOCKS;
}

} // namespace

void ktty_graphics() {
  ktty.gfx = ktty_gfx_asked;
  if (ktty.gfx == KTTY_SIXEL || ktty.gfx == KTTY_KITTY) ktty.gfx = ktty_forced(ktty.gfx);
  if (ktty.gfx == KTTY_GUESS) ktty.gfx = ktty_from_env();
  if (ktty.gfx == KTTY_GUESS) ktty.gfx = ktty_from_answers(ktty_ask());
}

// Sixels in chafa's fixed palette of 240 colours: a palette chosen for
// each frame cost chafa about 4 ms a frame of the cube's 160 x 156 pixels,
// 8 % of a core at 20 frames a second, the fixed one a fifth of that. The
// term info holds the two sequences a sixel image is framed in.
void ktty_chafa() {
  chafa_set_n_threads(1);
  ktty.cfg = chafa_canvas_config_new();
  chafa_canvas_config_set_canvas_mode(ktty.cfg, CHAFA_CANVAS_MODE_INDEXED_240);
  chafa_canvas_config_set_pixel_mode(ktty.cfg, CHAFA_PIXEL_MODE_SIXELS);
  chafa_canvas_config_set_dither_mode(ktty.cfg, CHAFA_DITHER_MODE_NONE);
  ktty.term_info = chafa_term_info_new();
  chafa_term_info_set_seq(ktty.term_info, CHAFA_TERM_SEQ_BEGIN_SIXELS, "\033P%1;%2;%3q", nullptr);
  chafa_term_info_set_seq(ktty.term_info, CHAFA_TERM_SEQ_END_SIXELS, "\033\\", nullptr);
}
