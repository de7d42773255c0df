// kolvar6r --tty drawing pictures as images, on a pseudo-terminal that the
// test reads and answers itself: it plays a terminal that says it has the
// kitty protocol or sixels, decodes the images the program sends and
// compares them with the headless frames of the same windows.
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apps/mandel.h"
#include "tests/support/ktest_png.h"
#include "tests/system/krun.h"

namespace {

constexpr int POLL_MS = 20;
constexpr int WAIT_MS = 15000; // a wait for output gives up after this
constexpr int QUIET_MS = 1500; // no image for this long: the window is parked
constexpr char KITTY_YES[] = "\033_Gi=31;OK\033\\\033[?62;22c";
constexpr char SIXEL_YES[] = "\033[?62;4;22c";

using kimage = ktest_frame;

kimage png_of(const std::string& path) {
  return ktest_png_read(path);
}

std::string unbase64(const std::string& s) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : s) {
    const char* at =
        std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (c == '=' || c == 0 || at == nullptr) continue;
    v = v << 6 | uint32_t(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    bits += 6;
    if (bits >= 8) bits -= 8, out.push_back(char(v >> bits & 0xFF));
  }
  return out;
}

// The value of `key` in a kitty command's "k=v,k=v" control data; -1 when absent.
int kitty_key(const std::string& ctl, const std::string& key) {
  for (size_t at = 0; at < ctl.size();) {
    size_t end = std::min(ctl.find(',', at), ctl.size());
    std::string kv = ctl.substr(at, end - at);
    if (kv.rfind(key + "=", 0) == 0) return std::atoi(kv.c_str() + key.size() + 1);
    at = end + 1;
  }
  return -1;
}

// Every whole image transmitted in the kitty protocol, in order: raw RGB
// (f=24) or RGBA (f=32), base64, in chunks continued while m=1.
std::vector<kimage> kitty_images(const std::string& out) {
  std::vector<kimage> images;
  std::string data;
  int w = 0, h = 0, f = 0;
  for (size_t at = 0; (at = out.find("\033_G", at)) != std::string::npos;) {
    size_t end = out.find("\033\\", at);
    if (end == std::string::npos) break;
    std::string cmd = out.substr(at + 3, end - at - 3);
    at = end + 2;
    size_t semi = cmd.find(';');
    std::string ctl = cmd.substr(0, semi),
                payload = semi == std::string::npos ? "" : cmd.substr(semi + 1);
    if (kitty_key(ctl, "s") > 0) {
      w = kitty_key(ctl, "s"), h = kitty_key(ctl, "v"), f = kitty_key(ctl, "f"), data.clear();
    }
    if (w == 0) continue;
    data += payload;
    if (kitty_key(ctl, "m") == 1) continue;
    std::string raw = unbase64(data);
    int bpp = f == 32 ? 4 : 3;
    if (raw.size() == size_t(w) * h * bpp) {
      kimage im{w, h, {}};
      for (size_t i = 0; i < raw.size(); i += size_t(bpp))
        im.pix.push_back(uint32_t(uint8_t(raw[i])) << 16 | uint32_t(uint8_t(raw[i + 1])) << 8 |
                         uint8_t(raw[i + 2]));
      images.push_back(im);
    }
    w = 0;
  }
  return images;
}

// The sixel images (DCS ... q ... ST), decoded: raster attributes give the
// size, "#n;2;r;g;b" defines colours in per cent, "!n" repeats, "$" and "-"
// return and go down six pixels.
std::vector<kimage> sixel_images(const std::string& out) {
  std::vector<kimage> images;
  for (size_t at = 0; (at = out.find("\033P", at)) != std::string::npos;) {
    size_t q = out.find('q', at), end = out.find("\033\\", at);
    if (q == std::string::npos || end == std::string::npos || q > end) break;
    std::string s = out.substr(q + 1, end - q - 1);
    at = end + 2;
    kimage im;
    std::vector<uint32_t> pal(256, 0);
    int x = 0, y = 0, col = 0;
    auto num = [&](size_t* i) {
      int n = 0;
      while (*i < s.size() && std::isdigit(uint8_t(s[*i]))) n = n * 10 + (s[(*i)++] - '0');
      return n;
    };
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      if (c == '"') {
        i++;
        std::vector<int> p;
        while (i < s.size() && (std::isdigit(uint8_t(s[i])) || s[i] == ';'))
          s[i] == ';' ? (void)i++ : p.push_back(num(&i));
        if (p.size() == 4) im.w = p[2], im.h = p[3], im.pix.assign(size_t(im.w) * im.h, 0);
      } else if (c == '#') {
        i++;
        std::vector<int> p{num(&i)};
        while (i < s.size() && s[i] == ';') i++, p.push_back(num(&i));
        col = p[0] & 255;
        if (p.size() == 5 && p[1] == 2)
          pal[size_t(col)] = uint32_t((p[2] * 255 + 50) / 100) << 16 |
                             uint32_t((p[3] * 255 + 50) / 100) << 8 |
                             uint32_t((p[4] * 255 + 50) / 100);
      } else if (c == '!' || (c >= '?' && c <= '~')) {
        int n = 1;
        if (c == '!') i++, n = num(&i), c = s[i];
        i++;
        for (int k = 0; k < n; k++, x++)
          for (int b = 0; b < 6; b++)
            if (((c - '?') >> b & 1) && x < im.w && y + b < im.h)
              im.pix[size_t(y + b) * im.w + x] = pal[size_t(col)];
      } else {
        if (c == '$') x = 0;
        if (c == '-') x = 0, y += 6;
        i++;
      }
    }
    if (im.w > 0) images.push_back(im);
  }
  return images;
}

