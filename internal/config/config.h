#pragma once
// The engine's configuration file (config.yaml) as one record.
//
//   auto cfg = config::Load("config.yaml");   // read, strict decode, defaults, checks
//   if (!cfg) { print cfg.error().Message(); exit 2; }
//   for (const auto& l : cfg->Listeners) if (l.Allows(client)) ...
//
// The record is described once (ConfigYaml): that description drives the
// strict decoder, the key order of files the settings editor writes, the
// key paths of the validation messages and which values are secrets. A
// record is made fresh by every Parse and is read-only afterwards, so it may
// be shared between threads once returned.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/policy/policy.h"
#include "internal/policy/prefix.h"
#include "internal/ratelimit/ratelimit.h"

namespace tovanel::config {

// ---- The cloud service (build settings) ----

// The cloud service's host name, its web origin and the WebSocket endpoint
// that an empty cloud.url takes when cloud.key is set. They agree with each
// other; a build for another service changes all three here.
inline constexpr std::string_view kCloudHost = "cloud.tovanel.app";
inline constexpr std::string_view kCloudOrigin = "https://cloud.tovanel.app";
inline constexpr std::string_view kCloudConnectURL = "wss://cloud.tovanel.app/connect";
// The service's public web domain, as texts shown to people name it (the
// talent library's source line and its "kept here" status).
inline constexpr std::string_view kCloudWebDomain = "tovanel.app";

// ---- Sections ----

// proxy: the engine's identity toward apps.
struct Proxy {
  std::string Name;                     // name
  std::optional<bool> AnswerDiscovery;  // answer_discovery
  // native_idle_seconds: a native (editor) session with no traffic for this
  // long gives its place to a newcomer when the relay is full; 0: 10.
  int64_t NativeIdleSeconds = 0;
  // osc_quiet_grace_ms: an OSC session with no traffic for this long gives
  // its slot to a newcomer from its own address once that address holds its
  // whole share of the slots; 0: 1000.
  int64_t OSCQuietGraceMs = 0;

  // Whether the engine answers console discovery (absent counts as on).
  bool Answers() const { return !AnswerDiscovery.has_value() || *AnswerDiscovery; }
  // native_idle_seconds when above 0, else 10 seconds.
  base::Duration NativeIdle() const;
  // osc_quiet_grace_ms when above 0, else 1 second.
  base::Duration OSCQuietGrace() const;
};

// log: logging.
struct Log {
  std::string Level;   // level: debug, info, warn, error
  std::string Format;  // format: text, json
};

// console: the console the engine relays to.
struct Console {
  std::string Host;        // host
  int64_t NativePort = 0;  // native_port
  int64_t OSCPort = 0;     // osc_port
  double MaxRate = 0;      // max_rate
  int64_t MaxBurst = 0;    // max_burst
};

// One live or planning listener.
struct Listener {
  std::string Name;                // name
  std::string Address;             // address
  std::string VirtualName;         // virtual_name
  std::vector<std::string> Allow;  // allow
  std::string DefaultRole;         // default_role
  std::string Role;                // role (the older name of default_role)
  std::string OnDeny;              // on_deny: error or drop
  ratelimit::Limit RateLimit;      // rate_limit
  std::string Reads;               // reads: console or cache
  int64_t OSCPort = 0;             // osc_port (planning listeners)
  int64_t NativePort = 0;          // native_port (planning listeners)

  // The parsed address (not valid before validation, nor when the address
  // is refused or a wildcard).
  base::Endpoint Addr() const { return addr_; }
  // The parsed allow entries, in order.
  const std::vector<policy::Prefix>& AllowPrefixes() const { return allow_; }

  // Whether a client at addr may use the listener: addr (unmapped) lies in
  // one of the allow entries. An empty list admits nobody.
  bool Allows(const base::Endpoint& addr) const;
  // Whether the listener's address is a public one (global unicast, not
  // private, not in the shared range 100.64.0.0/10).
  bool Public() const;

 private:
  friend class Validator;
  base::Endpoint addr_;
  std::vector<policy::Prefix> allow_;
};

// admin: the admin pages and web API.
struct Admin {
  std::string Listen;  // listen: ip:port or "off"
  // password: the shared admin password, as written or as an Argon2id hash
  // ("$argon2id$..."). Secret.
  std::string Password;

  bool Enabled() const { return Listen != "off"; }
  // Whether a password is set.
  bool HasPassword() const { return !Password.empty(); }
  // Whether the given password is the admin password: verified against the
  // hash when the setting is one (slow: one Argon2id derivation through the
  // gate), else compared in constant time. False when no password is set.
  bool CheckPassword(std::string_view given, auth::MemoryGate& gate) const;
};

// The prefix that marks admin.password as a hash.
inline constexpr std::string_view kHashPrefix = "$argon2id$";

// phones: the phone pages listener.
struct Phones {
  std::optional<bool> Local;  // local
  std::string Listen;         // listen

