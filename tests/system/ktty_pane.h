// The tmux pane that the terminal tests drive: a private tmux server (a
// socket of its own) with kolvar6r in a detached pane whose environment
// has no DISPLAY, typed into with send-keys and read back as text and,
// where colour is the behaviour, with its colour escapes; and the headless
// runs the pane is compared with.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/kgr.h"
#include "tests/system/krun.h"

namespace ktty_pane {

inline constexpr int POLL_MS = 20;    // between two looks at the pane
inline constexpr int WAIT_MS = 10000; // a wait for the pane gives up after this
// A wait for the end: the program's own bounds are 5 s for kexit's hooks
// and 1 s for the final writes; this leaves room to spare on a slow host.
inline constexpr int END_MS = 15000;
inline constexpr int COLS = 40; // the console's text grid
inline constexpr int ROWS = 20;

// One cell of a pane row read with its escapes: the character's bytes and
// its true colours; -1 for the terminal's default colour.
struct kcell {
  std::string ch;
  int64_t fg = -1, bg = -1;
};

// The SGR parameters "38;2;R;G;B", "48;2;R;G;B", 39, 49 and 0 as capture-pane
// writes them; other parameters leave the colours alone.
inline void sgr(const std::string& params, int64_t* fg, int64_t* bg) {
  std::vector<int> p;
  for (size_t at = 0; at <= params.size();) {
    size_t end = std::min(params.find(';', at), params.size());
    p.push_back(std::atoi(params.substr(at, end - at).c_str()));
    at = end + 1;
  }
  for (size_t i = 0; i < p.size(); i++) {
    if ((p[i] == 38 || p[i] == 48) && i + 4 < p.size() && p[i + 1] == 2) {
      *(p[i] == 38 ? fg : bg) = p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4];
      i += 4;
    } else if (p[i] == 0) {
      *fg = *bg = -1;
    } else if (p[i] == 39) {
      *fg = -1;
    } else if (p[i] == 49) {
      *bg = -1;
    }
  }
}

inline std::vector<kcell> cells_of(const std::string& row) {
  std::vector<kcell> cells;
  int64_t fg = -1, bg = -1;
  for (size_t i = 0; i < row.size();) {
    if (row[i] == '\033' && i + 1 < row.size() && row[i + 1] == '[') {
      size_t end = row.find_first_of(
          "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~", i + 2);
      if (end == std::string::npos) break;
      if (row[end] == 'm') sgr(row.substr(i + 2, end - i - 2), &fg, &bg);
      i = end + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < row.size() && (uint8_t(row[i + n]) & 0xC0) == 0x80) n++;
    cells.push_back(kcell{row.substr(i, n), fg, bg});
    i += n;
  }
  return cells;
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  for (size_t at = 0; at < s.size();) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    v.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return v;
}

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Rows of the ps listing and the termination notice lose their timing
// figures: everything from "run:" or "run=" on.
inline std::string masked(const std::string& text) {
  std::string out;
  for (std::string row : lines_of(text)) {
    size_t at = row.find("run:");
    if (at == std::string::npos) at = row.find("run=");
    if (at != std::string::npos) row = row.substr(0, at + 4) + "*";
    out += rtrim(row) + "\n";
  }
  return out;
}

// The headless console after each of `lines` (typed, then Enter), each
// waited for by its piece of expected text; the first is the screen at start.
inline std::vector<std::string>
headless(const std::vector<std::pair<std::string, std::string>>& lines) {
  krun_dir d;
  std::string script = "expect #0 \">_\"\ntext #0\n";
  for (const auto& l : lines)
    script += "type \"" + l.first + "\\n\"\nexpect #0 \"" + l.second + "\"\ntext #0\n";
  krun_result r = krun_script(d, script);
  std::vector<std::string> rows = lines_of(r.out), screens;
  for (size_t at = 0; at + ROWS <= rows.size(); at += ROWS) {
    std::string s;
    for (size_t i = at; i < at + ROWS; i++) s += rows[i] + "\n";
    screens.push_back(masked(s));
  }
  return screens;
}

// Whether the picture shows the invader's GAME OVER: its only red, cells
// whose ink (on a non-blank) or background is red with next to no green
// or blue, which neither the green invaders, the cyan fighter, the yellow
// laser nor the white score are.
inline bool game_over(const std::vector<std::string>& rows) {
  auto red = [](int64_t c) {
    int64_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    return c >= 0 && r >= 8 && g * 8 <= r && b * 8 <= r;
  };
  for (size_t r = 1; r + 1 < rows.size(); r++) {
    std::vector<kcell> cells = cells_of(rows[r]);
    for (size_t c = COLS + 1; c < cells.size(); c++)
      if ((cells[c].ch != " " && red(cells[c].fg)) || red(cells[c].bg)) return true;
  }
  return false;
}

// The pane's cells right of the console, below the picture's title and
// above the status line.
inline std::vector<kcell> picture_of(const std::vector<std::string>& rows) {
  std::vector<kcell> pic;
  for (size_t r = 1; r + 1 < rows.size(); r++) {
    std::vector<kcell> cells = cells_of(rows[r]);
    for (size_t c = COLS + 1; c < cells.size(); c++) pic.push_back(cells[c]);
  }
  return pic;
}

inline bool same_cells(const std::vector<kcell>& a, const std::vector<kcell>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg) return false;
  return true;
}

