#include "internal/relay/udp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "internal/base/sync.h"
#include "internal/osc/bundle.h"
#include "internal/policy/bundle.h"
#include "internal/relay/tasks.h"
#include "internal/subs/format.h"

namespace tovanel::relay {

namespace detail {

// The reads a client sent that the console has not answered yet, one per
// address (the latest), and how many were given up.
class PendingReads {
 public:
  // Notes a read of address sent at at, while fewer than kMaxPending wait.
  void Note(const std::string& address, base::MonoTime at) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (sent_.size() < kMaxPending) sent_[address] = at;
  }
  // Forgets the read of address sent at at, if it is still the one waiting.
  void Forget(const std::string& address, base::MonoTime at) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto it = sent_.find(address);
    if (it != sent_.end() && it->second == at) sent_.erase(it);
  }
  // Whether the read of address sent at at is still waiting.
  bool Waiting(const std::string& address, base::MonoTime at) const EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto it = sent_.find(address);
    return it != sent_.end() && it->second == at;
  }
  // A reply for address came at now: the time since its read when one was
  // waiting (which is then answered).
  std::optional<base::Duration> Answer(const std::string& address, base::MonoTime now) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto it = sent_.find(address);
    if (it == sent_.end()) return std::nullopt;
    base::Duration took = now - it->second;
    sent_.erase(it);
    return took;
  }
  // Gives up the reads waiting for more than kPendingLimit at now.
  void Expire(base::MonoTime now) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    std::erase_if(sent_, [&](const auto& p) {
      if (now - p.second <= kPendingLimit) return false;
      unanswered_.fetch_add(1, std::memory_order_relaxed);
      return true;
    });
  }
  int64_t Unanswered() const { return unanswered_.load(); }

 private:
  friend struct UDP::Core;  // states the lock order
  mutable base::Mutex mu_;
  std::unordered_map<std::string, base::MonoTime> sent_ GUARDED_BY(mu_);  // address → send time
  std::atomic<int64_t> unanswered_{0};
};

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

struct Client;

// What other threads hand the listener's reader that takes a client's
// console answers: the clients whose socket toward the console it is to
// close, between two of its waits, so no socket is ever closed under a read.
class ReaderBox {
 public:
  explicit ReaderBox(const Poller& poller) : poller_(poller) {}
  // False once the reader has ended: the caller closes the socket itself.
  bool Post(std::shared_ptr<Client> c) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (ended_) return false;
    closing_.push_back(std::move(c));
    poller_.Wake();  // under the lock: the reader's poller lives until End
    return true;
  }
  std::vector<std::shared_ptr<Client>> Take() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    return std::exchange(closing_, {});
  }
  // The reader ends: later posts fail; what was posted.
  std::vector<std::shared_ptr<Client>> End() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    ended_ = true;
    return std::exchange(closing_, {});
  }

 private:
  const Poller& poller_;
  base::Mutex mu_;
  bool ended_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<Client>> closing_ GUARDED_BY(mu_);
};

// One client of the OSC relay.
struct Client {
  Session Info;  // ID, Listener, Client, Start, Allowed and User; fixed after creation
  std::string SubKey;  // its key in the subscription hub
  std::shared_ptr<SharedSocket> Up;  // connected to the console
  std::atomic<int64_t> UpBytes{0};
  std::atomic<int64_t> DownBytes{0};
  std::atomic<int64_t> Last{0};  // latest traffic either way, monotonic nanoseconds
  // The latest allowed change subscription or renewal, monotonic nanoseconds;
  // kNever before the first.
  std::atomic<int64_t> Renewed{kNever};
  std::atomic<int64_t> Dropped{0};  // datagrams that could not be sent to the client
  policy::Subject Subject;
  std::atomic<bool> Removed{false};
  std::shared_ptr<ratelimit::Limiter> Limiter;
  std::atomic<int64_t> Queries{0};
  std::atomic<int64_t> Replies{0};
  std::atomic<int64_t> Retries{0};
  std::atomic<int64_t> Limited{0};
  std::atomic<int64_t> Cached{0};
  std::atomic<bool> ReplyFailed{false};  // the first failed reply has been logged
  PendingReads Pending;
  std::shared_ptr<ReaderBox> Owner;  // of the reader that takes its console's answers
};

}  // namespace detail

namespace {

using namespace std::chrono_literals;
using detail::Client;

constexpr uint64_t kPortTag = 0;  // a reader's port among its descriptors
// Runs of datagrams a reader takes from one socket before it looks at the
// others again.
constexpr int kRunsPerWake = 4;
using detail::SharedSocket;

std::span<const std::byte> Bytes(std::span<const uint8_t> b) {
  return {reinterpret_cast<const std::byte*>(b.data()), b.size()};
}

int64_t NanosOf(base::Duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }

int64_t Nanos(base::MonoTime t) { return NanosOf(t.time_since_epoch()); }

const std::vector<uint8_t>& DeniedAnswer() {
  static const std::vector<uint8_t> bytes = *osc::Message{"/*", "s", {std::string(kDenied)}}.Encode();
  return bytes;
}

// Fills in the client's part of a report.
void About(Message& r, const Client& c, Direction dir) {
  r.Session = c.Info.ID;
  r.Client = c.Info.Client;
  r.Dir = dir;
}

Message NewRecord(const Client& c, Direction dir) {
  Message r;
  About(r, c, dir);
  return r;
}

}  // namespace

// Locks, in the order they may be taken: mu_, then a client's pending reads;
// the readers' boxes, the sockets' and the timers' locks are taken alone. Callbacks
// (OnMessage, OnStart, OnSession, the hub's) run with none held.
struct UDP::Core : std::enable_shared_from_this<UDP::Core> {
  // ---- Entry points (UDP's) ----
  base::Error Serve(std::stop_token st);
  std::vector<Session> Sessions() EXCLUDES(mu_);
  bool Disconnect(uint64_t id, std::string_view reason) EXCLUDES(mu_);
  int DisconnectClient(const base::Endpoint& ip, std::string_view reason) EXCLUDES(mu_);

  UDPConfig cfg_;  // copied from the relay by Serve
  std::atomic<bool> served_{false};
  base::BoundedQueue<base::Endpoint> ready_{1};

 private:
  // One datagram from a client on its way through FromClient's steps.
  struct Datagram {
    std::span<const uint8_t> Bytes;  // as received, in the receive buffer
    std::shared_ptr<Client> From;    // the sender's session
    osc::Message Osc;                // decoded, clamped in place
    bool HasOsc = false;             // it decoded
    base::MonoTime Now;              // when it came
    policy::Verdict Verdict;
    Message Record;                  // what is reported
    std::vector<uint8_t> Clamped;    // the clamped message, encoded
    std::span<const uint8_t> Out;    // what goes on: Bytes, or Clamped
    bool Read = false;               // a read the console answers
    base::Duration Wait{};           // until the rate limiters let it go
    const osc::Message* OscIf() const { return HasOsc ? &Osc : nullptr; }
  };

