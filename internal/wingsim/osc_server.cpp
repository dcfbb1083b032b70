// The simulator's OSC listener, its request handler, the discovery answer
// and the card clock.

#include "internal/wingsim/osc_server.h"

#include <sys/socket.h>

#include <array>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/wingsim/native_server.h"

namespace tovanel::wingsim {

namespace {

// No UDP payload over IPv4 is longer than 65507 bytes, so a datagram is never cut short by this
// buffer.
constexpr size_t kOSCBuffer = 65536;
constexpr size_t kDiscoveryBuffer = 512;
// The pause between clock ticks. RunClock measures how long each one really took, so this sets how
// often the cards move, not how far.
constexpr auto kTick = std::chrono::milliseconds(100);

Outgoing result(std::string text, const base::Endpoint& to) {
  return Outgoing{osc::Message{"/*", "s", {std::move(text)}}, to};
}

// Splits "/%9000/ch/1" into "9000" and "/ch/1". The second slash is required, so "/%9000" alone
// does not match and stays an ordinary address. The expression is compiled once, on first use.
const RE2& portPrefix() {
  static const RE2 re(R"(^/%(\d+)(/.*)$)");
  return re;
}

// The answer of a test address: "OK" or the refusal, then what it caused.
std::vector<Outgoing> answered(const base::Error& err, const base::Endpoint& reply, std::vector<Outgoing> more) {
  std::vector<Outgoing> out;
  out.reserve(more.size() + 1);
  // The answer goes in first because the datagrams are sent in list order: the requester sees its
  // "OK" or refusal before the changes it caused.
  out.push_back(result(err ? err.Message() : "OK", reply));
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return out;
}

}  // namespace

// A listening socket: answers from its reader and notifications from any
// thread go out through it, one send at a time.
struct OSCServer::Socket {
  base::UdpSocket Udp;

  void SendTo(const osc::Message& m, const base::Endpoint& to) EXCLUDES(send_mu_) {
    if (to.Port() == 0) return;  // a reply port that could not be read: the answer is lost
    auto bytes = m.Encode();
    if (!bytes) return;
    // Encoding is done by now, so the lock covers the send alone. A message that does not encode
    // is dropped without a word to the caller.
    base::MutexLock lock(send_mu_);
    (void)Udp.SendTo(*bytes, to);
  }

 private:
  base::Mutex send_mu_;
};

OSCServer::OSCServer(Desk& desk, NativeServer& native, const Settings& settings)
    : desk_(desk), native_(native), settings_(settings) {}

OSCServer::~OSCServer() { Stop(); }

// Copies the socket pointer under mu_ and sends after letting go, so a slow send does not hold up
// Listen or Serve. The copy also keeps the socket alive if its reader ends meanwhile. With several
// listeners, the one started last carries these datagrams.
void OSCServer::Send(const std::vector<Outgoing>& out) {
  if (out.empty()) return;
  std::shared_ptr<Socket> sock;
  {
    base::MutexLock lock(mu_);
    sock = socket_;
  }
  if (!sock) return;
  for (const auto& o : out) sock->SendTo(o.Msg, o.To);
}

// ---------------------------------------------------------------- listeners

base::Result<std::string> OSCServer::Listen(std::stop_token stop, const std::string& addr) {
  auto ep = resolveV4(addr);
  if (!ep) return std::unexpected(ep.error());
  auto udp = base::UdpSocket::Listen(*ep);
  if (!udp) return std::unexpected(udp.error());
  // Room for bursts of requests from several clients at once.
  int rcvbuf = 1 << 20;
  (void)::setsockopt(udp->fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  auto sock = std::make_shared<Socket>();
  sock->Udp = std::move(*udp);
  // Read back from the bound socket, not copied from addr, and before sock is shared with another
  // thread.
  std::string bound = sock->Udp.LocalEndpoint().String();
  bool start_clock = false;
  {
    base::MutexLock lock(mu_);
    // Published before the reader starts, so that a notification caused by the very first request
    // already finds a socket. An earlier listener keeps answering through its own sock.
    socket_ = sock;
    // Tested and set under one lock: two Listen calls at the same time start a single clock
    // between them.
    start_clock = !clock_started_;
    clock_started_ = true;
  }
  // The clock gets a copy of stop, because the next line moves the token into the reader thread.
  if (start_clock) threads_.Start(stop, [this](std::stop_token s) { RunClock(s); });
  threads_.Start(std::move(stop), [this, sock](std::stop_token s) { Serve(s, sock); });
  return bound;
}

void OSCServer::Serve(std::stop_token stop, std::shared_ptr<Socket> sock) {
  std::vector<std::byte> buf(kOSCBuffer);
  while (true) {
    auto d = sock->Udp.RecvFrom(std::span<std::byte>(buf), stop);
    if (!d) {
      // A refused connection reported here stems from an earlier datagram whose receiver was gone.
      // One vanished client must not end the listener, so reading goes on; any other error, a stop
      // included, ends the loop.
      if (base::Is(d.error(), base::ErrConnRefused)) continue;
      break;
    }
    auto msg = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), d->size));
    if (!msg) continue;
    // Answers leave through the socket the request came in on, not through Send, so a client sees
    // them come from the port it wrote to.
    for (const auto& o : Handle(*msg, d->from)) sock->SendTo(o.Msg, o.To);
  }
  base::MutexLock lock(mu_);
  // Another Listen may have put its own socket here since; clearing that one would silence its
  // notifications.
  if (socket_ == sock) socket_.reset();
}

