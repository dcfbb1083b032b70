/*
 * Answers discovery requests over UDP on behalf of a set of listeners and tries the port again
 * while it can't be opened. Each pass of the retry loop locates the targets on the machine's
 * interfaces, opens the IPv6 sockets and then the main IPv4 one, and starts the threads after
 * that. The main loop reads a datagram with its packet information, matches it to targets and
 * sends one reply per match. A side thread swaps in the console's identity through an atomic
 * shared pointer, which the answering threads read as a snapshot. The extras' interface lookup is
 * kept behind its own mutex.
 */
#include "internal/discovery/responder.h"

#include "internal/base/stop.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tovanel::discovery {

namespace {

// One request as the main socket reads it.
struct Incoming {
  size_t size = 0;
  base::Endpoint from;
  base::Endpoint dst;  // invalid when not known
  // 0 when the kernel gave no packet information, which the matching below takes as "any
  // interface".
  int ifIndex = 0;
};

// Waits for the socket to become readable, then reads without blocking, and starts over on a
// timeout or an interrupted or empty read. A stop comes back as ErrStopped. A datagram longer than
// buf is cut to its size by recvmsg, with no error.
base::Result<Incoming> RecvWithInfo(base::UdpSocket& s, std::span<std::byte> buf, std::stop_token stop) {
  for (;;) {
    auto w = base::WaitReadable(s.fd(), stop);
    if (!w) return std::unexpected(w.error());
    if (*w == base::WaitStatus::kStopped) return std::unexpected(base::ErrStopped);
    if (*w == base::WaitStatus::kTimeout) continue;
    sockaddr_storage from{};
    iovec iov{buf.data(), buf.size()};
    // The CMSG macros read this buffer through cmsghdr pointers, hence the alignment. The extra 64
    // bytes leave room beyond the one message looked for.
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = ctrl;
    mh.msg_controllen = sizeof ctrl;
    // Readiness can be out of date by the time of the read. A blocking read would then hang where
    // a stop can't reach it, so EAGAIN goes back to the wait.
    ssize_t n = ::recvmsg(s.fd(), &mh, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(base::ErrnoError(fmt::format("read udp {}", s.LocalEndpoint().String()), errno));
    }
    Incoming in;
    in.size = static_cast<size_t>(n);
    if (auto e = base::Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&from), mh.msg_namelen)) in.from = *e;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo pi;
        // Copied out because CMSG_DATA doesn't promise the alignment in_pktinfo needs.
        std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
        in.ifIndex = pi.ipi_ifindex;
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr = pi.ipi_addr;
        if (auto e = base::Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&sin), sizeof sin)) in.dst = *e;
      }
    }
    return in;
  }
}

bool SameIP(const base::Endpoint& a, const base::Endpoint& b) {
  return a.IsValid() && b.IsValid() && a.WithPort(0) == b.WithPort(0);
}

// The target with the longest prefix that holds the client: with a /24 and a /25 both holding it,
// the /25 wins. The strict comparison keeps the first of equals, so the configured order decides
// ties. An ifIndex of 0 turns the interface filter off.
const Target* MostSpecific(const std::vector<Target>& targets, const base::Endpoint& client, int ifIndex) {
  const Target* best = nullptr;
  for (const auto& t : targets) {
    if (ifIndex != 0 && t.ifIndex != ifIndex) continue;
    if (!t.prefix.Contains(client)) continue;
    if (best == nullptr || t.prefix.Bits > best->prefix.Bits) best = &t;
  }
  return best;
}

// Tries the destination address first, then the arrival interface, then the client's subnet on any
// interface. The result points into targets, or is null when nothing fits.
const Target* Pick(const std::vector<Target>& targets, const base::Endpoint& client, const base::Endpoint& dst,
                   int ifIndex) {
  if (dst.IsValid()) {
    for (const auto& t : targets) {
      if (SameIP(t.Address, dst)) return &t;
    }
  }
  if (ifIndex != 0) {
    const Target* first = nullptr;
    for (const auto& t : targets) {
      if (t.ifIndex == ifIndex) {
        first = &t;
        break;
      }
    }
    // A listener on the arrival interface answers even when no subnet there holds the client. With
    // no listener on that interface, the search below covers all of them.
    if (first != nullptr) {
      const Target* best = MostSpecific(targets, client, ifIndex);
      return best != nullptr ? best : first;
    }
  }
  return MostSpecific(targets, client, 0);
}


}  // namespace

