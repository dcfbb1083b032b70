#pragma once
// The cloud client as the web server reads it.
//
//   srv.Cloud = admin::CloudLinkOf(client);

#include <memory>

#include "internal/admin/server.h"

namespace tovanel::cloud {
class Client;
}

namespace tovanel::admin {

std::shared_ptr<CloudLink> CloudLinkOf(std::shared_ptr<cloud::Client> c);

}  // namespace tovanel::admin
