/*
 * Sends the request over UDP and parses the answers into identities. QueryConsole asks one address
 * and waits for a single answer, while Scan broadcasts from one socket and keeps receiving until
 * its deadline. Both read into kAnswerBuffer bytes and leave the parsing to wing::ParseIdentity,
 * but QueryConsole returns a bad answer as an error where Scan skips it.
 */
#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/discovery/discovery.h"

namespace tovanel::discovery {

namespace {

std::string_view AsText(std::span<const std::byte> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

base::Result<wing::Identity> QueryConsole(std::stop_token stop, std::string_view host, int port,
                                          base::Duration timeout) {
  if (port < 0 || port > 65535) return std::unexpected(base::Errorf("invalid port {}", port));
  std::string hostport = base::JoinHostPort(host, static_cast<uint16_t>(port));
  auto all = base::ResolveAll(base::Context(stop), hostport);
  if (!all) return std::unexpected(all.error());
  auto v4 = std::find_if(all->begin(), all->end(), [](const base::Endpoint& e) { return e.IsV4(); });
  if (v4 == all->end()) {
    return std::unexpected(base::Errorf("dial udp4 {}: no suitable address found", hostport));
  }
  auto sock = base::UdpSocket::Dial(*v4);
  if (!sock) return std::unexpected(sock.error());
  if (auto err = sock->Send(kRequest)) return std::unexpected(err);

  std::array<std::byte, kAnswerBuffer> buf;
  auto n = sock->Recv(buf, stop, timeout);
  if (!n) {
    // Only a time-out gets this wording; a refused port or a stop keeps its own error.
    if (base::Is(n.error(), base::ErrTimeout)) {
      return std::unexpected(base::Errorf("console {} did not answer WING?", host));
    }
    return std::unexpected(n.error());
  }
  return wing::ParseIdentity(AsText(std::span(buf).first(*n)));
}

void to_json(base::Json& j, const Found& f) {
  j = base::Json::object();
  j["Model"] = f.Model;
  j["IP"] = f.IP;
  j["Name"] = f.Name;
  j["Hardware"] = f.Hardware;
  j["Serial"] = f.Serial;
  j["Firmware"] = f.Firmware;
  j["From"] = f.From;
}

std::string FoundJSON(const Found& f) { return base::MarshalJSON(base::Json(f)).value_or(""); }

base::Result<std::vector<Found>> Scan(std::stop_token stop, int port, base::Duration timeout,
                                      const ScanOptions& opts) {
  // Taken before the socket is opened and the interfaces are listed, so time spent on them counts
  // against the timeout.
  auto start = std::chrono::steady_clock::now();
  if (port < 0 || port > 65535) return std::unexpected(base::Errorf("invalid port {}", port));
  auto sock = base::UdpSocket::Listen(base::Endpoint::Any(0), base::UdpOptions{.broadcast = true});
  if (!sock) return std::unexpected(sock.error());

  std::vector<base::Endpoint> targets{base::Endpoint::IPv4(255, 255, 255, 255, 0)};
  std::set<base::Endpoint> own;
  auto ifaces = opts.Interfaces ? opts.Interfaces() : ListInterfaces();
  if (ifaces) {
    for (const auto& in : *ifaces) {
      for (const auto& a : in.Addrs) {
        if (!a.Address.IsValid()) continue;
        own.insert(a.Address.WithPort(0));
        if (a.Address.IsV4() && !a.Address.IsLoopback()) targets.push_back(BroadcastAddr(a.Address, a.PrefixLen));
      }
    }
  }
  for (const auto& t : targets) (void)sock->SendTo(kRequest, t.WithPort(static_cast<uint16_t>(port)));

  auto deadline = start + timeout;
  if (opts.Deadline && *opts.Deadline < deadline) deadline = *opts.Deadline;

  std::vector<Found> found;
  std::set<base::Endpoint> answered;
  std::array<std::byte, kAnswerBuffer> buf;
  for (;;) {
    // Worked out anew each round, so skipped datagrams can't extend the scan.
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= base::Duration::zero()) break;
    auto d = sock->RecvFrom(buf, stop, std::chrono::duration_cast<base::Duration>(left));
    // A time-out, a stop and any other receive error all end the loop, and what was found so far
    // is returned.
    if (!d) break;
    // With the port set to 0, own and answered compare senders by address alone.
    base::Endpoint from = d->from.WithPort(0);
    if (own.contains(from) || answered.contains(from)) continue;
    auto id = wing::ParseIdentity(AsText(std::span(buf).first(d->size)));
    if (!id) continue;
    // Recorded only after a good parse, so a sender whose first datagram was no identity can still
    // be found by a later one.
    answered.insert(from);
    Found f;
    static_cast<wing::Identity&>(f) = std::move(*id);
    f.From = from.Address();
    found.push_back(std::move(f));
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.From < b.From; });
  return found;
}

}  // namespace tovanel::discovery
