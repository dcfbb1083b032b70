// The source editor's group picker: the group buses on the console, the
// bus names of the band file, and a free bus for a new group.

#include "internal/stage/roster/sourcegroups.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/patterns.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

// Keys must be in upper case, because groupPlain upper-cases the name before comparing. The size
// has to match the number of rows: one too large leaves a pair of empty strings at the end, which
// a blank name would match, giving an empty label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kGroupWords{{
    {"VOX", "Vocals"},
    {"VOX.LEAD", "Lead vocals"},
    {"VOX.BGV", "Backing vocals"},
    {"BGV", "Backing vocals"},
    {"LEAD", "Lead vocals"},
    {"BOOST", "Lead boost"},
    {"DRUMS", "Drums"},
    {"DRUM", "Drums"},
    {"KIT", "Drums"},
    {"DRUM.SMASH", "Drums, crushed (parallel)"},
    {"BASS", "Bass"},
    {"GTR", "Guitars"},
    {"GTRS", "Guitars"},
    {"GUITARS", "Guitars"},
    {"KEYS", "Keys"},
    {"TRACKS", "Tracks"},
    {"CLICK.CUE", "Click and cues"},
    {"CLICK", "Click"},
    {"HORNS", "Horns"},
    {"PERC", "Percussion"},
    {"CHOIR", "Choir"},
    {"SPEECH", "Talking"},
    {"TALK", "Talking"},
    {"MUSIC", "Music"},
    {"BAND", "Band"},
    {"INST", "Instruments"},
    {"FX", "Effects"},
    {"VERB", "Reverb"},
    {"DLY", "Delay"},
    {"STRINGS", "Strings"},
    {"PIANO", "Piano"},
    {"ORGAN", "Organ"},
}};

// Merges by name without regard to case or outer spaces, and the first spelling met is kept. A
// path fills in a group that has none but never replaces one, so with two buses called DRUMS the
// first keeps the entry. Blank names are dropped.
void addGroup(std::vector<SourceGroup>& groups, std::string_view name, std::string_view path) {
  const std::string trimmed(base::TrimSpaceUnicode(name));
  if (trimmed.empty()) return;
  const std::string key = base::ToLowerUnicode(trimmed);
  for (SourceGroup& g : groups) {
    if (base::ToLowerUnicode(g.Name) != key) continue;
    if (!path.empty() && g.Path.empty()) {
      g.Path = std::string(path);
      g.OnConsole = true;
    }
    return;
  }
  groups.push_back(SourceGroup{
      .Name = trimmed, .Label = groupPlain(trimmed), .OnConsole = !path.empty(), .Path = std::string(path)});
}

}  // namespace

// Tries the table first, then builds words from the name: "horn_section-2" turns its separators
// into spaces and becomes "Horn section 2".
std::string groupPlain(std::string_view name) {
  const std::string_view trimmed = base::TrimSpaceUnicode(name);
  const std::string upper = base::ToUpper(trimmed);
  for (const auto& [key, label] : kGroupWords) {
    if (key == upper) return std::string(label);
  }
  std::string words(trimmed);
  std::replace_if(words.begin(), words.end(), [](char c) { return c == '.' || c == '_' || c == '-'; }, ' ');
  words = base::ToLowerUnicode(words);
  // A blank name comes back as it was given, and the line below can rely on a first character.
  if (words.empty()) return std::string(name);
  // The cast matters: toupper is undefined for negative values, which a plain char can hold for
  // bytes outside ASCII.
  words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

// Console buses go in before the band file's names, so the console's spelling and path win when
// both have a group. A bus DRUMS and a source feeding "drums" give one entry, DRUMS, with its
// path.
base::Result<SourceGroupsView> SourceGroups(const Service& svc) {
  SourceGroupsView view;
  std::optional<band::File> file;
  if (auto loaded = svc.Load()) file = std::move(*loaded);

  if (svc.Assistant && svc.Assistant->Cache) {
    // Held for the whole block, because model is a reference into it.
    const std::shared_ptr<const assistant::ModelMemo> memo = svc.Assistant->SharedModel();
    const assistant::Model& model = memo->Model();
    const mixes::MixesCtx ctx = mixes::mixesCtxFor(svc, memo->Shared());
    // Counts upwards, so the first free bus without a lock is the lowest one, and the empty check
    // on FreeBus keeps later ones from replacing it.
    for (int n = 1; n <= 16; ++n) {
      const std::string path = fmt::format("/bus/{}", n);
      const assistant::Strip* bus = model.StripAt(path);
      if (!bus) continue;
      const std::string use = ctx.classify(*bus).Use;
      if ((use == "group" || use == "boost") && !bus->Name.empty()) {
        addGroup(view.Groups, bus->Name, path);
      } else if (use == "free" && view.FreeBus.empty() && svc.LockedWhy(path + "/").empty()) {
        view.FreeBus = path;
        view.FreeLabel = fmt::format("bus {}", n);
      }
    }
  }

  if (file) {
    if (file->Mix) {
      for (const band::Bus& b : file->Mix->Buses) addGroup(view.Groups, b.Name, "");
    }
    // The placed sources point into this copy, so it has to outlive the loop.
    band::File walk = *file;
    for (const sourcetypes::Placed& p : sourcetypes::Sources(walk)) {
      for (const std::string& b : p.Source->Buses) addGroup(view.Groups, b, "");
    }
  }
  // Stable, so that groups sharing a label, such as BGV and VOX.BGV, stay in the order they were
  // found.
  std::stable_sort(view.Groups.begin(), view.Groups.end(),
                   [](const SourceGroup& a, const SourceGroup& b) { return a.Label < b.Label; });
  return view;
}

void to_json(base::Json& j, const SourceGroup& v) {
  j = base::Json::object();
  j["name"] = v.Name;
  j["label"] = v.Label;
  // Written only when true; a reader must take a missing key as not on the console.
  if (v.OnConsole) j["on_console"] = true;
  if (!v.Path.empty()) j["path"] = v.Path;
}

void to_json(base::Json& j, const SourceGroupsView& v) {
  j = base::Json::object();
  j["groups"] = v.Groups;
  if (!v.FreeBus.empty()) j["free_bus"] = v.FreeBus;
  if (!v.FreeLabel.empty()) j["free_label"] = v.FreeLabel;
}

}  // namespace tovanel::stage::roster