// Keeps its socket out of socket_ and leaves the clock alone: notifications never go out through
// the discovery port.
base::Result<std::string> OSCServer::ListenDiscovery(std::stop_token stop, const std::string& addr) {
  auto ep = resolveV4(addr);
  if (!ep) return std::unexpected(ep.error());
  auto udp = base::UdpSocket::Listen(*ep);
  if (!udp) return std::unexpected(udp.error());
  auto sock = std::make_shared<Socket>();
  sock->Udp = std::move(*udp);
  std::string bound = sock->Udp.LocalEndpoint().String();
  threads_.Start(std::move(stop), [this, sock](std::stop_token s) { ServeDiscovery(s, sock); });
  return bound;
}

void OSCServer::ServeDiscovery(std::stop_token stop, std::shared_ptr<Socket> sock) {
  std::array<char, kDiscoveryBuffer> buf{};
  while (true) {
    auto d = sock->Udp.RecvFrom(buf, stop);
    if (!d) {
      if (base::Is(d.error(), base::ErrConnRefused)) continue;
      break;
    }
    // Trailing NULs are taken off first, so a request padded like an OSC string, "WING?" and three
    // NULs, still matches. The comparison after that is exact, case included.
    std::string_view req(buf.data(), d->size);
    while (!req.empty() && req.back() == '\0') req.remove_suffix(1);
    if (req != "WING?") continue;
    (void)sock->Udp.SendTo(std::string_view(settings_.Identity), d->from);
  }
}

void OSCServer::RunClock(std::stop_token stop) {
  base::Clock& c = base::ClockOr(settings_.Clock);
  auto last = c.Mono();
  while (c.Sleep(stop, kTick)) {
    // The time really passed, so a late tick moves the cards on by that much.
    auto t = c.Mono();
    std::vector<Outgoing> out;
    {
      // The lock covers the advance alone. Send takes mu_, which must not be held together with
      // the Desk's lock, so the changes are collected in out and sent afterwards.
      base::MutexLock lock(desk_.Mu());
      desk_.Advance(t - last, out);
    }
    // Continues from the time that was read before the advance, so the time spent advancing and
    // sending counts towards the next tick instead of being lost.
    last = t;
    Send(out);
  }
}

