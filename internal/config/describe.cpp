// The one description of the configuration record: field order, how each
// key is read, and which keys are secrets.

#include <map>
#include <set>
#include <string>
#include <utility>

#include "internal/config/config.h"
#include "internal/policy/yaml.h"
#include "internal/ratelimit/yaml.h"

namespace tovanel::config {

namespace {

using base::YamlCodec;
using base::YamlNode;
using base::YamlShape;

using SecretSet = std::set<std::string, std::less<>>;

// Secret keys by record shape, filled while the descriptions are built and
// kept with them.
using SecretsByShape = std::map<const YamlShape*, SecretSet>;

// A record description that also records its secrets.
template <class T>
class Describe {
 public:
  // The registry is held by reference and belongs to the caller, so a builder must not outlive the
  // map it was given. Here each builder is a temporary that ends with its own statement, after
  // Codec() has returned a value.
  Describe(SecretsByShape& secrets, std::string type_name) : rec_(std::move(type_name)), registry_(secrets) {}

  template <class F>
  Describe& Field(std::string key, F T::*member) {
    rec_.Field(std::move(key), member);
    return *this;
  }
  // For a member that needs a codec named outright: a nested record described here, or a whole
  // number read through IntYaml(). X may differ from F, as with the listeners, where the member is
  // a list and the codec describes one Listener.
  template <class F, class X>
  Describe& Field(std::string key, F T::*member, const YamlCodec<X>& codec) {
    rec_.Field(std::move(key), member, codec);
    return *this;
  }
  // A field whose value is a secret.
  template <class F>
  Describe& Secret(std::string key, F T::*member) {
    // The set takes a copy first because the next call moves the key away; in the other order an
    // emptied string could be registered as the secret.
    secrets_.insert(key);
    rec_.Field(std::move(key), member);
    return *this;
  }
  // A key the settings page may send in this record to set a secret, which
  // the file itself never holds.
  Describe& InputSecret(std::string key) {
    secrets_.insert(std::move(key));
    return *this;
  }

  // Ends the chain. The secrets are filed under the address of the finished codec's shape, so a
  // lookup works only with that very shape, not with another that has equal fields. Const covers
  // this builder alone: registry_ is a reference, so the map behind it can still be written.
  YamlCodec<T> Codec() const {
    YamlCodec<T> c = rec_;
    // A record without secrets gets no entry; SecretKeys() answers an absent shape with an empty
    // set, so callers see no difference.
    if (!secrets_.empty()) registry_[c.Shape().get()] = secrets_;
    return c;
  }

