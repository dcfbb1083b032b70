// The house's own strips and ports locked in one go: what looks like the
// house's on the console (the candidates), the locks of the chosen ones
// added all or nothing once the page's count still holds, and those locks
// taken back by id. Nothing on the console changes here, only the lock
// store and the night's log.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/changeover/house.h"
#include "internal/changeover/lineup.h"
#include "internal/httpd/router.h"
#include "internal/locks/locks.h"
#include "internal/showweb/internal.h"
#include "internal/showweb/showweb.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace {

using Ptr = std::shared_ptr<const Context>;

constexpr std::string_view kHouseNeedsLocks = "locks need the assistant (on by default)";
constexpr std::string_view kHouseStale = "The console or the locks changed since you looked: check again.";

// The lock store every console write is checked against, or null.
locks::Store* LockStoreOf(const stage::Service& s) {
  if (!s.Assistant) return nullptr;
  auto* held = dynamic_cast<assistant::StoreLocks<locks::Store>*>(s.Assistant->Locks.get());
  return held ? held->Inner.get() : nullptr;
}

struct HouseView {
  std::vector<changeover::Candidate> Candidates{};
  std::vector<locks::Lock> Locks{};
  locks::Store* Store = nullptr;
};

// What the console and the lock store hold now, as candidates.
base::Result<HouseView> houseCandidates(const Context& c, const assistant::Context& ctx) {
  locks::Store* store = LockStoreOf(*c.Stage);
  if (!store) return std::unexpected(base::NewError(std::string(kHouseNeedsLocks)));
  HouseView out{.Store = store};
  out.Locks = store->List().first;
  // A house-music strip still to be set up isn't the house's yet: its
  // fader would be locked with the rest.
  std::string music;
  if (auto plan = stage::House(*c.Stage, ctx); plan && !plan->Fresh) music = plan->Strip;
  const auto memo = c.Stage->Assistant->SharedModel();
  out.Candidates = changeover::HouseCandidates(*memo->Model().Values, out.Locks, music);
  return out;
}

bool HouseLock(const locks::Lock& l) { return l.Reason.starts_with("House"); }

void HouseLocksPlan(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  auto view = houseCandidates(*c, admin::ChangeContext(r));
  if (!view) return admin::WriteJSONStatus(w, 404, base::Json{{"error", view.error().Message()}});
  base::Json candidates = base::Json::array();
  for (const changeover::Candidate& k : view->Candidates) candidates.push_back(k);
  int64_t house = 0;
  for (const locks::Lock& l : view->Locks) house += HouseLock(l);
  admin::WriteJSON(w, base::Json{{"candidates", std::move(candidates)},
                                 {"locks", view->Locks.size()},
                                 {"house_locks", house}});
}

void HouseLocksApply(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::vector<std::string> ids;
  int64_t expect = 0;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "ids", ids);
            base::ReadField(j, "expect", expect);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  auto view = houseCandidates(*c, admin::ChangeContext(r));
  if (!view) return admin::Fail(w, view.error());
  auto [plan, lines] = changeover::LockPlan(view->Candidates, ids, view->Locks);
  if (static_cast<int64_t>(plan.size()) != expect) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", kHouseStale}, {"would_add", plan.size()}});
  }
  const std::string by = admin::LockUser(r);
  std::vector<std::string> added;
  for (locks::Lock& l : plan) {
    l.By = by;
    const std::string words = locks::Describe(l);
    auto [stored, err] = view->Store->Add(std::move(l));
    // A lock whose save alone failed is in the store all the same.
    if (!stored.ID.empty()) added.push_back(stored.ID);
    if (!err) continue;
    for (const std::string& id : added) (void)view->Store->Remove(id);
    return admin::Fail(w, base::NewError(words + ": " + err.Message()));
  }
  if (!added.empty()) {
    const base::Time now = base::ClockOr(c->clock).Now();
    (void)c->Lineup->Update([&](changeover::Lineup& l) {
      l.note("locks", fmt::format("House locked: {} locks", added.size()), 0, now);
      return base::Error();
    });
  }
  base::LoggerOr(c->Log).Info("admin: house locked",
                              {{"locks", added.size()}, {"by", by}, {"remote", stage::web::Remote(r)}});
  base::Json out{{"ok", true}, {"added", nullptr}, {"lines", nullptr}};
  if (!added.empty()) out["added"] = added;
  if (!lines.empty()) out["lines"] = lines;
  admin::WriteJSON(w, out);
}

void HouseLocksUndo(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage.get(), w)) return;
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::vector<std::string> ids;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "ids", ids); }, admin::kMaxLargeBody)) {
    return;
  }
  locks::Store* store = LockStoreOf(*c->Stage);
  if (!store) return admin::Fail(w, base::NewError(std::string(kHouseNeedsLocks)));
  // Exactly the ids given: locks made since, here or elsewhere, stay.
  int64_t removed = 0;
  for (const std::string& id : ids) removed += !store->Remove(id);
  base::LoggerOr(c->Log).Info("admin: house locks taken back", {{"locks", removed},
                                                                 {"by", admin::LockUser(r)},
                                                                 {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"removed", removed}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

void RouteHouseLocks(const Ptr& c, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  // The candidates and the plan come from the console's names and sources:
  // before the first full read they would guess from half a console.
  on("GET /api/house/locks", mark::kConsole, HouseLocksPlan);
  on("POST /api/house/locks", mark::kConsole, HouseLocksApply);
  // Takes back the ids it is given, whatever the console holds.
  on("POST /api/house/locks/undo", mark::kNone, HouseLocksUndo);
}

}  // namespace tovanel::showweb
