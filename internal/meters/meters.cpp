/*
 * Keeps a meter subscription running on the console and shares the levels it brings. Serve runs
 * one session after another with a pause between; a session subscribes over TCP, then uses three
 * threads to watch the connection, renew the request and read UDP reports. The first error they
 * queue, or a stop, ends all three. Good reports go through handle, which updates levels_ and
 * wakes subscribers under mu_, the lock the query methods read under.
 */
#include "internal/meters/meters.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/net.h"

namespace tovanel::meters {

// Works without history, so a Peak of 0 in the result means not computed, not a peak of 0 dB.
base::Result<std::vector<Level>> Decode(std::span<const uint8_t> datagram, uint32_t id) {
  auto strips = DecodeStrips(datagram, id);
  if (!strips) return std::unexpected(strips.error());
  std::vector<Level> out;
  out.reserve(strips->size());
  for (const auto& s : *strips) {
    Level l;
    l.In = s.In;
    l.Out = s.Out;
    l.GateKey = s.GateKey;
    l.GateDB = s.GateDB;
    l.DynKey = s.DynKey;
    l.DynDB = s.DynDB;
    out.push_back(l);
  }
  return out;
}

Client::Client() = default;
Client::~Client() = default;

base::Error Client::Serve(std::stop_token stop) {
  // Written back, so whoever shows the record shows the port in use.
  if (Port == 0) Port = kDefaultPort;
  const int port = Port;
  const int udpPort = UDPPort;
  // Must come before the casts to uint16_t below, where 65536 would turn into 0.
  if (port < 0 || port > 65535 || udpPort < 0 || udpPort > 65535) {
    return base::Errorf("meters: invalid port {} or udp port {}", port, udpPort);
  }
  // A console that is off fails a session every 5 s: the first failure of
  // an outage and then every hundredth are logged, and all are counted. A
  // session that got as far as subscribing ends the outage.
  uint64_t failed = 0;
  bool linked = false;
  while (!stop.stop_requested()) {
    bool subscribed = false;
    base::Error err =
        session(stop, Host, static_cast<uint16_t>(port), static_cast<uint16_t>(udpPort), linked, subscribed);
    // Updated after the session, so the first one to subscribe still runs with again false. Unlike
    // failed, it is never reset.
    linked = linked || subscribed;
    // Checked before the error is stored, so a requested stop does not show up in Status as a
    // failure.
    if (stop.stop_requested()) return {};
    {
      base::WriterLock lock(mu_);
      lastErr_ = err.Message();
    }
    if (subscribed && OnLinkLost && base::Is(err, base::ErrEOF)) OnLinkLost();
    // Reset before the increment below, so a subscribed session that ends is logged as failure 1.
    // In a long outage the log gets failures 1, 101 and so on.
    if (subscribed) failed = 0;
    if (base::EveryHundredth(++failed)) log().Warn("meters: reconnecting", {{"error", err}, {"failed", failed}});
    if (!clk().Sleep(stop, kBetweenSessions)) return {};
  }
  return {};
}

base::Error Client::session(std::stop_token stop, const std::string& host, uint16_t port, uint16_t udpPort,
                            bool again, bool& subscribed) {
  auto addr = base::Resolve(base::JoinHostPort(host, port));
  if (!addr) return addr.error();
  auto conn = base::TcpConn::Connect(*addr, kConnectTimeout, stop);
  if (!conn) return conn.error();
  const base::Endpoint console = conn->PeerEndpoint().WithPort(0);

  // The console sends its reports to the address it was asked from: the
  // reports' socket takes that one address only, so a second engine on this
  // computer (or anything else) keeps the port on every other.
  auto udp = base::UdpSocket::Listen(conn->LocalEndpoint().WithPort(udpPort));
  if (!udp) return base::WrapMessage(fmt::format("meter port {}: {}", udpPort, udp.error().Message()), udp.error());
  // Read back because udpPort may be 0, where the system picks the port. The socket is bound
  // before the request goes out, so the request can name the port and an early report finds it
  // open.
  uint16_t bound = udp->LocalEndpoint().Port();

  uint32_t id = NewReportID();
  if (auto err = conn->WriteAll(Request(bound, id), stop)) return err;
  subscribed = true;
  log().Info("meters: subscribed", {{"console", host}, {"udp_port", bound}, {"channels", kChannels}});

  // Room for one error from each of the three threads, which return after pushing, so no push
  // finds the queue full.
  base::BoundedQueue<base::Error> errors(3);
  std::stop_source scope;
  // Lets the threads watch one token for both the caller's stop and the session's own end.
  std::stop_callback relay(stop, [&scope] { scope.request_stop(); });

  // The time of the last decoded report (or the session's start): the report
  // deadline counts from it, so datagrams that do not decode keep nothing alive.
  base::Mutex deadlineMu;
  base::CondVar deadlineCv;
  base::MonoTime lastGood = clk().Mono();
  // Stops the report reader alone, after the renewer has already queued the timeout, so the reader
  // leaves without a second error.
  std::stop_source readerStop;

  std::jthread connReader([&] {
    std::array<std::byte, 4096> buf;
    for (;;) {
      auto n = conn->ReadSome(buf, scope.get_token());
      // Bytes the console sends on this link are dropped; reading is how a close is noticed, as a
      // read of 0.
      if (n && *n > 0) continue;
      base::Error cause = n ? base::ErrEOF : n.error();
      errors.TryPush(base::WrapMessage("console connection: " + cause.Message(), cause));
      return;
    }
  });

  std::jthread renewer([&] {
    base::Clock& c = clk();
    auto renewal = Renewal(id);
    base::MonoTime nextRenew = c.Mono() + kRenewEvery;
    base::MutexLock lock(deadlineMu);
    for (;;) {
      base::MonoTime due = lastGood + kReportDeadline;
      // Wakes for whichever comes first; a report changes lastGood and wakes the wait early to
      // work out the deadline again. With no report at all, renewals fall at 3, 6 and 9 s and the
      // session ends at 10 s.
      base::MonoTime wake = std::min(nextRenew, due);
      base::MonoTime seen = lastGood;
      c.WaitUntil(lock, deadlineCv, scope.get_token(), wake, [&] { return lastGood != seen; });
      if (scope.stop_requested()) return;
      base::MonoTime now = c.Mono();
      if (now >= lastGood + kReportDeadline) {
        errors.TryPush(base::WrapMessage("no meters arriving: " + base::ErrTimeout.Message(), base::ErrTimeout));
        readerStop.request_stop();
        return;
      }
      if (now >= nextRenew) {
        // Released during the write so that a slow connection does not keep the report reader from
        // moving lastGood.
        lock.unlock();
        base::Error err = conn->WriteAll(renewal, scope.get_token());
        lock.lock();
        if (err) {
          if (!scope.stop_requested()) errors.TryPush(err);
          return;
        }
        nextRenew += kRenewEvery;
        // Adding to the planned time keeps a steady beat. After a long delay the missed renewals
        // are skipped: planned for 3 s but sent at 7 s, the next would be 6 s, so it becomes 10 s.
        if (nextRenew <= now) nextRenew = now + kRenewEvery;
      }
    }
  });

  std::jthread reportReader([&] {
    // RecvFrom takes a single token, so the two reasons to stop are joined in one source.
    std::stop_source both;
    std::stop_callback a(scope.get_token(), [&] { both.request_stop(); });
    std::stop_callback b(readerStop.get_token(), [&] { both.request_stop(); });
    std::array<std::byte, 2048> buf;
    // A frozen console's computer still accepts the link and takes the
    // request: only its first report says the console itself is back.
    bool toTell = again && OnLinkBack;
    for (;;) {
      auto d = udp->RecvFrom(buf, both.get_token());
      if (!d) {
        if (!readerStop.stop_requested()) {
          errors.TryPush(base::WrapMessage("no meters arriving: " + d.error().Message(), d.error()));
        }
        return;
      }
      // Reports count only from the console itself.
      if (!d->from.SameAddress(console)) continue;
      auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), d->size);
      // handle has released mu_ by the time deadlineMu is taken, so the two locks are never nested
      // here.
      if (auto at = handle(bytes, id)) {
        {
          base::MutexLock lock(deadlineMu);
          lastGood = *at;
        }
        deadlineCv.NotifyAll();
        // By now the levels are stored and the deadline has moved, so the callback can read this
        // report's values. It runs on this thread, and the next datagram waits until it returns.
        if (toTell) {
          toTell = false;
          OnLinkBack();
        }
      }
    }
  });

  auto first = errors.Pop(stop);
  // Has to precede the joins, or a thread still blocked in a read or wait would hold them up. The
  // threads use this function's locals, so all are joined before it returns.
  scope.request_stop();
  reportReader.join();
  renewer.join();
  connReader.join();
  if (!first) return {};
  return *first;
}

