#pragma once
// The browser console of a run (web.Server), built from the run
// configuration and the live core: its identity as the engine's own
// virtual console, its admission (web.allow and the monitor's blocks), and
// its TLS certificate, made once and then loaded.
//
//   auto srv = app::NewWebConsole(cfg, core->Policy, core->Monitor, core->Hub, core->Upstreams().second,
//                                 core->ClientsOSC(), core->OnSession, log);
//   if (!srv) return srv.error();      // "web: " and the reason: the run ends
//
// Called only when web.listen is set and not "off". With reach, it also
// says where browsers find it and its certificate's fingerprint, for the
// Browser console page.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/web/web/web.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/config/config.h"
#include "internal/relay/records.h"

namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::policy {
class Policy;
}
namespace tovanel::subs {
class Hub;
}
namespace tovanel::web {
class Server;
}

namespace tovanel::app {

base::Result<std::shared_ptr<web::Server>> NewWebConsole(
    const config::Config& cfg, std::shared_ptr<const policy::Policy> policy,
    std::shared_ptr<monitor::Monitor> monitor, std::shared_ptr<subs::Hub> hub, const std::string& console_osc,
    std::function<void(const relay::Message&)> on_osc, std::function<void(const relay::Session&)> on_session,
    std::shared_ptr<base::Logger> log, web::web::Reach* reach = nullptr);

// The addresses a browser opens the browser console at: one for each name
// the certificate covers (names, duplicates and link-local addresses with
// their zone dropped), on the listener's port, https with TLS, else http.
std::vector<std::string> BrowserConsoleAddresses(const std::vector<std::string>& names, const base::Endpoint& listen,
                                                 bool tls);

// The names a generated certificate covers, in order, duplicates kept:
// web.hosts, the host name (when there is one), then every interface
// address when listen is 0.0.0.0 or ::, else the listen address.
std::vector<std::string> CertificateNames(const config::Web& w, const base::Endpoint& listen,
                                          const std::string& host_name,
                                          const std::vector<std::string>& interface_addresses);

}  // namespace tovanel::app