  // Sends toward the console decided while one run of datagrams is handled;
  // each client's go out together with one system call once the run is done.
  struct Outgoing {
    std::shared_ptr<Client> From;
    Message Record;
    osc::Message Osc;
    bool HasOsc = false;
    std::span<const uint8_t> Bytes;  // in the receive buffer, or...
    std::vector<uint8_t> Owned;      // ...here when not empty
    bool Read = false;
    base::MonoTime SendAt;
    std::span<const uint8_t> Data() const { return Owned.empty() ? Bytes : std::span<const uint8_t>(Owned); }
  };

  // One reader of the listening port: its socket of the group, its receive
  // buffers, the sends of its current run and the clients whose console
  // answers it takes. Touched by the thread that holds its turn only, but
  // for the box and the turn.
  //
  // Two threads take turns at it: one reads while the other waits for the
  // turn. A local command is run by the thread that read it, still awake,
  // once it has handed the turn to the waiting one, which goes on reading:
  // a GO pays no wake-up of a sleeping worker, and the port is never left
  // unread for a slow command. While no thread waits (the other runs a
  // command it read), the pool runs the command instead.
  //
  // The thread that reads takes its command out of Inline before it hands
  // the turn over: from that moment the reader's state is the next thread's,
  // which would otherwise find the command there, run it as its own and
  // leave the port unread behind it.
  struct PortReader {
    std::shared_ptr<SharedSocket> Sock;
    detail::BatchReceiver Rx{kReceiveSlots, 65536};
    std::vector<Outgoing> Out;
    detail::Poller Poll;  // the port and the clients' sockets toward the console
    std::shared_ptr<detail::ReaderBox> Box;
    std::unordered_map<Client*, std::shared_ptr<Client>> Clients;
    detail::BatchReceiver Answers{kReceiveSlots, 65536};
    std::function<void()> Inline;  // a local command read in this run, for the thread that read it

    base::Mutex TurnMu;
    base::CondVar TurnCv;
    // Threads waiting for the turn, or about to: the spare counts from its
    // start, so the first datagram can already be handed over. A command's
    // thread whose command ends before the one it handed the turn to has
    // woken may take the turn back itself, so both can wait at once for a
    // moment.
    int Idle GUARDED_BY(TurnMu) = 1;
    bool Handed GUARDED_BY(TurnMu) = false;  // the turn is handed over, not yet taken

    // For the thread holding the turn: whether a thread waits to take it.
    // Only a hand-over takes a waiting thread away, and only the holder
    // hands over, so the answer holds until the holder's own hand-over.
    bool SpareWaits() EXCLUDES(TurnMu) {
      base::MutexLock lock(TurnMu);
      return Idle > 0;
    }
  };

  base::Clock& TheClock() const { return base::ClockOr(cfg_.clock); }
  base::Logger& TheLog() const { return base::LoggerOr(cfg_.Log); }
  base::Duration MaxWait() const { return cfg_.MaxWait > base::Duration::zero() ? cfg_.MaxWait : kDefaultMaxWait; }

  // ---- From a client: FromClient's steps, in order ----
  void Turns(PortReader& rd, std::stop_token st, bool first);
  bool TakeTurn(PortReader& rd, const std::stop_token& st, bool counted);
  void HandOver(PortReader& rd);
  bool Read(PortReader& rd, std::stop_token st, std::function<void()>& command);
  void FromPort(PortReader& rd);
  void LetGoOf(PortReader& rd, const std::vector<std::shared_ptr<Client>>& gone);
  void FromClient(PortReader& rd, const base::Endpoint& from, std::span<const uint8_t> bytes);
  bool Admit(PortReader& rd, const base::Endpoint& from, Datagram& d);
  void JudgeAndClamp(Datagram& d);
  bool AnswerLocally(Datagram& d);
  bool Reserve(Datagram& d);
  void Enqueue(PortReader& rd, Datagram& d);

  void Refuse(const base::Endpoint& from) EXCLUDES(mu_);
  bool FirstInIdle(std::unordered_map<base::Endpoint, base::MonoTime>& seen, const base::Endpoint& from,
                   base::MonoTime now) REQUIRES(mu_);
  void AnswerIdentity(const base::Endpoint& from, const wing::Identity& id);
  // The sender's session, found or set up. A refusal that concerns the
  // sender's whole IP address (its share, its pace) sets whole_address.
  base::Result<std::shared_ptr<Client>> FindOrCreate(PortReader& rd, const base::Endpoint& from, bool& whole_address)
      EXCLUDES(mu_);
  std::shared_ptr<Client> Idlest(int64_t now) REQUIRES(mu_);
  std::shared_ptr<Client> Quietest(int64_t now, const base::Endpoint& host) REQUIRES(mu_);
  void Forget(const std::shared_ptr<Client>& c) REQUIRES(mu_);
  void LetGo(const base::Endpoint& host) REQUIRES(mu_);
  int PerAddress() const { return cfg_.MaxPerAddress; }
  base::Duration RenewalPeriod() const;
  base::Result<base::Endpoint> ResolveUpstream() const;
  subs::Subscriber SubscriberFor(const std::shared_ptr<Client>& c, std::string_view address);
  bool AnswerFromCache(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message& req);

  // ---- Toward the console ----
  void Forward(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
               base::MonoTime send_at);
  void Flush(PortReader& rd);
  void Count(Client& c, std::span<const uint8_t> bytes, bool read);
  void Sent(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
            base::MonoTime send_at, const base::Error& err);
  void Retry(Client& c, const std::string& address, base::MonoTime sent_at, const std::vector<uint8_t>& bytes);

  // ---- Local commands ----
  void LocalCommand(PortReader& rd, const std::shared_ptr<Client>& c, osc::Message m, std::span<const uint8_t> bytes);
  void RunLocalJob(Client& c, Message& r, const osc::Message& m, const std::vector<uint8_t>& bytes);
  void SendLocalAnswer(const std::string& address, const std::string& text, const base::Endpoint& to);

  // ---- Toward the client ----
  void Deliver(Client& c, const osc::Message& ev);
  void FromConsole(PortReader& rd, Client& c);
  void Answer(Client& c, std::span<const uint8_t> bytes);
  base::Error SendDown(Client* c, std::span<const uint8_t> bytes, const base::Endpoint& to);
  void Report(Message& r, std::span<const uint8_t> bytes, const osc::Message* m);

  // ---- Sessions ----
  Session Snapshot(Client& c);
  void Remove(const std::shared_ptr<Client>& c, std::string_view reason) EXCLUDES(mu_);
  void CloseAll(std::string_view reason) EXCLUDES(mu_);
  void IdleLoop(std::stop_token st) EXCLUDES(mu_);

