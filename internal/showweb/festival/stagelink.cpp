// The stage manager's link: a handoff link of the kind "stage" that can
// announce and mark the act on stage, made, shown and taken back from the
// engineer's pages, and the two blocks its phone page shows: the night's
// schedule and whether an announcement can be made.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/changeover/schedule.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/web.h"
#include "internal/pairing/pairing.h"
#include "internal/showweb/festival/festival.h"
#include "internal/showweb/festival/festival_internal.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace {

// Makes, shows and revokes the stage manager's link, and supplies what its phone page calls.
// HandoffView and HandoffMake serve the engineer's side from the link store, and linkView decides
// how much of a link each reader gets. FestivalHandoffSeams fills the handoff context with
// functions that lead to Announce, HAnnounce, HSchedule and the line-up's mark. They keep no state
// of their own: each call reads the line-up or the console state afresh.
constexpr std::string_view kStageKind = "stage";

base::Json actRef(const changeover::Act& a) { return base::Json{{"id", a.ID}, {"name", a.Name}}; }

// The link as the engineer's page sees it; a paired phone gets neither
// the token nor the path, with which it could announce.
base::Json linkView(const handoff::Link& l, bool phone) {
  base::Json v = {{"name", l.Name}};
  if (!phone) {
    v["token"] = l.Token;
    v["path"] = "/h/" + l.Token;
  }
  v["expires"] = l.Expires;
  return v;
}

// Either value on the request is enough; only its presence counts, not what it holds.
bool fromPhone(const httpd::Request& r) {
  return r.Value(admin::kPairedPhoneKey) != nullptr || r.Value(admin::kPhoneSessionKey) != nullptr;
}

// On false the answer is already written, so the caller must return without writing another.
bool handoffsOr404(const Festival& f, httpd::ResponseWriter& w) {
  if (f.Handoffs && f.Stage) return true;
  admin::WriteJSONStatus(w, 404,
                         base::Json{{"error", "handing off needs the assistant (assistant.journal in the config)"}});
  return false;
}

}  // namespace

base::Json HSchedule(const Festival& f) {
  // Without a line-up store an empty line-up stands in, and the rest runs unchanged to an answer
  // with no acts.
  auto [l, read_err] = f.Lineup ? f.Lineup->Get() : std::pair<changeover::Lineup, base::Error>{};
  (void)read_err;  // an unreadable line-up is an empty night on the phone
  const base::Time now = base::ClockOr(f.clock).Now();
  // The act being changed to counts only while the run is unfinished; a finished run leaves this
  // empty for Locate.
  const std::string running = l.Run && !l.Run->Finished ? l.Run->To : std::string();
  const std::vector<changeover::Slot> slots = changeover::Slots(l, base::Zone::Local());
  const changeover::Where where = changeover::Locate(slots, now, l.Current, running);
  const std::string now_id = where.Now ? where.Now->Act.ID : "";
  const std::string next_id = where.Next ? where.Next->Act.ID : "";

  base::Json acts = base::Json::array();
  const changeover::Act* on_stage = nullptr;
  for (const auto& a : l.Acts) {
    base::Json one = actRef(a);
    // Times are matched by act id and the first slot found counts. An act with no slot is still
    // listed, just without start and end.
    for (const auto& s : slots) {
      if (s.Act.ID != a.ID) continue;
      one["start"] = s.Start.UTC();
      one["end"] = s.End.UTC();
      break;
    }
    // now_id and next_id are empty when there is no such act, so without the check for an empty id
    // an act lacking one would be marked by mistake.
    if (!a.ID.empty() && a.ID == now_id) one["now"] = true;
    if (!a.ID.empty() && a.ID == next_id) one["next"] = true;
    if (!a.ID.empty() && a.ID == l.OnStage) {
      one["on_stage"] = true;
      // Points into l.Acts, which must not be changed until the answer is built.
      if (!on_stage) on_stage = &a;
    }
    acts.push_back(std::move(one));
  }

  base::Json out = base::Json::object();
  out["acts"] = std::move(acts);
  out["phase"] = where.Phase;
  out["place"] = l.Place;
  out["now"] = base::ClockOr(f.clock).Now().UTC();
  // Left out at zero or less, so the phone must take a missing field as nothing to count down.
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
    // The position is checked for being negative before the cast, which would turn -1 into a huge
    // index. The last act has no follower to add.
    if (at >= 0 && static_cast<size_t>(at) + 1 < l.Acts.size()) candidates.push_back(l.Acts[at + 1].ID);
  } else if (!l.Acts.empty()) {
    candidates.push_back(l.Acts.front().ID);
  }
  for (const auto& id : candidates) {
    if (id.empty() || id == l.OnStage) continue;
    // The first candidate still found in the line-up wins; if none is, the answer has no mark at
    // all.
    if (auto [act, at] = l.Act(id); act) {
      out["mark"] = actRef(*act);
      break;
    }
  }
  return out;
}

