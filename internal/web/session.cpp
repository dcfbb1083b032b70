// The browser console's WebSocket sessions: opening one, its queue and one
// writer, the reader of the browser's messages with the policy decision and
// the rate limits, which takes the console's answers while it waits, and
// the monitor's hooks.

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/httpd/websocket.h"
#include "internal/policy/glob.h"
#include "internal/policy/policy.h"
#include "internal/relay/tasks.h"
#include "internal/subs/hub.h"
#include "internal/web/message_internal.h"
#include "internal/web/session_internal.h"
#include "internal/web/web.h"

namespace tovanel::web {

namespace {

constexpr size_t kReadLimit = 65536;
constexpr int kSocketBuffers = 1 << 20;
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr auto kLimitWait = std::chrono::milliseconds(250);
// The console's answers are taken kConsoleSlots at a time, at most
// kConsoleRuns times in one turn before the browser's messages get theirs
// again.
constexpr size_t kConsoleSlots = 16;
// Four runs of 16 slots make at most 64 datagrams in a turn.
constexpr int kConsoleRuns = 4;
// Room for the largest UDP datagram, so an answer is never cut short.
constexpr size_t kDatagram = 65536;
// Bounds the reads remembered for latency: those the console never answers would otherwise pile up
// for the life of the session.
constexpr size_t kMaxPending = 1024;
// Trigger messages run on a few workers with a short backlog: a browser
// sending them in a loop gets "too many proxy commands at once" instead of
// a thread for each.
constexpr int kTriggerWorkers = 4;
constexpr size_t kTriggerBacklog = 16;
// A trigger holds one of the few workers while it runs, so its time is bounded.
constexpr auto kTriggerTimeout = std::chrono::seconds(30);
constexpr std::string_view kTriggersBusy = "too many proxy commands at once";

constexpr std::string_view kWriteFailed = "write failed";
// The close reason of a session that gave its place to a newer one.
constexpr std::string_view kReplaced = "replaced by a newer session";
// Logins noted as refused, beyond which the notes start again.
constexpr size_t kMaxRefusedNoted = 1024;
// How long a stop waits for the sessions to have sent their close.
constexpr auto kCloseGrace = std::chrono::milliseconds(500);

constexpr std::string_view kLogIn = "log in first (POST /api/login)";
constexpr std::string_view kUnknownUser = "unknown user";

using Clock = std::chrono::steady_clock;

// Session 7 is "web 7" to the hub. Its pattern subscription uses "web 7 patterns", so either can
// be dropped without the other.
std::string sharedKey(uint64_t id) { return "web " + std::to_string(id); }

// Whether the Origin, when there is one, names the host and port the
// request was sent to: a page of another site can't open the console.
bool sameOrigin(const httpd::Request& r) {
  std::string_view origin = r.Header.Get("Origin");
  // Clients that aren't browsers usually send no Origin; they still need a login, which the caller
  // has checked before.
  if (origin.empty()) return true;
  size_t scheme = origin.find("://");
  // This also refuses the literal "null" that browsers send for an opaque origin.
  if (scheme == std::string_view::npos) return false;
  std::string_view hostport = origin.substr(scheme + 3);
  std::string_view host = r.Header.Get("Host");
  auto withPort = [&](std::string_view hp, std::string_view sch) {
    // A default port may be left out on either side.
    bool bracket = !hp.empty() && hp[0] == '[';
    // An IPv6 host is full of colons, so one counts as the port's if it follows the bracket:
    // "[::1]" has no port, "[::1]:8080" has one.
    size_t close = bracket ? hp.find(']') : std::string_view::npos;
    size_t colon = hp.rfind(':');
    bool hasPort = colon != std::string_view::npos && (!bracket || (close != std::string_view::npos && colon > close));
    if (hasPort) return base::ToLower(hp);
    return base::ToLower(std::string(hp) + (sch == "https" ? ":443" : ":80"));
  };
  std::string_view sch = origin.substr(0, scheme);
  return withPort(hostport, sch) == withPort(host, sch);
}

}  // namespace

namespace {

// A message that can't be encoded is logged and given up; the session goes on without it.
std::optional<std::string> encoded(base::Logger& log, const Outbound& o) {
  auto text = base::MarshalJSON(o.ToJSON());
  if (!text) {
    log.Warn("web: encode failed", {{"error", text.error()}});
    return std::nullopt;
  }
  return std::move(*text);
}

void queue(Conn& c, base::Logger& log, std::string text) {
  // Counted before the push: the writer could otherwise take the message and count it down first,
  // and sendNow could see an empty backlog while a message is waiting. A push that finds the queue
  // full takes the count back.
  c.backlog.fetch_add(1);
  if (c.out.TryPush(std::move(text))) return;
  c.backlog.fetch_sub(1);
  // Warns at the first drop of a session and just counts the later ones, so a slow browser doesn't
  // flood the log.
  if (c.dropped.fetch_add(1) == 0) {
    log.Warn("web: client is too slow; dropping messages", {{"session", c.info.ID}, {"user", c.info.User}});
  }
}

}  // namespace

void send(const Server&, Conn& c, base::Logger& log, const Outbound& o) {
  if (auto text = encoded(log, o)) queue(c, log, std::move(*text));
}

// Puts one message on the socket, for the writer thread and for sendNow alike; the lock keeps
// their messages apart. False means that nothing was tried because older messages are waiting. A
// write that was tried and went wrong returns true and leaves its error in failed.
bool Conn::write(std::string_view text, bool onlyFirst, base::Error& failed) {
  base::MutexLock hold(writing_);
  // Checked under the lock. The writer counts a message down after writing it, so one already
  // taken from the queue but not yet written still holds back a direct send, and the order is
  // kept.
  if (onlyFirst && backlog.load() != 0) return false;
  failed = ws->Write(text);
  return true;
}

// Notes when a read went out, one time per address. Asked at 0 ms and again at 5 ms, an answer at
// 8 ms counts as 3 ms, and the second answer finds nothing pending.
void Conn::asked(const std::string& address, std::chrono::steady_clock::time_point now, size_t most) {
  base::MutexLock lock(pendingMu_);
  // Full, not even a read already pending gets a new time.
  if (pending_.size() < most) pending_[address] = now;
}

std::optional<std::chrono::steady_clock::duration> Conn::answered(const std::string& address,
                                                                  std::chrono::steady_clock::time_point now) {
  base::MutexLock lock(pendingMu_);
  auto it = pending_.find(address);
  if (it == pending_.end()) return std::nullopt;
  const auto took = now - it->second;
  // Removed with its first answer, so a later message from the same address isn't given a latency
  // it doesn't have.
  pending_.erase(it);
  return took;
}

// Writes from the calling thread when nothing is queued, which saves the handover to the writer.
// Otherwise the text joins the queue behind the older messages. The write takes a view, so the
// text is still whole when it has to be queued.
void sendNow(Conn& c, base::Logger& log, std::string text) {
  base::Error failed;
  if (!c.write(text, true, failed)) {
    queue(c, log, std::move(text));
    return;
  }
  if (failed) c.close(1001, kWriteFailed);
}

namespace {

// The writer: one message at a time, each within the write limit. The
// login's end closes the session even while it is idle.
void writer(Conn& c, std::stop_token stop) {
  for (;;) {
    base::Duration left = c.expires.Sub(base::Now());
    if (left <= base::Duration::zero()) {
      c.close(1008, "login expired");
      return;
    }
    // Waits no longer than the login lasts. A wait that runs out brings no message, and the next
    // pass finds the login expired and closes the session.
    auto msg = c.out.PopFor(stop, left);
    // What is still queued at a stop is not sent.
    if (stop.stop_requested()) return;
    if (!msg) continue;
    base::Error failed;
    c.write(*msg, false, failed);
    // Counted down after the write, never before: Conn::write relies on this to keep a direct send
    // from overtaking the message in hand.
    c.backlog.fetch_sub(1);
    if (failed) {
      c.close(1001, kWriteFailed);
      return;
    }
  }
}

}  // namespace

// Completes a record and hands it to the monitor's hook; without a hook it does nothing. A null m
// stands for bytes that didn't decode: they are shown by size and hex alone. The record is taken
// by value, so the caller's copy stays as it was.
void report(const Server& s, relay::Message r, const osc::Message* m, std::span<const uint8_t> raw) {
  if (!s.OnMessage) return;
  r.Time = base::Now();
  r.Listener = std::string(kRelayName);
  r.Size = static_cast<int64_t>(raw.size());
  if (m != nullptr && !m->Address.empty()) {
    r.Address = m->Address;
    r.Tags = m->Tags;
    r.Args = m->ArgsString();
    r.OSC = *m;
  }
  r.Hex = relay::HexPrefix(raw);
  s.OnMessage(r);
}

namespace {

// The fields that a session's records share; the caller adds the kind, the decision and the rest.
relay::Message record(const Conn& c, relay::Direction dir) {
  relay::Message r;
  r.Dir = dir;
  r.Session = c.info.ID;
  r.Client = c.info.Client;
  r.User = c.subject.User;
  return r;
}

}  // namespace

void Server::fromConsole(Conn& c) {
  // The receive buffers are made at the first call and then reused for the whole session.
  if (!c.answers) c.answers.emplace(kConsoleSlots, kDatagram);
  // With 40 datagrams waiting, the runs take 16, 16 and 8, and the third ends the turn because it
  // left slots empty.
  for (int run = 0; run < kConsoleRuns; ++run) {
    // A run that leaves slots empty took all there was: no read to learn
    // that nothing is left. A refusal (a console that is rebooting refuses
    // datagrams for a while) ends the turn too; the read clears it.
    auto n = c.answers->ReceiveReady(c.upstream);
    if (!n) return;
    for (size_t i = 0; i < *n; ++i) answer(c, c.answers->Data(i));
    if (*n < kConsoleSlots) return;
  }
}

// Passes one datagram from the console to the browser and the monitor. It runs on the session's
// reader thread, by way of fromConsole. Bytes that don't decode as OSC are reported but not sent
// on.
void Server::answer(Conn& c, std::span<const uint8_t> raw) {
  c.down.fetch_add(static_cast<int64_t>(raw.size()));
  c.touch();
  relay::Message r = record(c, relay::Direction::kDown);
  r.Allowed = true;
  auto m = osc::Decode(raw);
  if (!m) {
    report(*this, r, nullptr, raw);
    return;
  }
  if (auto took = c.answered(m->Address, Clock::now())) {
    // Going through microseconds keeps the fraction: 1234 µs is reported as 1.234 ms.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(*took).count();
    r.LatencyMs = static_cast<double>(us) / 1000;
  }
  // The browser has it before the monitor hears of it.
  if (auto text = oscFrame(*m)) {
    sendNow(c, base::LoggerOr(Log), std::move(*text));
  } else {
    base::LoggerOr(Log).Warn("web: encode failed", {{"error", text.error()}});
  }
  report(*this, r, &*m, raw);
}

// Waits out the rate limit's delay without leaving the console's answers lying: whenever the
// socket is readable they are passed on, and the wait goes on for what remains. It returns early
// on a stop or a failed wait, and the caller then goes on to send.
void Server::holdBack(Conn& c, base::Duration d) {
  const base::Deadline until(d);
  std::stop_token stop = c.upstreamStop.get_token();
  for (;;) {
    auto w = base::WaitReadable(c.upstream.fd(), stop, until.Remaining());
    if (!w || *w != base::WaitStatus::kReady) return;
    fromConsole(c);
  }
}

// Runs a local command on the shared workers, as it may take up to kTriggerTimeout and the reader
// must not stand still for it. Its outcome reaches the browser later through the queue, so answers
// to messages sent after it may come first.
void Server::runTrigger(const std::shared_ptr<Conn>& cp, std::shared_ptr<const base::Json> id, osc::Message m,
                        std::vector<uint8_t> packet) {
  Conn& c = *cp;
  base::Logger& log = base::LoggerOr(Log);
  relay::Message r = record(c, relay::Direction::kLocal);
  r.Kind = relay::MessageKind::kTrigger;
  r.Rule = "proxy";
  if (c.subject.Role) r.Role = c.subject.Role->Name;
  auto denied = [&](const std::string& why) {
    r.Allowed = false;
    r.Reason = why;
    report(*this, r, &m, packet);
    send(*this, c, log,
         Outbound{.type = "denied", .id = id ? std::optional<base::Json>(*id) : std::nullopt, .address = m.Address,
                  .rule = "proxy", .reason = why});
  };
  // The workers start with the first trigger and serve the sessions of this server together, so
  // one session's commands can use up the backlog for the others.
  std::call_once(triggers_once_, [&] {
    triggers_ = std::make_unique<relay::detail::Pool>();
    triggers_->Start(kTriggerWorkers, kTriggerBacklog);
  });
  // The message and packet are copied in, not moved: denied still needs them when the backlog is
  // full. Holding cp keeps the session's object alive until the command is done, even if the
  // browser has left.
  bool queued = triggers_->TrySubmit([this, cp, id, m, packet, r]() mutable {
    Conn& c = *cp;
    base::Logger& log = base::LoggerOr(Log);
    // Tied to the session's cancel, so the end of the session also ends the wait for its command.
    console::Context ctx = console::Context(c.cancel.get_token()).WithTimeout(kTriggerTimeout);
    relay::LocalAnswer ans = relay::RunLocal(ctx, Local, c.subject, m);
    std::optional<base::Json> oid = id ? std::optional<base::Json>(*id) : std::nullopt;
    r.Allowed = !ans.Err;
    if (ans.Err) {
      r.Reason = ans.Err.Message();
      report(*this, r, &m, packet);
      send(*this, c, log,
           Outbound{.type = "denied", .id = oid, .address = m.Address, .rule = "proxy", .reason = r.Reason});
      return;
    }
    report(*this, r, &m, packet);
    if (oid) send(*this, c, log, Outbound{.type = "ack", .id = oid, .sent = "(answered by Tovanel)"});
    // The reply goes out as an OSC message from the trigger's own address, with the text as its
    // one string argument.
    osc::Message answer{m.Address, "s", {ans.Reply}};
    send(*this, c, log, oscOutbound(answer));
  });
  if (!queued) denied(std::string(kTriggersBusy));
}

// Builds the hub's view of a session, for a plain subscription as it stands and for patterns as a
// base that subscribePatterns changes.
subs::Subscriber Server::subscriber(const std::shared_ptr<Conn>& cp, std::string_view address) {
  subs::Subscriber sub;
  sub.Key = sharedKey(cp->info.ID);
  sub.User = cp->subject.User;
  sub.Format = address == "/*S" ? subs::Format::kCompact : subs::Format::kFull;
  auto role = cp->subject.Role;
  // Asked for each path, so a role gets just the events it may subscribe to. A user without a role
  // gets them all.
  sub.Allow = [role](std::string_view path) { return !role || role->Allows(policy::Op::kSubscribe, path); };
  // Weak, so that a subscription left in the hub doesn't keep an ended session alive; an event
  // that comes too late is dropped.
  std::weak_ptr<Conn> weak = cp;
  sub.Deliver = [this, weak](const osc::Message& ev) {
    auto c = weak.lock();
    if (!c) return;
    auto enc = ev.Encode();
    // An event that doesn't encode counts as 0 bytes and is reported without hex, but is still
    // sent to the browser as JSON.
    std::vector<uint8_t> packet = enc ? std::move(*enc) : std::vector<uint8_t>();
    c->down.fetch_add(static_cast<int64_t>(packet.size()));
    c->touch();
    relay::Message r = record(*c, relay::Direction::kDown);
    r.Kind = relay::MessageKind::kEvent;
    r.Allowed = true;
    report(*this, r, &ev, packet);
    send(*this, *c, base::LoggerOr(Log), oscOutbound(ev));
  };
  return sub;
}

void Server::subscribePatterns(const std::shared_ptr<Conn>& cp, const Inbound& in) {
  Conn& c = *cp;
  base::Logger& log = base::LoggerOr(Log);
  const std::string key = sharedKey(c.info.ID) + " patterns";
  auto fail = [&](std::string why) {
    send(*this, c, log, Outbound{.type = "error", .id = in.id, .error = std::move(why)});
  };
  if (!Hub) return fail("subscriptions aren't available");
  if (in.subscribe->empty()) {
    Hub->Unsubscribe(key);
    send(*this, c, log, Outbound{.type = "ack", .id = in.id, .sent = "(unsubscribed)"});
    return;
  }
  policy::Decision d = c.subject.Decide(osc::Message{"/*s", "", {}}, true);
  if (!d.Allowed) {
    send(*this, c, log,
         Outbound{.type = "denied", .id = in.id, .address = "/*s", .rule = std::string(d.Rule), .reason = d.Reason});
    return;
  }
  subs::Format format = subs::Format::kFull;
  if (in.format == "compact") {
    format = subs::Format::kCompact;
  } else if (!in.format.empty() && in.format != "full") {
    return fail(R"(format must be "full" or "compact")");
  }
  // Every pattern is parsed before the hub is touched: one bad pattern refuses the whole request
  // and leaves an earlier subscription as it was.
  std::vector<subs::PathPredicate> paths;
  for (const auto& p : *in.subscribe) {
    auto glob = policy::ParseGlob(p);
    if (!glob) return fail(glob.error().Message());
    auto g = std::make_shared<policy::Glob>(std::move(*glob));
    paths.push_back([g](std::string_view path) { return g->Match(path); });
  }
  subs::Subscriber sub = subscriber(cp, "/*s");
  sub.Key = key;
  sub.Format = format;
  sub.Paths = std::move(paths);
  sub.Permanent = true;
  Hub->Subscribe(std::move(sub));
  std::string joined;
  for (const auto& p : *in.subscribe) joined += (joined.empty() ? "" : " ") + p;
  send(*this, c, log, Outbound{.type = "ack", .id = in.id, .sent = "(subscribed to " + joined + ")"});
}

// The reader: takes the browser's messages one at a time until the socket ends, the login expires
// or a close is asked for. Each message is settled at the first step that can answer or refuse it:
// patterns, identity, local commands, the policy, the shared subscription, the cache, the rate
// limits. What passes them all goes to the console. The order matters, as messages settled before
// the rate limits use up none of the budget.
void Server::fromClient(Conn& c, const auth::Session& login) {
  base::Logger& log = base::LoggerOr(Log);
  std::shared_ptr<Conn> self;
  {
    base::MutexLock lock(conns_mu_);
    // The map holds the shared pointer that triggers and subscriptions need; websocket puts it
    // there before it calls this.
    if (auto it = conns_.find(c.info.ID); it != conns_.end()) self = it->second;
  }
  // The console's answers are taken while this waits for the browser, as
  // the OSC relay's reader takes them: the echo of a set finds this thread
  // awake from sending it.
  c.ws->WatchAlongside(c.upstream.fd(), [this, &c] { fromConsole(c); });
  for (;;) {
    // Asked to close while held back: the close is this thread's to send.
    if (c.closing()) return;
    auto frame = c.ws->Read();
    if (!frame) return;
    c.touch();
    if (base::Now().After(login.Expires)) {
      c.close(1008, "login expired");
      return;
    }
    auto in = parseInbound(*frame);
    if (!in) {
      if (!in.error().id) {
        send(*this, c, log, Outbound{.type = "error", .error = "not a JSON message: " + in.error().err.Message()});
      } else {
        send(*this, c, log, Outbound{.type = "error", .id = in.error().id, .error = in.error().err.Message()});
      }
      continue;
    }
    if (in->subscribe) {
      subscribePatterns(self, *in);
      continue;
    }
    // The message's bytes come with it when reading it encoded them.
    std::vector<uint8_t> encoded;
    auto m = in->message(&encoded);
    if (!m) {
      send(*this, c, log, Outbound{.type = "error", .id = in->id, .error = m.error().Message()});
      continue;
    }
    base::Result<std::vector<uint8_t>> packet = std::move(encoded);
    if (packet->empty()) packet = m->Encode();
    if (!packet) {
      send(*this, c, log, Outbound{.type = "error", .id = in->id, .error = packet.error().Message()});
      continue;
    }
    // Answered here when the console's identity is known, before the policy is asked. While it
    // isn't known, the question goes on like any other message.
    if (Identity && m->Address == "/?" && m->Args.empty()) {
      auto [id, known] = Identity();
      if (known) {
        std::string text = id.Model + "," + id.IP + "," + id.Name + "," + id.Hardware + "," + id.Serial + "," +
                           id.Firmware;
        osc::Message answer{"/*", "s", {text}};
        relay::Message r = record(c, relay::Direction::kLocal);
        r.Kind = relay::MessageKind::kQuery;
        r.Allowed = true;
        auto bytes = answer.Encode();
        report(*this, r, &answer, bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>());
        send(*this, c, log, oscOutbound(answer));
        continue;
      }
    }
    // The policy isn't asked here: RunLocal gets the subject along with the message. Both m and
    // packet are moved away, so nothing below may run for this message.
    if (relay::IsLocal(m->Address)) {
      std::shared_ptr<const base::Json> id = in->id ? std::make_shared<const base::Json>(*in->id) : nullptr;
      runTrigger(self, id, std::move(*m), std::move(*packet));
      continue;
    }

    // Judged where it lies, as the OSC relay judges a datagram: a clamp
    // limits the message in place, and nothing is copied unless refused.
    std::vector<uint8_t> bytes = std::move(*packet);
    policy::Verdict d = c.subject.Judge(*m, true);
    relay::Message r = record(c, relay::Direction::kUp);
    r.Allowed = d.Allowed;
    r.Kind = relay::KindOf(d.Kind);
    if (!d.Allowed) r.Reason = d.Reason(m->Address);
    r.Role = std::string(d.Role);
    r.Rule = std::string(d.Rule);
    if (d.Allowed && d.Clamped) {
      auto clamped = m->Encode();
      if (!clamped) {
        r.Allowed = false;
        r.Reason = "clamped message doesn't encode: " + clamped.error().Message();
      } else {
        r.Clamped = true;
        // The bytes still hold what the browser sent while m is already limited. Decoding them
        // gives the monitor the values from before the clamp, and then they are replaced by what
        // will be sent.
        if (auto original = osc::Decode(bytes)) r.Original = original->ArgsString();
        bytes = std::move(*clamped);
      }
    }
    const osc::Message& sent = *m;
    if (!r.Allowed) {
      report(*this, r, &sent, bytes);
      send(*this, c, log,
           Outbound{.type = "denied", .id = in->id, .address = m->Address, .rule = r.Rule, .reason = r.Reason});
      continue;
    }
    // The hub takes the subscription and the message isn't forwarded. Without a hub it goes on to
    // the console like any other.
    if (d.Kind == policy::Kind::kSubscribe && Hub) {
      Hub->Subscribe(subscriber(self, sent.Address));
      r.Dir = relay::Direction::kLocal;
      report(*this, r, &sent, bytes);
      if (in->id) send(*this, c, log, Outbound{.type = "ack", .id = in->id, .sent = "(shared subscription)"});
      continue;
    }
    // A read found in the cache shows up twice in the monitor: the request as local, the answer as
    // if it came down from the console. If the cache has nothing, or its answer doesn't encode,
    // the read goes on to the console.
    if (CachedRead && d.Kind == policy::Kind::kQuery) {
      if (auto answer = CachedRead(sent)) {
        auto enc = answer->Encode();
        if (enc) {
          c.cached.fetch_add(1);
          r.Dir = relay::Direction::kLocal;
          r.Reason = "from cache";
          report(*this, r, &sent, bytes);
          relay::Message a = record(c, relay::Direction::kDown);
          a.Kind = relay::MessageKind::kCache;
          a.Allowed = true;
          report(*this, a, &*answer, *enc);
          if (in->id) send(*this, c, log, Outbound{.type = "ack", .id = in->id, .sent = "(answered from the cache)"});
          send(*this, c, log, oscOutbound(*answer));
          continue;
        }
      }
    }
    // The message has to fit both the session's own limit and the one that all sessions share for
    // the console.
    auto res = ratelimit::Reserve(kLimitWait, {c.limiter.get(), Console.get()});
    if (!res.ok) {
      c.limited.fetch_add(1);
      r.Allowed = false;
      r.Reason = "rate limited";
      report(*this, r, &sent, bytes);
      send(*this, c, log, Outbound{.type = "error", .id = in->id, .error = "rate limited"});
      continue;
    }
    // A short wait is sat out here, which also holds up this browser's next messages and so keeps
    // their order.
    if (res.wait > base::Duration::zero()) holdBack(c, res.wait);
    // Noted before the send, so the latency includes it. Writes aren't noted, and their echoes
    // carry no latency.
    if (d.Kind == policy::Kind::kQuery || d.Kind == policy::Kind::kBulk)
      c.asked(sent.Address, Clock::now(), kMaxPending);
    const auto size = static_cast<int64_t>(bytes.size());
    c.up.fetch_add(size);
    if (base::Error err = c.upstream.Send(std::span<const uint8_t>(bytes))) {
      c.up.fetch_sub(size);
      send(*this, c, log, Outbound{.type = "error", .id = in->id, .error = "send to console failed: " + err.Message()});
      continue;
    }
    // Told after the send has succeeded and with this session's key, so the hub knows whose write
    // it was.
    if (Hub && d.Kind == policy::Kind::kWrite) Hub->Wrote(sharedKey(c.info.ID), sent.Address);
    report(*this, r, &sent, bytes);
    if (in->id) {
      // The text comes from the message after any clamp, so the browser learns the values that
      // really went out.
      send(*this, c, log, Outbound{.type = "ack", .id = in->id, .sent = sent.String(), .clamped = r.Clamped});
    }
  }
}

// Runs a session from the request to its end, on the request's own thread. Login, user and origin
// are checked while a plain HTTP status can still be sent; once the socket is accepted, a refusal
// is a close code. Then come the place, the console's socket, the writer thread and the reader,
// and after the reader returns the session is taken down in the reverse spirit: close,
// unsubscribe, report, stop, join, forget.
void Server::websocket(httpd::ResponseWriter& w, httpd::Request& r) {
  base::Logger& log = base::LoggerOr(Log);
  const base::Endpoint client = remoteAddr(r);
  auto login = session(r);
  if (!login) {
    httpd::WriteError(w, kLogIn, 401);
    return;
  }
  // Looked up anew for each session: a login can outlast its user's entry in the policy.
  std::optional<policy::User> user = Policy ? Policy->User(login->User) : std::nullopt;
  if (!user) {
    httpd::WriteError(w, kUnknownUser, 401);
    return;
  }
  if (!sameOrigin(r)) {
    httpd::WriteError(w, "cross-origin WebSocket refused", 403);
    return;
  }
  auto ws = httpd::WebSocket::Accept(w, r, kReadLimit);
  if (!ws) {
    log.Warn("web: websocket refused", {{"client", client.String()}, {"error", ws.error()}});
    return;
  }
  (*ws)->SetWriteLimit(kWriteLimit);
  // Room first: a session past the limits costs no socket to the console.
  std::shared_ptr<Conn> gave;
  if (auto refused = admit(login->Token, gave)) {
    (*ws)->Close(kTryAgainLater, *refused);
    return;
  }
  // Holds the place that admit reserved and gives it back on every way out. Release may be called
  // early; the destructor then does nothing.
  struct Place {
    Server& s;
    const std::string& token;
    bool held = true;
    void Release() {
      if (std::exchange(held, false)) s.release(token);
    }
    ~Place() { Release(); }
  } place{*this, login->Token};
  if (gave) {
    log.Info("web session replaced", {{"session", gave->info.ID},
                                      {"user", gave->info.User},
                                      {"client", gave->info.Client.String()},
                                      {"by", client.String()}});
  }
  auto fail = [&](const base::Error& err) {
    (*ws)->Close(1011, "console unreachable");
    log.Error("web: console socket failed", {{"error", err}});
  };
  auto addr = base::Resolve(Upstream);
  if (!addr || !addr->IsV4()) {
    fail(addr ? base::Errorf("{} is not an IPv4 address", Upstream) : addr.error());
    return;
  }
  auto sock = base::UdpSocket::Dial(*addr);
  if (!sock) {
    fail(sock.error());
    return;
  }
  relay::detail::SetBuffers(sock->fd(), kSocketBuffers);

  auto c = std::make_shared<Conn>();
  c->info.ID = NextID();
  c->info.Listener = std::string(kRelayName);
  c->info.Client = client;
  c->info.Start = base::Now();
  c->info.Allowed = true;
  c->info.User = user->Name;
  c->token = login->Token;
  c->subject = policy::Subject{.User = user->Name, .Role = user->Role};
  c->ws = std::move(*ws);
  c->upstream = std::move(*sock);
  c->limiter = ClientLimit.New();
  c->expires = login->Expires;
  c->touch();
  {
    base::MutexLock lock(conns_mu_);
    conns_[c->info.ID] = c;
    // This login has a session again, so its next refusal is worth a log line once more.
    refused_.erase(c->token);
  }
  // Given back after the session is in conns_: for a moment it counts twice, but never not at all,
  // so no other opening can slip past the limit.
  place.Release();
  const std::string role = user->Role ? user->Role->Name : std::string();
  log.Info("web session started",
           {{"session", c->info.ID}, {"user", c->info.User}, {"role", role}, {"client", client.String()}});
  if (OnStart) OnStart(c->snapshot());
  // When the request is ended from outside, the writer and any running trigger stop too.
  std::stop_callback parent(r.Stop(), [c] { c->cancel.request_stop(); });

  // Declared outside the try: if the thread can't start it stays unjoinable, and both the reader
  // and the join below are skipped.
  std::jthread write;
  try {
    write = std::jthread([c] { writer(*c, c->cancel.get_token()); });
  } catch (const std::exception& e) {
    // Short of threads or memory: this session ends at once, saying why
    // (its page tries again later), not the browser console.
    log.Warn("web: session ended: no thread starts for it", {{"session", c->info.ID}, {"error", e.what()}});
    c->close(kTryAgainLater, kNoThread);
  }
  if (write.joinable()) {
    // Queued before the reader starts, so it comes ahead of any answer.
    send(*this, *c, log, Outbound{.type = "hello", .user = c->info.User, .role = role});
    fromClient(*c, *login);
  }

  // The close this session was asked for, sent from its own thread: one
  // that failed writing is shut without a close frame the browser would
  // not read either.
  c->close(1000, "");
  if (c->reason == kWriteFailed) {
    c->ws->Close();
  } else {
    c->ws->Close(c->code, c->reason);
  }
  // Ends closeAll's wait for this session, now that its close has been sent.
  c->closed.Notify();
  if (Hub) {
    Hub->Unsubscribe(sharedKey(c->info.ID));
    Hub->Unsubscribe(sharedKey(c->info.ID) + " patterns");
  }
  relay::Session end = c->snapshot();
  end.End = base::Now();
  end.Reason = c->reason;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end.Duration());
  log.Info("web session ended", {{"session", end.ID},
                                  {"user", end.User},
                                  {"client", client.String()},
                                  {"duration", base::Duration(ms)},
                                  {"bytes_up", end.BytesUp},
                                  {"bytes_down", end.BytesDown},
                                  {"reason", end.Reason}});
  if (OnSession) OnSession(end);
  // Must come before the join: the writer may be waiting on an empty queue for as long as the
  // login lasts.
  c->cancel.request_stop();
  c->upstreamStop.request_stop();
  if (write.joinable()) write.join();
  base::MutexLock lock(conns_mu_);
  // Last of all, so a session on its way out is still listed and found until its threads are done.
  // admit doesn't count it, as it is closing.
  conns_.erase(c->info.ID);
}

