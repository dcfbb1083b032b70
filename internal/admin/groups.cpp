#include "internal/admin/server_impl.h"

namespace tovanel::admin {

// The feature route groups of this package, in the table's order. A feature
// file of the package adds its registrar here, by hand: registrars that add
// themselves from static initialisers are dropped from static libraries.
std::vector<Server::Impl::RouteMethod> Server::Impl::FeatureGroups() {
  return {
      &Impl::RouteSettings, &Impl::RouteEdition, &Impl::RouteUnits,  &Impl::RouteState,
      &Impl::RouteAlerts,   &Impl::RouteMac,     &Impl::RoutePolicy,   &Impl::RouteCloud,
      &Impl::RoutePlanning, &Impl::RouteUpdates, &Impl::RouteTelemetry, &Impl::RouteWhatsNew, &Impl::RoutePhones,
      &Impl::RoutePhoneReach,
      &Impl::RouteRegister,
  };
}

}  // namespace tovanel::admin
