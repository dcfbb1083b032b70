#include "internal/relay/udp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "internal/relay/tasks.h"
#include "internal/subs/format.h"

namespace tovanel::relay {

namespace detail {

// One client of the OSC relay.
struct Client {
  Session info;  // ID, Listener, Client, Start, Allowed and User; fixed after creation
  std::string subKey;  // its key in the subscription hub
  std::shared_ptr<SharedSocket> up;  // connected to the console
  std::atomic<int64_t> upBytes{0};
  std::atomic<int64_t> downBytes{0};
  std::atomic<int64_t> last{0};  // latest traffic either way, monotonic nanoseconds
  std::atomic<int64_t> dropped{0};  // datagrams that could not be sent to the client
  policy::Subject subject;
  std::atomic<bool> removed{false};
  std::shared_ptr<ratelimit::Limiter> limiter;
  std::atomic<int64_t> queries{0};
  std::atomic<int64_t> replies{0};
  std::atomic<int64_t> unanswered{0};
  std::atomic<int64_t> retries{0};
  std::atomic<int64_t> limited{0};
  std::atomic<int64_t> cached{0};
  std::atomic<bool> replyFailed{false};  // the first failed reply has been logged
  std::mutex pendingMu;
  std::unordered_map<std::string, base::MonoTime> pending;  // read address → send time
  std::jthread reader;  // the console reader
};

}  // namespace detail

namespace {

using namespace std::chrono_literals;
using detail::Client;
using detail::SharedSocket;

std::span<const std::byte> Bytes(std::span<const uint8_t> b) {
  return {reinterpret_cast<const std::byte*>(b.data()), b.size()};
}

int64_t Nanos(base::MonoTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

const std::vector<uint8_t>& DeniedAnswer() {
  static const std::vector<uint8_t> bytes = *osc::Message{"/*", "s", {std::string(kDenied)}}.Encode();
  return bytes;
}

Message Record(const Client& c, std::string_view dir) {
  Message r;
  r.Session = c.info.ID;
  r.Client = c.info.Client;
  r.Dir = dir;
  return r;
}

}  // namespace

struct UDP::Core : std::enable_shared_from_this<UDP::Core> {
  UDPConfig cfg;  // copied from the relay by Serve
  std::stop_token stop;  // Serve's

  std::atomic<bool> served{false};
  std::atomic<uint64_t> nextID{0};
  mutable std::mutex mu;  // clients and refused
  std::unordered_map<base::Endpoint, std::shared_ptr<Client>> clients;
  std::unordered_map<base::Endpoint, base::MonoTime> refused;
  std::shared_ptr<SharedSocket> down;  // the listening socket
  base::BoundedQueue<base::Endpoint> ready{1};
  detail::Timers timers;
  detail::Pool pool;
  std::mutex graveMu;
  std::vector<std::jthread> graveyard;  // console readers that ended their own client

  // Sends toward the console decided while one run of datagrams is handled;
  // each client's go out together with one system call once the run is done
  // (reader thread only).
  struct Outgoing {
    std::shared_ptr<Client> c;
    Message r;
    osc::Message m;
    bool decoded = false;
    std::span<const uint8_t> bytes;  // in the receive buffer, or...
    std::vector<uint8_t> owned;      // ...here when not empty
    bool read = false;
    base::MonoTime sendAt;
    std::span<const uint8_t> Bytes() const { return owned.empty() ? bytes : std::span<const uint8_t>(owned); }
  };
  std::vector<Outgoing> outq;

  base::Clock& C() const { return base::ClockOr(cfg.clock); }
  base::Logger& L() const { return base::LoggerOr(cfg.Log); }
  base::Duration maxWait() const { return cfg.MaxWait > base::Duration::zero() ? cfg.MaxWait : kDefaultMaxWait; }

