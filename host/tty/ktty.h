// The terminal backend's private header: its state record ktty, its sizes
// and colours, and the functions its files share, under the file of each.
//
// Windows, classes, queues and host threads are the headless backend's, one
// host thread per window as everywhere; a paint copies the buffer into the
// window's frame there and then wakes the one terminal thread, which alone
// touches the terminal. That thread acts as the headless host's user: it
// turns the terminal's keys into key-downs of the window that has the keys,
// and it draws the frames.
//
// The screen is a grid of cells (a character and its two colours). Each
// redraw builds the grid the terminal should show, compares it with the grid
// it shows and writes only the cells that differ. A window whose frame is
// a grid of the font's cells, in the geometry khost_text_cells had at
// khost_tty_init, is read back as text with the installed cell reader (only
// cells whose pixels changed are read again) and shown as text while every
// cell reads as a character or a blank (the console, the monitor); any other
// window as a picture: half blocks computed from its pixels, or an image in
// the kitty protocol or in sixels laid over cells of the ground
// (ktty_graphics.cc decides which, once). The scheduler view is text the
// program lays out for the room (khost_view_text). The console is at the top left,
// the shown window (the one with the keys, else the one opened last) beside
// it, and the status line at the bottom. A change of the window that has
// the keys asks for a redraw at once. Redraws come at most every
// KTTY_FRAME_MS after one that showed a window's frame past its first, so
// that those of the start-up, which show at most the console's first
// frame, do not hold back its first prompt; a resize clears the terminal
// and lays everything out again.
//
// Output never blocks the terminal thread: it goes to a non-blocking
// description of the terminal of its own (where the terminal cannot be
// opened again, standard output's, made non-blocking until the end), as
// much as the terminal takes, and the thread polls for room together with
// its signals and keys. While output waits, no redraw begins, so frames are
// dropped; the next one, once the terminal has taken everything, shows the
// windows as they are then. A redraw larger than the output buffer stops at
// a cell and goes on once the buffer is taken; a kitty image follows the
// output from a buffer of its own as the terminal takes it, and nothing
// else is begun until it has gone. The end sets the terminal's
// mode first, at once and not after the output drains, then writes its
// sequences, waiting at most KTTY_END_MS for the terminal to take them.
//
// Keys come from ncurses in raw mode (its keypad decoding, terminfo key
// names for modified keys); it writes only its own start-up to the
// terminal, every later byte is ours. The terminal thread hands a key to
// the window that has the keys without ever waiting: it posts it to the
// window's headless queue while fewer than KTTY_KEYS_QUEUED of its keys
// wait there, and the window's own host thread takes it and pushes it into
// the window's ring, waiting for room there as the desktop backends' host
// threads do (kwin_push_wait). A key for a window whose ring and queue are
// full is dropped: the thread that reads the keys also reads the signals
// and the host keys and draws every window, so it cannot wait on one
// window, and a window that far behind (its 1024 words and the queue's 128
// keys, seconds of typing) would only be fed input typed long before. F9
// drops the keys its window has not taken yet, so that the close is the
// next thing the window's thread does. Input is read in batches of at most
// KTTY_KEYS_BATCH keys, between which signals and redraws are served.
//
// The terminal's signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH,
// SIGTSTP and SIGCONT: khost_signals_fd) are blocked in every thread from
// its birth, and in the main thread from khost_tty_init on, and read from a
// signalfd by the terminal thread, so an end by signal runs kexit's hooks
// on a plain thread and no resize is lost; the handlers ncurses installs
// are taken away. SIGTSTP gives the terminal back and stops the process;
// SIGCONT takes it again and draws everything.
#pragma once
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/khost.h"

#include <chafa.h>

// The console's geometry is khost_text_cells', copied by khost_tty_init,
// which refuses one beyond these bounds of the arrays that hold it.
constexpr int KTTY_CON_COLS_MAX = 80; // the console's text grid at most
constexpr int KTTY_CON_ROWS_MAX = 50;
constexpr int KTTY_CON_PIX_MAX = 1 << 19; // pixels of its frame at most: 80 x 50 cells of 8 x 16
constexpr int KTTY_COLS = 320;            // largest grid; a larger terminal uses this much
constexpr int KTTY_ROWS = 120;
static_assert(KTTY_CON_COLS_MAX <= KTTY_COLS && KTTY_CON_ROWS_MAX + 1 <= KTTY_ROWS,
              "the largest console and the status line fit the largest grid");