  std::stop_token stop_;  // Serve's
  std::atomic<uint64_t> next_id_{0};
  mutable base::Mutex mu_ ACQUIRED_BEFORE(detail::PendingReads::mu_);
  std::unordered_map<base::Endpoint, std::shared_ptr<Client>> clients_ GUARDED_BY(mu_);
  std::unordered_map<base::Endpoint, base::MonoTime> refused_ GUARDED_BY(mu_);
  std::unordered_map<base::Endpoint, base::MonoTime> turned_away_ GUARDED_BY(mu_);  // no free slot
  int creating_ GUARDED_BY(mu_) = 0;  // sessions being set up, their slots taken
  // One IP address's slots (in clients_ and being set up) and its pace of
  // new sessions; kept while it holds a slot.
  struct Host {
    int Held = 0;
    std::shared_ptr<ratelimit::Limiter> NewSessions;
  };
  std::unordered_map<base::Endpoint, Host> hosts_ GUARDED_BY(mu_);  // by address, port 0
  // The listening sockets, one per reader, set before any thread starts;
  // answers to clients go out on the first (all share its address).
  std::vector<std::shared_ptr<SharedSocket>> listeners_;
  std::shared_ptr<SharedSocket> down_;
  detail::Timers timers_;
  detail::Pool pool_;
};

UDP::UDP() : core_(std::make_shared<Core>()) {}

UDP::~UDP() = default;

base::Error UDP::Serve(std::stop_token stop) {
  if (core_->served_.exchange(true)) return base::Errorf("osc relay {}: already served", Name);
  core_->cfg_ = static_cast<const UDPConfig&>(*this);
  return core_->Serve(std::move(stop));
}

base::BoundedQueue<base::Endpoint>& UDP::Ready() { return core_->ready_; }

std::vector<Session> UDP::Sessions() const { return core_->Sessions(); }

bool UDP::Disconnect(uint64_t id, std::string_view reason) { return core_->Disconnect(id, reason); }

int UDP::DisconnectClient(const base::Endpoint& ip, std::string_view reason) {
  return core_->DisconnectClient(ip, reason);
}

std::vector<Session> UDP::Core::Sessions() {
  std::vector<Session> out;
  {
    base::MutexLock lock(mu_);
    out.reserve(clients_.size());
    for (const auto& [_, c] : clients_) out.push_back(Snapshot(*c));
  }
  std::sort(out.begin(), out.end(), [](const Session& a, const Session& b) { return a.ID < b.ID; });
  return out;
}

bool UDP::Core::Disconnect(uint64_t id, std::string_view reason) {
  std::shared_ptr<Client> found;
  {
    base::MutexLock lock(mu_);
    for (const auto& [_, c] : clients_) {
      if (c->Info.ID == id) {
        found = c;
        break;
      }
    }
  }
  if (!found) return false;
  Remove(found, reason);
  return true;
}

int UDP::Core::DisconnectClient(const base::Endpoint& ip, std::string_view reason) {
  std::vector<std::shared_ptr<Client>> found;
  {
    base::MutexLock lock(mu_);
    for (const auto& [addr, c] : clients_) {
      if (addr.SameAddress(ip)) found.push_back(c);
    }
  }
  for (const auto& c : found) Remove(c, reason);
  return static_cast<int>(found.size());
}

// ---- Serving ----

base::Error UDP::Core::Serve(std::stop_token st) {
  if (cfg_.IdleTimeout <= base::Duration::zero()) cfg_.IdleTimeout = kDefaultIdleTimeout;
  if (cfg_.MaxClients <= 0) cfg_.MaxClients = kDefaultMaxClients;
  if (cfg_.MaxPerAddress <= 0) cfg_.MaxPerAddress = std::max(1, cfg_.MaxClients / kAddressShare);
  if (cfg_.QuietGrace <= base::Duration::zero()) cfg_.QuietGrace = kDefaultQuietGrace;
  if (!(cfg_.NewPerSecond > 0)) cfg_.NewPerSecond = kDefaultNewPerSecond;
  if (cfg_.LocalWorkers <= 0) cfg_.LocalWorkers = kDefaultLocalWorkers;
  if (cfg_.LocalBacklog <= 0) cfg_.LocalBacklog = kDefaultLocalBacklog;
  stop_ = st;
  {
    base::MutexLock lock(mu_);
    clients_.clear();
    refused_.clear();
    turned_away_.clear();
    hosts_.clear();
    creating_ = 0;
  }
  if (cfg_.Readers <= 0) {
    cfg_.Readers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxReaders);
  }

  base::Endpoint at = cfg_.Listen.IsValid() ? cfg_.Listen : base::Endpoint::Any(0);
  auto socks = detail::ListenShared(at, static_cast<size_t>(cfg_.Readers));
  if (!socks) {
    return base::WrapMessage(fmt::format("osc relay {}: {}", cfg_.Name, socks.error().Message()), socks.error());
  }
  base::Endpoint bound = socks->front().LocalEndpoint();
  std::vector<PortReader> readers(socks->size());
  for (size_t i = 0; i < socks->size(); i++) {
    PortReader& rd = readers[i];
    detail::SetBuffers((*socks)[i].fd(), kSocketBuffer);
    rd.Sock = std::make_shared<SharedSocket>(std::move((*socks)[i]));
    rd.Out.reserve(kReceiveSlots);
    listeners_.push_back(rd.Sock);
    base::Error err = rd.Poll.Open();
    if (!err) err = rd.Poll.Add(rd.Sock->Receiver().fd(), kPortTag);
    if (err) return base::WrapMessage(fmt::format("osc relay {}: {}", cfg_.Name, err.Message()), err);
    rd.Box = std::make_shared<detail::ReaderBox>(rd.Poll);
  }
  down_ = listeners_.front();
  TheLog().Info("osc relay listening", {{"listener", cfg_.Name},
                                        {"address", bound},
                                        {"upstream", cfg_.Upstream},
                                        {"readers", static_cast<int64_t>(readers.size())}});
  ready_.TryPush(bound);

  timers_.Start(TheClock());
  pool_.Start(cfg_.LocalWorkers, static_cast<size_t>(cfg_.LocalBacklog));
  std::jthread idle([this](std::stop_token s) { IdleLoop(s); });
  {
    // Each reader's two threads end on Serve's stop; the first reader's
    // first thread is this one.
    std::vector<std::jthread> more;
    for (size_t i = 0; i < readers.size(); i++) {
      if (i > 0) more.emplace_back([this, &rd = readers[i], st] { Turns(rd, st, true); });
      more.emplace_back([this, &rd = readers[i], st] { Turns(rd, st, false); });
    }
    Turns(readers.front(), st, true);
  }
  for (PortReader& rd : readers) LetGoOf(rd, rd.Box->End());

  idle.request_stop();
  idle.join();
  CloseAll(kProxyStopped);
  pool_.Stop();
  timers_.Stop();
  for (auto& l : listeners_) l->Close();
  return {};
}

// A reader waits on its port and on its clients' sockets toward the
// console at once: the answer to a read comes to the thread that forwarded
// it, still awake, rather than to a thread of the client's own woken from
// its sleep (on an idle machine that wake-up alone costs more than the rest
// of the way).
//
// One of a reader's two threads: it reads while it holds the turn, runs a
// command it read once it has handed the turn over, then waits for the turn.
void UDP::Core::Turns(PortReader& rd, std::stop_token st, bool first) {
  if (!first && !TakeTurn(rd, st, true)) return;
  std::function<void()> command;
  while (Read(rd, st, command)) {
    command();
    command = nullptr;  // what it holds goes before the wait
    if (!TakeTurn(rd, st, false)) return;
  }
}

