#pragma once
// The phone reach group's routes that live beside what they show (this
// package's .cpp files only): the phone-only listener's (phone_local.cpp)
// and the tunnel program's download (tunnel_view.cpp).

#include "internal/admin/features.h"

namespace tovanel::admin {

// GET /api/phones/local, POST /api/phones/local/start.
void RoutePhoneLocal(kit::Routes<PhonePages>& on);
// POST /api/tunnel/download.
void RouteTunnelDownload(kit::Routes<PhonePages>& on);

}  // namespace tovanel::admin
