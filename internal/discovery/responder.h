#pragma once
// The discovery responder: every listener of the engine answers the
// discovery request "WING?" as a virtual console of its own, carrying the
// listener's address, name and serial with the model, hardware and firmware
// of the console behind it.
//
// One IPv4 socket on Port serves every IPv4 listener; it reads each request's
// destination address and arrival interface so that the listener that fits
// the request best answers. IPv6 listeners get a socket each. The console's
// identity is asked for at start and every RefreshInterval; nothing is
// announced while it is unknown.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/discovery/discovery.h"
#include "internal/wing/wing.h"

namespace tovanel::discovery {

// One listener as discovery announces it.
struct Target {
  std::string Listener{};      // the listener's name, for logs
  base::Endpoint Address{};    // its own address (the port is not used)
  std::string VirtualName{};   // the console name announced
  std::string Serial{};        // the serial number announced
  // Whether this client may see this listener; a target without it is seen
  // by nobody.
  std::function<bool(const base::Endpoint& client)> Allow{};
  // When set, the model, hardware and firmware this listener announces in
  // place of the console's; nothing means not known yet.
  std::function<std::optional<wing::Identity>()> Identity{};

  // Filled in by the responder: the interface that carries Address and the
  // subnet of Address on it (0 and invalid while not found).
  int ifIndex = 0;
  Prefix prefix{};
};

// The answer a listener gives: model, the listener's address, its virtual
// name, hardware, its serial, firmware, joined with commas.
std::string AnswerText(const wing::Identity& id, const Target& t);

// True when the payload, without trailing zero bytes, is exactly "WING?".
bool IsRequest(std::string_view payload);

// Which listeners answer a request from client (IPv4) that was sent to dst
// (invalid when not known) and arrived on interface ifIndex (0 when not
// known): an extra listener at dst alone; else the configured listener that
// fits best alone when it is at dst; else that listener (if any) followed by
// every extra listener on the arrival interface or whose subnet holds the
// client. configured holds the IPv4 listeners in their order.
std::vector<const Target*> Choose(const std::vector<Target>& configured, const std::vector<Target>& extras,
                                  const base::Endpoint& client, const base::Endpoint& dst, int ifIndex);

// Fills ifIndex and prefix of every target whose address is an IPv4 address
// of one of the interfaces.
void Locate(std::vector<Target>& targets, const std::vector<Interface>& interfaces);

// Time between two identity queries unless set.
inline constexpr base::Duration kDefaultRefresh = std::chrono::seconds(30);
inline constexpr base::Duration kIdentityTimeout = std::chrono::seconds(2);
// Between two tries at a discovery port that couldn't be opened, unless set.
inline constexpr base::Duration kBindRetry = std::chrono::seconds(30);
// How long the extra listeners' interface lookup is reused.
inline constexpr base::Duration kExtraLookup = std::chrono::seconds(10);
inline constexpr size_t kRequestBuffer = 1500;

// Waits between reads that keep failing: from 10 ms, doubling to 1 s, back
// to none after a read succeeds.
class Backoff {
 public:
  base::Duration Next();
  void Reset() { next_ = base::Duration::zero(); }

 private:
  base::Duration next_{};
};

class Responder {
 public:
  // The UDP port requests are answered on (the console's native port).
  int Port = 0;
  // The configured listeners.
  std::vector<Target> Targets;
  std::shared_ptr<base::Logger> Log;
  // The console whose identity is announced.
  std::string ConsoleHost;
  int ConsolePort = 0;
  // Pause between two identity queries; zero means 30 s.
  base::Duration RefreshInterval{};
  // How the identity is asked for; QueryConsole(ConsoleHost, ConsolePort, 2 s)
  // when empty.
  std::function<base::Result<wing::Identity>(std::stop_token)> queryConsole;
  // Further listeners that come and go while the responder runs.
  std::function<std::vector<Target>()> Extra;
  // The machine's interfaces; ListInterfaces when empty.
  InterfaceLister Interfaces;
  base::Clock* clock = nullptr;
  // Lets the main socket share Port with others that ask for the same. Off,
  // a second engine on this machine gets no discovery (OnProblem says why)
  // instead of silently taking over the requests sent to this machine's
  // addresses.
  bool SharePort = false;
  // Told, in words for people, why apps can't discover the listeners (the
  // port is taken, or can't be opened), and with "" once it answers again.
  // Called on Serve's thread.
  std::function<void(std::string_view problem)> OnProblem;
  // Between two tries at a port that couldn't be opened; zero means 30 s.
  base::Duration BindRetry{};

  Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Answers until stop is requested (then no error). A socket that can't be
  // opened (the port taken by another program) costs discovery alone: it
  // is logged, told to OnProblem and tried again every BindRetry. Error:
  // "discovery: invalid port %d".
  base::Error Serve(std::stop_token stop);

  // Receives the main socket's local address once it is bound.
  base::BoundedQueue<base::Endpoint>& Ready() { return ready_; }

 private:
  using Sender = std::function<base::Error(std::string_view)>;

  base::Clock& clk() const { return base::ClockOr(clock); }
  base::Logger& log() const { return base::LoggerOr(Log); }
  base::Result<std::vector<Interface>> listInterfaces() const;
  void locate(std::vector<Target>& targets);
  std::vector<Target> extras() EXCLUDES(extraMu_);
  void answer(const Target& t, const base::Endpoint& client, const Sender& send);
  void fillDefaults();
  void refreshIdentity(std::stop_token stop);
  void serveUnicast(std::stop_token stop, base::UdpSocket& sock, const Target& t);
  void readFailed(std::stop_token stop, const base::Error& err, Backoff& backoff, bool logIt);
  // Opens the sockets and answers until stop: no error then; the error of a
  // socket that couldn't be opened, before anything was answered.
  base::Error serve(std::stop_token stop, uint16_t port);

  std::vector<Target> v4_;  // the configured IPv4 listeners, located

  base::Mutex extraMu_;  // a leaf: the extra targets' look-up, kept a while
  base::MonoTime extraAt_ GUARDED_BY(extraMu_){};
  bool extraLooked_ GUARDED_BY(extraMu_) = false;
  std::string extraKey_ GUARDED_BY(extraMu_);
  std::vector<Target> extraCache_ GUARDED_BY(extraMu_);

  std::atomic<std::shared_ptr<const wing::Identity>> identity_;
  base::BoundedQueue<base::Endpoint> ready_{1};

  base::RepeatCounter readFailures_;
  base::RepeatCounter unknownIdentity_;
  base::RepeatCounter replyFailures_;
};

}  // namespace tovanel::discovery
