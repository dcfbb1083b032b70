/*
 * Sorts the strips that reach a mix into music and talking, and tells which routes into that mix
 * carry one group or a blend. A band source is typed by the venue's set or the built-in table, any
 * other channel by its label, and both end in groupOf and isVoice. groupMembersIn takes the band's
 * channels first, then the console's others, following routes downstream with reachesMix. mixParts
 * starts from the strips routed straight into the mix and looks upstream with sourcesOf.
 */
#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/record_json.h"
#include "internal/sourcetypes/classify.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/bandchannels.h"
#include "internal/stage/labelmemo.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::levels {

void to_json(base::Json& j, const GroupMember& v) { base::ToJSON(j, v); }

namespace {

// A strip's routes that count: main assigns, then sends, above -100 dB.
template <class F>
void eachActiveRoute(const assistant::Strip& s, F&& f) {
  for (const auto* routes : {&s.Mains, &s.Sends}) {
    for (const assistant::Route& r : *routes) {
      if (r.Level > kUnheardDB) f(r);
    }
  }
}

bool clickLine(std::string_view label) { return re2::RE2::PartialMatch(label, Patterns().ClickTalkbackPattern); }

// What a channel's label alone says for the groups.
struct LabelFacts {
  bool click = false;   // a click or talkback line
  std::string id{};     // the source type its words classify as
  bool member = false;  // it names a band member
};

}  // namespace

// The ids are tested beside the group because a type can arrive with an empty Group, as from
// typeByID's last line. Speech counts as a voice here, so code that wants talking apart has to
// test for it first, as groupOf does.
bool isVoice(const sourcetypes::Type& type) {
  const std::string& id = type.ID;
  return type.Group == "voices" || id == "lead-vocal" || id == "backing-vocal" || id == "choir" || id == "speech";
}

namespace {

// What the groups read of a type (its id, name, group and whether it is
// built in), without its treatment and presets.
sourcetypes::Type groupsPart(const sourcetypes::Type& t, bool builtin) {
  return sourcetypes::Type{.ID = t.ID, .Name = t.Name, .Group = t.Group, .Builtin = builtin};
}

// The type of a classifier's id: the set's, else the built-in one.
sourcetypes::Type typeByID(const sourcetypes::Set* types, const std::string& id) {
  if (types) {
    if (const sourcetypes::Type* t = types->Type(id)) return groupsPart(*t, t->Builtin);
  } else if (const sourcetypes::Type* t = sourcetypes::Default(id)) {
    return groupsPart(*t, true);
  }
  // Also reached when a set is given but lacks the id; the built-in table is not asked then. With
  // Builtin true and no group, groupOf makes such a type music unless its id is one it tests for.
  return sourcetypes::Type{.ID = id, .Name = id, .Builtin = true};
}

// The type the stage gives a band source.
sourcetypes::Type typeOf(const sourcetypes::Set* types, const band::File& file, const band::Musician* musician,
                         const band::Source& source) {
  // The band's lead vocalist sings lead though their own `sings` is empty,
  // which makes a source of theirs of no kind a voice.
  std::optional<band::Musician> lead;
  // `lead` lives as long as the function because `who` points into it.
  if (musician && TypedAsLead(file, *musician)) lead = AsTyped(file, musician);
  const band::Musician* who = lead ? &*lead : musician;
  if (types) {
    const sourcetypes::Type& t = types->For(who, source);
    return groupsPart(t, t.Builtin);
  }
  // Without a set, a source type counts if it is a built-in id; one typed with a venue's own
  // "cantor" is classified instead.
  const std::string chosen = sourcetypes::Default(source.SourceType) ? source.SourceType : std::string();
  return typeByID(nullptr, chosen.empty() ? std::string(sourcetypes::Classify(who, source)) : chosen);
}

sourcetypes::Type labelType(const sourcetypes::Set* types, const std::string& id) { return typeByID(types, id); }

// No musician stands behind a label, so groupOf gives "other" no group; a label that names a band
// member is put back into music here.
std::string labelGroup(const sourcetypes::Set* types, const LabelFacts& facts) {
  if (facts.click) return "";
  std::string group = groupOf(false, labelType(types, facts.id));
  if (facts.id == "other" && facts.member) group = "music";
  return group;
}

LabelFacts factsOf(const std::string& label) {
  return LabelFacts{.click = clickLine(label),
                    .id = std::string(sourcetypes::Classify(nullptr, band::Source{.Name = label})),
                    .member = re2::RE2::PartialMatch(label, Patterns().MemberPattern)};
}

// The facts depend on the label's text and not on a type set, so a kept answer stays good under
// another set; labelType and labelGroup apply the set afterwards.
LabelFacts labelFacts(LabelMemo<LabelFacts>& memo, const std::string& label) {
  return memo.Of(label, [&] { return factsOf(label); });
}

}  // namespace

