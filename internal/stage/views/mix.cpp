// A person's own monitor mix, for the mix links' phone pages and the sound
// tech's view of them.

#include "internal/stage/views/mix.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/band/plot.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/mixes/busneeds.h"
#include "internal/stage/people_store.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::views {

void to_json(base::Json& j, const Mix& v) { base::ToJSON(j, v); }

namespace {

// The person asked for: the last musician of that name in any letter case,
// else a sound tech of that name who listens to a mix of their own.
std::optional<band::Musician> person(const band::File& file, std::string_view name) {
  // The loop runs on after a match, so with "Ana" and then "ANA" in the file the later entry wins.
  // A musician found here is returned even without a mix, ahead of a sound tech of the same name;
  // PersonMix then answers that the mix is missing.
  const band::Musician* found = nullptr;
  for (const auto& m : file.Musicians) {
    if (base::EqualFoldUnicode(m.Name, name)) found = &m;
  }
  if (found) return *found;
  if (file.Tech && HasOwnMix(*file.Tech) && base::EqualFoldUnicode(file.Tech->Name, name)) {
    // The tech is put in a musician's shape so that PersonMix reads one type for both. HasOwnMix
    // held above, so the path copied here is a matrix and passes PersonMix's own check.
    band::Musician tech;
    tech.Name = file.Tech->Name;
    tech.Role = "sound tech";
    tech.Monitor = band::Monitor{.Type = "headphones", .Mix = file.Tech->Mix, .Path = file.Tech->Path};
    return tech;
  }
  return std::nullopt;
}

// Whose each channel is; later entries win, so a channel that is also a
// venue mic belongs to the venue. The band's playback buses on the console
// are playback's too.
std::map<std::string, std::string> owners(const assistant::Model& model, const band::File& file) {
  // Keyed by console path, "/ch/5" for channel 5, the form PersonMix looks up while it walks the
  // model's strips. A source whose channel is 0 or less has no strip and claims nothing.
  std::map<std::string, std::string> out;
  auto own = [&](const band::Source& s, const std::string& who) {
    if (s.Channel > 0) out[fmt::format("/ch/{}", s.Channel)] = who;
  };
  for (const auto& m : file.Musicians) {
    for (const auto& s : m.Sources) own(s, m.Name);
  }
  if (file.Playback) {
    for (const auto& s : file.Playback->Sources) own(s, "Playback");
  }
  for (const auto& s : VenueSources(file)) own(s, "Venue mics");
  // Asked without a picker, so that a look at a mix claims no bus.
  const mixes::BusNeeds buses = mixes::consoleBusesPick(model, file, nullptr);
  // A bus marked New is only planned, so it is left out and its strip stays nobody's.
  for (const auto* bus : {&buses.Tracks, &buses.Click}) {
    if (*bus && !(*bus)->Path.empty() && !(*bus)->New) out[(*bus)->Path] = "Playback";
  }
  return out;
}

// For Ana with no mix name this gives "Ana's mix". PersonMix falls back to the matrix's label
// instead.
std::string mixName(const std::string& mix, const std::string& name) { return mix.empty() ? name + "'s mix" : mix; }

}  // namespace

// The prefix is five characters, so "/mtx/" alone fails and "/mtx/2" passes. PersonMix cuts the
// matrix number off at that same length.
bool OwnMixPath(std::string_view path) { return path.starts_with("/mtx/") && path.size() > 5; }

bool HasOwnMix(const band::Musician& m) { return m.Monitor && OwnMixPath(m.Monitor->Path); }

// Both halves count: a tech who hears "main" has no mix of their own even while a matrix path
// still stands in the file.
bool HasOwnMix(const band::Tech& t) { return t.Hears == "mix" && OwnMixPath(t.Path); }

std::vector<OwnMix> OwnMixes(const Service& svc) {
  std::vector<OwnMix> out;
  auto view = ViewOf(svc);
  if (!view) return out;
  for (const auto& m : view->Musicians) {
    if (!m.Monitor || !OwnMixPath(m.Monitor->Path)) continue;
    out.push_back({.Name = m.Name, .Mix = mixName(m.Monitor->Mix, m.Name), .Path = m.Monitor->Path});
  }
  // The tech is read from the band file, not from the view. If the file can't be loaded here, the
  // musicians gathered so far are still returned.
  if (auto file = svc.Load(); file && file->Tech && HasOwnMix(*file->Tech)) {
    const band::Tech& t = *file->Tech;
    out.push_back({.Name = t.Name, .Mix = mixName(t.Mix, t.Name), .Path = t.Path});
  }
  return out;
}

