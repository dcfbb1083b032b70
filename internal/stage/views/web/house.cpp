// House music's routes: SD card 2's set-up previewed and applied as one
// journal entry, its three fade cues stored as macros, the card's state and
// transport; and the same set-up for the Mac's music on USB 1-2, with the
// Mac link's house flag set once it is applied.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/made.h"
#include "internal/base/log.h"
#include "internal/macros/macros.h"
#include "internal/macros/web/web.h"
#include "internal/stage/errors.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/stage/views/web/routes.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::views::web {

namespace {

using stage::web::StageOr404;

std::shared_ptr<macros::Manager> MacrosOf(const Context& c) { return c.Macros ? c.Macros() : nullptr; }

// The plan with whether each of the three cues is stored.
base::Json HouseView(const Context& c, const house::HousePlan& plan) {
  base::Json out = plan;
  const auto m = MacrosOf(c);
  base::Json cues = base::Json::object();
  for (const std::string& name : house::HouseCueNames()) cues[name] = m && m->Find(name).second;
  out["cues"] = std::move(cues);
  out["can_cues"] = m != nullptr;
  return out;
}

// The Mac's plan with the Mac link's flag and the ids of the cues stored,
// which the page runs itself.
base::Json MacHouseView(const Context& c, const house::MacHousePlan& plan) {
  base::Json out = plan;
  bool from_mac = false;
  if (c.MacNow) {
    const base::Json now = c.MacNow();
    if (now.is_object() && now.contains("house_from_mac") && now["house_from_mac"].is_boolean()) {
      from_mac = now["house_from_mac"].get<bool>();
    }
  }
  out["house_from_mac"] = from_mac;
  const auto m = MacrosOf(c);
  base::Json cues = base::Json::object();
  if (m) {
    for (const std::string& name : house::HouseCueNames()) {
      if (auto [id, found] = m->Find(name); found) cues[name] = id;
    }
  }
  out["cues"] = std::move(cues);
  out["can_cues"] = m != nullptr;
  return out;
}

// Every stage error of the card's routes: no card is a 404 the page hides
// itself on, the rest say what to do; no strip free is flagged, so the page
// can lead to where the band's channels are freed.
void HouseError(httpd::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, ErrNoLiveCard)) {
    return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}, {"no_card", true}});
  }
  base::Json j{{"error", err.Message()}};
  if (base::Is(err, ErrNoHouseStrip)) j["no_strip"] = true;
  admin::kit::WriteJSONStatus(w, 422, j);
}

// Stores the cues one by one, replacing those of their names; the first
// refusal stops it, the ones before it stay.
base::Error PutCues(macros::Manager& m, const std::vector<house::HouseCue>& cues) {
  for (const house::HouseCue& cue : cues) {
    std::vector<macros::Step> steps;
    steps.reserve(cue.Steps.size());
    for (const house::HouseStep& s : cue.Steps) steps.push_back({.Path = s.Path, .Value = s.Value, .At = s.At});
    auto put = m.Put(cue.Name, cue.Style, cue.FadeMs, cue.Color, std::move(steps));
    if (!put) return put.error();
  }
  return {};
}

// An apply's entry as the routes answer it, null when nothing was left
// to change.
base::Json EntryOf(const std::optional<assistant::Recorded>& made) {
  return admin::kit::EntryOrNull(made ? std::optional(made->Entry) : std::nullopt);
}

// The set-up is made even when the console didn't confirm it: that is said
// beside it, never instead of it.
void Warn(base::Json& out, const std::optional<assistant::Recorded>& made) {
  if (!made) return;
  if (const std::string warning = assistant::WarningOf(*made); !warning.empty()) out["warning"] = warning;
}

// {expect, token} of a reviewed plan; either may be left out, not both: a
// body of neither would apply a plan nobody was shown.
bool DecodeReviewed(httpd::ResponseWriter& w, httpd::Request& r, std::optional<int64_t>& expect,
                    std::string& token) {
  return admin::kit::DecodeFields(w, r, {"expect", "token"}, [&](const base::Json& j) {
    if (j.contains("expect") && !j["expect"].is_null()) expect = j["expect"].get<int64_t>();
    base::ReadField(j, "token", token);
  });
}

void HousePlanRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = house::House(*svc, admin::kit::ChangeContext(r));
  if (!plan) return HouseError(w, plan.error());
  admin::kit::WriteJSON(w, HouseView(c, *plan));
}

void HouseApplyRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // A locked rack refuses before the body is read.
  if (c.Stage && stage::web::ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::optional<int64_t> expect;
  std::string token;
  if (!DecodeReviewed(w, r, expect, token)) return;
  const assistant::Context ctx = admin::kit::ChangeContext(r);
  auto [plan, made, err] = house::ApplyHouse(*svc, ctx, expect, token);
  if (base::Is(err, ErrStale)) {
    auto fresh = house::House(*svc, ctx);
    if (!fresh) return HouseError(w, fresh.error());
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", ErrStale.Message()}, {"plan", HouseView(c, *fresh)}});
  }
  if (err || !plan) return HouseError(w, err ? err : base::NewError("house music: no plan"));
  base::Json out{{"ok", true}, {"entry", EntryOf(made)}};
  Warn(out, made);
  // The console change stands whatever becomes of the cues; they are stored
  // also when nothing was left to change, so "Add the fades" is this call.
  if (auto m = MacrosOf(c)) {
    if (auto cerr = PutCues(*m, house::HouseCues(plan->Strip))) out["cues_error"] = cerr.Message();
  }
  base::LoggerOr(c.Log).Info("admin: house music", {{"strip", plan->Strip},
                                                    {"changes", static_cast<int64_t>(plan->Changes.size())},
                                                    {"remote", admin::kit::Remote(r)}});
  out["plan"] = HouseView(c, *plan);
  admin::kit::WriteJSON(w, out);
}

