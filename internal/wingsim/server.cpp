// The simulator's OSC listener, discovery answer and the threads it owns.

#include <sys/socket.h>

#include <array>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

// One byte more than the largest length a UDP header can state, so a datagram fits whole in the
// buffer.
constexpr size_t kOSCBuffer = 65536;
constexpr size_t kDiscoveryBuffer = 512;
// A dump of exactly 32000 bytes is still sent; from 32001 on the answer is BUFFER OVERFLOW.
constexpr size_t kMaxBulk = 32000;
constexpr auto kLease = std::chrono::seconds(10);
constexpr auto kTick = std::chrono::milliseconds(100);

outgoing result(std::string text, const base::Endpoint& to) {
  return outgoing{osc::Message{"/*", "s", {std::move(text)}}, to};
}

// Splits "/%9000/ch/1/fdr" into "9000" and "/ch/1/fdr". The static is compiled on the first call
// and then shared by the threads that call Handle.
const RE2& portPrefix() {
  static const RE2 re(R"(^/%(\d+)(/.*)$)");
  return re;
}

base::Result<base::Endpoint> resolveV4(const std::string& addr) {
  auto ep = base::Resolve(addr);
  if (!ep) return ep;
  if (!ep->IsV4()) return std::unexpected(base::Errorf("address {}: not an IPv4 address", addr));
  return ep;
}

}  // namespace

// Encoding happens before the lock, so only the send itself is serialised. A message that cannot
// be encoded is dropped, and so is a send error: nobody waits for either.
void Sim::oscSocket::sendTo(const osc::Message& m, const base::Endpoint& to) {
  if (to.Port() == 0) return;  // a reply port that could not be read: the answer is lost
  auto bytes = m.Encode();
  if (!bytes) return;
  // The thread that serves this socket and the clock thread can both send on it.
  std::lock_guard lock(sendMu);
  (void)sock.SendTo(*bytes, to);
}

// The worker bodies use this object, so each thread must have ended before the members are
// destroyed.
Sim::~Sim() {
  std::vector<std::unique_ptr<worker>> ws;
  {
    std::lock_guard lock(workersMu_);
    // Taking the list out under the lock lets the joins below run without holding workersMu_.
    ws.swap(workers_);
  }
  // All workers are told to stop before the first join, so they wind down side by side and not one
  // after the other. Resetting the link first detaches the worker from the caller's token.
  for (auto& w : ws) {
    w->link.reset();
    w->src.request_stop();
  }
  for (auto& w : ws) {
    if (w->thread.joinable()) w->thread.join();
  }
}

// Gives the worker a stop source of its own that two sides can trigger: the caller's token through
// the link, and the destructor directly. If outer has already stopped, the callback runs at once
// and body starts with a stopped token.
void Sim::startWorker(std::stop_token outer, std::function<void(std::stop_token)> body) {
  auto w = std::make_unique<worker>();
  std::stop_token tok = w->src.get_token();
  w->link = std::make_unique<std::stop_callback<std::function<void()>>>(
      outer, std::function<void()>([src = w->src]() mutable { src.request_stop(); }));
  w->thread = std::thread([body = std::move(body), tok] { body(tok); });
  std::lock_guard lock(workersMu_);
  workers_.push_back(std::move(w));
}

// Takes mu_ itself, so callers release it first, as runClock does. The shared pointer keeps the
// socket alive while sending, even if its listener ends meanwhile.
void Sim::send(const std::vector<outgoing>& out) {
  if (out.empty()) return;
  std::shared_ptr<oscSocket> conn;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
  }
  if (!conn) return;
  for (const auto& o : out) conn->sendTo(o.msg, o.to);
}

// ---------------------------------------------------------------- listeners

