#pragma once
// The festival stage's two special mics and the stage manager's phone: the
// talkback mic (to every monitor mix, never the house), the announcement
// mic that ducks the house music, and a handoff link of the kind "stage"
// that can announce and mark the act on stage. The choice of mics lives in
// the line-up (lineup.json); what an announcement must put back lives
// there too until it ends.
//
//   showweb::Festival f{.Stage = stage, .Lineup = lineup, .Handoffs = links, .Log = log};
//   routes.push_back(showweb::RegisterFestival(f));
//   showweb::FestivalHandoffSeams(handoff_context, std::make_shared<const showweb::Festival>(f));
//
// Every answer is built again from the console and the line-up. A start and
// an end of an announcement are serialised per line-up store, from reading
// the state to storing what it must remember: two at once would otherwise
// duck the ducked music and remember the ducked levels as the real ones.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/changeover/announce.h"
#include "internal/changeover/lineup.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::stage {
class Service;
}
namespace tovanel::handoff {
class Store;
namespace web {
struct Context;
}
}  // namespace tovanel::handoff

namespace tovanel::showweb {

struct Festival {
  // The stage service with its change service; absent: the mics answer
  // that talkback needs them.
  std::shared_ptr<stage::Service> Stage{};
  // The server's one line-up store (LineupStore).
  std::shared_ptr<changeover::Store> Lineup{};
  // The run's handoff links; absent: the stage manager's link isn't there.
  std::shared_ptr<handoff::Store> Handoffs{};
  // The cloud relay's public base for phone links; unset or "": none.
  std::function<std::string()> RelayBase{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // the schedule's now; the system clock when null
};

// The mics as every festival mic answer carries them.
struct MicsResp {
  changeover::Mics Mics{};                   // saved, else guessed; DuckDB never 0 or less
  std::vector<changeover::Strip> Strips{};  // the strips that may be chosen
  int Mixes = 0;                             // the monitor mixes talkback must reach
  std::vector<std::string> Setup{};          // the talkback plan's lines, then the locks'
  int Changes = 0;                           // the talkback set-up's changes still to make
  std::string Token{};                       // of those changes, sent back with the set-up
  bool Talking = false;
  bool Announcing = false;
  bool Guessed = false;
};
void to_json(base::Json& j, const MicsResp& v);

inline constexpr std::string_view kMicsNeedServices =
    "talkback needs the state cache and the assistant (both on by default)";

// The state; an error only without the stage or its change service.
base::Result<MicsResp> micsState(const Festival& f);
// The talkback set-up less the changes a parameter lock covers, and its
// lines with one "Locked, so left alone: " line per lock's reason.
std::pair<changeover::Changes, std::vector<std::string>> talkbackPlan(const Festival& f,
                                                                      const assistant::Values& values,
                                                                      std::string_view talkback,
                                                                      const std::vector<std::string>& mixes);
// Channel 1-40 or aux input 1-8 as /ch/N or /aux/N (leading zeros allowed).
bool stripPath(std::string_view path);
// The start of an announcement: the announcement mic up, and the music
// down through the rebalance planner when it can plan the music strips.
changeover::AnnounceStart announceOn(const Festival& f, const assistant::Values& values, const changeover::Mics& mics);

// Starts (on) or ends an announcement: {ok, entry, lines, state}, or the
// sentence for the person. name is empty for the engineer's page, else the
// handoff person's name with its role ending ("Jordan (stage manager)"):
// then only saved mics (handoff::web::ErrNoAnnounceMic on guessed ones),
// only the mics' and music's faders and mutes, and the journal reason
// "Handoff, Jordan: " with the name as the actor.
base::Result<base::Json> Announce(const Festival& f, const assistant::Context& ctx, bool on, std::string_view name);

// The night's schedule as the stage manager's phone shows it. Never fails.
base::Json HSchedule(const Festival& f);
// {ready} and, when an announcement can be made from a link, {on, mic}.
base::Json HAnnounce(const Festival& f);

// The handoff pages' festival seams: a stage link's announce tap, its
// announce and schedule blocks, its on-stage mark and the announcement mic.
void FestivalHandoffSeams(handoff::web::Context& c, std::shared_ptr<const Festival> f);

// GET and POST /api/stage/mics, POST /api/stage/mics/talkback, /talk and
// /announce; GET and POST /api/festival/handoff.
admin::RouteGroup RegisterFestival(Festival f);

}  // namespace tovanel::showweb
