#include "internal/admin/server.h"

namespace tovanel::admin {

// The feature route groups of this package, in the table's order. A feature
// file of the package adds its registrar here, by hand: registrars that add
// themselves from static initialisers are dropped from static libraries.
std::vector<Server::RouteMethod> Server::featureGroups() {
  return {
      &Server::routeEdition, &Server::routeUnits, &Server::routeState,
      &Server::routeAlerts,  &Server::routeMac,   &Server::routePolicy,
  };
}

}  // namespace tovanel::admin