// No show-mode guard of its own: the macro manager's rack lock refuses.
void HouseCuesRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  if (!admin::kit::DecodeWith(w, r, [](const base::Json&) {})) return;
  const auto m = MacrosOf(c);
  if (!m) {
    return admin::kit::WriteJSONStatus(w, 404,
                                  base::Json{{"error", "cues need the state cache and the assistant (both on by default)"}});
  }
  auto plan = house::House(*svc, admin::kit::ChangeContext(r));
  if (!plan) return HouseError(w, plan.error());
  if (plan->Fresh) {
    return admin::kit::WriteJSONStatus(
        w, 409, base::Json{{"error", "set up house music first: the cues fade its strip"}, {"plan", HouseView(c, *plan)}});
  }
  if (auto err = PutCues(*m, house::HouseCues(plan->Strip))) return macros::web::MacroError(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"plan", HouseView(c, *plan)}});
}

void HouseCardRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto card = house::HouseStatus(*svc, admin::kit::ChangeContext(r));
  if (!card) return HouseError(w, card.error());
  admin::kit::WriteJSON(w, base::Json(*card));
}

// Works while the rack is locked: the music before a show is no set-up.
void HouseTransportRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string action;
  int64_t session = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadNeeded(j, "action", action, "choose play, pause, stop or open");
        base::ReadField(j, "session", session);
      })) {
    return;
  }
  auto card = house::HouseTransport(*svc, admin::kit::ChangeContext(r), action, session);
  if (!card) return HouseError(w, card.error());
  base::LoggerOr(c.Log).Info("admin: house music",
                             {{"action", action}, {"session", session}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json(*card));
}

void MacHousePlanRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = house::MacHouse(*svc);
  if (!plan) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", plan.error().Message()}});
  admin::kit::WriteJSON(w, MacHouseView(c, *plan));
}

base::Json LevelsJSON(const std::map<std::string, double>& levels) {
  base::Json out = base::Json::object();
  for (const auto& [main, db] : levels) out[main] = db;
  return out;
}

void MacHouseApplyRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (c.Stage && stage::web::ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::optional<int64_t> expect;
  std::string token;
  if (!DecodeReviewed(w, r, expect, token)) return;
  // The level check answered is this plan's, made just before the apply.
  auto before = house::MacHouse(*svc);
  if (!before) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", before.error().Message()}});
  auto [plan, made, err] = house::ApplyMacHouse(*svc, admin::kit::ChangeContext(r), expect, token);
  if (base::Is(err, ErrStale)) {
    auto fresh = house::MacHouse(*svc);
    if (!fresh) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", fresh.error().Message()}});
    return admin::kit::WriteJSONStatus(w, 409,
                                  base::Json{{"error", ErrStale.Message()}, {"plan", MacHouseView(c, *fresh)}});
  }
  if (err || !plan) {
    return admin::kit::WriteJSONStatus(
        w, 422, base::Json{{"error", err ? err.Message() : std::string("house music from the Mac: no plan")}});
  }
  base::Json others = base::Json::object();
  for (const auto& [label, moved] : before->Others) others[label] = LevelsJSON(moved);
  base::Json out{{"ok", true},
                 {"entry", EntryOf(made)},
                 {"before", LevelsJSON(before->Before)},
                 {"after", LevelsJSON(before->After)},
                 {"others", std::move(others)}};
  Warn(out, made);
  // Set on every apply, also with nothing to change: "Add the fades" on a
  // strip set up by hand says the music comes from the Mac as well.
  base::Error flag = c.SetMacHouse ? c.SetMacHouse(true) : base::NewError("the Mac link isn't running here");
  if (flag) out["setting_error"] = flag.Message();
  if (auto m = MacrosOf(c)) {
    if (auto cerr = PutCues(*m, house::MacHouseCues(plan->Strip))) out["cues_error"] = cerr.Message();
  }
  base::LoggerOr(c.Log).Info("admin: house music from the Mac",
                             {{"strip", plan->Strip},
                              {"changes", static_cast<int64_t>(plan->Changes.size())},
                              {"others", static_cast<int64_t>(before->Others.size())},
                              {"remote", admin::kit::Remote(r)}});
  out["plan"] = MacHouseView(c, *plan);
  admin::kit::WriteJSON(w, out);
}

}  // namespace

void RouteHouse(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  // The plans are read before the first full read too, to be read again
  // (a console not read yet has no card); applying one waits for the read.
  On(t, c, "GET /api/stage/house", mark::kAnyPhone, HousePlanRoute);
  On(t, c, "POST /api/stage/house", mark::kConsole | mark::kOperator, HouseApplyRoute);
  On(t, c, "POST /api/stage/house/cues", mark::kConsole | mark::kOperator, HouseCuesRoute);
  On(t, c, "GET /api/stage/house/card", mark::kAnyPhone, HouseCardRoute);
  // A volunteer starts and stops the walk-in music from a phone.
  On(t, c, "POST /api/stage/house/transport", mark::kConsole | mark::kOperator | mark::kVolunteer, HouseTransportRoute);
}

void RouteMacHouse(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/stage/house/mac", mark::kAnyPhone, MacHousePlanRoute);
  On(t, c, "POST /api/stage/house/mac", mark::kConsole | mark::kOperator, MacHouseApplyRoute);
}

}  // namespace tovanel::stage::views::web
