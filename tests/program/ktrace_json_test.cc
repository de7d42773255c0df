// The trace's JSON, read back with a real JSON library: every kind of
// record as its events with their fields, the arrows that join a key to
// its read and a close to its kill and teardown, the spans of paced time,
// and the file's opening and end around them.
//
// The record of incarnation 3 in slot 2 ("cube") goes on process 4, its
// own thread 6 and its window's thread 7; the kernel is process 1, its
// dispatcher thread 1 and the CPU lane thread 2^31 - 1.
#include "program/ktrace_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "display/kwin.h"
#include "kernel/kparam.h"
#include "tests/program/ktrace_rec.h"

namespace {

using kjson = nlohmann::json;

constexpr uint32_t WORD = 0x20041; // a key event word; its code is 0x41

ktrace_ev rec(uint8_t kind, int64_t ts, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0,
              uint8_t b = 0) {
  ktrace_ev e = ktrace_rec(kind, 2, 3, ts, "cube", b);
  e.a[0] = a0, e.a[1] = a1, e.a[2] = a2;
  return e;
}
// A record of the cube's window's host thread: slot is the window slot.
ktrace_ev host_rec(uint8_t kind, int64_t ts, int64_t a0, int64_t a1 = 0) {
  ktrace_ev e = rec(kind, ts, a0, a1);
  e.slot = 1;
  e.name = nullptr;
  return e;
}
ktrace_ev kernel_rec(uint8_t kind, int64_t ts, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0,
                     uint8_t b = 0) {
  ktrace_ev e = rec(kind, ts, a0, a1, a2, b);
  e.tid = 0, e.slot = 0, e.name = nullptr;
  return e;
}
ktrace_ev timed(ktrace_ev e, int64_t dur, uint32_t dur_k = 0) {
  e.dur = dur;
  e.dur_k = dur_k;
  return e;
}

// Text of events, each after ",\n", as the JSON array it continues.
kjson parsed(const std::string& text) {
  EXPECT_EQ(text.substr(0, 2), ",\n");
  kjson a = kjson::parse("[" + text.substr(1) + "]", nullptr, false);
  EXPECT_FALSE(a.is_discarded()) << text;
  return a;
}

kjson events(const ktrace_ev& e) {
  char out[KTRACE_JSON_MAX];
  int32_t n = ktrace_json_event(e, out, sizeof out);
  EXPECT_GT(n, 0) << int(e.kind);
  return parsed(std::string(out, size_t(n > 0 ? n : 0)));
}

// Where `got` lacks a field of `want` or holds another value, or "";
// objects are compared field by field, so fields beyond want's pass.
std::string lacks(const kjson& got, const kjson& want, const std::string& at = "") {
  if (!want.is_object()) return got == want ? "" : at + ": " + got.dump() + ", not " + want.dump();
  if (!got.is_object()) return at + ": not an object";
  for (const auto& [k, v] : want.items()) {
    if (!got.contains(k)) return at + "." + k + " missing";
    std::string d = lacks(got[k], v, at + "." + k);
    if (!d.empty()) return d;
  }
  return "";
}

std::string lacks_all(const kjson& got, const kjson& want) {
  if (got.size() != want.size())
    return std::to_string(got.size()) + " events, not " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); i++) {
    std::string d = lacks(got[i], want[i], "[" + std::to_string(i) + "]");
    if (!d.empty()) return d;
  }
  return "";
}

struct kind_case {
  const char* what;
  ktrace_ev e;
  const char* want; // the events as a JSON array, the fields that must be there
};

