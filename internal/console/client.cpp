#include "internal/console/client.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/console/convert.h"
#include "internal/console/turn.h"

namespace tovanel::console {

namespace {

constexpr base::Duration kDefaultTimeout = std::chrono::milliseconds(500);
constexpr int kAttempts = 2;
constexpr int kSendTries = 2;
constexpr size_t kRecvBuffer = 65536;
constexpr int kSocketBuffer = 1 << 20;
// How long the sends of one turn may take before the link counts as stuck:
// a datagram goes out at once unless the network under it is wedged.
constexpr base::Duration kSendTime = std::chrono::seconds(2);

// A read: no arguments, or the one text "*", "#" or "?".
bool IsRead(const osc::Message& m) {
  if (m.Args.empty()) return true;
  if (m.Args.size() != 1 || m.Tags != "s") return false;
  const auto* s = std::get_if<std::string>(&m.Args[0]);
  return s && (*s == "*" || *s == "#" || *s == "?");
}

// The socket's lock, handed out in the order it was asked for. An exchange
// lets go of it between its attempts and queues again, so a read the
// console never answers (a wrong path) keeps everyone else waiting for one
// attempt at most, not for all of them. A caller waits for it no longer
// than its context, nor behind a turn held past its sends and its one wait
// (a send that never returns).
using detail::TurnLock;

// Holds a turn won with TurnLock::TryTake for its scope.
class SCOPED_CAPABILITY TurnHold {
 public:
  TurnHold(TurnLock& t, std::adopt_lock_t) REQUIRES(t) : t_(t) {}
  ~TurnHold() RELEASE() {
    if (held_) t_.unlock();
  }
  TurnHold(const TurnHold&) = delete;
  TurnHold& operator=(const TurnHold&) = delete;

  void Unlock() RELEASE() {
    held_ = false;
    t_.unlock();
  }
  bool TryTake(const Context& ctx, base::Error& why) TRY_ACQUIRE(true) {
    held_ = t_.TryTake(ctx, why);
    return held_;
  }

 private:
  TurnLock& t_;
  bool held_ = true;
};

// Why a caller didn't get the turn: its context's error, or, behind a turn
// held past its time, the console counted unreachable, as callers already
// take a console that can't be sent to.
base::Error NoTurn(const std::string& addr, const base::Error& why) {
  if (!base::Is(why, TurnLock::ErrHeldPast)) return why;
  return base::MakeError(UnreachableError{
      addr, base::WrapMessage("the message before this one hasn't gone out: the network to the console is stuck",
                              why)});
}

}  // namespace

// What SetMany fills before its first send, kept between lists so that a
// change of many writes asks the allocator for no large block on its way
// out: the first such request after many small frees is where the
// allocator tidies them, some microseconds. One list at a time has them;
// another at once makes its own.
struct SetManyLists {
  std::vector<osc::Message> msgs;
  std::vector<uint8_t> wire;
  std::vector<size_t> ends;
  std::vector<std::span<const uint8_t>> packets;
};

struct Client::Impl {
  TurnLock mu;
  std::optional<base::UdpSocket> sock GUARDED_BY(mu);
  std::array<std::byte, kRecvBuffer> buf GUARDED_BY(mu);

  base::Mutex lists_mu;
  std::unique_ptr<SetManyLists> lists GUARDED_BY(lists_mu);

