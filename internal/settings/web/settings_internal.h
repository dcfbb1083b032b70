#pragma once
// What the settings routes share with the saved setups' (this package's
// .cpp files only): the check for a settings store, show mode's refusal,
// the restart after an answer, and the saved setups' own routes.

#include <functional>

#include "internal/httpd/httpd.h"
#include "internal/settings/web/web.h"

namespace tovanel::settings::web {

using SettingsHandler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
// The handler behind the check that there is a settings store: without one,
// 404 "settings need Tovanel started from a configuration file".
std::function<void(const Context&, httpd::ResponseWriter&, httpd::Request&)> Stored(SettingsHandler h);

// While the rack is locked (show mode): answers 409 with show_mode and
// returns true; the caller stops.
bool SettingsShowMode(const Context& p, httpd::ResponseWriter& w);
// Sends the answer written so far, then asks for the restart (when there
// is a restart operation).
void RestartAfterAnswer(const Context& p, httpd::ResponseWriter& w);
// Before a change that restarts the engine, not confirmed: while a restart
// would cut anyone off, answers 409 ask with their names (AskCutOff) and
// returns true; the caller stops.
bool RestartAsks(const Context& p, httpd::ResponseWriter& w, bool confirm);

// GET and POST /api/profiles, GET /api/profiles/{name}, POST
// /api/profiles/{name}/activate, .../delete and .../link (profiles.cpp).
void RouteProfiles(admin::kit::Routes<Context>& on);

}  // namespace tovanel::settings::web
