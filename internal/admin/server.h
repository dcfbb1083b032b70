#pragma once
// The admin web server: the engine's web application, its JSON API, the live
// event stream and the MCP endpoint on one HTTP/1.1 listener.
//
// The start-up code fills the settings (ServerConfig) and serves the server
// in its own thread:
//
//   auto srv = std::make_shared<admin::Server>();
//   srv->Listen = cfg.Admin.Listen;
//   srv->Password = cfg.Admin.Password;
//   srv->Monitor = mon;
//   ...
//   runner.Add([srv](std::stop_token st) { return srv->Serve(st); });
//
// Every request passes, from the outside in: the removal of relay marks
// that did not come from the engine's own relay; the security layer
// (security headers; the path check: a path that is not clean is redirected
// and one with an encoded slash refused, before any prefix decides about
// login or public access; without a login, the host check against DNS
// rebinding; cross-origin access for the phone API; the loopback health
// answer; without a login, the origin check of POSTs, event streams and
// upgrades; the login with its throttle and cache; JSON-only POSTs); gzip of
// JSON answers; fault recovery; the read guard; the route table.
//
// Routes: the core routes and this package's feature groups are registered
// by the server itself, from an explicit list (groups.cpp); a feature of
// another package is handed in by the composition root through `Routes`.
// Nothing registers itself.
//
// Handlers answer through the helpers of kit/answer.h (WriteJSON,
// WriteJSONStatus, Fail, Decode, StillReading), never a variant of their own.
//
// The login state, the locks, the feature state (edition and units chosen,
// lead alerts, the Mac app's state) and the handlers live in the server's
// private implementation (server_impl.h, for this package's files only).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"
#include "internal/admin/kit/request.h"

// The feature pages' own records (alert box, Mac report, edition words).
#include "internal/admin/alerts.h"
#include "internal/admin/edition.h"
#include "internal/admin/mac.h"
#include "internal/admin/phone.h"

namespace tovanel::monitor {
class Monitor;
struct Console;
}
namespace tovanel::policy {
class Policy;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::settings {
struct Store;
}
namespace tovanel::serviceplan {
class Store;
class Contacts;
}
namespace tovanel::cues {
class Importer;
}
namespace tovanel::cloud {
class Registry;
struct Link;
}

namespace tovanel::admin {

// One relay listener as the policy page tests it.
struct PolicyListener {
  std::string DefaultRole;
  std::function<bool(const base::Endpoint& client)> Allows;
};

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

}  // namespace tovanel::admin
namespace tovanel::admin {

// What the live server's planning-session hook answers for a show that has
// no running session and may not be opened by this request.
inline const base::Error ErrShowClosed = base::NewError("this show isn't open");

class Server;
}  // namespace tovanel::admin

namespace tovanel::telemetry {
class Client;
struct Info;
}  // namespace tovanel::telemetry
namespace tovanel::handoff {
class Store;
}  // namespace tovanel::handoff
namespace tovanel::pairing {
class Store;
struct Code;
}  // namespace tovanel::pairing
namespace tovanel::virtualwing {
class Question;
class Manager;
}  // namespace tovanel::virtualwing
namespace tovanel::planning {
class Manager;
}  // namespace tovanel::planning
namespace tovanel::updates {
class Manager;
struct Block;
struct Span;
}  // namespace tovanel::updates

namespace tovanel::admin {

struct ConsoleReachView;
struct LocalNet;
class PhoneLocal;
class Tunnel;

// A console once seen answering, as the console records keep it.
struct KnownConsole {
  std::string Identity{};  // name, blank, serial
  std::string Host{};
  std::string Name{};
  std::string Model{};
  std::string Hardware{};
  base::Time LastSeen{};
};

// When a show the service plans don't hold is planned; End zero when its
// plan gives none.
struct PlannedShow {
  base::Time Start{};
  base::Time End{};
};

// A group of routes of another package, registered after this package's own.
using RouteGroup = std::function<void(Server& s, httpd::Router& table)>;

// The settings of the admin server, filled by the start-up code before
// Handler or Serve and not changed while it serves.
struct ServerConfig {
  // ---- Listener and login ----
  std::string Listen;    // admin.listen: "127.0.0.1:8089"
  std::string Password;  // admin.password (plain or an Argon2id hash); "" for none. Secret.

