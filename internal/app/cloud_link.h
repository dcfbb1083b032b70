#pragma once
// The cloud client as the web server reads it (admin::CloudLink), and the
// run's cloud registration and link.

#include <memory>
#include <string>

#include "internal/admin/server.h"

namespace tovanel::cloud {
class Client;
}
namespace tovanel::config {
struct Config;
}

namespace tovanel::app {

std::shared_ptr<admin::CloudLink> CloudLinkOf(std::shared_ptr<cloud::Client> c);

// The folder of the cloud registration in data_dir, named after the
// service's host.
std::string RegistrationDir(const std::string& data_dir);

// A stored registration connects a mixer even when cloud.url is empty: the
// service's own address is used then. The file itself isn't changed.
void DefaultCloudURL(config::Config& cfg, const std::string& data_dir);

}  // namespace tovanel::app
