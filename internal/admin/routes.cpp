#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/admin/static.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

std::shared_ptr<httpd::Router> Server::Impl::Table() {
  auto t = std::make_shared<httpd::Router>();
  auto on = [this](void (Impl::*h)(httpd::ResponseWriter&, httpd::Request&)) {
    return [this, h](httpd::ResponseWriter& w, httpd::Request& r) { (this->*h)(w, r); };
  };

  // The web application.
  t->Handle("GET /", mark::kNone, ServeUI);

  // The core routes; the monitor's are its room's (monitor/web).
  t->Handle("GET /api/events", mark::kAnyPhone, on(&Impl::Events));
  if (srv_.MCP) {
    for (std::string_view m : {"POST", "GET", "DELETE"}) t->Handle(fmt::format("{} /mcp", m), mark::kNone, srv_.MCP);
  }

  // The features, in the composition root's order.
  for (const auto& g : srv_.Routes) {
    if (g) g(*t);
  }
  return t;
}

// Every guard reads the marks of the route the table chooses, so a route
// is guarded as it was registered, a wildcard route for every value: what
// may only happen on the live console first, then what a paired phone may
// call, then the routes held until the first full read of the console and
// those held until the journal is read.
httpd::Handler Server::Impl::Guarded(std::shared_ptr<httpd::Router> table) {
  return [this, t = std::move(table)](httpd::ResponseWriter& w, httpd::Request& r) {
    httpd::Marks marks = t->MarksFor(r.Method, r.Path);
    if (PlanningOn() && RefuseInShow(w, r, marks)) return;
    if (r.Has(kit::kPairedPhoneKey) && RefusePhone(w, r, marks)) return;
    if (kit::HeldForFirstRead(w, r, marks, srv_.State.get())) return;
    if (kit::HeldForJournal(w, r, marks, srv_.JournalReading)) return;
    t->Serve(w, r);
  };
}

}  // namespace tovanel::admin
