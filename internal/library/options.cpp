#include "internal/library/options.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/library/entry.h"

namespace tovanel::library {

namespace {

// The pointer leads into the list itself and is valid only while that list is unchanged; null
// means no such name.
const Member* FindByName(const std::vector<Member>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Member& m) { return m.Name == name; });
  return it == list.end() ? nullptr : &*it;
}

std::string WithoutLeadMark(std::string part) {
  if (base::HasSuffix(part, "*")) part.pop_back();
  return part;
}

base::Error CheckLiveChoice(const Entry& e, const Options& opts, const std::string& name) {
  const Member* m = FindByName(e.Members, name);
  if (m == nullptr) return base::Errorf("{} isn't in {}", name, e.Band);
  if (!m->Support) {
    return base::Errorf("{} is a featured member of {}: featured members are always live", name, e.Band);
  }
  if (listed(opts.Tracks, name) && listed(opts.Out, name)) {
    return base::Errorf("{} can be on the tracks or left out, not both", name);
  }
  return {};
}

}  // namespace

std::string_view DrumsName(Drums d) { return d == Drums::kStereo ? "stereo" : "mics"; }

base::Result<Drums> ParseDrums(std::string_view s) {
  if (s.empty() || s == "mics") return Drums::kMics;
  if (s == "stereo") return Drums::kStereo;
  return std::unexpected(
      base::Errorf("drums should be {} or {}, not {}", base::Quote("mics"), base::Quote("stereo"), base::Quote(s)));
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

base::Error CheckOptions(const Entry& e, const Options& opts) {
  if (opts.Panelists != 0) {
    int seats = static_cast<int>(std::count_if(e.Members.begin(), e.Members.end(),
                                               [](const Member& m) { return m.Panelist; }));
    // Has to precede the range test, which would otherwise speak of 1 to 0 panelists.
    if (seats == 0) return base::Errorf("{} isn't a panel", e.Band);
    if (opts.Panelists < 1 || opts.Panelists > seats) {
      return base::Errorf("{} has 1 to {} panelists, not {}", e.Band, seats, opts.Panelists);
    }
  }
  // Tracks go first, so a name in both lists is reported before a stranger in Out. A name repeated
  // within one list is harmless.
  for (const auto* list : {&opts.Tracks, &opts.Out}) {
    for (const auto& name : *list) {
      if (base::Error err = CheckLiveChoice(e, opts, name)) return err;
    }
  }
  // The alternate each stand-in was first given for.
  std::map<std::string, std::string, std::less<>> given;
  // The map yields members in name order, which makes the first error predictable.
  for (const auto& [member, sub] : opts.Stand) {
    const Member* m = FindByName(e.Members, member);
    if (m == nullptr) return base::Errorf("{} isn't in {}", member, e.Band);
    const Member* alt = FindByName(e.Alternates, sub);
    if (alt == nullptr) return base::Errorf("{} hasn't played with {}", sub, e.Band);
    // A backing-singing guitarist may replace a lead-singing one.
    if (WithoutLeadMark(alt->Part()) != WithoutLeadMark(m->Part())) {
      return base::Errorf("{} doesn't play {}'s part", sub, member);
    }
    // If the alternate is already there, try_emplace leaves the entry alone, so it->second is
    // still the earlier member: B given for A1 and then A2 names A1 first.
    auto [it, fresh] = given.try_emplace(sub, member);
    if (!fresh) return base::Errorf("{} can't stand in for both {} and {}", sub, it->second, member);
  }
  return {};
}

}  // namespace tovanel::library