constexpr int KTTY_PIC_MIN = 16;  // picture columns beside the console worth showing
constexpr int KTTY_VIEW_MIN = 60; // columns beside it the scheduler view in text reads in
constexpr int KTTY_FRAME_MS = 20; // least time from a redraw past a first frame to the next
// A window's first frame is in its first paints: the host's own as it
// opens, of its buffer as it is then (blank or half drawn), and the first
// its process asks for.
constexpr int KTTY_FIRST_PAINTS = 2;
// Output bytes held until the terminal takes them: a whole redraw of the
// largest grid many times over. A kitty image is larger than that (the
// view's 800 x 480 pixels are 1.5 MB in base64): it waits in an image
// buffer of its own, grown to the largest frame sent, and goes into the
// output in pieces as the terminal takes it.
constexpr int KTTY_OUT = 1 << 20;
constexpr int KTTY_CELL_OUT = 64;         // bytes one cell may need: cursor, two colours, UTF-8
constexpr int KTTY_SEQ = 64;              // bytes of a terminfo string kept for the end
constexpr int KTTY_RESTORE_WAIT_MS = 200; // the end waits this long for a write to finish
constexpr int KTTY_END_MS = 500;          // longest the end's sequences, and its errors, may wait

constexpr uint32_t KTTY_UNKNOWN = 0xFFFFFFFF; // a cell whose content the terminal may show anything
constexpr uint32_t KTTY_TEXT = 0xC0C0C0;      // plain text around the windows
constexpr uint32_t KTTY_BACK = 0x000000;
constexpr uint32_t KTTY_BAR_INK = 0xE0E0E0; // the status line
constexpr uint32_t KTTY_BAR_BACK = 0x303030;
constexpr uint32_t KTTY_BAR_KEYS = 0x000000; // the window that has the keys, inverted
constexpr uint32_t KTTY_BAR_KEYS_BACK = 0xE0E0E0;

constexpr int KTTY_F8 = 8, KTTY_F9 = 9; // the host keys: next (Shift: previous) window, close
// Keys of the terminal's in a window's queue at most: half of the 256
// places the headless queue keeps for keys before a post waits for room,
// so that a post never waits, whatever closes and characters share it.
constexpr int KTTY_KEYS_QUEUED = 128;
constexpr int KTTY_KEYS_BATCH = 256; // keys read before signals and redraws are looked at again

// How pictures are drawn: Unicode half blocks in true colour, or images in
// the terminal's own graphics protocol. KTTY_GUESS until the terminal
// thread decides (ktty_graphics.cc).
enum ktty_gfx : int { KTTY_GUESS = 0, KTTY_BLOCKS, KTTY_SIXEL, KTTY_KITTY };
// --tty-graphics MODE as the command line gave it (ktty_start.cc); KTTY_GUESS
// when it was not given.
extern ktty_gfx ktty_gfx_asked;

struct ktty_cell {
  uint32_t ch; // Unicode code point; KTTY_UNKNOWN when not known
  uint32_t ink;
  uint32_t bg;
};

// A window's last frame as the terminal thread copied it, the one before
// it, and the frame read back as text cells.
struct ktty_frame {
  uint32_t* pix; // fw x fh, grown as needed, never shrunk
  uint32_t* old; // the frame copied before, ow x oh; pix and old swap at each copy
  int64_t cap;   // pixels pix has room for
  int64_t old_cap;
  int32_t fw, fh;
  int32_t ow, oh;
  int64_t paints;          // the headless paint count it was copied at
  char title[KHOST_TITLE]; // empty when the slot has no live window
  // Its cells, when fw x fh is a grid of cell_w x cell_h cells that fits
  // KTTY_CON_COLS_MAX x KTTY_CON_ROWS_MAX: each read again only where its
  // pixels changed since the frame before. ch 0 is a cell that shows no
  // character; the window is text while no cell is one.
  ktty_cell text[KTTY_CON_ROWS_MAX][KTTY_CON_COLS_MAX];
  int32_t tcols, trows; // the grid read; 0 when the frame is no grid
  int32_t none;         // cells of the grid that show no character
  bool text_known;      // text holds the grid of the frame before
};

