#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/band/plot.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/library/entry.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/patterns.h"
#include "internal/stage/people.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::mixes {

namespace {

const re2::RE2& MonitorsMixPathPattern() { return Patterns().MixPathPattern; }

std::string JoinTypes(const std::vector<std::string>& types) {
  std::string out;
  for (const std::string& t : types) out += (out.empty() ? "" : ", ") + t;
  return out;
}

}  // namespace

void to_json(base::Json& j, const MonitorRow& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const MonitorsView& v) { base::ToJSON(j, v); }

bool onStage(const band::Musician& musician) {
  if (musician.Role == "playback") return false;
  // The roster's holder of inputs that belong to no one hears nothing.
  if (musician.Name == band::kNobody) return false;
  const std::string family = library::Family(musician.Role);
  if (family == "room" || family == "program" || family == "talkback") return false;
  if (musician.Sources.empty()) return true;
  for (const band::Source& s : musician.Sources) {
    if (s.Kind != "playback" && s.Kind != "room-mic" && s.Kind != "talkback") return true;
  }
  return false;
}

bool liveMix(const assistant::Model& model, const std::optional<band::Monitor>& monitor) {
  if (!monitor || !monitor->Path.starts_with("/mtx/")) return false;
  const assistant::Strip* s = model.StripAt(monitor->Path);
  if (!s) return false;
  if (s->Name.empty()) return !roomFeeds(model, s->Path).empty();
  if (base::EqualFoldUnicode(s->Name, monitor->Mix)) return true;
  std::string owner, kind;
  if (!re2::RE2::FullMatch(s->Name, Patterns().MixNamePattern, &owner, &kind)) return true;
  const std::string mixOwner = monitor->Mix.substr(0, monitor->Mix.find('.'));
  return base::EqualFoldUnicode(owner, mixOwner);
}

std::set<std::string> usedMixes(const band::File& file, const assistant::Model& model) {
  std::set<std::string> out;
  for (const band::Musician& m : file.Musicians) {
    if (liveMix(model, m.Monitor)) out.insert(m.Monitor->Path);
  }
  if (file.Tech && !file.Tech->Path.empty()) out.insert(file.Tech->Path);
  return out;
}

std::set<std::string> takenMixes(const band::File& file, const assistant::Model& model) {
  std::set<std::string> out = usedMixes(file, model);
  for (const band::Musician& m : file.Musicians) {
    if (m.Monitor && !m.Monitor->Path.empty()) out.insert(m.Monitor->Path);
  }
  return out;
}

const band::Musician* mixGivenTo(const band::File& file, std::string_view path) {
  const band::Musician* out = nullptr;
  for (const band::Musician& m : file.Musicians) {
    if (!path.empty() && m.Monitor && m.Monitor->Path == path) out = &m;
  }
  return out;
}

bool freeMix(const Service& svc, const assistant::Model& model, std::string_view path,
             const std::set<std::string>& taken, std::string_view by) {
  const assistant::Strip* s = model.StripAt(path);
  if (!s || s->Kind != "mtx" || !s->Name.empty()) return false;
  const std::string p(path);
  if (taken.contains(p) || !roomFeeds(model, path).empty()) return false;
  if (!svc.LockedWhy(p + "/").empty()) return false;
  // The venue's word on what a blank matrix feeds holds for every chooser:
  // a matrix set as a wedge is no room's, one set as the cry room's
  // speakers nobody's monitor. "unknown" says nothing.
  if (auto set = MixTypesSet(svc)) {
    if (auto it = set->find(p); it != set->end() && !it->second.empty() && it->second != "unknown") {
      const bool fits = by == "rooms" ? it->second == "room" : PersonalMixType(it->second);
      if (!fits) return false;
    }
  }
  return !unclaimed(svc, model, {p}, by).empty();
}

base::Result<MonitorsView> Monitors(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  std::shared_ptr<const assistant::Model> model = assistant::SharedModelOf(svc.Assistant.get())->Shared();
  const std::map<std::string, std::string> colors = file->Colors();
  const std::set<std::string> taken = takenMixes(*file, *model);

  MonitorsView view{.Band = file->Band};
  if (svc.Assistant && svc.Assistant->Cache) view.Reading = !svc.Assistant->Cache->Readiness().Complete;
  for (const band::Musician& m : file->Musicians) {
    if (!onStage(m)) continue;
    MonitorRow row{.Name = m.Name, .Role = m.Role, .Group = IsGroup(m)};
    if (auto c = colors.find(m.Name); c != colors.end()) row.Color = c->second;
    if (m.Monitor) {
      row.Type = m.Monitor->Type;
      row.Mix = m.Monitor->Mix;
      row.HasMix = liveMix(*model, m.Monitor);
      if (row.HasMix) row.Path = m.Monitor->Path;
    }
    view.Rows.push_back(std::move(row));
  }
  for (int n = 1; n <= 8; ++n) {
    if (freeMix(svc, *model, fmt::format("/mtx/{}", n), taken)) ++view.Free;
  }
  return view;
}

// ---- Mix types set by hand ----

const std::vector<std::string>& settableMixTypes() {
  static const std::vector<std::string> types = {"house", "iem",   "wedge", "headphones", "room",
                                                 "stream", "group", "fx",    "unknown"};
  return types;
}

base::Error SetMixType(const Service& svc, std::string_view path, std::string_view type) {
  if (!svc.Venues || !svc.Venues->Current()) return ErrNoPlace;
  const auto& types = settableMixTypes();
  if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end()) {
    return base::NewError(fmt::format("a mix is one of {}", JoinTypes(types)));
  }
  if (!re2::RE2::FullMatch(path, MonitorsMixPathPattern())) {
    return base::NewError(fmt::format("{} isn't one of the console's mixes", base::Quote(path)));
  }
  return svc.Venues
      ->EditFloorplan("",
                      [&](floor::Floorplan& fp) -> base::Error {
                        if (type.empty()) {
                          fp.Mixes.erase(std::string(path));
                        } else {
                          fp.Mixes[std::string(path)] = std::string(type);
                        }
                        return {};
                      })
      .second;
}

std::string monitorWordsFor(std::string_view type, std::string_view owner, std::string_view /*reason*/) {
  if (owner.empty()) return "a monitor mix";
  std::string_view word = "mix";
  if (type == "iem") word = "in-ears";
  if (type == "wedge") word = "wedge";
  if (type == "headphones") word = "headphones";
  return patch::possessive(owner) + " " + std::string(word);
}

}  // namespace tovanel::stage::mixes
