#pragma once
// The web routes of the stage stores: the floorplan library, the venues and
// the people with their mix links. The composition root hands the group to
// the admin server among its Routes:
//
//   stageweb::Pages pages{.Stage = stage_service};
//   srv->Routes.push_back(stageweb::Routes(pages));
//
// The handlers keep no state: every change goes to the store behind the
// stage service (stage::Venues, stage::Consoles, stage::People), which takes
// its own lock for each operation. They answer through the admin package's
// helpers (answer.h).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/admin/server.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::stageweb {

// The console connected now, as the floorplan library sees it.
struct ConnectedConsole {
  std::string Identity;  // the console record's key: its name, a blank and its serial number
  std::string Name;      // the console's own name
};

struct Pages {
  std::shared_ptr<stage::Service> Stage;  // absent: every route answers 404
  // The console connected now; unset or none: no console is connected.
  std::function<std::optional<ConnectedConsole>()> Console;
};

// Every group below, in order.
admin::RouteGroup Routes(Pages pages);

// The floorplan library: GET and POST /api/floorplans, duplicate, rename,
// delete, restore and default.
void RouteFloorLib(const Pages& pages, admin::Server& srv, httpd::Router& t);
// POST /api/venues and /api/venues/select.
void RouteVenues(const Pages& pages, admin::Server& srv, httpd::Router& t);
// The people's phones and mix links under /api/stage/people.
void RoutePeople(const Pages& pages, admin::Server& srv, httpd::Router& t);
// The floorplan page: its view, the photo, dim layer and scale, and the
// stage boxes, players, rooms, console and wireless marks on the plan.
void RouteFloorplan(const Pages& pages, admin::Server& srv, httpd::Router& t);
// The room editor: gear, units, cables, slack, areas and size; squaring the
// photo; fitting the stage plot to the room and the plot's gear. Hands the
// gear catalogue's names and footprints to the stage package once first.
void RouteFloorItems(const Pages& pages, admin::Server& srv, httpd::Router& t);
// GET /api/stage/sockets: the socket picker's boxes, sources and conflicts.
void RouteSockets(const Pages& pages, admin::Server& srv, httpd::Router& t);

}  // namespace tovanel::stageweb
