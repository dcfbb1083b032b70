// Building the read model from a value map.
//
// Build runs on every request that reads the console, over a map of some
// 30,000 values: it reads each parameter by one look-up, with the paths
// made in a buffer from suffixes made once, and a send's level, mode and
// pre switch only when the send is on.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/assistant/internal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/touched.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

// Keys of a send, in send order: buses 1 to 16, then matrices MX1 to MX8.
constexpr std::string_view kSendKeys[] = {
    "1",   "2",   "3",   "4",   "5",   "6",   "7",   "8",   "9",   "10",  "11",  "12",
    "13",  "14",  "15",  "16",  "MX1", "MX2", "MX3", "MX4", "MX5", "MX6", "MX7", "MX8",
};
constexpr size_t kSends = std::size(kSendKeys);
constexpr size_t kFirstMatrixKey = 16;
constexpr int kMains = 4;

// The paths a strip's routes are read from, below the strip's path, and
// where each route goes: made once, since Build reads them for every strip.
struct RouteKeys {
  std::string MainOn[kMains], MainLevel[kMains], MainTo[kMains];
  std::string SendOn[kSends], SendLevel[kSends], SendPre[kSends], SendMode[kSends], SendTo[kSends];
};

const RouteKeys& routeKeys() {
  static const RouteKeys keys = [] {
    RouteKeys k;
    for (int n = 1; n <= kMains; ++n) {
      k.MainOn[n - 1] = fmt::format("/main/{}/on", n);
      k.MainLevel[n - 1] = fmt::format("/main/{}/lvl", n);
      k.MainTo[n - 1] = fmt::format("/main/{}", n);
    }
    for (size_t i = 0; i < kSends; ++i) {
      std::string_view key = kSendKeys[i];
      k.SendOn[i] = fmt::format("/send/{}/on", key);
      k.SendLevel[i] = fmt::format("/send/{}/lvl", key);
      k.SendPre[i] = fmt::format("/send/{}/pre", key);
      k.SendMode[i] = fmt::format("/send/{}/mode", key);
      k.SendTo[i] = i >= kFirstMatrixKey ? fmt::format("/mtx/{}", key.substr(2)) : fmt::format("/bus/{}", key);
    }
    return k;
  }();
  return keys;
}

// Paths below one prefix, in one buffer that keeps its room.
class Key {
 public:
  explicit Key(std::string_view prefix) : buf_(prefix), prefix_(prefix.size()) {}
  std::string_view operator()(std::string_view suffix) {
    buf_.resize(prefix_);
    buf_.append(suffix);
    return buf_;
  }

 private:
  std::string buf_;
  size_t prefix_;
};

void readInput(const Values& v, Strip& s) {
  Key key(s.Path);
  std::string group = v.Str(key("/in/conn/grp"));
  std::string socket = v.Str(key("/in/conn/in"));
  if (!group.empty()) {
    s.Source = group + "." + socket;
    if (group != "OFF") {
      Key io("/io/in/" + group + "/" + socket);
      s.SourceName = v.Str(io("/name"));
      s.GainDB = levelAt(v, io("/g"));
      s.Phantom = v.On(io("/vph"));
    }
  }
  if (v.On(key("/dyn/on"))) {
    std::string words = v.Str(key("/dyn/mdl")) + " peak " + v.Str(key("/dyn/peak"));
    s.Dynamics = std::string(base::TrimSpace(words));
  }
}

