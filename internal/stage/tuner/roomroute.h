#pragma once
// Where main 1 (or a matrix being tuned) sends its sound: the console outputs
// that carry it, what else it feeds besides speakers (recorders, streams,
// other rooms), and the strips where a room correction EQ may safely go.
//
//   stage::tuner::MainRoute r = stage::tuner::RoomRoute(svc, "");   // main 1
//   for (const auto& s : r.Spots) offer(s.Strip, s.Name);
//   if (!r.Warning.empty()) show(r.Warning);
//
// Built afresh from the change service's model on every call; changes
// nothing and never fails. The caller makes sure the change service is there.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::tuner {


// One thing main 1 feeds besides speakers. Paths and Mute (same length) are
// what cuts it: writing Mute[i] to Paths[i]. They stay out of the JSON.
struct RouteFeed {
  std::string Kind{};  // recording, stream, mix or monitor
  std::string What{};  // "USB outputs 1–2", "Mix 3 (Lobby) at −6 dB"
  std::string Strip{};  // /io/out/USB/1 or /mtx/3
  std::vector<std::string> Paths{};
  std::vector<osc::Value> Mute{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &RouteFeed::Kind, ""), base::Field("what", &RouteFeed::What, ""),
                        base::Field("strip", &RouteFeed::Strip, ""));
  }
};

// A strip where a correction EQ may go.
struct EQSpot {
  std::string Strip{};                 // /main/1 or /mtx/N
  std::string Name{};                  // "Main 1", "Mix 3 (Lobby)"
  std::vector<std::string> Outputs{};  // output words; left out of the JSON when empty
  bool OnlySpeakers = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("strip", &EQSpot::Strip, ""), base::Field("name", &EQSpot::Name, ""),
                        base::Field("outputs", &EQSpot::Outputs, base::kOmitEmpty, ""),
                        base::Field("only_speakers", &EQSpot::OnlySpeakers, ""));
  }
};

struct MainRoute {
  std::vector<std::string> Speakers{};  // main 1's speaker outputs in output words
  std::vector<RouteFeed> Feeds{};
  std::vector<EQSpot> Spots{};  // main 1 first, then matrices that feed only speakers
  std::string Warning{};        // what else an EQ on main 1 changes; left out when empty

  static constexpr auto Fields() {
    return base::Fields(base::Field("speakers", &MainRoute::Speakers, ""), base::Field("feeds", &MainRoute::Feeds, ""),
                        base::Field("spots", &MainRoute::Spots, ""),
                        base::Field("warning", &MainRoute::Warning, base::kOmitEmpty, ""));
  }
};

void to_json(base::Json& j, const RouteFeed& f);
void to_json(base::Json& j, const EQSpot& s);
void to_json(base::Json& j, const MainRoute& r);

// strip: the strip being tuned ("/main/1", a matrix path, or "" for main 1).
MainRoute RoomRoute(const Service& svc, std::string_view strip);
// The same on a model at hand; monitors: the matrices the mix typer calls
// monitor mixes.
MainRoute RoomRouteOn(const assistant::Model& model, const std::set<std::string>& monitors, std::string_view strip);

}  // namespace tovanel::stage::tuner
