#pragma once
// The cloud link as the rest of the engine reads it: the client behind a
// small interface, so the pages, the phone links and the registration can
// be tested without a service.
//
//   std::shared_ptr<cloud::ClientView> link = cloud::ViewOf(client);
//   if (link->Status().Connected) base = link->Status().PublicURL;

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::cloud {

class Client;

// A snapshot of the link, as far as the phone links read it.
struct ClientStatus {
  bool Connected = false;
  std::string State;      // "connected", "connecting", "reconnecting", "unreachable", "refused"...
  std::string PublicURL;  // the engine's address through the cloud relay; "" when none
  std::string Mode{};     // "websocket" or "https" while connected
  std::string Error{};    // the last error's text
};

// What the engine reads of the cloud link: the client offers it.
class ClientView {
 public:
  virtual ~ClientView() = default;
  // The cloud service's public address as its last greeting gave it; "" when
  // none yet.
  virtual std::string Origin() const = 0;
  // The configured address of the cloud service's relay; "" when the link has
  // none configured.
  virtual std::string URL() const = 0;
  // The rig's id at the cloud service; "" when it has given none.
  virtual std::string RigID() const { return {}; }
  // Whether the relay hands a link with this token (or a pairing code) to
  // this engine (Client::Routes); a link that tells nothing routes every
  // token.
  virtual bool Routes(std::string_view /*token*/) const { return true; }
  // The name under which the cloud service knows this mixer (proxy.name).
  virtual std::string Name() const { return {}; }
  // The link's state now; a link that tells nothing reads as not connected.
  virtual ClientStatus Status() const { return {}; }
  // The link's whole status record as the pages read it (Status); a link
  // that tells nothing answers the zero record.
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

std::shared_ptr<ClientView> ViewOf(std::shared_ptr<Client> c);

}  // namespace tovanel::cloud
