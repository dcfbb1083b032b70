/*
 * Builds the web server of the browser console from the configuration and works out the addresses
 * it can be opened at. NewWebConsole parses the listen address, wires the server's callbacks to
 * the monitor and the caller's functions, then either returns early for plain HTTP or goes on to
 * the certificate. On the TLS path one list of names, gathered from the configuration, the host
 * and its interfaces, serves both the certificate and the addresses reported through reach.
 */
#include "internal/app/webconsole.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "internal/discovery/discovery.h"
#include "internal/httpd/tls.h"
#include "internal/monitor/monitor.h"
#include "internal/tlsutil/tlsutil.h"
#include "internal/web/web.h"

namespace tovanel::app {

namespace {

std::string HostName() {
  std::array<char, 256> buf{};
  // One byte is held back from the zeroed buffer, so the name ends in a null even if the system
  // cuts it short. A failure gives an empty name, which CertificateNames leaves out.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return std::string(buf.data());
}

// The IP address of every network address of every interface, in the order
// the system lists them; none when they can't be listed.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs lists an interface without an address as an entry with a null pointer.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (auto e = base::Endpoint::FromSockaddr(a->ifa_addr, len)) out.push_back(e->Address());
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::vector<std::string> BrowserConsoleAddresses(const std::vector<std::string>& names, const base::Endpoint& listen,
                                                 bool tls) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    // A link-local address's zone can't be written in an address browsers open.
    if (n.find('%') != std::string::npos) continue;
    const std::string host = n.find(':') != std::string::npos ? "[" + n + "]" : n;
    std::string a = std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(listen.Port()) + "/";
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> CertificateNames(const config::Web& w, const base::Endpoint& listen,
                                          const std::string& host_name,
                                          const std::vector<std::string>& interface_addresses) {
  std::vector<std::string> out = w.Hosts;
  if (!host_name.empty()) out.push_back(host_name);
  if (listen.IsUnspecified()) {
    out.insert(out.end(), interface_addresses.begin(), interface_addresses.end());
  } else if (listen.IsValid()) {
    out.push_back(listen.Address());
  }
  return out;
}

// Fails only over the certificate or the TLS setup. reach may be null, and is written just before
// a successful return, so an error leaves it untouched.
base::Result<std::shared_ptr<web::Server>> NewWebConsole(
    const config::Config& cfg, std::shared_ptr<const policy::Policy> policy,
    std::shared_ptr<monitor::Monitor> monitor, std::shared_ptr<subs::Hub> hub, const std::string& console_osc,
    std::function<void(const relay::Message&)> on_osc, std::function<void(const relay::Session&)> on_session,
    std::shared_ptr<base::Logger> log, web::web::Reach* reach) {
  const config::Web& w = cfg.Web;
  // Checked by the configuration's validation already.
  base::Endpoint listen = base::Endpoint::Parse(w.Listen).value_or(base::Endpoint());

  auto srv = std::make_shared<web::Server>();
  srv->Listen = w.Listen;
  srv->Policy = std::move(policy);
  srv->Upstream = console_osc;
  srv->Hub = std::move(hub);
  // The monitor holds the server as a relay: the server's callbacks reach
  // it weakly.
  std::weak_ptr<monitor::Monitor> mon = monitor;
  // Takes the console's identity from the monitor but puts this server's own address, name and
  // derived serial over it. The flag is the monitor's, and false once the monitor is gone.
  srv->Identity = [mon, ip = listen.Address(), name = cfg.Proxy.Name]() -> std::pair<wing::Identity, bool> {
    auto m = mon.lock();
    if (!m) return {wing::Identity{}, false};
    auto [id, known] = m->ConsoleIdentity();
    id.IP = ip;
    id.Name = name;
    id.Serial = discovery::VirtualSerial(name, web::kRelayName);
    return {id, known};
  };
  // Holds its own copy of the web configuration. While the monitor lives, both it and the
  // configuration must admit the address.
  srv->Allow = [mon, allow = cfg.Web](const base::Endpoint& ip) {
    auto m = mon.lock();
    return allow.Allows(ip) && (!m || m->Allowed(ip));
  };
  srv->Log = log;
  srv->OnMessage = std::move(on_osc);
  srv->OnStart = [mon](const relay::Session& s) {
    if (auto m = mon.lock()) m->SessionStarted(s);
  };
  srv->OnSession = std::move(on_session);
  // Zero or negative hours become one hour.
  srv->SessionTTL = std::chrono::hours(std::max<int64_t>(w.SessionHours, 1));

  // web.tls false is allowed on a loopback address only.
  if (!w.UseTLS()) {
    // Without TLS the listen address is the one name offered, and the fingerprint and certificate
    // path stay empty.
    if (reach) *reach = {.Addresses = BrowserConsoleAddresses({listen.Address()}, listen, false), .SHA256 = {}, .Cert = {}};
    return srv;
  }

  const std::vector<std::string> names = CertificateNames(w, listen, HostName(), InterfaceAddresses());
  auto cert = tlsutil::LoadOrCreate(w.Cert, w.Key, names);
  if (!cert) return std::unexpected(base::WrapMessage("web: " + cert.error().Message(), cert.error()));
  const std::string sha = tlsutil::Fingerprint(cert->Cert);
  if (cert->Created) {
    base::LoggerOr(log).Warn("web: generated a self-signed certificate; browsers will warn until it's trusted",
                             {{"cert", w.Cert}, {"sha256", sha}});
  } else {
    base::LoggerOr(log).Info("web: certificate", {{"cert", w.Cert}, {"sha256", sha}});
  }
  auto tls = httpd::NewTLS(cert->Cert.CertPEM, cert->Cert.KeyPEM);
  if (!tls) return std::unexpected(base::WrapMessage("web: " + tls.error().Message(), tls.error()));
  srv->TLS = *tls;
  if (reach) *reach = {.Addresses = BrowserConsoleAddresses(names, listen, true), .SHA256 = sha, .Cert = w.Cert};
  return srv;
}

}  // namespace tovanel::app
