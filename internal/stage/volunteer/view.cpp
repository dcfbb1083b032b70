/*
 * Builds the picture of one mix that the step planner and the setup work from: which groups are in
 * it, what moves each group, and what else reaches the mix. A request is first resolved against
 * the list of mixes, then the groups are worked out on a shared snapshot of the console model. For
 * each group a lever is chosen, either one bus or a set of separate levels, and its wording and
 * notes are derived from that. The same builder also runs on a model with planned changes applied,
 * to show how the mix would look afterwards.
 */
#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/peoplewords.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::stage::volunteer {

// The JSON library finds these by argument-dependent lookup, so they have to stay in the namespace
// of their types.
void to_json(base::Json& j, const GroupLever& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const GroupPart& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SoundGroup& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const GroupMix& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const GroupsView& v) { base::ToJSON(j, v); }

// The pointer goes into this group's own list, so it lasts only as long as the group and that list
// stay unchanged. Null means the path is no member.
const levels::GroupMember* SoundGroup::Member(std::string_view path) const {
  for (const auto& m : Members) {
    if (m.Path == path) return &m;
  }
  return nullptr;
}

// Accepts the strip or the level that moves it: "/ch/2" and "/ch/2/send/5/lvl" can find the same
// part. Null when neither matches.
const GroupPart* SoundGroup::Part(std::string_view path) const {
  for (const auto& p : Parts) {
    if (p.Path == path || p.Level == path) return &p;
  }
  return nullptr;
}

// With a bus lever, only the bus's level is returned, although the parts feeding it have levels
// too: those set the balance inside the group. Without a bus, each part's level is needed to move
// the group.
std::vector<std::string> SoundGroup::Levels() const {
  if (Lever.Kind == "bus") return {Lever.Level};
  std::vector<std::string> out;
  for (const auto& p : Parts) out.push_back(p.Level);
  return out;
}

const SoundGroup* GroupsView::Group(std::string_view key) const {
  for (const auto& g : Groups) {
    if (g.Key == key) return &g;
  }
  return nullptr;
}

std::string groupLabel(std::string_view key) {
  if (key == "music") return "Music";
  if (key == "talking") return "Talking";
  if (key == "master") return "Master";
  return std::string(key);
}

namespace {

std::string mixUseWord(std::string_view use) {
  if (use == "house") return "house";
  if (use == "stream") return "livestream";
  if (use == "room") return "room";
  return "";
}

// A mix's display name on the model; the path itself without a strip.
std::string viewMixName(const assistant::Model& model, std::string_view path) {
  const assistant::Strip* s = model.StripAt(path);
  return s ? RoomName(*s) : std::string(path);
}

// The order decides: a name starting with "Effects" is effects even if the strip's label would
// match the tracks pattern. The label is tried only after the people's words, and an empty result
// means no special kind.
std::string partKind(const std::string& people, const std::string& label) {
  if (people.starts_with("Effects")) return "effects";
  if (people == "Backing tracks" || people.ends_with("backing tracks") ||
      re2::RE2::PartialMatch(label, Patterns().BusTracksPattern)) {
    return "tracks";
  }
  return "";
}

}  // namespace

// The house comes first and is listed even if it is not among the known outputs. Other mains and
// the matrices follow if their use is known; buses are left out.
std::vector<GroupMix> groupMixes(const Service& svc, const assistant::Model& model) {
  std::vector<GroupMix> out{{.Path = "/main/1", .Label = roster::HouseName(svc, model)}};
  const auto kinds = mixes::outputKinds(svc, model).first;
  std::vector<std::string> picked;
  for (const auto& [path, _] : kinds) {
    // The house is already in the list, so it is skipped to keep it from appearing twice.
    if (path == "/main/1") continue;
    if (path.starts_with("/main/") || path.starts_with("/mtx/")) picked.push_back(path);
  }
  // Strip order puts the mains before the matrices, each by number.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const std::string& a, const std::string& b) { return levels::stripOrder(a) < levels::stripOrder(b); });
  for (const auto& path : picked) {
    out.push_back({.Path = path,
                   .Label = fmt::format("{} ({})", viewMixName(model, path), mixUseWord(kinds.at(path)))});
  }
  return out;
}

base::Result<std::string> groupMix(const Service& svc, const assistant::Model& model, std::string_view mix) {
  if (mix.empty()) return std::string("/main/1");
  return groupMixIn(groupMixes(svc, model), mix);
}

// Returns the path as its own string, not a view into the list, so the caller may move the list
// away afterwards. An empty mix means the house.
base::Result<std::string> groupMixIn(const std::vector<GroupMix>& mixes, std::string_view mix) {
  if (mix.empty()) return std::string("/main/1");
  for (const auto& m : mixes) {
    if (m.Path == mix) return m.Path;
  }
  return std::unexpected(ErrNotGroupMix);
}

