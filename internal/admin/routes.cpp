#include <nlohmann/json.hpp>

#include <array>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/admin/static.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

// The routes that need the console's whole state: closed with 503 while the
// first full read of the console is running. Compared with the pattern the
// table chooses, so a wildcard route is held for every value.
constexpr std::array<std::string_view, 25> kReadGuarded = {
    "GET /api/groups",
    "POST /api/groups/setup",
    "POST /api/groups/step",
    "POST /api/handoff/mix",
    "POST /api/stage/console",
    "GET /api/stage/console",
    "POST /api/stage/strips/order",
    "POST /api/stage/treatment",
    "POST /api/stage/rooms/setup",
    "POST /api/stage/rooms/eq",
    "POST /api/stage/rebalance",
    "POST /api/stage/rebalance/mix",
    "POST /api/me/{token}/rebalance",
    "POST /api/stage/mixes/free",
    "POST /api/stage/mixes/group",
    "POST /api/stage/people/give",
    "POST /api/stage/house",
    "POST /api/stage/house/mac",
    "POST /api/room/apply",
    // The unplugged-devices pages.
    "GET /api/stage/devices/cleanup",
    "POST /api/stage/devices/cleanup",
    "GET /api/stage/devices/layout",
    "POST /api/stage/devices/remove",
    "GET /api/stage/devices/restore",
    "POST /api/stage/devices/restore",
};

bool ReadGuarded(std::string_view pattern) {
  for (auto p : kReadGuarded) {
    if (p == pattern) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<httpd::Router> Server::Impl::Table() {
  auto t = std::make_shared<httpd::Router>();
  auto on = [this](void (Impl::*h)(httpd::ResponseWriter&, httpd::Request&)) {
    return [this, h](httpd::ResponseWriter& w, httpd::Request& r) { (this->*h)(w, r); };
  };

  // The web application.
  t->Handle("GET /", ServeUI);

  // The core routes.
  t->Handle("GET /api/status", on(&Impl::Status));
  t->Handle("GET /api/history", on(&Impl::History));
  t->Handle("GET /api/history.jsonl", on(&Impl::HistoryJSONL));
  t->Handle("GET /api/events", on(&Impl::Events));
  t->Handle("GET /api/osc", on(&Impl::OSCMessages));
  t->Handle("GET /api/osc.jsonl", on(&Impl::OSCJSONL));
  if (srv_.MCP) {
    for (std::string_view m : {"POST", "GET", "DELETE"}) t->Handle(fmt::format("{} /mcp", m), srv_.MCP);
  }
  t->Handle("POST /api/sessions/disconnect", on(&Impl::Disconnect));
  t->Handle("POST /api/clients/block", on(&Impl::Block));
  t->Handle("POST /api/clients/unblock", on(&Impl::Unblock));

  // The features, in the composition root's order.
  for (const auto& g : srv_.Routes) {
    if (g) g(*t);
  }
  return t;
}

httpd::Handler Server::Impl::WithReadGuard(std::shared_ptr<httpd::Router> table) {
  return [this, t = std::move(table)](httpd::ResponseWriter& w, httpd::Request& r) {
    if ((r.Method == "GET" || r.Method == "POST") && ReadGuarded(t->Find(r.Method, r.Path)) &&
        StillReading(w, srv_.State.get())) {
      return;
    }
    t->Serve(w, r);
  };
}

}  // namespace tovanel::admin
