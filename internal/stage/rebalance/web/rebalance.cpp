// Rebalance from the pages: a strip promoted or demoted within its set from
// the strips page's Balance dialog (previewed, then applied against the
// preview's token), and More me / Less me on one person's monitor mix from
// the Monitors and Monitor Packs pages, planned and applied in one request.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::rebalance::web {

// Copies only the seven keys named here and ignores anything else in the body. A key the page
// leaves out keeps the default already in out, so a step of one's own mix needs no target and a
// reset needs no delta.
void ReadMixRebalance(const base::Json& j, MixRebalanceReq& out) {
  base::ReadField(j, "musician", out.Musician);
  base::ReadField(j, "me", out.Me);
  base::ReadField(j, "target", out.Target);
  base::ReadField(j, "delta_db", out.Delta);
  base::ReadField(j, "reset", out.Reset);
  base::ReadField(j, "confirmed", out.Confirmed);
  base::ReadField(j, "from", out.From);
}

// Boils the plan's moves down to two numbers, the person's own change and everyone else's, and
// words whichever of them exists.
std::string MeWords(const RebalancePlan& plan, double step) {
  std::optional<double> mine, rest;
  for (const auto& m : plan.Moves) {
    // A move of zero counts as no move. Without this, a target already at its ceiling would read
    // "up 0.0 dB" instead of leaving the sentence to the others.
    if (m.Delta == 0) continue;
    // The last moving target wins, while the rest keep their first value and pass over common
    // moves. Targets of 1 and 2 with others of 4 and 5 give mine 2 and rest 4.
    if (m.Target) mine = m.Delta;
    else if (!m.Common && !rest) rest = m.Delta;
  }
  // Direction comes from the sign of the step, not from the moves, which is why the figures below
  // are printed without their sign. A reset may carry a step of 0, but it returns before these
  // words are used.
  const bool up = step > 0;
  const char* word = up ? "More me" : "Less me";
  const char* dir = up ? "up" : "down";
  const char* other = up ? "down" : "up";
  if (plan.Reset) return plan.Changes.empty() ? "The mix balance is where it started" : "Back to where the mix started";
  if (!mine && !rest) {
    return up ? "Already as loud as it goes against the band" : "Already as quiet as it goes against the band";
  }
  if (!rest) return fmt::format("{}: {} {:.1f} dB", word, dir, std::fabs(*mine));
  if (!mine) return fmt::format("{}: everyone else {} {:.1f} dB", word, other, std::fabs(*rest));
  return fmt::format("{}: {} {:.1f} dB, everyone else {} {:.1f} dB", word, dir, std::fabs(*mine), other,
                     std::fabs(*rest));
}

void MixRebalance(Service& svc, httpd::ResponseWriter& w, httpd::Request& r, std::string_view person,
                  const MixRebalanceReq& body, std::string_view reason, const MixGuard& guard) {
  // A person without a monitor mix ends here, answered with the lookup's own error.
  auto mix = views::PersonMix(svc, person);
  if (!mix) return admin::kit::Fail(w, mix.error());
  if (body.Delta > 6 || body.Delta < -6) {
    return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "a step is 6 dB at most"}});
  }
  // Every source in the mix becomes a member, and the targets are picked from among them: the
  // person's own channels for Me, otherwise the one whose path equals Target. With Me set, Target
  // is not looked at.
  levels::RebalanceRequest req{.Mix = mix->Path};
  for (const auto& s : mix->Sources) {
    req.Members.push_back(s.To);
    if (body.Me ? s.Own : s.To == body.Target) req.Target.push_back(s.To);
  }
  // A step needs something to favour, but a reset doesn't, so a person with no channel of their
  // own can still put the mix back.
  if (req.Target.empty() && !body.Reset) {
    return admin::kit::Fail(w, base::NewError(body.Me ? "none of " + mix->Musician + "'s own channels are in this mix"
                                                 : "that isn't in " + mix->Musician + "'s mix"));
  }
  req.Delta = body.Delta;
  req.Reset = body.Reset;
  // The rack lock is not asked about in this function. PackRebalance does that before calling, and
  // any other caller has to settle it beforehand too.
  req.Confirmed = true;
  req.SetLabel = body.Me ? "the band" : "the rest of the mix";
  auto planned = PlanRebalance(svc, req);
  if (planned.Err || !planned.Plan) {
    return admin::kit::Fail(w, planned.Err ? planned.Err : base::NewError("the rebalance couldn't be planned"));
  }
  const RebalancePlan& plan = *planned.Plan;
  // A reset takes MeWords' sentences even when it isn't about the person's own channels. Only a
  // step of some other source uses the planner's words.
  std::string words = body.Me || body.Reset ? MeWords(plan, body.Delta) : plan.Words;
  // More of a source that can't come up (nor the rest go down) says so, as
  // More me does, not "up 0.0 dB".
  if (plan.Changes.empty() && !body.Me && !body.Reset) {
    words =
        std::string(body.Delta > 0 ? "Already as loud as it goes against " : "Already as quiet as it goes against ") +
        req.SetLabel;
  }
  // Nothing to change is still a success, but it stops before the guard and the apply, so the
  // answer has no entry key.
  if (plan.Changes.empty()) return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"words", words}, {"plan", plan}});
  if (guard.allowed) {
    // The whole plan is checked before anything is sent, so a refusal halfway through the list
    // can't leave the mix partly moved.
    for (const auto& c : plan.Changes) {
      if (!guard.allowed(c)) return guard.refuse(w);
    }
  }
  // The token turns the request from a preview into an apply, and ties it to the plan that was
  // just worded and checked by the guard.
  req.Expect = plan.Token;
  // The pattern is known only at run time and must fit two text arguments, the name first and the
  // words second. A malformed pattern makes fmt throw.
  req.Reason = fmt::format(fmt::runtime(std::string(reason)), mix->Musician, words);
  assistant::Context ctx = admin::kit::ChangeContext(r);
  if (!guard.actor.empty()) ctx = assistant::WithCaller(std::move(ctx), assistant::Caller{.Actor = guard.actor});
  auto done = Rebalance(svc, ctx, req);
  if (done.Err) return admin::kit::Fail(w, done.Err);
  base::Json out{{"ok", true}, {"words", words}, {"plan", done.Plan ? base::Json(*done.Plan) : base::Json(plan)}};
  if (done.Entry) out["entry"] = done.Entry->ID;
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