  base::Error Serve(std::stop_token st);
  void FromClient(const base::Endpoint& from, std::span<const uint8_t> bytes);
  void Refuse(const base::Endpoint& from);
  void AnswerIdentity(const base::Endpoint& from, const wing::Identity& id);
  base::Result<std::shared_ptr<Client>> FindOrCreate(const base::Endpoint& from);
  base::Result<base::Endpoint> ResolveUpstream() const;
  subs::Subscriber SubscriberFor(const std::shared_ptr<Client>& c, std::string_view address);
  bool AnswerFromCache(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message& req);
  void Forward(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
               base::MonoTime sendAt);
  void Flush();
  void Count(Client& c, std::span<const uint8_t> bytes, bool read);
  void Sent(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
            base::MonoTime sendAt, const base::Error& err);
  void Retry(Client& c, const std::string& address, base::MonoTime sentAt, const std::vector<uint8_t>& bytes);
  void LocalCommand(const std::shared_ptr<Client>& c, osc::Message m, std::span<const uint8_t> bytes);
  void RunLocalJob(Client& c, Message& r, const osc::Message& m, const std::vector<uint8_t>& bytes);
  void SendLocalAnswer(const std::string& address, const std::string& text, const base::Endpoint& to);
  void Deliver(Client& c, const osc::Message& ev);
  void ReadConsole(Client* c, std::stop_token st);
  base::Error SendDown(Client* c, std::span<const uint8_t> bytes, const base::Endpoint& to);
  void Report(Message& r, std::span<const uint8_t> bytes, const osc::Message* m);
  Session Snapshot(Client& c);
  void Remove(const std::shared_ptr<Client>& c, std::string_view reason);
  void CloseAll(std::string_view reason);
  void IdleLoop(std::stop_token st);
};

UDP::UDP() : core_(std::make_shared<Core>()) {}

UDP::~UDP() = default;

base::Error UDP::Serve(std::stop_token stop) {
  if (core_->served.exchange(true)) return base::Errorf("osc relay {}: already served", Name);
  core_->cfg = static_cast<const UDPConfig&>(*this);
  return core_->Serve(std::move(stop));
}

base::BoundedQueue<base::Endpoint>& UDP::Ready() { return core_->ready; }

std::vector<Session> UDP::Sessions() const {
  std::vector<Session> out;
  {
    std::lock_guard lock(core_->mu);
    out.reserve(core_->clients.size());
    for (const auto& [_, c] : core_->clients) out.push_back(core_->Snapshot(*c));
  }
  std::sort(out.begin(), out.end(), [](const Session& a, const Session& b) { return a.ID < b.ID; });
  return out;
}

bool UDP::Disconnect(uint64_t id, std::string_view reason) {
  std::shared_ptr<Client> found;
  {
    std::lock_guard lock(core_->mu);
    for (const auto& [_, c] : core_->clients) {
      if (c->info.ID == id) {
        found = c;
        break;
      }
    }
  }
  if (!found) return false;
  core_->Remove(found, reason);
  return true;
}

int UDP::DisconnectClient(const base::Endpoint& ip, std::string_view reason) {
  std::vector<std::shared_ptr<Client>> found;
  {
    std::lock_guard lock(core_->mu);
    for (const auto& [addr, c] : core_->clients) {
      if (addr.SameAddress(ip)) found.push_back(c);
    }
  }
  for (const auto& c : found) core_->Remove(c, reason);
  return static_cast<int>(found.size());
}

// ---- Serving ----

base::Error UDP::Core::Serve(std::stop_token st) {
  if (cfg.IdleTimeout <= base::Duration::zero()) cfg.IdleTimeout = kDefaultIdleTimeout;
  if (cfg.MaxClients <= 0) cfg.MaxClients = kDefaultMaxClients;
  if (cfg.LocalWorkers <= 0) cfg.LocalWorkers = kDefaultLocalWorkers;
  if (cfg.LocalBacklog <= 0) cfg.LocalBacklog = kDefaultLocalBacklog;
  stop = st;
  {
    std::lock_guard lock(mu);
    clients.clear();
    refused.clear();
  }

  base::Endpoint at = cfg.Listen.IsValid() ? cfg.Listen : base::Endpoint::Any(0);
  auto sock = base::UdpSocket::Listen(at);
  if (!sock) {
    return base::WrapMessage(fmt::format("osc relay {}: {}", cfg.Name, sock.error().Message()), sock.error());
  }
  detail::SetBuffers(sock->fd(), kSocketBuffer);
  base::Endpoint bound = sock->LocalEndpoint();
  down = std::make_shared<SharedSocket>(std::move(*sock));
  L().Info("osc relay listening", {{"listener", cfg.Name}, {"address", bound}, {"upstream", cfg.Upstream}});
  ready.TryPush(bound);

  timers.Start(C());
  pool.Start(cfg.LocalWorkers, static_cast<size_t>(cfg.LocalBacklog));
  std::jthread idle([this](std::stop_token s) { IdleLoop(s); });

  detail::BatchReceiver rx(kReceiveSlots, 65536);
  outq.reserve(kReceiveSlots);
  for (;;) {
    auto n = rx.Receive(down->Receiver(), st);
    if (!n) {
      if (st.stop_requested() || base::Is(n.error(), base::ErrStopped)) break;
      L().Warn("osc relay: read failed", {{"listener", cfg.Name}, {"error", n.error()}});
      continue;
    }
    for (size_t i = 0; i < *n; i++) FromClient(rx.From(i), rx.Data(i));
    Flush();
  }

  idle.request_stop();
  idle.join();
  CloseAll(kProxyStopped);
  pool.Stop();
  timers.Stop();
  {
    std::lock_guard lock(graveMu);
    graveyard.clear();  // joins
  }
  down->Close();
  return {};
}

void UDP::Core::CloseAll(std::string_view reason) {
  std::vector<std::shared_ptr<Client>> all;
  {
    std::lock_guard lock(mu);
    for (const auto& [_, c] : clients) all.push_back(c);
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->info.ID < b->info.ID; });
  for (const auto& c : all) Remove(c, reason);
}

void UDP::Core::IdleLoop(std::stop_token st) {
  base::Clock& clock = C();
  const base::Duration idle = cfg.IdleTimeout;
  while (clock.Sleep(st, idle / 4)) {
    base::MonoTime now = clock.Mono();
    int64_t cutoff = Nanos(now - idle);
    std::vector<std::shared_ptr<Client>> lapsed;
    {
      std::lock_guard lock(mu);
      for (const auto& [_, c] : clients) {
        if (c->last.load(std::memory_order_relaxed) < cutoff) lapsed.push_back(c);
      }
      std::erase_if(refused, [&](const auto& r) { return now - r.second > idle; });
    }
    for (const auto& c : lapsed) Remove(c, "idle");
  }
}

// ---- From a client ----

void UDP::Core::FromClient(const base::Endpoint& from, std::span<const uint8_t> bytes) {
  if (!cfg.Allow || !cfg.Allow(from.WithPort(0))) {
    Refuse(from);
    return;
  }
  auto decoded = osc::Decode(bytes);
  const bool ok = decoded.has_value();

  if (ok && cfg.Identity && decoded->Address == wing::IdentityRequest.Address && decoded->Args.empty()) {
    if (auto id = cfg.Identity()) {
      AnswerIdentity(from, *id);
      return;
    }
  }

  auto found = FindOrCreate(from);
  if (!found) {
    L().Warn("osc relay: client not accepted", {{"listener", cfg.Name}, {"client", from}, {"error", found.error()}});
    return;
  }
  std::shared_ptr<Client> c = std::move(*found);
  base::MonoTime now = C().Mono();
  c->last.store(Nanos(now), std::memory_order_relaxed);

  if (ok && IsLocal(decoded->Address)) {
    LocalCommand(c, std::move(*decoded), bytes);
    return;
  }

  // Judged where it lies: every datagram passes here, and a verdict copies
  // nothing unless it is refused.
  osc::Message msg = ok ? std::move(*decoded) : osc::Message{};
  const policy::Verdict d = c->subject.Judge(msg, ok);
  Message r = Record(*c, kDirUp);
  r.Allowed = d.Allowed;
  r.Kind = policy::KindName(d.Kind);
  if (!d.Allowed) r.Reason = d.Reason(msg.Address);
  if (c->subject.Role) r.User = c->subject.User;
  r.Role = d.Role;
  r.Rule = d.Rule;
  const osc::Message* m = ok ? &msg : nullptr;

  std::vector<uint8_t> clamped;
  std::span<const uint8_t> out = bytes;
  if (d.Clamped) {
    auto enc = msg.Encode();
    if (!enc) {
      r.Allowed = false;
      r.Reason = std::string(kClampedNoEncode) + enc.error().Message();
    } else {
      r.Clamped = true;
      if (auto original = osc::Decode(bytes)) r.Original = original->ArgsString();
      clamped = std::move(*enc);
      out = clamped;
    }
  }

  if (!r.Allowed) {
    if (!cfg.DropDenied) (void)SendDown(nullptr, DeniedAnswer(), from);
    Report(r, out, m);
    return;
  }

  if (d.Kind == policy::Kind::Subscribe && cfg.Hub != nullptr) {
    cfg.Hub->Subscribe(SubscriberFor(c, msg.Address));
    r.Dir = kDirLocal;
    Report(r, out, m);
    return;
  }

  if (ok && d.Kind == policy::Kind::Query && cfg.CachedRead && AnswerFromCache(*c, r, out, msg)) return;

  ratelimit::Limiter* limiters[] = {c->limiter.get(), cfg.Console.get()};
  auto res = ratelimit::ReserveAt(now, maxWait(), limiters);
  if (!res.ok) {
    c->limited.fetch_add(1, std::memory_order_relaxed);
    r.Allowed = false;
    r.Reason = kRateLimited;
    Report(r, out, m);
    return;
  }

  const bool read = ok && (d.Kind == policy::Kind::Query || d.Kind == policy::Kind::Bulk);
  const base::MonoTime sendAt = now + res.wait;
  if (read) {
    {
      std::lock_guard lock(c->pendingMu);
      if (c->pending.size() < kMaxPending) c->pending[msg.Address] = sendAt;
    }
    if (cfg.RetryAfter >= base::Duration::zero()) {
      base::Duration after = (cfg.RetryAfter > base::Duration::zero() ? cfg.RetryAfter : kDefaultRetryAfter) + res.wait;
      timers.After(after, [self = shared_from_this(), c, address = msg.Address, sendAt,
                           copy = std::vector<uint8_t>(out.begin(), out.end())] {
        self->Retry(*c, address, sendAt, copy);
      }, kRetryGrain);
    }
  }

  if (res.wait > base::Duration::zero()) {
    // The reader's buffer is reused for the next datagram: the timer gets
    // copies of everything.
    timers.After(res.wait, [self = shared_from_this(), c, r = std::move(r), ok, msg = std::move(msg),
                            copy = std::vector<uint8_t>(out.begin(), out.end()), read, sendAt]() mutable {
      self->Forward(*c, r, copy, ok ? &msg : nullptr, read, sendAt);
    });
    return;
  }
  Outgoing& o = outq.emplace_back();
  o.c = std::move(c);
  o.r = std::move(r);
  o.decoded = ok;
  o.m = std::move(msg);
  if (clamped.empty()) {
    o.bytes = out;
  } else {
    o.owned = std::move(clamped);
  }
  o.read = read;
  o.sendAt = sendAt;
}

void UDP::Core::Refuse(const base::Endpoint& from) {
  base::MonoTime now = C().Mono();
  bool announce = false;
  {
    std::lock_guard lock(mu);
    auto it = refused.find(from);
    announce = it == refused.end() || now - it->second > cfg.IdleTimeout;
    refused[from] = now;
  }
  if (!announce) return;
  L().Warn("osc client refused", {{"listener", cfg.Name}, {"client", from}});
  if (!cfg.OnSession) return;
  Session s;
  s.ID = nextID.fetch_add(1) + 1;
  s.Listener = cfg.Name;
  s.Client = from;
  s.Start = C().Now();
  s.End = s.Start;
  s.Allowed = false;
  s.Reason = kNotAllowed;
  cfg.OnSession(s);
}

void UDP::Core::AnswerIdentity(const base::Endpoint& from, const wing::Identity& id) {
  osc::Message answer{"/*", "s", {id.String()}};
  auto enc = answer.Encode();
  if (!enc) return;
  (void)SendDown(nullptr, *enc, from);
  Message r;
  r.Client = from;
  r.Dir = kDirLocal;
  r.Kind = policy::KindName(policy::Kind::Query);
  r.Allowed = true;
  Report(r, *enc, &answer);
}

base::Result<base::Endpoint> UDP::Core::ResolveUpstream() const {
  if (cfg.Resolve) return cfg.Resolve(cfg.Upstream);
  auto all = base::ResolveAll(cfg.Upstream);
  if (!all) return std::unexpected(all.error());
  for (const auto& e : *all) {
    if (e.IsV4()) return e;
  }
  return std::unexpected(base::Errorf("dial udp4 {}: no suitable address found", cfg.Upstream));
}

base::Result<std::shared_ptr<Client>> UDP::Core::FindOrCreate(const base::Endpoint& from) {
  {
    std::lock_guard lock(mu);
    auto it = clients.find(from);
    if (it != clients.end()) return it->second;
    if (static_cast<int>(clients.size()) >= cfg.MaxClients) {
      return std::unexpected(base::Errorf("client limit ({}) reached", cfg.MaxClients));
    }
  }
  // Only this thread adds clients, so the set-up can run without the lock:
  // the console's name may take seconds to resolve, and the session monitor
  // and admins read and end sessions under the lock meanwhile.
  auto upstream = ResolveUpstream();
  if (!upstream) return std::unexpected(upstream.error());
  auto sock = base::UdpSocket::Dial(*upstream);
  if (!sock) return std::unexpected(sock.error());
  detail::SetBuffers(sock->fd(), kSocketBuffer);

  auto c = std::make_shared<Client>();
  c->up = std::make_shared<SharedSocket>(std::move(*sock));
  c->info.ID = nextID.fetch_add(1) + 1;
  c->info.Listener = cfg.Name;
  c->info.Client = from;
  c->info.Start = C().Now();
  c->info.Allowed = true;
  c->limiter = cfg.ClientLimit.New();
  if (cfg.Subject) {
    c->subject = cfg.Subject(from.WithPort(0));
    c->info.User = c->subject.User;
  }
  c->subKey = cfg.Name + " " + from.String();
  c->last.store(Nanos(C().Mono()), std::memory_order_relaxed);
  // Started before the client can be found, so a removal always finds its
  // reader to stop.
  Client* raw = c.get();
  c->reader = std::jthread([this, raw](std::stop_token st) { ReadConsole(raw, st); });
  {
    std::lock_guard lock(mu);
    clients.emplace(from, c);
  }
  L().Info("osc client started", {{"listener", cfg.Name},
                                  {"session", c->info.ID},
                                  {"client", from},
                                  {"upstream_port", c->up->LocalEndpoint()}});
  if (cfg.OnStart) cfg.OnStart(Snapshot(*c));
  return c;
}

subs::Subscriber UDP::Core::SubscriberFor(const std::shared_ptr<Client>& c, std::string_view address) {
  subs::Subscriber s;
  s.Key = c->subKey;
  s.User = c->subject.User;
  s.Format = address == "/*S" ? subs::Format::Compact : subs::Format::Full;
  if (auto role = c->subject.Role) {
    s.Allow = [role](std::string_view path) { return role->Allows(policy::Op::Subscribe, path); };
  }
  // The hub may still hold and call this after the relay has ended: it keeps
  // what it needs alive.
  s.Deliver = [self = shared_from_this(), c](const osc::Message& ev) { self->Deliver(*c, ev); };
  return s;
}

bool UDP::Core::AnswerFromCache(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message& req) {
  auto answer = cfg.CachedRead(req);
  if (!answer) return false;
  auto enc = answer->Encode();
  if (!enc) return false;
  c.cached.fetch_add(1, std::memory_order_relaxed);
  (void)SendDown(&c, *enc, c.info.Client);
  r.Dir = kDirLocal;
  r.Reason = kFromCache;
  Report(r, bytes, &req);
  Message a = Record(c, kDirDown);
  a.Kind = "cache";
  a.Allowed = true;
  Report(a, *enc, &*answer);
  return true;
}

void UDP::Core::Forward(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
                        base::MonoTime sendAt) {
  Count(c, bytes, read);
  base::Error err = c.up->Send(Bytes(bytes));
  Sent(c, r, bytes, m, read, sendAt, err);
}

void UDP::Core::Flush() {
  std::vector<std::span<const uint8_t>> spans;
  std::vector<base::Error> errs;
  std::vector<size_t> mine;
  for (size_t i = 0; i < outq.size(); i++) {
    if (!outq[i].c) continue;  // went out with an earlier one of its client
    std::shared_ptr<Client> c = outq[i].c;
    mine.clear();
    spans.clear();
    for (size_t j = i; j < outq.size(); j++) {
      if (outq[j].c != c) continue;
      mine.push_back(j);
      spans.push_back(outq[j].Bytes());
      Count(*c, spans.back(), outq[j].read);
    }
    errs.assign(spans.size(), base::Error());
    c->up->SendBatch(spans, errs);
    for (size_t k = 0; k < mine.size(); k++) {
      Outgoing& o = outq[mine[k]];
      Sent(*c, o.r, spans[k], o.decoded ? &o.m : nullptr, o.read, o.sendAt, errs[k]);
      o.c.reset();
    }
  }
  outq.clear();
}

// Counted before the send, so a reply can never find the counters behind.
void UDP::Core::Count(Client& c, std::span<const uint8_t> bytes, bool read) {
  c.upBytes.fetch_add(static_cast<int64_t>(bytes.size()), std::memory_order_relaxed);
  if (read) c.queries.fetch_add(1, std::memory_order_relaxed);
}

void UDP::Core::Sent(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
                     base::MonoTime sendAt, const base::Error& err) {
  if (err) {
    // The console never got it: not counted, not noted with the hub, and
    // reported as refused so neither the cache nor the audit log take it
    // for a change that was made.
    c.upBytes.fetch_sub(static_cast<int64_t>(bytes.size()), std::memory_order_relaxed);
    if (read) {
      c.queries.fetch_sub(1, std::memory_order_relaxed);
      std::lock_guard lock(c.pendingMu);
      auto it = c.pending.find(m->Address);
      if (it != c.pending.end() && it->second == sendAt) c.pending.erase(it);
    }
    L().Debug("osc relay: send to console failed", {{"listener", cfg.Name}, {"client", c.info.Client}, {"error", err}});
    r.Allowed = false;
    r.Reason = std::string(kSendFailed) + err.Message();
    Report(r, bytes, m);
    return;
  }
  if (cfg.Hub != nullptr && m != nullptr && r.Kind == policy::KindName(policy::Kind::Write)) {
    cfg.Hub->Wrote(c.subKey, m->Address);
  }
  Report(r, bytes, m);
}

void UDP::Core::Retry(Client& c, const std::string& address, base::MonoTime sentAt,
                      const std::vector<uint8_t>& bytes) {
  if (c.removed.load()) return;
  {
    std::lock_guard lock(c.pendingMu);
    auto it = c.pending.find(address);
    if (it == c.pending.end() || it->second != sentAt) return;
  }
  ratelimit::Limiter* limiters[] = {c.limiter.get(), cfg.Console.get()};
  if (!ratelimit::ReserveAt(C().Mono(), base::Duration::zero(), limiters).ok) return;
  const auto size = static_cast<int64_t>(bytes.size());
  c.retries.fetch_add(1, std::memory_order_relaxed);
  c.upBytes.fetch_add(size, std::memory_order_relaxed);
  if (c.up->Send(Bytes(bytes))) {
    c.retries.fetch_sub(1, std::memory_order_relaxed);
    c.upBytes.fetch_sub(size, std::memory_order_relaxed);
  }
}

// ---- Local commands ----

void UDP::Core::LocalCommand(const std::shared_ptr<Client>& c, osc::Message m, std::span<const uint8_t> bytes) {
  Message r = Record(*c, kDirLocal);
  r.Kind = "trigger";
  r.Rule = "proxy";
  r.User = c->subject.User;
  if (c->subject.Role) r.Role = c->subject.Role->Name;
  ratelimit::Limiter* limiters[] = {c->limiter.get()};
  if (!ratelimit::ReserveAt(C().Mono(), base::Duration::zero(), limiters).ok) {
    c->limited.fetch_add(1, std::memory_order_relaxed);
    r.Reason = kRateLimited;
    Report(r, bytes, &m);
    return;
  }
  bool queued = pool.TrySubmit([self = shared_from_this(), c, r, m, copy = std::vector<uint8_t>(bytes.begin(), bytes.end())]() mutable {
    self->RunLocalJob(*c, r, m, copy);
  });
  if (queued) return;
  r.Reason = kLocalBusy;
  Report(r, bytes, &m);
  if (!cfg.DropDenied) SendLocalAnswer(m.Address, "error: " + std::string(kLocalBusy), c->info.Client);
}

void UDP::Core::RunLocalJob(Client& c, Message& r, const osc::Message& m, const std::vector<uint8_t>& bytes) {
  console::Context ctx = console::Context(stop).WithTimeout(kLocalTimeout);
  LocalAnswer ans = RunLocal(ctx, cfg.Local, c.subject, m);
  r.Allowed = !ans.Err;
  if (ans.Err) r.Reason = ans.Err.Message();
  Report(r, bytes, &m);
  if (ans.Err && cfg.DropDenied) return;
  SendLocalAnswer(m.Address, ans.Reply, c.info.Client);
}

void UDP::Core::SendLocalAnswer(const std::string& address, const std::string& text, const base::Endpoint& to) {
  osc::Message answer{address, "s", {text}};
  auto enc = answer.Encode();
  if (!enc) return;
  (void)SendDown(nullptr, *enc, to);
}

// ---- Toward the client ----

void UDP::Core::Deliver(Client& c, const osc::Message& ev) {
  if (c.removed.load(std::memory_order_relaxed)) return;
  auto enc = ev.Encode();
  if (!enc) return;
  if (SendDown(&c, *enc, c.info.Client)) return;
  Message r = Record(c, kDirDown);
  r.Kind = "event";
  r.Allowed = true;
  Report(r, *enc, &ev);
}

void UDP::Core::ReadConsole(Client* c, std::stop_token st) {
  detail::BatchReceiver rx(1, 65536);
  base::UdpSocket& sock = c->up->Receiver();
  for (;;) {
    auto n = rx.Receive(sock, st);
    if (!n) {
      if (st.stop_requested() || base::Is(n.error(), base::ErrStopped)) return;
      // A console that is rebooting refuses datagrams for a while; the
      // session goes on and its replies come again once it is back.
      if (base::Is(n.error(), base::ErrConnRefused)) {
        L().Debug("osc relay: console refused a datagram", {{"listener", cfg.Name}, {"client", c->info.Client}});
        continue;
      }
      L().Debug("osc relay: console read failed",
                {{"listener", cfg.Name}, {"client", c->info.Client}, {"error", n.error()}});
      if (!base::SleepFor(st, 10ms)) return;
      continue;
    }
    std::span<const uint8_t> bytes = rx.Data(0);
    base::MonoTime now = C().Mono();
    c->last.store(Nanos(now), std::memory_order_relaxed);
    auto m = osc::Decode(bytes);
    Message r = Record(*c, kDirDown);
    r.Allowed = true;
    if (m) {
      std::lock_guard lock(c->pendingMu);
      auto it = c->pending.find(m->Address);
      if (it != c->pending.end()) {
        r.LatencyMs =
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now - it->second).count()) /
            1000.0;
        c->pending.erase(it);
        c->replies.fetch_add(1, std::memory_order_relaxed);
      }
    }
    Report(r, bytes, m ? &*m : nullptr);
    if (auto err = SendDown(c, bytes, c->info.Client)) {
      if (!c->replyFailed.exchange(true)) {
        L().Warn("osc relay: reply to client failed", {{"listener", cfg.Name},
                                                        {"client", c->info.Client},
                                                        {"bytes", static_cast<int64_t>(bytes.size())},
                                                        {"error", err}});
      }
    }
  }
}