base::Json HAnnounce(const Festival& f) {
  auto st = micsState(f);
  // A guessed mic counts as not ready because Announce refuses one from a named person, so the
  // phone doesn't offer a tap that would fail.
  if (!st || st->Mics.Announce.empty() || st->Guessed) return base::Json{{"ready", false}};
  std::string mic;
  for (const auto& s : st->Strips) {
    // The mic's name comes from the strips that may be chosen; if its path isn't among them the
    // name stays empty, though the answer is still ready.
    if (s.Path == st->Mics.Announce) {
      mic = s.Name;
      break;
    }
  }
  return base::Json{{"ready", true}, {"on", st->Announcing}, {"mic", mic}};
}

// Each function keeps its own shared pointer to the Festival, so it lives as long as any of them
// does.
void FestivalHandoffSeams(handoff::web::Context& c, std::shared_ptr<const Festival> f) {
  c.Announce = [f](std::stop_token stop, bool on, std::string_view who) -> base::Result<std::optional<int64_t>> {
    // who goes on as the name, and a name that isn't empty is what puts Announce under the handoff
    // rules.
    auto done = Announce(*f, assistant::Context(std::move(stop)), on, who);
    if (!done) return std::unexpected(done.error());
    const base::Json& entry = (*done)["entry"];
    if (entry.is_object() && entry.contains("id")) return entry["id"].get<int64_t>();
    // Success without an entry: the announcement was already in the state asked for, or its end
    // had nothing to move.
    return std::optional<int64_t>();
  };
  c.AnnounceState = [f] { return HAnnounce(*f); };
  c.MarkOnStage = [f](std::string_view act, bool on, std::string_view who)
      -> base::Result<std::vector<std::pair<std::string, std::string>>> {
    if (!f->Lineup) return std::unexpected(changeover::ErrMissingAct);
    auto [l, err] = f->Lineup->MarkOnStage(act, on, who);
    if (err) return std::unexpected(err);
    std::vector<std::pair<std::string, std::string>> acts;
    for (const auto& a : l.Acts) acts.emplace_back(a.ID, a.Name);
    return acts;
  };
  c.Schedule = [f] { return HSchedule(*f); };
  // Only a saved announcement mic: a link never announces on a guess.
  c.AnnounceMic = [f] { return f->Lineup ? f->Lineup->Get().first.Mics.Announce : std::string(); };
}

namespace festival {

void HandoffView(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!handoffsOr404(f, w)) return;
  base::Json out = {{"handoff", nullptr}, {"public", f.RelayBase ? f.RelayBase() : std::string()}};
  std::vector<handoff::Link> live = f.Handoffs->Active(kStageKind);
  // The page shows one link, the first live one; with none the field stays null.
  if (!live.empty()) out["handoff"] = linkView(live.front(), fromPhone(r));
  admin::WriteJSON(w, out);
}

void HandoffMake(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, revoke;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "revoke", revoke);
      })) {
    return;
  }
  if (!handoffsOr404(f, w)) return;
  const std::string remote = stage::web::Remote(r);
  // A token to revoke takes precedence: the name sent with it is ignored and no link is made.
  if (!revoke.empty()) {
    auto [link, found] = f.Handoffs->Get(revoke);
    // A live link of another kind gets the same answer as an unknown token, so this route can't
    // take back links made elsewhere.
    if (!found || link.Kind != kStageKind) {
      return admin::WriteJSONStatus(w, 404, base::Json{{"error", "no such link"}});
    }
    if (auto [gone, err] = f.Handoffs->Revoke(revoke); err) {
      return admin::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
    }
    base::LoggerOr(f.Log).Info("admin: stage manager link taken back", {{"name", link.Name}, {"remote", remote}});
    return admin::WriteJSON(w, base::Json{{"ok", true}});
  }
  handoff::Link l{.Kind = std::string(kStageKind), .Name = name, .CreatedBy = remote, .By = handoff::web::ByName(r)};
  // Both rights are set before Create, which takes the link over; from then on made is the one to
  // use, since l has been moved from.
  l.Grant.Announce = true;
  l.Grant.OnStage = true;
  auto [made, err] = f.Handoffs->Create(std::move(l), "");
  if (err) return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  base::LoggerOr(f.Log).Info("admin: stage manager link", {{"name", made.Name}, {"remote", remote}});
  // The full view, token and path included, so the engineer can pass the new link on.
  admin::WriteJSON(w, base::Json{{"handoff", linkView(made, false)}});
}

}  // namespace festival

}  // namespace tovanel::showweb