  bool LocalOn() const { return !Local.has_value() || *Local; }
};

// web: the HTTPS login and WebSocket API for apps.
struct Web {
  std::string Listen;              // listen
  std::optional<bool> TLS;         // tls
  std::string Cert;                // cert
  std::string Key;                 // key
  std::vector<std::string> Hosts;  // hosts
  std::vector<std::string> Allow;  // allow
  int64_t SessionHours = 0;        // session_hours
  ratelimit::Limit RateLimit;      // rate_limit
  std::string Reads;               // reads

  bool Enabled() const { return !Listen.empty() && Listen != "off"; }
  bool UseTLS() const { return !TLS.has_value() || *TLS; }
  // Whether a client at addr may use the web API: any address when allow is
  // empty, else one in an allow entry.
  bool Allows(const base::Endpoint& addr) const;
  const std::vector<policy::Prefix>& AllowPrefixes() const { return allow_; }

 private:
  friend class Validator;
  std::vector<policy::Prefix> allow_;
};

// state: the engine's copy of the console's settings.
struct State {
  std::optional<bool> Enabled;            // enabled
  std::optional<int64_t> RefreshMinutes;  // refresh_minutes
  int64_t AnswerMaxAgeSeconds = 0;        // answer_max_age_seconds

  bool On() const { return !Enabled.has_value() || *Enabled; }
  // 10 minutes when refresh_minutes is absent; 0 means no periodic re-read.
  base::Duration Refresh() const;
  // answer_max_age_seconds when above 0, else 30 seconds.
  base::Duration AnswerMaxAge() const;
};

// assistant: the change service, its undo journal and the AI tools.
struct Assistant {
  std::optional<bool> Enabled;  // enabled
  std::string Role;             // role
  std::string Journal;          // journal
  // journal_entries: the newest entries the journal keeps for undo and
  // redo; older ones move to <journal>.1. 0: 3000.
  int64_t JournalEntries = 0;
  std::string AnthropicKey;  // anthropic_key (secret)
  std::string Model;         // model

  bool On() const { return !Enabled.has_value() || *Enabled; }
  // journal_entries when above 0, else 3000.
  size_t JournalWindow() const;
};

// band: the band file.
struct Band {
  std::string File;  // file: absolute, or relative to the configuration file's folder
};

// meters: live meters.
struct Meters {
  std::optional<bool> Enabled;  // enabled
  int64_t UDPPort = 0;          // udp_port

  bool On() const { return !Enabled.has_value() || *Enabled; }
};

// cloud: the makers' cloud service and the outbound proxy.
struct Cloud {
  std::string URL;            // url
  std::string Key;            // key (secret)
  bool Tunnel = false;        // tunnel
  std::string Cloudflared;    // cloudflared
  std::string Proxy;          // proxy: host:port
  std::string ProxyUser;      // proxy_user
  std::string ProxyPassword;  // proxy_password (secret)
};

// ui: choices of the web application.
struct UI {
  std::string Edition;      // edition
  bool RoomQR = false;      // room_qr
  std::string Units;        // units: ft or m
  std::string PowerRegion;  // power_region: us, uk, eu or au
};

// planning: listeners for planning sessions.
struct Planning {
  std::vector<Listener> Listeners;  // listeners
};

// One change delivery to another system.
struct Deliver {
  std::string OSC;      // osc: host:port
  std::string Webhook;  // webhook: an http or https URL
};

struct Subscription {
  std::string Name;         // name
  policy::List Paths;       // paths
  config::Deliver Deliver;  // deliver
  std::string Format;       // format: full or compact
  int64_t ThrottleMs = 0;   // throttle_ms
};

// ---- The record ----

struct Config {
  config::Proxy Proxy;                            // proxy
  config::Log Log;                                // log
  config::Console Console;                        // console
  std::vector<Listener> Listeners;                // listeners
  std::string ConnectionLog;                      // connection_log
  std::string AuditLog;                           // audit_log
  int64_t LogsMaxMB = 0;                          // logs_max_mb: each of the two logs with its older files; 0: 256
  config::Admin Admin;                            // admin
  config::Phones Phones;                          // phones
  config::Web Web;                                // web
  config::State State;                            // state
  config::Assistant Assistant;                    // assistant
  config::Band Band;                              // band
  config::Meters Meters;                          // meters
  config::Cloud Cloud;                            // cloud
  config::UI UI;                                  // ui
  config::Planning Planning;                      // planning
  std::vector<Subscription> Subscriptions;        // subscriptions
  std::map<std::string, policy::RoleSpec> Roles;  // roles
  std::vector<policy::UserSpec> Users;            // users

  // The path given to Load; empty for a record made by Parse alone.
  const std::string& Path() const { return path_; }
  // The compiled access policy (absent when it did not compile).
  std::shared_ptr<const policy::Policy> Policy() const { return policy_; }

  // A path from the file: as it is when absolute or when the record was not
  // loaded from a file, else joined to the configuration file's folder.
  std::string Resolve(std::string_view p) const;
  // The data directory: the folder of assistant.journal ("." when the
  // journal has none). Every store of a run lies in it.
  std::string DataDir() const;

  // Fills in the defaults of empty values (Parse calls it).
  void applyDefaults();
  // Checks the whole record; one line per fault (Parse calls it).
  base::Error validate();