  // ---- Monitor and status ----
  std::shared_ptr<monitor::Monitor> Monitor;
  std::shared_ptr<base::Logger> Log;
  // The telemetry client a crash inside a handler is reported to, asked for
  // when the crash happens; empty, or giving none: crashes are only logged.
  std::function<std::shared_ptr<telemetry::Client>()> Telemetry;
  // What telemetry counts and leaves out of its reports, from services this
  // package doesn't hold; each unset: none. ChannelsInUse: the "/ch/" strips
  // of the change service's console model in use; PhonesPaired: the phones
  // paired now (both asked under the telemetry client's lock: they never
  // log at error level). BandPeople: the names of the band's people.
  std::function<int64_t()> ChannelsInUse;
  std::function<int64_t()> PhonesPaired;
  std::function<std::vector<std::string>()> BandPeople;
  base::Duration StatusEvery{};  // the event stream's tick; 1 s when zero
  // The compiled access policy whose admin users may log in; Handler fills
  // in the built-in roles alone when absent.
  std::shared_ptr<const policy::Policy> Policy;
  std::map<std::string, PolicyListener> Listeners;  // by listener name
  httpd::Handler MCP;                               // mounted at /mcp; may be empty
  std::shared_ptr<state::Cache> State;              // may be absent (state.enabled: false)
  std::function<bool()> RefreshState;               // asks for a full read; whether one started
  // The newest undo-journal entry's id (0 for none); never waits for a save.
  // May be unset.
  std::function<int64_t()> NewestEntry;

  // ---- Services for the feature pages ----
  std::shared_ptr<settings::Store> Settings;  // the configuration file's editor; may be absent
  std::function<void()> Restart;              // restarts the engine with the saved configuration
  std::shared_ptr<const CloudLink> Cloud;     // may be absent
  // This mixer's registration with the cloud service; there even without a
  // cloud link, so the mixer can be registered from the settings.
  std::shared_ptr<cloud::Registry> Registry;
  // Show mode: true while the rack is locked, when settings, saved setups
  // and the band may not change. Unset: never locked.
  std::function<bool()> RackLocked;
  // The band files a saved setup may be linked to: the one in use and those
  // the band chooser lists. Unset: none (no stage service).
  std::function<std::vector<std::string>()> BandFiles;
  // The name of the console backup with that id, or the backup store's
  // reason there is none. Unset: there are no console backups to link.
  std::function<base::Result<std::string>(const std::string& id)> BackupName;
  // The musicians' live mix links, their paths under "/m/"; unset: none (no
  // stage service).
  std::function<std::vector<cloud::Link>()> MixLinks;
  // The band members' own monitor mixes on a bus or matrix, in the stage
  // view's order, the sound tech's last; unset: none (no stage service).
  std::function<std::vector<BandMix>()> BandMixes;
  // The phone-only listener's state; absent when there is none
  // (phones.local off).
  std::shared_ptr<admin::PhoneLocal> PhoneLocal;
  // The supervisor of the rig's own address (tunnel_view.h); absent while
  // it is switched off. TunnelDir: the folder its program is downloaded
  // into ("": none). TunnelFetch: whether a download can work here and the
  // download itself; unset, the tunnel package's own.
  std::shared_ptr<admin::Tunnel> Tunnel;
  std::string TunnelDir;
  struct TunnelFetcher {
    std::function<bool()> Possible;
    std::function<base::Result<std::string>(std::stop_token stop, const std::string& dir)> Fetch;
  };
  TunnelFetcher TunnelFetch;
  // The computer's interface addresses as address/prefix texts
  // ("192.168.1.20/24"), in the system's order; unset: the system's list.
  std::function<base::Result<std::vector<std::string>>()> InterfaceAddrs;
  // The console records (consoles.json): keeps a console seen answering,
  // and names the one last seen at a host (none: no record with a model).
  // Unset: nothing is remembered and a quiet console stays unnamed.
  std::function<base::Error(const KnownConsole& seen)> RememberConsole;
  std::function<std::optional<KnownConsole>(std::string_view host)> LastKnownConsole;
  // The console's service plans and the cue library kept with them; may be
  // absent (the engine's assistant off, or a page test without them).
  std::shared_ptr<serviceplan::Store> Services;
  // The shows planned beside the service plans (the event plans), for what
  // holds an automatic update back: why one is running at a moment ("" when
  // none), and the times of those starting at or after from and before to,
  // read in from's zone. Both run under the update manager's lock. Unset:
  // no such shows.
  std::function<std::string(base::Time at)> ShowRunning;
  std::function<std::vector<PlannedShow>(base::Time from, base::Time to)> ShowsPlanned;
  // The run's handoff links (handoffs.json) and phone pairings
  // (phones.json), shared with every planning show's server; absent without
  // a stage service.
  std::shared_ptr<handoff::Store> Handoffs;
  std::shared_ptr<pairing::Store> Pairings;
  // The contact cards of the people who serve, kept beside the service
  // plans; absent with them.
  std::shared_ptr<serviceplan::Contacts> Contacts;
  std::string AppKey;   // TOVANEL_APP_KEY: the Mac app's key for this run; "" when none. Secret.
  std::string MacFile;  // the Mac app's state file, "mac.json" in the data directory
  // The console's set-up for house music from the Mac: the USB inputs the
  // Mac's sound arrives on in words ("USB 1–2") and whether nothing is left
  // to change. Unset or failing: the Mac view leaves both out.
  struct MacHouseState {
    std::string USBWords;
    bool Ready = false;
  };
  std::function<base::Result<MacHouseState>()> MacHouse;

