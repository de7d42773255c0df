// What the terminal backend costs, measured on the real program: kolvar6r on
// a pseudo-terminal against kolvar6r --headless doing the same work, both in
// this run. Processor time is the kernel's run-time accounting of every
// thread of the program (/proc/PID/task/*/schedstat, in nanoseconds), read
// at the two ends of a window, so that neither start-up counts. The
// terminal's reader is a thread of the benchmark, not of the program.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/kbench.h"
#include "host/tty/ktty.h"

extern char** environ;

namespace {

constexpr int WINDOW_MS = 3000; // host time of one measured window
constexpr int SETTLE_MS = 1000; // after the prompt, before a window
constexpr int CHANGES = 40;     // full console changes in the console window
constexpr int CHANGE_MS = 75;   // between two of them
constexpr int BOUND_MS = 20000; // a run that shows no prompt by then has failed

// Nanoseconds of processor time the process's threads have used so far.
int64_t cpu_ns(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int64_t sum = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
    long long ns = 0;
    if (f != nullptr && std::fscanf(f, "%lld", &ns) == 1) sum += ns;
    if (f != nullptr) std::fclose(f);
  }
  closedir(d);
  return sum;
}

// One run of kolvar6r. On a terminal, a thread reads everything it draws and
// notes when the prompt has been drawn; headless, a script plays the user.
struct krun6r {
  pid_t pid = -1;
  int master = -1;
  std::atomic<bool> prompt{false};
  std::thread reader;
  std::string script; // headless: the script's file

  void read_all() {
    char buf[65536];
    std::string tail;
    for (;;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      tail.append(buf, size_t(n));
      if (tail.find(">_") != std::string::npos) prompt.store(true);
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    }
  }

  // Everything the child needs is made before the fork. `gfx` is the
  // --tty-graphics value; null leaves the choice to the program, which
  // finds no answer to its queries here and draws blocks.
  void start_tty(int cols = 140, int rows = 40, const char* gfx = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++)
      if (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "TERM=", 5) != 0) env.push_back(*e);
    env.push_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KOLVAR_BINARY), const_cast<char*>("--tty-graphics"),
                    const_cast<char*>(gfx), nullptr};
    if (gfx == nullptr) argv[1] = nullptr;
    winsize ws{};
    ws.ws_row = uint16_t(rows), ws.ws_col = uint16_t(cols);
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      execve(KOLVAR_BINARY, argv, envp.data());
      _exit(127);
    }
    reader = std::thread([this] { read_all(); });
  }

  // The script prints the console once its prompt is up, which the reader
  // takes for the prompt. With `view` the scheduler view is open.
  void start_headless(const std::string& text, bool view = false) {
    char tmpl[] = "/tmp/kolvar_bench_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return;
    script = tmpl;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) script.clear();
    close(fd);
    std::string opt = "--script=" + script;
    char* argv[] = {const_cast<char*>(KOLVAR_BINARY), const_cast<char*>("--headless"), opt.data(),
                    const_cast<char*>("--view"), nullptr};
    if (!view) argv[3] = nullptr;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC), out[2];
    if (null < 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(null, 0), dup2(out[1], 1);
      execve(KOLVAR_BINARY, argv, environ);
      _exit(127);
    }
    close(null), close(out[1]);
    master = out[0];
    reader = std::thread([this] { read_all(); });
  }

  bool wait_prompt() {
    for (int t = 0; t < BOUND_MS && !prompt.load(); t += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return prompt.load();
  }

  void type(const char* keys) {
    if (write(master, keys, std::strlen(keys)) < 0) {
    } // a run that is gone fails its window
  }

  void stop() {
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    if (master >= 0) close(master);
    if (reader.joinable()) reader.join();
    if (!script.empty()) std::remove(script.c_str());
  }
};

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Processor seconds of the run in a window of WINDOW_MS, after `act` has run
// in the window's own time when given.
double window(krun6r* r, void (*act)(krun6r*)) {
  int64_t c0 = cpu_ns(r->pid);
  if (act != nullptr)
    act(r);
  else
    sleep_ms(WINDOW_MS);
  int64_t c1 = cpu_ns(r->pid);
  return c0 < 0 || c1 < 0 ? -1 : double(c1 - c0) * 1e-9;
}

// The console changes entirely: the colours swap and help fills every row.
const char* const kchange[2] = {"col 7 0\rhelp\r", "col 0 7\rhelp\r"};
const char* const kchange_script[2] = {"type \"col 7 0\\nhelp\\n\"\n",
                                       "type \"col 0 7\\nhelp\\n\"\n"};

void changes_tty(krun6r* r) {
  for (int i = 0; i < CHANGES; i++) r->type(kchange[i % 2]), sleep_ms(CHANGE_MS);
}

void changes_headless(krun6r*) {
  sleep_ms(CHANGES * CHANGE_MS);
}

std::string changes_script() {
  std::string s = "wait " + std::to_string(SETTLE_MS) + "\n";
  for (int i = 0; i < CHANGES; i++)
    s += std::string(kchange_script[i % 2]) + "wait " + std::to_string(CHANGE_MS) + "\n";
  return s;
}

