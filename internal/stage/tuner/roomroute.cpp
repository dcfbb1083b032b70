/*
 * Works out from the console's values where main 1 ends up. collectOutputs groups the physical
 * outputs by the main or matrix patched to them, outRuns and outWords turn them into readable
 * ranges, and RoomRouteOn sorts them into speakers and feeds, then goes through main 1's matrix
 * sends. A matrix can become a feed, a spot for the EQ, or both. RoomRoute does the same with the
 * model and monitor mixes of a running service.
 */
#include "internal/stage/tuner/roomroute.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "internal/base/record_json.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/tuner/tuner_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage::tuner {

void to_json(base::Json& j, const RouteFeed& f) { base::ToJSON(j, f); }
void to_json(base::Json& j, const EQSpot& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const MainRoute& r) { base::ToJSON(j, r); }

namespace {

// A group without a word of its own is shown by its code, so the result is empty only if the code
// or its word is.
std::string groupWord(const std::string& grp) {
  const auto& words = IOGroupWords();
  auto it = words.find(grp);
  return it == words.end() ? grp : it->second;
}

// "recording", "stream", or "" for a group that counts as speakers.
std::string feedKindOf(const std::string& grp) {
  const auto& kinds = RecordFeedKinds();
  auto it = kinds.find(grp);
  return it == kinds.end() ? "" : it->second;
}

// True only when the whole text is a number: "12" passes, while "", "x" and "1a" don't. Use out
// only after true, as "1a" has already stored 1 in it.
bool parseWhole(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Each main's and matrix's outputs, by "MAIN"/"MTX" and strip number, sorted.
std::map<std::pair<std::string, int>, std::vector<OutRef>> collectOutputs(const assistant::Values& values) {
  std::map<std::pair<std::string, int>, std::vector<OutRef>> by;
  constexpr std::string_view kPrefix = "/io/out/", kSuffix = "/grp";
  for (const auto& [path, value] : values) {
    if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) continue;
    // "", io, out, group, number, grp
    std::string_view rest = std::string_view(path).substr(kPrefix.size());
    // "/io/out/LCL/5/grp" is down to "LCL/5" after this, group and number on either side of the
    // slash.
    rest.remove_suffix(kSuffix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string grp(rest.substr(0, slash));
    int n = 0;
    if (grp.empty() || !parseWhole(rest.substr(slash + 1), n)) continue;
    const auto* source = std::get_if<std::string>(&value);
    if (!source || (*source != "MAIN" && *source != "MTX")) continue;
    auto index = values.Num("/io/out/" + grp + "/" + std::to_string(n) + "/in");
    // Indices start at 1; 0 would come out below as strip 0.
    if (!index || *index < 1) continue;
    // Each strip has two source indices, so 1 and 2 give strip 1, and 3 and 4 give strip 2: (3 +
    // 1) / 2 and (4 + 1) / 2 are both 2 in whole numbers.
    const int strip = (static_cast<int>(*index) + 1) / 2;
    by[{*source, strip}].push_back({grp, n});
  }
  // outRuns joins only direct neighbours, so the outputs must be in number order; in text order 10
  // would come before 2 and break the ranges.
  for (auto& [key, outs] : by) {
    std::sort(outs.begin(), outs.end(), [](const OutRef& a, const OutRef& b) {
      return a.grp != b.grp ? a.grp < b.grp : a.n < b.n;
    });
  }
  return by;
}

}  // namespace

// Expects outs sorted by group and number. LCL 1, 2 and 4 give two runs, 1 to 2 and 4 alone, since
// a gap or a new group starts the next one. No run is empty, which is why callers may use front()
// and back() freely.
std::vector<std::vector<OutRef>> outRuns(const std::vector<OutRef>& outs) {
  std::vector<std::vector<OutRef>> runs;
  for (const auto& o : outs) {
    if (!runs.empty() && runs.back().front().grp == o.grp && runs.back().back().n + 1 == o.n) {
      runs.back().push_back(o);
    } else {
      runs.push_back({o});
    }
  }
  return runs;
}

std::vector<std::string> outWords(const std::vector<OutRef>& outs) {
  std::vector<std::string> words;
  for (const auto& run : outRuns(outs)) {
    std::string w = groupWord(run.front().grp) + " " + std::to_string(run.front().n);
    if (run.size() > 1) w += "\u2013" + std::to_string(run.back().n);
    words.push_back(std::move(w));
  }
  return words;
}

// run must be one run as outRuns makes it, because only the first of its words is used. "USB 1–2"
// is split at the space to give "USB outputs 1–2". Strip names the first output, while Paths holds
// the source setting of every output in the run, each cut by writing "OFF".
RouteFeed outputFeed(const std::vector<OutRef>& run) {
  RouteFeed f;
  if (run.empty()) return f;
  f.Kind = feedKindOf(run.front().grp);
  std::string words = outWords(run).front();
  const size_t space = words.find(' ');
  f.What = words.substr(0, space) + (run.size() > 1 ? " outputs " : " output ") + words.substr(space + 1);
  f.Strip = "/io/out/" + run.front().grp + "/" + std::to_string(run.front().n);
  for (const auto& o : run) {
    f.Paths.push_back("/io/out/" + o.grp + "/" + std::to_string(o.n) + "/grp");
    f.Mute.emplace_back(std::string("OFF"));
  }
  return f;
}

// A kind that isn't in the table keeps its own word, and a path with no second slash gives an
// empty number.
std::string stripWords(std::string_view path, std::string_view name) {
  if (path.starts_with('/')) path.remove_prefix(1);
  const size_t slash = path.find('/');
  const std::string_view kind = path.substr(0, slash);
  const std::string_view num = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  static const std::map<std::string, std::string, std::less<>> kWords = {
      {"main", "Main"}, {"mtx", "Mix"}, {"bus", "Bus"}};
  auto it = kWords.find(kind);
  std::string out = (it == kWords.end() ? std::string(kind) : it->second) + " " + std::string(num);
  if (!name.empty()) out += " (" + std::string(name) + ")";
  return out;
}

std::string andList(const std::vector<std::string>& items) { return JoinAnd(items); }

// svc.Assistant must be set. The model is fetched once, so the monitor mixes and the route are
// judged on the same state of the console.
MainRoute RoomRoute(const Service& svc, std::string_view strip) {
  const assistant::Model model = svc.Assistant->Model();
  return RoomRouteOn(model, mixes::MonitorMixes(svc, model), strip);
}

MainRoute RoomRouteOn(const assistant::Model& model, const std::set<std::string>& monitors, std::string_view strip) {
  const assistant::Values& values = *model.Values;
  auto outputs = collectOutputs(values);
  MainRoute route;

  EQSpot main{.Strip = "/main/1", .Name = stripWords("/main/1", values.Str("/main/1/name"))};
  std::vector<OutRef> speakers;
  for (const auto& run : outRuns(outputs[{"MAIN", 1}])) {
    if (!feedKindOf(run.front().grp).empty()) {
      route.Feeds.push_back(outputFeed(run));
    } else {
      speakers.insert(speakers.end(), run.begin(), run.end());
    }
  }
  route.Speakers = outWords(speakers);
  main.Outputs = route.Speakers;

  std::vector<EQSpot> matrices;
  for (int m = 1; m <= 8; ++m) {
    const std::string send = "/main/1/send/MX" + std::to_string(m);
    // A missing level counts as 0 dB, so a send that is on stays in the list when its level isn't
    // known.
    const double level = values.Num(send + "/lvl").value_or(0);
    const auto on = values.Num(send + "/on");
    // -90 dB and below counts as silent: -89 is kept, -90 is passed over.
    if (!on || *on == 0 || level <= -90) continue;
    const std::string path = "/mtx/" + std::to_string(m);
    const std::string name = values.Str(path + "/name");
    const auto& outs = outputs[{"MTX", m}];
    // none_of is true for an empty list, so a matrix without outputs has to be ruled out first.
    const bool speakersOnly = !outs.empty() && std::none_of(outs.begin(), outs.end(), [](const OutRef& o) {
      return !feedKindOf(o.grp).empty();
    });
    const bool monitor =
        monitors.contains(path) || (!name.empty() && Matches(name, Patterns().RoomMonitorPattern));
    const std::string words = stripWords(path, name);
    if (speakersOnly && !monitor) {
      matrices.push_back({.Strip = path, .Name = words, .Outputs = outWords(outs), .OnlySpeakers = true});
    }
    // Comes after the spot was added: the matrix being tuned stays on offer for the EQ but is no
    // feed, or it would be cut during its own tuning.
    if (path == strip) continue;
    route.Feeds.push_back({.Kind = monitor ? "monitor" : "mix",
                           .What = words + " at " + DBWords(level),
                           .Strip = path,
                           .Paths = {send + "/on"},
                           .Mute = {0.0}});
  }

  // Feeds is complete only after the loop. As the matrix being tuned isn't in it, main 1 can count
  // as speakers only although it also feeds that matrix.
  main.OnlySpeakers = route.Feeds.empty() && !speakers.empty();
  route.Spots.push_back(main);
  route.Spots.insert(route.Spots.end(), matrices.begin(), matrices.end());

  // An EQ on a matrix doesn't change main 1's other feeds, so the warning is kept for when main 1
  // itself is tuned.
  if (!main.OnlySpeakers && (strip.empty() || strip == "/main/1")) {
    std::vector<std::string> names;
    for (const auto& f : route.Feeds) {
      if (f.Kind == "recording" || f.Kind == "stream") {
        names.push_back("the " + f.Kind + " on " + f.What);
      } else {
        names.push_back(f.What.substr(0, f.What.find(" at ")));
      }
    }
    if (!names.empty()) route.Warning = "An EQ on main 1 also changes " + andList(names) + ".";
  }
  return route;
}

}  // namespace tovanel::stage::tuner
