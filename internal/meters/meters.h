#pragma once
// The meter reader: the console's live signal levels for 40 channels, 8 aux
// inputs and 4 mains, with a short peak history, signal and clip flags per
// strip, and whether sound is passing the mains.
//
// A session asks the console, over its native protocol on TCP, to send meter
// reports to a UDP port on the address the connection comes from (one the
// system chooses unless UDPPort is set), renews the request every 3 s and
// decodes each report. A session ends at its first error (the connection fails, no report
// for 10 s, a write fails); the service then waits 5 s and starts another
// with a new report id, and OnLinkBack tells the engine once its first report
// arrives. Reports count only when they come from the console's
// address and decode with the session's id.
//
//   meters::Client m{.Host = "192.168.1.20"};
//   std::jthread t([&](std::stop_token st) { m.Serve(st); });
//   if (auto l = m.Level(1)) ... l->In ...

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/meters/levels.h"
#include "internal/meters/wire.h"

namespace tovanel::meters {

inline constexpr int kDefaultPort = 2222;
inline constexpr base::Duration kConnectTimeout = std::chrono::seconds(3);
inline constexpr base::Duration kRenewEvery = std::chrono::seconds(3);
inline constexpr base::Duration kReportDeadline = std::chrono::seconds(10);
inline constexpr base::Duration kBetweenSessions = std::chrono::seconds(5);

// The strips of a report as levels (only the decoded words are set). Errors
// as DecodeStrips.
base::Result<std::vector<Level>> Decode(std::span<const uint8_t> datagram, uint32_t id);

// A wake-up after a decoded report.
struct Wake {};
using WakeQueue = base::BoundedQueue<Wake>;

struct Status {
  bool Live = false;      // a report decoded less than 1 s ago
  base::Time Last;        // the last decoded report, zero before the first
  std::string LastError;  // the error that ended the last session; empty after a good report
};

struct Subscription {
  std::shared_ptr<WakeQueue> Queue;  // holds at most one pending wake-up
  std::function<void()> Cancel;      // stops the wake-ups; a second call does nothing
};

class Client {
 public:
  std::string Host;  // the console's name or address
  int Port = 0;      // its native-protocol TCP port; 2222 when zero
  int UDPPort = 0;   // the local port reports arrive on; zero: one the system chooses for each session
  std::shared_ptr<base::Logger> Log;
  base::Clock* clock = nullptr;
  // Called on a session's thread, no lock held, at the first report of a
  // session after one that had been subscribed: a console that closed the
  // link may have restarted in between, however short the gap, and hold
  // its power-on values where the engine's copy holds the last ones it saw.
  std::function<void()> OnLinkBack;
  // Called on Serve's thread, no lock held, when the console closed the
  // link of a subscribed session: it may be going away, seconds before
  // anything else would tell.
  std::function<void()> OnLinkLost;

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs sessions until stop is requested; then returns no error.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);

  meters::Status Status() const EXCLUDES(mu_);
  // The 40 channels, or nothing when no report decoded within 1 s.
  std::optional<std::vector<meters::Level>> Levels() const EXCLUDES(mu_);
  // Channel 1-40.
  std::optional<meters::Level> Level(int channel) const EXCLUDES(mu_);
  // Aux 1-8; also nothing when that strip was not updated within 1 s.
  std::optional<meters::Level> AuxLevel(int aux) const EXCLUDES(mu_);
  MainsState MainsPassing() const EXCLUDES(mu_);
  // Channel n's input levels of the last d before the last report, oldest first.
  std::optional<std::vector<double>> Window(int channel, base::Duration d) const EXCLUDES(mu_);
  // A wake-up queue woken after each decoded report.
  Subscription Subscribe() EXCLUDES(mu_);

  static std::vector<uint8_t> Request(uint16_t udpPort, uint32_t id) { return meters::Request(udpPort, id); }

 private:
  base::Clock& clk() const { return base::ClockOr(clock); }
  base::Logger& log() const { return base::LoggerOr(Log); }
  // subscribed: set once the meter request went out.
  // again: an earlier session had been subscribed (OnLinkBack is called
  // at this one's first report).
  base::Error session(std::stop_token stop, const std::string& host, uint16_t port, uint16_t udpPort, bool again,
                      bool& subscribed);
  // Takes a report in; the time it was handled, or nothing when it does not decode.
  std::optional<base::MonoTime> handle(std::span<const uint8_t> datagram, uint32_t id) EXCLUDES(mu_);

  mutable base::SharedMutex mu_;  // a leaf: many readers of the levels, one report at a time
  LevelState levels_ GUARDED_BY(mu_);
  std::string lastErr_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<WakeQueue>> subs_ GUARDED_BY(mu_);
};

}  // namespace tovanel::meters
