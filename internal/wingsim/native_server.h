#pragma once
// The simulated console's native-protocol server (the wire is native.h):
// the TCP listener, one connection per editor or meter reader, the framing
// of each connection's byte stream into channels, the meter requests of
// channel 3 answered by the meter stream, and the control channel's command
// interpreter, which pushes every change of the tree to the other control
// clients. Native requests carried inside OSC blobs run through the same
// interpreter.
//
//   NativeServer native(desk, settings);
//   desk.AddListener(&native);                            // for the pushes
//   auto addr = native.Listen(stop, "127.0.0.1:0");       // "127.0.0.1:40124"
//
// A connection can also be driven without a socket: Connect registers one
// for pushes, Read feeds it a byte stream, and its queued output is taken
// with NativeConn::TakeOutput.
//
// Threads: one accepting thread per listener; per connection a reader, a
// writer and a meter sender, all joined before the connection is dropped
// and before the server is destroyed.
//
// Locks, in the order they are taken: the Desk's lock (desk.h), the list of
// connections (mu_), then one connection's output (NativeConn). A
// connection's meter reports have a lock of their own, taken alone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/native.h"
#include "internal/wingsim/settings.h"
#include "internal/wingsim/signals.h"
#include "internal/wingsim/threads.h"

namespace tovanel::wingsim {

// The address a server of the simulator listens on (native and OSC alike):
// resolved, and refused unless it is IPv4, as the console's own are.
base::Result<base::Endpoint> resolveV4(const std::string& addr);

// A connection that has sent nothing for this long gets no pushes.
inline constexpr base::Duration kLiveFor = std::chrono::seconds(10);
// A write to a connection that takes longer than this ends it.
inline constexpr base::Duration kWriteDeadline = std::chrono::seconds(5);

// One native-protocol connection: its control session, its queued
// control-channel output and its recorded meter requests.
class NativeConn {
 public:
  // Queues control-channel bytes (escaped, after selecting channel 1 once)
  // and wakes the writer; empty input does nothing.
  void Send(std::span<const uint8_t> bytes) EXCLUDES(out_mu_);
  // Takes everything queued for the writer.
  std::vector<uint8_t> TakeOutput() EXCLUDES(out_mu_);
  // Waits until output was queued (true) or stop fires (false).
  bool WaitOutput(std::stop_token stop) { return wake_.Pop(std::move(stop)).has_value(); }
  // Takes a pending wake-up of the writer without waiting; false when none.
  bool TakeWake() { return wake_.TryPop().has_value(); }

  // A byte arrived at now (monotonic nanoseconds).
  void Seen(int64_t now) { last_seen_.store(now, std::memory_order_relaxed); }
  int64_t LastSeen() const { return last_seen_.load(std::memory_order_relaxed); }
  // A byte arrived within kLiveFor before now.
  bool Live(int64_t now) const;

  // Records a meter request under its id, replacing one with the same id.
  void Record(uint32_t id, MeterReport report) EXCLUDES(reports_mu_);
  // Moves the lapse of a recorded request; nothing for an unknown id.
  void Renew(uint32_t id, base::MonoTime until) EXCLUDES(reports_mu_);
  // Drops the requests that lapsed before t and returns the others.
  std::vector<std::pair<uint32_t, MeterReport>> LiveReports(base::MonoTime t) EXCLUDES(reports_mu_);
  // Every recorded request by id (a copy).
  std::map<uint32_t, MeterReport> Reports() const EXCLUDES(reports_mu_);

  // The control session: used by the connection's reader alone.
  CtlSession& Session() { return session_; }

 private:
  CtlSession session_;
  std::atomic<int64_t> last_seen_{0};

  base::Mutex out_mu_;
  std::vector<uint8_t> out_ GUARDED_BY(out_mu_);  // escaped, not yet written
  bool selected_ GUARDED_BY(out_mu_) = false;     // the output has selected channel 1
  base::BoundedQueue<char> wake_{1};              // a pending wake-up of the writer