// The console's own address, name and serial are left out, since the listener's take their place.
std::string AnswerText(const wing::Identity& id, const Target& t) {
  return fmt::format("{},{},{},{},{},{}", id.Model, t.Address.Address(), t.VirtualName, id.Hardware, t.Serial,
                     id.Firmware);
}

// Only zeros at the end are dropped. One in the middle stays and makes the comparison fail, and a
// payload of nothing but zeros shrinks to empty and fails too.
bool IsRequest(std::string_view payload) {
  while (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);
  return payload == kRequest;
}

// The pointers returned lead into configured and extras, so both vectors must stay alive and
// unchanged while the result is in use.
std::vector<const Target*> Choose(const std::vector<Target>& configured, const std::vector<Target>& extras,
                                  const base::Endpoint& client, const base::Endpoint& dst, int ifIndex) {
  if (dst.IsValid()) {
    for (const auto& e : extras) {
      if (SameIP(e.Address, dst)) return {&e};
    }
  }
  const Target* picked = Pick(configured, client, dst, ifIndex);
  if (picked != nullptr && dst.IsValid() && SameIP(picked->Address, dst)) return {picked};
  std::vector<const Target*> out;
  if (picked != nullptr) out.push_back(picked);
  // Extras don't compete by prefix length as the configured ones do: each one that fits is added,
  // in its own order.
  for (const auto& e : extras) {
    if ((ifIndex != 0 && e.ifIndex == ifIndex) || e.prefix.Contains(client)) out.push_back(&e);
  }
  return out;
}

// Targets found on no interface keep the values they came with. If an address is on two
// interfaces, the later one in the list wins.
void Locate(std::vector<Target>& targets, const std::vector<Interface>& interfaces) {
  for (const auto& in : interfaces) {
    for (const auto& a : in.Addrs) {
      if (!a.Address.IsV4()) continue;
      for (auto& t : targets) {
        if (SameIP(t.Address, a.Address)) {
          t.ifIndex = in.Index;
          t.prefix = Prefix::Of(a.Address, a.PrefixLen);
        }
      }
    }
  }
}

base::Duration Backoff::Next() {
  using namespace std::chrono_literals;
  // Zero marks a fresh start. The cap sets in after 640 ms, where doubling would give 1.28 s.
  next_ = next_ == base::Duration::zero() ? base::Duration(10ms) : std::min<base::Duration>(next_ * 2, 1s);
  return next_;
}

Responder::Responder() = default;

base::Result<std::vector<Interface>> Responder::listInterfaces() const {
  return Interfaces ? Interfaces() : ListInterfaces();
}

// When the interfaces can't be listed the targets stay as they are, and a request sent to a
// target's own address can still be matched.
void Responder::locate(std::vector<Target>& targets) {
  auto in = listInterfaces();
  if (!in) {
    log().Warn("discovery: can't list interfaces", {{"error", in.error()}});
    return;
  }
  Locate(targets, *in);
}

std::vector<Target> Responder::extras() {
  if (!Extra) return {};
  std::vector<Target> kept;
  for (auto& t : Extra()) {
    if (t.Address.IsV4()) kept.push_back(std::move(t));
  }
  std::string key;
  for (const auto& t : kept) key += t.Address.Address() + "|";
  base::MutexLock lock(extraMu_);
  base::MonoTime now = clk().Mono();
  if (!extraLooked_ || key != extraKey_ || now - extraAt_ > kExtraLookup) {
    std::vector<Target> copy = kept;
    locate(copy);
    // Set even if the lookup failed, so a failing interface list is not asked for again with each
    // request.
    extraAt_ = now;
    extraLooked_ = true;
    extraKey_ = key;
    extraCache_ = std::move(copy);
  }
  for (auto& t : kept) {
    for (const auto& c : extraCache_) {
      if (SameIP(c.Address, t.Address)) {
        t.ifIndex = c.ifIndex;
        t.prefix = c.prefix;
        break;
      }
    }
  }
  return kept;
}