// Waits until the turn is handed over and takes it; false on stop. A
// thread counted among the idle ones already (the spare at its start) is
// not counted again.
bool UDP::Core::TakeTurn(PortReader& rd, const std::stop_token& st, bool counted) {
  base::MutexLock lock(rd.TurnMu);
  if (!counted) rd.Idle++;
  const bool handed = rd.TurnCv.Wait(lock, st, [&rd]() NO_THREAD_SAFETY_ANALYSIS { return rd.Handed; });
  rd.Idle--;
  if (!handed) return false;
  rd.Handed = false;
  return true;
}

void UDP::Core::HandOver(PortReader& rd) {
  {
    base::MutexLock lock(rd.TurnMu);
    rd.Handed = true;
  }
  rd.TurnCv.NotifyOne();
}

// Reads while this thread holds the turn: false on stop; true with a local
// command read to be run here, once the turn is handed over.
bool UDP::Core::Read(PortReader& rd, std::stop_token st, std::function<void()>& command) {
  std::array<uint64_t, 64> ready{};
  for (;;) {
    auto n = rd.Poll.Wait(st, ready);
    if (!n) {
      if (st.stop_requested() || base::Is(n.error(), base::ErrStopped)) return false;
      TheLog().Warn("osc relay: read failed", {{"listener", cfg_.Name}, {"error", n.error()}});
      continue;
    }
    for (size_t i = 0; i < *n; i++) {
      if (ready[i] == detail::Poller::kWoken) {
        LetGoOf(rd, rd.Box->Take());
      } else if (ready[i] == kPortTag) {
        FromPort(rd);
      } else if (auto it = rd.Clients.find(reinterpret_cast<Client*>(ready[i])); it != rd.Clients.end()) {
        // By the map, not the tag: a client let go of in this same run is
        // gone from it.
        FromConsole(rd, *it->second);
      }
    }
    // The whole of what was ready is handled first: a wake-up the poller
    // has drained would otherwise be lost with it.
    if (rd.Inline) {
      command = std::exchange(rd.Inline, {});
      HandOver(rd);
      return true;
    }
  }
}

// What the port holds, a run of datagrams at a time; after a few full runs
// the clients' answers get their turn.
void UDP::Core::FromPort(PortReader& rd) {
  for (int run = 0; run < kRunsPerWake; run++) {
    auto n = rd.Rx.ReceiveReady(rd.Sock->Receiver());
    if (!n) {
      TheLog().Warn("osc relay: read failed", {{"listener", cfg_.Name}, {"error", n.error()}});
      return;
    }
    for (size_t i = 0; i < *n; i++) FromClient(rd, rd.Rx.From(i), rd.Rx.Data(i));
    Flush(rd);
    if (*n < kReceiveSlots || rd.Inline) return;
  }
}

// Clients removed: their sockets toward the console closed here, where
// nothing reads them.
void UDP::Core::LetGoOf(PortReader& rd, const std::vector<std::shared_ptr<Client>>& gone) {
  for (const auto& c : gone) {
    rd.Poll.Remove(c->Up->Receiver().fd());
    c->Up->Close();
    rd.Clients.erase(c.get());
  }
}

void UDP::Core::CloseAll(std::string_view reason) {
  std::vector<std::shared_ptr<Client>> all;
  {
    base::MutexLock lock(mu_);
    for (const auto& [_, c] : clients_) all.push_back(c);
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->Info.ID < b->Info.ID; });
  for (const auto& c : all) Remove(c, reason);
}

void UDP::Core::IdleLoop(std::stop_token st) {
  base::Clock& clock = TheClock();
  const base::Duration idle = cfg_.IdleTimeout;
  while (clock.Sleep(st, idle / 4)) {
    base::MonoTime now = clock.Mono();
    int64_t cutoff = Nanos(now - idle);
    std::vector<std::shared_ptr<Client>> lapsed;
    {
      base::MutexLock lock(mu_);
      for (const auto& [_, c] : clients_) {
        if (c->Last.load(std::memory_order_relaxed) < cutoff) lapsed.push_back(c);
      }
      std::erase_if(refused_, [&](const auto& r) { return now - r.second > idle; });
      std::erase_if(turned_away_, [&](const auto& r) { return now - r.second > idle; });
      std::erase_if(hosts_, [&](const auto& e) {
        const Host& h = e.second;
        return h.Held <= 0 && (!h.NewSessions || h.NewSessions->TokensAt(now) >= h.NewSessions->Burst());
      });
    }
    for (const auto& c : lapsed) Remove(c, "idle");
  }
}

// ---- From a client ----

// The reader never waits here: a datagram is answered, refused, kept for
// this thread to run once it has handed the turn over, handed to the local
// pool or the timers, or queued for the run's Flush.
void UDP::Core::FromClient(PortReader& rd, const base::Endpoint& from, std::span<const uint8_t> bytes) {
  Datagram d;
  d.Bytes = bytes;
  if (!Admit(rd, from, d)) return;
  if (d.HasOsc && IsLocal(d.Osc.Address)) {
    LocalCommand(rd, d.From, std::move(d.Osc), bytes);
    return;
  }
  JudgeAndClamp(d);
  if (d.Record.Allowed && d.Verdict.Kind == policy::Kind::kSubscribe) {
    d.From->Renewed.store(Nanos(d.Now), std::memory_order_relaxed);
  }
  if (AnswerLocally(d)) return;
  if (!Reserve(d)) return;
  Enqueue(rd, d);
}

// Lets the datagram in: its sender allowed (else refused), the datagram
// decoded, the identity request answered for the listener's own console,
// and the sender's session found or made. False when that was all.
bool UDP::Core::Admit(PortReader& rd, const base::Endpoint& from, Datagram& d) {
  if (!cfg_.Allow || !cfg_.Allow(from.WithPort(0))) {
    Refuse(from);
    return false;
  }
  auto decoded = osc::Decode(d.Bytes);
  d.HasOsc = decoded.has_value();
  if (d.HasOsc) d.Osc = std::move(*decoded);

  if (d.HasOsc && cfg_.Identity && d.Osc.Address == wing::kIdentityRequest.Address && d.Osc.Args.empty()) {
    if (auto id = cfg_.Identity()) {
      AnswerIdentity(from, *id);
      return false;
    }
  }

  bool whole_address = false;
  auto found = FindOrCreate(rd, from, whole_address);
  if (!found) {
    // A client that keeps sending is turned away each time but named once
    // per idle period, so a flood cannot fill the disk with warnings; one
    // computer opening port after port is named once for all its ports.
    bool first = false;
    {
      base::MutexLock lock(mu_);
      first = FirstInIdle(turned_away_, whole_address ? from.WithPort(0) : from, TheClock().Mono());
    }
    if (first) {
      TheLog().Warn("osc relay: client not accepted",
                    {{"listener", cfg_.Name}, {"client", from}, {"error", found.error()}});
    }
    return false;
  }
  d.From = std::move(*found);
  d.Now = TheClock().Mono();
  d.From->Last.store(Nanos(d.Now), std::memory_order_relaxed);
  return true;
}

