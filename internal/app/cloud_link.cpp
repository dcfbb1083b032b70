/*
 * Gives an empty cloud URL the default address once data_dir holds a registration.
 */
#include "internal/app/cloud_link.h"

#include "internal/cloud/registry.h"
#include "internal/config/config.h"

namespace tovanel::app {

std::string RegistrationDir(const std::string& data_dir) { return data_dir + "/" + std::string(config::kCloudHost); }

void DefaultCloudURL(config::Config& cfg, const std::string& data_dir) {
  // A configured URL short-circuits the condition, so data_dir isn't looked at then.
  if (cfg.Cloud.URL.empty() && cloud::HasRegistration(RegistrationDir(data_dir))) {
    cfg.Cloud.URL = config::kCloudConnectURL;
  }
}

}  // namespace tovanel::app