// Picks what moves a group into the mix. If exactly one strip carries the group and it is a bus,
// the lever is that bus and the parts are the strips sending to it. In all other cases the lever
// is the set of levels by which the strips reach the mix.
std::pair<GroupLever, std::vector<GroupPart>> leverFor(const assistant::Model& model, std::string_view mix,
                                                       const std::vector<std::string>& strips) {
  GroupLever lever;
  std::vector<GroupPart> parts;
  const assistant::Strip* bus = strips.size() == 1 ? model.StripAt(strips[0]) : nullptr;
  if (bus && bus->Kind == "bus") {
    bool only = true;
    for (const auto* routes : {&bus->Mains, &bus->Sends}) {
      for (const auto& r : *routes) {
        // A route at exactly the unheard level counts as absent. One louder route to another mix
        // is enough to rule out the fader, which would change that mix too.
        if (r.Level > levels::kUnheardDB && r.To != mix) only = false;
      }
    }
    lever = {.Kind = "bus",
             .Path = bus->Path,
             .Label = bus->Label,
             .Num = bus->Num,
             .Level = bus->Path + "/fdr",
             .DB = bus->Fader,
             .Only = only};
    // The bus feeds other mixes, so its level into this mix is used in place of its fader. With
    // bus 5 also sending to matrix 2 at -3 dB, a step in the house leaves that send alone.
    if (!only) {
      const levels::RouteInto into = levels::routeInto(model, bus, mix);
      lever.Level = into.Path + "/lvl";
      lever.DB = into.Level;
    }
    for (const auto& path : model.Order) {
      const assistant::Strip& s = model.Strips.at(path);
      // Buses count as sources too, since one bus can feed another.
      if (s.Kind != "ch" && s.Kind != "aux" && s.Kind != "bus") continue;
      for (const auto& send : s.Sends) {
        if (send.To != bus->Path || send.Level <= levels::kUnheardDB) continue;
        parts.push_back({.Path = s.Path,
                         .Label = s.Label,
                         .Level = fmt::format("{}/send/{}/lvl", s.Path, bus->Num),
                         .DB = send.Level});
      }
    }
    return {lever, parts};
  }

  // Several levels have no single value, so the lever shows the loudest: parts at -10 and -4 dB
  // give -4. Starting from silence makes the first part count.
  lever = {.Kind = "sends", .DB = levels::kSilentDB};
  for (const auto& path : strips) {
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    const levels::RouteInto into = levels::routeInto(model, s, mix);
    parts.push_back({.Path = s->Path, .Label = s->Label, .Level = into.Path + "/lvl", .DB = into.Level});
    lever.DB = std::max(lever.DB, into.Level);
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const GroupPart& a, const GroupPart& b) { return levels::stripOrder(a.Path) < levels::stripOrder(b.Path); });
  return {lever, parts};
}

// Reads the lever and the parts, so both must be filled in first. Three parts without a bus give
// "Moves its 3 levels into ...", while a single part is named by its label.
std::string leverWords(const assistant::Model& model, const SoundGroup& group) {
  const std::string mix = viewMixName(model, group.Mix);
  const GroupLever& l = group.Lever;
  if (l.Kind == "bus") {
    if (l.Only) return fmt::format("Bus {} ({}) moves it into {}", l.Num, l.Label, mix);
    return fmt::format("Bus {} ({}) moves it, by its level into {} only (it feeds other mixes too)", l.Num, l.Label,
                       mix);
  }
  if (group.Parts.size() == 1) return fmt::format("Moves {}'s level into {} (no group bus)", group.Parts[0].Label, mix);
  return fmt::format("Moves its {} levels into {} together (no group bus)", group.Parts.size(), mix);
}