// The frame cut, or scaled by nearest neighbour, to w x h: the sixel
// encoder makes an image's height a multiple of six pixels.
kimage cut_to(const kimage& f, int w, int h) {
  kimage c{w, h, {}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      c.pix.push_back(y < f.h && x < f.w ? f.pix[size_t(y) * f.w + x] : 0);
  return c;
}
kimage scale_to(const kimage& f, int w, int h) {
  kimage c{w, h, {}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) c.pix.push_back(f.pix[size_t(y * f.h / h) * f.w + x * f.w / w]);
  return c;
}

// Mean of the channels' absolute differences, 0..255.
double distance(const kimage& a, const kimage& b) {
  if (a.w != b.w || a.h != b.h || a.pix.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.pix.size(); i++)
    for (int sh : {16, 8, 0})
      sum += std::abs(int(a.pix[i] >> sh & 0xFF) - int(b.pix[i] >> sh & 0xFF));
  return sum / (3.0 * a.pix.size());
}

// A run of kolvar6r --tty on a pseudo-terminal of 100 x 30 cells of 9 x 18 pixels with TERM
// xterm-256color, which answers the program's queries with `answer` and
// keeps everything the program writes.
class Kgfx : public ::testing::Test {
protected:
  int master = -1;
  pid_t pid = -1;
  std::string out;
  krun_dir dir;
  // The window size reports cells of 9 x 18 pixels, as kitty's own:
  // mandel's 512 x 384 fit beside the console at their own size.
  bool pixels = true;

  void TearDown() override { stop(); }
  void stop() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (master >= 0) close(master);
    pid = master = -1;
    out.clear();
  }

  void start(const std::string& answer, const std::vector<std::string>& args = {"--tty"}) {
    krun_opts o;
    o.args = args;
    krun_argv a(o);
    std::erase_if(a.env, [](const std::string& e) {
      return e.rfind("TERM", 0) == 0 || e.rfind("TMUX", 0) == 0 || e.rfind("KITTY", 0) == 0 ||
             e.rfind("WEZTERM", 0) == 0 || e.rfind("KONSOLE", 0) == 0;
    });
    a.env.push_back("TERM=xterm-256color");
    a.envp.clear();
    for (const std::string& e : a.env) a.envp.push_back(const_cast<char*>(e.c_str()));
    a.envp.push_back(nullptr);
    winsize ws{30, 100, uint16_t(pixels ? 100 * 9 : 0), uint16_t(pixels ? 30 * 18 : 0)};
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      execve(a.file.c_str(), a.argv.data(), a.envp.data());
      _exit(127);
    }
    bool asked = read_until("\033[c", 5000);
    if (asked && !answer.empty()) {
      ASSERT_EQ(write(master, answer.data(), answer.size()), ssize_t(answer.size()));
    }
    ASSERT_TRUE(read_until(">_"));
  }

  // Reads until `piece` is among the output (from `from` on) or ms have
  // passed.
  bool read_until(const std::string& piece, int ms = WAIT_MS, size_t from = 0) {
    auto t0 = std::chrono::steady_clock::now();
    while (out.find(piece, from) == std::string::npos && krun_ms_since(t0) < ms) read_some();
    return out.find(piece, from) != std::string::npos;
  }
  // Reads until `piece` of the cube's first picture follows the prompt.
  bool read_cube(const std::string& piece) { return read_until(piece, WAIT_MS, out.find(">_")); }
  void read_some() {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, POLL_MS) <= 0) return;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, size_t(n));
  }
  void read_for(int ms) {
    auto t0 = std::chrono::steady_clock::now();
    while (krun_ms_since(t0) < ms) read_some();
  }
  // Reads until no image has begun for QUIET_MS.
  void read_until_quiet() {
    auto t0 = std::chrono::steady_clock::now(), still = t0;
    size_t images = 0;
    while (krun_ms_since(still) < QUIET_MS && krun_ms_since(t0) < WAIT_MS) {
      read_some();
      size_t n = 0;
      for (size_t at = 0; (at = out.find("a=T", at)) != std::string::npos; at++) n++;
      for (size_t at = 0; (at = out.find("\033P", at)) != std::string::npos; at++) n++;
      if (n != images) images = n, still = std::chrono::steady_clock::now();
    }
  }
  void type(const std::string& line) {
    std::string s = line + "\r";
    ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size()));
  }
};

