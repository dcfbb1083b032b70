#pragma once
// The desktop's proxy settings, for the engine the app starts: GSettings'
// "org.gnome.system.proxy" read as the system proxy dictionary, and the
// system's proxy resolver (GIO's) asked which proxy it would use for the
// cloud service. No proxy script is run here; a resolver that runs one
// gets five seconds.
//
//   SystemProxy proxy;
//   appcore::Environment vars = proxy.Variables(appEnvironment);   // blocks: a worker's job
//
// Each call makes its own GIO main context on the calling thread, so any
// worker thread can make it; nothing is kept between calls.

#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/proxy.h"
#include "internal/appcore/settings.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tovanel::appengine {

struct SystemProxy {
  // The address the proxy is chosen for.
  std::string target = std::string(appcore::kCloudConnectURL);
  // How long the resolver may take.
  base::Duration limit = std::chrono::seconds(5);

  // The proxy settings as the dictionary ProxyEnvironment reads: in manual
  // mode each protocol's host ("HTTPSEnable", "HTTPSProxy", "HTTPSPort" and
  // the same for "HTTP"), and the ignored hosts as "ExceptionsList". An
  // empty object where the schema is not installed.
  static base::Json Settings();

  // The resolver's answer for target, in order ("direct://",
  // "http://proxy:3128"); none when it fails or takes longer than limit.
  std::vector<std::string> Lookup() const;

  // Whether GSettings' proxy settings are the ones GIO's resolver follows
  // (GNOME's resolver). Elsewhere (another desktop's resolver reads its own
  // settings or the environment) they are stale at best, so only the
  // resolver's answer counts: the HTTP proxy of settings that nothing
  // else follows never goes without the HTTPS one. Empty: asked of GIO.
  std::optional<bool> desktopSettings;
  bool DesktopSettings() const;

  // The variables to add to the engine's environment, given the app's own:
  // none when it has its own proxy variables, else GIO's choice for the
  // cloud service and, where GIO follows them, the desktop's settings.
  appcore::Environment Variables(const appcore::Environment& existing) const;
};

}  // namespace tovanel::appengine