bool isVoice(const sourcetypes::Set* types, const band::File& file, const band::Musician* musician,
             const band::Source& source) {
  return isVoice(typeOf(types, file, musician, source));
}

std::string groupOf(const sourcetypes::Set* types, const band::File& file, const band::Musician* musician,
                    const band::Source& source) {
  return groupOf(musician != nullptr, typeOf(types, file, musician, source));
}

std::string consoleGroupOf(const sourcetypes::Set* types, const std::string& label) {
  return labelGroup(types, factsOf(label));
}

bool consoleVoice(const sourcetypes::Set* types, const std::string& label) {
  const LabelFacts facts = factsOf(label);
  return !facts.click && isVoice(labelType(types, facts.id));
}

std::vector<ConsoleOnly> consoleOnly(const sourcetypes::Set* types, const assistant::Model& model,
                                     const band::File* file) {
  std::set<std::string> band;
  if (file) {
    const ConsoleNames names(model);
    // Sources hands out pointers it may change through; these are only read.
    for (const sourcetypes::Placed& p : sourcetypes::Sources(const_cast<band::File&>(*file))) {
      // The file's number and the channel ConsoleChannel finds are both taken, since they can
      // differ: a source numbered 1 but found on channel 3 keeps both channels out of the result.
      if (p.Source->Channel > 0) band.insert("/ch/" + std::to_string(p.Source->Channel));
      if (const int ch = ConsoleChannel(model, *p.Source, names)) band.insert("/ch/" + std::to_string(ch));
    }
  }
  std::vector<ConsoleOnly> out;
  for (const std::string& path : model.Order) {
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    // A nameless strip can still have a Label ("ch1", say), so the names are tested and not the
    // label.
    if (s.Name.empty() && s.SourceName.empty()) continue;
    if (band.contains(path)) continue;
    const LabelFacts facts = factsOf(s.Label);
    if (facts.click) continue;
    out.push_back({.Path = path,
                   .Label = s.Label,
                   .Group = labelGroup(types, facts),
                   .Voice = isVoice(labelType(types, facts.id))});
  }
  return out;
}

// The order of the tests matters. "speech" is settled before isVoice, which would leave it without
// a group, and "ambient" and its like before the Builtin test, which would make them music. A
// venue's own "Pastor" in group voices is talking by its name; "Cantor" in the same group falls
// through to isVoice and gets none.
std::string groupOf(bool musician, const sourcetypes::Type& type) {
  const std::string& id = type.ID;
  if (id == "other") return musician ? "music" : "";
  if (id == "speech") return "talking";
  if (id == "ambient" || id == "computer" || id == "talkback") return "";
  if (!type.Builtin && sourcetypes::Classify(nullptr, band::Source{.Name = type.Name}) == "speech") return "talking";
  // A singer is no instrument: the music going down under the talking, or
  // a volunteer's Music down, leaves every voice where it is.
  if (isVoice(type)) return "";
  if (type.Builtin || type.Group != "other") return "music";
  return "";
}