std::optional<base::MonoTime> Client::handle(std::span<const uint8_t> datagram, uint32_t id) {
  auto strips = DecodeStrips(datagram, id);
  // A datagram that fails to decode leaves the levels, the last error and the deadline as they
  // were.
  if (!strips) return std::nullopt;
  base::Time now = clk().Now();
  // Levels are stamped with the wall clock, while the report deadline uses the monotonic one,
  // which setting the computer's time does not move.
  base::MonoTime mono = clk().Mono();
  base::WriterLock lock(mu_);
  levels_.Apply(*strips, now);
  lastErr_.clear();
  // A full queue refuses the push, and that is fine: the wake-up already pending will make its
  // owner read the newest levels.
  for (const auto& q : subs_) (void)q->TryPush(Wake{});
  return mono;
}

meters::Status Client::Status() const {
  base::Time now = clk().Now();
  base::ReaderLock lock(mu_);
  meters::Status s;
  s.Last = levels_.Last();
  s.Live = !s.Last.IsZero() && now.Sub(s.Last) < kFresh;
  s.LastError = lastErr_;
  return s;
}

std::optional<std::vector<Level>> Client::Levels() const {
  // Taken before the lock, so a report applied while waiting can be slightly newer than now; its
  // negative age still counts as fresh.
  base::Time now = clk().Now();
  base::ReaderLock lock(mu_);
  return levels_.Channels(now);
}