const kind_case kinds[] = {
    {"spawn", rec(KTR_SPAWN, 100, 4000, 0, 0, KQ_READY),
     R"([{"ph":"M","name":"process_name","pid":4,"tid":6,"args":{"name":"#2 cube"}},
         {"ph":"M","name":"process_sort_index","pid":4,"args":{"sort_index":4}},
         {"ph":"M","name":"thread_name","pid":4,"tid":6,"args":{"name":"#2 cube"}},
         {"ph":"i","s":"t","cat":"process","name":"spawn","pid":4,"tid":6,"ts":100,
          "args":{"slot":2,"queue":"a","slice_us":4000}}])"},
    {"slice", timed(rec(KTR_SLICE, 200, 5, 3800, 100, KTE_WAIT), 3900, 4000),
     R"([{"ph":"X","cat":"slice","name":"#2 cube","pid":4,"tid":6,"ts":200,"dur":3900,
          "args":{"steps":5,"end":"wait","cpu_us":3800,"paint_us":100,"slice_us":4000}},
         {"ph":"X","cat":"cpu","name":"#2 cube","pid":1,"tid":2147483647,"ts":200,"dur":3900,
          "args":{"end":"wait"}}])"},
    {"idle", timed(kernel_rec(KTR_IDLE, 300, 1), 1000),
     R"([{"ph":"X","cat":"idle","name":"idle","pid":1,"tid":1,"ts":300,"dur":1000,
          "args":{"asked_ms":1}},
         {"ph":"X","cat":"cpu","name":"idle","pid":1,"tid":2147483647,"ts":300,"dur":1000,
          "args":{"asked_ms":1}}])"},
    {"stop", rec(KTR_STOP, 400, 0, 0, 0, KQ_TIMER),
     R"([{"ph":"i","s":"t","cat":"process","name":"stop","pid":4,"tid":6,"ts":400,
          "args":{"from":"w"}}])"},
    {"cont", rec(KTR_CONT, 410, 0, 0, 0, KQ_TIMER),
     R"([{"ph":"i","s":"t","cat":"process","name":"cont","pid":4,"tid":6,"ts":410,
          "args":{"to":"w"}}])"},
    {"kill", rec(KTR_KILL, 420, 0, 0, 0, KTK_SHELL),
     R"([{"ph":"i","s":"t","cat":"process","name":"kill","pid":4,"tid":6,"ts":420,
          "args":{"by":"shell"}}])"},
    {"teardown", rec(KTR_TEARDOWN, 430, 12, 34),
     R"([{"ph":"i","s":"t","cat":"process","name":"teardown","pid":4,"tid":6,"ts":430,
          "args":{"slot":2,"run_ms":12,"ready_ms":34}}])"},
    {"window open", rec(KTR_WIN_OPEN, 440, 1, 320, 200),
     R"([{"ph":"M","name":"thread_name","pid":4,"tid":7,"args":{"name":"#2 cube window"}},
         {"ph":"i","s":"t","cat":"process","name":"window open","pid":4,"tid":6,"ts":440,
          "args":{"window":1,"width":320,"height":200}}])"},
    {"window close", rec(KTR_WIN_CLOSE, 450, 1),
     R"([{"ph":"i","s":"t","cat":"process","name":"window close","pid":4,"tid":6,"ts":450,
          "args":{"window":1}}])"},
    {"paint", timed(host_rec(KTR_PAINT, 500, 0), 250),
     R"([{"ph":"X","cat":"paint","name":"paint","pid":4,"tid":7,"ts":500,"dur":250,
          "args":{"window":1}}])"},
    {"key", host_rec(KTR_KEY, 600, WORD, 5),
     R"([{"ph":"i","s":"t","cat":"input","name":"key","pid":4,"tid":7,"ts":600,
          "args":{"window":1,"word":131137,"code":65,"pos":5}},
         {"ph":"s","bp":"e","cat":"input","name":"key","pid":4,"tid":7,"ts":600}])"},
    {"key dropped", host_rec(KTR_KEY, 610, WORD, -1),
     R"([{"ph":"i","s":"t","cat":"input","name":"key","pid":4,"tid":7,"ts":610,
          "args":{"window":1,"word":131137,"code":65,"pos":-1}}])"},
    {"close request", host_rec(KTR_CLOSE, 620, KEV_CLOSE | 0x102),
     R"([{"ph":"i","s":"t","cat":"input","name":"close request","pid":4,"tid":7,"ts":620,
          "args":{"window":1,"word":4278190338,"code":258}},
         {"ph":"s","bp":"e","cat":"input","name":"close","id":3,"pid":4,"tid":7,"ts":620}])"},
    {"queues", kernel_rec(KTR_QUEUES, 700, 2, 1, 0),
     R"([{"ph":"C","name":"queues","pid":1,"tid":1,"ts":700,
          "args":{"ready":2,"timer":1,"stop":0}}])"},
    {"memory", kernel_rec(KTR_MEM, 710, 4096),
     R"([{"ph":"C","name":"kmlc0","pid":1,"tid":1,"ts":710,"args":{"bytes in use":4096}}])"},
    {"wait", rec(KTR_WAIT, 800, 20000),
     R"([{"ph":"i","s":"t","cat":"sched","name":"wait","pid":4,"tid":6,"ts":800,
          "args":{"wake_in_us":20000,"wake_ts":20800}}])"},
    {"ready", rec(KTR_READY, 810, 0, 0, 0, KQ_STOP),
     R"([{"ph":"i","s":"t","cat":"sched","name":"ready","pid":4,"tid":6,"ts":810,
          "args":{"from":"s"}}])"},
    {"key read", rec(KTR_KEY_READ, 820, 1, 5, WORD),
     R"([{"ph":"f","bp":"e","cat":"input","name":"key","pid":4,"tid":6,"ts":820},
         {"ph":"i","s":"t","cat":"input","name":"key read","pid":4,"tid":6,"ts":820,
          "args":{"window":1,"pos":5,"word":131137,"code":65}}])"},
    {"pace", kernel_rec(KTR_PACE, 900, 5, 1234, 0, KTP_SLOW),
     R"([{"ph":"i","s":"t","cat":"pace","name":"slow","pid":1,"tid":1,"ts":900,
          "args":{"slow":5,"hidden_us":1234}}])"},
    {"no incarnation", kernel_rec(KTR_STOP, 910, 0, 0, 0, KQ_READY),
     R"([{"ph":"i","name":"stop","pid":1,"tid":1,"ts":910,"args":{"from":"a"}}])"},
};

