// The console's text terminal: 40 x 20 cells of 8 x 16 pixels over the whole
// 320 x 320 buffer of the console window, a cursor that never wraps, and
// scrolling by one text row. Nothing here shows the window except the two
// callers that end a batch of output: kcon_start and kcon_notice.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/kcon_sh.h"
#include "display/kgr.h"
#include "display/kwin.h"
#include "mem/kps.h"

namespace {

constexpr int32_t KCON_RUN_MAX = 255; // characters of one run that are drawn
constexpr uint32_t KCON_FG0 = 0x000000;
constexpr uint32_t KCON_BG0 = 0xFFFFFF;

bool drawable(char ch) {
  return uint8_t(ch) >= 32 && uint8_t(ch) <= 127;
}

} // namespace

const kstep kcon_steps[2] = {kcon_start, kcon_input};

kwin* kcon_window(kcon* con) {
  return static_cast<kwin*>(kps_get2(kps_cur, con->win));
}

void kcon_newline(kcon* con) {
  con->col = 0;
  con->row++;
  if (con->row < con->rows) return;
  kwin* w = kcon_window(con);
  // One text row is cols x 128 pixel words; the source lies ahead of the
  // destination, so a forward move is safe.
  int32_t row_words = con->cols * KGR_CW * KGR_CH;
  std::memmove(w->pix, w->pix + row_words, size_t(con->rows - 1) * row_words * sizeof(uint32_t));
  kgr_fill(w, w->pix, con->cols * KGR_CW, KGR_CH, 0, (con->rows - 1) * KGR_CH, con->bg);
  con->row = con->rows - 1;
}

void kcon_puts(kcon* con, const char* text) {
  int32_t n = 0;
  while (drawable(text[n])) n++;
  if (n > 0) {
    char run[KCON_RUN_MAX + 1];
    int32_t k = n < KCON_RUN_MAX ? n : KCON_RUN_MAX;
    std::memcpy(run, text, size_t(k));
    run[k] = 0;
    kwin* w = kcon_window(con);
    kgr_text_clip(w, w->pix, con->col * KGR_CW, con->row * KGR_CH, con->fg, con->bg, run);
    con->col += n;
  }
  while (text[n] == '\n') {
    kcon_newline(con);
    n++;
  }
}

void kcon_printf(kcon* con, const char* fmt, ...) {
  char buf[KCON_LINE];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  kcon_puts(con, buf);
}

int32_t kcon_start(kctx* ctx, int32_t) {
  kcon* con = reinterpret_cast<kcon*>(ctx);
  con->cols = KCON_COLS;
  con->rows = KCON_ROWS;
  con->row = con->col = 0;
  con->fg = KCON_FG0;
  con->bg = KCON_BG0;
  kps_cur = ctx->pool;
  con->win = kwin_open(KCON_W, KCON_H, "console (Kolvar-6R)", KCON_TAG);
  ctx->pcb->win = con->win;
  kwin* w = kcon_window(con);
  kgr_fill(w, w->pix, con->cols * KGR_CW, con->rows * KGR_CH, 0, 0, con->bg);
  kcon_puts(con, "Kolvar-6R console\n\n");
  con->in_col = 1;
  kcon_puts(con, ">_");
  con->col--;
  kwin_flush(w);
  return 1;
}

void kcon_notice(const char* text) {
  kps* saved = kps_cur;
  kcon* con = reinterpret_cast<kcon*>(kproc_tbl[0].ctx);
  kps_cur = con->head.pool;
  kcon_puts(con, " !!\n");
  kcon_puts(con, text);
  kcon_puts(con, "\n\n");
  kcon_puts(con, ">_");
  con->col = 1;
  kwin_flush(kcon_window(con));
  kps_cur = saved;
}