// Colours other than black among the cells.
inline size_t colours(const std::vector<kcell>& cells) {
  std::set<int64_t> seen;
  for (const kcell& c : cells)
    for (int64_t col : {c.fg, c.bg})
      if (col > 0) seen.insert(col);
  return seen.size();
}

inline constexpr int SLOW_KEYS = 3000; // typed into the slow window, in sends of 500

class Ktty : public ::testing::Test {
protected:
  krun_dir dir;
  std::string bin = krun_on_path("tmux");
  std::string sock; // the socket of the server the last start began
  int servers = 0;  // servers begun so far

  void SetUp() override {
    ASSERT_EQ(access(bin.c_str(), X_OK), 0) << "tmux is missing: run scripts/deps.sh test";
  }
  // A sanitizer's report goes to standard error, which the pane's shell
  // keeps in a file.
  void TearDown() override {
    if (!sock.empty()) tmux({"kill-server"});
    std::string err = file("err");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  std::string tmux(const std::vector<std::string>& args) {
    krun_opts o;
    o.program = bin;
    o.args = {"-S", sock};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.bound_ms = 10000;
    return krun(o).out;
  }

  // kolvar6r with `args` in a pane of cols x rows. The pane's shell keeps
  // the terminal's mode before and after the run, the program's pid and its
  // exit status in files, then stays, so that the pane can be looked at.
  // Each start begins a server of its own: a killed one may still be
  // ending while the next begins.
  void start(int cols, int rows, const std::string& args = "") {
    std::string d = dir.path.string();
    std::string kolvar6r;
    for (const std::string& w : krun_kolvar6r()) kolvar6r += w + " ";
    sock = dir.at("tmux" + std::to_string(++servers) + ".sock");
    dir.file("tmux.conf", "set -g default-terminal tmux-256color\nset -g status off\n");
    dir.file("run.sh", "stty -g > " + d + "/before\nsh -c 'echo $$ > " + d +
                           "/pid; exec env -u DISPLAY " + kolvar6r + args + " 2>> " + d +
                           "/err'\ns=$?\nstty -g > " + d + "/after\necho $s > " + d +
                           "/status.new\nmv " + d + "/status.new " + d +
                           "/status\nexec sleep 600\n");
    tmux({"-f", dir.at("tmux.conf"), "new-session", "-d", "-s", "k", "-x", std::to_string(cols),
          "-y", std::to_string(rows), "sh " + dir.at("run.sh")});
  }

  // A fresh start: the server, the status and the pid of the last one gone.
  void restart(int cols, int rows, const std::string& args = "") {
    if (!sock.empty()) tmux({"kill-server"});
    for (const char* f : {"status", "pid", "before", "after"}) std::remove(dir.at(f).c_str());
    start(cols, rows, args);
  }

  // The program's pid, once the pane's shell has written it.
  pid_t pid() {
    until([&] { return !file("pid").empty(); });
    return pid_t(std::atoi(file("pid").c_str()));
  }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "k"}); }
  std::vector<std::string> escaped() {
    return lines_of(tmux({"capture-pane", "-p", "-e", "-t", "k"}));
  }

  // The console's cells: the first COLS columns of the first ROWS rows.
  std::string console() {
    std::vector<std::string> rows = lines_of(screen());
    std::string s;
    for (int r = 0; r < ROWS; r++) {
      std::string row = r < int(rows.size()) ? rows[size_t(r)] : "";
      s += row.substr(0, std::min(row.size(), size_t(COLS))) + "\n";
    }
    return masked(s);
  }

  template <class F>
  bool until(F ok) {
    for (int t = 0; t < WAIT_MS; t += POLL_MS) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
    return ok();
  }

  bool shows(const std::string& piece) {
    return until([&] { return screen().find(piece) != std::string::npos; });
  }

  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> a = {"send-keys", "-t", "k"};
    a.insert(a.end(), names.begin(), names.end());
    tmux(a);
  }
  void type(const std::string& text) {
    if (!text.empty()) tmux({"send-keys", "-t", "k", "-l", text});
    keys({"Enter"});
  }

  std::string file(const std::string& name) {
    std::ifstream f(dir.at(name));
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s;
  }
  // The program's exit status, once the pane's shell has it; -1 when the
  // program has not ended within END_MS.
  int status() {
    auto t0 = std::chrono::steady_clock::now();
    while (file("status").empty() && krun_ms_since(t0) < END_MS)
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    if (file("status").empty()) return -1;
    return std::atoi(file("status").c_str());
  }
  // The invader at game over looks at one key every 128 ms: the console's
  // set moves its formation to the bottom and its march to a cell a step,
  // F8 gives it the keys, and SLOW_KEYS letters fill its ring and its queue
  // many times over. False when the game never ended.
  bool type_into_slow_window() {
    if (!shows(">_")) return false;
    type("run 5");
    if (!shows("#1 invader")) return false;
    type("set 1 mwait0 0");
    type("set 1 iy 7");
    if (!until([&] { return game_over(escaped()); })) return false;
    keys({"F8"});
    for (int i = 0; i < SLOW_KEYS; i += 500)
      tmux({"send-keys", "-t", "k", "-l", std::string(500, 'a')});
    return true;
  }
  std::string pane_flags() {
    return tmux({"display-message", "-p", "-t", "k",
                 "#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"});
  }
};

} // namespace ktty_pane