void readRoutes(const Values& v, const Model& m, Strip& s) {
  const RouteKeys& rk = routeKeys();
  Key key(s.Path);
  auto labelOf = [&](const std::string& path) {
    const Strip* to = m.StripAt(path);
    return to != nullptr ? to->Label : std::string();
  };
  if (s.Kind != "main") {
    for (int n = 0; n < kMains; ++n) {
      if (!v.On(key(rk.MainOn[n]))) continue;
      Route r;
      r.To = rk.MainTo[n];
      r.ToLabel = labelOf(r.To);
      r.Level = levelAt(v, key(rk.MainLevel[n])).value_or(0);
      s.Mains.push_back(std::move(r));
    }
  }
  for (size_t i = s.Kind == "main" ? kFirstMatrixKey : 0; i < kSends; ++i) {
    if (!v.On(key(rk.SendOn[i]))) continue;
    if (rk.SendTo[i] == s.Path) continue;  // a bus does not send to itself
    Route r;
    r.To = rk.SendTo[i];
    r.ToLabel = labelOf(r.To);
    r.Level = levelAt(v, key(rk.SendLevel[i])).value_or(0);
    r.Mode = v.On(key(rk.SendPre[i])) ? "PRE" : v.Str(key(rk.SendMode[i]));
    s.Sends.push_back(std::move(r));
  }
  std::string tags = v.Str(key("/tags"));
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

void StripTable::own(std::shared_ptr<value_type>& slot) {
  if (slot.use_count() == 1) {
    // The last other holder let go on another thread: what it did with the
    // strip happens before this table writes it.
    std::atomic_thread_fence(std::memory_order_acquire);
    return;
  }
  slot = std::make_shared<value_type>(*slot);
}

StripTable::Slots::const_iterator StripTable::atOrAfter(std::string_view path) const {
  const auto at = std::lower_bound(paths_.begin(), paths_.end(), path);
  return slots_.begin() + (at - paths_.begin());
}

StripTable::Slots::iterator StripTable::atOrAfter(std::string_view path) {
  const auto at = std::lower_bound(paths_.begin(), paths_.end(), path);
  return slots_.begin() + (at - paths_.begin());
}

bool StripTable::holds(Slots::const_iterator it, std::string_view path) const {
  return it != slots_.end() && paths_[static_cast<size_t>(it - slots_.begin())] == path;
}

StripTable::Slots::iterator StripTable::insertAt(Slots::iterator it, std::string path, Strip strip) {
  paths_.insert(paths_.begin() + (it - slots_.begin()), path);
  return slots_.insert(it, std::make_shared<value_type>(std::move(path), std::move(strip)));
}

StripTable::const_iterator StripTable::find(std::string_view path) const {
  auto it = atOrAfter(path);
  return const_iterator(holds(it, path) ? it : slots_.end());
}

StripTable::iterator StripTable::find(std::string_view path) {
  auto it = atOrAfter(path);
  return iterator(holds(it, path) ? it : slots_.end());
}

StripTable::const_iterator StripTable::LowerBound(std::string_view path) const {
  return const_iterator(atOrAfter(path));
}

StripTable::iterator StripTable::LowerBound(std::string_view path) { return iterator(atOrAfter(path)); }

const Strip& StripTable::at(std::string_view path) const {
  auto it = find(path);
  if (it == end()) throw std::out_of_range("no strip at " + std::string(path));
  return it->second;
}

Strip& StripTable::at(std::string_view path) {
  auto it = find(path);
  if (it == end()) throw std::out_of_range("no strip at " + std::string(path));
  return it->second;
}

Strip& StripTable::operator[](std::string_view path) { return emplace(std::string(path), Strip{}).first->second; }

std::pair<StripTable::iterator, bool> StripTable::emplace(std::string path, Strip strip) {
  auto it = atOrAfter(path);
  if (holds(it, path)) return {iterator(it), false};
  return {iterator(insertAt(it, std::move(path), std::move(strip))), true};
}

std::pair<StripTable::iterator, bool> StripTable::Put(std::string_view path, Strip strip) {
  auto it = atOrAfter(path);
  if (holds(it, path)) {
    *it = std::make_shared<value_type>(std::string(path), std::move(strip));
    return {iterator(it), false};
  }
  return {iterator(insertAt(it, std::string(path), std::move(strip))), true};
}

const Strip* Model::StripAt(std::string_view path) const {
  auto it = Strips.find(path);
  return it == Strips.end() ? nullptr : &it->second;
}

namespace {

// One strip as Build reads it, its label and routes left for later. In
// line: Build reads 92 of them and is the measure the planners are held to.
[[gnu::always_inline]] inline Strip readStrip(const Values& v, std::string_view kind, int n) {
  Strip s;
  s.Kind = kind;
  s.Num = n;
  s.Path = fmt::format("/{}/{}", kind, n);
  Key key(s.Path);
  s.Name = v.Str(key("/name"));
  s.Fader = levelAt(v, key("/fdr")).value_or(0);
  s.Muted = v.On(key("/mute"));
  if (kind == "ch" || kind == "aux") readInput(v, s);
  return s;
}

void setLabel(Strip& s) {
  if (!s.Name.empty()) {
    s.Label = s.Name;
  } else if (!s.SourceName.empty()) {
    s.Label = s.SourceName;
  } else {
    s.Label = s.Kind + std::to_string(s.Num);
  }
}

bool routed(const Strip& s) { return s.Kind != "dca" && s.Kind != "mtx"; }

void indexFeeders(Model& m) {
  auto fed = std::make_shared<std::map<std::string, std::vector<uint16_t>, std::less<>>>();
  for (size_t i = 0; i < m.Order.size(); ++i) {
    const Strip& s = std::as_const(m.Strips).find(m.Order[i])->second;  // read, not taken as m's own
    auto add = [&](const std::vector<Route>& routes) {
      for (const Route& r : routes) {
        auto& from = (*fed)[r.To];
        if (from.empty() || from.back() != i) from.push_back(static_cast<uint16_t>(i));
      }
    };
    add(s.Mains);
    add(s.Sends);
  }
  m.FeedIndex = std::move(fed);
}

// The strip of the table a path lies under, as its kind and number, with
// the rest of the path; none for a path outside every strip.
struct Under {
  std::string_view Kind;
  int Num = 0;
  std::string_view Rest;
};
std::optional<Under> under(std::string_view path) {
  for (const auto& row : kStripKinds) {
    const size_t k = row.Kind.size();
    if (path.size() < k + 3 || path[0] != '/' || path.substr(1, k) != row.Kind || path[k + 1] != '/') continue;
    size_t end = k + 2;
    int n = 0;
    while (end < path.size() && path[end] >= '0' && path[end] <= '9' && n <= row.Count) {
      n = n * 10 + (path[end] - '0');
      ++end;
    }
    if (end == k + 2 || path[k + 2] == '0' || n > row.Count) return std::nullopt;
    if (end < path.size() && path[end] != '/') return std::nullopt;
    return Under{row.Kind, n, path.substr(end)};
  }
  return std::nullopt;
}

}  // namespace

std::string stripPathOf(std::string_view path) {
  const std::optional<Under> u = under(path);
  return u ? std::string(path.substr(0, path.size() - u->Rest.size())) : std::string();
}

std::optional<Strip> stripFrom(const Values& v, std::string_view strip_path) {
  const std::optional<Under> u = under(strip_path);
  if (!u || !u->Rest.empty()) return std::nullopt;
  Strip s = readStrip(v, u->Kind, u->Num);
  setLabel(s);
  return s;
}

Model Build(std::shared_ptr<const Values> values) {
  if (!values) values = std::make_shared<const Values>();
  Model m;
  m.Values = std::move(values);
  const Values& v = *m.Values;

  m.Order.reserve(92);
  for (const auto& row : kStripKinds) {
    for (int n = 1; n <= row.Count; ++n) {
      Strip s = readStrip(v, row.Kind, n);
      m.Order.push_back(s.Path);
      std::string path = s.Path;
      m.Strips.emplace(std::move(path), std::move(s));
    }
  }
  for (auto& [path, s] : m.Strips) setLabel(s);
  for (const auto& path : m.Order) {
    Strip& s = m.Strips.find(path)->second;
    if (routed(s)) readRoutes(v, m, s);
  }
  indexFeeders(m);
  return m;
}

Model BuildOf(std::shared_ptr<const Values> values, const std::vector<std::string>& strips) {
  // An empty console's strips, built once and never written: every strip
  // not listed is copied from it rather than read.
  static const Model kEmpty = Build(std::make_shared<const Values>());
  if (!values) values = std::make_shared<const Values>();
  Model m = kEmpty;
  m.Values = std::move(values);
  const Values& v = *m.Values;
  std::vector<Strip*> listed;
  const StripTable& had = m.Strips;  // looked at without taking the empty strip as the model's own
  for (const std::string& path : strips) {
    const std::optional<Under> u = under(path);
    if (!u || !u->Rest.empty()) continue;
    auto it = had.find(path);
    if (it == had.end() || std::find(listed.begin(), listed.end(), &it->second) != listed.end()) continue;
    Strip s = readStrip(v, u->Kind, u->Num);
    setLabel(s);
    listed.push_back(&m.Strips.Put(path, std::move(s)).first->second);
  }
  // Labels first: a route carries its target's.
  for (Strip* s : listed) {
    if (routed(*s)) readRoutes(v, m, *s);
  }
  indexFeeders(m);
  return m;
}

Model Rebuild(const Model& from, std::shared_ptr<const Values> values, const std::vector<std::string>& changed) {
  if (!values) values = std::make_shared<const Values>();
  if (!from.FeedIndex || from.Strips.size() != from.Order.size()) return Build(std::move(values));
  std::vector<Under> again;
  for (const std::string& path : changed) {
    const std::optional<Under> u = under(path);
    // A name or an input can change labels other strips' routes carry.
    if (!u || u->Rest == "/name" || u->Rest.starts_with("/in/") || !from.StripAt(path.substr(0, path.size() - u->Rest.size()))) {
      return Build(std::move(values));
    }
    if (std::none_of(again.begin(), again.end(), [&](const Under& a) { return a.Kind == u->Kind && a.Num == u->Num; })) {
      again.push_back(*u);
    }
  }
  Model m = from;
  m.Values = std::move(values);
  const Values& v = *m.Values;
  // The feed index says only where each strip's routes go, so it stays
  // while no strip read again routes anywhere new (a level or an EQ moved).
  const auto sameTargets = [](const std::vector<Route>& a, const std::vector<Route>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Route& x, const Route& y) { return x.To == y.To; });
  };
  bool rerouted = false;
  for (const Under& u : again) {
    Strip s = readStrip(v, u.Kind, u.Num);
    setLabel(s);
    if (routed(s)) readRoutes(v, m, s);
    // The strip before is from's still: it is replaced, never written.
    const Strip& was = from.Strips.find(s.Path)->second;
    if (!sameTargets(was.Mains, s.Mains) || !sameTargets(was.Sends, s.Sends)) rerouted = true;
    const std::string path = s.Path;
    m.Strips.Put(path, std::move(s));
  }
  if (rerouted) indexFeeders(m);
  return m;
}

}  // namespace tovanel::assistant