  // ---- Planning ----
  // The live server's road to the shows being planned: the handler of a
  // show's own server, its session opened first when reopen is set; fails
  // with ErrShowClosed when it isn't running and reopen is off. Empty on a
  // show's server and when planning is unavailable.
  std::function<base::Result<httpd::Handler>(const std::string& id, bool reopen)> PlanSessions;
  // The planning manager of this server's console: the live one's on the
  // live server (profiles, shows, captures and comparisons, opening and
  // closing shows), a show's own on a show's server. May be absent.
  std::shared_ptr<planning::Manager> Planning;
  // The band file this server's stage service has in use (its File), which
  // a rig profile captured here takes along; unset or "": none.
  std::function<std::string()> BandFile;

  // ---- Virtual consoles and updates (the live server only; may be absent) ----
  std::shared_ptr<virtualwing::Manager> Virtual;  // absent when assistant.enabled is false
  std::shared_ptr<updates::Manager> Updates;
  // The cloud service's web origin that beta reports go to, with this rig's
  // cloud token; "" for the service's own. Only HTTPS, or plain HTTP to this
  // computer, is ever sent the token.
  std::string BetaOrigin;

  // ---- Modes ----
  // Set while the engine asks, before it talks to any console, whether to
  // stay on the virtual console it was switched to: the listener then serves
  // only the question, its answers and its page.
  std::shared_ptr<virtualwing::Question> Startup;
  // Set on a planning session's server: the live console's server, which
  // the app key, lead alerts, the Mac state, the edition and the units
  // follow.
  Server* Live = nullptr;

  // ---- Run sheets ----
  // The AI reader of run sheets that arrive as pictures or PDFs, offered
  // beside the text importer when an upload is read; may be absent.
  std::shared_ptr<const cues::Importer> RundownReader;

  // ---- Settings read by the pages ----
  // The edition and the units as configured; a choice made on the pages
  // takes their place until the engine restarts (CurrentEdition,
  // CurrentUnits).
  std::string Edition;      // ui.edition
  std::string Units;        // ui.units
  std::string PowerRegion;  // ui.power_region
  // ui.room_qr: whether the rooms' QR pages open. Set here before serving;
  // afterwards read and changed only through RoomQROn and SetRoomQR.
  bool RoomQR = false;

  // Host names besides loopback addresses, localhost and the listener's own
  // address under which the listener answers when no login is configured
  // (web.hosts): a browser reaching the engine by any other name may be a
  // DNS-rebinding page.
  std::vector<std::string> Hosts;

  // Route groups of other packages, in order (the composition root's list).
  std::vector<RouteGroup> Routes;

  base::Clock* clock = nullptr;  // nullptr: the system clock
};

class Server : public ServerConfig {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // ---- Serving ----

  // Listens on Listen and serves until stop; "admin: %w" when the listener
  // cannot be opened, the route table has conflicts or serving fails.
  base::Error Serve(std::stop_token stop);
  // Serve on a listener the caller opened (tests, a runner that binds
  // early); Listen is then only read by the host check.
  base::Error ServeListener(base::TcpListener& l, std::stop_token stop);

  // The complete handler of the admin listener (also wrapped by the phone
  // listeners and the cloud relay). Handlers made from a server live no
  // longer than it.
  httpd::Handler Handler();
  // The handler of a planning session's server: the route table with its
  // read guard, without the outer layers (the live server's have run).
  httpd::Handler SessionHandler();
  // The handler of the phone-only listener: the paths phones may fetch
  // without a login (cloud::Allowed), "404 page not found" for any other.
  httpd::Handler LocalPhoneHandler();
  // The handler on the tunnel's loopback address.
  httpd::Handler TunnelHandler();
  // The conflicts and bad patterns of the route table, one per line.
  base::Error RouteErrors();
  // Every pattern of the route table ("POST /api/pair"), sorted.
  std::vector<std::string> RoutePatterns();