std::optional<Level> Client::Level(int channel) const {
  base::Time now = clk().Now();
  base::ReaderLock lock(mu_);
  return levels_.Channel(channel, now);
}

std::optional<Level> Client::AuxLevel(int aux) const {
  base::Time now = clk().Now();
  base::ReaderLock lock(mu_);
  return levels_.Aux(aux, now);
}

MainsState Client::MainsPassing() const {
  base::Time now = clk().Now();
  base::ReaderLock lock(mu_);
  return levels_.Mains(now);
}

std::optional<std::vector<double>> Client::Window(int channel, base::Duration d) const {
  base::Time now = clk().Now();
  base::ReaderLock lock(mu_);
  return levels_.Window(channel, d, now);
}

Subscription Client::Subscribe() {
  auto q = std::make_shared<WakeQueue>(1);
  {
    base::WriterLock lock(mu_);
    subs_.push_back(q);
  }
  // Cancel holds the queue weakly, so keeping Cancel does not keep the queue alive. subs_ owns it
  // too: dropping the Subscription without calling Cancel does not end the wake-ups. Cancel locks
  // this client's mu_, so the client must still exist when it is called.
  std::weak_ptr<WakeQueue> weak = q;
  return Subscription{q, [this, weak] {
                        auto q = weak.lock();
                        if (!q) return;
                        base::WriterLock lock(mu_);
                        std::erase(subs_, q);
                      }};
}

}  // namespace tovanel::meters
