#pragma once
// The mock cloud service: the relay's "/connect", where engines hold their
// links, and the public address, where phones' requests arrive and go on to
// the engine whose rig id leads the link's token or code, when that engine
// published the link. A registered mixer's rig ids from before (the key it
// ran under, an earlier registration) lead there too, so links and phones
// made before a registration keep working after it. The phone pages' files come from Assets. A crew
// phone's pairing code has its claim page here ("/p/{code}"), and the
// claimed phone its own copy of the pages ("/phone/{id}/"), whose calls go
// to the engine's phone gate with the session kept in its cookie, for as
// long as the session lasts. While a rig's engine is away (restarting, or
// off the internet) its claimed phones' calls, and the links it published
// before it went, are answered 503 with "offline" (WriteAway): away with
// it, not ended, they come back when it does.
//
//   auto mock = std::make_shared<cloud::Mock>();
//   mock->Key = "k-123";                       // "" accepts any
//   mock->PublicURL = "http://127.0.0.1:9000";
//   httpd::Server srv{.Handler = mock->Handler()};
//
// An engine presenting another key is refused (401 "unknown proxy").
//
// Besides the relay it stands in for the service's own routes: the
// registration with its approval page ("/approve", one Approve button in
// place of the service's sign-in), the sign-in exchange, plans and shares
// (Shares, with "/accept" where the other organisation takes a code),
// musicians' look-up and "/join" (Musicians), telemetry (Telemetry), and
// bands shared by code (kept in memory while the mock runs).
// Without a store its routes answer 404. Engines whose upgrade is turned
// away hold their link by polling "/connect/poll" instead.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/mockstores.h"
#include "internal/cloud/registry.h"
#include "internal/httpd/httpd.h"

namespace tovanel::cloud {

class Mock {
 public:
  std::string Key;        // the bearer engines present on /connect; "" accepts any
  std::string PublicURL;  // the address phones use
  std::shared_ptr<base::Logger> Log;
  httpd::Handler Assets;  // the web application's files; unset: 404
  // While set, WebSocket upgrades are turned away.
  std::atomic<bool> BlockWebSockets{false};
  std::shared_ptr<cloud::Musicians> Musicians;
  std::shared_ptr<MockShares> Shares;
  std::shared_ptr<MockTelemetry> Telemetry;
  base::Clock* Clock = nullptr;

  Mock();
  ~Mock();
  Mock(const Mock&) = delete;
  Mock& operator=(const Mock&) = delete;

  httpd::Handler Handler();

  // The rigs connected now, sorted.
  std::vector<std::string> Rigs() const;
  // The links the rig's engine last published; none when it is not connected.
  std::vector<Link> LinksOf(std::string_view rig) const;
  // How many times the rig's engine published its links on this connection.
  int LinkSends(std::string_view rig) const;
  // Tells the rig's engine that plans shared with it changed.
  void PlansChanged(std::string_view rig);
  // Drops every engine's link, as a service restarting would.
  void DropAll();
  // Whether the rig's engine holds its link by polling.
  bool Polling(std::string_view rig) const;
  // The mixers approved so far, in the order they were.
  std::vector<Identity> Mixers() const;

 private:
  struct Engine;
  struct Device;
  struct Mixer;
  struct Session;
  struct Poller;
  struct BandShare;
  void Connect(httpd::ResponseWriter& w, httpd::Request& r);
  void Poll(httpd::ResponseWriter& w, httpd::Request& r);
  void Public(httpd::ResponseWriter& w, httpd::Request& r);
  // Hands r, with body, to the engine through its link and its answer to
  // w; phone: to the engine's gate for paired phones.
  void Forward(const std::shared_ptr<Engine>& e, httpd::ResponseWriter& w, httpd::Request& r, std::string body,
               bool phone);
  // A crew phone's claim page ("/p/{code}") and its own copy of the pages
  // ("/phone/{id}/..."); false when the path is neither.
  bool PhoneSide(httpd::ResponseWriter& w, httpd::Request& r);
  void Claim(httpd::ResponseWriter& w, httpd::Request& r, const std::string& code);
  void PhoneApp(httpd::ResponseWriter& w, httpd::Request& r, const std::string& id, std::string_view rest);
  // One JSON call of the claim page to the engine's phone gate.
  struct Asked {
    int Status = 0;
    base::Json Body;
  };
  base::Result<Asked> Ask(const std::shared_ptr<Engine>& e, const httpd::Request& from, std::string_view path,
                          const base::Json& body);
  // The service's own routes and pages; false when the path is none of them.
  bool Service(httpd::ResponseWriter& w, httpd::Request& r);
  void Register(httpd::ResponseWriter& w, httpd::Request& r);
  void RegisterPoll(httpd::ResponseWriter& w, httpd::Request& r);
  void Approve(httpd::ResponseWriter& w, httpd::Request& r);
  void Challenge(httpd::ResponseWriter& w, httpd::Request& r);
  void SignIn(httpd::ResponseWriter& w, httpd::Request& r);
  void Plans(httpd::ResponseWriter& w, httpd::Request& r);
  void AcceptPage(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanPage(httpd::ResponseWriter& w, httpd::Request& r);
  void Join(httpd::ResponseWriter& w, httpd::Request& r);
  // POST /api/band-shares, GET /api/band-shares/{code} and POST
  // /api/band-shares/{code}/revoke.
  void BandShares(httpd::ResponseWriter& w, httpd::Request& r);
  // Who the bearer of r is: the engine's rig, and the mixer when it signed
  // in; none for a bearer the mock doesn't take.
  struct Bearer {
    std::string Rig;
    std::optional<MockCaller> Caller;
    std::vector<std::string> Earlier{};  // the mixer's earlier rig ids, routed to it too
  };
  std::optional<Bearer> BearerOf(const httpd::Request& r);
  // Takes an engine's link (a WebSocket or a poller) as the rig's own.
  void Attach(const std::shared_ptr<Engine>& e);
  void Detach(const std::shared_ptr<Engine>& e);
  void Take(Engine& e, std::string_view text);
  void Notify(const std::vector<std::string>& orgs);
  std::shared_ptr<Engine> Find(std::string_view rig) const;
  // Whether the token's link was among those the rig's engine published
  // before it went, and hasn't ended since.
  bool Left(std::string_view rig, std::string_view token) const;
  base::Time Now() const;

  mutable base::Mutex mu_;
  std::map<std::string, std::shared_ptr<Engine>, std::less<>> engines_;
  std::map<std::string, std::shared_ptr<Engine>, std::less<>> polls_;  // by poll session
  std::map<std::string, std::unique_ptr<Device>, std::less<>> devices_;   // by device code
  std::map<std::string, std::unique_ptr<Mixer>, std::less<>> mixers_;     // by mixer id
  std::vector<std::string> approved_;                                     // mixer ids in order
  std::map<std::string, std::string, std::less<>> nonces_;                // nonce to mixer id
  std::map<std::string, std::pair<std::string, base::Time>, std::less<>> sessions_;  // token to mixer, end
  std::map<std::string, BandShare, std::less<>> band_shares_;                         // by code
  std::map<std::string, std::string, std::less<>> phones_;  // a claimed phone's session id to its rig
  // The links each rig's engine last published, kept when it went.
  std::map<std::string, std::vector<Link>, std::less<>> left_;
};

}  // namespace tovanel::cloud
