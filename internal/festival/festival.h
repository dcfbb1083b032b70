#pragma once
// The festival stage's two special mics and the stage manager's phone: the
// talkback mic (to every monitor mix, never the house), the announcement
// mic that ducks the house music, and a handoff link of the kind "stage"
// that can announce and mark the act on stage. The choice of mics lives in
// the line-up (lineup.json); what an announcement must put back lives
// there too until it ends.
//
//   festival::Festival::Parts parts{.Stage = stage, .Lineup = lineup, .Handoffs = links};
//   auto f = std::make_shared<festival::Festival>(std::move(parts));
//   auto done = f->Announce(ctx, true, "");     // the engineer's page
//   auto made = f->MakeStageLink({.Name = "Jordan"});
//
// Every answer is built again from the console and the line-up. A start and
// an end of an announcement are serialised on the festival's announcement
// lock, from reading the state to storing what it must remember: two at
// once would otherwise duck the ducked music and remember the ducked levels
// as the real ones. The lock is private to the Festival; the composition
// root makes one per line-up store and hands it to the routes and to the
// handoff pages alike. No change may be made under it (EXCLUDES), so none
// waits for itself; the start and end that need it say so (REQUIRES), and
// the compiler holds both to it. The reads (the mics, the state, the
// phone's blocks, the link) take no lock and run with or without it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/context.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/changeover/announce.h"
#include "internal/changeover/lineup.h"
#include "internal/handoff/handoff.h"

namespace tovanel::assistant {
struct Model;
}  // namespace tovanel::assistant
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

// The mics as every festival mic answer carries them.
struct MicsResp {
  changeover::Mics Mics{};                  // saved, else guessed; DuckDB never 0 or less
  std::vector<changeover::Strip> Strips{};  // the strips that may be chosen
  int Mixes = 0;                            // the monitor mixes talkback must reach
  std::vector<std::string> Setup{};         // the talkback plan's lines, then the locks'
  int Changes = 0;                          // the talkback set-up's changes still to make
  std::string Token{};                      // of those changes, sent back with the set-up
  // The mains (1 to 4) the talkback strip can still be heard on, through
  // its main assignments or a send into a mix that reaches the house: while
  // any is, Talk would open it in the house and is refused.
  std::vector<int> House{};
  // Those ways in words, for the person ("TB sends to Vocals (it reaches
  // main 1)"); empty when there is none.
  std::string Ways{};
  // Talkback chosen, off the mains, and nothing of its set-up left to make
  // but the mute that Talk itself opens.
  bool SetUp = false;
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

// A console change made and the mics after it.
struct Made {
  std::optional<assistant::Entry> Entry{};  // none when nothing needed changing
  // The festival's state after it, when there is one to show; held by
  // pointer so that this header needs only base/json.h's declarations.
  std::shared_ptr<const base::Json> State{};
  std::string Strip{};  // the strip changed, for the log
  int Changes = 0;      // the settings written
  // What the change left unsure, the change made all the same: the
  // console didn't confirm it, or it isn't in the history yet.
  std::string Warning{};
};
// A stage manager's link taken back.
struct TakenBack {
  handoff::Link Link{};
  // Words for a take-back that stopped the link but isn't on disk yet (a
  // restart before the next save opens it again); empty once it is saved.
  std::string Warning{};
};
// What a handoff link's announcement may change: the announcement mic's
// and the music's faders and mutes, and a remembered ducked strip's fader;
// the first other path is refused by name.
base::Error HandoffMayChange(const changeover::Mics& mics, const changeover::Changes& changes);

// The festival mics and the stage manager's link over one line-up store.
class Festival {
 public:
  struct Parts {
    // The stage service with its change service; absent: the mics answer
    // that talkback needs them.
    std::shared_ptr<stage::Service> Stage{};
    // The server's one line-up store.
    std::shared_ptr<changeover::Store> Lineup{};
    // The run's handoff links; absent: the stage manager's link isn't there.
    std::shared_ptr<handoff::Store> Handoffs{};
    base::Clock* clock = nullptr;  // the schedule's now; the system clock when null
  };
  explicit Festival(Parts parts);
  Festival(const Festival&) = delete;
  Festival& operator=(const Festival&) = delete;

  // The stage service, for the routes' show mode; null without one.
  stage::Service* Stage() const;

  // ---- The mics ----