base::Error UDP::Core::SendDown(Client* c, std::span<const uint8_t> bytes, const base::Endpoint& to) {
  if (c == nullptr) return down->SendTo(Bytes(bytes), to);
  // Counted before the send, so a client that has its datagram never finds
  // the counter behind.
  const auto size = static_cast<int64_t>(bytes.size());
  c->downBytes.fetch_add(size, std::memory_order_relaxed);
  base::Error err = down->SendTo(Bytes(bytes), to);
  if (err) {
    c->downBytes.fetch_sub(size, std::memory_order_relaxed);
    c->dropped.fetch_add(1, std::memory_order_relaxed);
  }
  return err;
}

void UDP::Core::Report(Message& r, std::span<const uint8_t> bytes, const osc::Message* m) {
  if (!cfg.OnMessage) return;
  r.Time = C().Now();
  r.Listener = cfg.Name;
  r.Size = static_cast<int64_t>(bytes.size());
  r.Hex = HexPrefix(bytes);
  if (m != nullptr) {
    r.Address = m->Address;
    r.Tags = m->Tags;
    r.Args = m->ArgsString();
    r.OSC = *m;
  }
  cfg.OnMessage(r);
}

// ---- Sessions ----

Session UDP::Core::Snapshot(Client& c) {
  base::MonoTime now = C().Mono();
  {
    std::lock_guard lock(c.pendingMu);
    std::erase_if(c.pending, [&](const auto& p) {
      if (now - p.second <= kPendingLimit) return false;
      c.unanswered.fetch_add(1, std::memory_order_relaxed);
      return true;
    });
  }
  Session s = c.info;
  s.BytesUp = c.upBytes.load();
  s.BytesDown = c.downBytes.load();
  s.Queries = c.queries.load();
  s.Replies = c.replies.load();
  s.Unanswered = c.unanswered.load();
  s.Retries = c.retries.load();
  s.Limited = c.limited.load();
  s.Cached = c.cached.load();
  return s;
}