// The policy's verdict on the message, judged where it lies (every datagram
// passes here, and a verdict copies nothing unless it is refused), and the
// clamped message encoded when a clamp changed it.
void UDP::Core::JudgeAndClamp(Datagram& d) {
  const Client& c = *d.From;
  d.Verdict = c.Subject.Judge(d.Osc, d.HasOsc);
  // A bundle's messages reach the console as if sent one by one: a locked
  // path inside refuses it, for a role that may send bundles at all.
  if (!d.HasOsc && d.Verdict.Allowed && osc::IsBundle(d.Bytes)) {
    d.Verdict = policy::JudgeBundle(c.Subject, d.Bytes, d.Verdict);
  }
  Message& r = d.Record;
  About(r, c, Direction::kUp);
  r.Allowed = d.Verdict.Allowed;
  r.Kind = KindOf(d.Verdict.Kind);
  if (!d.Verdict.Allowed) r.Reason = d.Verdict.Reason(d.Osc.Address);
  if (c.Subject.Role) r.User = c.Subject.User;
  r.Role = d.Verdict.Role;
  r.Rule = d.Verdict.Rule;

  d.Out = d.Bytes;
  if (!d.Verdict.Clamped) return;
  auto enc = d.Osc.Encode();
  if (!enc) {
    r.Allowed = false;
    r.Reason = std::string(kClampedNoEncode) + enc.error().Message();
    return;
  }
  r.Clamped = true;
  if (auto original = osc::Decode(d.Bytes)) r.Original = original->ArgsString();
  d.Clamped = std::move(*enc);
  d.Out = d.Clamped;
}

// What the engine answers itself: a refusal, the shared change
// subscription, a read from the state cache. False when the message goes on
// to the console.
bool UDP::Core::AnswerLocally(Datagram& d) {
  Message& r = d.Record;
  if (!r.Allowed) {
    if (!cfg_.DropDenied) (void)SendDown(nullptr, DeniedAnswer(), d.From->Info.Client);
    Report(r, d.Out, d.OscIf());
    return true;
  }
  if (d.Verdict.Kind == policy::Kind::kSubscribe && cfg_.Hub != nullptr) {
    cfg_.Hub->Subscribe(SubscriberFor(d.From, d.Osc.Address));
    r.Dir = Direction::kLocal;
    Report(r, d.Out, d.OscIf());
    return true;
  }
  return d.HasOsc && d.Verdict.Kind == policy::Kind::kQuery && cfg_.CachedRead &&
         AnswerFromCache(*d.From, r, d.Out, d.Osc);
}

// Takes the message's place with the client's and the console's rate
// limiters (waiting at most MaxWait) and, for a read, among the client's
// pending reads, with its retry. False when a limiter turned it away.
bool UDP::Core::Reserve(Datagram& d) {
  Client& c = *d.From;
  ratelimit::Limiter* limiters[] = {c.Limiter.get(), cfg_.Console.get()};
  auto res = ratelimit::ReserveAt(d.Now, MaxWait(), limiters);
  if (!res.ok) {
    c.Limited.fetch_add(1, std::memory_order_relaxed);
    d.Record.Allowed = false;
    d.Record.Reason = kRateLimited;
    Report(d.Record, d.Out, d.OscIf());
    return false;
  }
  d.Wait = res.wait;
  d.Read = d.HasOsc && (d.Verdict.Kind == policy::Kind::kQuery || d.Verdict.Kind == policy::Kind::kBulk);
  if (!d.Read) return true;

  const base::MonoTime send_at = d.Now + d.Wait;
  c.Pending.Note(d.Osc.Address, send_at);
  if (cfg_.RetryAfter >= base::Duration::zero()) {
    base::Duration after = (cfg_.RetryAfter > base::Duration::zero() ? cfg_.RetryAfter : kDefaultRetryAfter) + d.Wait;
    timers_.After(after, [self = shared_from_this(), c = d.From, address = d.Osc.Address, send_at,
                          copy = std::vector<uint8_t>(d.Out.begin(), d.Out.end())] {
      self->Retry(*c, address, send_at, copy);
    }, kRetryGrain);
  }
  return true;
}

// Queues the message for the run's Flush, or for its time on the timers
// when a limiter made it wait.
void UDP::Core::Enqueue(PortReader& rd, Datagram& d) {
  const base::MonoTime send_at = d.Now + d.Wait;
  if (d.Wait > base::Duration::zero()) {
    // The reader's buffer is reused for the next datagram: the timer gets
    // copies of everything.
    timers_.After(d.Wait, [self = shared_from_this(), c = std::move(d.From), r = std::move(d.Record),
                           has_osc = d.HasOsc, msg = std::move(d.Osc),
                           copy = std::vector<uint8_t>(d.Out.begin(), d.Out.end()), read = d.Read,
                           send_at]() mutable {
      self->Forward(*c, r, copy, has_osc ? &msg : nullptr, read, send_at);
    });
    return;
  }
  Outgoing& o = rd.Out.emplace_back();
  o.From = std::move(d.From);
  o.Record = std::move(d.Record);
  o.HasOsc = d.HasOsc;
  o.Osc = std::move(d.Osc);
  if (d.Clamped.empty()) {
    o.Bytes = d.Out;
  } else {
    o.Owned = std::move(d.Clamped);
  }
  o.Read = d.Read;
  o.SendAt = send_at;
}

void UDP::Core::Refuse(const base::Endpoint& from) {
  base::MonoTime now = TheClock().Mono();
  bool announce = false;
  {
    base::MutexLock lock(mu_);
    announce = FirstInIdle(refused_, from, now);
  }
  if (!announce) return;
  TheLog().Warn("osc client refused", {{"listener", cfg_.Name}, {"client", from}});
  if (!cfg_.OnSession) return;
  Session s;
  s.ID = next_id_.fetch_add(1) + 1;
  s.Listener = cfg_.Name;
  s.Client = from;
  s.Start = TheClock().Now();
  s.End = s.Start;
  s.Allowed = false;
  s.Reason = kNotAllowed;
  cfg_.OnSession(s);
}

// Whether from is new in seen or was last seen more than an idle period ago;
// records it as seen now.
bool UDP::Core::FirstInIdle(std::unordered_map<base::Endpoint, base::MonoTime>& seen, const base::Endpoint& from,
                            base::MonoTime now) {
  auto it = seen.find(from);
  const bool first = it == seen.end() || now - it->second > cfg_.IdleTimeout;
  if (it != seen.end()) {
    it->second = now;
  } else {
    if (seen.size() >= kMaxNoted) seen.clear();
    seen.emplace(from, now);
  }
  return first;
}

void UDP::Core::AnswerIdentity(const base::Endpoint& from, const wing::Identity& id) {
  osc::Message answer{"/*", "s", {id.String()}};
  auto enc = answer.Encode();
  if (!enc) return;
  (void)SendDown(nullptr, *enc, from);
  Message r;
  r.Client = from;
  r.Dir = Direction::kLocal;
  r.Kind = MessageKind::kQuery;
  r.Allowed = true;
  Report(r, *enc, &answer);
}

