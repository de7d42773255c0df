// (Beside the end-to-end trace tests: it reads JSON with nlohmann-json,
// which the Windows build of the unit suites has not.)
// The pace of time in the trace: an instant for each change a learner made,
// and spans of paused and slowed time from one change to the next, the last
// one closed by the end.
#include "program/ktrace_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct pace_rec {
  int64_t ts;
  uint8_t what; // KTP_*
  int64_t slow; // factor in force after it
};

struct span {
  std::string name;
  int64_t ts, dur;
  bool operator==(const span&) const = default;
};
void PrintTo(const span& s, std::ostream* os) {
  *os << s.name << " from " << s.ts << " for " << s.dur;
}

struct pace_case {
  const char* what;
  std::vector<pace_rec> recs;
  int64_t end; // ts of the trace's end
  std::vector<std::string> instants;
  std::vector<span> spans;
};

// The file the writer makes of the records: head, events, end.
nlohmann::json written(const std::vector<pace_rec>& recs, int64_t end) {
  std::string text(KTRACE_JSON_MAX, 0);
  text.resize(size_t(ktrace_json_head(text.data(), KTRACE_JSON_MAX)));
  char buf[KTRACE_JSON_MAX];
  for (const pace_rec& r : recs) {
    ktrace_ev e{};
    e.ts = r.ts;
    e.kind = KTR_PACE;
    e.b = r.what;
    e.a[0] = r.slow;
    text.append(buf, size_t(ktrace_json_event(e, buf, sizeof buf)));
  }
  text.append(buf, size_t(ktrace_json_end(end, 0, 0, buf, sizeof buf)));
  return nlohmann::json::parse(text);
}

TEST(TraceJson, PacedTimeShowsAsInstantsAndSpans) {
  const pace_case cases[] = {
      {"paused, two steps, run",
       {{100, KTP_PAUSE, 1}, {150, KTP_STEP, 1}, {220, KTP_STEP, 1}, {300, KTP_RUN, 1}},
       900,
       {"pause", "step", "step", "run"},
       {{"paused", 100, 50}, {"paused", 150, 70}, {"paused", 220, 80}}},
      {"slowed, then back to full speed",
       {{100, KTP_SLOW, 4}, {400, KTP_SLOW, 1}},
       900,
       {"slow", "slow"},
       {{"slow x4", 100, 300}}},
      {"slowed to the end, paused on the way",
       {{100, KTP_SLOW, 8}, {200, KTP_PAUSE, 8}, {250, KTP_RUN, 8}},
       900,
       {"slow", "pause", "run"},
       {{"slow x8", 100, 100}, {"paused", 200, 50}, {"slow x8", 250, 650}}},
      {"full speed throughout", {{100, KTP_RUN, 1}}, 900, {"run"}, {}},
  };
  for (const pace_case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json doc = written(c.recs, c.end);
    std::vector<std::string> instants;
    std::vector<span> spans;
    for (const nlohmann::json& e : doc["traceEvents"]) {
      if (e.value("cat", "") != "pace") continue;
      EXPECT_EQ(e["pid"], 1);
      EXPECT_EQ(e["tid"], 1);
      if (e["ph"] == "i") instants.push_back(e["name"]);
      if (e["ph"] == "X") spans.push_back({e["name"], e["ts"], e["dur"]});
    }
    EXPECT_EQ(instants, c.instants);
    EXPECT_EQ(spans, c.spans);
  }
}

} // namespace