// The invader at game over: the console's set moves the formation to the
// bottom at once.
const char* const invader_keys[] = {"run 5", "set 1 mwait0 0", "set 1 iy 7"};

// The final frame of a headless run of the console lines, once it is parked.
kimage headless_final(const krun_dir& d, const std::vector<std::string>& lines, int ms) {
  std::string script = "expect #0 \">_\"\n";
  for (const std::string& l : lines) script += "type @#0 \"" + l + "\\n\"\nwait 300\n";
  script += "wait " + std::to_string(ms) + "\nshot #1 " + d.at("final.png") + "\n";
  krun_script(d, script);
  return png_of(d.at("final.png"));
}

// The cube's frames headless, looked at every 10 ms for three seconds:
// each of its first frames is among them.
std::vector<kimage> headless_cube(const krun_dir& d) {
  std::string script = "expect #0 \">_\"\ntype \"run 3\\n\"\n";
  for (int i = 0; i < 300; i++)
    script += "wait 10\nshot #1 " + d.at("c" + std::to_string(i) + ".png") + "\n";
  krun_script(d, script, 60000);
  std::vector<kimage> frames;
  for (int i = 0; i < 300; i++) frames.push_back(png_of(d.at("c" + std::to_string(i) + ".png")));
  return frames;
}

// Mandel's whole picture, as its window holds it once every row is drawn.
kimage mandel_picture() {
  kimage im{MANDEL_W, MANDEL_H, {}};
  for (int32_t y = 0; y < MANDEL_H; y++)
    for (int32_t x = 0; x < MANDEL_W; x++) im.pix.push_back(mandel_colour(mandel_value(x, y)));
  return im;
}

bool among(const kimage& im, const std::vector<kimage>& frames) {
  for (const kimage& f : frames)
    if (f.w == im.w && f.h == im.h && f.pix == im.pix) return true;
  return false;
}

// A terminal that answers the kitty query gets kitty images: mandel's and
// the invader's last image are their headless frames pixel for pixel, and
// every image of the cube after the opening one is one of its headless
// frames.
TEST_F(Kgfx, KittyImagesAreTheFramesPixelForPixel) {
#ifdef KOLVAR_EMULATOR
  GTEST_SKIP() << "mandel's whole picture takes minutes under the emulator; the images' "
                  "encoding is the same on every processor, and the picture is checked there "
                  "by the headless and X11 tests";
#endif
  kimage mandel = mandel_picture();
  start(KITTY_YES);
  type("run 2");
  // On a loaded machine mandel may pause longer than QUIET_MS between two
  // shows of its rows: its last image is awaited, up to WAIT_MS.
  std::vector<kimage> got;
  for (auto t0 = std::chrono::steady_clock::now(); krun_ms_since(t0) < WAIT_MS;) {
    read_until_quiet();
    got = kitty_images(out);
    if (!got.empty() && got.back().pix == mandel.pix) break;
  }
  ASSERT_FALSE(got.empty()) << "no kitty image";
  EXPECT_EQ(got.back().w, mandel.w);
  EXPECT_EQ(got.back().h, mandel.h);
  EXPECT_TRUE(got.back().pix == mandel.pix) << "mandel differs";
  stop();
  start(KITTY_YES);
  for (const char* l : invader_keys) type(l), read_for(300);
  read_until_quiet();
  got = kitty_images(out);
  ASSERT_FALSE(got.empty());
  kimage invader = headless_final(dir, {invader_keys[0], invader_keys[1], invader_keys[2]}, 3000);
  EXPECT_TRUE(got.back().pix == invader.pix && got.back().w == invader.w) << "invader differs";
  stop();
  start(KITTY_YES);
  type("run 3");
  read_for(2000);
  got = kitty_images(out);
  std::vector<kimage> cube = headless_cube(dir);
  printf("%zu kitty images in %zu bytes\n", got.size(), out.size());
  size_t cubes = 0;
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i].w != 160 || got[i].h != 160) continue; // a window's before the cube's
    // The first is of the host's paint as the window opens, of the buffer
    // as it is then: on a loaded machine it can catch the first frame half
    // drawn, which no headless shot need have seen.
    if (++cubes == 1) continue;
    EXPECT_TRUE(among(got[i], cube)) << "cube image " << i;
  }
  EXPECT_GE(cubes, 5u);
}

