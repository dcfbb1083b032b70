#pragma once
// Where the run keeps the cloud registration, and the cloud address a
// stored registration gives.

#include <string>

namespace tovanel::config {
struct Config;
}

namespace tovanel::app {

// The folder of the cloud registration in data_dir, named after the
// service's host.
std::string RegistrationDir(const std::string& data_dir);

// A stored registration connects a mixer even when cloud.url is empty: the
// service's own address is used then. The file itself isn't changed.
void DefaultCloudURL(config::Config& cfg, const std::string& data_dir);

}  // namespace tovanel::app
