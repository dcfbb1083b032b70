#include "internal/admin/server.h"

#include "internal/cloud/cloud.h"
#include "internal/handoff/store.h"
#include "internal/pairing/pairing.h"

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

std::vector<cloud::Link> Server::CloudLinks() const {
  std::vector<cloud::Link> out;
  if (Pairings) out = Pairings->Links();
  if (MixLinks) {
    for (cloud::Link& l : MixLinks()) out.push_back(std::move(l));
  }
  if (Handoffs) {
    for (const handoff::Link& l : Handoffs->Active("")) out.push_back({.Path = "/h/" + l.Token, .Expires = l.Expires});
  }
  return out;
}

}  // namespace tovanel::admin
