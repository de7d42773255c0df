// The web backend: the system's windows as windows of a web page. The
// program is WebAssembly; the kernel thread and every window's host thread
// are real threads, each a Web Worker over the page's one shared memory, so
// the system runs as on a desktop: the kernel's steps on the kernel thread,
// each host thread owning its one window, blocking waits where the desktop
// blocks. The page's own thread is none of them: it only reads the windows'
// last painted frames on its frame clock and posts the user's keys and
// closes, through the calls below, and it never waits on the system for more
// than a window's lock.
//
// Why threads in Workers and not one thread with Asyncify: the system keeps
// a busy kernel thread that never sleeps while counters run, host threads
// that wait for room in a key ring while serving paints, and a close that
// waits for the host thread's end; on one thread each of these waits would
// have to become a yield to the page, and the kernel's loop itself would have
// to give the page its turn between steps. With Workers nothing of the
// system changes. The price: shared memory needs a cross-origin isolated
// page, served with Cross-Origin-Opener-Policy: same-origin and
// Cross-Origin-Embedder-Policy: require-corp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/khost.h"

extern const khost_ops khost_web; // the window store's operations, named "web"
struct khost_backend;
extern const khost_backend khost_web_row; // its row of the start-up table

// What the page knows of a window slot, as of the last kweb_views.
struct kweb_view {
  int32_t gen;             // windows created in the slot so far; a new one shows a new window
  int32_t live;            // 1 while the window exists (created, not destroyed)
  int32_t w, h;            // its client area, the buffer's size
  int32_t paints;          // paints so far; a change means a new frame
  char title[KHOST_TITLE]; // caption
};
// The page reads the table straight from memory, each field at the offset
// kweb_consts gives, records sizeof(kweb_view) apart: five 32-bit fields
// and the title, with no padding a change of KHOST_TITLE could bring.
static_assert(offsetof(kweb_view, title) == 5 * sizeof(int32_t) &&
                  sizeof(kweb_view) == 5 * sizeof(int32_t) + KHOST_TITLE,
              "kweb_view is read by the page as five int32 and the title");

// Tells the page that a window opened, painted or went (any thread): the
// page looks at the windows on its next animation frame. One call posts at
// most one wake until the page has looked (kweb_views), so the page does
// nothing, not even a frame, while nothing changes.
void kweb_wake();

// The page's calls, made on the page's own thread only (exported to
// JavaScript under these names).
extern "C" {
// What the page must know of the program, as one JSON object: "slots"
// (KHOST_SLOTS), "view" (the size of a kweb_view and each field's offset)
// and "km" (the KM_* modifier and lock bits by name, e.g. "LSHIFT").
const char* kweb_consts();
// The views of all KHOST_SLOTS slots, read afresh.
const kweb_view* kweb_views();
// The slot's last painted frame as RGBA bytes, w * h * 4 of them at the size
// of the view's w and h when painted so; valid until the next call for the
// slot. Null when the slot has never painted.
const uint8_t* kweb_frame_rgba(int32_t slot);
// The user presses a key in the slot's window: the host's virtual key, the
// KM_* bits held with it, and the character it types (32..126) or 0. A key
// with Alt and no Ctrl is a system key. 0 when queued, 1 when dropped (the
// window's queue is full), -1 when the slot has no live window.
int32_t kweb_key(int32_t slot, uint32_t vk, uint32_t mods, uint32_t text);
// The user clicks the window's close box. As kweb_key.
int32_t kweb_close(int32_t slot);
// The slot's last painted frame read as text with the installed cell
// reader: width / cw characters a row, rows ending in '\n'. Empty when
// nothing was painted.
const char* kweb_text(int32_t slot);
}
