// Building the read model from a value map.
//
// Build runs on every request that reads the console, over a map of some
// 30,000 values: it reads each parameter by one hash look-up through a
// reused key buffer, and a send's level, mode and pre switch only when the
// send is on.

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/assistant/internal.h"
#include "internal/assistant/model.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

// Keys of a send, in send order: buses 1 to 16, then matrices MX1 to MX8.
constexpr std::string_view kSendKeys[] = {
    "1",   "2",   "3",   "4",   "5",   "6",   "7",   "8",   "9",   "10",  "11",  "12",
    "13",  "14",  "15",  "16",  "MX1", "MX2", "MX3", "MX4", "MX5", "MX6", "MX7", "MX8",
};
constexpr size_t kFirstMatrixKey = 16;

// A key made of a prefix and a suffix, in one buffer that keeps its room.
class Key {
 public:
  std::string_view operator()(std::string_view prefix, std::string_view suffix) {
    buf_.assign(prefix).append(suffix);
    return buf_;
  }

 private:
  std::string buf_;
};

void readInput(const Values& v, Strip& s, Key& key) {
  const std::string& p = s.Path;
  std::string group = v.Str(key(p, "/in/conn/grp"));
  std::string socket = v.Str(key(p, "/in/conn/in"));
  if (!group.empty()) {
    s.Source = group + "." + socket;
    if (group != "OFF") {
      std::string io = "/io/in/" + group + "/" + socket;
      s.SourceName = v.Str(key(io, "/name"));
      s.GainDB = levelAt(v, key(io, "/g"));
      s.Phantom = v.On(key(io, "/vph"));
    }
  }
  if (v.On(key(p, "/dyn/on"))) {
    std::string words = v.Str(key(p, "/dyn/mdl")) + " peak " + v.Str(key(p, "/dyn/peak"));
    s.Dynamics = std::string(base::TrimSpace(words));
  }
}

void readRoutes(const Values& v, const Model& m, Strip& s, Key& key) {
  const std::string& p = s.Path;
  auto labelOf = [&](const std::string& path) {
    const Strip* to = m.StripAt(path);
    return to != nullptr ? to->Label : std::string();
  };
  if (s.Kind != "main") {
    for (int n = 1; n <= 4; ++n) {
      std::string main = fmt::format("{}/main/{}", p, n);
      if (!v.On(key(main, "/on"))) continue;
      Route r;
      r.To = fmt::format("/main/{}", n);
      r.ToLabel = labelOf(r.To);
      r.Level = levelAt(v, key(main, "/lvl")).value_or(0);
      s.Mains.push_back(std::move(r));
    }
  }
  std::string send;
  for (size_t i = s.Kind == "main" ? kFirstMatrixKey : 0; i < std::size(kSendKeys); ++i) {
    std::string_view k = kSendKeys[i];
    send.assign(p).append("/send/").append(k);
    if (!v.On(key(send, "/on"))) continue;
    std::string to = base::HasPrefix(k, "MX") ? "/mtx/" + std::string(k.substr(2)) : "/bus/" + std::string(k);
    if (to == p) continue;  // a bus does not send to itself
    Route r;
    r.Level = levelAt(v, key(send, "/lvl")).value_or(0);
    r.Mode = v.On(key(send, "/pre")) ? "PRE" : v.Str(key(send, "/mode"));
    r.ToLabel = labelOf(to);
    r.To = std::move(to);
    s.Sends.push_back(std::move(r));
  }
  std::string tags = v.Str(key(p, "/tags"));
  std::string_view rest = tags;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view tag = base::TrimSpace(rest.substr(0, comma));
    if (base::HasPrefix(tag, "#D")) {
      // A number beyond 64 bits names no DCA: it is left out, not wrapped.
      if (auto n = base::ParseInt(tag.substr(2), 64)) s.DCAs.push_back(*n);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<double> levelAt(const Values& v, std::string_view path) {
  auto n = v.Num(path);
  if (!n) return n;
  if (std::isnan(*n) || *n == std::numeric_limits<double>::infinity()) return std::nullopt;
  if (*n == -std::numeric_limits<double>::infinity()) return kFloorDB;
  return n;
}

bool Strip::InUse() const {
  return !Name.empty() || (!Source.empty() && !base::HasPrefix(Source, "OFF")) || !Mains.empty() || !Sends.empty();
}

const Strip* Model::StripAt(std::string_view path) const {
  auto it = Strips.find(path);
  return it == Strips.end() ? nullptr : &it->second;
}

Model Build(std::shared_ptr<const Values> values) {
  if (!values) values = std::make_shared<const Values>();
  Model m;
  m.Values = std::move(values);
  const Values& v = *m.Values;
  Key key;

  m.Order.reserve(92);
  for (const auto& row : kStripKinds) {
    bool input = row.Kind == "ch" || row.Kind == "aux";
    for (int n = 1; n <= row.Count; ++n) {
      Strip s;
      s.Kind = row.Kind;
      s.Num = n;
      s.Path = fmt::format("/{}/{}", row.Kind, n);
      s.Name = v.Str(key(s.Path, "/name"));
      s.Fader = levelAt(v, key(s.Path, "/fdr")).value_or(0);
      s.Muted = v.On(key(s.Path, "/mute"));
      if (input) readInput(v, s, key);
      m.Order.push_back(s.Path);
      std::string path = s.Path;
      m.Strips.emplace(std::move(path), std::move(s));
    }
  }

  for (auto& [path, s] : m.Strips) {
    if (!s.Name.empty()) {
      s.Label = s.Name;
    } else if (!s.SourceName.empty()) {
      s.Label = s.SourceName;
    } else {
      s.Label = s.Kind + std::to_string(s.Num);
    }
  }

  for (const auto& path : m.Order) {
    Strip& s = m.Strips.find(path)->second;
    if (s.Kind == "dca" || s.Kind == "mtx") continue;
    readRoutes(v, m, s, key);
  }
  return m;
}

}  // namespace tovanel::assistant