// The same work on both hosts: `tty_keys` typed on the terminal after its
// prompt, `script` played headless; processor seconds of each in a window.
struct kpair {
  double tty = -1, headless = -1;
};

// The terminal's size and how it draws pictures.
struct kterm {
  int cols = 140, rows = 40;
  const char* gfx = nullptr;
};

kpair measure(const char* tty_keys, void (*tty_act)(krun6r*), const std::string& script,
              void (*headless_act)(krun6r*), kterm term = {}) {
  kpair m;
  krun6r t;
  t.start_tty(term.cols, term.rows, term.gfx);
  if (t.wait_prompt()) {
    if (tty_keys != nullptr) t.type(tty_keys);
    sleep_ms(SETTLE_MS);
    m.tty = window(&t, tty_act);
  }
  t.stop();
  krun6r h;
  h.start_headless("expect #0 \">_\"\ntext #0\n" + script + "wait 600000\n");
  if (h.wait_prompt()) {
    sleep_ms(SETTLE_MS);
    m.headless = window(&h, headless_act);
  }
  h.stop();
  return m;
}

// Manual time: what a run adds over its floor, processor seconds over the
// window; each side's share of a core as a counter.
void added(benchmark::State& st, double with, double without, const char* with_name,
           const char* without_name) {
  if (with < 0 || without < 0) {
    st.SkipWithError("a run failed");
    return;
  }
  double d = with - without;
  st.SetIterationTime(d > 1e-9 ? d : 1e-9);
  st.counters[with_name] = 100 * with / (WINDOW_MS * 1e-3);
  st.counters[without_name] = 100 * without / (WINDOW_MS * 1e-3);
}

// What the terminal adds.
void added(benchmark::State& st, const kpair& m) {
  added(st, m.tty, m.headless, "tty_core_pct", "headless_core_pct");
}

