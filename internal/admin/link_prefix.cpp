#include "internal/admin/server.h"

namespace tovanel::admin {

std::string Server::LinkTokenPrefix() const {
  const Server* live = this;
  while (live->Live != nullptr) live = live->Live;
  if (!live->Cloud) return {};
  std::string id = live->Cloud->RigID();
  return id.empty() ? id : id + "-";
}

}  // namespace tovanel::admin