// Searches depth first through buses and mains, not through matrices. `visited` ends loops such as
// bus 1 to bus 2 to bus 1, and must be empty for a new question, because a strip already in it
// answers false. The starting strip's own fader is not read.
bool reachesMix(const assistant::Model& model, std::string_view strip, std::string_view mix,
                std::set<std::string>& visited) {
  const assistant::Strip* s = model.StripAt(strip);
  if (!s) return false;
  if (!visited.insert(s->Path).second) return false;
  bool found = false;
  eachActiveRoute(*s, [&](const assistant::Route& r) {
    if (found) return;
    if (r.To == mix) {
      found = true;
      return;
    }
    const assistant::Strip* t = model.StripAt(r.To);
    if (t && (t->Kind == "bus" || t->Kind == "main") && t->Fader > kUnheardDB &&
        reachesMix(model, t->Path, mix, visited)) {
      found = true;
    }
  });
  return found;
}

GroupMembers groupMembersIn(const Service& svc, const assistant::Model& model, std::string_view mix) {
  return groupMembersIn(svc, model, mix, bandChannels(svc, model));
}

GroupMembers groupMembersIn(const Service& svc, const assistant::Model& model, std::string_view mix,
                            const BandChannels& band) {
  const sourcetypes::Set& types = band.Types;
  auto& said = svc.State<LabelMemo<LabelFacts>>();  // found once, asked per channel
  std::set<std::string> handled;
  GroupMembers out;
  auto add = [&](const std::string& group, const assistant::Strip& s, const sourcetypes::Type& type) {
    out.Groups[group].push_back(GroupMember{
        .Path = s.Path, .Label = s.Label, .Type = type.Name, .Fader = s.Fader, .kind = type.ID});
  };
  auto reaches = [&](const std::string& path) {
    // A fresh set per strip: with a shared one, a bus visited for one channel would be a dead end
    // for the next.
    std::set<std::string> visited;
    return reachesMix(model, path, mix, visited);
  };

  for (const BandChannel& c : band.List) {
    const std::string& path = c.Path;
    // Marked before the checks, so that a band channel skipped below is not judged again by its
    // label in the console pass.
    handled.insert(path);
    const sourcetypes::Type& type = *c.Type;
    const std::string group = groupOf(c.Musician != nullptr, type);
    const assistant::Strip* s = model.StripAt(path);
    if (!s || !reaches(path) || clickLine(s->Label)) continue;
    if (group.empty()) {
      out.Leftovers.push_back(s->Label);
    } else {
      add(group, *s, type);
    }
  }

  for (const std::string& path : model.Order) {
    if (handled.contains(path)) continue;
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    if (s.Name.empty() && s.SourceName.empty()) continue;
    if (!reaches(path)) continue;
    const LabelFacts facts = labelFacts(said, s.Label);
    if (facts.click) continue;
    const std::string group = labelGroup(&types, facts);
    if (group.empty()) {
      if (facts.id != "talkback") out.Leftovers.push_back(s.Label);
    } else {
      add(group, s, labelType(&types, facts.id));
    }
  }

  for (auto& [_, list] : out.Groups) {
    // The band's channels were added before the console's, so both are brought into strip order
    // here; Leftovers keep the order of the passes.
    std::stable_sort(list.begin(), list.end(),
                     [](const GroupMember& a, const GroupMember& b) { return stripOrder(a.Path) < stripOrder(b.Path); });
  }
  return out;
}

// Kinds start 100 apart, so /ch/12 gives 12 and /aux/3 gives 103, which holds while strip numbers
// stay below 100. An unlisted kind, or a prefix with no number after it, gives 1000 and sorts
// last.
int stripOrder(std::string_view path) {
  static constexpr std::pair<std::string_view, int> kForms[] = {
      {"/ch/", 0}, {"/aux/", 100}, {"/bus/", 200}, {"/main/", 300}, {"/mtx/", 400}};
  for (const auto& [prefix, base] : kForms) {
    if (int n = numberAfter(path, prefix); n >= 0) return n + base;
  }
  return 1000;
}

