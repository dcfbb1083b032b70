#pragma once
// What this engine publishes through the cloud link (cloud/view.h): the
// links the cloud relay lets phones open here, and the text in front of
// every new link token.
//
//   auto link = cloud::ViewOf(client);
//   auto links = std::make_shared<admin::CloudLinks>();
//   links->Cloud = link;
//   client->Links = [links] { return links->Links(); };

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovanel::cloud {
class ClientView;
struct Link;
}  // namespace tovanel::cloud
namespace tovanel::handoff {
class Store;
}
namespace tovanel::pairing {
class Store;
}
namespace tovanel::planning {
class Manager;
}

namespace tovanel::admin {

// What the engine publishes through the cloud link: one per run, the live
// server's; the prefix of new link tokens is the same on every planning
// show's.
class CloudLinks {
 public:
  std::shared_ptr<const cloud::ClientView> Cloud;  // may be absent
  // The musicians' live mix links, their paths under "/m/"; unset: none (no
  // stage service).
  std::function<std::vector<cloud::Link>()> MixLinks;
  // The run's handoff links and phone pairings; absent without a stage
  // service.
  std::shared_ptr<handoff::Store> Handoffs;
  std::shared_ptr<pairing::Store> Pairings;
  // A planning show's manager: the links of its server are only its
  // pairing codes. Absent on the live server's.
  std::shared_ptr<planning::Manager> Planning;

  // The text in front of every new phone-link token: the cloud rig id and
  // "-", so the cloud service can route the link to this engine; "" without
  // a cloud link or a rig id.
  std::string TokenPrefix() const;
  // The links the cloud relay lets phones open here: the pairing codes
  // still waiting, the live mix links and the valid handoff links, by path.
  std::vector<cloud::Link> Links() const;
};

}  // namespace tovanel::admin
