// Checking the whole record: every fault at once, one line each, each line
// starting with the key path of the value it is about.

#include <cctype>
#include <set>

#include "internal/auth/password.h"
#include "internal/config/config.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::config {

namespace {

using base::Quote;

// A numeric ip:port: four dotted numbers or a bracketed IPv6 address, a
// colon and a decimal port. Host names are refused.
std::optional<base::Endpoint> ParseIPPort(std::string_view text) {
  auto hp = base::SplitHostPort(text);
  if (!hp || hp->host.empty()) return std::nullopt;
  // The brackets are noted from the original text, because the later comparison needs to know how
  // the address was written, not only what it is.
  bool bracketed = !text.empty() && text.front() == '[';
  auto port = base::ParsePort(hp->port);
  if (!port) return std::nullopt;
  auto e = base::Endpoint::FromAddress(hp->host, *port);
  if (!e || e->IsV4() == bracketed) return std::nullopt;
  return *e;
}

// A numeric IP address, without brackets or port.
std::optional<base::Endpoint> ParseIP(std::string_view text) {
  if (text.empty() || text.front() == '[') return std::nullopt;
  // Port 0 is a filler. Callers use only the address, and a listener's real ports are joined to it
  // later through PairText.
  auto e = base::Endpoint::FromAddress(text, 0);
  if (!e) return std::nullopt;
  return *e;
}

// A host name as the network's names are written (labels of letters,
// digits and hyphens joined by dots, none beginning or ending with a hyphen,
// at most 63 each and 253 in all, the last not a number) or a numeric IP
// address.
bool HostOrAddress(std::string_view text) {
  if (ParseIP(text)) return true;
  // One closing dot is accepted, so "wing.local." passes as "wing.local". It goes before the
  // length test and so does not count towards the 253. A second one stays in the text and is
  // refused at the end of the loop.
  if (text.ends_with('.')) text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  while (!text.empty()) {
    const size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    // The emptiness test must come first, since front() and back() are undefined on an empty view.
    // An empty label comes from a leading dot or from two dots in a row.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
      // The cast is needed because std::isalnum is undefined for negative values, which a plain
      // char can hold for bytes above 127.
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return false;
    }
    last = label;
    // Without a dot the whole rest is taken. npos + 1 would wrap to 0, nothing would be removed
    // and the loop would never end.
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    // Text that runs out right after a dot had a dot as its last character. The loop would
    // otherwise end here and accept it.
    if (dot != std::string_view::npos && text.empty()) return false;
  }
  // 192.168.1.300 is a mistyped address, never a name.
  return last.find_first_not_of("0123456789") != std::string_view::npos;
}

std::string PairText(const base::Endpoint& addr, int64_t port) {
  return base::JoinHostPort(addr.Address(), std::to_string(port));
}

}  // namespace

// Checks one Config and fills in what can be derived from it: the compiled policy, each listener's
// parsed address and allow list, the web allow list, and defaults for empty reads and format
// values. The order inside Run matters. The policy is compiled first because the login counts and
// role lookups depend on it, and live listeners come before planning ones, which must not reuse
// their address and port pairs.
class Validator {
 public:
  explicit Validator(Config& c) : c_(c) {}

