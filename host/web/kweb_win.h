// The web backend's windows, shared by its two sides: the host threads'
// operations (kweb_win.cc) and the page's calls (kweb_page.cc).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/khost.h"

constexpr int KWEB_QCAP =
    256; // messages a window's queue holds; the page's input beyond is dropped

// One message the page posted: a key-down with the character it types, or
// a close.
struct kweb_in {
  uint32_t type;  // KH_KEYDOWN, KH_SYSKEYDOWN or KH_CLOSE
  uint32_t first; // virtual-key code
  uint32_t state; // KM_* bits
  uint32_t text;  // character 32..126 of a key-down, or 0
};

struct kweb_win {
  std::mutex mu;                    // guards every field below except the owner's
  std::condition_variable msg_cv;   // the window's thread waits for a message
  std::condition_variable paint_cv; // repaint_sync waits for its paint
  kweb_in q[KWEB_QCAP];             // posted messages, oldest at q_head
  int32_t q_head;
  int32_t q_n;
  kwinproc proc;           // the window procedure of its class
  char title[KHOST_TITLE]; // caption
  int32_t cw, ch;          // client area at creation
  int32_t gen;             // windows created in this slot so far
  bool live;               // created and not destroyed
  bool quit;               // quit posted: message_get returns 0
  bool ended;              // the thread's message loop has ended
  int64_t paint_req;       // synchronous paints asked for
  int64_t paint_taken;     // the request the thread is painting
  int64_t paint_done;      // the last request painted
  int32_t paints;          // paints of this window
  uint32_t* frame;         // last painted buffer 0x00RRGGBB, fw x fh; kept after the end
  int64_t frame_cap;       // pixels frame has room for
  int32_t fw;
  int32_t fh;
  // The owner thread's, outside mu.
  uint32_t state; // key state of the message being handled
  uint32_t text;  // character of the key-down being handled, for translate
};

extern kweb_win (&kweb_wins)[KHOST_SLOTS];

using kweb_lock = std::unique_lock<std::mutex>;

// Queues a message from the page for the slot's live window, never waiting
// for room: 0 queued, 1 dropped, -1 no live window.
int32_t kweb_post(int32_t slot, kweb_in in);

// Tells the page that a window opened, painted or went (any thread): the
// page looks at the windows on its next animation frame. One call posts at
// most one wake until the page has looked (kweb_views), so the page does
// nothing, not even a frame, while nothing changes.
void kweb_wake();
