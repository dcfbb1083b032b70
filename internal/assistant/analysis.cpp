// The working context of one analysis call, and the level arithmetic every
// analysis shares.

#include "internal/assistant/analysis.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tovanel::assistant {

int stripIndex(std::string_view path) {
  if (!base::HasPrefix(path, "/")) return -1;
  path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return -1;
  std::string_view kind = path.substr(0, slash);
  std::string_view num = path.substr(slash + 1);
  // The model's paths are plain decimal: "/ch/01" or "/ch/+1" is no strip.
  if (num.empty() || num.size() > 2 || num[0] == '0') return -1;
  int n = 0;
  for (char ch : num) {
    if (ch < '0' || ch > '9') return -1;
    n = n * 10 + (ch - '0');
  }
  int offset = 0;
  for (const auto& k : kStripKinds) {
    if (k.Kind == kind) return n <= k.Count ? offset + n - 1 : -1;
    offset += k.Count;
  }
  return -1;
}

std::string cappedNote(std::string_view label) {
  return fmt::format(
      "{}'s signal can take too many routes to follow them all (buses send to each other): only the first {} "
      "steps were followed, so some routes and levels are missing",
      label, kMaxRouteSteps);
}

Finding cappedFinding(std::string_view path, std::string_view label) {
  return Finding{"too-many-routes", "warning", std::vector<std::string>{std::string(path)}, cappedNote(label)};
}

Analysis::Analysis(const Model& m) : M(m), V(*m.Values) {
  // A walk of the map: a page explains dozens of strips, each with a
  // context of its own, and a look-up per strip would cost more than the
  // explanation.
  for (const auto& [path, strip] : m.Strips) {
    int i = stripIndex(path);
    if (i >= 0) strips_[static_cast<size_t>(i)] = &strip;
  }
}

const Strip* Analysis::At(std::string_view path) const { return At(stripIndex(path)); }

bool Analysis::Step() {
  if (steps_ >= kMaxRouteSteps) {
    capped_ = true;
    return false;
  }
  ++steps_;
  return true;
}

bool Analysis::ReachesAnyMain(std::string_view path) {
  int start = stripIndex(path);
  if (start < 0) return false;
  auto& known = reaches_[static_cast<size_t>(start)];
  if (known != 0) return known == 2;
  // The strips reached through bus sends, each once: the signal reaches a
  // main when any of them has a main assignment.
  StripSet seen;
  std::vector<int> todo{start};
  bool found = false;
  while (!todo.empty() && !found) {
    int i = todo.back();
    todo.pop_back();
    if (seen.test(static_cast<size_t>(i))) continue;
    seen.set(static_cast<size_t>(i));
    const Strip* s = At(i);
    if (s == nullptr) continue;
    if (!s->Mains.empty()) {
      found = true;
      break;
    }
    for (const auto& r : s->Sends) {
      if (!base::HasPrefix(r.To, "/bus/")) continue;
      if (int j = stripIndex(r.To); j >= 0) todo.push_back(j);
    }
  }
  known = found ? 2 : 1;
  return found;
}

bool Analysis::PatchedOut(const Strip& bus) {
  if (!patched_) {
    // One pass over the values for every bus: an output socket whose source
    // group is BUS and whose source is 2n-1 or 2n carries bus n.
    patched_.emplace();
    for (const auto& [path, value] : V) {
      if (!base::HasPrefix(path, "/io/out/") || !base::HasSuffix(path, "/grp")) continue;
      const auto* group = std::get_if<std::string>(&value);
      if (group == nullptr || *group != "BUS") continue;
      std::string in_path = path.substr(0, path.size() - 4);
      in_path += "/in";
      std::string in = V.Str(in_path);
      if (in.empty() || in.size() > 2 || in[0] == '0') continue;
      int k = 0;
      bool digits = true;
      for (char ch : in) {
        if (ch < '0' || ch > '9') digits = false;
        k = k * 10 + (ch - '0');
      }
      if (digits && k >= 1 && k <= 32) patched_->set(static_cast<size_t>((k + 1) / 2));
    }
  }
  if (bus.Kind != "bus" || bus.Num < 1 || bus.Num > 16) return false;
  return patched_->test(static_cast<size_t>(bus.Num));
}

const StripSet& Analysis::RouteTargets(int index) {
  auto& known = targets_[static_cast<size_t>(index)];
  if (known) return *known;
  known.emplace();
  StripSet seen;
  std::vector<int> todo{index};
  while (!todo.empty()) {
    int i = todo.back();
    todo.pop_back();
    if (seen.test(static_cast<size_t>(i))) continue;
    seen.set(static_cast<size_t>(i));
    const Strip* s = At(i);
    if (s == nullptr) continue;
    for (const auto* list : {&s->Mains, &s->Sends}) {
      for (const auto& r : *list) {
        int j = stripIndex(r.To);
        if (j < 0) continue;
        known->set(static_cast<size_t>(j));
        if (base::HasPrefix(r.To, "/bus/") || base::HasPrefix(r.To, "/main/")) todo.push_back(j);
      }
    }
  }
  return *known;
}

double round1(double v) { return roundTo(v, 10) + 0.0; }

double total(const std::vector<Stage>& stages) {
  double sum = 0;
  for (const auto& s : stages) {
    if (s.DB <= kFloorDB) return kFloorDB;
    sum += s.DB;
  }
  return round1(sum);
}

std::string andList(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string out = items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace tovanel::assistant