std::string sendKey(const assistant::Strip& to) {
  if (to.Kind == "mtx") return fmt::format("MX{}", to.Num);
  return std::to_string(to.Num);
}

// Level is handed back as it stands, so a route at -100 dB still has Found set and the caller must
// apply the floor, as mixParts does. A bus as the mix finds nothing.
RouteInto routeInto(const assistant::Model& model, const assistant::Strip* strip, std::string_view mix) {
  const assistant::Strip* m = model.StripAt(mix);
  if (!strip || !m) return {};
  if (m->Kind == "mtx") {
    for (const assistant::Route& r : strip->Sends) {
      if (r.To != mix) continue;
      return RouteInto{.Path = fmt::format("{}/send/MX{}", strip->Path, m->Num),
                       .Level = r.Level,
                       .Pre = r.Mode == "PRE" || r.Mode == "PFL",
                       .Matrix = true,
                       .Found = true};
    }
  } else if (m->Kind == "main") {
    for (const assistant::Route& r : strip->Mains) {
      if (r.To != mix) continue;
      const std::string path = fmt::format("{}/main/{}", strip->Path, m->Num);
      const auto pre = model.Values->Num(path + "/pre");
      return RouteInto{.Path = path, .Level = r.Level, .Pre = pre && *pre != 0, .Matrix = false, .Found = true};
    }
  }
  return {};
}

// Walks against the signal until it meets ch and aux strips. A second visit returns an empty set
// and loses nothing, since what the first one found is merged into the same result. Bus and main
// faders are not considered.
std::set<std::string> sourcesOf(const assistant::Model& model, std::string_view strip,
                                std::set<std::string>& visited) {
  std::set<std::string> out;
  const assistant::Strip* s = model.StripAt(strip);
  if (!s || !visited.insert(s->Path).second) return out;
  if (s->Kind == "ch" || s->Kind == "aux") return {s->Path};
  for (const std::string& path : model.Order) {
    const assistant::Strip& from = model.Strips.at(path);
    bool feeds = false;
    eachActiveRoute(from, [&](const assistant::Route& r) { feeds = feeds || r.To == s->Path; });
    if (!feeds) continue;
    out.merge(sourcesOf(model, path, visited));
  }
  return out;
}

// `members` maps a channel's path to its group. With channel 1 talking and channel 2 not in the
// map, a bus fed by both goes to Mixture; a bus fed by channel 3 alone, which is music, goes to
// Groups under "music".
MixParts mixParts(const assistant::Model& model, std::string_view mix,
                  const std::map<std::string, std::string>& members) {
  MixParts out;
  for (const std::string& path : model.Order) {
    if (path == mix) continue;
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux" && s.Kind != "bus" && s.Kind != "main") continue;
    const RouteInto r = routeInto(model, &s, mix);
    if (!r.Found || r.Level <= kUnheardDB) continue;
    std::set<std::string> visited;
    const std::set<std::string> sources = sourcesOf(model, path, visited);
    if (sources.empty()) continue;
    std::string key;
    bool mixed = false;
    for (const std::string& src : sources) {
      auto it = members.find(src);
      if (it == members.end() || it->second.empty() || (!key.empty() && it->second != key)) {
        mixed = true;
        break;
      }
      key = it->second;
    }
    if (!mixed && !key.empty()) {
      out.Groups[key].push_back(path);
    } else if (s.Kind == "bus" || s.Kind == "main") {
      // A channel is a single source and can't be a mixture, so one without a group is left out of
      // both lists.
      out.Mixture.push_back(path);
    }
  }
  return out;
}

}  // namespace tovanel::stage::levels
