#pragma once
// The shows being planned, as the live server reaches them: "/plan/<show
// id>/..." handed to the show's own server with the prefix cut, and the
// time of the last write forwarded there, which holds an automatic update
// back while people plan.
//
//   auto writes = std::make_shared<admin::PlanWrites>();
//   routes.push_back(admin::PlanSessionRoutes({.Sessions = open_show, .Writes = writes}));

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

// What the live server's planning-session hook answers for a show that has
// no running session and may not be opened by this request.
inline const base::Error ErrShowClosed = base::NewError("this show isn't open");

// When a write request was last forwarded to a planning show (a refused one
// too). Forwarded requests and the update checker touch it at once, so it
// is one atomic count and no lock.
class PlanWrites {
 public:
  void Mark(base::Time now) { ns_.exchange(now.UnixNano()); }
  // The zero time when none was since the start.
  base::Time Last() const {
    int64_t ns = ns_.load();
    return ns == 0 ? base::Time{} : base::Time::FromUnixNano(ns);
  }

 private:
  std::atomic<int64_t> ns_{0};
};

struct PlanSessionPages {
  // The handler of a show's own server, its session opened first when
  // reopen is set; fails with ErrShowClosed when it isn't running and
  // reopen is off.
  std::function<base::Result<httpd::Handler>(const std::string& id, bool reopen)> Sessions{};
  std::shared_ptr<PlanWrites> Writes{};  // may be absent
  base::Clock* clock = nullptr;        // nullptr: the system clock
};

// GET, POST, PUT and DELETE under "/plan/"; none without Sessions.
kit::RouteGroup PlanSessionRoutes(PlanSessionPages pages);

}  // namespace tovanel::admin