  // The text in front of every new phone-link token: the cloud rig id and
  // "-", so the cloud service can route the link to this engine; "" without
  // a cloud link or a rig id. A planning session's server answers the live
  // server's.
  std::string LinkTokenPrefix() const;
  // The links the cloud relay lets phones open here: the pairing codes
  // still waiting, the live mix links and the valid handoff links.
  std::vector<cloud::Link> CloudLinks() const;

  // ---- Phone links (phone_links.h) ----

  // The cloud relay's public URL while the link is connected and phones can
  // open it; "" otherwise.
  std::string RelayBase() const;
  // This listener's base on the local network ("http://192.168.1.20:8089"),
  // or "" when phones could not open it.
  std::string LanBase() const;
  // The base of a link handed to a phone: the relay, the phone-only
  // listener, the page's own origin (base, "" for none) when phones can
  // open it, this listener on the local network. Fails with a
  // PhonesCantReach when there is none, or with the address sentence when
  // base is not an http or https address of at most 200 characters.
  base::Result<std::string> LinkBase(std::string_view base) const;
  // The phone-only listener's base while it is up ("" otherwise), and the
  // base of a link that stays on this network: that listener (noting the
  // link as shown) before LinkBase.
  std::string PhoneLANBase() const;
  base::Result<std::string> LinkBaseLocal(std::string_view base);
  // Notes that a link on the phone-only listener is shown now.
  void PhoneLocalShown();
  // The phone-only listener as the pages see it at now ({on: false}
  // without one).
  base::Json PhoneLocalView(base::Time now) const;
  // Why phones can or can't reach this engine, in words, with the fix.
  base::Json PhoneReach() const;
  // The rig's own address in words, with its download; only while Tunnel
  // is set.
  base::Json TunnelView() const;
  // Makes cancel the phone session's one meter stream, cancelling the
  // phone's previous one; answers the release, which drops the registration
  // only while it is still this stream's. A planning session's server keeps
  // them on the live server's.
  std::function<void()> OnePhoneMeterStream(const std::string& session, std::function<void()> cancel);

  // ---- Paired phones (phone_gate.cpp) ----

  // The one handler of paired phones' requests: the claim of a code, the
  // session check, the phone's rate limit, the body checks, its own view,
  // the role's permissions, then the route table as the phone. direct: the
  // rig's own address rather than the cloud relay.
  httpd::Handler PhoneHandler(bool direct);
  // Cuts the phone off: everything it has open ends, its bucket goes.
  void EndPhone(const std::string& session);
  // The requests and streams the phone has open now.
  int PhoneStreams(const std::string& session);
  // The band members' mixes now (BandMixes; none when unset).
  std::vector<BandMix> BandMixesNow() const;

  // ---- Pairing codes (pair_pages.cpp) ----

  // The base phones open a pairing link at; "" when none could.
  std::string PhoneBase() const;
  // A code as the pages show it: code, role, role_label, expires, until,
  // from (a day's code only) and url (while there is a phone base).
  base::Json ViewCode(const pairing::Code& c) const;
  // 409 {error, offline, phones_unreachable, fix}: no phone could open a
  // code's link now.
  void PhonesOffline(httpd::ResponseWriter& w) const;

  // ---- Login ----

  // True when an admin password is set or a policy user is an admin with a
  // password.
  bool AuthRequired() const;
  // Whether the pair is an administrator login (the admin password as user
  // "admin", or a policy admin user's password). Slow unless cached.
  bool CheckLogin(std::string_view user, std::string_view password);
  // How many verified logins the cache holds now (a plain admin password is
  // compared, never cached).
  size_t CachedLogins() const;

  // ---- Services for the handlers of every feature ----

  // Whether the console in use answers now, and in words why not
  // (reach.h); the session monitor's last probe and this computer's
  // networks. Without a monitor: "checking" with nothing to say.
  ConsoleReachView ConsoleReach();
  // The same from a given console status and networks; remembers an
  // answering console (RememberConsole).
  ConsoleReachView ConsoleReachOn(const monitor::Console& console, const std::vector<LocalNet>& nets);

  // Answers 503 {error, percent, reading} while the state cache's first
  // read is running and returns true; false when the caller may go on.
  bool StillReading(httpd::ResponseWriter& w, httpd::Request& r);

  // The app key of the live server.
  std::string CurrentAppKey() const;

  // ---- Phone pages (phone.h) ----

