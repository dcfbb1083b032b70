#pragma once
// The festival stage's two special mics and the stage manager's phone: the
// talkback mic (to every monitor mix, never the house), the announcement
// mic that ducks the house music, and a handoff link of the kind "stage"
// that can announce and mark the act on stage. The choice of mics lives in
// the line-up (lineup.json); what an announcement must put back lives
// there too until it ends.
//
//   festival::Festival f{.Stage = stage, .Lineup = lineup, .Handoffs = links};
//   auto done = festival::Announce(f, ctx, true, "");          // the engineer's page
//   auto [made, err] = festival::MakeStageLink(f, {.Name = "Jordan"});
//
// Every answer is built again from the console and the line-up. A start and
// an end of an announcement are serialised on the festival's announcement
// lock, from reading the state to storing what it must remember: two at
// once would otherwise duck the ducked music and remember the ducked levels
// as the real ones. Copies of one Festival share that lock; the composition
// root makes one per line-up store and hands it to the routes and to the
// handoff pages alike.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/changeover/announce.h"
#include "internal/changeover/lineup.h"
#include "internal/handoff/handoff.h"

namespace tovanel::base {
class Clock;
}  // namespace tovanel::base
namespace tovanel::stage {
class Service;
}
namespace tovanel::handoff {
class Store;
}  // namespace tovanel::handoff

namespace tovanel::festival {

struct Festival {
  // The stage service with its change service; absent: the mics answer
  // that talkback needs them.
  std::shared_ptr<stage::Service> Stage{};
  // The server's one line-up store.
  std::shared_ptr<changeover::Store> Lineup{};
  // The run's handoff links; absent: the stage manager's link isn't there.
  std::shared_ptr<handoff::Store> Handoffs{};
  base::Clock* clock = nullptr;  // the schedule's now; the system clock when null
  // Held by an announcement's start or end for its whole run.
  std::shared_ptr<base::Mutex> AnnounceMu = std::make_shared<base::Mutex>();
};

// The mics as every festival mic answer carries them.
struct MicsResp {
  changeover::Mics Mics{};                  // saved, else guessed; DuckDB never 0 or less
  std::vector<changeover::Strip> Strips{};  // the strips that may be chosen
  int Mixes = 0;                            // the monitor mixes talkback must reach
  std::vector<std::string> Setup{};         // the talkback plan's lines, then the locks'
  int Changes = 0;                          // the talkback set-up's changes still to make
  std::string Token{};                      // of those changes, sent back with the set-up
  bool Talking = false;
  bool Announcing = false;
  bool Guessed = false;
};
void to_json(base::Json& j, const MicsResp& v);

inline constexpr std::string_view kMicsNeedServices =
    "talkback needs the state cache and the assistant (both on by default)";
// A talkback set-up whose count or token is not the console's now.
inline const base::Error ErrTalkbackStale = base::NewError("the console changed since you looked: check again");
// The stage manager's links need the handoff links and the stage.
inline const base::Error ErrNoHandoffs =
    base::NewError("handing off needs the assistant (assistant.journal in the config)");
// A link to take back that is no stage manager's link.
inline const base::Error ErrNoSuchLink = base::NewError("no such link");

// The state; an error only without the stage or its change service.
base::Result<MicsResp> micsState(const Festival& f);
// The mics state as an answer's `state`: every field empty or zero when it
// can't be built.
base::Json StateJSON(const Festival& f);
// A ducked level or the announcement mic's earlier level is remembered.
bool Announcing(const changeover::Mics& m);
// The talkback set-up less the changes a parameter lock covers, and its
// lines with one "Locked, so left alone: " line per lock's reason.
std::pair<changeover::Changes, std::vector<std::string>> talkbackPlan(const Festival& f,
                                                                      const assistant::Values& values,
                                                                      std::string_view talkback,
                                                                      const std::vector<std::string>& mixes);
// Channel 1-40 or aux input 1-8 as /ch/N or /aux/N (leading zeros allowed).
bool stripPath(std::string_view path);

// Saves the choice of mics (talkback, announcement, music, duck depth),
// each an empty choice or a strip, talkback and announcement apart, the
// duck 0 to 40 dB; refused while an announcement is on.
base::Error SaveMics(const Festival& f, const changeover::Mics& choice);

// A console change made and the mics after it.
struct Made {
  std::optional<assistant::Entry> Entry{};  // none when nothing needed changing
  // The festival's state after it, when there is one to show; held by
  // pointer so that this header needs only base/json.h's declarations.
  std::shared_ptr<const base::Json> State{};
  std::string Strip{};  // the strip changed, for the log
  int Changes = 0;      // the settings written
};
// Sets talkback up as previewed: expect and, when sent, token are the
// count and token the page was shown (ErrTalkbackStale with the state
// otherwise). The choice of mics is saved with it when none was.
std::pair<Made, base::Error> SetUpTalkback(const Festival& f, const assistant::Context& ctx, int expect,
                                           std::string_view token);
// Talkback's mute off (on) or on.
std::pair<Made, base::Error> Talk(const Festival& f, const assistant::Context& ctx, bool on);

// The start of an announcement: the announcement mic up, and the music
// down through the rebalance planner when it can plan the music strips.
changeover::AnnounceStart announceOn(const Festival& f, const assistant::Values& values, const changeover::Mics& mics);
// What a handoff link's announcement may change: the announcement mic's
// and the music's faders and mutes, and a remembered ducked strip's fader;
// the first other path is refused by name.
base::Error HandoffMayChange(const changeover::Mics& mics, const changeover::Changes& changes);

// Starts (on) or ends an announcement: {ok, entry, lines, state}, or the
// sentence for the person. name is empty for the engineer's page, else the
// handoff person's name with its role ending ("Jordan (stage manager)"):
// then only saved mics (handoff::ErrNoAnnounceMic on guessed ones), only
// the mics' and music's faders and mutes, and the journal reason
// "Handoff, Jordan: " with the name as the actor.
base::Result<base::Json> Announce(const Festival& f, const assistant::Context& ctx, bool on, std::string_view name);

// The night's schedule as the stage manager's phone shows it. Never fails.
base::Json HSchedule(const Festival& f);
// {ready} and, when an announcement can be made from a link, {on, mic}.
base::Json HAnnounce(const Festival& f);
// The act marked on stage (on) or not from a link, by who; the acts'
// ids and names after it.
base::Result<std::vector<std::pair<std::string, std::string>>> MarkOnStage(const Festival& f, std::string_view act,
                                                                           bool on, std::string_view who);
// The saved announcement mic: a link never announces on a guess.
std::string AnnounceMic(const Festival& f);

// The stage manager's link that is live now, the newest first (ErrNoHandoffs
// without the links or the stage).
base::Result<std::optional<handoff::Link>> StageLink(const Festival& f);
// A new stage manager's link, which may announce and mark the act on stage.
base::Result<handoff::Link> MakeStageLink(const Festival& f, handoff::Link l);
// Takes back the stage manager's link with the token (ErrNoSuchLink for
// any other); the link taken back. A failing save is the store's error.
std::pair<handoff::Link, base::Error> RevokeStageLink(const Festival& f, std::string_view token);

}  // namespace tovanel::festival
