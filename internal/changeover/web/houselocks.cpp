// The house locks card's routes: the candidates with the locks now, the
// chosen ones locked against the count the page saw, and exactly the given
// locks taken back (changeover/houselocks.cpp has the rules).

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/changeover/house.h"
#include "internal/changeover/night.h"
#include "internal/changeover/web/internal.h"
#include "internal/changeover/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::changeover::web {

namespace {

using Ptr = std::shared_ptr<const Night>;

// Read only: it writes no lock. A failure from HouseLocks, such as no lock store, goes out here as
// 404 with its message, while the two POST routes hand the same failure to Fail, which answers it
// as 422.
void HouseLocksPlan(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  auto view = c->HouseLocks(admin::kit::ChangeContext(r));
  if (!view) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", view.error().Message()}});
  // Made an array up front, because a default Json is null: a console without candidates must
  // still give the page a list it can walk.
  base::Json candidates = base::Json::array();
  for (const changeover::Candidate& k : view->Candidates) candidates.push_back(k);
  admin::kit::WriteJSON(w, base::Json{{"candidates", std::move(candidates)},
                                 {"locks", view->Locks.size()},
                                 {"house_locks", view->HouseLocks}});
}

// The count in expect is the page's side of the bargain: LockHouse compares it with what the
// chosen ids would add now, and on a mismatch nothing is locked.
void HouseLocksApply(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::vector<std::string> ids;
  int64_t expect = 0;
  // DecodeWith has already written the refusal when it returns false, so the handler must return
  // without answering again.
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "ids", ids);
            base::ReadField(j, "expect", expect);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  // Read once, so the locks and the log line below carry the same user.
  const std::string by = admin::kit::LockUser(r);
  auto locked = c->LockHouse(admin::kit::ChangeContext(r), ids, expect, by);
  if (!locked) {
    // A stale count is split from other failures so that the answer can carry would_add, the
    // number the page has to send next time. Sent 4 where 5 would be added, it gets 409 with 5.
    if (const auto* stale = base::As<HouseStaleErr>(locked.error())) {
      return admin::kit::WriteJSONStatus(w, 409,
                                    base::Json{{"error", locked.error().Message()}, {"would_add", stale->WouldAdd}});
    }
    return admin::kit::Fail(w, locked.error());
  }
  // Reached on success even when no lock was added, so an empty choice still logs a line with 0
  // locks.
  base::LoggerOr(c->Logger())
      .Info("admin: house locked", {{"locks", locked->Added.size()}, {"by", by}, {"remote", admin::kit::Remote(r)}});
  // Both lists start as null and are filled in just when they hold something: an empty vector
  // would go out as [] instead.
  base::Json out{{"ok", true}, {"added", nullptr}, {"lines", nullptr}};
  if (!locked->Added.empty()) out["added"] = locked->Added;
  if (!locked->Lines.empty()) out["lines"] = locked->Lines;
  admin::kit::WriteJSON(w, out);
}

// ShowMode answers its own refusal (409 with show_mode) and returns true, so on a locked rack the
// body isn't read and the locks stay.
void HouseLocksUndo(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage().get(), w)) return;
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::vector<std::string> ids;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "ids", ids); }, admin::kit::kMaxLargeBody)) {
    return;
  }
  // An id that no lock has is passed over, not refused: removed counts the locks that went, so six
  // ids with one unknown give 5.
  auto removed = c->UnlockHouse(ids);
  if (!removed) return admin::kit::Fail(w, removed.error());
  base::LoggerOr(c->Logger())
      .Info("admin: house locks taken back",
            {{"locks", *removed}, {"by", admin::kit::LockUser(r)}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"removed", *removed}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

void RouteHouseLocks(const Ptr& c, httpd::Router& t) {
  // The stored handler copies c and h, since it runs long after this function has returned; the
  // copied pointer also keeps the night alive for as long as the route exists.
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

}  // namespace tovanel::changeover::web