 private:
  friend class Validator;
  friend base::Result<Config> Load(const std::string& path);
  std::shared_ptr<const policy::Policy> policy_;
  std::string path_;
};

// Reads, decodes, completes and checks the file. Every error names the file
// and, where the file has it, the line of the setting each fault is about,
// in a person's words: "config.yaml line 19: admn isn't a setting Tovanel
// knows: did you mean admin?", "config.yaml line 16: listeners[0].allow
// \"127.0.0.0/33\": the number after the / goes from 0 to 32 …", one line
// per fault; the error Parse gave stays its cause. On success the record
// remembers path, and a relative assistant.journal is taken relative to
// the file's folder (so the data directory does not depend on the working
// directory the engine was started in).
base::Result<Config> Load(const std::string& path);

// A decoding problem of the file in the configuration's words: a key it
// does not know is said to be no setting, with the one it most likely
// meant; anything else as the decoder says it. Without the line.
std::string ProblemWords(const base::YamlProblem& p);

// Decodes the bytes strictly ("config: " and the decoder's message on a
// decode error), fills in the defaults and validates (every fault, one per
// line, unprefixed).
base::Result<Config> Parse(std::string_view bytes);

// What a check of the file at path answers: the exit code and the texts for
// standard output and standard error.
struct CheckResult {
  int Code = 0;
  std::string Stdout;
  std::string Stderr;
};
// The file itself: 2 and every fault when it doesn't load, 0 and
// "path: OK (N listener(s))" when it does.
CheckResult CheckFile(const std::string& path);
// What "tovanel-engine -check -config path" answers: CheckFile, then what a
// start on the file needs of this computer (TryStart): 1 and its problems
// when a start here would fail.
CheckResult CheckStart(const std::string& path);

// ---- What a run takes on this computer ----

// One address and port a run listens on, under the setting that names it.
struct Place {
  std::string Key;        // the setting: "admin.listen", "listeners[0].address"
  std::string Written;    // its value as the file has it
  std::string PortWords;  // a listener's port in words: "the OSC port 2223 (console.osc_port)"; "" for ip:port
  base::Endpoint At;
  bool TCP = true;
  bool Needed = true;  // the run ends without it (the phone pages only warn)
};

// The places a run on the checked record c listens on: the admin pages,
// the phone pages, the web API and each live listener's two relays.
std::vector<Place> Places(const Config& c);

// Tries on this computer what a run on the checked record c will need:
// each address is one of this computer's and each port free, none taken by
// two settings. held is what the running engine listens on now (Places of
// its record): a place it holds is not tried, and a port it holds counts as
// free, since a restart lets go of it first. neededOnly: only the places
// the run ends without. One line per problem in the checks' form, each
// beginning with its setting ("admin.listen \"192.0.2.7:8089\": 192.0.2.7
// is no address of this computer ..."); none when everything would open.
base::Error TryPlaces(const Config& c, const std::vector<Place>& held = {}, bool neededOnly = false);

// What a start on the checked record c needs of this computer: TryPlaces of
// the places a run can't do without, each problem said with the line of the
// file it was loaded from ("path line 9: listeners[1].address ..."). The
// command line's check and the engine's first start both say it, before a
// run meets the system's own words for the same fault.
base::Error TryStart(const Config& c);

// ---- The description ----

// The description of the record: the strict decoder, and the shape whose key
// order saved files follow.
const base::YamlCodec<Config>& ConfigYaml();
// Descriptions of the access policy's and rate limit's records as the
// configuration file holds them.
const base::YamlCodec<policy::List>& PolicyListYaml();
const base::YamlCodec<policy::RoleSpec>& RoleSpecYaml();
const base::YamlCodec<policy::UserSpec>& UserSpecYaml();
const base::YamlCodec<ratelimit::Limit>& LimitYaml();

// The keys of a record (by its shape in ConfigYaml) that hold secrets: they
// are masked when shown and never logged. Besides record fields, a record
// may name a key the page sends but the file never holds (a user's new
// login.password). Empty for shapes without secrets.
const std::set<std::string, std::less<>>& SecretKeys(const base::YamlShape* shape);
// Whether the whole value under key of this record is secret: a record all
// of whose fields are secrets (a user's login).
bool SecretSection(const base::YamlShape* shape, std::string_view key);

// ---- Editions ----

struct EditionInfo {
  std::string ID;      // id
  std::string Name;    // name
  std::string For;     // for
  std::string Theme;   // theme
  bool Ready = false;  // ready
};
void to_json(base::Json& j, const EditionInfo& e);

// The editions, in the order every list uses.
const std::vector<EditionInfo>& EditionList();
// Whether key is exactly one of the ready editions' ids.
bool ValidEdition(std::string_view key);
// The first row with that id (ready or not), and whether there is one.
std::pair<EditionInfo, bool> EditionByID(std::string_view key);
// The ready ids as words: "standard, church, events, theater, venue or festival".
std::string EditionChoices();
// The same for any table.
std::string EditionChoicesOf(const std::vector<EditionInfo>& list);

}  // namespace tovanel::config
