#pragma once
// The admin server's private side: its login state, its locks, the feature
// state of the pages and the handlers. For this package's .cpp files only;
// everything else sees server.h.
//
// Locks, each guarding its own state and never held while another is taken
// (so they need no order): login_mu_ the login cache, edition_mu_ the
// edition and units chosen on the pages and the room-QR switch, mac_mu_ the Mac app's state (held
// while its state file is read or written), the stream record's lock
// (phones_.mu: paired phones' open requests, buckets and relayed meter
// streams; nothing is cancelled while it is held), seen_mu_ the phones seen by the phone
// pages, and the alert box's and the login throttle's own. A planning session's server takes the live server's
// locks, through Live().

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/admin/kit/request.h"
#include "internal/admin/server.h"
#include "internal/auth/sessions.h"
#include "internal/base/sync.h"
#include "internal/ratelimit/ratelimit.h"

namespace tovanel::pairing {
struct Code;
}  // namespace tovanel::pairing

namespace tovanel::admin {

// The Mac app's state as the live server keeps it.
struct MacState {
  bool Loaded = false;  // the state file has been read (once per process)
  bool House = false;   // house music comes from the Mac
  std::optional<MacReport> Report;
};

// The client's IP address from the connection (never from forwarding
// headers), an IPv4 address carried in IPv6 made plain; invalid when
// unknown.
base::Endpoint ClientIP(const httpd::Request& r);

// A phone role's label from the pairing role list; the id itself for a
// role the list lacks.
std::string PhoneRoleLabel(std::string_view id);

// Why phones can reach no address of this engine, for the user.
std::string PhonesCantReachWords(const Server& srv);

// Answers a failed planning operation: 404 for a show or rig profile the
// store lacks, 409 for a capture or comparison already running, else 422;
// {error} with the error's text.
void PlanningFail(httpd::ResponseWriter& w, const base::Error& err);

class Server::Impl {
 public:
  explicit Impl(Server& srv) : srv_(srv) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The implementation of the server at the end of the Live chain (this one
  // when it is live): the feature state that a planning session shares.
  Impl& Live();
  const Impl& Live() const;

  // ---- The handler chain: server.cpp, routes.cpp, secure.cpp ----

  // Gives the login throttle the server's clock (Handler, before serving).
  void UseClock(base::Clock* clock);
  // The route table: the core routes, this package's feature groups, then
  // those of other packages.
  std::shared_ptr<httpd::Router> Table();
  // The table behind its read guard.
  httpd::Handler WithReadGuard(std::shared_ptr<httpd::Router> table);
  // On a show's server, refuses the phone-link pages, link making and
  // saved-setup switches in front of next (plan.cpp); elsewhere next alone.
  httpd::Handler WithPlanningGuard(httpd::Handler next);
  // The security layer in front of next.
  httpd::Handler Secure(httpd::Handler next);
  // The whole handler while the start-up question is open (startup.cpp).
  httpd::Handler StartupHandler();

  // ---- Login: secure.cpp ----
  bool AuthRequired() const;
  bool CheckLogin(std::string_view user, std::string_view password) EXCLUDES(login_mu_);
  size_t CachedLogins() const EXCLUDES(login_mu_);

  // ---- Services of server.h, on the live server's state ----
  bool StillReading(httpd::ResponseWriter& w, httpd::Request& r);
  std::string CurrentAppKey() const;
  AlertBox& Alerts();
  std::string CurrentEdition();
  std::string CurrentUnits();
  std::string CurrentPowerRegion();
  void SetPowerRegion(std::string id);
  void SetUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units);
  bool RoomQROn();
  void SetRoomQR(bool on);
  base::Json MacNow();
  std::string CurrentMacFile();
  base::Error SetMacHouse(bool on);
  // When a write request was last forwarded to a show; zero for never.
  base::Time LastPlanningWrite() const { return planned_.Last(); }
  // The live server's update manager, or none.
  updates::Manager* Upd() const;

  // ---- Phone pages: phone.cpp ----
  auth::Throttle& Throttle() { return Live().throttle_; }
  void PhoneSeen(std::string_view key, std::string_view name) EXCLUDES(seen_mu_);
  std::map<std::string, Server::SeenPhone> PhonesSeen() EXCLUDES(seen_mu_);
  // Phones seen and connected (phones_seen.cpp), on this server's records:
  // call them on Live().
  std::vector<Connected> PhonesNow() EXCLUDES(seen_mu_, phones_.mu);
  int PhonesConnected() EXCLUDES(seen_mu_, phones_.mu);
  void ForgetPhone(std::string_view key) EXCLUDES(seen_mu_);