  std::unique_ptr<SetManyLists> TakeLists() EXCLUDES(lists_mu) {
    {
      base::MutexLock l(lists_mu);
      if (lists) return std::move(lists);
    }
    return std::make_unique<SetManyLists>();
  }
  // Empties them, keeping their room, for the next list.
  void GiveLists(std::unique_ptr<SetManyLists> l) EXCLUDES(lists_mu) {
    l->msgs.clear();
    l->wire.clear();
    l->ends.clear();
    l->packets.clear();
    base::MutexLock hold(lists_mu);
    if (!lists) lists = std::move(l);
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

bool Unreachable(const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, ErrNoReply)) return true;
  if (base::As<UnreachableError>(err) != nullptr) return true;
  if (base::Is(err, base::ErrConnRefused)) return true;
  // Only the socket layer's failures: a file the caller could not read says
  // nothing about the console.
  const auto* sys = base::As<base::SysError>(err);
  return sys != nullptr && sys->socket;
}

std::string Value::String() const {
  if (const auto* f = std::get_if<float>(&Raw)) return base::FormatFloat(*f, 'f', 32);
  if (const auto* i = std::get_if<int32_t>(&Raw)) return base::FormatInt(*i);
  if (const auto* s = std::get_if<std::string>(&Raw)) return *s;
  return DefaultText(Raw);
}

void to_json(base::Json& j, const Value& v) {
  j = base::Json::object();
  struct Raw {
    base::Json operator()(std::nullptr_t) const { return nullptr; }
    base::Json operator()(bool b) const { return b; }
    base::Json operator()(int32_t i) const { return i; }
    base::Json operator()(int64_t i) const { return i; }
    base::Json operator()(float f) const { return base::JSONFloat32(f); }
    base::Json operator()(double d) const { return d; }
    base::Json operator()(const std::string& s) const { return s; }
    base::Json operator()(const osc::Blob& b) const { return DefaultText(b); }
    base::Json operator()(osc::Impulse) const { return base::Json::object(); }
    base::Json operator()(osc::Timetag t) const { return t.bits; }
  };
  j["raw"] = std::visit(Raw{}, v.Raw);
  if (!v.Display.empty()) j["display"] = v.Display;
}

std::string Client::Host() const {
  auto hp = base::SplitHostPort(Addr);
  if (!hp) return Addr;
  return hp->host;
}

namespace {

// Closes and forgets the socket, saying why.
void Drop(std::optional<base::UdpSocket>& sock, const std::shared_ptr<base::Logger>& log, const std::string& addr,
          const base::Error& why) {
  if (!sock) return;
  base::LoggerOr(log).Log(base::Is(why, ErrNoReply) ? base::Level::kDebug : base::Level::kInfo,
                          "console: making a new socket",
                          {{"console", addr}, {"local", sock->LocalEndpoint().String()}, {"why", why}});
  sock->Close();
  sock.reset();
}


}  // namespace

// Writes one datagram, making the socket when there is none. With mu held.
// A console named by a host name is looked up here, given up when ctx ends;
// the turn lasts as much longer as a look-up may.
static base::Error SendLocked(const Context& ctx, TurnLock& turn, std::optional<base::UdpSocket>& sock,
                              const std::shared_ptr<base::Logger>& log, const std::string& addr,
                              std::span<const std::byte> data) REQUIRES(turn) {
  base::Error last;
  for (int i = 0; i < kSendTries; ++i) {
    if (!sock) {
      turn.Lengthen(base::kLookupTime);
      auto ep = base::ResolveV4(ctx, addr);
      if (!ep) return base::MakeError(UnreachableError{addr, ep.error()});
      auto s = base::UdpSocket::Dial(*ep);
      if (!s) return base::MakeError(UnreachableError{addr, s.error()});
      int size = kSocketBuffer;
      (void)::setsockopt(s->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);  // a refusal is fine
      sock.emplace(std::move(*s));
    }
    last = sock->Send(data);
    if (!last) return {};
    Drop(sock, log, addr, last);
  }
  return base::MakeError(UnreachableError{addr, last});
}

// Writes datagrams in order, several to a system call, making the socket
// when there is none. With mu held. How many went out, and the error of the
// first that didn't: one the socket refuses makes a new socket and is sent
// again, as a single send is.
static std::pair<size_t, base::Error> SendManyLocked(TurnLock& turn, std::optional<base::UdpSocket>& sock,
                                                     const std::shared_ptr<base::Logger>& log,
                                                     const std::string& addr,
                                                     std::span<const std::span<const uint8_t>> data) REQUIRES(turn) {
  constexpr size_t kRun = 64;
  size_t at = 0;
  while (at < data.size()) {
    if (!sock) {
      if (auto err = SendLocked(Context(), turn, sock, log, addr, base::AsBytes(data[at]))) return {at, err};
      ++at;
      continue;
    }
    std::array<iovec, kRun> iov{};
    std::array<mmsghdr, kRun> hdrs{};
    const size_t n = std::min(kRun, data.size() - at);
    for (size_t i = 0; i < n; ++i) {
      iov[i] = iovec{const_cast<uint8_t*>(data[at + i].data()), data[at + i].size()};
      hdrs[i].msg_hdr.msg_iov = &iov[i];
      hdrs[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(sock->fd(), hdrs.data(), static_cast<unsigned>(n), MSG_NOSIGNAL);
    if (sent > 0) {
      at += static_cast<size_t>(sent);
      continue;
    }
    const int code = errno;
    if (code == EINTR) continue;
    const std::string where = "udp send " + sock->RemoteEndpoint().String();
    Drop(sock, log, addr,
         code == ECONNREFUSED ? base::Wrap(base::ErrConnRefused, where)
                              : base::MakeError(base::SysError{code, where, true}));
  }
  return {at, {}};
}

base::Result<osc::Message> Client::exchange(const Context& ctx, std::string_view expect, const osc::Message& msg,
                                            bool fresh) {
  if (ReadOnly && !IsRead(msg)) {
    return std::unexpected(base::WrapMessage(fmt::format("{}: {}", msg.Address, ErrReadOnly.Message()), ErrReadOnly));
  }
  auto packet = msg.Encode();
  if (!packet) return std::unexpected(packet.error());
  const auto bytes = base::AsBytes(*packet);

  base::Error why;
  if (!impl_->mu.TryTake(ctx, why)) return std::unexpected(NoTurn(Addr, why));
  TurnHold lock(impl_->mu, std::adopt_lock);
  if (Timeout <= base::Duration::zero()) Timeout = kDefaultTimeout;
  const base::Duration timeout = Timeout;
  impl_->mu.Lasts(kSendTime + timeout);
  auto& sock = impl_->sock;

  if (fresh && sock) {
    // Whatever already waits on the socket answers something sent before
    // this request (a write of Set, a timed-out exchange): it must not be
    // taken for this request's answer.
    while (sock->Recv(impl_->buf, std::stop_token(), base::Duration::zero())) {
    }
  }

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // Others asked while this one waited: their turn comes first.
      lock.Unlock();
      if (!lock.TryTake(ctx, why)) return std::unexpected(NoTurn(Addr, why));
      impl_->mu.Lasts(kSendTime + timeout);
    }
    // A caller's deadline that ended the last wait ends the exchange: sent
    // again, the request would only reach a frozen console twice for a read
    // nobody waits for.
    if (auto err = ctx.Err()) return std::unexpected(err);
    if (auto err = SendLocked(ctx, impl_->mu, sock, Log, Addr, bytes)) return std::unexpected(err);
    auto end = Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(timeout);
    if (ctx.Deadline && *ctx.Deadline < end) end = *ctx.Deadline;
    while (true) {
      if (auto err = ctx.Err()) return std::unexpected(err);
      const auto left = std::chrono::duration_cast<base::Duration>(end - Context::Clock::now());
      if (left <= base::Duration::zero()) break;
      auto n = sock->Recv(impl_->buf, ctx.Stop, left);
      if (!n) {
        if (base::Is(n.error(), base::ErrStopped)) return std::unexpected(base::ErrStopped);
        break;  // the deadline, or a receive error: the next attempt sends again
      }
      auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(impl_->buf.data()), *n));
      if (!m) continue;
      if (m->Address == expect || wing::ErrorReply(*m)) {
        // Answered after it was sent again, it may be answered twice: the
        // other answer, on its way, would be taken for the next request's
        // (a dump's late "BUFFER OVERFLOW" for a node's listing). A new
        // socket hears none of it.
        if (attempt > 0) Drop(sock, Log, Addr, base::NewError("a request answered after it was sent again"));
        return std::move(*m);
      }
    }
  }
  Drop(sock, Log, Addr, ErrNoReply);
  return std::unexpected(ErrNoReply);
}