base::Result<base::Endpoint> UDP::Core::ResolveUpstream() const {
  if (cfg_.Resolve) return cfg_.Resolve(cfg_.Upstream);
  auto all = base::ResolveAll(base::Context(stop_), cfg_.Upstream);
  if (!all) return std::unexpected(all.error());
  for (const auto& e : *all) {
    if (e.IsV4()) return e;
  }
  return std::unexpected(base::Errorf("dial udp4 {}: no suitable address found", cfg_.Upstream));
}

base::Duration UDP::Core::RenewalPeriod() const {
  if (cfg_.Hub != nullptr && cfg_.Hub->Lifetime > base::Duration::zero()) return cfg_.Hub->Lifetime;
  return subs::kDefaultLifetime;
}

// The session idle longest that may give its slot to another address's
// newcomer: no traffic for kReplaceQuiet and no change subscription renewed
// within its lifetime, so an app that only follows changes keeps its slot.
std::shared_ptr<Client> UDP::Core::Idlest(int64_t now) {
  const int64_t quiet_since = now - NanosOf(kReplaceQuiet);
  const int64_t renewed_since = now - NanosOf(RenewalPeriod());
  std::shared_ptr<Client> idlest;
  int64_t oldest = quiet_since;
  for (const auto& [_, c] : clients_) {
    const int64_t last = c->Last.load(std::memory_order_relaxed);
    if (last >= oldest) continue;
    const int64_t renewed = c->Renewed.load(std::memory_order_relaxed);
    if (renewed != detail::kNever && renewed >= renewed_since) continue;
    oldest = last;
    idlest = c;
  }
  return idlest;
}

// The quietest session of host, once it has had no traffic for the grace.
// A renewed subscription does not keep it: a restarted app's old sockets
// renewed theirs until the moment it went down, and its new ones are the
// ones that will follow the changes from now on.
std::shared_ptr<Client> UDP::Core::Quietest(int64_t now, const base::Endpoint& host) {
  std::shared_ptr<Client> quietest;
  int64_t oldest = now - NanosOf(cfg_.QuietGrace);
  for (const auto& [addr, c] : clients_) {
    if (!addr.SameAddress(host)) continue;
    const int64_t last = c->Last.load(std::memory_order_relaxed);
    if (last >= oldest) continue;
    oldest = last;
    quietest = c;
  }
  return quietest;
}

// Takes c out of the clients (if it is still there) and gives its slot back.
void UDP::Core::Forget(const std::shared_ptr<Client>& c) {
  auto it = clients_.find(c->Info.Client);
  if (it == clients_.end() || it->second != c) return;
  clients_.erase(it);
  LetGo(c->Info.Client.WithPort(0));
}

void UDP::Core::LetGo(const base::Endpoint& host) {
  if (auto it = hosts_.find(host); it != hosts_.end()) it->second.Held--;
}

base::Result<std::shared_ptr<Client>> UDP::Core::FindOrCreate(PortReader& rd, const base::Endpoint& from,
                                                              bool& whole_address) {
  std::shared_ptr<Client> quiet;  // the session whose slot the new client takes
  base::Duration quiet_for{};      // how long it had been quiet
  const base::Endpoint host = from.WithPort(0);
  {
    base::MutexLock lock(mu_);
    auto it = clients_.find(from);
    if (it != clients_.end()) return it->second;
    const base::MonoTime mono = TheClock().Mono();
    const int64_t now = Nanos(mono);
    // Past kMaxNoted addresses (a flood of sources) those holding no slot are
    // forgotten at once; otherwise the idle expiry forgets them once their
    // pace has recovered.
    if (hosts_.size() >= kMaxNoted) std::erase_if(hosts_, [](const auto& e) { return e.second.Held <= 0; });
    Host& h = hosts_[host];
    if (!h.NewSessions) {
      h.NewSessions = ratelimit::Limit{.PerSec = cfg_.NewPerSecond, .Burst = PerAddress()}.New();
    }
    // Slots held by apps that said one thing and went quiet must not lock
    // everyone else out until their idle time-out; an address at its share
    // only ever takes the slot of one of its own.
    if (h.Held >= PerAddress()) {
      quiet = Quietest(now, host);
      if (!quiet) {
        whole_address = true;
        return std::unexpected(base::Errorf("client limit per address ({}) reached", PerAddress()));
      }
    } else if (static_cast<int>(clients_.size()) + creating_ >= cfg_.MaxClients) {
      quiet = Idlest(now);
      if (!quiet) {
        return std::unexpected(base::Errorf("client limit ({}) reached", cfg_.MaxClients));
      }
    }
    if (h.NewSessions && !h.NewSessions->ReserveAt(mono, base::Duration::zero()).ok) {
      whole_address = true;
      return std::unexpected(
          base::Errorf("new clients per address limited to {:g} a second", cfg_.NewPerSecond));
    }
    h.Held++;  // before Forget, which may let go of this very address
    // Out of the map at once, so no other reader hands the same slot out.
    if (quiet) {
      quiet_for = std::chrono::nanoseconds(now - quiet->Last.load(std::memory_order_relaxed));
      Forget(quiet);
    }
    creating_++;
  }
  if (quiet) {
    TheLog().Info("osc client replaced", {{"listener", cfg_.Name},
                                          {"session", quiet->Info.ID},
                                          {"client", quiet->Info.Client},
                                          {"quiet", std::chrono::round<std::chrono::milliseconds>(quiet_for)},
                                          {"by", from}});
    Remove(quiet, kReplaced);
  }
  // The slot is held (creating_) while the session is set up without the
  // lock: the console's name may take seconds to resolve, and the session
  // monitor and admins read and end sessions under the lock meanwhile. All
  // datagrams of one client come to one reader, so no other thread sets up
  // the same client.
  auto c = std::make_shared<Client>();
  base::Error failed = [&]() -> base::Error {
    auto upstream = ResolveUpstream();
    if (!upstream) return upstream.error();
    auto sock = base::UdpSocket::Dial(*upstream);
    if (!sock) return sock.error();
    detail::SetBuffers(sock->fd(), kSocketBuffer);
    // This reader takes the console's answers; it is the one the kernel
    // hands the client's datagrams to.
    if (auto err = rd.Poll.Add(sock->fd(), reinterpret_cast<uint64_t>(c.get()))) return err;
    c->Up = std::make_shared<SharedSocket>(std::move(*sock));
    return {};
  }();
  if (failed) {
    base::MutexLock lock(mu_);
    creating_--;
    LetGo(host);
    return std::unexpected(failed);
  }
  c->Info.ID = next_id_.fetch_add(1) + 1;
  c->Info.Listener = cfg_.Name;
  c->Info.Client = from;
  c->Info.Start = TheClock().Now();
  c->Info.Allowed = true;
  c->Limiter = cfg_.ClientLimit.New();
  if (cfg_.Subject) {
    c->Subject = cfg_.Subject(from.WithPort(0));
    c->Info.User = c->Subject.User;
  }
  c->SubKey = cfg_.Name + " " + from.String();
  c->Last.store(Nanos(TheClock().Mono()), std::memory_order_relaxed);
  // Known to its reader before it can be found, so a removal always finds
  // the reader to close its socket.
  c->Owner = rd.Box;
  rd.Clients.emplace(c.get(), c);
  std::shared_ptr<Client> first;  // set up meanwhile by another reader
  {
    base::MutexLock lock(mu_);
    creating_--;
    auto [it, added] = clients_.emplace(from, c);
    if (!added) {
      first = it->second;
      LetGo(host);
    }
  }
  if (first) {
    // Only if the kernel moved a client to another socket of the group: the
    // session that got there first stays, this one never started.
    c->Removed.store(true);
    LetGoOf(rd, {c});
    return first;
  }
  TheLog().Info("osc client started", {{"listener", cfg_.Name},
                                       {"session", c->Info.ID},
                                       {"client", from},
                                       {"upstream_port", c->Up->LocalEndpoint()}});
  if (cfg_.OnStart) cfg_.OnStart(Snapshot(*c));
  return c;
}