  // Meant to be called once per object: the counters and sets only grow, and the collected errors
  // are moved out at the end. A failed check adds its message and the run goes on, so later checks
  // must cope with values that earlier ones refused.
  base::Error Run() {
    Config& c = c_;
    const std::string& level = c.Log.Level;
    if (level != "debug" && level != "info" && level != "warn" && level != "error") {
      Add(fmt::format("log.level {}: must be debug, info, warn or error", Quote(level)));
    }
    if (c.Log.Format != "text" && c.Log.Format != "json") {
      Add(fmt::format("log.format {}: must be text or json", Quote(c.Log.Format)));
    }
    if (!c.Cloud.Proxy.empty()) {
      if (auto u = proxyenv::ParseAddress(c.Cloud.Proxy); !u) {
        // The address is shown without any login written into it.
        Add(fmt::format("cloud.proxy {}: {}", Quote(proxyenv::Redact(c.Cloud.Proxy)), u.error().Message()));
      }
    }
    // Only a password without a user is refused; a user without a password passes.
    if (!c.Cloud.ProxyPassword.empty() && c.Cloud.ProxyUser.empty()) {
      Add("cloud.proxy_password: the proxy's user name goes with it (cloud.proxy_user)");
    }
    const std::string& region = c.UI.PowerRegion;
    if (!region.empty() && region != "us" && region != "uk" && region != "eu" && region != "au") {
      Add(fmt::format("ui.power_region {}: must be us, uk, eu or au", Quote(region)));
    }
    if (!c.UI.Edition.empty() && !ValidEdition(c.UI.Edition)) {
      Add(fmt::format("ui.edition {}: must be {}", Quote(c.UI.Edition), EditionChoices()));
    }
    if (!c.UI.Units.empty() && c.UI.Units != "ft" && c.UI.Units != "m") {
      Add(fmt::format("ui.units {}: must be ft (feet) or m (meters)", Quote(c.UI.Units)));
    }
    if (c.Console.Host.empty()) {
      Add("console.host is required");
    } else if (!HostOrAddress(c.Console.Host)) {
      Add(fmt::format("console.host {}: give the console's address, such as 192.168.1.20, or its name on the "
                      "network, such as wing.local",
                      Quote(c.Console.Host)));
    }
    Port("console.native_port", c.Console.NativePort);
    Port("console.osc_port", c.Console.OSCPort);

    // On success the policy is kept in the config and its users are counted for the admin and web
    // checks. On failure any earlier policy is dropped, and the role lookups further down are
    // skipped, since there is nothing to look the names up in.
    if (auto pol = policy::Compile(c.Roles, c.Users)) {
      c.policy_ = *pol;
      for (const auto& u : c.policy_->Users()) {
        if (!u.CanLogin()) continue;
        ++logins_;
        if (u.Admin) ++adminLogins_;
      }
    } else {
      c.policy_.reset();
      errs_.push_back(pol.error());
    }

    std::optional<base::Endpoint> admin;
    if (c.Admin.Enabled()) {
      // This stays empty when the admin address is switched off or does not parse, and the phones
      // check then has no port to compare with.
      admin = ParseIPPort(c.Admin.Listen);
      if (!admin) {
        Add(fmt::format("admin.listen {}: want ip:port (or \"off\")", Quote(c.Admin.Listen)));
      } else if (!policy::Unmap(*admin).IsLoopback() && c.Admin.Password.empty() && adminLogins_ == 0) {
        Add(fmt::format(
            "admin.password (or a user with admin: true and a login) is required when admin.listen ({}) is not a "
            "loopback address",
            c.Admin.Listen));
      }
    }
    // The password may be kept as a hash; one that does not read would lock
    // every administrator out.
    if (base::HasPrefix(c.Admin.Password, kHashPrefix)) {
      // This sits outside the Enabled() block, so a malformed hash is reported even while the
      // admin address is off. A value without the prefix is not parsed.
      if (auto h = auth::ParseHash(c.Admin.Password); !h) Add("admin.password: " + h.error().Message());
    }
    if (c.Phones.LocalOn()) {
      auto phones = ParseIPPort(c.Phones.Listen);
      if (!phones) {
        Add(fmt::format("phones.listen {}: want ip:port", Quote(c.Phones.Listen)));
      } else if (admin && admin->Port() == phones->Port()) {
        Add(fmt::format("phones.listen ({}) needs a port of its own: admin.listen has {}", c.Phones.Listen,
                        admin->Port()));
      }
    }
    if (c.Console.MaxRate < 0 || c.Console.MaxBurst < 0) {
      Add("console.max_rate and max_burst must be 0 (no limit) or more");
    }
    if (c.Assistant.On()) {
      if (!c.State.On()) {
        Add("assistant needs the state cache (state.enabled); set assistant.enabled: false to run without it");
      }
      if (c.policy_ && !c.policy_->Role(c.Assistant.Role)) {
        Add(fmt::format("assistant.role {}: not a built-in (operator, observer) or configured role",
                        Quote(c.Assistant.Role)));
      }
    }
    Reads("web", c.Web.Reads);
    if (c.Web.RateLimit.PerSec < 0 || c.Web.RateLimit.Burst < 0) {
      Add("web.rate_limit values must be 0 (no limit) or more");
    }
    Subscriptions();
    // 0 is accepted as the request for the default, so the refused values are the negative ones
    // and 1. The journal_entries check below works the same way, refusing 1 to 9.
    if (c.LogsMaxMB < 0 || (c.LogsMaxMB > 0 && c.LogsMaxMB < 2)) {
      Add(fmt::format("logs_max_mb {}: must be 0 (256) or at least 2", c.LogsMaxMB));
    }
    if (c.Proxy.NativeIdleSeconds < 0) {
      Add(fmt::format("proxy.native_idle_seconds {}: must be 0 (10) or more", c.Proxy.NativeIdleSeconds));
    }
    if (c.Proxy.OSCQuietGraceMs < 0) {
      Add(fmt::format("proxy.osc_quiet_grace_ms {}: must be 0 (1000) or more", c.Proxy.OSCQuietGraceMs));
    }
    if (c.Assistant.JournalEntries < 0 || (c.Assistant.JournalEntries > 0 && c.Assistant.JournalEntries < 10)) {
      Add(fmt::format("assistant.journal_entries {}: must be 0 (3000) or at least 10", c.Assistant.JournalEntries));
    }
    // An unset value is skipped, which keeps it distinct from an explicit 0.
    if (c.State.RefreshMinutes && *c.State.RefreshMinutes < 0) {
      Add(fmt::format("state.refresh_minutes {}: must be 0 (only at startup) or more", *c.State.RefreshMinutes));
    }
    // Has to follow the policy step, because it reads logins_.
    if (c.Web.Enabled()) WebAPI();

    // Planning listeners do not count towards this.
    if (c.Listeners.empty()) Add("at least one listener is required");
    for (size_t i = 0; i < c.Listeners.size(); ++i) {
      Listener& l = c.Listeners[i];
      std::string where = fmt::format("listeners[{}]", i);
      validateListener(where, l);
      if (l.OSCPort != 0 || l.NativePort != 0) {
        Add(fmt::format("{}: osc_port and native_port are for planning listeners; a live listener uses the console's",
                        where));
      }
    }
    // Runs after all live listeners are checked, because validateListener is what sets addr_. Each
    // valid address takes two pairs, one for each console port.
    for (const auto& l : c.Listeners) {
      if (!l.addr_.IsValid()) continue;
      taken_.insert(PairText(l.addr_, c.Console.OSCPort));
      taken_.insert(PairText(l.addr_, c.Console.NativePort));
    }
    for (size_t i = 0; i < c.Planning.Listeners.size(); ++i) {
      Listener& l = c.Planning.Listeners[i];
      std::string where = fmt::format("planning.listeners[{}]", i);
      validateListener(where, l);
      Port(where + ".osc_port", l.OSCPort);
      Port(where + ".native_port", l.NativePort);
      // An address that was refused has already been reported and was left invalid, so it takes no
      // part in the clash test.
      if (!l.addr_.IsValid()) continue;
      for (int64_t port : {l.OSCPort, l.NativePort}) {
        std::string pair = PairText(l.addr_, port);
        // Each pair is entered before the next is tested, so this finds clashes with live
        // listeners, with earlier planning listeners and between one listener's own two ports:
        // 5000 for both is reported on the second pass.
        if (taken_.contains(pair)) {
          Add(fmt::format("{}: {} is already another listener's: give each planning listener its own address or ports",
                          where, pair));
        }
        taken_.insert(pair);
      }
    }
    return base::Join(std::move(errs_));
  }