void UDP::Core::Remove(const std::shared_ptr<Client>& c, std::string_view reason) {
  if (c->removed.exchange(true)) return;
  {
    std::lock_guard lock(mu);
    auto it = clients.find(c->info.Client);
    if (it != clients.end() && it->second == c) clients.erase(it);
  }
  // The reader is stopped and gone before its socket is closed.
  c->reader.request_stop();
  if (c->reader.joinable()) {
    if (c->reader.get_id() == std::this_thread::get_id()) {
      std::lock_guard lock(graveMu);
      graveyard.push_back(std::move(c->reader));
    } else {
      c->reader.join();
    }
  }
  c->up->Close();
  if (cfg.Hub != nullptr) cfg.Hub->Unsubscribe(c->subKey);
  Session s = Snapshot(*c);
  s.End = C().Now();
  if (reason != "idle") s.Reason = reason;
  L().Info("osc client ended",
           {{"listener", cfg.Name},
            {"session", s.ID},
            {"client", s.Client},
            {"duration", std::chrono::round<std::chrono::milliseconds>(s.DurationAt(s.End))},
            {"bytes_up", s.BytesUp},
            {"bytes_down", s.BytesDown},
            {"dropped", c->dropped.load()},
            {"reason", reason}});
  if (cfg.OnSession) cfg.OnSession(s);
}

}  // namespace tovanel::relay
