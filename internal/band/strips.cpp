/*
 * Keeps a band's channel strip settings in a JSON file beside the band file and works out which of
 * them a console still has to be given. StripsOf gathers the settings from a console, SaveStrips
 * stores them, and PlanStrips reads them back and compares them with the console's readings;
 * StripChanges hands on the resulting change list. MapStrips moves saved strips to other channels
 * by matching source names. StripPart decides what counts as a strip setting, both when gathering
 * and when planning. Changes are returned to the caller, not sent from here.
 */
#include "internal/band/strips.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/params.h"
#include "internal/base/files.h"

namespace tovanel::band {

namespace {

// The parts in the order people read them.
constexpr std::array<std::string_view, 5> kStripParts = {"EQ", "dynamics", "gate", "filters", "trim"};
// The highest channel a strip may sit on, itself included. Planning, mapping and gathering check 1
// to 40; ReadStrips does not, so a file may hold strips that PlanStrips then passes over.
constexpr int64_t kStripChannels = 40;
// What no console value reads as, so a missing value always differs.
constexpr std::string_view kStripAbsent =
    "\x01"
    "absent";

// Matches a whole path below the channel, in lower case: "eq/mdl" and "in/set/trim" pass, "eq/a/b"
// and "EQ/mdl" do not. The pattern is compiled once, on first use.
const re2::RE2& StripLeaf() {
  static const re2::RE2 re("^(in/set/(trim|inv|bal|dly|dlymode|dlyon)|(flt|eq|peq|gate|dyn|dynxo)/[a-z0-9]{1,8})$");
  return re;
}

// The index in kStripParts, so a set of ranks sorts in reading order. An unknown part gives 5, one
// past the end, which must not be used as an index; PlanStrips skips empty parts first.
int StripPartRank(std::string_view part) {
  auto it = std::find(kStripParts.begin(), kStripParts.end(), part);
  return static_cast<int>(it - kStripParts.begin());
}

// A saved value in the text form console values are compared in.
std::string StripText(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number()) return assistant::TextOf(assistant::Value(v.get<double>()));
  // Null, arrays and objects have no text form, so they share the absent marker, which PlanStrips
  // tests for.
  return std::string(kStripAbsent);
}

// A saved value as the change service writes it.
osc::Value StripWrite(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  return nullptr;
}

// A saved value as the console model reads values.
assistant::Value StripReading(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  return std::monostate{};
}

// The model a strip setting's section will hold: the one the strip brings
// for it when the console has that model, else the console's.
std::string StripModel(const assistant::Values& console, const StripChannel& c, std::string_view leaf) {
  const size_t slash = leaf.rfind('/');
  if (slash == std::string_view::npos) return "";
  const std::string mdl = std::string(leaf.substr(0, slash)) + "/mdl";
  // The model setting is not itself judged under a model, which also keeps the lookup from
  // depending on its own value.
  if (mdl == leaf) return "";
  const std::string path = fmt::format("/ch/{}/{}", c.Ch, mdl);
  if (auto it = c.Values.find(mdl); it != c.Values.end()) {
    // The saved model counts only if the console's parameter takes it; when it is refused, the
    // model the console has now is used. For "eq/1g" on channel 3 the path asked is
    // "/ch/3/eq/mdl".
    std::optional<assistant::Param> p = assistant::Param::At(path, "");
    if (!p) return assistant::TextOf(StripReading(it->second));
    if (auto taken = p->Takes(StripReading(it->second))) return assistant::TextOf(*taken);
  }
  return console.Str(path);
}

}  // namespace

void to_json(base::Json& j, const StripChannel& v) {
  base::Json values = base::Json::object();
  for (const auto& [k, val] : v.Values) values[k] = val;
  j = base::Json{{"source", v.Source}, {"ch", v.Ch}, {"values", std::move(values)}};
}

// A missing or null source reads as empty, but "ch" and "values" are required: at() throws without
// them, and ReadStrips turns that into no strips at all.
void from_json(const base::Json& j, StripChannel& v) {
  v = StripChannel{};
  if (auto it = j.find("source"); it != j.end() && !it->is_null()) v.Source = it->get<std::string>();
  j.at("ch").get_to(v.Ch);
  const base::Json& values = j.at("values");
  // Without this check a null would pass as a strip with no settings.
  if (!values.is_object()) throw base::Json::type_error::create(302, "values must be an object", &values);
  for (auto it = values.begin(); it != values.end(); ++it) v.Values[it.key()] = it.value();
}

void to_json(base::Json& j, const Strips& v) {
  base::Json channels = base::Json::array();
  for (const StripChannel& c : v.Channels) channels.push_back(c);
  j = base::Json{{"console", v.Console}, {"channels", std::move(channels)}};
}