  // The checks of one live or planning listener.
  void validateListener(const std::string& where, Listener& l) {
    // Names are shared between live and planning listeners through names_. Empty ones are never
    // entered, so two nameless listeners are each told that a name is required, not that they are
    // duplicates.
    if (l.Name.empty()) {
      Add(where + ".name is required");
    } else if (names_.contains(l.Name)) {
      Add(fmt::format("{}.name {}: duplicate", where, Quote(l.Name)));
    }
    if (!l.Name.empty()) names_.insert(l.Name);

    // Reset first, so that a refused address leaves an invalid endpoint and not one from an
    // earlier validation. The loops in Run rely on this to skip it.
    l.addr_ = base::Endpoint();
    if (auto ip = ParseIP(l.Address); !ip) {
      Add(fmt::format("{}.address {}: not an IP address", where, Quote(l.Address)));
    } else if (ip->IsUnspecified()) {
      Add(fmt::format("{}.address {}: use a specific interface IP, not a wildcard", where, Quote(l.Address)));
    } else {
      l.addr_ = *ip;
    }
    // The old key is tolerated only when it repeats default_role; the lookup below uses
    // default_role alone.
    if (!l.Role.empty() && l.Role != l.DefaultRole) {
      Add(fmt::format("{}: role {} and default_role {} disagree (role is the old name; use default_role)", where,
                      Quote(l.Role), Quote(l.DefaultRole)));
    }
    if (c_.policy_ && !c_.policy_->Role(l.DefaultRole)) {
      Add(fmt::format("{}.default_role {}: not a built-in (operator, observer) or configured role", where,
                      Quote(l.DefaultRole)));
    }
    Reads(where, l.Reads);
    if (l.RateLimit.PerSec < 0 || l.RateLimit.Burst < 0) Add(where + ".rate_limit values must be 0 (no limit) or more");
    if (l.OnDeny != "error" && l.OnDeny != "drop") {
      Add(fmt::format("{}.on_deny {}: must be error or drop", where, Quote(l.OnDeny)));
    }
    if (l.VirtualName.find(',') != std::string::npos) {
      Add(fmt::format("{}.virtual_name {}: must not contain a comma (it's part of the WING? reply)", where,
                      Quote(l.VirtualName)));
    }
    // Rebuilt from the text entries each time, so validating the same config again does not double
    // the list. Entries that fail to parse are reported and left out.
    l.allow_.clear();
    for (const auto& entry : l.Allow) {
      if (auto p = policy::ParsePrefix(entry)) {
        l.allow_.push_back(*p);
      } else {
        Add(fmt::format("{}.allow {}: {}", where, Quote(entry), p.error().Message()));
      }
    }
  }