  // ---- Phone reach, the phone-only listener, the rig's own address:
  // phone_reach.cpp, phone_local.cpp, tunnel_view.cpp ----
  std::string CurrentCrewNoun();
  base::Json TunnelViewNow() const EXCLUDES(dl_.mu);
  // Asks a running download of the tunnel program to stop (the server
  // stops).
  void StopTunnelDownload() EXCLUDES(dl_thread_mu_);

  // ---- Phone links: phone_links.cpp ----
  std::function<void()> OnePhoneMeterStream(const std::string& session, std::function<void()> cancel)
      EXCLUDES(phones_.mu);

  // ---- Paired phones: phone_gate.cpp ----
  httpd::Handler PhoneGate(bool direct);
  // Registers a request of the phone: its stop is then also the phone's
  // cut-off; the answer ends the registration.
  std::function<void()> TrackPhone(httpd::Request& r, const std::string& session) EXCLUDES(phones_.mu);
  void EndPhone(const std::string& session) EXCLUDES(phones_.mu);
  int PhoneStreams(const std::string& session) EXCLUDES(phones_.mu);
  std::shared_ptr<ratelimit::Limiter> PhoneLimiter(const std::string& session) EXCLUDES(phones_.mu);

  // ---- The rig's own address: rig.cpp ----
  // The tunnel site's own phone gate, built once and kept here, so the
  // site's handler holds no route table of its own (whose routes may hold
  // the cloud link that holds the site).
  const httpd::Handler& RigGate();
  // ---- Pairing codes: pair_pages.cpp ----
  // The base address phones open a pairing link at; "" when none could.
  std::string PhoneBase() const;
  base::Json ViewCode(const pairing::Code& c) const;
  // 409 {error, offline, phones_unreachable, fix}.
  void PhonesOffline(httpd::ResponseWriter& w) const;

 private:
  // A group of this package's feature routes.
  using RouteMethod = void (Impl::*)(httpd::Router& table);
  // This package's feature groups, in the table's order (groups.cpp).
  static std::vector<RouteMethod> FeatureGroups();

  base::Clock& Clk() const { return base::ClockOr(srv_.clock); }
  base::Logger& Log() const { return base::LoggerOr(srv_.Log); }

  // ---- The security layer: secure.cpp ----
  bool LoginNeeded(const httpd::Request& r) const;
  bool HostAllowed(const httpd::Request& r) const;
  bool OriginAllowed(const httpd::Request& r) const;
  // Whether the request comes from the Mac app.
  bool FromMacApp(const httpd::Request& r) const;
  // Whether the origin may call the phone API across origins.
  bool DirectOrigin(std::string_view origin) const;
  // Cross-origin access for "/api/me/" and "/api/h/"; true when it answered
  // (a preflight).
  bool DirectCORS(httpd::ResponseWriter& w, httpd::Request& r);
  enum class LoginResult { kOK, kRefused, kThrottled };
  LoginResult Login(std::string_view user, std::string_view password, const std::string& client);
  bool CachedLogin(const std::string& key) EXCLUDES(login_mu_);
  void Remember(const std::string& key) EXCLUDES(login_mu_);
  bool SlowLogin(std::string_view user, std::string_view password, const std::string& key);

  // ---- The start-up question: startup.cpp ----
  // GET /api/health while the question is open.
  void StartupHealth(httpd::ResponseWriter& w, httpd::Request& r);
  // POST /api/virtual/startup (a browser) and /api/mac/startup (the app).
  void AnswerStartup(httpd::ResponseWriter& w, httpd::Request& r, bool mac);

  // ---- The core routes: monitor_pages.cpp, events.cpp ----
  void Health(httpd::ResponseWriter& w, httpd::Request& r);
  void Status(httpd::ResponseWriter& w, httpd::Request& r);
  void History(httpd::ResponseWriter& w, httpd::Request& r);
  void HistoryJSONL(httpd::ResponseWriter& w, httpd::Request& r);
  void OSCMessages(httpd::ResponseWriter& w, httpd::Request& r);
  void OSCJSONL(httpd::ResponseWriter& w, httpd::Request& r);
  void Events(httpd::ResponseWriter& w, httpd::Request& r);
  void Disconnect(httpd::ResponseWriter& w, httpd::Request& r);
  void Block(httpd::ResponseWriter& w, httpd::Request& r);
  void Unblock(httpd::ResponseWriter& w, httpd::Request& r);
  // The client address of a block or unblock request; false when it has
  // answered.
  bool ClientAction(httpd::ResponseWriter& w, httpd::Request& r, base::Endpoint& ip);
  // The console record of the event stream; none without a state cache.
  std::optional<base::Json> ConsoleState();