// Allow is asked before the identity, so a refused client doesn't count towards the
// unknown-identity warnings.
void Responder::answer(const Target& t, const base::Endpoint& client, const Sender& send) {
  std::string clientText = client.Address();
  if (!t.Allow || !t.Allow(client)) {
    log().Debug("discovery: client not allowed", {{"listener", t.Listener}, {"client", clientText}});
    return;
  }
  wing::Identity id;
  // A target with its own Identity stays silent while that is unknown; it doesn't fall back to the
  // console's.
  if (t.Identity) {
    auto own = t.Identity();
    if (!own) {
      log().Debug("discovery: identity unknown; not answering", {{"listener", t.Listener}});
      return;
    }
    id = std::move(*own);
  } else {
    auto known = identity_.load();
    if (!known) {
      if (unknownIdentity_.Tick().log) {
        log().Warn("discovery: console identity unknown (console unreachable?); not answering",
                   {{"listener", t.Listener}});
      }
      return;
    }
    id = *known;
  }
  if (auto err = send(AnswerText(id, t))) {
    if (replyFailures_.Tick().log) log().Warn("discovery: reply failed", {{"client", clientText}, {"error", err}});
    return;
  }
  log().Debug("discovery: answered", {{"listener", t.Listener}, {"client", clientText}});
}

// The default query copies host and port, so changing ConsoleHost or ConsolePort later has no
// effect on it.
void Responder::fillDefaults() {
  if (RefreshInterval <= base::Duration::zero()) RefreshInterval = kDefaultRefresh;
  if (!queryConsole) {
    std::string host = ConsoleHost;
    int port = ConsolePort;
    queryConsole = [host, port](std::stop_token st) { return QueryConsole(st, host, port, kIdentityTimeout); };
  }
}

// Runs on its own thread. A failed query leaves the last identity in place and is logged only
// while none is known. The pause starts after the query ends, so a slow query stretches the
// period.
void Responder::refreshIdentity(std::stop_token stop) {
  const base::Duration every = RefreshInterval;
  const auto query = queryConsole;
  while (!stop.stop_requested()) {
    auto id = query(stop);
    if (stop.stop_requested()) return;
    auto known = identity_.load();
    if (!id) {
      if (!known) log().Warn("discovery: console identity unavailable", {{"error", id.error()}});
    } else {
      // Must come before the move below, which empties *id.
      bool changed = !known || !(*known == *id);
      auto next = std::make_shared<const wing::Identity>(std::move(*id));
      identity_.store(next);
      if (changed) {
        log().Info("discovery: console identity",
                   {{"model", next->Model}, {"hardware", next->Hardware}, {"firmware", next->Firmware}});
      }
    }
    if (!clk().Sleep(stop, every)) return;
  }
}

// Keeps a persistently failing socket from spinning. The sleep is cut short by a stop, which the
// callers' loops then notice.
void Responder::readFailed(std::stop_token stop, const base::Error& err, Backoff& backoff, bool logIt) {
  if (logIt && readFailures_.Tick().log) log().Warn("discovery: read failed", {{"error", err}});
  (void)clk().Sleep(stop, backoff.Next());
}

// Needs no choice between targets, because the socket is bound to this one's address. sock and t
// belong to serve, which joins this thread before they go.
void Responder::serveUnicast(std::stop_token stop, base::UdpSocket& sock, const Target& t) {
  std::vector<std::byte> buf(kRequestBuffer);
  Backoff backoff;
  for (;;) {
    auto d = sock.RecvFrom(buf, stop);
    if (!d) {
      if (stop.stop_requested()) return;
      readFailed(stop, d.error(), backoff, false);
      continue;
    }
    backoff.Reset();
    if (!IsRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), d->size))) continue;
    base::Endpoint to = d->from;
    answer(t, to.WithPort(0), [&](std::string_view text) { return sock.SendTo(text, to); });
  }
}

namespace {

// Why apps can't discover the listeners, for people: the port, and what to do.
std::string problemWords(const base::Error& err, int port) {
  // serve wraps the system error with context, so it has to be looked up inside the chain.
  const base::SysError* sys = base::As<base::SysError>(err);
  if (sys != nullptr && sys->code == EADDRINUSE) {
    return fmt::format(
        "Apps can't find Tovanel on the network: UDP port {} is in use by another program on this computer. Close "
        "it (Tovanel tries the port again every half minute), or set proxy.answer_discovery to false in the "
        "settings.",
        port);
  }
  return fmt::format(
      "Apps can't find Tovanel on the network: it can't listen on UDP port {} on this computer. Tovanel tries again "
      "every half minute; set proxy.answer_discovery to false in the settings to stop.",
      port);
}

}  // namespace