 private:
  void Add(std::string msg) { errs_.push_back(base::NewError(std::move(msg))); }

  // Takes the full 64-bit value, so that 70000 or -1 arrives here unchanged and can be reported as
  // written.
  void Port(const std::string& key, int64_t v) {
    if (v < 1 || v > 65535) Add(fmt::format("{} {}: must be 1-65535", key, v));
  }

  // Takes the value by reference because an empty one is replaced by "console" in the config
  // itself. The cache setting is refused while the state cache is off.
  void Reads(const std::string& where, std::string& reads) {
    if (reads.empty()) reads = "console";
    if (reads != "console" && reads != "cache") {
      Add(fmt::format("{}.reads {}: must be console or cache", where, Quote(reads)));
    } else if (reads == "cache" && !c_.State.On()) {
      Add(where + ".reads: cache needs the state cache (state.enabled)");
    }
  }

  void Subscriptions() {
    // A set of its own, so a subscription may share its name with a listener.
    std::set<std::string, std::less<>> names;
    for (size_t i = 0; i < c_.Subscriptions.size(); ++i) {
      Subscription& s = c_.Subscriptions[i];
      std::string where = fmt::format("subscriptions[{}]", i);
      if (s.Name.empty()) {
        Add(where + ".name is required");
      } else if (names.contains(s.Name)) {
        Add(fmt::format("{}.name {}: duplicate", where, Quote(s.Name)));
      }
      if (!s.Name.empty()) names.insert(s.Name);
      if (s.Paths.empty()) {
        Add(where + ".paths is required");
      } else {
        for (const auto& p : s.Paths) {
          if (auto g = policy::ParseGlob(p); !g) Add(fmt::format("{}.paths: {}", where, g.error().Message()));
        }
      }
      const Deliver& d = s.Deliver;
      // Equal emptiness covers both faults: neither target given (true == true) and both given
      // (false == false). Past this test exactly one is set, which the branches below rely on.
      if (d.OSC.empty() == d.Webhook.empty()) {
        Add(where + ".deliver needs exactly one of osc or webhook");
      } else if (!d.OSC.empty()) {
        auto hp = base::SplitHostPort(d.OSC);
        // Unlike the listen addresses, this may be a host name, so the text is split but not
        // parsed as an IP address.
        if (!hp || hp->port.empty()) Add(fmt::format("{}.deliver.osc {}: want host:port", where, Quote(d.OSC)));
      } else {
        auto u = proxyenv::ParseURL(d.Webhook);
        if (!u || (u->Scheme != "http" && u->Scheme != "https") || u->Host.empty()) {
          Add(fmt::format("{}.deliver.webhook {}: want an http or https URL", where, Quote(d.Webhook)));
        }
      }
      // The default is written back to the config before the check, so an empty format is never
      // reported.
      if (s.Format.empty()) s.Format = "full";
      if (s.Format != "full" && s.Format != "compact") {
        Add(fmt::format("{}.format {}: must be full or compact", where, Quote(s.Format)));
      }
      if (s.ThrottleMs < 0) Add(fmt::format("{}.throttle_ms {}: must be 0 or more", where, s.ThrottleMs));
    }
  }

