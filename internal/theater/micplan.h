#pragma once
// The pack plan across a show's scenes: who wears which body mic in each
// scene, each hand-over of a pack between scenes (a swap, quick when the
// pack was live on someone in the scene just before) and each scene in
// which one pack is live on two people (a clash). Made afresh each time and
// never stored.
//
//   theater::MicPlan plan = theater::PlanMics(show.Scenes, cast);
//   for (const theater::Swap& s : plan.Before(i)) ...  // "Hand pack 4 from Ada to Sam before scene 3"
//   for (const theater::Clash& c : plan.In(i)) ...
//   theater::PlanMicsAt(show.Scenes, cast, i)           // scene i's swaps and clashes alone
//
// Scene indexes in the records count from 0, the words from 1. Only the
// actors' body mics take part; the pack of a mic is always its owner's,
// whoever wears it.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/theater/cast.h"
#include "internal/theater/theater.h"

namespace tovanel::theater {

// One mic worn in one scene.
struct Wear {
  int64_t Scene = 0;    // the scene's index
  std::string Mic{};    // the channel path
  std::string Pack{};   // the owner's pack, possibly ""
  std::string Owner{};  // the actor whose mic it is
  bool operator==(const Wear&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("scene", &Wear::Scene, "the scene's index from 0"),
                        base::Field("mic", &Wear::Mic, "the channel path of the mic worn"),
                        base::Field("pack", &Wear::Pack, "the pack of the mic's owner"),
                        base::Field("owner", &Wear::Owner, "the actor whose mic it is"));
  }
};

// Everything one person wears through the show.
struct ActorMics {
  std::string Actor{};
  std::string Character{};  // none for a wearer who is not a cast actor
  std::string Pack{};       // the actor's own pack
  std::vector<Wear> Wears{};
  bool operator==(const ActorMics&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("actor", &ActorMics::Actor, "the wearer's name"),
                        base::Field("character", &ActorMics::Character, base::kOmitEmpty, "the character played"),
                        base::Field("pack", &ActorMics::Pack, base::kOmitEmpty, "the actor's own pack"),
                        base::Field("wears", &ActorMics::Wears, "the mics worn, in scene order"));
  }
};

// A pack changing hands before a scene.
struct Swap {
  int64_t Before = 0;  // the scene's index
  std::string SceneID{};
  int64_t After = 0;   // the last scene in which the previous wearer had it
  bool Quick = false;  // that scene is the one just before
  std::string Mic{};
  std::string Pack{};  // the owner's pack, possibly ""
  std::string From{};  // the previous wearer
  std::string To{};    // the new wearer
  std::string Words{};
  bool operator==(const Swap&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("before", &Swap::Before, "the index of the scene before which it changes hands"),
        base::Field("scene_id", &Swap::SceneID, "that scene's id"),
        base::Field("after", &Swap::After, "the last scene the previous wearer had it in"),
        base::Field("quick", &Swap::Quick, "a quick change: worn in the scene just before"),
        base::Field("mic", &Swap::Mic, "the channel path"), base::Field("pack", &Swap::Pack, "the owner's pack"),
        base::Field("from", &Swap::From, "the previous wearer"), base::Field("to", &Swap::To, "the new wearer"),
        base::Field("words", &Swap::Words, "the instruction"));
  }
};

// One pack live on two people or more in one scene.
struct Clash {
  int64_t Scene = 0;
  std::string SceneID{};
  std::string Pack{};                 // the pack number, or "mic " and the path
  std::vector<std::string> Actors{};  // sorted by byte order
  std::string Words{};
  bool operator==(const Clash&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("scene", &Clash::Scene, "the scene's index from 0"),
        base::Field("scene_id", &Clash::SceneID, "that scene's id"), base::Field("pack", &Clash::Pack, "the pack"),
        base::Field("actors", &Clash::Actors, "the wearers"), base::Field("words", &Clash::Words, "the warning"));
  }
};

struct MicPlan {
  std::vector<ActorMics> Actors{};  // the cast actors in cast order, then other wearers as met
  std::vector<Swap> Swaps{};        // in scene order, then mic-line order
  std::vector<Clash> Clashes{};     // in scene order
  bool operator==(const MicPlan&) const = default;

  // The swaps due before the scene of that index.
  std::vector<Swap> Before(int64_t scene) const;
  // The clashes in the scene of that index.
  std::vector<Clash> In(int64_t scene) const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("actors", &MicPlan::Actors, "who wears what, person by person"),
                        base::Field("swaps", &MicPlan::Swaps, "the pack hand-overs"),
                        base::Field("clashes", &MicPlan::Clashes, "packs live on two people at once"));
  }
};

// The plan of the scenes, in show order, against the cast.
MicPlan PlanMics(const std::vector<Scene>& scenes, const Cast& cast);
// The swaps due before the scene of that index and the clashes in it, as
// PlanMics has them, and no Actors: the scenes after it are not read.
MicPlan PlanMicsAt(const std::vector<Scene>& scenes, const Cast& cast, int64_t scene);

void to_json(base::Json& j, const Wear& v);
void from_json(const base::Json& j, Wear& v);
void to_json(base::Json& j, const ActorMics& v);
void from_json(const base::Json& j, ActorMics& v);
void to_json(base::Json& j, const Swap& v);
void from_json(const base::Json& j, Swap& v);
void to_json(base::Json& j, const Clash& v);
void from_json(const base::Json& j, Clash& v);
void to_json(base::Json& j, const MicPlan& v);
void from_json(const base::Json& j, MicPlan& v);

}  // namespace tovanel::theater
