/*
 * Finds, names and colours the mix bus that a sound group is run from. freeGroupBus first looks
 * for a bus already named for the group and only then lets the service pick among the free ones;
 * both ways go through usableGroupBus, so they obey the same limits. groupColor takes the colour
 * from the group's members. busesToFree lists the buses a person could clear. The caller's taken
 * set keeps a bus from being offered to two groups.
 */
#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::stage::volunteer {

namespace {

std::string groupBusShort(std::string_view key) {
  if (key == "music") return "MUSIC";
  if (key == "talking") return "TALKING";
  return base::ToUpper(key);
}

// A console value that is absent counts as not mono.
bool busMono(const assistant::Model& model, std::string_view path) {
  const auto mono = NumberAt(*model.Values, std::string(path) + "/busmono");
  return mono && *mono != 0;
}

// A bus a group may take: there, not taken, nothing sent in, carried by no
// output, not mono and not locked, tested in that order.
bool usableGroupBus(const Service& svc, const assistant::Model& model, const std::string& path,
                    const std::set<std::string>& taken, const std::set<std::string>& carried) {
  if (!model.StripAt(path)) return false;
  if (taken.contains(path)) return false;
  if (patch::fed(model, path)) return false;
  if (carried.contains(path)) return false;
  if (busMono(model, path)) return false;
  return svc.LockedWhy(path + "/").empty();
}

}  // namespace

// Matrix 2 gives "MX2"; any other kind gives "M" and the number, so bus 5 is "M5".
std::string mixSuffix(const assistant::Strip& mix) {
  if (mix.Kind == "mtx") return fmt::format("MX{}", mix.Num);
  return fmt::format("M{}", mix.Num);
}

std::string groupBusName(std::string_view key, const assistant::Strip& mix) {
  return ConsoleName(groupBusShort(key) + " " + mixSuffix(mix));
}

// Turns a console name into words for a person: "MUSIC M5" becomes "Music M5". Words of one or two
// letters and words not wholly in capitals stay as they are, and runs of blanks shrink to one.
std::string groupBusWords(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (word.size() > 2 && word == base::ToUpper(word)) {
      word = word.substr(0, 1) + base::ToLower(word.substr(1));
    }
    words.push_back(std::move(word));
    // A moved-from string has no guaranteed content, so it is cleared before the next word is
    // collected.
    word.clear();
  };
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      flush();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no blank after it to end it.
  flush();
  return fmt::format("{}", fmt::join(words, " "));
}

FreeGroupBus freeGroupBus(Service& svc, const assistant::Model& model, std::string_view key, std::string_view name,
                          const std::set<std::string>& taken) {
  const std::set<std::string> carried = patch::carriedMixes(*model.Values);
  const auto& patterns = Patterns().GroupWordPatterns;
  // A key without a pattern is no error: a bus then counts as named only when its trimmed name
  // equals name, whatever the case.
  const auto pattern = patterns.find(key);
  // An already named bus is taken as it is: nothing is claimed for it.
  for (int n = 1; n <= 16; ++n) {
    const std::string path = fmt::format("/bus/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    // The name first: it is cheap, and most buses are not named for a group.
    const bool named = base::EqualFold(base::TrimSpace(s->Name), name) ||
                       (pattern != patterns.end() && re2::RE2::PartialMatch(s->Name, *pattern->second));
    if (named && usableGroupBus(svc, model, path, taken, carried)) return {.Path = path};
  }
  std::vector<std::string> candidates;
  for (const auto& path : mixes::freeBuses(svc, model)) {
    if (usableGroupBus(svc, model, path, taken, carried)) candidates.push_back(path);
  }
  // Reached only when no usable bus bears the group's name. The notes PickBus returns are passed
  // on as Skipped.
  Service::Picked picked = svc.PickBus(model, candidates, "groups", groupBusWords(name));
  return {.Path = std::move(picked.Path), .Skipped = std::move(picked.Notes)};
}

std::optional<band::ConsoleColor> groupColor(const Service& svc, const SoundGroup& group) {
  const sourcetypes::Set types = svc.sourceTypes();
  // Talking takes the speech type's colour without a vote; if that is absent or not valid, the
  // members vote as for other groups.
  if (group.Key == "talking") {
    const sourcetypes::Type* speech = types.Type("speech");
    if (speech && speech->Color.Valid()) return speech->Color;
  }
  std::vector<std::pair<band::ConsoleColor, int>> votes;
  // An index, not an iterator, because adding to votes can move its elements. With red, blue,
  // blue, red leads at 1, the first blue only ties, and the second takes the lead with 2.
  int leader = -1;
  for (const auto& m : group.Members) {
    const sourcetypes::Type* t = types.Type(m.kind);
    if (!t || !t->Color.Valid()) continue;
    auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) {
      return v.first.Color == t->Color.Color && v.first.Lit == t->Color.Lit;
    });
    if (it == votes.end()) it = votes.emplace(votes.end(), t->Color, 0);
    ++it->second;
    const int at = static_cast<int>(it - votes.begin());
    // Strictly more votes take the lead, so a tie keeps the first leader.
    if (leader < 0 || it->second > votes[leader].second) leader = at;
  }
  // No member had a type with a valid colour.
  if (leader < 0) return std::nullopt;
  return votes[leader].first;
}

// Unlike usableGroupBus, this does not rule out a bus with something sent into it: such a bus is
// in use but could be given up.
std::vector<std::string> busesToFree(const Service& svc, const assistant::Model& model, const GroupsView& view,
                                     const std::set<std::string>& taken) {
  // Buses that already serve a group in this view; a group without a lever has an empty path and
  // adds nothing.
  std::set<std::string> levers;
  for (const auto& g : view.Groups) {
    if (!g.Lever.Path.empty()) levers.insert(g.Lever.Path);
  }
  const std::set<std::string> carried = patch::carriedMixes(*model.Values);
  const auto [kinds, typer] = mixes::outputKinds(svc, model);
  std::vector<std::string> out;
  for (int n = 1; n <= 16; ++n) {
    const std::string path = fmt::format("/bus/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s || taken.contains(path) || levers.contains(path) || carried.contains(path) || kinds.contains(path)) {
      continue;
    }
    if (busMono(model, path) || !svc.LockedWhy(path + "/").empty()) continue;
    const std::string type = typer.Of(*s).Type;
    // These types are left out whatever the bus is called.
    if (type == "iem" || type == "wedge" || type == "headphones") continue;
    if (s->Name.empty() && !patch::fed(model, path)) continue;  // free already
    // Bus 7 reads as "bus 7 (CHOIR)" when named so, and as "bus 7" when it has no name but is fed.
    out.push_back(s->Name.empty() ? fmt::format("bus {}", n) : fmt::format("bus {} ({})", n, s->Name));
  }
  return out;
}

}  // namespace tovanel::stage::volunteer