  void WebAPI() {
    Web& w = c_.Web;
    if (auto at = ParseIPPort(w.Listen); !at) {
      Add(fmt::format("web.listen {}: want ip:port (or \"off\")", Quote(w.Listen)));
    } else if (!policy::Unmap(*at).IsLoopback() && !w.UseTLS()) {
      Add(fmt::format("web.tls: false is only allowed on a loopback address, not {}", w.Listen));
    }
    // Counts every user in the policy who can log in, administrator or not.
    if (logins_ == 0) {
      Add("web is enabled but no user has login.password_hash (make one with tovanel-engine -hash-password)");
    }
    w.allow_.clear();
    for (const auto& entry : w.Allow) {
      if (auto p = policy::ParsePrefix(entry)) {
        w.allow_.push_back(*p);
      } else {
        Add(fmt::format("web.allow {}: {}", Quote(entry), p.error().Message()));
      }
    }
    if (w.SessionHours < 1) Add(fmt::format("web.session_hours {}: must be at least 1", w.SessionHours));
  }

  // A reference, not a copy: the derived values and defaults land in the caller's config, which
  // must outlive this object.
  Config& c_;
  std::vector<base::Error> errs_;
  std::set<std::string, std::less<>> names_;  // listener names, live and planning
  std::set<std::string, std::less<>> taken_;  // address:port pairs of listeners
  int logins_ = 0;
  // A subset of logins_: users who can log in and are also administrators.
  int adminLogins_ = 0;
};

// A new Validator for each call starts with empty sets and zero counts, so a config can be
// validated again after a change.
base::Error Config::validate() { return Validator(*this).Run(); }

}  // namespace tovanel::config