base::Result<std::string> Sim::Listen(std::stop_token stop, const std::string& addr) {
  auto ep = resolveV4(addr);
  if (!ep) return std::unexpected(ep.error());
  auto sock = base::UdpSocket::Listen(*ep);
  if (!sock) return std::unexpected(sock.error());
  // Room for bursts of requests from several clients at once.
  int rcvbuf = 1 << 20;
  (void)::setsockopt(sock->fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  auto conn = std::make_shared<oscSocket>();
  conn->sock = std::move(*sock);
  // Read back from the socket after binding, not copied from addr.
  std::string bound = conn->sock.LocalEndpoint().String();
  bool startClock = false;
  {
    std::lock_guard lock(mu_);
    // The latest listener becomes the one send uses. An earlier one keeps its own conn and goes on
    // answering its requests.
    conn_ = conn;
    // However often Listen is called, one clock runs; a second would move the cards on twice as
    // fast.
    if (!clockStarted_) {
      clockStarted_ = true;
      startClock = true;
    }
  }
  if (startClock) startWorker(stop, [this](std::stop_token s) { runClock(s); });
  // The lambda's copy of conn keeps the socket open as long as the thread runs.
  startWorker(stop, [this, conn](std::stop_token s) { serveOSC(s, conn); });
  return bound;
}

void Sim::serveOSC(std::stop_token stop, std::shared_ptr<oscSocket> conn) {
  std::vector<std::byte> buf(kOSCBuffer);
  while (true) {
    auto d = conn->sock.RecvFrom(std::span<std::byte>(buf), stop);
    if (!d) {
      // An earlier answer to a port that has closed can come back as this error; it says nothing
      // about the socket, so serving goes on. Other errors, a stop among them, end the loop.
      if (base::Is(d.error(), base::ErrConnRefused)) continue;
      break;
    }
    auto msg = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), d->size));
    if (!msg) continue;
    auto out = Handle(*msg, d->from);
    // Answers leave by the socket that got the request, which need not be conn_.
    for (const auto& o : out) conn->sendTo(o.msg, o.to);
  }
  std::lock_guard lock(mu_);
  // A newer Listen may have replaced conn_ already; that one must stay.
  if (conn_ == conn) conn_.reset();
}

base::Result<std::string> Sim::ListenDiscovery(std::stop_token stop, const std::string& addr) {
  auto ep = resolveV4(addr);
  if (!ep) return std::unexpected(ep.error());
  auto sock = base::UdpSocket::Listen(*ep);
  if (!sock) return std::unexpected(sock.error());
  auto conn = std::make_shared<oscSocket>();
  conn->sock = std::move(*sock);
  std::string bound = conn->sock.LocalEndpoint().String();
  // conn_ is left alone, so what send puts out never leaves by the discovery socket.
  startWorker(stop, [this, conn](std::stop_token s) { serveDiscovery(s, conn); });
  return bound;
}

void Sim::serveDiscovery(std::stop_token stop, std::shared_ptr<oscSocket> conn) {
  std::array<char, kDiscoveryBuffer> buf{};
  while (true) {
    auto d = conn->sock.RecvFrom(buf, stop);
    if (!d) {
      if (base::Is(d.error(), base::ErrConnRefused)) continue;
      break;
    }
    // Only the received bytes count, less any padding zeros: "WING?" followed by three zero bytes
    // still matches, "WING?" with a newline does not.
    std::string_view req(buf.data(), d->size);
    while (!req.empty() && req.back() == '\0') req.remove_suffix(1);
    if (req != "WING?") continue;
    (void)conn->sock.SendTo(std::string_view(Identity), d->from);
  }
}

void Sim::runClock(std::stop_token stop) {
  base::Clock& c = base::ClockOr(clock);
  auto last = c.Mono();
  while (c.Sleep(stop, kTick)) {
    // The time really passed, so a late tick moves the cards on by that much.
    auto t = c.Mono();
    std::vector<outgoing> out;
    {
      std::lock_guard lock(mu_);
      // A tick that comes 130 ms after the last one advances the cards by 130 ms, so delays do not
      // add up.
      out = advanceCards(t - last);
    }
    last = t;
    // Outside the block above, because send locks mu_ again.
    send(out);
  }
}

// ---------------------------------------------------------------- requests

