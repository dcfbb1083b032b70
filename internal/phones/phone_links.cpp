// Where links handed to phones point: the cloud relay, the phone-only
// listener, the page's own origin, this listener on the local network.
// Nothing is cached: every call asks the cloud link and the interface list
// again, so a phone never gets a base that stopped working a minute ago.

#include "internal/phones/phone_links.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "internal/base/net.h"
#include "internal/base/prefix.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/discovery/discovery.h"
#include "internal/phones/phone_local.h"
#include "internal/phones/tunnel_view.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::phones {

namespace {

// Counts the page text as it was passed in, before the query or a closing slash is cut: 200
// characters pass, 201 fail.
constexpr size_t kMaxBaseLength = 200;

// A prefix text that doesn't parse matches nothing and raises no error, so a misspelt entry in a
// caller's list silently stops covering its range.
bool InAny(const base::Endpoint& ip, std::initializer_list<std::string_view> prefixes) {
  for (auto text : prefixes) {
    if (auto p = base::ParsePrefix(text); p && p->Contains(ip)) return true;
  }
  return false;
}

// Loopback and unspecified are told by the address itself; these are the
// rest no phone can open: link-local unicast and every multicast address
// (link-local multicast among them).
bool Unreachable(const base::Endpoint& ip) {
  return ip.IsLoopback() || ip.IsUnspecified() || InAny(ip, {"169.254.0.0/16", "fe80::/10", "224.0.0.0/4", "ff00::/8"});
}

bool Private4(const base::Endpoint& ip) { return InAny(ip, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}); }

}  // namespace

bool ReachableHost(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  // The brackets must be gone by now, and a single root dot goes here, so that "LocalHost." ends
  // up as "localhost" below.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string h = base::ToLower(host);
  // The dot in ".localhost" matters: "mixer.localhost" is refused, while a name such as
  // "mylocalhost" stays allowed.
  if (h.empty() || h == "localhost" || h.ends_with(".localhost")) return false;
  // An address with a zone ("fe80::1%en0") is judged by its address.
  auto ip = base::Endpoint::FromAddress(h.substr(0, h.find('%')), 0);
  // Text that is no address counts as a host name and passes without a lookup, so true here
  // doesn't prove that the name resolves.
  if (!ip) return true;
  return !Unreachable(base::Unmap(*ip));
}

bool ReachableURL(std::string_view url) {
  auto u = proxyenv::ParseURL(url);
  if (!u || (u->Scheme != "http" && u->Scheme != "https")) return false;
  return ReachableHost(u->Host);
}

std::string LanBaseFor(std::string_view listen,
                       const std::function<base::Result<std::vector<std::string>>()>& interface_addrs) {
  auto hp = base::SplitHostPort(listen);
  if (!hp || hp->host.empty() || hp->host.find('%') != std::string::npos) return {};
  auto port = base::ParsePort(hp->port);
  if (!port) return {};
  auto ip = base::Endpoint::FromAddress(hp->host, 0);
  if (!ip) return {};
  base::Endpoint addr = base::Unmap(*ip);
  if (addr.IsUnspecified()) {
    auto list = interface_addrs ? interface_addrs() : SystemInterfaceAddrs();
    if (!list) return {};
    base::Endpoint first_public;
    bool found = false;
    for (const auto& text : *list) {
      size_t slash = text.find('/');
      if (slash == std::string::npos || !base::ParsePrefix(text)) continue;
      auto a = base::Endpoint::FromAddress(text.substr(0, slash), 0);
      if (!a || !a->IsV4() || !ReachableHost(a->Address())) continue;
      // A private address ends the search at once, so the list's order decides between several of
      // them.
      if (Private4(*a)) return fmt::format("http://{}:{}", a->Address(), *port);
      // Kept while the search goes on for a private address; later public ones don't replace it.
      if (!found) first_public = *a;
      found = true;
    }
    if (!found) return {};
    addr = first_public;
  } else if (!ReachableHost(addr.Address())) {
    return {};
  }
  // JoinHostPort puts the brackets round an IPv6 address, which a listen address given outright
  // can be; the interface search above yields IPv4 alone.
  return "http://" + base::JoinHostPort(addr.Address(), *port);
}