void from_json(const base::Json& j, Strips& v) {
  v = Strips{};
  if (auto it = j.find("console"); it != j.end() && !it->is_null()) v.Console = it->get<std::string>();
  if (auto it = j.find("channels"); it != j.end() && !it->is_null()) it->get_to(v.Channels);
}

void to_json(base::Json& j, const StripRow& v) {
  j = base::Json{{"ch", v.Ch}, {"source", v.Source}, {"parts", v.Parts}, {"changes", v.Changes}, {"locked", v.Locked}};
  if (!v.Why.empty()) j["why"] = v.Why;
}

std::string StripsPath(std::string_view band_path) {
  std::string_view stem = band_path;
  for (std::string_view ending : {".yaml", ".yml"}) {
    if (stem.ends_with(ending)) {
      stem.remove_suffix(ending.size());
      // One ending at most comes off: "a.yml.yaml" becomes "a.yml.strips.json", not
      // "a.strips.json".
      break;
    }
  }
  return std::string(stem) + ".strips.json";
}

std::string StripPart(std::string_view leaf) {
  if (!re2::RE2::FullMatch(leaf, StripLeaf())) return {};
  std::string_view head = leaf.substr(0, leaf.find('/'));
  if (head == "eq" || head == "peq") return "EQ";
  if (head == "dyn" || head == "dynxo") return "dynamics";
  if (head == "gate") return "gate";
  if (head == "flt") return "filters";
  // The pattern leaves just the in/set/ settings here, so delay, balance and polarity leaves such
  // as "in/set/dly" count as trim too.
  return "trim";
}

std::optional<Strips> ReadStrips(std::string_view band_path) {
  auto bytes = base::ReadFile(StripsPath(band_path), kMaxFileBytes);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next test.
  auto j = base::Json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    return j.get<Strips>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// No strips means the file is removed. Removing one that does not exist sets no error, so clearing
// twice succeeds.
base::Error SaveStrips(std::string_view band_path, const std::optional<Strips>& strips) {
  const std::string path = StripsPath(band_path);
  if (!strips) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return base::Errorf("remove {}: {}", path, ec.message());
    return {};
  }
  return base::WriteFileAtomic(path, base::Json(*strips).dump(2) + "\n", 0640);
}

// Nothing comes back when the strips cannot be read; a plan without changes means they were read
// and nothing is left to write.
std::optional<StripPlan> PlanStrips(std::string_view band_path, const assistant::Values& console,
                                    const StripLock& locked) {
  std::optional<Strips> strips = ReadStrips(band_path);
  if (!strips) return std::nullopt;
  std::vector<const StripChannel*> channels;
  for (const StripChannel& c : strips->Channels) {
    // These point into strips, which must stay alive and unchanged until the rows are built.
    if (c.Ch >= 1 && c.Ch <= kStripChannels) channels.push_back(&c);
  }
  std::stable_sort(channels.begin(), channels.end(),
                   [](const StripChannel* a, const StripChannel* b) { return a->Ch < b->Ch; });
  StripPlan plan;
  std::set<int64_t> changed;
  for (const StripChannel* c : channels) {
    StripRow row{.Ch = c->Ch, .Source = c->Source};
    std::set<int> parts;
    // The map keeps its parameters sorted.
    for (const auto& [leaf, value] : c->Values) {
      std::string part = StripPart(leaf);
      if (part.empty()) continue;
      // Noted before any comparison, so a row names the parts its strip holds even when the
      // console already matches.
      parts.insert(StripPartRank(part));
      const std::string path = fmt::format("/ch/{}/{}", c->Ch, leaf);
      const assistant::Value* now = console.Find(path);
      const bool held = now && !std::holds_alternative<std::monostate>(*now);
      osc::Value write = StripWrite(value);
      if (std::optional<assistant::Param> p = assistant::Param::At(path, StripModel(console, *c, leaf))) {
        auto taken = p->Takes(StripReading(value));
        if (!taken) {
          plan.Notes.push_back(fmt::format("Channel {} ({}), {}: {}, so it stays as it is.", c->Ch, c->Source, leaf,
                                           taken.error().Message()));
          continue;
        }
        // Compared and written as the console holds it: 250 Hz is kept
        // as 249.98, and the next look finds nothing to change.
        if (held && p->Same(*now, *taken)) continue;
        if (const auto* d = std::get_if<double>(&*taken)) write = *d;
        if (const auto* t = std::get_if<std::string>(&*taken)) write = *t;
      } else if (held ? assistant::SameReading(*now, StripReading(value))
                      : StripText(value) == std::string(kStripAbsent)) {
        continue;
      }
      if (locked) {
        // Asked after the comparison, so Locked counts settings that would otherwise change. Why
        // keeps the reason of the last one locked.
        if (auto [why, is] = locked(path); is) {
          row.Locked++;
          row.Why = why;
          continue;
        }
      }
      row.Changes++;
      plan.Changes.push_back({.Path = path, .Value = std::move(write)});
      changed.insert(c->Ch);
    }
    if (parts.empty()) continue;
    for (int p : parts) row.Parts.emplace_back(kStripParts[static_cast<size_t>(p)]);
    plan.Rows.push_back(std::move(row));
  }
  if (!plan.Changes.empty()) {
    // Channels are counted from a set: two settings on channel 2 and one on channel 5 read "3
    // settings on 2 channels".
    plan.Line = fmt::format("Their channel strips: {} {} on {} {} (EQ, dynamics, gate, filters, trim)",
                            plan.Changes.size(), plan.Changes.size() == 1 ? "setting" : "settings", changed.size(),
                            changed.size() == 1 ? "channel" : "channels");
  }
  return plan;
}