// Works only on the model handed in, so the same code serves the present state and a projected
// one. A list of mixes passed in is moved from and must not be used by the caller afterwards;
// without one the list is built here.
GroupsView groupsOn(Service& svc, const std::shared_ptr<const assistant::Model>& shared, std::string_view mix,
                    bool withSetup, std::vector<GroupMix>* mixes) {
  const assistant::Model& model = *shared;
  const assistant::Strip* mixStrip = model.StripAt(mix);
  GroupsView view;
  view.Mix = std::string(mix);
  view.MixLabel = viewMixName(model, mix);
  view.Master = {.Path = view.Mix, .Label = view.MixLabel, .Type = "Master", .Fader = mixStrip ? mixStrip->Fader : 0};
  view.Mixes = mixes ? std::move(*mixes) : groupMixes(svc, model);

  levels::GroupMembers members = levels::groupMembersIn(svc, model, mix);
  // Turns the group lists round, from strip path to group key, so that the routing below can ask
  // which group a source belongs to.
  std::map<std::string, std::string> keyOf;
  for (const auto& [key, list] : members.Groups) {
    for (const auto& m : list) keyOf[m.Path] = key;
  }
  const levels::MixParts parts = levels::mixParts(model, mix, keyOf);
  const roster::PeopleWords namer = roster::MakePeopleWords(svc, shared);

  // The fixed order puts the music before the talking in the view, whatever order the map has.
  for (const std::string key : {"music", "talking"}) {
    auto mem = members.Groups.find(key);
    auto carried = parts.Groups.find(key);
    // A group needs both members and something that carries them into this mix. A talking bus at
    // -144 dB therefore yields no talking group, and a step on it is refused.
    if (mem == members.Groups.end() || mem->second.empty() || carried == parts.Groups.end() ||
        carried->second.empty()) {
      continue;
    }
    SoundGroup g{.Key = key, .Label = groupLabel(key), .Mix = view.Mix, .Members = mem->second};
    for (auto& m : g.Members) m.People = namer.Name(m.Path);
    std::tie(g.Lever, g.Parts) = leverFor(model, mix, carried->second);
    for (auto& p : g.Parts) {
      p.People = namer.Name(p.Path);
      p.Kind = partKind(p.People, p.Label);
    }
    g.Words = leverWords(model, g);
    // Strips that carry this group together with other sound are not part of its lever, since
    // moving them would move the rest as well. They become notes that name the group's sources
    // inside them.
    for (const auto& mixed : parts.Mixture) {
      // A fresh set for each mixed strip, so sources met under one strip are not passed over under
      // the next.
      std::set<std::string> visited;
      std::vector<std::string> labels;
      for (const auto& src : levels::sourcesOf(model, mixed, visited)) {
        auto k = keyOf.find(src);
        if (k == keyOf.end() || k->second != key) continue;
        if (const assistant::Strip* s = model.StripAt(src)) labels.push_back(s->Label);
      }
      if (labels.empty()) continue;
      // Sorted by label, so the sentence does not depend on the order in which the sources were
      // found.
      std::sort(labels.begin(), labels.end());
      const assistant::Strip* through = model.StripAt(mixed);
      g.Notes.push_back(fmt::format("{} also reach{} {} through {}, which carries {} too: that part stays as it is.",
                                    patch::listWords(labels), labels.size() == 1 ? "es" : "", view.MixLabel,
                                    through->Label, through->Kind == "main" ? "the whole house" : "other channels"));
    }
    view.Groups.push_back(std::move(g));
  }
  // If a main feeds this mix, as when a matrix takes the house, what is heard here follows that
  // main. With several mains the last one found is named.
  for (const auto& mixed : parts.Mixture) {
    const assistant::Strip* through = model.StripAt(mixed);
    if (through && through->Kind == "main") {
      view.Follows = fmt::format("{} takes {}, so what's in it follows {}.", view.MixLabel, through->Label,
                                 through->Label);
    }
  }
  view.Left = std::move(members.Leftovers);

  if (!withSetup) return view;
  // The setup is planned from the finished view, so this has to come after the groups. It is
  // attached only if it has something to change or something that blocks it.
  std::optional<GroupSetupPlan> setup = planGroupSetup(svc, shared, view);
  if (setup && (!setup->Changes.empty() || !setup->Blocked.empty())) view.Setup = std::move(setup);
  return view;
}

// Applies the changes to a copy of the model and leaves the console and the cache alone. No setup
// is planned for this projected view.
GroupsView groupsAfter(Service& svc, std::string_view mix, const std::vector<assistant::SetRequest>& changes) {
  const auto memo = svc.Assistant->SharedModel();
  auto after = std::make_shared<const assistant::Model>(ModelAfter(memo->Model(), changes));
  return groupsOn(svc, after, mix, false);
}

// The service must have an assistant with a cache before its model is read. The list of mixes is
// built once, used to check the request, and then handed on to become part of the view.
base::Result<GroupsView> GroupsIn(Service& svc, std::string_view mix) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::unexpected(ErrVolunteerNeeds);
  const auto memo = svc.Assistant->SharedModel();
  std::vector<GroupMix> mixes = groupMixes(svc, memo->Model());
  auto resolved = groupMixIn(mixes, mix);
  if (!resolved) return std::unexpected(resolved.error());
  return groupsOn(svc, memo->Shared(), *resolved, true, &mixes);
}

}  // namespace tovanel::stage::volunteer