base::Result<std::vector<std::string>> SystemInterfaceAddrs() {
  auto ifaces = discovery::ListInterfaces();
  if (!ifaces) return std::unexpected(ifaces.error());
  std::vector<std::string> out;
  for (const auto& in : *ifaces) {
    // An interface that is down or loops back is no network a phone or a
    // console is on.
    if (!in.Up || in.Loopback) continue;
    // The slash and prefix length are what LanBaseFor expects when it takes these texts apart
    // again.
    for (const auto& a : in.Addrs) out.push_back(fmt::format("{}/{}", a.Address.Address(), a.PrefixLen));
  }
  return out;
}

void to_json(base::Json& j, const Refusal& r) {
  j = base::Json{{"error", r.Error}};
  if (r.Offline) j["offline"] = true;
  if (r.PhonesUnreachable) j["phones_unreachable"] = true;
  if (!r.Fix.empty()) j["fix"] = r.Fix;
}

// The error's type picks the answer, not its text: LinkBase must fail with PhonesCantReach for the
// 409 and the pointer to the settings page.
Refusal NoPhoneLink(const base::Error& err) {
  if (base::As<PhonesCantReach>(err)) {
    return {.Status = 409, .Error = err.Message(), .PhonesUnreachable = true, .Fix = "#settings/cloud"};
  }
  return {.Status = 400, .Error = err.Message()};
}

PhoneLinks::PhoneLinks() = default;

base::Json PhoneLinks::CloudRecord() const { return Cloud ? Cloud->StatusRecord() : base::Json(cloud::Status{}); }
PhoneLinks::~PhoneLinks() = default;

std::string PhoneLinks::RelayBase() const {
  if (!Cloud) return {};
  // One status is taken and used for both checks and the result, so the connected flag and the URL
  // belong to the same moment.
  cloud::ClientStatus st = Cloud->Status();
  if (!st.Connected || st.PublicURL.empty() || !ReachableURL(st.PublicURL)) return {};
  return st.PublicURL;
}

std::string PhoneLinks::LanBase() const { return LanBaseFor(Listen, InterfaceAddrs); }

std::string PhoneLinks::RelayBaseFor(std::string_view token) const {
  std::string relay = RelayBase();
  // An empty token skips the routing question and gets the relay's base.
  if (relay.empty() || token.empty() || !Cloud || Cloud->Routes(token)) return relay;
  return {};
}

base::Result<std::string> PhoneLinks::LinkBase(std::string_view page, std::string_view token) const {
  // The relay and the phone-only listener answer before the page is looked at, so a malformed page
  // goes unnoticed while either has a base.
  if (auto relay = RelayBaseFor(token); !relay.empty()) return relay;
  if (auto phones = PhoneLANBase(); !phones.empty()) return phones;
  if (!page.empty()) {
    auto u = proxyenv::ParseURL(page);
    // A malformed page ends the search with an error even if the local network address would do; a
    // well-formed one at loopback falls through to that address.
    if (!u || (u->Scheme != "http" && u->Scheme != "https") || u->Host.empty() || page.size() > kMaxBaseLength) {
      return std::unexpected(base::NewError(std::string(kBadLinkAddress)));
    }
    if (ReachableHost(u->Host)) {
      std::string out = u->Scheme + "://" + u->HostPort() + u->Path;
      while (out.ends_with('/')) out.pop_back();
      return out;
    }
  }
  if (auto lan = LanBase(); !lan.empty()) return lan;
  return std::unexpected(base::MakeError(PhonesCantReach{PhoneReach().value("message", "")}));
}

// Carries the same words as a failed LinkBase, but sets the offline flag too, which NoPhoneLink
// leaves out.
Refusal PhoneLinks::PhonesOffline() const {
  return {.Status = 409,
          .Error = PhoneReach().value("message", ""),
          .Offline = true,
          .PhonesUnreachable = true,
          .Fix = "#settings/cloud"};
}

}  // namespace tovanel::phones