// The terminal and its screen. The fields up to `active` are set by
// khost_tty_init; the end reads them from any thread. The counts of the
// keys handed to the windows are shared with their host threads. The rest
// belong to the terminal thread.
struct ktty_state {
  int in_fd;
  int out_fd;    // the terminal, opened non-blocking apart from standard output
  int out_flags; // the open flags to put back when out_fd shares them; -1 when it does not
  int wake_fd;   // eventfd: a window painted, opened or closed
  int sig_fd;    // signalfd of the blocked signals
  int err_fd;    // the terminal as standard error was, while standard error is err_keep; or -1
  int err_keep;  // holds what is written to standard error until the end shows it
  termios saved;
  termios raw;                  // the mode ncurses set up, set again when continued
  char seq_start[4 * KTTY_SEQ]; // written when continued: alternate screen, keypad, no cursor, no
                                // margins
  char seq_end[5 * KTTY_SEQ];   // written at the end: margins, colours, cursor, keypad, main screen
  char seq_clear[KTTY_SEQ];
  char seq_cup[KTTY_SEQ];   // cursor address, with row and column
  int con_cols, con_rows;   // the console's text grid, from khost_text_cells
  int cell_w, cell_h;       // pixels of one console cell
  std::mutex out_mu;        // held while writing to the terminal
  std::atomic<bool> active; // the terminal is ours; false once given back at the end
  std::atomic<bool> away;   // given back while stopped, or continued in the background
  // Per window slot: the terminal's keys posted to the window's queue and
  // not yet taken by its host thread, and F9's closes not yet taken. The
  // terminal thread adds; the slot's host thread takes away, and clears
  // both as it creates its window. keys_queued is never below the keys
  // queued, but by one key when a window opens in the slot during a post.
  std::atomic<int> keys_queued[KHOST_SLOTS];
  std::atomic<int> closes_queued[KHOST_SLOTS];

  int cols, rows;   // the terminal's size
  int focus;        // window slot that has the keys
  int pic;          // window slot shown beside the console (text or picture); -1 for none
  ktty_gfx gfx;     // how pictures are drawn
  bool ctrl_c;      // Ctrl+C was typed: its hint shows until the next key
  bool ctrl_c_told; // the hint has been shown once
  bool relayout;    // size changed: clear and draw everything
  bool pending;     // woken since the last redraw
  int64_t last_ms;  // monotonic time of the last redraw that showed a frame past a first
  ktty_frame frames[KHOST_SLOTS];
  ktty_cell pic_cells[KTTY_ROWS * KTTY_COLS];   // the picture, pic_w x pic_h cells
  khost_cell view_cells[KTTY_ROWS * KTTY_COLS]; // the scheduler view's text
  int pic_w, pic_h;
  int64_t pic_paints;
  int pic_of;                  // slot the picture cells show
  int pic_aw, pic_ah, pic_top; // the room they were drawn for, and the frame row they begin at
  int want_img, want_x, want_y, want_w, want_h; // the image the screen should show; slot -1 none
  int want_pw, want_ph, want_sh;                // its pixels on the screen
  int img_x, img_y, img_w, img_h;               // cells the image shown covers; img_w 0 for none
  int img_pw, img_ph, img_sh;
  int img_slot;             // slot whose image that is; -1 for none
  int64_t img_paints;       // the paint it shows
  int cell_px_w, cell_px_h; // pixels of a terminal cell: TIOCGWINSZ's, else cell_ask_*, else 8 x 16
  int cell_ask_w, cell_ask_h; // as the terminal answered its query at the start; 0 when it did not
  ktty_cell want[KTTY_ROWS][KTTY_COLS];  // what the terminal should show
  ktty_cell shown[KTTY_ROWS][KTTY_COLS]; // what it shows
  uint32_t* rgba;                        // a frame for the encoders, grown as needed
  int64_t rgba_cap;                      // pixels rgba has room for
  ChafaCanvasConfig* cfg;                // sixel
  ChafaCanvas* canvas;
  ChafaTermInfo* term_info;
  int canvas_w, canvas_h;
  char out[KTTY_OUT]; // bytes out_at..out_n wait for the terminal to take them
  int out_at, out_n;
  // A kitty image's commands, kimg_at..kimg_n not yet in the output. While
  // they wait nothing else is put into the output, so that the image is
  // placed where the cursor was put for it.
  char* kimg;
  int64_t kimg_cap, kimg_at, kimg_n;
  bool corner;      // the bottom-right cell may be written: automatic margins are off, or wrap late
  bool out_failed;  // a write failed: the terminal is gone
  bool cut;         // the last redraw did not fit: the rest of it comes next
  int pen_x, pen_y; // cursor; -1 when not known
  uint32_t pen_ink, pen_bg;
};

extern ktty_state ktty; // the one record, in khost_tty.cc

// Wakes the terminal thread to look at the windows again (any thread); the
// window store calls it after a window opens, paints or goes.
void ktty_wake();