subs::Subscriber UDP::Core::SubscriberFor(const std::shared_ptr<Client>& c, std::string_view address) {
  subs::Subscriber s;
  s.Key = c->SubKey;
  s.User = c->Subject.User;
  s.Format = address == "/*S" ? subs::Format::kCompact : subs::Format::kFull;
  if (auto role = c->Subject.Role) {
    s.Allow = [role](std::string_view path) { return role->Allows(policy::Op::kSubscribe, path); };
  }
  // The hub may still hold and call this after the relay has ended: it keeps
  // what it needs alive.
  s.Deliver = [self = shared_from_this(), c](const osc::Message& ev) { self->Deliver(*c, ev); };
  return s;
}

bool UDP::Core::AnswerFromCache(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message& req) {
  auto answer = cfg_.CachedRead(req);
  if (!answer) return false;
  auto enc = answer->Encode();
  if (!enc) return false;
  c.Cached.fetch_add(1, std::memory_order_relaxed);
  (void)SendDown(&c, *enc, c.Info.Client);
  r.Dir = Direction::kLocal;
  r.Reason = kFromCache;
  Report(r, bytes, &req);
  Message a = NewRecord(c, Direction::kDown);
  a.Kind = MessageKind::kCache;
  a.Allowed = true;
  Report(a, *enc, &*answer);
  return true;
}

// ---- Toward the console ----

void UDP::Core::Forward(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
                        base::MonoTime send_at) {
  Count(c, bytes, read);
  base::Error err = c.Up->Send(Bytes(bytes));
  Sent(c, r, bytes, m, read, send_at, err);
}

void UDP::Core::Flush(PortReader& rd) {
  std::vector<Outgoing>& out = rd.Out;
  std::vector<std::span<const uint8_t>> spans;
  std::vector<base::Error> errs;
  std::vector<size_t> mine;
  for (size_t i = 0; i < out.size(); i++) {
    if (!out[i].From) continue;  // went out with an earlier one of its client
    std::shared_ptr<Client> c = out[i].From;
    mine.clear();
    spans.clear();
    for (size_t j = i; j < out.size(); j++) {
      if (out[j].From != c) continue;
      mine.push_back(j);
      spans.push_back(out[j].Data());
      Count(*c, spans.back(), out[j].Read);
    }
    errs.assign(spans.size(), base::Error());
    c->Up->SendBatch(spans, errs);
    for (size_t k = 0; k < mine.size(); k++) {
      Outgoing& o = out[mine[k]];
      Sent(*c, o.Record, spans[k], o.HasOsc ? &o.Osc : nullptr, o.Read, o.SendAt, errs[k]);
      o.From.reset();
    }
  }
  out.clear();
}

// Counted before the send, so a reply can never find the counters behind.
void UDP::Core::Count(Client& c, std::span<const uint8_t> bytes, bool read) {
  c.UpBytes.fetch_add(static_cast<int64_t>(bytes.size()), std::memory_order_relaxed);
  if (read) c.Queries.fetch_add(1, std::memory_order_relaxed);
}

void UDP::Core::Sent(Client& c, Message& r, std::span<const uint8_t> bytes, const osc::Message* m, bool read,
                     base::MonoTime send_at, const base::Error& err) {
  if (err) {
    // The console never got it: not counted, not noted with the hub, and
    // reported as refused so neither the cache nor the audit log take it
    // for a change that was made.
    c.UpBytes.fetch_sub(static_cast<int64_t>(bytes.size()), std::memory_order_relaxed);
    if (read) {
      c.Queries.fetch_sub(1, std::memory_order_relaxed);
      c.Pending.Forget(m->Address, send_at);
    }
    TheLog().Debug("osc relay: send to console failed",
                   {{"listener", cfg_.Name}, {"client", c.Info.Client}, {"error", err}});
    r.Allowed = false;
    r.Reason = std::string(kSendFailed) + err.Message();
    Report(r, bytes, m);
    return;
  }
  if (cfg_.Hub != nullptr && m != nullptr && r.Kind == MessageKind::kWrite) cfg_.Hub->Wrote(c.SubKey, m->Address);
  Report(r, bytes, m);
}

void UDP::Core::Retry(Client& c, const std::string& address, base::MonoTime sent_at,
                      const std::vector<uint8_t>& bytes) {
  if (c.Removed.load()) return;
  if (!c.Pending.Waiting(address, sent_at)) return;
  ratelimit::Limiter* limiters[] = {c.Limiter.get(), cfg_.Console.get()};
  if (!ratelimit::ReserveAt(TheClock().Mono(), base::Duration::zero(), limiters).ok) return;
  const auto size = static_cast<int64_t>(bytes.size());
  c.Retries.fetch_add(1, std::memory_order_relaxed);
  c.UpBytes.fetch_add(size, std::memory_order_relaxed);
  if (c.Up->Send(Bytes(bytes))) {
    c.Retries.fetch_sub(1, std::memory_order_relaxed);
    c.UpBytes.fetch_sub(size, std::memory_order_relaxed);
  }
}

// ---- Local commands ----

void UDP::Core::LocalCommand(PortReader& rd, const std::shared_ptr<Client>& c, osc::Message m,
                             std::span<const uint8_t> bytes) {
  Message r = NewRecord(*c, Direction::kLocal);
  r.Kind = MessageKind::kTrigger;
  r.Rule = "proxy";
  r.User = c->Subject.User;
  if (c->Subject.Role) r.Role = c->Subject.Role->Name;
  ratelimit::Limiter* limiters[] = {c->Limiter.get()};
  if (!ratelimit::ReserveAt(TheClock().Mono(), base::Duration::zero(), limiters).ok) {
    c->Limited.fetch_add(1, std::memory_order_relaxed);
    r.Reason = kRateLimited;
    Report(r, bytes, &m);
    return;
  }
  std::function<void()> job = [self = shared_from_this(), c, r, m,
                               copy = std::vector<uint8_t>(bytes.begin(), bytes.end())]() mutable {
    self->RunLocalJob(*c, r, m, copy);
  };
  // Here, once the run of datagrams is out and the turn handed over.
  if (!rd.Inline && rd.SpareWaits()) {
    rd.Inline = std::move(job);
    return;
  }
  if (pool_.TrySubmit(std::move(job))) return;
  r.Reason = kLocalBusy;
  Report(r, bytes, &m);
  if (!cfg_.DropDenied) SendLocalAnswer(m.Address, "error: " + std::string(kLocalBusy), c->Info.Client);
}

