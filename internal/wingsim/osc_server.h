#pragma once
// The simulated console's OSC side: the UDP listener that answers requests
// as a console does, the one change subscriber, the discovery answer to
// "WING?", and the clock of the recorder card.
//
// Handle answers one request in these steps:
//   1. the reply address: a "/%<port>/" prefix sends the answer to that port
//      of the sender, and is taken off the address;
//   2. "/?" is answered with the identity;
//   3. the test addresses "/$sim/press" (one text: the slot),
//      "/$sim/aes50", "/$sim/unplug", "/$sim/stageconnect" and "/$sim/midi"
//      (integers: the bytes) are run and answered "OK" or with their
//      refusal; a press without its text gets no answer;
//   4. "/*s" and "/*S" make the sender the change subscriber for ten seconds
//      (with "/*S" it gets the raw values alone), unanswered;
//   5. a message whose only argument is a blob is a native request
//      (NativeServer::Blob);
//   6. anything else is a request on the tree at the address (a trailing
//      "/" dropped): without arguments a node's child list or a leaf's
//      value; "*" a node's dump, "?" and "#" its describe text without and
//      with values, "name=value,..." a node-dump write answered "OK" or with
//      its refusal; one argument on a leaf writes it, unanswered (a refusal
//      is logged). What is not understood gets no answer.
// Writes notify the subscriber; the notifications follow the answer.
//
// Threads: one reader per listening socket and one clock thread, started by
// the first Listen, all joined by Stop and before the server is destroyed.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/sync.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/settings.h"
#include "internal/wingsim/threads.h"

namespace tovanel::wingsim {

class NativeServer;

// A subscription lasts this long unless renewed.
inline constexpr base::Duration kLease = std::chrono::seconds(10);
// A node dump longer than this is refused ("BUFFER OVERFLOW").
inline constexpr size_t kMaxBulk = 32000;

class OSCServer final : public ChangeListener {
 public:
  OSCServer(Desk& desk, NativeServer& native, const Settings& settings);
  ~OSCServer();
  OSCServer(const OSCServer&) = delete;
  OSCServer& operator=(const OSCServer&) = delete;

  // Binds the OSC listener (UDP, IPv4) and answers requests on a thread of
  // its own until stop fires. Returns the bound address as host:port.
  base::Result<std::string> Listen(std::stop_token stop, const std::string& addr) EXCLUDES(mu_);
  // Binds a UDP socket that answers "WING?" with the identity text until
  // stop fires. Returns the bound address.
  base::Result<std::string> ListenDiscovery(std::stop_token stop, const std::string& addr);
  // Stops every listener and the clock and waits for their threads.
  void Stop() { threads_.StopAll(); }

  // Answers one OSC request from a sender: the datagrams to send back.
  std::vector<Outgoing> Handle(const osc::Message& msg, const base::Endpoint& from);

  // Sends datagrams through the listening socket; without one they are lost,
  // as a console without a network loses them.
  void Send(const std::vector<Outgoing>& out) EXCLUDES(mu_);

  // A press of a user control at t, and the press a MIDI message makes (if
  // any): the lock is held for the press only; the notifications go out and
  // then the MIDI message it sends goes to the MIDIOut setting, both after
  // the lock is released.
  base::Error Press(const std::string& slot, base::MonoTime t) EXCLUDES(desk_.Mu());
  base::Error MIDIIn(std::span<const uint8_t> bytes) EXCLUDES(desk_.Mu());

  // Notifies the subscriber while its lease runs.
  void LeafChanged(const Tree& tree, const std::string& path, std::vector<Outgoing>& out) override;

 private:
  struct Socket;
  // A request after step 1: the address without the port prefix, and where
  // the answer goes.
  struct Request {
    std::string Address;
    base::Endpoint ReplyTo;
  };
  struct Subscriber {
    base::Endpoint Addr;
    bool Compact = false;
    base::MonoTime Until;
  };

  static Request Route(const osc::Message& in, const base::Endpoint& from);
  std::optional<std::vector<Outgoing>> TestAddress(const osc::Message& in, const Request& req);
  void Subscribe(const Request& req) EXCLUDES(desk_.Mu());
  std::vector<Outgoing> TreeRequest(const osc::Message& in, const Request& req);
  void Read(const std::string& path, const base::Endpoint& reply, std::vector<Outgoing>& out) REQUIRES(desk_.Mu());
  void NodeRequest(const std::string& path, const std::string& arg, const base::Endpoint& reply,
                   std::vector<Outgoing>& out) REQUIRES(desk_.Mu());

  void Serve(std::stop_token stop, std::shared_ptr<Socket> sock) EXCLUDES(mu_);
  void ServeDiscovery(std::stop_token stop, std::shared_ptr<Socket> sock);
  void RunClock(std::stop_token stop);

  Desk& desk_;
  NativeServer& native_;
  const Settings& settings_;

  std::optional<Subscriber> sub_ GUARDED_BY(desk_.Mu());

  base::Mutex mu_;  // the listening socket; never held with the Desk's lock
  std::shared_ptr<Socket> socket_ GUARDED_BY(mu_);
  bool clock_started_ GUARDED_BY(mu_) = false;

  Threads threads_;
};

}  // namespace tovanel::wingsim
