// In-process harness for tests that drive the booted system as a user would:
// keys into host windows through the headless driver, the dispatcher run by
// the test's own thread (which thereby is the kernel thread), and what the
// windows show read back as text. Every wait is bounded; nothing is timed.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "display/kwin.h"
#include "host/headless/khost_headless.h"
#include "host/khost.h"
#include "host/store/kstore.h"
#include "kernel/kboot.h"
#include "kernel/kclock.h"
#include "kernel/kdisp.h"
#include "kernel/kproc.h"
#include "program/kscreen.h"

namespace ksys {

constexpr int CONSOLE = 0;           // window slot of the console
constexpr int64_t WAIT_MS = 10000;   // default bound of a wait, in host time
constexpr int64_t ROUNDS = 10000000; // default bound of a wait, in dispatcher rounds

// Ends every window's host thread as the host would at the program's end,
// so that none still waits on the host's state while the test program
// exits or the next case boots. Call it last: once every thread has ended
// the window tables are emptied, so that nothing later reaches a record
// whose memory the next boot gives back. False when a thread did not end
// within the bound (the tables are then left as they are).
inline bool halt(int64_t max_ms = WAIT_MS) {
  for (int i = 0; i < KWIN_N; i++) {
    kwin* w = kwin_tbl[i].load();
    if (w == nullptr) continue;
    // A run that ended without halt leaves its records in the table, and a
    // later boot's allocator may have handed their memory out again: only
    // a record that still names its own slot is marked closing.
    if (w->slot == i) kwin_closing(w);
    kst_close(i);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (kst_threads() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (kst_threads() != 0) return false;
  kwin_reset();
  return true;
}

// Boots on the headless host with the real clock, up to the dispatcher.
// Host threads that an earlier case in this process left running are ended
// first: one would otherwise serve the new window of its slot alongside
// that window's own thread, and take its keys out of order.
inline void boot() {
  halt();
  kst_reset();
  kwin_reset();
  khost_tm = &khost_time_real;
  kclock_reset();
  khost_use(&khost_headless);
  kboot();
  kdisp_start();
}

// A slot taken and marked in use as the shell's run and st take one: a
// slot from the never-used tail starts at generation 0, a reused one keeps
// the generation its last teardown left.
inline kpcb* take_slot() {
  int32_t slot = kipol0_take(&kproc_pool, kproc_tbl);
  bool fresh = (slot & KIPOL0_FRESH) != 0;
  slot &= ~KIPOL0_FRESH;
  kpcb* p = &kproc_tbl[slot];
  if (fresh) p->gen = 0;
  p->flags = KPF_USED;
  return p;
}

// Runs dispatcher rounds until done() holds; false when a bound ran out.
template <class F>
bool run_until(F done, int64_t max_ms = WAIT_MS, int64_t max_rounds = ROUNDS) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  for (int64_t i = 0; !done(); i++) {
    if (i >= max_rounds || std::chrono::steady_clock::now() > end) return false;
    kdisp_round();
  }
  return true;
}

// Runs the dispatcher for about `ms` of host time.
inline void run_for(int64_t ms) {
  run_until([] { return false; }, ms);
}

// Presses one key; 0 on success, -1 when the slot has no live window.
inline int key(int slot, uint32_t vk, uint32_t mods = 0) {
  return kst_key(slot, vk, mods);
}

// Types text into the window in `slot`, '\n' as Enter and '\b' as
// Backspace. Returns the number of key events the window receives. The
// host's queue of a window holds 256 keys that its thread has not handled.
inline int type(int slot, const std::string& text) {
  int n = 0;
  for (char c : text) {
    uint32_t vk = c == '\n' ? VK_RETURN : VK_BACK, mods = 0;
    if (c != '\n' && c != '\b' && !kst_char_key(c, &vk, &mods)) continue;
    n += kst_key(slot, vk, mods) == 0;
  }
  return n;
}

// The user closes the window in `slot`.
inline int close(int slot) {
  return kst_close(slot);
}

// The console's record (window slot 0), or null before it opened.
inline kwin* console_win() {
  return kwin_tbl[CONSOLE].load();
}

// Types a line and Enter into the console and runs the dispatcher until the
// console has taken every key, so the line has run and its output is shown.
// Keys go in batches the host's message queue holds (it drops key input
// beyond 256 waiting messages), each taken before the next is typed.
inline bool enter(const std::string& line, int64_t max_ms = WAIT_MS) {
  constexpr size_t BATCH = 128;
  kwin* w = console_win();
  if (!w) return false;
  std::string keys = line + "\n";
  for (size_t at = 0; at < keys.size(); at += BATCH) {
    int32_t target = (w->key_r.load() + type(CONSOLE, keys.substr(at, BATCH))) & KWIN_RING_MASK;
    if (!run_until([&] { return w->key_r.load() == target; }, max_ms)) return false;
  }
  return true;
}

// What the window in `slot` last showed, as decoded text: one line per text
// row, each ending in '\n'. Empty before the first paint.
inline std::string text(int slot) {
  static std::vector<uint32_t> pix(512 * 512);
  int32_t w = 0, h = 0;
  if (kst_frame(slot, pix.data(), int32_t(pix.size()), &w, &h) <= 0) return "";
  std::string s(size_t(kscreen_text(pix.data(), w, h, nullptr, 0)) + 1, 0);
  kscreen_text(pix.data(), w, h, s.data(), int32_t(s.size()));
  s.pop_back();
  return s;
}

// Text row r of the window in `slot`, without its trailing blanks.
inline std::string row(int slot, int r) {
  std::string t = text(slot);
  size_t at = 0;
  for (int i = 0; i < r && at != std::string::npos; i++) {
    at = t.find('\n', at);
    if (at != std::string::npos) at++;
  }
  if (at == std::string::npos || at >= t.size()) return "";
  std::string line = t.substr(at, t.find('\n', at) - at);
  return line.erase(line.find_last_not_of(' ') + 1);
}

// All rows, trimmed like row().
inline std::vector<std::string> rows(int slot) {
  std::vector<std::string> out;
  std::string t = text(slot);
  for (size_t at = 0; at < t.size();) {
    size_t nl = t.find('\n', at);
    std::string line = t.substr(at, nl - at);
    out.push_back(line.erase(line.find_last_not_of(' ') + 1));
    at = nl + 1;
  }
  return out;
}

// Runs the dispatcher until the window in `slot` shows `needle` somewhere.
// Decoding a frame can cost far more than a round (under the sanitizers it
// takes tens of milliseconds), so between two looks at the text the
// dispatcher runs for three times as long as the last look took: the system
// keeps at least three quarters of the time, at any build's speed.
inline bool wait_text(int slot, const std::string& needle, int64_t max_ms = WAIT_MS) {
  auto next = std::chrono::steady_clock::now();
  return run_until(
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        if (t0 < next) return false;
        bool found = text(slot).find(needle) != std::string::npos;
        auto t1 = std::chrono::steady_clock::now();
        next = t1 + 3 * (t1 - t0);
        return found;
      },
      max_ms);
}

// Runs the dispatcher until a live window's title begins with `prefix`;
// returns its slot, or -1.
inline int wait_window(const std::string& prefix, int64_t max_ms = WAIT_MS) {
  int slot = -1;
  run_until([&] { return (slot = kst_find_prefix(prefix.c_str())) >= 0; }, max_ms);
  return slot;
}

} // namespace ksys