// A terminal whose device attributes name sixels gets sixel images: the
// cube's after the opening one (of the host's paint as the window opens,
// which can catch the first frame half drawn) decode to its frame's size,
// close to one of its headless frames.
TEST_F(Kgfx, SixelsAreChosenAndDecodeCloseToTheFrame) {
  start(SIXEL_YES);
  type("run 3");
  read_for(2000);
  std::vector<kimage> got = sixel_images(out);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(out.find("\033_G", out.find(">_")), std::string::npos) << "a kitty image";
  std::vector<kimage> cube = headless_cube(dir);
  for (size_t i = 1; i < got.size(); i += 4) {
    double best = 255;
    for (const kimage& f : cube) {
      if (f.w == 0) continue;
      best = std::min(best, distance(got[i], cut_to(f, got[i].w, got[i].h)));
      best = std::min(best, distance(got[i], scale_to(f, got[i].w, got[i].h)));
    }
    printf("sixel image %zu: %d x %d, %.2f from the nearest frame\n", i, got[i].w, got[i].h, best);
    EXPECT_LT(best, 4.0) << "sixel image " << i << " is " << got[i].w << " x " << got[i].h;
  }
}

// Where the window size has no pixels, the cell size comes from the
// terminal's answer to its query: mandel's first image is at its own size
// in cells of 9 x 18 (it would be scaled down in the 8 x 16 assumed).
TEST_F(Kgfx, TheCellSizeComesFromTheQueryWhenTheWindowSizeHasNone) {
  pixels = false;
  start("\033_Gi=31;OK\033\\\033[6;18;9t\033[?62;22c");
  type("run 2");
  ASSERT_TRUE(read_until("s=512,v=384,")) << "no image of mandel's";
  size_t at = out.find("s=512,v=384,");
  EXPECT_EQ(out.substr(at, 16).find("c="), std::string::npos) << out.substr(at, 40);
  stop();
  start("\033_Gi=31;OK\033\\\033[?62;22c");
  type("run 2");
  ASSERT_TRUE(read_until(",c=")) << "mandel not scaled in cells of 8 x 16";
}

// A terminal that answers neither query gets blocks; --tty-graphics
// overrides what it says, unless it answers that it lacks the mode.
TEST_F(Kgfx, TheOptionOverridesTheTerminal) {
  start("\033[?62;22c");
  type("run 3");
  ASSERT_TRUE(read_cube("\u2580")) << "no half blocks";
  EXPECT_EQ(out.find("\033_G", out.find(">_")), std::string::npos);
  EXPECT_NE(out.find("\u2580"), std::string::npos) << "no half blocks";
  stop();
  // Kitty asked of a terminal that answers it has only sixels: blocks, and
  // one line that says so once the terminal is given back.
  start(SIXEL_YES, {"--tty", "--tty-graphics", "kitty"});
  type("run 3");
  ASSERT_TRUE(read_cube("\u2580")) << "no half blocks";
  EXPECT_TRUE(kitty_images(out.substr(out.find(">_"))).empty());
  EXPECT_NE(out.find("\u2580", out.find(">_")), std::string::npos) << "no half blocks";
  type("exit");
  EXPECT_TRUE(read_until("the terminal answers that it has no kitty graphics; pictures are drawn "
                         "in blocks"))
      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  stop();
  // Asked of a terminal that answers nothing, it stands.
  start("", {"--tty", "--tty-graphics", "kitty"});
  type("run 3");
  auto t0 = std::chrono::steady_clock::now();
  while (kitty_images(out.substr(out.find(">_"))).empty() && krun_ms_since(t0) < WAIT_MS)
    read_some();
  EXPECT_FALSE(kitty_images(out.substr(out.find(">_"))).empty());
  stop();
  start(KITTY_YES, {"--tty", "--tty-graphics", "sixel"});
  type("run 3");
  ASSERT_TRUE(read_cube("\u2580")) << "no half blocks";
  EXPECT_TRUE(sixel_images(out).empty());
  krun_opts o;
  o.args = {"--tty", "--tty-graphics", "pictures"};
  krun_result r = krun(o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--tty-graphics needs blocks, sixel or kitty, not pictures"),
            std::string::npos)
      << r.err;
}

} // namespace
