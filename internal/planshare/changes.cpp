/*
 * Compares two versions of a shared plan and puts the differences into short sentences. Changes
 * reads both JSON texts, has the plan inside parsed according to its kind, and passes the pair to
 * floorChanges, or to plotChanges and inputChanges. These sort names into moved, added and gone,
 * and Say turns each group that isn't empty into one sentence through list. Nothing is kept
 * between calls.
 */
#include "internal/planshare/changes.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "internal/base/json.h"
#include "internal/planshare/changes_internal.h"

namespace tovanel::planshare {

namespace {

// One uploaded version, taken apart only as far as both kinds share. Plan stays text because its
// parser depends on the kind; without a "plan" key it is empty and left for that parser to judge.
struct Version {
  std::string Plan;  // the plan file's JSON text
  std::vector<Input> Inputs;
};

// Missing or null inputs give an empty list, but inputs of another type, or a row that doesn't
// convert, make the whole version unreadable.
std::optional<Version> ReadVersion(std::string_view data) {
  auto j = base::ParseJSON(data);
  if (!j || !j->is_object()) return std::nullopt;
  Version v;
  if (auto p = j->find("plan"); p != j->end()) v.Plan = p->dump();
  if (auto in = j->find("inputs"); in != j->end() && !in->is_null()) {
    if (!in->is_array()) return std::nullopt;
    // The conversion reports a bad row by throwing; caught here, it becomes nullopt like the other
    // failures.
    try {
      v.Inputs = in->get<std::vector<Input>>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return v;
}

// Items are matched by what they are, not by ID, such as "stagebox|Box|A1". Several items may
// share a key; floorChanges tells them apart by distance.
std::string ItemKey(const stage::floor::PlanItem& it) {
  std::string key = it.Kind + "|" + it.Label;
  if (it.Box) key += "|" + it.Box->Label;
  return key;
}

// Compares lists through their JSON text, so every written field counts, and so does the order of
// the elements.
template <class T>
std::string Encoded(const std::vector<T>& v) {
  base::Json j = base::Json::array();
  for (const auto& e : v) j.push_back(e);
  return j.dump();
}

// Both limits are strict: a shift of 0.04 in XM is still near, one of 0.06 is a move.
bool Near(const band::Position& a, const band::Position& b) {
  return std::abs(a.XM - b.XM) < 0.05 && std::abs(a.YM - b.YM) < 0.05 && std::abs(a.Facing - b.Facing) < 1;
}

// The shortest text that reads back as the same number.
std::string Shortest(double v) { return fmt::format("{}", v); }

void Say(std::vector<std::string>& out, std::string_view head, std::vector<std::string> names) {
  if (!names.empty()) out.push_back(std::string(head) + list(std::move(names)));
}

template <class T>
std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The label wins as it stands; otherwise "mic-stand" becomes "Mic stand". The check for an empty
// kind must come before out[0] is changed.
std::string gearName(const std::string& label, const std::string& kind) {
  if (!label.empty()) return label;
  if (kind.empty()) return "a piece of gear";
  std::string out = kind;
  std::replace(out.begin(), out.end(), '-', ' ');
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Takes a copy to sort, so the caller's order stays. At most four names are shown: six names A to
// F give "A, B, C, D and 2 more".
std::string list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  const size_t shown = names.size() > 4 ? 4 : names.size();
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > 4) out = fmt::format("{} and {} more", out, names.size() - 4);
  return out;
}

std::string photoKey(const std::optional<stage::floor::PlanPhoto>& photo) {
  if (!photo) return "";
  const std::string_view head = std::string_view(photo->Data).substr(0, 64);
  std::string hex;
  for (unsigned char c : head) hex += fmt::format("{:02x}", c);
  return fmt::format("{}:{}", photo->Data.size(), hex);
}

// Pairs each newer item with the nearest unused older one of the same key. What finds no partner
// was added, and older items left over are gone.
std::vector<std::string> floorChanges(const stage::floor::PlanFile& older, const stage::floor::PlanFile& newer) {
  std::map<std::string, std::vector<Item>> byKey;
  for (const auto& it : older.Items) {
    byKey[ItemKey(it)].push_back({.name = gearName(it.Label, it.Kind), .at = it.At, .angle = it.Angle, .used = false});
  }
  std::vector<std::string> moved, added, gone;
  for (const auto& it : newer.Items) {
    auto found = byKey.find(ItemKey(it));
    Item* best = nullptr;
    double bestDist = 0;
    if (found != byKey.end()) {
      for (auto& rec : found->second) {
        if (rec.used) continue;
        const double d = std::hypot(rec.at.X - it.At.X, rec.at.Y - it.At.Y);
        if (best == nullptr || d < bestDist) {
          // The pointer stays valid because the vectors in byKey don't grow after the first loop.
          best = &rec;
          bestDist = d;
        }
      }
    }
    if (best == nullptr) {
      added.push_back(gearName(it.Label, it.Kind));
      continue;
    }
    best->used = true;
    // Small shifts don't count: from X 0.500 to 0.504 is no move, to 0.506 is one.
    if (bestDist > 0.005 || std::abs(best->angle - it.Angle) > 0.5) moved.push_back(best->name);
  }
  // In the order of the older items, as the records were made.
  for (const auto& it : older.Items) {
    // The first item of a key reports its whole group; marking the records used keeps later items
    // of that key from naming them again.
    for (auto& rec : byKey[ItemKey(it)]) {
      if (!rec.used) {
        gone.push_back(rec.name);
        rec.used = true;
      }
    }
  }
  std::vector<std::string> out;
  Say(out, "Moved: ", moved);
  Say(out, "Added: ", added);
  Say(out, "Taken off: ", gone);
  if (Encoded(older.Areas) != Encoded(newer.Areas)) out.push_back("Walls and areas changed");
  if (Encoded(older.Cables) != Encoded(newer.Cables)) out.push_back("Cables changed");
  if (photoKey(older.Photo) != photoKey(newer.Photo)) {
    // The keys differ, so a newer photo is either new or a replacement, and none means it was
    // removed.
    out.push_back(newer.Photo ? "New photo" : "The photo was taken away");
  }
  if (older.Room != newer.Room && !newer.Room.empty()) out.push_back("Renamed: " + newer.Room);
  return out;
}

std::vector<std::string> plotChanges(const stage::floor::StagePlotFile& older, const stage::floor::StagePlotFile& newer) {
  std::vector<std::string> out;
  if (older.Stage.WidthM != newer.Stage.WidthM || older.Stage.DepthM != newer.Stage.DepthM) {
    out.push_back(fmt::format("Stage size: {} × {} m", Shortest(newer.Stage.WidthM), Shortest(newer.Stage.DepthM)));
  }
  std::map<std::string, band::Position> people;
  for (const auto& p : older.People) people[p.Name] = p.Position;
  std::vector<std::string> pMoved, pAdded, pGone;
  for (const auto& p : newer.People) {
    auto it = people.find(p.Name);
    if (it == people.end()) {
      pAdded.push_back(p.Name);
      continue;
    }
    if (!Near(it->second, p.Position)) pMoved.push_back(p.Name);
    // Whoever is still in the map after the loop is not in the newer plot.
    people.erase(it);
  }
  for (const auto& [name, _] : people) pGone.push_back(name);

  std::map<std::string, std::vector<band::Position>> gear;
  for (const auto& g : older.Gear) gear[g.Name].push_back(g.Position);
  std::vector<std::string> gMoved, gAdded, gGone;
  for (const auto& g : newer.Gear) {
    // Gear of the same name is paired in file order, first with first. An unknown name creates an
    // empty entry here, which adds nothing to gGone below.
    auto& left = gear[g.Name];
    if (left.empty()) {
      gAdded.push_back(g.Name);
      continue;
    }
    if (!Near(left.front(), g.Position)) gMoved.push_back(g.Name);
    left.erase(left.begin());
  }
  // One entry for each piece left, so two missing wedges are named twice.
  for (const auto& [name, left] : gear) gGone.insert(gGone.end(), left.size(), name);

  Say(out, "Moved: ", Joined(pMoved, gMoved));
  Say(out, "Added: ", Joined(pAdded, gAdded));
  Say(out, "Taken off: ", Joined(pGone, gGone));
  // The first test settles the case where only one side has a playback position, so the second can
  // read both. Appearing and disappearing are also reported as moved.
  if (older.Playback.has_value() != newer.Playback.has_value() ||
      (older.Playback && !Near(*older.Playback, *newer.Playback))) {
    out.push_back("Playback moved");
  }
  return out;
}

// Only names count: a changed mic or channel says nothing, and a renamed input appears once as new
// and once as taken off. The sets fold repeated names into one.
std::vector<std::string> inputChanges(const std::vector<Input>& older, const std::vector<Input>& newer) {
  std::set<std::string> was, is;
  for (const auto& i : older) was.insert(i.Name);
  for (const auto& i : newer) is.insert(i.Name);
  std::vector<std::string> added, gone, out;
  for (const auto& n : is) {
    if (!was.contains(n)) added.push_back(n);
  }
  for (const auto& n : was) {
    if (!is.contains(n)) gone.push_back(n);
  }
  Say(out, "New inputs: ", added);
  Say(out, "Inputs taken off: ", gone);
  return out;
}

// An unknown kind, or a version or plan that doesn't parse, gives an empty result, the same as no
// change. Inputs are compared only for stage plots, and their sentences come last.
std::vector<std::string> Changes(std::string_view kind, std::string_view older, std::string_view newer) {
  auto a = ReadVersion(older), b = ReadVersion(newer);
  if (!a || !b) return {};
  if (kind == "floorplan") {
    auto pa = stage::floor::ParsePlan(a->Plan), pb = stage::floor::ParsePlan(b->Plan);
    if (!pa || !pb) return {};
    return floorChanges(*pa, *pb);
  }
  if (kind == "stageplot") {
    auto pa = stage::floor::ParseStagePlot(a->Plan), pb = stage::floor::ParseStagePlot(b->Plan);
    if (!pa || !pb) return {};
    return Joined(plotChanges(*pa, *pb), inputChanges(a->Inputs, b->Inputs));
  }
  return {};
}

}  // namespace tovanel::planshare