std::vector<outgoing> Sim::Handle(const osc::Message& in, const base::Endpoint& from) {
  // Handle sends nothing itself: it returns the messages, the answer first and the changes that
  // follow from it after.
  base::Endpoint reply = from;
  std::string address = in.Address;
  if (address.size() > 2 && address[1] == '%') {
    std::string digits, rest;
    if (RE2::FullMatch(address, portPrefix(), &digits, &rest)) {
      auto port = base::ParsePort(digits);
      // With port 0 the request still takes effect; only its answer is dropped, in sendTo.
      reply = from.WithPort(port ? *port : 0);
      address = std::move(rest);
    }
  }
  std::vector<outgoing> out;

  if (address == "/?") {
    out.push_back(result(Identity, reply));
    return out;
  }
  if (base::HasPrefix(address, "/$sim/")) {
    if (address == "/$sim/press") {
      // A press without exactly one string argument is ignored without an answer.
      if (in.Args.size() != 1 || !std::holds_alternative<std::string>(in.Args[0])) return out;
      std::vector<outgoing> more;
      base::Error err;
      {
        std::lock_guard lock(mu_);
        err = press(std::get<std::string>(in.Args[0]), more);
      }
      out.push_back(result(err ? err.Message() : "OK", reply));
      out.insert(out.end(), more.begin(), more.end());
      return out;
    }
    if (address == "/$sim/aes50" || address == "/$sim/unplug" || address == "/$sim/stageconnect") {
      // The copy carries the address without its port prefix, which devices would otherwise see.
      osc::Message m = in;
      m.Address = address;
      std::vector<outgoing> more;
      base::Error err;
      {
        std::lock_guard lock(mu_);
        err = devices(m, more);
      }
      out.push_back(result(err ? err.Message() : "OK", reply));
      out.insert(out.end(), more.begin(), more.end());
      return out;
    }
    if (address == "/$sim/midi") {
      std::vector<uint8_t> bytes;
      for (const auto& a : in.Args) {
        // Each integer gives its low byte, so 0x190 becomes 0x90; arguments of other types are
        // skipped.
        if (auto* i = std::get_if<int32_t>(&a)) bytes.push_back(static_cast<uint8_t>(*i & 0xFF));
      }
      std::vector<outgoing> more;
      {
        std::lock_guard lock(mu_);
        midiIn(bytes, more);
      }
      out.push_back(result("OK", reply));
      out.insert(out.end(), more.begin(), more.end());
      return out;
    }
  }
  if (address == "/*S" || address == "/*s") {
    std::lock_guard lock(mu_);
    // There is one subscriber slot: a new request replaces the holder, and a repeat by the same
    // client renews its ten seconds. No answer is sent.
    sub_ = subscriber{reply, address == "/*S", now() + kLease};
    return out;
  }
  if (in.Tags == "b") {
    osc::Message m = in;
    m.Address = address;
    return nativeOverOSC(m, reply);
  }

  std::string p = std::move(address);
  // "/ch/1/" is looked up as "/ch/1", while the root "/" stays as it is.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string refused;
  {
    std::lock_guard lock(mu_);
    // kids and leafIt point into the tree's data, so they are used only while mu_ is held.
    const auto* kids = children(p);
    auto leafIt = vals_.find(p);
    bool isLeaf = leafIt != vals_.end();
    if (in.Args.empty()) {
      if (kids != nullptr) {
        // A node answers with one string per child, so three children give the tags "sss".
        osc::Message m{p, std::string(kids->size(), 's'), {}};
        m.Args.reserve(kids->size());
        for (const auto& k : *kids) m.Args.emplace_back(k);
        out.push_back(outgoing{std::move(m), reply});
      } else if (isLeaf) {
        out.push_back(outgoing{leafIt->second.Message(p), reply});
      }
    } else if (kids != nullptr && in.Tags == "s" && std::holds_alternative<std::string>(in.Args[0])) {
      const auto& arg = std::get<std::string>(in.Args[0]);
      if (arg == "*") {
        // The root is refused without building its dump.
        if (p == "/") {
          out.push_back(result("BUFFER OVERFLOW", reply));
        } else {
          std::string b = bulk(p);
          if (b.size() > kMaxBulk) {
            out.push_back(result("BUFFER OVERFLOW", reply));
          } else {
            out.push_back(outgoing{osc::Message{p, "s", {std::move(b)}}, reply});
          }
        }
      } else if (arg == "#" || arg == "?") {
        out.push_back(outgoing{osc::Message{p, "s", {describe(p, arg == "#")}}, reply});
      } else if (arg.find('=') != std::string::npos) {
        base::Error err;
        auto more = nodeWrite(p, arg, err);
        out.push_back(result(err ? err.Message() : "OK", reply));
        out.insert(out.end(), more.begin(), more.end());
      }
    } else if (isLeaf && in.Args.size() == 1) {
      base::Error err;
      // A refused write gets no error message back; the reason is kept for the log line, written
      // after the lock is released.
      out = set(p, in.Args[0], err);
      if (err) refused = err.Message();
    }
  }
  if (!refused.empty()) logDebug("wingsim: set refused", p, refused);
  return out;
}

}  // namespace tovanel::wingsim