  // ---- Planning sessions: plan.cpp ----
  // "/plan/<id>/..." handed to the show's own server, path cut.
  void PlanSession(httpd::ResponseWriter& w, httpd::Request& r);
  // This server is a show's: its planning manager holds a running session.
  bool PlanningOn() const;
  // The planning manager with a store, or none after answering 404 with
  // the reason planning is unavailable.
  planning::Manager* Planner(httpd::ResponseWriter& w);

  // ---- The planning pages: planning.cpp ----
  // GET /api/planning and its nine POST actions.
  void RoutePlanning(httpd::Router& t);
  void PlanningView(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningProfile(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningProfileDelete(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningShowCreate(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningShowCopy(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningShowDelete(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningOpen(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningClose(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningSave(httpd::ResponseWriter& w, httpd::Request& r);
  void PlanningCompare(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- Console state: state_pages.cpp ----
  // GET /api/state, GET /api/state/values, POST /api/state/refresh.
  void RouteState(httpd::Router& t);
  void StateView(httpd::ResponseWriter& w, httpd::Request& r);
  void StateValues(httpd::ResponseWriter& w, httpd::Request& r);
  void StateRefresh(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- Paired phones: phone_gate.cpp, pair_pages.cpp ----
  // POST /api/pair/claim (look false) and /api/pair/peek (look true).
  void PhoneClaim(httpd::ResponseWriter& w, httpd::Request& r, const std::string& client, bool look);
  // "/api/pair/me" of a paired phone.
  void PhoneMe(httpd::ResponseWriter& w, httpd::Request& r, pairing::Session session);
  // GET and POST /api/pair, GET /api/pair/qr, POST /api/pair/revoke,
  // GET /api/pair/me.
  void RoutePhones(httpd::Router& t);
  // Without a pairing store: 404 and true.
  bool NoPairings(httpd::ResponseWriter& w);
  void PairView(httpd::ResponseWriter& w, httpd::Request& r);
  void PairCreate(httpd::ResponseWriter& w, httpd::Request& r);
  void PairQR(httpd::ResponseWriter& w, httpd::Request& r);
  void PairRevoke(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- Registering this mixer: register.cpp ----
  // GET /api/register, POST start and cancel under it, GET /api/register/qr.
  void RouteRegister(httpd::Router& t);
  // GET /api/phone-links, GET /api/phones/local, POST
  // /api/phones/local/start, POST /api/tunnel/download.
  void RoutePhoneReach(httpd::Router& t);
  void PhoneLinks(httpd::ResponseWriter& w, httpd::Request& r);
  void PhoneLocalGet(httpd::ResponseWriter& w, httpd::Request& r);
  void PhoneLocalStart(httpd::ResponseWriter& w, httpd::Request& r);
  void TunnelDownload(httpd::ResponseWriter& w, httpd::Request& r) EXCLUDES(dl_.mu);
  // The folder is set and a download can work on this computer.
  bool TunnelFetchPossible() const;
  void StartTunnelDownload() EXCLUDES(dl_thread_mu_);
  // The paired phones holding a request or stream open now.
  std::set<std::string> StreamingPhones() EXCLUDES(phones_.mu);

  // ---- Length units: units.cpp ----
  // GET and POST /api/units.
  void RouteUnits(httpd::Router& t);
  // ---- The cloud connection test: cloud_check.cpp ----
  void RouteCloud(httpd::Router& t);
  void ConnectionTest(httpd::ResponseWriter& w, httpd::Request& r);
  void UnitsView(httpd::ResponseWriter& w, httpd::Request& r);
  void UnitsSet(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- Editions: edition.cpp ----
  // GET and POST /api/edition.
  void RouteEdition(httpd::Router& t);
  void EditionView(httpd::ResponseWriter& w, httpd::Request& r);
  void EditionSet(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- Lead alerts: alerts.cpp ----
  // GET /api/alerts, POST /api/alerts/ack and the same under /api/mac/.
  void RouteAlerts(httpd::Router& t);
  void ViewAlerts(httpd::ResponseWriter& w, httpd::Request& r);
  void AckAlerts(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- The Mac app: mac.cpp ----
  // GET /api/mac, POST /api/mac/report, POST /api/mac/house.
  void RouteMac(httpd::Router& t);
  void MacView(httpd::ResponseWriter& w, httpd::Request& r);
  void ReceiveMacReport(httpd::ResponseWriter& w, httpd::Request& r);
  void MacHouse(httpd::ResponseWriter& w, httpd::Request& r);
  // Reads the state file into mac_ once; a missing or unreadable file leaves
  // the flag off and is not read again.
  void LoadMacLocked(const std::string& file) REQUIRES(mac_mu_);
  base::Error WriteMacLocked(const std::string& file) REQUIRES(mac_mu_);

  // ---- Updates and beta reports: updates.cpp ----
  // GET /api/updates, POST check, settings, install and rollback under it,
  // the app's routes under /api/mac/update and /api/mac/beta.
  void RouteUpdates(httpd::Router& t);
  // When there is no update manager: answers 200 {enabled: false} and
  // returns true.
  bool UpdatesOff(httpd::ResponseWriter& w);
  // The update view as the pages read it: each note's body rendered to
  // safe HTML, its version in its X.Y.Z form, and the kinds' names.
  base::Json PageView(updates::Manager& m);
  void UpdatesView(httpd::ResponseWriter& w, httpd::Request& r);
  void UpdatesCheck(httpd::ResponseWriter& w, httpd::Request& r);
  void UpdatesSettings(httpd::ResponseWriter& w, httpd::Request& r);
  // The install of the update page and of the Mac app: 409 asks first, 422
  // for another refusal.
  void UpdatesInstall(httpd::ResponseWriter& w, httpd::Request& r);
  void UpdatesRollback(httpd::ResponseWriter& w, httpd::Request& r);
  void MacUpdateRollback(httpd::ResponseWriter& w, httpd::Request& r);
  void MacUpdate(httpd::ResponseWriter& w, httpd::Request& r);
  void MacUpdateResult(httpd::ResponseWriter& w, httpd::Request& r);
  void MacUpdateCheck(httpd::ResponseWriter& w, httpd::Request& r);
  void MacUpdateInstall(httpd::ResponseWriter& w, httpd::Request& r);
  void MacBeta(httpd::ResponseWriter& w, httpd::Request& r);
  void MacBetaPreview(httpd::ResponseWriter& w, httpd::Request& r);
  void MacBetaReport(httpd::ResponseWriter& w, httpd::Request& r);
  // The app's poll answer, every key present.
  base::Json MacUpdateNow(updates::Manager& m);
  // The confirmation round of an install (verb "Update") or a roll-back
  // (verb "Go back"): 409 with ask, blocks, drops, title and phones.
  void AskFirst(httpd::ResponseWriter& w, updates::Manager& m, const std::vector<updates::Block>& blocks,
                std::string_view verb);
  // The rig's cloud session token for a beta report, or "".
  std::string BetaToken(httpd::Request& r);

  // ---- The privacy choice and the pages' reports: telemetry.cpp ----
  // GET and POST /api/privacy, POST /api/telemetry/error and
  // /api/telemetry/view, GET and POST /api/mac/privacy.
  void RouteTelemetry(httpd::Router& t);
  // The telemetry client of the live server, or none.
  std::shared_ptr<telemetry::Client> Tel() const;
  void Privacy(httpd::ResponseWriter& w, httpd::Request& r);
  void PrivacySet(httpd::ResponseWriter& w, httpd::Request& r);
  void TelemetryError(httpd::ResponseWriter& w, httpd::Request& r);
  void TelemetryView(httpd::ResponseWriter& w, httpd::Request& r);
  void MacPrivacy(httpd::ResponseWriter& w, httpd::Request& r);
  void MacPrivacySet(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- What's new: whatsnew.cpp ----
  // GET /api/whatsnew.
  void RouteWhatsNew(httpd::Router& t);
  void WhatsNew(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- Access policy: policy_pages.cpp ----
  // GET /api/policy, POST /api/policy/test.
  void RoutePolicy(httpd::Router& t);
  // The listeners the monitor reports that have an entry in Listeners.
  std::vector<std::string> ListenerNames();
  void PolicyView(httpd::ResponseWriter& w, httpd::Request& r);
  void PolicyTest(httpd::ResponseWriter& w, httpd::Request& r);

  // ---- The configuration file: settings.cpp ----
  // GET /api/settings, POST /api/settings/check, POST /api/settings/save,
  // POST /api/restart.
  void RouteSettings(httpd::Router& t);
  void SettingsView(httpd::ResponseWriter& w, httpd::Request& r);
  void SettingsCheck(httpd::ResponseWriter& w, httpd::Request& r);
  void SettingsSave(httpd::ResponseWriter& w, httpd::Request& r);
  void RestartNow(httpd::ResponseWriter& w, httpd::Request& r);
  // Saved setups (profiles.cpp): GET and POST /api/profiles,
  // GET /api/profiles/{name}, POST /api/profiles/{name}/activate, .../delete
  // and .../link.
  void ProfileList(httpd::ResponseWriter& w, httpd::Request& r);
  void ProfileSave(httpd::ResponseWriter& w, httpd::Request& r);
  void ProfileView(httpd::ResponseWriter& w, httpd::Request& r);
  void ProfileActivate(httpd::ResponseWriter& w, httpd::Request& r);
  void ProfileDelete(httpd::ResponseWriter& w, httpd::Request& r);
  void ProfileLink(httpd::ResponseWriter& w, httpd::Request& r);
  // Sends the answer written so far, then asks for the restart (when there
  // is a restart operation).
  void RestartAfterAnswer(httpd::ResponseWriter& w);
  // While the rack is locked (show mode): answers 409 with show_mode and
  // returns true; the caller stops.
  bool ShowMode(httpd::ResponseWriter& w);

  Server& srv_;  // the owner: its settings

  // The phones seen by their key (only the live server's are used).
  base::Mutex seen_mu_;
  std::map<std::string, Server::SeenPhone> seen_ GUARDED_BY(seen_mu_);

  // The time of the last write request forwarded to a show, as nanoseconds
  // since the epoch (0: never). Forwarded requests and the update checker
  // touch it at once, so it is one atomic count and no lock.
  class PlanWrites {
   public:
    void Mark(base::Time now) { ns_.exchange(now.UnixNano()); }
    base::Time Last() const {
      int64_t ns = ns_.load();
      return ns == 0 ? base::Time{} : base::Time::FromUnixNano(ns);
    }

   private:
    std::atomic<int64_t> ns_{0};
  };
  PlanWrites planned_;

  // Failed logins per client address (5 within 60 s stop it).
  auth::Throttle throttle_;
  // The login cache: SHA-256(user, 0, password) to the moment it expires.
  mutable base::Mutex login_mu_;
  std::unordered_map<std::string, base::MonoTime> logins_ GUARDED_BY(login_mu_);

  // The edition and the units chosen on the pages; none while the
  // configured ones hold (only the live server's are used).
  mutable base::Mutex edition_mu_;
  std::optional<std::string> edition_ GUARDED_BY(edition_mu_);
  std::optional<std::string> units_ GUARDED_BY(edition_mu_);

  AlertBox alerts_;  // the lead alerts (only the live server's is used)

  base::Mutex mac_mu_;
  MacState mac_ GUARDED_BY(mac_mu_);  // only the live server's is used

  // The stream record of paired phones, by session id (only the live
  // server's is used): their open requests and streams (registration
  // number to its cancel), their buckets, and each relayed phone's one
  // meter stream. Registrations of both kinds draw from one counter.
  struct PhoneStream {
    uint64_t Number = 0;
    std::function<void()> Cancel;
  };
  struct PhoneTrack {
    base::Mutex mu;
    uint64_t n GUARDED_BY(mu) = 0;
    std::unordered_map<std::string, std::map<uint64_t, std::function<void()>>> open GUARDED_BY(mu);
    std::unordered_map<std::string, std::shared_ptr<ratelimit::Limiter>> limiter GUARDED_BY(mu);
    std::unordered_map<std::string, PhoneStream> meters GUARDED_BY(mu);
  };
  PhoneTrack phones_;

  std::once_flag rig_once_;
  httpd::Handler rig_gate_;  // set once under rig_once_, then read only
  // The download of the tunnel program: at most one at a time, its outcome
  // kept until the next starts.
  struct TunnelDL {
    mutable base::Mutex mu;
    bool running GUARDED_BY(mu) = false;
    std::string err GUARDED_BY(mu);
    bool done GUARDED_BY(mu) = false;
  };
  TunnelDL dl_;
  // The download's thread, last of all: it goes first, stopped and joined
  // while everything it uses is still there.
  base::Mutex dl_thread_mu_;
  std::jthread dl_thread_ GUARDED_BY(dl_thread_mu_);
};

}  // namespace tovanel::admin
