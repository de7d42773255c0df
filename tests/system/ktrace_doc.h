// A trace file read back with a real JSON library, as a viewer reads it:
// the events in file order, the names of the tracks, and a check of the
// fields each phase needs.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using kjson = nlohmann::json;

struct ktrace_doc {
  bool valid = false;    // the file is one JSON object with traceEvents
  kjson doc;             // the whole object
  std::vector<kjson> ev; // traceEvents, in file order
  std::map<std::pair<int64_t, int64_t>, std::string> thread; // (pid, tid) -> thread_name
  std::map<int64_t, std::string> process;                    // pid -> process_name

  // The (pid, tid) of the track named `name`; every one when several are.
  std::vector<std::pair<int64_t, int64_t>> tracks(const std::string& name) const {
    std::vector<std::pair<int64_t, int64_t>> v;
    for (const auto& [k, n] : thread)
      if (n == name) v.push_back(k);
    return v;
  }

  // The events on a track, in file order (which is time order on one track),
  // without the flow events that bind arrows to them.
  std::vector<kjson> on(std::pair<int64_t, int64_t> track) const {
    std::vector<kjson> v;
    for (const kjson& e : ev)
      if (!is_flow(e) && e.value("ph", "") != "M" && e.value("pid", -1) == track.first &&
          e.value("tid", -1) == track.second)
        v.push_back(e);
    return v;
  }

  static bool is_flow(const kjson& e) {
    std::string ph = e.value("ph", "");
    return ph == "s" || ph == "t" || ph == "f";
  }

  // Events of one category or name, in file order.
  std::vector<kjson> named(const std::string& key, const std::string& value) const {
    std::vector<kjson> v;
    for (const kjson& e : ev)
      if (e.value(key, "") == value) v.push_back(e);
    return v;
  }
};

inline std::string ktrace_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline ktrace_doc ktrace_read(const std::string& path) {
  ktrace_doc d;
  d.doc = kjson::parse(ktrace_text(path), nullptr, false);
  if (d.doc.is_discarded() || !d.doc.is_object() || !d.doc.contains("traceEvents") ||
      !d.doc["traceEvents"].is_array())
    return d;
  d.valid = true;
  for (const kjson& e : d.doc["traceEvents"]) {
    d.ev.push_back(e);
    if (e.value("ph", "") != "M" || !e.contains("args")) continue;
    std::string name = e["args"].value("name", "");
    int64_t pid = e.value("pid", -1), tid = e.value("tid", -1);
    if (e.value("name", "") == "thread_name") d.thread[{pid, tid}] = name;
    if (e.value("name", "") == "process_name") d.process[pid] = name;
  }
  return d;
}

// What an event lacks of the fields its phase needs, or "" when it has them:
// every event a name, a phase, a process and a thread; every timed one a
// timestamp; a complete event a duration, an instant its scope, a counter
// numeric values, a metadata record its arguments, a flow event its id and
// a category.
inline std::string ktrace_lacks(const kjson& e) {
  auto num = [&](const char* k) { return e.contains(k) && e[k].is_number(); };
  if (!e.is_object()) return "not an object";
  if (!e.contains("name") || !e["name"].is_string()) return "name";
  std::string ph = e.value("ph", "");
  if (!num("pid")) return "pid";
  if (ph != "C" && !num("tid")) return "tid";
  if (ph == "M") return e.contains("args") && e["args"].is_object() ? "" : "args";
  if (ph != "X" && ph != "i" && ph != "C" && !ktrace_doc::is_flow(e)) return "a known phase";
  if (!num("ts") || e["ts"].get<double>() < 0) return "ts";
  if (ktrace_doc::is_flow(e) && !num("id")) return "id";
  if (ktrace_doc::is_flow(e) && !(e.contains("cat") && e["cat"].is_string())) return "cat";
  if (ph == "X" && (!num("dur") || e["dur"].get<double>() < 0)) return "dur";
  if (ph == "i" && !(e.contains("s") && e["s"].is_string())) return "s";
  if (ph == "C") {
    if (!e.contains("args") || !e["args"].is_object() || e["args"].empty()) return "args";
    for (const auto& [k, v] : e["args"].items())
      if (!v.is_number()) return "a numeric value of " + k;
  }
  return "";
}