 private:
  base::YamlRecord<T> rec_;
  SecretsByShape& registry_;
  SecretSet secrets_;
};

// Whole numbers: 64 bits, named as the file's readers know them.
YamlCodec<int64_t> IntYaml() {
  return base::YamlCustom<int64_t>(
      "int", [](const YamlNode& n, int64_t& out) { return base::YamlReadInt(n, out, "int"); });
}

// Called twice by BuildConfigYaml(), for the live listeners and the planning ones, so both take
// the same keys. The map is passed along so that a key declared with Secret() here would be
// registered on each call.
YamlCodec<Listener> ListenerYaml(SecretsByShape& secrets) {
  return Describe<Listener>(secrets, "config.Listener")
      .Field("name", &Listener::Name)
      .Field("address", &Listener::Address)
      .Field("virtual_name", &Listener::VirtualName)
      .Field("allow", &Listener::Allow)
      .Field("default_role", &Listener::DefaultRole)
      .Field("role", &Listener::Role)
      .Field("on_deny", &Listener::OnDeny)
      .Field("rate_limit", &Listener::RateLimit, LimitYaml())
      .Field("reads", &Listener::Reads)
      .Field("osc_port", &Listener::OSCPort, IntYaml())
      .Field("native_port", &Listener::NativePort, IntYaml())
      .Codec();
}

YamlCodec<Subscription> SubscriptionYaml(SecretsByShape& secrets) {
  auto deliver = Describe<Deliver>(secrets, "config.Deliver")
                     .Field("osc", &Deliver::OSC)
                     .Field("webhook", &Deliver::Webhook)
                     .Codec();
  return Describe<Subscription>(secrets, "config.Subscription")
      .Field("name", &Subscription::Name)
      .Field("paths", &Subscription::Paths, PolicyListYaml())
      .Field("deliver", &Subscription::Deliver, deliver)
      .Field("format", &Subscription::Format)
      .Field("throttle_ms", &Subscription::ThrottleMs, IntYaml())
      .Codec();
}

// Works from the inside out: each section's codec is finished, and its secrets registered, before
// the root record takes it as a field. A new section needs both its own description and a Field()
// line in the root, or its key stays out of the root's shape.
YamlCodec<Config> BuildConfigYaml(SecretsByShape& secrets) {
  auto proxy = Describe<Proxy>(secrets, "config.Proxy")
                   .Field("name", &Proxy::Name)
                   .Field("answer_discovery", &Proxy::AnswerDiscovery)
                   .Field("native_idle_seconds", &Proxy::NativeIdleSeconds, IntYaml())
                   .Field("osc_quiet_grace_ms", &Proxy::OSCQuietGraceMs, IntYaml())
                   .Codec();
  auto log = Describe<Log>(secrets, "config.Log").Field("level", &Log::Level).Field("format", &Log::Format).Codec();
  auto console = Describe<Console>(secrets, "config.Console")
                     .Field("host", &Console::Host)
                     .Field("native_port", &Console::NativePort, IntYaml())
                     .Field("osc_port", &Console::OSCPort, IntYaml())
                     .Field("max_rate", &Console::MaxRate)
                     .Field("max_burst", &Console::MaxBurst, IntYaml())
                     .Codec();
  auto admin = Describe<Admin>(secrets, "config.Admin")
                   .Field("listen", &Admin::Listen)
                   .Secret("password", &Admin::Password)
                   .Codec();
  auto phones = Describe<Phones>(secrets, "config.Phones")
                    .Field("local", &Phones::Local)
                    .Field("listen", &Phones::Listen)
                    .Codec();
  auto web = Describe<Web>(secrets, "config.Web")
                 .Field("listen", &Web::Listen)
                 .Field("tls", &Web::TLS)
                 .Field("cert", &Web::Cert)
                 .Field("key", &Web::Key)
                 .Field("hosts", &Web::Hosts)
                 .Field("allow", &Web::Allow)
                 .Field("session_hours", &Web::SessionHours, IntYaml())
                 .Field("rate_limit", &Web::RateLimit, LimitYaml())
                 .Field("reads", &Web::Reads)
                 .Codec();
  auto state = Describe<State>(secrets, "config.State")
                   .Field("enabled", &State::Enabled)
                   .Field("refresh_minutes", &State::RefreshMinutes, IntYaml())
                   .Field("answer_max_age_seconds", &State::AnswerMaxAgeSeconds, IntYaml())
                   .Codec();
  auto assistant = Describe<Assistant>(secrets, "config.Assistant")
                       .Field("enabled", &Assistant::Enabled)
                       .Field("role", &Assistant::Role)
                       .Field("journal", &Assistant::Journal)
                       .Field("journal_entries", &Assistant::JournalEntries, IntYaml())
                       .Secret("anthropic_key", &Assistant::AnthropicKey)
                       .Field("model", &Assistant::Model)
                       .Codec();
  auto band = Describe<Band>(secrets, "config.Band").Field("file", &Band::File).Codec();
  auto meters = Describe<Meters>(secrets, "config.Meters")
                    .Field("enabled", &Meters::Enabled)
                    .Field("udp_port", &Meters::UDPPort, IntYaml())
                    .Codec();
  // Two of the seven keys are secrets, "key" and "proxy_password"; "proxy_user" stays ordinary.
  // SecretSection() is therefore false for "cloud", already at its first field, "url".
  auto cloud = Describe<Cloud>(secrets, "config.Cloud")
                   .Field("url", &Cloud::URL)
                   .Secret("key", &Cloud::Key)
                   .Field("tunnel", &Cloud::Tunnel)
                   .Field("cloudflared", &Cloud::Cloudflared)
                   .Field("proxy", &Cloud::Proxy)
                   .Field("proxy_user", &Cloud::ProxyUser)
                   .Secret("proxy_password", &Cloud::ProxyPassword)
                   .Codec();
  auto ui = Describe<UI>(secrets, "config.UI")
                .Field("edition", &UI::Edition)
                .Field("room_qr", &UI::RoomQR)
                .Field("units", &UI::Units)
                .Field("power_region", &UI::PowerRegion)
                .Codec();
  auto planning = Describe<Planning>(secrets, "config.Planning")
                      .Field("listeners", &Planning::Listeners, ListenerYaml(secrets))
                      .Codec();

  return Describe<Config>(secrets, "config.Config")
      .Field("proxy", &Config::Proxy, proxy)
      .Field("log", &Config::Log, log)
      .Field("console", &Config::Console, console)
      .Field("listeners", &Config::Listeners, ListenerYaml(secrets))
      .Field("connection_log", &Config::ConnectionLog)
      .Field("audit_log", &Config::AuditLog)
      .Field("logs_max_mb", &Config::LogsMaxMB)
      .Field("admin", &Config::Admin, admin)
      .Field("phones", &Config::Phones, phones)
      .Field("web", &Config::Web, web)
      .Field("state", &Config::State, state)
      .Field("assistant", &Config::Assistant, assistant)
      .Field("band", &Config::Band, band)
      .Field("meters", &Config::Meters, meters)
      .Field("cloud", &Config::Cloud, cloud)
      .Field("ui", &Config::UI, ui)
      .Field("planning", &Config::Planning, planning)
      .Field("subscriptions", &Config::Subscriptions, SubscriptionYaml(secrets))
      .Field("roles", &Config::Roles, RoleSpecYaml())
      .Field("users", &Config::Users, UserSpecYaml())
      .Codec();
}

}  // namespace

// The access policy's and rate limit's records are described once, by
// their own packages; the configuration only adds which keys are secrets.

const base::YamlCodec<policy::List>& PolicyListYaml() { return policy::ListYaml(); }

const base::YamlCodec<ratelimit::Limit>& LimitYaml() { return ratelimit::LimitYaml(); }

const base::YamlCodec<policy::RoleSpec>& RoleSpecYaml() { return policy::RoleSpecYaml(); }

const base::YamlCodec<policy::UserSpec>& UserSpecYaml() { return policy::UserSpecYaml(); }

namespace {

// The configuration's description and the secrets of its records.
struct Described {
  // Codec and map are kept together because the map's keys are bare addresses that own nothing: an
  // entry means something only while its shape lives.
  YamlCodec<Config> codec;
  SecretsByShape secrets;
};

// Starts with an empty map that BuildConfigYaml() fills as each record is finished, then adds the
// login entry by hand, because that record is described in the policy package and does not pass
// through Describe.
Described DescribeConfig() {
  SecretsByShape secrets;
  YamlCodec<Config> codec = BuildConfigYaml(secrets);
  // A user's login holds a password hash, and the settings page may send a
  // new password in its place.
  secrets[policy::UserLoginYaml().Shape().get()] = SecretSet{"password_hash", "password"};
  return Described{std::move(codec), std::move(secrets)};
}

// The first call builds everything and later calls share it; the language runs that build once
// even with several threads. Shape addresses then stay the same for the rest of the run, which the
// lookup in SecretKeys() depends on.
const Described& Descriptions() {
  static const Described d = DescribeConfig();
  return d;
}

}  // namespace

const base::YamlCodec<Config>& ConfigYaml() { return Descriptions().codec; }

// Looks the shape up by address. Null and a shape with no registered secrets both give the empty
// set, so callers need no check of their own. Both possible results are static objects, so the
// returned reference does not dangle.
const std::set<std::string, std::less<>>& SecretKeys(const base::YamlShape* shape) {
  static const SecretSet none;
  if (shape == nullptr) return none;
  const SecretsByShape& secrets = Descriptions().secrets;
  auto it = secrets.find(shape);
  return it == secrets.end() ? none : it->second;
}

// Whether the section under this key holds nothing but secrets. True needs a record with that
// field, whose value is itself a record with at least one field, each of them in its secret set.
// From the root shape, "admin" gives false: its set is {"password"}, and its first field,
// "listen", is not in it.
bool SecretSection(const base::YamlShape* shape, std::string_view key) {
  if (shape == nullptr || shape->kind != YamlShape::Kind::kRecord) return false;
  int i = shape->FieldIndex(key);
  if (i < 0) return false;
  const YamlShape* child = shape->fields[static_cast<size_t>(i)].second.get();
  // Without the check for no fields, an empty record would skip the loop below and count as all
  // secret.
  if (child == nullptr || child->kind != YamlShape::Kind::kRecord || child->fields.empty()) return false;
  const SecretSet& secrets = SecretKeys(child);
  for (const auto& [k, s] : child->fields) {
    if (!secrets.contains(k)) return false;
  }
  return true;
}

}  // namespace tovanel::config