void BM_tty_window_wall(benchmark::State& st) {
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    sleep_ms(WINDOW_MS);
    st.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_tty_window_wall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_tty_idle_added(benchmark::State& st) {
  for (auto _ : st) added(st, measure(nullptr, nullptr, "", nullptr));
}
BENCHMARK(BM_tty_idle_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void cube_added(benchmark::State& st, kterm term) {
  for (auto _ : st) added(st, measure("run 3\r", nullptr, "type \"run 3\\n\"\n", nullptr, term));
}

// The cube's picture grows with the terminal: 39 x 19 cells at 80 x 24,
// 96 x 48 at 160 x 50, its whole 160 x 80 at 300 x 90.
void BM_tty_cube_added(benchmark::State& st) {
  cube_added(st, kterm{});
}
BENCHMARK(BM_tty_cube_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_tty_cube_80x24_added(benchmark::State& st) {
  cube_added(st, kterm{80, 24, "blocks"});
}
BENCHMARK(BM_tty_cube_80x24_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_tty_cube_160x50_added(benchmark::State& st) {
  cube_added(st, kterm{160, 50, "blocks"});
}
BENCHMARK(BM_tty_cube_160x50_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_tty_cube_300x90_added(benchmark::State& st) {
  cube_added(st, kterm{300, 90, "blocks"});
}
BENCHMARK(BM_tty_cube_300x90_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_tty_cube_sixel_added(benchmark::State& st) {
  cube_added(st, kterm{160, 50, "sixel"});
}
BENCHMARK(BM_tty_cube_sixel_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_tty_cube_kitty_added(benchmark::State& st) {
  cube_added(st, kterm{160, 50, "kitty"});
}
BENCHMARK(BM_tty_cube_kitty_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The scheduler view open beside the console, in text on the terminal
// (F12) and as its picture alone headless: what its text costs.
void BM_tty_view_text_added(benchmark::State& st) {
  for (auto _ : st)
    added(st, measure("run 3\r\033[24~", nullptr, "type \"run 3\\n\"\nview\n", nullptr,
                      kterm{160, 50, "blocks"}));
}
BENCHMARK(BM_tty_view_text_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One kitty image of the view's size, 800 x 480 pixels, encoded and
// written whole to /dev/null in pieces through the output buffer, timed in
// alternation with its floor, a copy of the frame's pixels.
constexpr int VIEW_W = 800, VIEW_H = 480;

void BM_tty_kitty_frame_800x480(benchmark::State& st) {
  std::vector<uint32_t> pix(size_t(VIEW_W) * VIEW_H), copy(pix.size());
  for (size_t i = 0; i < pix.size(); i++) pix[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  ktty_frame& f = ktty.frames[1];
  f.pix = pix.data(), f.fw = VIEW_W, f.fh = VIEW_H;
  ktty.cell_px_w = 9, ktty.cell_px_h = 18, ktty.gfx = KTTY_KITTY;
  ktty.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ktty.active.store(true), ktty.out_failed = false;
  ktty_fit fit = ktty_image_fit(1, 200, 100);
  kbench_paired(
      st, 4,
      [&] {
        ktty.pen_x = ktty.pen_y = -1;
        ktty_image(1, 0, 0, fit);
        ktty_flush();
      },
      [&] {
        std::memcpy(copy.data(), pix.data(), pix.size() * 4);
        benchmark::DoNotOptimize(copy.data());
      });
  ktty.active.store(false);
  close(ktty.out_fd);
  f.pix = nullptr;
}
BENCHMARK(BM_tty_kitty_frame_800x480)->UseManualTime()->Unit(benchmark::kMillisecond);

// Manual time: processor seconds per full console change on the terminal
// and, as its floor, the same changes made headless: the same program doing
// the same work without the terminal. The ratio is taken whole, not as a
// difference, which the headless run's script player (a thread typing the
// keys) could turn negative and a clamp would then hide.
kpair console_changes() {
  static kpair m = measure(nullptr, changes_tty, changes_script(), changes_headless);
  return m;
}

void BM_tty_console_change(benchmark::State& st) {
  for (auto _ : st) {
    kpair m = console_changes();
    if (m.tty < 0 || m.headless < 0) {
      st.SkipWithError("a run failed");
      return;
    }
    st.SetIterationTime(m.tty / CHANGES);
    st.counters["added_ms"] = (m.tty - m.headless) / CHANGES * 1e3;
  }
}
BENCHMARK(BM_tty_console_change)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_tty_console_change_headless(benchmark::State& st) {
  for (auto _ : st) {
    double h = console_changes().headless;
    if (h <= 0) {
      st.SkipWithError("the headless run failed");
      return;
    }
    st.SetIterationTime(h / CHANGES);
  }
}
BENCHMARK(BM_tty_console_change_headless)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The scheduler view's whole cost: two headless runs side by side, one
// with the view open and one without, doing the same work, their processor
// time taken over the same window of host time, so that both meet the same
// machine. The figure is what the view adds per host second: its drawing,
// its paints, and the trace pump with the rings it drains.
struct kview_pair {
  double open = -1, closed = -1;
};

kview_pair view_measure(bool cube) {
  std::string script = "expect #0 \">_\"\ntext #0\n";
  if (cube) script += "type \"run 3\\n\"\n";
  script += "wait 600000\n";
  kview_pair m;
  krun6r open, closed;
  open.start_headless(script, true);
  closed.start_headless(script, false);
  if (open.wait_prompt() && closed.wait_prompt()) {
    sleep_ms(SETTLE_MS);
    int64_t o0 = cpu_ns(open.pid), c0 = cpu_ns(closed.pid);
    sleep_ms(WINDOW_MS);
    int64_t o1 = cpu_ns(open.pid), c1 = cpu_ns(closed.pid);
    if (o0 >= 0 && o1 >= 0 && c0 >= 0 && c1 >= 0)
      m.open = double(o1 - o0) * 1e-9, m.closed = double(c1 - c0) * 1e-9;
  }
  open.stop();
  closed.stop();
  return m;
}

void view_added(benchmark::State& st, bool cube) {
  for (auto _ : st) {
    kview_pair m = view_measure(cube);
    added(st, m.open, m.closed, "open_core_pct", "closed_core_pct");
  }
}

void BM_view_idle_added(benchmark::State& st) {
  view_added(st, false);
}
BENCHMARK(BM_view_idle_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_view_cube_added(benchmark::State& st) {
  view_added(st, true);
}
BENCHMARK(BM_view_cube_added)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

KBENCH_RATIO("view open, idle: added processor time per host second",
             "BM_view_idle_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.005, true);
KBENCH_RATIO("view open, cube at 20 fps: added processor time per host second",
             "BM_view_cube_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.005, true);

KBENCH_RATIO("terminal idle: added processor time per host second",
             "BM_tty_idle_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.005, true);
KBENCH_RATIO("terminal, cube at 20 fps: added processor time per host second",
             "BM_tty_cube_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_RATIO("terminal 80 x 24, cube in blocks: added processor time per host second",
             "BM_tty_cube_80x24_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_RATIO("terminal 160 x 50, cube in blocks: added processor time per host second",
             "BM_tty_cube_160x50_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_RATIO("terminal 300 x 90, cube in blocks: added processor time per host second",
             "BM_tty_cube_300x90_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_RATIO("terminal 160 x 50, cube in sixels: added processor time per host second",
             "BM_tty_cube_sixel_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_RATIO("terminal 160 x 50, cube as kitty images: added processor time per host second",
             "BM_tty_cube_kitty_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_RATIO("terminal 160 x 50, the view in text: added processor time per host second",
             "BM_tty_view_text_added/iterations:1/manual_time",
             "BM_tty_window_wall/iterations:1/manual_time", 0.05, true);
KBENCH_PAIRED("kitty image of 800 x 480 pixels, encoded and written: time / a copy of its pixels",
              "BM_tty_kitty_frame_800x480/manual_time", 200.0, true);
KBENCH_RATIO("terminal, full console change: processor time / headless",
             "BM_tty_console_change/iterations:1/manual_time",
             "BM_tty_console_change_headless/iterations:1/manual_time", 5.0, true);

} // namespace