  // The state; an error only without the stage or its change service.
  base::Result<MicsResp> Mics() const;
  // The mics state as an answer's `state`: every field empty or zero when
  // it can't be built.
  base::Json State() const;
  // Saves the choice of mics (talkback, announcement, music, duck depth),
  // each an empty choice or a strip, talkback and announcement apart, the
  // duck 0 to 40 dB; refused while an announcement is on.
  base::Error SaveMics(const changeover::Mics& choice) EXCLUDES(mu_);
  // Sets talkback up as previewed: expect and, when sent, token are the
  // count and token the page was shown (ErrTalkbackStale otherwise: State
  // is then what the console holds now). The choice of mics is saved with
  // it when none was.
  base::Result<Made> SetUpTalkback(const assistant::Context& ctx, int expect, std::string_view token) EXCLUDES(mu_);
  // Talkback's mute off (on) or on. Opening it is refused while the
  // talkback strip can be heard in the house (MicsResp::House), with the
  // sentence naming each way in and leading to the set-up (or to the lock
  // that keeps one open); closing always goes ahead.
  base::Result<Made> Talk(const assistant::Context& ctx, bool on) EXCLUDES(mu_);
  // Starts (on) or ends an announcement: {ok, entry, lines, state} and a
  // warning when the change is made but unsure (assistant/made.h), or the
  // sentence for the person. name is empty for the engineer's page, else
  // the handoff person's name with its role ending ("Jordan (stage
  // manager)"): then only saved mics (handoff::ErrNoAnnounceMic on guessed
  // ones), only the mics' and music's faders and mutes, and the journal
  // reason "Handoff, Jordan: " with the name as the actor.
  base::Result<base::Json> Announce(const assistant::Context& ctx, bool on, std::string_view name) EXCLUDES(mu_);

  // ---- The stage manager's phone ----

  // The night's schedule as the phone shows it. Never fails.
  base::Json Schedule() const;
  // {ready} and, when an announcement can be made from a link, {on, mic}.
  base::Json AnnounceReady() const;
  // The saved announcement mic: a link never announces on a guess.
  std::string AnnounceMic() const;
  // The act marked on stage (on) or not from a link, by who; the acts'
  // ids and names after it.
  base::Result<std::vector<std::pair<std::string, std::string>>> MarkOnStage(std::string_view act, bool on,
                                                                             std::string_view who) EXCLUDES(mu_);

  // ---- The stage manager's link ----

  // The link that is live now, the newest first (ErrNoHandoffs without the
  // links or the stage, the store's error when its file can't be read).
  base::Result<std::optional<handoff::Link>> StageLink() const;
  // A new stage manager's link, which may announce and mark the act on stage.
  base::Result<handoff::Link> MakeStageLink(handoff::Link l) EXCLUDES(mu_);
  // Takes back the stage manager's link with the token (ErrNoSuchLink for
  // any other, the store's error when its file can't be read): the link
  // stops working at once. A save that fails still takes it back, and the
  // answer's warning says it isn't saved yet.
  base::Result<TakenBack> RevokeStageLink(std::string_view token) EXCLUDES(mu_);

 private:
  friend struct FestivalForTests;

  // An announcement's start or end, from the state read to the line-up's update.
  base::Result<base::Json> announce(const assistant::Context& ctx, bool on, std::string_view name) REQUIRES(mu_);
  // The start: the announcement mic up, and the music down through the
  // rebalance planner when it can plan the music strips.
  changeover::AnnounceStart announceOn(const assistant::Values& values, const changeover::Mics& mics) const
      REQUIRES(mu_);
  // Why Talk may not open the talkback mic: the strip can still be heard
  // in the house (st.House), worded to lead to the set-up, or to the lock
  // that keeps an assignment or a send on. None when it can't.
  base::Error talkReachesHouse(const MicsResp& st) const;
  // The talkback set-up on one reading of the console (defined in mics.cpp).
  struct Setup;
  // Into every monitor mix that stays out of the house, off the mains and
  // out of every mix that reaches them, less the changes a parameter lock
  // covers, with one "Locked, so left alone: " line per lock's reason.
  Setup talkbackPlan(const assistant::Model& model, std::string_view talkback) const;
  // The matrices the band file or the person calls somebody's monitor mix,
  // then the buses so called or named so.
  std::vector<std::string> monitorMixes(const assistant::Model& model) const;

  const Parts parts_;
  // Held by an announcement's start or end for its whole run.
  base::Mutex mu_;
};

}  // namespace tovanel::festival