Server::Server() = default;
Server::~Server() = default;

// Listed by rising session ID, including sessions that are closing but not yet gone.
std::vector<relay::Session> Server::Sessions() const {
  std::vector<relay::Session> out;
  base::MutexLock lock(conns_mu_);
  for (const auto& [id, c] : conns_) out.push_back(c->snapshot());
  return out;
}

// True means that the session was found and asked to close, not that it has ended. The pointer is
// copied out so the close happens without the map's lock.
bool Server::Disconnect(uint64_t id, std::string_view reason) {
  std::shared_ptr<Conn> c;
  {
    base::MutexLock lock(conns_mu_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return false;
    c = it->second;
  }
  c->close(1008, reason);
  return true;
}

int Server::DisconnectClient(const base::Endpoint& ip, std::string_view reason) {
  std::vector<std::shared_ptr<Conn>> hit;
  {
    base::MutexLock lock(conns_mu_);
    for (const auto& [id, c] : conns_) {
      // Compares addresses without ports: two tabs on one machine, on ports 51000 and 51001, are
      // both hit.
      if (c->info.Client.Address() == ip.Address()) hit.push_back(c);
    }
  }
  for (const auto& c : hit) {
    // The login ends first, so the page can't come straight back with the same token.
    sessions_.End(c->token);
    c->close(1008, reason);
  }
  return static_cast<int>(hit.size());
}

// Closes the sessions opened with one login and returns how many there were. The login itself
// isn't ended here.
int Server::closeLogin(std::string_view token, int code, std::string_view reason) {
  std::vector<std::shared_ptr<Conn>> hit;
  {
    base::MutexLock lock(conns_mu_);
    for (const auto& [id, c] : conns_) {
      if (c->token == token) hit.push_back(c);
    }
  }
  for (const auto& c : hit) c->close(code, reason);
  return static_cast<int>(hit.size());
}

void Server::closeAll(int code, std::string_view reason) {
  std::vector<std::shared_ptr<Conn>> all;
  {
    base::MutexLock lock(conns_mu_);
    for (const auto& [id, c] : conns_) all.push_back(c);
  }
  for (const auto& c : all) c->close(code, reason);
  // Each session's reader sends its close at once and all at the same
  // time; the HTTP server stops after them, within the grace.
  const base::Deadline until(kCloseGrace);
  // One deadline for all: ten sessions that don't answer cost 500 ms together, not 5 s.
  for (const auto& c : all) (void)c->closed.WaitFor(until.Remaining());
}

namespace {

// The session among candidates with no message either way for longest, at
// least kReplaceQuiet; none when every one has had one since.
template <class Match>
std::shared_ptr<Conn> idlest(const std::map<uint64_t, std::shared_ptr<Conn>>& conns, base::Duration quiet,
                             Match match) {
  const int64_t quiet_since =
      std::chrono::duration_cast<std::chrono::nanoseconds>((Clock::now() - quiet).time_since_epoch()).count();
  std::shared_ptr<Conn> out;
  // Starting from the threshold makes one comparison do both jobs. With now at 100 s and a quiet
  // time of 30 s it starts at 70: a session last active at 80 is passed over, one at 60 is taken,
  // and one at 40 then takes its place.
  int64_t oldest = quiet_since;
  for (const auto& [id, c] : conns) {
    if (c->closing() || !match(*c)) continue;
    const int64_t last = c->active.load(std::memory_order_relaxed);
    if (last >= oldest) continue;
    oldest = last;
    out = c;
  }
  return out;
}

}  // namespace

// Decides whether a login may open one more session. No value means yes: a place is reserved in
// opening_, which the caller must give back with release, and gave holds the session closed to
// make room, if one was. Otherwise the text says why not.
std::optional<std::string> Server::admit(const std::string& token, std::shared_ptr<Conn>& gave) {
  const size_t total_max = MaxSessions > 0 ? MaxSessions : kDefaultMaxSessions;
  const size_t login_max = MaxPerLogin > 0 ? MaxPerLogin : kDefaultPerLogin;
  const base::Duration quiet = ReplaceQuiet > base::Duration::zero() ? ReplaceQuiet : base::Duration(kReplaceQuiet);
  bool first_refusal = false;
  std::string refusal;
  {
    base::MutexLock lock(conns_mu_);
    // Sessions still being opened count as well, so two requests at the same moment can't both get
    // the last place.
    size_t total = opening_.size(), mine = opening_.count(token);
    for (const auto& [id, c] : conns_) {
      if (c->closing()) continue;  // on its way out: its place is free
      total++;
      if (c->token == token) mine++;
    }
    // The login's own limit comes first: a login that has reached it can replace one of its own
    // sessions but not somebody else's, even when the console is full too.
    if (mine >= login_max) {
      gave = idlest(conns_, quiet, [&](const Conn& c) { return c.token == token; });
      if (!gave) {
        refusal = fmt::format(
            "This login has {} browser console sessions open already: close one of its other tabs, then try again.",
            login_max);
      }
    } else if (total >= total_max) {
      gave = idlest(conns_, quiet, [](const Conn&) { return true; });
      if (!gave) {
        refusal = fmt::format(
            "The browser console is full ({} sessions): close one on another device, then try again.", total_max);
      }
    }
    if (refusal.empty()) {
      opening_.insert(token);
      // Closed under the lock, so the next caller already sees it as closing and can't be given
      // the same session to replace.
      if (gave) gave->close(1000, kReplaced);
      return std::nullopt;
    }
    // A page that keeps trying is logged at its first refusal and not again until it gets a
    // session or the notes are cleared.
    first_refusal = refused_.insert(token).second;
    if (refused_.size() > kMaxRefusedNoted) refused_.clear();
  }
  if (first_refusal) {
    // The login may have ended since the request was checked; the line is then logged with an
    // empty user.
    auto login = sessions_.Get(token);
    base::LoggerOr(Log).Warn("web: session refused",
                             {{"user", login ? login->User : std::string()}, {"reason", refusal}});
  }
  return refusal;
}

void Server::release(const std::string& token) {
  base::MutexLock lock(conns_mu_);
  // Erasing by iterator removes one reservation. Erasing by token would also drop those of the
  // login's other tabs that are opening at the same time.
  if (auto it = opening_.find(token); it != opening_.end()) opening_.erase(it);
}

}  // namespace tovanel::web