void OSCServer::LeafChanged(const Tree& tree, const std::string& path, std::vector<Outgoing>& out) {
  // The Desk tells of a change with its lock held.
  desk_.Mu().AssertHeld();
  // A change at the exact end of the lease is still sent. A lapsed subscriber stays stored but is
  // passed over until a new subscription replaces it.
  if (!sub_ || settings_.Now() > sub_->Until) return;
  const Reply* value = tree.Value(path);
  if (value == nullptr) return;
  osc::Message m = value->Message(path);
  // Keeps the last argument and its tag: a value with the tags "sff" goes out as its third
  // argument with the tag "f". Both are cut together so that tags and arguments still agree.
  if (sub_->Compact && m.Args.size() > 1) {
    m.Args.erase(m.Args.begin(), m.Args.end() - 1);
    m.Tags = m.Tags.empty() ? std::string() : m.Tags.substr(m.Tags.size() - 1);
  }
  // Appended, not sent: the Desk's lock is held here, and the caller sends once it is released.
  out.push_back(Outgoing{std::move(m), sub_->Addr});
}

// ---------------------------------------------------------------- requests

std::vector<Outgoing> OSCServer::Handle(const osc::Message& in, const base::Endpoint& from) {
  // The tests below use req.Address, which has lost its port prefix; in.Address still carries it.
  // The order matters: the special addresses must be picked out before the blob and tree steps,
  // which take whatever is left.
  const Request req = Route(in, from);
  if (req.Address == "/?") return {result(settings_.Identity, req.ReplyTo)};
  if (base::HasPrefix(req.Address, "/$sim/")) {
    // An unknown "/$sim/" address gives nullopt and falls through to the steps below, while an
    // empty list means handled without an answer.
    if (auto out = TestAddress(in, req)) return std::move(*out);
  }
  if (req.Address == "/*S" || req.Address == "/*s") {
    Subscribe(req);
    return {};
  }
  if (in.Tags == "b") {
    osc::Message m = in;
    m.Address = req.Address;
    return native_.Blob(m, req.ReplyTo);
  }
  return TreeRequest(in, req);
}

OSCServer::Request OSCServer::Route(const osc::Message& in, const base::Endpoint& from) {
  Request req{in.Address, from};
  // Spares ordinary addresses the regular expression. The size test comes first so that the
  // character at 1 exists.
  if (req.Address.size() > 2 && req.Address[1] == '%') {
    std::string digits, rest;
    if (RE2::FullMatch(req.Address, portPrefix(), &digits, &rest)) {
      // The port is the number the digits make: leading zeros count for nothing.
      std::string_view number = digits;
      while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
      auto port = base::ParsePort(number);
      // A number that is no port becomes port 0, which SendTo drops. The request itself still
      // runs, so a write with an unusable reply port takes effect.
      req.ReplyTo = from.WithPort(port ? *port : 0);
      req.Address = std::move(rest);
    }
  }
  return req;
}

std::optional<std::vector<Outgoing>> OSCServer::TestAddress(const osc::Message& in, const Request& req) {
  const std::string& address = req.Address;
  std::vector<Outgoing> more;
  if (address == "/$sim/press") {
    if (in.Args.size() != 1 || !std::holds_alternative<std::string>(in.Args[0])) return std::vector<Outgoing>{};
    base::Error err = Press(std::get<std::string>(in.Args[0]), settings_.Now());
    // Press has already sent its notifications itself, so nothing follows the answer.
    return answered(err, req.ReplyTo, {});
  }
  if (address == "/$sim/aes50" || address == "/$sim/unplug" || address == "/$sim/stageconnect") {
    // The copy carries the address without the port prefix, since Devices is handed the message
    // and not the Request.
    osc::Message m = in;
    m.Address = address;
    base::Error err;
    {
      base::MutexLock lock(desk_.Mu());
      err = desk_.Devices(m, more);
    }
    return answered(err, req.ReplyTo, std::move(more));
  }
  if (address == "/$sim/midi") {
    std::vector<uint8_t> bytes;
    for (const auto& a : in.Args) {
      // Keeps the low eight bits of each integer, so 400 counts as 144. Arguments of other types
      // are skipped.
      if (auto* i = std::get_if<int32_t>(&a)) bytes.push_back(static_cast<uint8_t>(*i & 0xFF));
    }
    (void)MIDIIn(bytes);
    return answered({}, req.ReplyTo, {});
  }
  return std::nullopt;
}

