#pragma once
// The engine's calls to the cloud service: signing in, the rig id in front
// of phone links, musicians' profiles and the plan-share calls.
//
//   auto c = std::make_shared<cloud::Client>();
//   c->URL = cfg.Cloud.URL;            // wss://cloud.example.org/connect
//   c->Key = cfg.Cloud.Key;
//   c->Registry = registry;
//   auto token = c->Bearer(ctx);       // the session, renewed when near its end
//   auto sent = c->SendPlan(ctx, upload);
//   if (base::Is(sent.error(), cloud::ErrNotRegistered)) ...
//
// A bearer (the key, a session or a registration's signature) goes only
// over https:// (wss://) or to this computer, and is never logged.
//
// Serve holds the relay link: a WebSocket to URL over which the service
// hands on phones' requests, which the client serves with Handler (Phone
// for those that came in at the phone pages' public address) on threads of
// their own, streaming the answers back in chunks.
//
//   c->Handler = srv->Handler();
//   c->Mark = admin::kit::MarkRelayed;
//   c->Links = [srv] { return srv->CloudLinks(); };
//   std::jthread t([&](std::stop_token st) { c->Serve(st); });

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/plans.h"
#include "internal/cloud/registry.h"
#include "internal/httpd/httpd.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

namespace detail {
class Link;
}  // namespace detail

// The not-set-up and not-registered failures, recognised by identity.
inline const base::Error ErrNotSetUp = base::NewError("the cloud service isn't set up (cloud.url)");
extern const base::Error ErrNotRegistered;

// The answer to a phone whose rig is away (Tovanel restarting, or its link
// to the service down): 503 with "Retry-After" and {"error": sentence,
// "offline": true}. A phone's page reads it as "wait: it comes back with
// this session", where the 401 {"ended": true} of a session that is over
// is final.
void WriteAway(httpd::ResponseWriter& w, std::string_view sentence);
// The service's sentence while the rig's engine isn't connected to it.
inline constexpr std::string_view kRigAway =
    "Tovanel isn't connected right now: it may be restarting. This phone reconnects by itself when it's back.";

// Any other answer of the service to a plan call.
struct ErrPlanStatus {
  int Status = 0;
  std::string Msg;  // never empty
  bool Photo = false;  // the service asks to be sent the photo again
  std::string Message() const { return Msg; }
};

// A snapshot of the relay link; the zero record until the relay fills it.
struct Status {
  bool Enabled = false;     // `enabled`
  bool Connected = false;   // `connected`
  std::string State;        // `state`
  std::string Mode;         // `mode`: "websocket" or "https"
  std::string PublicURL;    // `public_url`
  base::Time Since;         // `since`
  std::string Error;        // `error`
  int64_t Requests = 0;     // `requests`
  int64_t MessagesHour = 0;      // `messages_hour`
  int64_t MessagesLastHour = 0;  // `messages_last_hour`

  static constexpr auto Fields() {
    return base::Fields(base::Field("enabled", &Status::Enabled, "the link has an address"),
                        base::Field("connected", &Status::Connected, "the link is up"),
                        base::Field("state", &Status::State, "connected, connecting or the last failure"),
                        base::Field("mode", &Status::Mode, base::kOmitEmpty, "websocket or https"),
                        base::Field("public_url", &Status::PublicURL, base::kOmitEmpty,
                                    "the engine's address through the cloud service"),
                        base::Field("since", &Status::Since, base::kOmitEmpty, "since when"),
                        base::Field("error", &Status::Error, base::kOmitEmpty, "the last error"),
                        base::Field("requests", &Status::Requests, "requests relayed"),
                        base::Field("messages_hour", &Status::MessagesHour, "messages this hour"),
                        base::Field("messages_last_hour", &Status::MessagesLastHour, "messages the hour before"));
  }
};
void to_json(base::Json& j, const Status& v);

// A published stage plot: the printed sheet's record as JSON text (the band
// file's own form, which this package passes on unread), the PDF and the
// plot drawn as PNG. The bytes travel in Base64, as JSON carries bytes.
struct Plot {
  std::string Sheet;
  std::string PDF;
  std::string PNG;
};

// Whether id is a plot id: 20 characters of a-z and 2-7.
bool PlotID(std::string_view id);

class Client {
 public:
  std::string URL;   // the relay link, wss://…/connect; "" when not set up
  std::string Key;   // cloud.key; a secret
  std::string Name;  // proxy.name
  std::shared_ptr<cloud::Registry> Registry;  // may be absent
  std::function<std::vector<Link>()> Links;
  std::shared_ptr<base::Logger> Log;
  std::string CAPEM;  // roots to trust in place of the system's; "" = the system's
  std::shared_ptr<const proxyenv::Proxies> Proxies;  // the engine's proxy choice; none: the environment's
  base::Clock* Clock = nullptr;
  // Run each time the link to the service connects (by the relay loop).
  std::function<void()> OnConnect;
  // Serve relayed requests: a phone's (it came in at the phone pages'
  // public address) go to Phone, the others and all of them when Phone is
  // unset to Handler. Without a Handler relayed requests get 503.
  httpd::Handler Handler;
  httpd::Handler Phone;
  // Marks each relayed request before it is served, near when the phone
  // shares the engine's public address (the web server's MarkRelayed).
  std::function<void(httpd::Request&, bool near)> Mark;
  // The tunnel site's loopback port, asked for on each connection; unset or
  // 0: no tunnel is asked for.
  std::function<int()> TunnelPort;
  // The service's answer to the tunnel asked for: its host and token, or
  // why it made none.
  std::function<void(const std::string& host, const std::string& token, const std::string& error)> OnTunnel;
  // Plans shared with this rig changed on the service.
  std::function<void()> OnPlans;
  // At most this many relayed requests are served at once; more get 503,
  // as does one that needs a thread when none starts (the system short of
  // threads or memory).
  size_t MaxRequests = 64;