  // The console as the phone pages show it: the monitor's last probe
  // (answering until the first), and the state cache's read.
  PhoneConsole PhoneConsoleNow();
  // When the console does not answer: 503 {error, console} and true; else
  // false with nothing written.
  bool MixerAway(httpd::ResponseWriter& w);
  // Notes that the phone under key was seen now, with its trimmed name when
  // not blank; phones not seen for an hour are dropped. An empty key does
  // nothing.
  void PhoneSeen(std::string_view key, std::string_view name);
  struct SeenPhone {
    base::Time At{};
    std::string Name{};
  };
  // The phones seen within the last hour, by key.
  std::map<std::string, SeenPhone> PhonesSeen();
  // On the live server: the phones connected now (link phones seen within
  // 120 s, paired phones holding a stream), sorted by their words; their
  // number; and a link phone forgotten at once.
  std::vector<Connected> PhonesNow();
  int PhonesConnected();
  void ForgetPhone(std::string_view key);

  // The one throttle of failed tries per client address, shared by the
  // login, mix links, pairing claims and handoff links (5 within 60 s stop
  // an address). TryAllowed changes nothing; TryFailed counts one failure;
  // TryCounted checks and counts in one step (a guess that may be right,
  // such as a PIN), and TryForgiven takes back the count of a try that
  // turned out right.
  bool TryAllowed(const httpd::Request& r);
  void TryFailed(const httpd::Request& r);
  bool TryCounted(const httpd::Request& r);
  void TryForgiven(const httpd::Request& r);

  // When a write request was last forwarded to a planning show (a refused
  // one too); the zero time when none was since the start. The update
  // decision holds off while people plan.
  base::Time LastPlanningWrite() const;

  // What stands in the way of an install at that moment, in this order:
  // the rack locked, today's service running (else an event of the day),
  // a planning write within the last 20 minutes. Called under the update manager's lock: it never calls
  // the manager.
  std::vector<updates::Block> UpdateBlocks(base::Time at) const;
  // The no-update spans of the services and events planned around that
  // moment. Called
  // under the update manager's lock, like UpdateBlocks.
  std::vector<updates::Span> UpdateSpans(base::Time at) const;

  // On an alpha build, its version and build date ("YYYY-MM-DD", "" when
  // the version carries none); none on a beta or stable build.
  struct AlphaBannerRecord {
    std::string Version, Built;
  };
  std::optional<AlphaBannerRecord> AlphaBanner() const;

  // Whether the engine works on a virtual console now; a show's server asks
  // the live one.
  bool VirtualOn() const;
  // The virtual console in use and the real one it stands in for ("the real
  // console" when its name isn't known); none on the real console.
  struct VirtualBannerText {
    std::string Name, Real;
  };
  std::optional<VirtualBannerText> VirtualBanner() const;

  // The live server's lead alerts, and their view as the pages show it.
  AlertBox& Alerts();
  AlertsView AlertsNow();

  // The chosen edition id of the live server, "standard" when none.
  std::string CurrentEdition();
  // The current edition's stage-plot and crew words.
  PlotWords CurrentPlotWords();
  Crew CurrentCrew();

  // The live server's power region id as configured (ui.power_region) or
  // chosen since; read and set under the lock of the edition.
  std::string CurrentPowerRegion();
  void SetPowerRegion(std::string id);

  // "m" or "ft" (the default), as chosen on the live server.
  std::string CurrentUnits();
  // Changes the units (saved in ui.units) and answers; also the floorplan's
  // switch.
  void SetUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units);

  // The live server's room-QR switch, read and set under the lock of the
  // edition, so a page switching it never races a phone page reading it.
  bool RoomQROn();
  void SetRoomQR(bool on);

  // ---- Telemetry's callbacks (telemetry.cpp) ----

  // The install as telemetry describes it: this build's version, the
  // current edition and, while the monitor knows the console, its model
  // ("WING", "Compact" or "Rack") and firmware; the system left to the
  // client. Called under the telemetry client's lock, as is TelemetryCounts:
  // neither calls the client nor logs at error level.
  telemetry::Info TelemetryInfo();
  // The daily ping's counts: channels_in_use and phones_paired (0 when
  // unknown).
  std::map<std::string, int64_t> TelemetryCounts();
  // The names reports must not carry: those in the state cache, the band's
  // people, the contacts and the console's name. Called without the
  // client's lock.
  std::vector<std::string> TelemetryNames();

  // The Mac app's view (without the house-music plan's fields) and its state
  // file, of the live server.
  base::Json MacNow();
  std::string CurrentMacFile();
  // Records whether house music comes from the Mac and writes the state file.
  base::Error SetMacHouse(bool on);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovanel::admin