base::Result<osc::Message> Client::Request(const Context& ctx, std::string_view expect, const osc::Message& msg) {
  return exchange(ctx, expect, msg, false);
}

base::Result<Value> Client::Get(const Context& ctx, std::string_view path) {
  osc::Message req{std::string(path), "", {}};
  auto ans = exchange(ctx, path, req, false);
  if (!ans) return std::unexpected(ans.error());
  if (auto text = wing::ErrorReply(*ans)) return std::unexpected(base::Errorf("console: {}: {}", path, *text));
  Value v;
  const auto& args = ans->Args;
  if (args.size() >= 2) {
    if (const auto* s = std::get_if<std::string>(&args[0])) v.Display = *s;
    if (auto i = wing::SettableInt(*ans)) {
      v.Raw = static_cast<int32_t>(*i);
    } else {
      v.Raw = args.back();
    }
    return v;
  }
  if (args.size() == 1) {
    v.Raw = args[0];
    if (const auto* s = std::get_if<std::string>(&args[0]); s && ans->Tags.size() == 1) v.Display = *s;
    return v;
  }
  return std::unexpected(base::Errorf("console: {} answered with no value (a node?)", path));
}

namespace {

// The message that sets path to value, converted to the kind of current
// unless it already is.
base::Result<osc::Message> SetMessage(bool read_only, std::string_view path, const osc::Value& value,
                                      const Value& current, bool converted = false) {
  if (read_only) {
    return std::unexpected(base::WrapMessage(fmt::format("{}: {}", path, ErrReadOnly.Message()), ErrReadOnly));
  }
  base::Result<osc::Value> v = converted ? base::Result<osc::Value>(value) : ConvertAt(path, value, current.Raw);
  if (!v) return std::unexpected(base::WrapMessage(fmt::format("{}: {}", path, v.error().Message()), v.error()));
  osc::Message m{std::string(path), "", {}};
  if (std::holds_alternative<float>(*v)) m.Tags = "f";
  if (std::holds_alternative<int32_t>(*v)) m.Tags = "i";
  if (std::holds_alternative<std::string>(*v)) m.Tags = "s";
  m.Args.push_back(std::move(*v));
  return m;
}

}  // namespace