  // Holds the relay link until stop: connects, serves, and after a failure
  // waits (1 s, doubling up to a minute, or until Reconnect) and connects
  // again. Without a URL it returns at once. Never fails.
  base::Error Serve(std::stop_token stop);

  // The bearer for the service: with a registration the session while more
  // than 5 minutes of it remain, else a fresh challenge sign-in; without one
  // the configured key. Nothing is sent to an address in the clear.
  base::Result<std::string> Bearer(const base::Context& ctx);
  // Forgets the session, so the next Bearer signs in again.
  void Forget();
  // Forgets the session and makes the relay drop its link and connect
  // again at once.
  void Reconnect();
  // The links phones may open changed (one was made or taken back): the
  // relay sends Links() to the service now, rather than at its next look
  // (every 5 s, which still catches links that end by themselves), and
  // returns once the list is on its way, so a link opened at once opens.
  // Without a link up it does nothing: each connection sends the list
  // first. Safe from any thread holding no lock that Links takes.
  void LinksChanged();

  // The rig id on the service: the registration's rig, else one made from the
  // configured key (a hash: the key can't be read back from it); "" without
  // either.
  std::string RigID();
  // Whether the relay hands this link's token (or pairing code) to this
  // engine: it begins with one of the rig ids the service's greeting said
  // it routes here (a registered mixer's earlier ones too), or with
  // RigID(), and "-". True without a URL: no relay is in use. A token of no
  // rig id never is.
  bool Routes(std::string_view token);
  // The API base and the public web origin of URL.
  std::string Base() const { return BaseOf(URL); }
  std::string Site() const { return cloud::Site(URL); }
  // The relay's public origin from its last greeting; "" until the relay has
  // one.
  std::string Origin() const;
  cloud::Status Status() const;

  // The profile of the musician with that number (international form), as
  // the service's JSON.
  base::Result<std::string> Lookup(const base::Context& ctx, std::string_view phone);

  base::Result<PlanSent> SendPlan(const base::Context& ctx, const PlanUpload& up);
  base::Result<PlanShareMade> MakePlanShare(const base::Context& ctx, std::string_view plan_id,
                                            const PlanShareRequest& req);
  base::Result<PlanShareMade> PlanShareAgain(const base::Context& ctx, std::string_view share_id);
  base::Result<PlanShare> ExtendPlanShare(const base::Context& ctx, std::string_view share_id, base::Time ends);
  base::Error RevokePlanShare(const base::Context& ctx, std::string_view share_id);
  base::Result<PlanShareLists> PlanShares(const base::Context& ctx);
  base::Result<SharedPlan> FetchSharedPlan(const base::Context& ctx, std::string_view share_id);

  // Sharing a band by code (POST /api/band-shares), taking the share back
  // (POST /api/band-shares/<code>/revoke) and fetching a band shared with
  // this engine (GET /api/band-shares/<code>). A registration's session or
  // the configured key is the bearer. Errors: "%q isn't a share code", and
  // those of the plan calls.
  base::Result<BandShare> ShareBand(const base::Context& ctx, const BandShareUpload& up);
  base::Error RevokeBandShare(const base::Context& ctx, std::string_view code);
  base::Result<Shared> FetchShare(const base::Context& ctx, std::string_view code);

  // Puts the plot online under its id at Site() + "/plot/" + id: PUT
  // Site() + "/api/plots/" + id with the bearer. Errors: "not a plot ID: "
  // and the id quoted; "couldn't reach the cloud service: " and why; "the
  // cloud service answered " and its sentence (else its status); the
  // bearer's own (ErrNotSetUp without an address).
  base::Error PublishPlot(const base::Context& ctx, std::string_view id, const Plot& plot);

 private:
  // One plan call: the answer's body on 200. Plans need the registration.
  base::Result<std::string> Plan(const base::Context& ctx, std::string_view method, const std::string& path,
                                 std::string body);
  // One call with the bearer, registered or not: the answer's body on 200.
  base::Result<std::string> Call(const base::Context& ctx, std::string_view method, const std::string& path,
                                 std::string body);
  base::Result<std::string> SignIn(const base::Context& ctx, const cloud::Identity& id);

  friend class detail::Link;
  // Records the relay's state now (under mu_).
  void SetState(std::string state, std::string error, bool connected);
  // Counts one message on the link into this hour's count.
  void CountMessage();

  // Held briefly for the fields below (a link's threads take it too);
  // never while the service or the network is called.
  mutable base::Mutex mu_;
  std::string session_ GUARDED_BY(mu_);  // secret
  base::Time session_ends_ GUARDED_BY(mu_);
  cloud::Status status_ GUARDED_BY(mu_);
  std::string origin_ GUARDED_BY(mu_);
  std::string engine_addr_ GUARDED_BY(mu_);          // the engine's public address as the service saw it
  std::vector<std::string> routed_ GUARDED_BY(mu_);  // the rig ids the last greeting said reach this engine
  int64_t hour_ GUARDED_BY(mu_) = 0;                 // the hour the message counts are of
  std::shared_ptr<detail::Link> link_ GUARDED_BY(mu_);
  bool redial_ GUARDED_BY(mu_) = false;
  base::CondVar wake_;
};

namespace detail {
// The rig id made from a configured key.
std::string RigFromKey(std::string_view key);
// Whether a phone at that public address is near the engine at its own:
// IPv4-mapped addresses unmapped, IPv4 equal, IPv6 in the same /64. Either
// may carry a port. Anything unreadable is not near.
bool Near(std::string_view phone, std::string_view engine);
}  // namespace detail

}  // namespace tovanel::cloud
