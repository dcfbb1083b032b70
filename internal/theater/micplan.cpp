// The pack plan in one pass over the scenes.

#include "internal/theater/micplan.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

namespace tovanel::theater {

// The JSON library finds these pairs by argument type; the keys, and which empty fields are left
// out, come from each record's Fields().
void to_json(base::Json& j, const Wear& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Wear& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const ActorMics& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ActorMics& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Swap& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Swap& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Clash& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Clash& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const MicPlan& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, MicPlan& v) { base::FromJSON(j, v); }

// Copies the matches in plan order, so the result outlives the plan. An index no scene has matches
// nothing and gives an empty list.
std::vector<Swap> MicPlan::Before(int64_t scene) const {
  std::vector<Swap> out;
  std::copy_if(Swaps.begin(), Swaps.end(), std::back_inserter(out), [&](const Swap& s) { return s.Before == scene; });
  return out;
}

std::vector<Clash> MicPlan::In(int64_t scene) const {
  std::vector<Clash> out;
  std::copy_if(Clashes.begin(), Clashes.end(), std::back_inserter(out),
               [&](const Clash& c) { return c.Scene == scene; });
  return out;
}

namespace {

// Who had a mic last, and in which scene.
struct PlanLastWear {
  std::string Who;
  int64_t Scene = 0;
};

// Takes the scene's index and prints it plus one: for Sam's unnumbered pack at index 1, "Hand
// Sam's pack to Lou before scene 2", and on its way back at index 3, "Hand Sam's pack from Lou to
// Sam before scene 4".
std::string planSwapWords(const Actor& owner, const std::string& from, const std::string& to, int64_t scene) {
  const std::string pack = owner.Pack.empty() ? owner.Name + "'s pack" : "pack " + owner.Pack;
  // An unnumbered pack leaving its owner needs no name of who hands it
  // over: it is the owner's.
  if (owner.Pack.empty() && from == owner.Name)
    return fmt::format("Hand {} to {} before scene {}", pack, to, scene + 1);
  return fmt::format("Hand {} from {} to {} before scene {}", pack, from, to, scene + 1);
}

// PlanMics's one pass over the scenes before end; the swaps and clashes are
// kept from the scene from on, and who wears what only with wears.
void planPass(const std::vector<Scene>& scenes, const Cast& cast, size_t from, size_t end, bool wears,
              MicPlan& plan) {
  // Places rather than pointers, because plan.Actors may reallocate as other wearers are added.
  std::map<std::string, size_t> person;  // wearer to place in plan.Actors
  std::map<std::string, const Actor*> owner_of;
  for (const Actor& a : cast.Actors) {
    if (wears) {
      person[a.Name] = plan.Actors.size();
      plan.Actors.push_back(ActorMics{.Actor = a.Name, .Character = a.Character, .Pack = a.Pack});
    }
    // Only actors with a channel path can be found by a mic line; the area mics are never entered,
    // so lines on them are skipped below.
    if (!a.Path.empty()) owner_of[a.Path] = &a;
  }

  // Keyed by channel, not by pack number, and filled from scene 0 even when from is later: the
  // previous wearer may date from many scenes back.
  std::map<std::string, PlanLastWear> last;
  for (size_t si = 0; si < end && si < scenes.size(); ++si) {
    const Scene& scene = scenes[si];
    const auto i = static_cast<int64_t>(si);
    const bool told = si >= from;
    // Packs in the order first met, since the tally map would give them sorted by key.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<std::string>> tally;
    for (const MicLine& line : scene.Mics) {
      auto found = owner_of.find(line.Mic);
      if (found == owner_of.end()) continue;
      const Actor& owner = *found->second;
      const std::string& wearer = line.Actor.empty() ? owner.Name : line.Actor;
      if (wears) {
        auto at = person.find(wearer);
        // A wearer outside the cast gets an entry at the first mic worn, with no character or pack
        // of their own.
        if (at == person.end()) {
          at = person.emplace(wearer, plan.Actors.size()).first;
          plan.Actors.push_back(ActorMics{.Actor = wearer});
        }
        plan.Actors[at->second].Wears.push_back(
            Wear{.Scene = i, .Mic = line.Mic, .Pack = owner.Pack, .Owner = owner.Name});
      }

      auto before = last.find(line.Mic);
      // The first wearer of a mic is no swap, even when it isn't the owner. Worn by Ada in scene 0
      // and Kim in scene 2, it gives After 0 and Quick false, as 0 is not 2 - 1.
      if (told && before != last.end() && before->second.Who != wearer) {
        plan.Swaps.push_back(Swap{.Before = i,
                                  .SceneID = scene.ID,
                                  .After = before->second.Scene,
                                  .Quick = before->second.Scene == i - 1,
                                  .Mic = line.Mic,
                                  .Pack = owner.Pack,
                                  .From = before->second.Who,
                                  .To = wearer,
                                  .Words = planSwapWords(owner, before->second.Who, wearer, i)});
      }
      // After the swap check, which needs the old wearer, and before the skip, so that untold
      // scenes still leave their wearers behind.
      last[line.Mic] = PlanLastWear{.Who = wearer, .Scene = i};
      if (!told) continue;

      // Without a number the channel stands for the pack, so two unnumbered packs never count as
      // one.
      const std::string key = owner.Pack.empty() ? "mic " + line.Mic : owner.Pack;
      auto [slot, fresh] = tally.try_emplace(key);
      if (fresh) keys.push_back(key);
      slot->second.push_back(wearer);
    }
    for (const std::string& key : keys) {
      std::vector<std::string> names = tally[key];
      if (names.size() < 2) continue;
      // Sorted so that the record and its words don't depend on the order of the mic lines; the
      // words are made before names is moved away.
      std::sort(names.begin(), names.end());
      std::string words = fmt::format("Pack {} is live for {} in scene {}: one pack can't be on two people", key,
                                      JoinAnd(names), i + 1);
      plan.Clashes.push_back(
          Clash{.Scene = i, .SceneID = scene.ID, .Pack = key, .Actors = std::move(names), .Words = std::move(words)});
    }
  }
}

}  // namespace

MicPlan PlanMics(const std::vector<Scene>& scenes, const Cast& cast) {
  MicPlan plan;
  planPass(scenes, cast, 0, scenes.size(), true, plan);
  return plan;
}

MicPlan PlanMicsAt(const std::vector<Scene>& scenes, const Cast& cast, int64_t scene) {
  MicPlan plan;
  // Tested before the cast: a negative index would turn into a huge size_t. One past the end needs
  // no test, as the pass stops at the last scene with nothing told.
  if (scene < 0) return plan;
  const auto at = static_cast<size_t>(scene);
  planPass(scenes, cast, at, at + 1, false, plan);
  return plan;
}

}  // namespace tovanel::theater