StripChangeList StripChanges(std::string_view band_path, const assistant::Values& console, const StripLock& locked) {
  std::optional<StripPlan> plan = PlanStrips(band_path, console, locked);
  if (!plan) return {};
  return {.Changes = std::move(plan->Changes), .Line = std::move(plan->Line)};
}

namespace {

// Every source of the file that may sit on a console channel, in file
// order: the musicians', then the playback rig's.
std::vector<const Source*> StripSources(const File& f) {
  // The pointers hold only while the file lives and its lists are not altered. The order matters:
  // it settles which source wins a shared name or channel.
  std::vector<const Source*> out;
  for (const Musician& m : f.Musicians) {
    for (const Source& s : m.Sources) out.push_back(&s);
  }
  if (f.Playback) {
    for (const Source& s : f.Playback->Sources) out.push_back(&s);
  }
  return out;
}

}  // namespace

// Pairs strips and sources of equal name one to one: two strips called "Vox" go to the first and
// second "Vox" of the file. Strips without a match are dropped.
std::optional<Strips> MapStrips(const std::optional<Strips>& strips, const File& mapped) {
  if (!strips) return std::nullopt;
  Strips out{.Console = strips->Console};
  std::vector<const Source*> sources = StripSources(mapped);
  std::set<const Source*> taken;
  for (const StripChannel& c : strips->Channels) {
    for (const Source* s : sources) {
      if (s->Name != c.Source || taken.contains(s)) continue;
      // Taken even when its channel is out of range, so that strip is dropped and does not slide
      // on to the next source of the same name.
      taken.insert(s);
      if (s->Channel >= 1 && s->Channel <= kStripChannels) {
        StripChannel moved = c;
        // Saved settings are named relative to the channel, so a new number is enough to move the
        // whole strip.
        moved.Ch = s->Channel;
        out.Channels.push_back(std::move(moved));
      }
      break;
    }
  }
  std::stable_sort(out.Channels.begin(), out.Channels.end(),
                   [](const StripChannel& a, const StripChannel& b) { return a.Ch < b.Ch; });
  return out;
}

Strips StripsOf(const File& f, std::string console,
                const std::function<std::vector<std::pair<std::string, base::Json>>(int64_t ch)>& under) {
  Strips out{.Console = std::move(console)};
  std::set<int64_t> seen;
  for (const Source* s : StripSources(f)) {
    // When two sources share a channel, the first in file order names the strip and the second
    // adds nothing.
    if (s->Channel < 1 || s->Channel > kStripChannels || !seen.insert(s->Channel).second) continue;
    StripChannel c{.Source = s->Name, .Ch = s->Channel};
    // The closing slash keeps "/ch/1/" from also matching the paths of channel 12.
    const std::string prefix = fmt::format("/ch/{}/", s->Channel);
    for (auto& [path, value] : under(s->Channel)) {
      if (!path.starts_with(prefix)) continue;
      std::string leaf = path.substr(prefix.size());
      if (StripPart(leaf).empty() || !(value.is_number() || value.is_string())) continue;
      c.Values[std::move(leaf)] = std::move(value);
    }
    if (!c.Values.empty()) out.Channels.push_back(std::move(c));
  }
  // Channels are unique by now, so a stable sort is not needed.
  std::sort(out.Channels.begin(), out.Channels.end(),
            [](const StripChannel& a, const StripChannel& b) { return a.Ch < b.Ch; });
  return out;
}

}  // namespace tovanel::band
