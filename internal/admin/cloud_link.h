#pragma once
// The cloud link as the web server reads it (the cloud package's client
// behind a small interface, so the pages can be tested without one), and
// what this engine publishes through it: the links the cloud relay lets
// phones open here, and the text in front of every new link token.
//
//   auto link = admin::CloudLinkOf(client);
//   auto links = std::make_shared<admin::CloudLinks>();
//   links->Cloud = link;
//   client->Links = [links] { return links->Links(); };

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::cloud {
class Client;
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

// A snapshot of the cloud link, as far as the phone links read it.
struct CloudStatus {
  bool Connected = false;
  std::string State;      // "connected", "connecting", "reconnecting", "unreachable", "refused"...
  std::string PublicURL;  // the engine's address through the cloud relay; "" when none
  std::string Mode{};     // "websocket" or "https" while connected
  std::string Error{};    // the last error's text
};

// What the web server reads of the cloud link: the cloud package's client
// offers it.
class CloudLink {
 public:
  virtual ~CloudLink() = default;
  // The cloud service's public address as its last greeting gave it; "" when
  // none yet.
  virtual std::string Origin() const = 0;
  // The configured address of the cloud service's relay; "" when the link has
  // none configured.
  virtual std::string URL() const = 0;
  // The rig's id at the cloud service; "" when it has given none.
  virtual std::string RigID() const { return {}; }
  // Whether the relay hands a link with this token (or a pairing code) to
  // this engine (cloud::Client::Routes); a link that tells nothing routes
  // every token.
  virtual bool Routes(std::string_view /*token*/) const { return true; }
  // The name under which the cloud service knows this mixer (proxy.name).
  virtual std::string Name() const { return {}; }
  // The link's state now; a link that tells nothing reads as not connected.
  virtual CloudStatus Status() const { return {}; }
  // The link's whole status record as the pages read it (the cloud
  // package's Status); a link that tells nothing answers the zero record.
  virtual base::Json StatusRecord() const;
  // Whether a key is configured (cloud.key), and whether the mixer holds a
  // registered identity.
  virtual bool HasKey() const { return false; }
  virtual bool Registered() const { return false; }
  // The JSON bytes of the profile of the musician with that number (in
  // international form), asked of the cloud service; an error when the
  // service refuses, cannot be reached or the link cannot ask.
  virtual base::Result<std::string> Lookup(std::stop_token stop, std::string_view phone) const;
  // The session token the cloud service gave this rig at sign-in, renewed
  // when it has run out; an error when the link cannot sign in.
  virtual base::Result<std::string> Bearer(std::stop_token stop) const;
  // The same, given up at ctx's deadline too.
  virtual base::Result<std::string> BearerWithin(const base::Context& ctx) const { return Bearer(ctx.Stop); }
};

std::shared_ptr<CloudLink> CloudLinkOf(std::shared_ptr<cloud::Client> c);

// What the engine publishes through the cloud link: one per run, the live
// server's; the prefix of new link tokens is the same on every planning
// show's.
class CloudLinks {
 public:
  std::shared_ptr<const CloudLink> Cloud;  // may be absent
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