base::Result<views::Mix> PersonMix(const Service& svc, std::string_view name) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  auto who = person(*file, name);
  if (!who) return std::unexpected(base::NewError("no musician named " + base::Quote(name) + " in the band file"));
  // Past this check Monitor is set and its path is longer than "/mtx/"; the dereferences and the
  // substr(5) below count on it.
  if (!HasOwnMix(*who)) {
    return std::unexpected(
        base::NewError(who->Name + " doesn't have a monitor mix yet: set up the monitor mixes on Monitor Packs"));
  }

  // Without an assistant the model is built from no values, so the level stays 0, the mute false
  // and both lists empty. The model is held in a local because v refers to its values until the
  // end.
  const assistant::Model model = svc.Assistant ? svc.Assistant->Model() : assistant::Build(assistant::Values{});
  const assistant::Values& v = *model.Values;
  views::Mix out;
  out.Musician = who->Name;
  out.Name = who->Monitor->Mix;
  out.Path = who->Monitor->Path;
  out.Type = who->Monitor->Type;
  out.LevelPath = out.Path + "/fdr";
  out.MutePath = out.Path + "/mute";
  // With no strip for the matrix, level and mute keep their defaults. The label is used only where
  // the band file gave no name.
  if (const assistant::Strip* mtx = model.StripAt(out.Path)) {
    out.Level = mtx->Fader;
    out.Muted = mtx->Muted;
    if (out.Name.empty()) out.Name = mtx->Label;
  }

  const auto owner = owners(model, *file);
  // "/mtx/2" gives "2", which makes send paths such as "/ch/1/send/MX2/lvl".
  const std::string num = out.Path.substr(5);
  // Walking the strips in the model's order matters: the stable sorts at the end keep it among
  // equals.
  for (const auto& path : model.Order) {
    const assistant::Strip* strip = model.StripAt(path);
    if (!strip) continue;
    const bool main = strip->Kind == "main";
    if (!main && strip->Kind != "ch" && strip->Kind != "aux" && strip->Kind != "bus") continue;
    Send s;
    s.LvlPath = fmt::format("{}/send/MX{}/lvl", path, num);
    // The level's value decides whether a strip has a send to this matrix at all; without one it
    // goes in neither list.
    if (!v.Find(s.LvlPath)) continue;
    s.To = path;
    s.Label = strip->Label;
    if (auto o = owner.find(path); o != owner.end()) s.Owner = o->second;
    // An exact comparison is enough, as both names come from the band file in its own spelling.
    // The empty check keeps an unclaimed strip from counting as anyone's own.
    s.Own = !s.Owner.empty() && s.Owner == out.Musician;
    s.OnPath = fmt::format("{}/send/MX{}/on", path, num);
    s.On = On(v, s.OnPath);
    // A level that can't be read counts as -144, so such a send is never among the sources.
    s.Level = NumberAt(v, s.LvlPath).value_or(-144);
    if (!main) s.Mode = v.Str(fmt::format("{}/send/MX{}/mode", path, num));
    // A send that is on at -144 is silent and counts as not in the mix. Only channels and auxes
    // can then be offered in Others; a bus or main that isn't sounding is listed nowhere.
    if (s.On && s.Level > -144) {
      out.Sources.push_back(std::move(s));
    } else if ((strip->Kind == "ch" || strip->Kind == "aux") && strip->InUse() &&
               (!strip->Name.empty() || !s.Owner.empty())) {
      // A channel nobody named and nobody's band file claims is only
      // patched: offered, every spare input of the console would be a row.
      out.Others.push_back(std::move(s));
    }
  }
  // Their own first, then other people's and the venue's, then playback,
  // then nobody's; the console's order among equals.
  auto rank = [](const Send& s) { return s.Own ? 0 : s.Owner.empty() ? 3 : s.Owner == "Playback" ? 2 : 1; };
  auto byRank = [&](const Send& a, const Send& b) { return rank(a) < rank(b); };
  // Stable, so that strips of equal rank don't change places: with /ch/7 and /main/1 both
  // nobody's, /ch/7 stays first if the model has it first.
  std::stable_sort(out.Sources.begin(), out.Sources.end(), byRank);
  std::stable_sort(out.Others.begin(), out.Others.end(), byRank);
  return out;
}

std::pair<MixLink, base::Error> PersonLink(Service& svc, std::string_view name) {
  // The mix is built only for its errors, so that nobody without a matrix gets a link.
  if (auto mix = PersonMix(svc, name); !mix) return {{}, mix.error()};
  return svc.People->Link(svc.File(), name);
}

base::Error SetPersonPhone(Service& svc, std::string_view name, std::string_view number) {
  auto file = svc.Load();
  if (!file) return file.error();
  // An empty number skips the name check, so a number can still be forgotten after its person has
  // left the band file.
  if (!number.empty()) {
    std::vector<std::string> players;
    bool known = false;
    for (const band::Musician& m : file->Musicians) {
      // Placeholder and blank entries neither appear in the error's list nor match, so a blank
      // name can't pass as known.
      if (m.Name == band::kNobody || base::TrimSpace(m.Name).empty()) continue;
      players.push_back(m.Name);
      known = known || base::EqualFoldUnicode(m.Name, name);
    }
    // Here the tech counts whatever they hear, unlike in person(), which wants a mix of their own.
    if (file->Tech && !base::TrimSpace(file->Tech->Name).empty()) {
      players.push_back(file->Tech->Name);
      known = known || base::EqualFoldUnicode(file->Tech->Name, name);
    }
    if (!known) {
      const std::string band = file->Band.empty() ? "the band" : file->Band;
      const std::string its =
          players.size() == 1 ? "its one player is " + players[0] : "its players are " + JoinAnd(players);
      // A blank name is a missing answer rather than a wrong one, so the error asks whose number
      // it is. With no band name and no players it reads "say whose number it is: the band has no
      // players yet".
      if (base::TrimSpace(name).empty()) {
        return base::NewError(players.empty() ? "say whose number it is: " + band + " has no players yet"
                              : players.size() == 1
                                  ? "say whose number it is: the one player in " + band + " is " + players[0]
                                  : "say whose number it is: the players in " + band + " are " + JoinAnd(players));
      }
      return base::Errorf("no one named {} plays in {}: {}", base::Quote(name), band,
                          players.empty() ? "add them to the band first" : its);
    }
  }
  return svc.People->SetPhone(file->Band, name, number);
}

}  // namespace tovanel::stage::views
