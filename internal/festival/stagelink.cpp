// The stage manager's link: a handoff link of the kind "stage" that can
// announce and mark the act on stage, made, looked up and taken back, and
// the two blocks its phone page shows: the night's schedule and whether an
// announcement can be made.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/stop.h"
#include "internal/base/time.h"
#include "internal/changeover/schedule.h"
#include "internal/festival/festival.h"
#include "internal/handoff/store.h"

namespace tovanel::festival {

namespace {

constexpr std::string_view kStageKind = "stage";

base::Json actRef(const changeover::Act& a) { return base::Json{{"id", a.ID}, {"name", a.Name}}; }

}  // namespace

base::Json Festival::Schedule() const {
  auto [l, read_err] = parts_.Lineup ? parts_.Lineup->Get() : std::pair<changeover::Lineup, base::Error>{};
  (void)read_err;  // an unreadable line-up is an empty night on the phone
  const base::Time now = base::ClockOr(parts_.clock).Now();
  const std::string running = l.Run && !l.Run->Finished ? l.Run->To : std::string();
  const std::vector<changeover::Slot> slots = changeover::Slots(l, base::Zone::Local());
  const changeover::Where where = changeover::Locate(slots, now, l.Current, running);
  const std::string now_id = where.Now ? where.Now->Act.ID : "";
  const std::string next_id = where.Next ? where.Next->Act.ID : "";

  base::Json acts = base::Json::array();
  const changeover::Act* on_stage = nullptr;
  for (const auto& a : l.Acts) {
    base::Json one = actRef(a);
    for (const auto& s : slots) {
      if (s.Act.ID != a.ID) continue;
      one["start"] = s.Start.UTC();
      one["end"] = s.End.UTC();
      break;
    }
    if (!a.ID.empty() && a.ID == now_id) one["now"] = true;
    if (!a.ID.empty() && a.ID == next_id) one["next"] = true;
    if (!a.ID.empty() && a.ID == l.OnStage) {
      one["on_stage"] = true;
      if (!on_stage) on_stage = &a;
    }
    acts.push_back(std::move(one));
  }

  base::Json out = base::Json::object();
  out["acts"] = std::move(acts);
  out["phase"] = where.Phase;
  out["place"] = l.Place;
  out["now"] = base::ClockOr(parts_.clock).Now().UTC();
  if (where.EndsIn > 0) out["ends_in"] = where.EndsIn;
  if (where.StartsIn > 0) out["starts_in"] = where.StartsIn;
  if (on_stage) {
    base::Json o = actRef(*on_stage);
    o["since"] = l.OnStageAt ? base::Json(*l.OnStageAt) : base::Json(nullptr);
    out["on_stage"] = std::move(o);
  }

  // The act the phone offers to mark on stage next.
  std::vector<std::string> candidates = {now_id, next_id};
  if (on_stage) {
    auto [marked, at] = l.Act(l.OnStage);
    if (at >= 0 && static_cast<size_t>(at) + 1 < l.Acts.size()) candidates.push_back(l.Acts[at + 1].ID);
  } else if (!l.Acts.empty()) {
    candidates.push_back(l.Acts.front().ID);
  }
  for (const auto& id : candidates) {
    if (id.empty() || id == l.OnStage) continue;
    if (auto [act, at] = l.Act(id); act) {
      out["mark"] = actRef(*act);
      break;
    }
  }
  return out;
}

base::Json Festival::AnnounceReady() const {
  auto st = Mics();
  if (!st || st->Mics.Announce.empty() || st->Guessed) return base::Json{{"ready", false}};
  std::string mic;
  for (const auto& s : st->Strips) {
    if (s.Path == st->Mics.Announce) {
      mic = s.Name;
      break;
    }
  }
  return base::Json{{"ready", true}, {"on", st->Announcing}, {"mic", mic}};
}

base::Result<std::vector<std::pair<std::string, std::string>>> Festival::MarkOnStage(std::string_view act, bool on,
                                                                                     std::string_view who) {
  if (!parts_.Lineup) return std::unexpected(changeover::ErrMissingAct);
  auto [l, err] = parts_.Lineup->MarkOnStage(act, on, who);
  if (err) return std::unexpected(err);
  std::vector<std::pair<std::string, std::string>> acts;
  for (const auto& a : l.Acts) acts.emplace_back(a.ID, a.Name);
  return acts;
}

std::string Festival::AnnounceMic() const {
  return parts_.Lineup ? parts_.Lineup->Get().first.Mics.Announce : std::string();
}

base::Result<std::optional<handoff::Link>> Festival::StageLink() const {
  if (!parts_.Handoffs || !parts_.Stage) return std::unexpected(ErrNoHandoffs);
  std::vector<handoff::Link> live = parts_.Handoffs->Active(kStageKind);
  if (live.empty()) {
    // A file that can't be read may hold a live link: never "none" for it,
    // or the page offers a second link over the first.
    if (base::Error err = parts_.Handoffs->Readable()) return std::unexpected(err);
    return std::optional<handoff::Link>();
  }
  return std::optional<handoff::Link>(std::move(live.front()));
}

base::Result<handoff::Link> Festival::MakeStageLink(handoff::Link l) {
  if (!parts_.Handoffs || !parts_.Stage) return std::unexpected(ErrNoHandoffs);
  l.Kind = std::string(kStageKind);
  l.Grant.Announce = true;
  l.Grant.OnStage = true;
  auto [made, err] = parts_.Handoffs->Create(std::move(l), "");
  if (err) return std::unexpected(err);
  return made;
}

base::Result<TakenBack> Festival::RevokeStageLink(std::string_view token) {
  if (!parts_.Handoffs || !parts_.Stage) return std::unexpected(ErrNoHandoffs);
  auto [link, found] = parts_.Handoffs->Get(token);
  if (!found || link.Kind != kStageKind) return std::unexpected(ErrNoSuchLink);
  auto [gone, err] = parts_.Handoffs->Revoke(token);
  // The store takes a link back in memory even when its save fails, so the
  // phone is shut out either way: called a failure, the engineer would
  // think it still works. Only a link the store didn't touch is one.
  if (err && gone.Token.empty()) return std::unexpected(err);
  TakenBack out{.Link = gone.Token.empty() ? link : gone};
  if (err) out.Warning = handoff::TakeBackNotSaved(err, out.Link, handoff::TakenBackBy::kOther);
  return out;
}

}  // namespace tovanel::festival
