// Reference pictures under tests/apps/golden/, kept as text a person can
// read: one letter per pixel from the legend of the eight palette colours,
// '?' for any other value. A letter may be followed by a repeat count, so
// that a picture of large flat areas (the cube) can be stored as runs.
//
//   # a comment
//   rest .            every pixel outside the crops has this colour (first)
//   at x y w h        a crop: the next h lines are its rows, w pixels each
//
// A file without a rest line does not look at pixels outside its crops.
// KOLVAR_GOLDEN=write rewrites the files of the cases that run from the
// present drawing; check the result by eye (git diff) before committing it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct golden_crop {
  int32_t x, y, w, h;
};

// What the writer stores; the reader takes everything from the file.
struct golden_pic {
  const char* file;               // under tests/apps/golden/
  char rest;                      // legend letter outside the crops; 0: not looked at
  std::vector<golden_crop> crops; // inside the frame
  bool runs;                      // store runs: a letter and its count
};

constexpr char golden_letters[] = ".bgcrmyw";
constexpr uint32_t golden_colours[] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF,
                                       0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
constexpr uint32_t GOLDEN_OTHER = 0xFFFFFFFF; // '?': matches no pixel a window holds

inline char golden_letter(uint32_t v) {
  for (int k = 0; k < 8; k++)
    if (golden_colours[k] == v) return golden_letters[k];
  return '?';
}

inline uint32_t golden_colour(char c) {
  const char* k = std::strchr(golden_letters, c);
  return c != 0 && k != nullptr ? golden_colours[k - golden_letters] : GOLDEN_OTHER;
}

inline std::string golden_path(const char* file) {
  return std::string(KOLVAR_SOURCE_DIR) + "/tests/apps/golden/" + file;
}

inline bool golden_write(const golden_pic& g, const uint32_t* pix, int32_t w) {
  std::ofstream out(golden_path(g.file));
  if (g.rest != 0) out << "rest " << g.rest << "\n";
  for (const golden_crop& c : g.crops) {
    out << "at " << c.x << ' ' << c.y << ' ' << c.w << ' ' << c.h << "\n";
    for (int32_t y = c.y; y < c.y + c.h; y++) {
      const uint32_t* row = pix + size_t(y) * size_t(w);
      for (int32_t x = c.x; x < c.x + c.w;) {
        int32_t n = 1;
        while (g.runs && x + n < c.x + c.w && row[x + n] == row[x]) n++;
        out << golden_letter(row[x]);
        if (g.runs) out << n << (x + n < c.x + c.w ? " " : "");
        x += n;
      }
      out << "\n";
    }
  }
  return bool(out.flush());
}

// One row of a crop: letters, each with an optional count; blanks between
// tokens are ignored.
inline void golden_row(const std::string& line, std::vector<uint32_t>* row) {
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      i++;
      continue;
    }
    uint32_t v = golden_colour(line[i++]);
    size_t n = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
      n = 10 * n + size_t(line[i++] - '0');
    row->insert(row->end(), n == 0 ? 1 : n, v);
  }
}

// The picture the file describes, as a w x h frame, and the mask of the
// pixels it covers. Returns what is wrong with the file, or "" when nothing is.
inline std::string golden_read(const char* file, int32_t w, int32_t h, std::vector<uint32_t>* want,
                               std::vector<bool>* covered) {
  std::ifstream in(golden_path(file));
  if (!in) return "cannot read " + golden_path(file);
  want->assign(size_t(w) * size_t(h), GOLDEN_OTHER);
  covered->assign(want->size(), false);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word.empty() || word[0] == '#') continue;
    if (word == "rest") {
      char c = 0;
      s >> c;
      want->assign(want->size(), golden_colour(c));
      covered->assign(want->size(), true);
      continue;
    }
    golden_crop c{};
    if (word != "at" || !(s >> c.x >> c.y >> c.w >> c.h)) return "bad line: " + line;
    if (c.x < 0 || c.y < 0 || c.w <= 0 || c.h <= 0 || c.x + c.w > w || c.y + c.h > h)
      return "crop outside the frame: " + line;
    for (int32_t y = c.y; y < c.y + c.h; y++) {
      std::vector<uint32_t> row;
      if (std::getline(in, line)) golden_row(line, &row);
      if (row.size() != size_t(c.w))
        return "row " + std::to_string(y) + " is not " + std::to_string(c.w) + " pixels";
      for (int32_t x = 0; x < c.w; x++) {
        size_t i = size_t(y) * size_t(w) + size_t(c.x + x);
        (*want)[i] = row[size_t(x)];
        (*covered)[i] = true;
      }
    }
  }
  return "";
}

// Checks a w x h frame against its reference picture pixel for pixel; in
// write mode stores the picture instead and skips. The failure names the
// count of differing pixels and the first of them, row by row.
inline void golden_expect(const golden_pic& g, const uint32_t* pix, int32_t w, int32_t h) {
  const char* mode = std::getenv("KOLVAR_GOLDEN");
  if (mode != nullptr && std::string(mode) == "write") {
    ASSERT_TRUE(golden_write(g, pix, w)) << golden_path(g.file);
    GTEST_SKIP() << "written " << golden_path(g.file);
  }
  std::vector<uint32_t> want;
  std::vector<bool> covered;
  std::string bad = golden_read(g.file, w, h, &want, &covered);
  ASSERT_EQ(bad, "");
  int64_t differ = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); i++) {
    if (!covered[i] || pix[i] == want[i]) continue;
    if (differ++ == 0) {
      char t[96];
      std::snprintf(t, sizeof t, " first at (%d, %d): %c (0x%06X) where %c is due",
                    int(i % size_t(w)), int(i / size_t(w)), golden_letter(pix[i]), pix[i],
                    golden_letter(want[i]));
      first = t;
    }
  }
  EXPECT_EQ(differ, 0) << g.file << ":" << first;
}
