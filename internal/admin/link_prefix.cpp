#include "internal/admin/server.h"

namespace tovanel::admin {

std::string Server::LinkTokenPrefix() const {
  const Server* live = this;
  while (live->Live != nullptr) live = live->Live;
  // Without an address the service can't route a link here, whatever id
  // the link could tell.
  if (!live->Cloud || live->Cloud->URL().empty()) return {};
  std::string id = live->Cloud->RigID();
  return id.empty() ? id : id + "-";
}

}  // namespace tovanel::admin