namespace {

using admin::kit::Remote;

bool Locked(const Service& svc) { return svc.RackLocked && svc.RackLocked(); }

base::Json PlanOrNull(const std::optional<RebalancePlan>& plan) {
  return plan ? base::Json(*plan) : base::Json(nullptr);
}

// Sends the step size along with the sets, so the page needn't hold its own copy of it.
void Sets(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto sets = RebalanceSets(*svc);
  if (!sets) return admin::kit::Fail(w, sets.error());
  admin::kit::WriteJSON(w, base::Json{{"sets", *sets}, {"step_db", 3}});
}

// One route serves both halves of the dialog: without a token it previews, with one it applies.
void SetRebalance(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  levels::RebalanceRequest req;
  if (!admin::kit::Decode(w, r, req)) return;
  // The journal's reason and actor and the measuring windows are the
  // planner's own, never a page's.
  req.Reason.clear();
  req.Actor.clear();
  req.Windows.clear();
  const bool apply = !req.Expect.empty();
  // A locked rack holds up only an unconfirmed apply. The plan is worked out again for the answer,
  // so the dialog can show the current changes beside the question, or null if planning fails.
  if (apply && !req.Confirmed && Locked(*svc)) {
    auto again = PlanRebalance(*svc, req);
    return admin::kit::WriteJSONStatus(
        w, 409, base::Json{{"error", ErrRackLocked.Message()}, {"show_mode", true}, {"plan", PlanOrNull(again.Plan)}});
  }
  // Past this point the lock is either off, agreed to, or irrelevant because this is a preview.
  req.Confirmed = true;
  auto done = Rebalance(*svc, admin::kit::ChangeContext(r), req);
  if (done.Err) {
    // A stale token is a conflict the page can resolve by showing the plan sent with it, hence
    // 409. Every other failure is 422.
    const int status = base::Is(done.Err, ErrStale) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status,
                                  base::Json{{"error", done.Err.Message()}, {"plan", PlanOrNull(done.Plan)}});
  }
  if (!apply) return admin::kit::WriteJSON(w, base::Json{{"plan", PlanOrNull(done.Plan)}});
  const auto changes = done.Plan ? static_cast<int64_t>(done.Plan->Changes.size()) : 0;
  base::LoggerOr(c.Log).Info(
      "admin: rebalance",
      {{"words", done.Plan ? done.Plan->Words : std::string()}, {"changes", changes}, {"remote", Remote(r)}});
  base::Json out{{"plan", PlanOrNull(done.Plan)}, {"ok", true}, {"entry", admin::kit::EntryOrNull(done.Entry)}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

void PackRebalance(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  MixRebalanceReq body;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { ReadMixRebalance(j, body); })) return;
  if (body.Musician.empty()) return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "choose whose mix"}});
  // Comes before any planning, so unlike SetRebalance's 409 this one carries no plan.
  if (!body.Confirmed && Locked(*svc)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", ErrRackLocked.Message()}, {"show_mode", true}});
  }
  // The match is exact: "Monitors" with a capital, or an empty value, is recorded as Monitor
  // Packs.
  const char* reason = body.From == "monitors" ? "{}'s mix, from Monitors: {}" : "{}'s mix, from Monitor Packs: {}";
  MixRebalance(*svc, w, r, body.Musician, body, reason);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/rebalance/sets", mark::kAnyPhone, Sets);
    on("POST /api/stage/rebalance", mark::kConsole | mark::kOperator, SetRebalance);
    on("POST /api/stage/rebalance/mix", mark::kConsole | mark::kOperator, PackRebalance);
  };
}

}  // namespace tovanel::stage::rebalance::web