base::Error Responder::Serve(std::stop_token stop) {
  // Written into the record, so whoever shows it shows what is in use.
  fillDefaults();
  if (Port < 0 || Port > 65535) return base::Errorf("discovery: invalid port {}", Port);
  const auto port = static_cast<uint16_t>(Port);
  const base::Duration retry = BindRetry > base::Duration::zero() ? BindRetry : kBindRetry;
  // Never reset: serve gives an error only before it starts answering, so a port once opened isn't
  // reported lost later.
  bool said = false;
  for (;;) {
    base::Error err = serve(stop, port);
    // Checked before the error is looked at, because serve also returns, without one, after a
    // stop.
    if (stop.stop_requested()) return {};
    if (!said) {
      // Only discovery is lost: the relays, the pages and the rest run on.
      log().Warn("discovery: can't listen, so apps won't find the listeners", {{"port", Port}, {"error", err}});
      if (OnProblem) OnProblem(problemWords(err, Port));
      said = true;
    }
    if (!clk().Sleep(stop, retry)) return {};
  }
}

base::Error Responder::serve(std::stop_token stop, uint16_t port) {
  std::vector<Target> all = Targets;
  locate(all);

  // Filled completely before any thread starts, since the threads keep references to the elements
  // and growth would move them. v6targets points into all, which doesn't change after this.
  std::vector<base::UdpSocket> v6socks;
  std::vector<const Target*> v6targets;
  // A retry runs this function again, so what an earlier try left must go.
  v4_.clear();
  for (const auto& t : all) {
    if (t.Address.IsV4()) {
      v4_.push_back(t);
      continue;
    }
    auto s = base::UdpSocket::Listen(t.Address.WithPort(port));
    if (!s) return base::Wrap(s.error(), fmt::format("discovery {}", t.Listener));
    log().Info("discovery responder listening", {{"address", s->LocalEndpoint()}, {"listener", t.Listener}});
    v6socks.push_back(std::move(*s));
    v6targets.push_back(&t);
  }

  auto main = base::UdpSocket::Listen(base::Endpoint::Any(port), base::UdpOptions{.reuseAddr = SharePort});
  if (!main) return base::Wrap(main.error(), "discovery");
  int on = 1;
  // Failure is not fatal: requests then carry no destination and interface 0, and Choose goes by
  // subnet.
  if (::setsockopt(main->fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
    log().Warn("discovery: can't read destination/interface of requests; matching listeners by client subnet only",
               {{"error", base::ErrnoError("setsockopt IP_PKTINFO", errno)}});
  }
  base::Endpoint local = main->LocalEndpoint();
  log().Info("discovery responder listening", {{"address", local}, {"listeners", v4_.size()}});
  // Also called when the first try succeeds, so the callback must cope with "" that no problem
  // preceded.
  if (OnProblem) OnProblem("");
  (void)ready_.TryPush(local);

  std::vector<std::jthread> threads;
  std::stop_source inner;
  // Passes the caller's stop on to the threads. If the stop has already been requested, the
  // callback runs right here.
  std::stop_callback relay(stop, [&inner] { inner.request_stop(); });
  for (size_t i = 0; i < v6socks.size(); ++i) {
    threads.emplace_back([this, &inner, &v6socks, &v6targets, i] {
      serveUnicast(inner.get_token(), v6socks[i], *v6targets[i]);
    });
  }
  threads.emplace_back([this, &inner] { refreshIdentity(inner.get_token()); });

  std::vector<std::byte> buf(kRequestBuffer);
  Backoff backoff;
  for (;;) {
    auto in = RecvWithInfo(*main, buf, stop);
    if (!in) {
      if (stop.stop_requested()) break;
      readFailed(stop, in.error(), backoff, true);
      continue;
    }
    backoff.Reset();
    if (!IsRequest(std::string_view(reinterpret_cast<const char*>(buf.data()), in->size))) continue;
    base::Endpoint client = in->from.IsV4() ? in->from.WithPort(0) : base::Endpoint();
    base::Endpoint dst = in->dst.IsV4() ? in->dst : base::Endpoint();
    // chosen may point into more, so more has to live until the replies are sent.
    auto more = extras();
    auto chosen = Choose(v4_, more, client, dst, in->ifIndex);
    if (chosen.empty()) {
      log().Debug("discovery: no listener for request",
                  {{"client", client.Address()}, {"dst", dst.Address()}, {"if", in->ifIndex}});
      continue;
    }
    // Keeps the port for the reply, while client above goes without it for matching and Allow.
    base::Endpoint to = in->from;
    for (const Target* t : chosen) {
      answer(*t, client, [&](std::string_view text) { return main->SendTo(text, to); });
    }
  }
  // The threads refer to inner, the sockets and all, and inner would be destroyed before threads,
  // so they are joined by hand here.
  inner.request_stop();
  for (auto& t : threads) t.join();
  return {};
}

}  // namespace tovanel::discovery