void UDP::Core::RunLocalJob(Client& c, Message& r, const osc::Message& m, const std::vector<uint8_t>& bytes) {
  console::Context ctx = console::Context(stop_).WithTimeout(kLocalTimeout);
  LocalAnswer ans;
  // A trigger that throws (a thread or memory it couldn't get) fails this
  // command, never the pool's worker or the reader it ran on: either
  // ending would take the engine with it.
  try {
    ans = RunLocal(ctx, cfg_.Local, c.Subject, m);
  } catch (const std::exception& e) {
    TheLog().Warn("relay: a /proxy command failed", {{"address", m.Address}, {"error", e.what()}});
    ans.Err = base::NewError("Tovanel couldn't run it just now (short of memory or threads): try again in a moment");
    ans.Reply = "error: " + ans.Err.Message();
  }
  r.Allowed = !ans.Err;
  if (ans.Err) r.Reason = ans.Err.Message();
  Report(r, bytes, &m);
  if (ans.Err && cfg_.DropDenied) return;
  SendLocalAnswer(m.Address, ans.Reply, c.Info.Client);
}

void UDP::Core::SendLocalAnswer(const std::string& address, const std::string& text, const base::Endpoint& to) {
  osc::Message answer{address, "s", {text}};
  auto enc = answer.Encode();
  if (!enc) return;
  (void)SendDown(nullptr, *enc, to);
}

// ---- Toward the client ----

void UDP::Core::Deliver(Client& c, const osc::Message& ev) {
  if (c.Removed.load(std::memory_order_relaxed)) return;
  auto enc = ev.Encode();
  if (!enc) return;
  if (SendDown(&c, *enc, c.Info.Client)) return;
  Message r = NewRecord(c, Direction::kDown);
  r.Kind = MessageKind::kEvent;
  r.Allowed = true;
  Report(r, *enc, &ev);
}

// The console's datagrams on the client's own socket, a run at a time.
void UDP::Core::FromConsole(PortReader& rd, Client& c) {
  for (int run = 0; run < kRunsPerWake; run++) {
    if (c.Removed.load()) return;
    auto n = rd.Answers.ReceiveReady(c.Up->Receiver());
    if (!n) {
      // A console that is rebooting refuses datagrams for a while; the
      // session goes on and its replies come again once it is back.
      if (base::Is(n.error(), base::ErrConnRefused)) {
        TheLog().Debug("osc relay: console refused a datagram", {{"listener", cfg_.Name}, {"client", c.Info.Client}});
      } else {
        TheLog().Debug("osc relay: console read failed",
                       {{"listener", cfg_.Name}, {"client", c.Info.Client}, {"error", n.error()}});
      }
      return;
    }
    for (size_t i = 0; i < *n; i++) Answer(c, rd.Answers.Data(i));
    if (*n < kReceiveSlots) return;
  }
}

// One datagram from the console, reported and relayed to the client.
void UDP::Core::Answer(Client& c, std::span<const uint8_t> bytes) {
  base::MonoTime now = TheClock().Mono();
  c.Last.store(Nanos(now), std::memory_order_relaxed);
  auto m = osc::Decode(bytes);
  Message r = NewRecord(c, Direction::kDown);
  r.Allowed = true;
  if (m) {
    if (auto took = c.Pending.Answer(m->Address, now)) {
      r.LatencyMs = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(*took).count()) / 1000.0;
      c.Replies.fetch_add(1, std::memory_order_relaxed);
    }
  }
  Report(r, bytes, m ? &*m : nullptr);
  if (auto err = SendDown(&c, bytes, c.Info.Client)) {
    if (!c.ReplyFailed.exchange(true)) {
      TheLog().Warn("osc relay: reply to client failed", {{"listener", cfg_.Name},
                                                           {"client", c.Info.Client},
                                                           {"bytes", static_cast<int64_t>(bytes.size())},
                                                           {"error", err}});
    }
  }
}

base::Error UDP::Core::SendDown(Client* c, std::span<const uint8_t> bytes, const base::Endpoint& to) {
  if (c == nullptr) return down_->SendTo(Bytes(bytes), to);
  // Counted before the send, so a client that has its datagram never finds
  // the counter behind.
  const auto size = static_cast<int64_t>(bytes.size());
  c->DownBytes.fetch_add(size, std::memory_order_relaxed);
  base::Error err = down_->SendTo(Bytes(bytes), to);
  if (err) {
    c->DownBytes.fetch_sub(size, std::memory_order_relaxed);
    c->Dropped.fetch_add(1, std::memory_order_relaxed);
  }
  return err;
}

void UDP::Core::Report(Message& r, std::span<const uint8_t> bytes, const osc::Message* m) {
  if (!cfg_.OnMessage) return;
  r.Time = TheClock().Now();
  r.Listener = cfg_.Name;
  r.Size = static_cast<int64_t>(bytes.size());
  r.Hex = HexPrefix(bytes);
  if (m != nullptr) {
    r.Address = m->Address;
    r.Tags = m->Tags;
    r.Args = m->ArgsString();
    r.OSC = *m;
  }
  cfg_.OnMessage(r);
}

// ---- Sessions ----

Session UDP::Core::Snapshot(Client& c) {
  c.Pending.Expire(TheClock().Mono());
  Session s = c.Info;
  s.BytesUp = c.UpBytes.load();
  s.BytesDown = c.DownBytes.load();
  s.Queries = c.Queries.load();
  s.Replies = c.Replies.load();
  s.Unanswered = c.Pending.Unanswered();
  s.Retries = c.Retries.load();
  s.Limited = c.Limited.load();
  s.Cached = c.Cached.load();
  return s;
}

void UDP::Core::Remove(const std::shared_ptr<Client>& c, std::string_view reason) {
  if (c->Removed.exchange(true)) return;
  {
    base::MutexLock lock(mu_);
    Forget(c);
  }
  // Nothing more goes to the console from now on; the socket itself is
  // closed by the reader that takes its answers, between two of its waits,
  // or here once that reader has ended.
  c->Up->Shut();
  if (!c->Owner || !c->Owner->Post(c)) c->Up->Close();
  if (cfg_.Hub != nullptr) cfg_.Hub->Unsubscribe(c->SubKey);
  Session s = Snapshot(*c);
  s.End = TheClock().Now();
  if (reason != "idle") s.Reason = reason;
  TheLog().Info("osc client ended",
                {{"listener", cfg_.Name},
                 {"session", s.ID},
                 {"client", s.Client},
                 {"duration", std::chrono::round<std::chrono::milliseconds>(s.DurationAt(s.End))},
                 {"bytes_up", s.BytesUp},
                 {"bytes_down", s.BytesDown},
                 {"dropped", c->Dropped.load()},
                 {"reason", reason}});
  if (cfg_.OnSession) cfg_.OnSession(s);
}

}  // namespace tovanel::relay