TEST(TraceJsonWriter, EachKindOfRecordHasItsEventsAndFields) {
  bool met[KTR_KINDS] = {};
  for (const kind_case& c : kinds) {
    char head[KTRACE_JSON_MAX];
    ktrace_json_head(head, sizeof head); // nothing carried from the case before
    EXPECT_EQ(lacks_all(events(c.e), kjson::parse(c.want)), "") << c.what;
    met[c.e.kind] = true;
  }
  // The census for the view of a recording begun mid-run writes nothing.
  char out[KTRACE_JSON_MAX];
  EXPECT_EQ(ktrace_json_event(rec(KTR_PRESENT, 920, 4000, 0, 0, KQ_READY), out, sizeof out), 0);
  met[KTR_PRESENT] = true;
  for (int k = 1; k < KTR_KINDS; k++) EXPECT_TRUE(met[k]) << "no case of kind " << k;
}

// Events of a run of records written one after the other.
struct kwriter {
  std::string text;
  kwriter() {
    char out[KTRACE_JSON_MAX];
    text.assign(out, size_t(ktrace_json_head(out, sizeof out)));
  }
  kjson put(const ktrace_ev& e) {
    char out[KTRACE_JSON_MAX];
    int32_t n = ktrace_json_event(e, out, sizeof out);
    std::string t(out, size_t(n > 0 ? n : 0));
    text += t;
    return n > 0 ? parsed(t) : kjson::array();
  }
  void end(int64_t ts, int status, uint64_t dropped) {
    char out[KTRACE_JSON_MAX];
    int32_t n = ktrace_json_end(ts, status, dropped, out, sizeof out);
    text.append(out, size_t(n > 0 ? n : 0));
  }
};

// The events of `ph` among evs.
std::vector<kjson> of(const kjson& evs, const std::string& ph) {
  std::vector<kjson> v;
  for (const kjson& e : evs)
    if (e.value("ph", "") == ph) v.push_back(e);
  return v;
}

// A key that went into a window's ring starts an arrow that ends in the
// slice that read it: both ends carry one id, which no other key's
// arrow shares. A close request read from the console's ring ends none.
TEST(TraceJsonWriter, AKeysArrowEndsAtItsRead) {
  kwriter w;
  std::vector<kjson> a = of(w.put(host_rec(KTR_KEY, 600, WORD, 5)), "s");
  std::vector<kjson> b = of(w.put(host_rec(KTR_KEY, 601, WORD, 6)), "s");
  std::vector<kjson> ra = of(w.put(rec(KTR_KEY_READ, 700, 1, 5, WORD)), "f");
  std::vector<kjson> rb = of(w.put(rec(KTR_KEY_READ, 701, 1, 6, WORD)), "f");
  ASSERT_EQ(a.size() + b.size() + ra.size() + rb.size(), 4u);
  EXPECT_EQ(ra[0]["id"], a[0]["id"]);
  EXPECT_EQ(rb[0]["id"], b[0]["id"]);
  EXPECT_NE(a[0]["id"], b[0]["id"]);
  EXPECT_LT(a[0]["id"].get<int64_t>(), int64_t(1) << 53); // exact in every viewer
  EXPECT_TRUE(of(w.put(rec(KTR_KEY_READ, 710, 0, 7, KEV_CLOSE | 0x102)), "f").empty());
}

// A close request's arrow runs on through the kill it caused to the
// teardown; a shell's kill carries no arrow, nor does its teardown.
TEST(TraceJsonWriter, ACloseArrowRunsThroughTheKillToTheTeardown) {
  kwriter w;
  std::vector<kjson> s = of(w.put(host_rec(KTR_CLOSE, 600, KEV_CLOSE | 0x102)), "s");
  std::vector<kjson> t = of(w.put(rec(KTR_KILL, 610, 0, 0, 0, KTK_CLOSE)), "t");
  std::vector<kjson> f = of(w.put(rec(KTR_TEARDOWN, 620, 1, 1)), "f");
  ASSERT_EQ(s.size() + t.size() + f.size(), 3u);
  for (const kjson& e : {s[0], t[0], f[0]}) {
    EXPECT_EQ(e["id"], 3) << e;
    EXPECT_EQ(e["name"], "close") << e;
  }
  EXPECT_EQ(t[0]["tid"], 6);
  ktrace_ev next = rec(KTR_KILL, 700, 0, 0, 0, KTK_SHELL);
  next.tid = 4;
  EXPECT_EQ(w.put(next).size(), 1u);
  next.kind = KTR_TEARDOWN;
  EXPECT_EQ(w.put(next).size(), 1u);
}