base::Error OSCServer::Press(const std::string& slot, base::MonoTime t) {
  std::vector<uint8_t> midi;
  std::vector<Outgoing> out;
  base::Error err;
  {
    base::MutexLock lock(desk_.Mu());
    err = desk_.Press(slot, t, out, midi);
  }
  // Sent even when the press was refused, so that changes made before the refusal still reach the
  // subscriber.
  Send(out);
  // The callback may call back into the simulator: never under its lock.
  if (!midi.empty() && settings_.MIDIOut) settings_.MIDIOut(midi);
  return err;
}

base::Error OSCServer::MIDIIn(std::span<const uint8_t> bytes) {
  std::string slot;
  {
    // Held for the lookup alone: Press takes the same lock itself. Bytes that match no button
    // leave slot empty, which is no error.
    base::MutexLock lock(desk_.Mu());
    slot = desk_.MIDIButton(bytes);
  }
  if (slot.empty()) return {};
  return Press(slot, settings_.Now());
}

void OSCServer::Subscribe(const Request& req) {
  base::MutexLock lock(desk_.Mu());
  // There is one place for a subscriber: a new one pushes out the old, and the same one asking
  // again restarts its ten seconds. The Desk's lock guards it because LeafChanged reads it under
  // that lock.
  sub_ = Subscriber{req.ReplyTo, req.Address == "/*S", settings_.Now() + kLease};
}

std::vector<Outgoing> OSCServer::TreeRequest(const osc::Message& in, const Request& req) {
  std::string path = req.Address;
  // The root "/" is kept whole; without the length test it would become an empty path.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<Outgoing> out;
  base::Error refused;
  {
    base::MutexLock lock(desk_.Mu());
    const Tree& tree = desk_.Tree();
    if (in.Args.empty()) {
      Read(path, req.ReplyTo, out);
    } else if (tree.Children(path) != nullptr && in.Tags == "s" && std::holds_alternative<std::string>(in.Args[0])) {
      NodeRequest(path, std::get<std::string>(in.Args[0]), req.ReplyTo, out);
    } else if (tree.Value(path) != nullptr && in.Args.size() == 1) {
      refused = desk_.Set(path, in.Args[0], out);
    }
  }
  // Logged once the Desk's lock is released, so writing the log does not hold up other requests.
  if (refused) {
    base::LoggerOr(settings_.Log).Debug("wingsim: set refused", {{"path", path}, {"error", refused.Message()}});
  }
  return out;
}

void OSCServer::Read(const std::string& path, const base::Endpoint& reply, std::vector<Outgoing>& out) {
  const Tree& tree = desk_.Tree();
  if (const auto* kids = tree.Children(path)) {
    // One "s" tag for each child: three children give "sss". A path that is neither node nor leaf
    // adds nothing, so the request goes unanswered.
    osc::Message m{path, std::string(kids->size(), 's'), {}};
    m.Args.reserve(kids->size());
    for (const auto& k : *kids) m.Args.emplace_back(k);
    out.push_back(Outgoing{std::move(m), reply});
  } else if (const Reply* value = tree.Value(path)) {
    out.push_back(Outgoing{value->Message(path), reply});
  }
}

void OSCServer::NodeRequest(const std::string& path, const std::string& arg, const base::Endpoint& reply,
                            std::vector<Outgoing>& out) {
  const Tree& tree = desk_.Tree();
  if (arg == "*") {
    // The root is refused outright, without building its dump first.
    if (path == "/") {
      out.push_back(result("BUFFER OVERFLOW", reply));
      return;
    }
    std::string dump = tree.Bulk(path);
    if (dump.size() > kMaxBulk) {
      out.push_back(result("BUFFER OVERFLOW", reply));
    } else {
      out.push_back(Outgoing{osc::Message{path, "s", {std::move(dump)}}, reply});
    }
  } else if (arg == "#" || arg == "?") {
    out.push_back(Outgoing{osc::Message{path, "s", {tree.Describe(path, arg == "#")}}, reply});
  } else if (arg.find('=') != std::string::npos) {
    // Collected apart from out so that the answer can go in front. Changes made before a refusal
    // are passed on too.
    std::vector<Outgoing> more;
    base::Error err = desk_.WriteNode(path, arg, more);
    out.push_back(result(err ? err.Message() : "OK", reply));
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
}

}  // namespace tovanel::wingsim