  mutable base::Mutex reports_mu_;
  std::map<uint32_t, MeterReport> reports_ GUARDED_BY(reports_mu_);
};

class NativeServer final : public ChangeListener {
 public:
  // The bytes of a connection's stream as they arrive: fills the span and
  // returns how many bytes it holds, 0 at the end.
  using Fill = std::function<base::Result<size_t>(std::span<uint8_t>)>;

  NativeServer(Desk& desk, const Settings& settings);
  ~NativeServer();
  NativeServer(const NativeServer&) = delete;
  NativeServer& operator=(const NativeServer&) = delete;

  // The OSC notifications that control-channel writes cause go out through
  // this; set it before Listen (nullptr: they are dropped).
  std::function<void(const std::vector<Outgoing>&)> Notify;

  // Binds the listener (TCP, IPv4) and serves connections on threads of its
  // own until stop fires, which also ends every open connection. Returns the
  // bound address as ip:port; a listening error comes back unchanged.
  base::Result<std::string> Listen(std::stop_token stop, const std::string& addr);

  // Stops every listener and connection and waits for their threads.
  void Stop() { threads_.StopAll(); }

  // Registers a connection for pushes (Serve does it for every socket).
  std::shared_ptr<NativeConn> Connect() EXCLUDES(mu_);
  void Disconnect(const NativeConn& c) EXCLUDES(mu_);
  // The number of registered connections, and their meter requests.
  size_t Connections() const EXCLUDES(mu_);
  std::vector<std::map<uint32_t, MeterReport>> Reports() const EXCLUDES(mu_);

  // Reads a connection's byte stream until it ends or a token is cut: runs
  // the control tokens of channel 1 and records the meter requests of
  // channel 3.
  void Read(NativeConn& c, const Fill& fill);
  // Runs one control token of c and queues its answer to c.
  void Control(NativeConn& c, const CtlToken& tok);
  // Runs one control token on a session: selections move it, requests for
  // values (0xDC) and definitions (0xDD) append their answer to reply, and
  // a value token writes the selected leaf. from is the connection that
  // wrote (nullptr for none), which gets no push of its own write. True when
  // a value was written.
  bool Exec(CtlSession& sess, const CtlToken& tok, const NativeConn* from, std::vector<uint8_t>& reply,
            std::vector<Outgoing>& out) REQUIRES(desk_.Mu());
  // A native request inside an OSC blob: its tokens run at the message's
  // node on a session of their own, answered over OSC (native_osc.cpp).
  std::vector<Outgoing> Blob(const osc::Message& msg, const base::Endpoint& reply);

  // The levels the meter stream sends at t.
  Frame Meters(base::MonoTime t);

  // Pushes the change to every live control connection but the one whose
  // write it is.
  void LeafChanged(const Tree& tree, const std::string& path, std::vector<Outgoing>& out) override;

 private:
  void Accept(std::stop_token stop, std::shared_ptr<base::TcpListener> ln);
  void Serve(std::stop_token stop, base::TcpConn sock);
  void SendMeters(std::stop_token stop, NativeConn& c, const base::Endpoint& local, const base::Endpoint& remote);
  int64_t MonoNanos() const;

  Desk& desk_;
  const Settings& settings_;

  Signals signals_ GUARDED_BY(desk_.Mu());
  // Whose value write the Desk is applying, and to which path.
  const NativeConn* origin_ GUARDED_BY(desk_.Mu()) = nullptr;
  std::string origin_path_ GUARDED_BY(desk_.Mu());

  // Held while a change is pushed, so a connection gets nothing once it
  // has left the list.
  mutable base::Mutex mu_ ACQUIRED_AFTER(desk_.Mu());
  std::vector<std::shared_ptr<NativeConn>> conns_ GUARDED_BY(mu_);

  Threads threads_;
};

}  // namespace tovanel::wingsim