// Paused and slowed time are spans on the dispatcher's thread, each closed
// by the next change of pace or by the end.
TEST(TraceJsonWriter, PacedTimeIsASpanUpToTheNextChangeOrTheEnd) {
  kwriter w;
  EXPECT_TRUE(of(w.put(kernel_rec(KTR_PACE, 1000, 1, 0, 0, KTP_PAUSE)), "X").empty());
  std::vector<kjson> paused = of(w.put(kernel_rec(KTR_PACE, 3000, 1, 2000, 0, KTP_RUN)), "X");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(lacks(paused[0], kjson::parse(R"({"cat":"pace","name":"paused","pid":1,"tid":1,
                                               "ts":1000,"dur":2000})")),
            "");
  EXPECT_TRUE(of(w.put(kernel_rec(KTR_PACE, 4000, 5, 2000, 0, KTP_SLOW)), "X").empty());
  w.end(6000, 0, 0);
  kjson doc = kjson::parse(w.text, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << w.text;
  std::vector<kjson> spans = of(doc["traceEvents"], "X");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(lacks(spans[1], kjson::parse(R"({"cat":"pace","name":"slow x5","pid":1,"tid":1,
                                             "ts":4000,"dur":2000,"args":{"slow":5}})")),
            "");
}

// The opening with the tail after it is a whole file, as after every
// write; so is the opening with the end. The opening names the kernel's
// tracks, the end gives the status and the dropped records twice.
TEST(TraceJsonWriter, TheFileIsWholeAfterAWriteAndAtTheEnd) {
  kwriter w;
  w.put(rec(KTR_SPAWN, 100, 4000, 0, 0, KQ_READY));
  w.put(timed(rec(KTR_SLICE, 200, 1, 10, 0, KTE_SLICE), 10, 4000));
  kjson open = kjson::parse(w.text + ktrace_json_tail, nullptr, false);
  ASSERT_TRUE(open.is_object()) << w.text;
  const kjson names = kjson::parse(R"([
      {"ph":"M","name":"process_name","pid":1,"args":{"name":"Kolvar-6R kernel"}},
      {"ph":"M","name":"process_sort_index","pid":1,"args":{"sort_index":0}},
      {"ph":"M","name":"thread_name","pid":1,"tid":1,"args":{"name":"dispatcher"}},
      {"ph":"M","name":"thread_name","pid":1,"tid":2147483647,"args":{"name":"CPU"}},
      {"ph":"M","name":"thread_sort_index","pid":1,"tid":2147483647,"args":{"sort_index":-1}}])");
  const kjson& evs = open["traceEvents"];
  ASSERT_EQ(evs.size(), names.size() + 6);
  for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(lacks(evs[i], names[i]), "") << i;
  w.end(5000, 3, 7);
  kjson done = kjson::parse(w.text, nullptr, false);
  ASSERT_TRUE(done.is_object()) << w.text;
  EXPECT_EQ(lacks(done, kjson::parse(R"({"displayTimeUnit":"ms",
                                          "otherData":{"status":3,"dropped_events":7}})")),
            "");
  EXPECT_EQ(lacks(done["traceEvents"].back(),
                  kjson::parse(R"({"ph":"i","s":"g","name":"end","pid":1,"tid":1,"ts":5000,
                                   "args":{"status":3,"dropped":7}})")),
            "");
}

// A track's name is cut to fit one record, and what JSON cannot hold
// unescaped is replaced; a buffer too small for the record is refused.
TEST(TraceJsonWriter, NamesAreCleanedAndCutToFitOneRecord) {
  ktrace_ev e = rec(KTR_SPAWN, 100, 4000, 0, 0, KQ_READY);
  e.name = "a\"b\\c\nd";
  EXPECT_EQ(events(e)[0]["args"]["name"], "#2 a?b?c?d");
  std::string wide(4 * KTRACE_JSON_MAX, 'x');
  e.name = wide.c_str();
  kjson evs = events(e);
  ASSERT_EQ(evs.size(), 4u);
  std::string name = evs[0]["args"]["name"];
  EXPECT_EQ(name.substr(0, 4), "#2 x");
  EXPECT_LT(name.size(), wide.size());
  char out[KTRACE_JSON_MAX];
  EXPECT_EQ(ktrace_json_event(e, out, 16), -1);
}

} // namespace