// ktty_out.cc
void ktty_puts(const char* s);           // appends s (nothing when null) to the output
bool ktty_put_all(const char* s, int n); // appends n bytes when all fit; false when not
int ktty_out_room();                     // bytes the output has room for
void ktty_move(int x, int y);            // the cursor to column x, row y
// The background to the ground: a terminal fills the part of an image's
// last cells that its pixels leave with it (mlterm).
void ktty_ground();
// Puts the cells of `want` the terminal does not show yet into the output
// and writes what the terminal takes; when they do not fit, as many as do,
// and `cut` says so.
void ktty_emit();
// Writes what the terminal takes of the output now, and of a kitty
// image's commands after it.
void ktty_flush();
bool ktty_out_waits(); // output, or an image, is waiting for the terminal
void ktty_out_drop();  // drops what waits: the terminal was given back
// Writes n bytes to the non-blocking fd, waiting for it at most ms
// milliseconds in all; true when every byte was written.
bool ktty_write_for(int fd, const char* s, size_t n, int ms);
// Appends the terminal's string for the terminfo capability cap_name to the
// string at out (cap bytes in all), when it has one and it fits.
void ktty_seq(char* out, size_t cap, const char* cap_name);

// ktty_screen.cc
void ktty_redraw(); // builds `want` from the windows as they are now and writes it
void ktty_size();   // reads the terminal's size; the next redraw lays everything out again
// Text from (x, y) on, cut at column x_end; returns the column after it.
int ktty_text(int x, int y, int x_end, const char* s, uint32_t ink, uint32_t bg);
void ktty_fill(int x0, int y0, int w, int h, uint32_t ink, uint32_t bg);

// ktty_cells.cc
// Reads the slot's frame, just copied, back as text cells where its pixels
// changed; true when it reads as text.
bool ktty_read_text(int slot);
bool ktty_is_text(int slot); // the slot's last frame reads as text
// The rows of text a picture begins with, read into the frame's `text`:
// their count (0 for none), their columns in *cols and, in *rest_y, the
// frame's pixel row the picture below them begins at.
int ktty_text_rows(int slot, int* cols, int* rest_y);

// ktty_status.cc
// The status line on the last row: every window named, shortened before
// any is left out, the one with the keys inverted, and the host keys whole.
void ktty_status();
// A title without its part in parentheses: "#0 console (Kolvar-6R)" is
// named "#0 console". out holds KHOST_TITLE bytes.
void ktty_short(const char* title, char* out);

// ktty_picture.cc
// Draws the slot's frame as half blocks into at most aw x ah cells, as
// large as fits keeping its proportions (its cells rounded to the nearest)
// and at most one cell a pixel across, two down, into pic_cells.
// The picture is of the frame's rows from pixel row `top` on.
void ktty_blocks(int slot, int top, int aw, int ah);
// Where an image of the slot's frame goes in at most aw x ah cells: its
// pixels on the screen (pw x ph), the frame's own where they fit, else as
// large as fits keeping its proportions, each rounded to the nearest
// pixel; and the cells they cover (w x h), the last column and row perhaps
// in part.
// A sixel image is drawn in bands of six pixel rows: its rows (sh) are ph
// made up to a multiple of six with the ground below, where the room has
// them, else cut down to one.
struct ktty_fit {
  int w, h;
  int pw, ph;
  int sh;
};
ktty_fit ktty_image_fit(int slot, int aw, int ah);
// Puts the image of the slot's frame at cell (x, y), fit as `fit`, into
// the output in the graphics protocol chosen; false when it cannot go out
// now (then nothing is put).
bool ktty_image(int slot, int x, int y, const ktty_fit& fit);
void ktty_image_clear(); // takes the image shown away, when there is one

// ktty_graphics.cc
// Decides ktty.gfx from the option, the environment and, when they leave it
// open, the terminal's answers to its queries read within KTTY_ASK_MS.
void ktty_graphics();
void ktty_chafa(); // chafa's sixel canvas configuration, into ktty.cfg

// ktty_end.cc
// Keeps standard error, when it is the terminal, until the end shows it.
void ktty_keep_errors();
void ktty_restore(); // kexit's hook: the terminal given back as it was found, for good
// SIGTSTP: gives the terminal back and stops the process. SIGCONT: takes the
// terminal again in the foreground and lays the screen out anew. On the
// terminal thread.
void ktty_stop();
void ktty_continue();

// ktty_keys.cc
struct ktty_key;
// Hands a key to the window that has the keys, without waiting: posted to
// its queue while fewer than KTTY_KEYS_QUEUED of the terminal's keys wait
// there, a key the window refuses (it has gone) not counted; or carries
// out a host key.
void ktty_deliver(ktty_key k);
// Delivers the keys the terminal has sent, at most KTTY_KEYS_BATCH: 1 when
// more may be waiting, 0 when every key was read, -1 when the terminal is
// gone.
int ktty_keys();

// ktty_thread.cc
// The terminal thread's two decisions, made after each wake: a redraw
// begins now; and how long its poll may sleep (-1: until something
// happens), with `more` keys perhaps still to read.
bool ktty_redraw_due();
int ktty_sleep_ms(bool more);