base::Result<osc::Message> Client::Set(std::string_view path, const osc::Value& value, const Value& current) {
  auto m = SetMessage(ReadOnly, path, value, current);
  if (!m) return std::unexpected(m.error());
  auto packet = m->Encode();
  if (!packet) return std::unexpected(packet.error());
  base::Error why;
  if (!impl_->mu.TryTake(Context(), why)) return std::unexpected(NoTurn(Addr, why));
  TurnHold lock(impl_->mu, std::adopt_lock);
  impl_->mu.Lasts(kSendTime);
  if (base::Error err = SendLocked(Context(), impl_->mu, impl_->sock, Log, Addr, base::AsBytes(*packet))) {
    return std::unexpected(err);
  }
  return std::move(*m);
}

base::Result<std::vector<osc::Message>> Client::SetMany(std::span<const Write> writes) {
  std::unique_ptr<SetManyLists> lists = impl_->TakeLists();
  std::vector<osc::Message>& msgs = lists->msgs;
  msgs.reserve(writes.size());
  // The list's packets back to back in one buffer, each ending where ends
  // says: one allocation for the list where each packet took one of its own.
  // A write of a strip's level, path and value, takes 24 to 32 bytes.
  std::vector<uint8_t>& wire = lists->wire;
  wire.reserve(writes.size() * 32);
  std::vector<size_t>& ends = lists->ends;
  ends.reserve(writes.size());
  // The messages sent, moved out of the kept list once the sends are made.
  const auto sentOf = [&msgs](size_t sent) {
    std::vector<osc::Message> out;
    out.reserve(sent);
    for (size_t k = 0; k < sent; ++k) out.push_back(std::move(msgs[k]));
    return out;
  };
  base::Error bad;  // of the first write that can't be sent, after the ones before it
  for (const Write& w : writes) {
    auto m = SetMessage(ReadOnly, w.Path, w.To, *w.Current, w.Converted);
    if (!m) {
      bad = m.error();
      break;
    }
    if (base::Error err = m->EncodeTo(wire)) {
      bad = err;
      break;
    }
    msgs.push_back(std::move(*m));
    ends.push_back(wire.size());
  }
  if (ends.empty()) {
    impl_->GiveLists(std::move(lists));
    if (bad) return std::unexpected(bad);
    return std::vector<osc::Message>{};
  }
  std::vector<std::span<const uint8_t>>& packets = lists->packets;
  packets.reserve(ends.size());
  for (size_t k = 0, from = 0; k < ends.size(); from = ends[k++]) {
    packets.emplace_back(wire.data() + from, ends[k] - from);
  }
  base::Error why;
  if (!impl_->mu.TryTake(Context(), why)) return std::unexpected(NoTurn(Addr, why));
  TurnHold lock(impl_->mu, std::adopt_lock);
  impl_->mu.Lasts(kSendTime);
  auto [sent, err] = SendManyLocked(impl_->mu, impl_->sock, Log, Addr, packets);
  lock.Unlock();
  std::vector<osc::Message> out = sentOf(sent);
  impl_->GiveLists(std::move(lists));
  const base::Error stopped = err ? err : bad;
  if (!stopped) return out;
  if (out.empty()) return std::unexpected(stopped);
  return std::unexpected(PartSentError{.Sent = std::move(out), .Err = stopped}.Make());
}

base::Result<wing::Identity> Client::IdentityRecord(const Context& ctx) {
  auto ans = exchange(ctx, "/*", wing::kIdentityRequest, false);
  if (!ans) return std::unexpected(ans.error());
  auto id = wing::IdentityReply(*ans);
  if (!id) return std::unexpected(base::Errorf("the console didn't say who it is: {}", ans->String()));
  return *id;
}

base::Result<std::string> Client::Identity(const Context& ctx) {
  auto id = IdentityRecord(ctx);
  if (!id) return std::unexpected(id.error());
  return id->Name + " " + id->Serial;
}

base::Error Client::Close() {
  base::Error why;
  if (!impl_->mu.TryTake(Context(), why)) return NoTurn(Addr, why);
  TurnHold lock(impl_->mu, std::adopt_lock);
  impl_->mu.Lasts(kSendTime);
  if (!impl_->sock) return {};
  base::Error err = impl_->sock->Close();
  impl_->sock.reset();
  return err;
}

}  // namespace tovanel::console
