#pragma once
// Reads every parameter of the console by walking its node tree over OSC.
//
// The reader asks each node for its children's names, fetches whole nodes
// with the console's node dump where it can, reads child by child where the
// console refuses a dump ("BUFFER OVERFLOW"), and hands every value it finds
// to a callback. Requests go out on a few sockets of their own at once
// (Lanes), one request in flight on each, so every answer, an error's too,
// comes back on the socket of the request it answers: as many are in flight
// as the console keeps up with (fewer after a request goes unanswered, more
// again as answers come), each at least MinInterval after the one before and
// taking a token of the shared console limiter when there is one. A path that
// fails is recorded and the walk goes on; only a stop ends a read early, and
// it does so at once. With one lane the walk is depth first, request by
// request; with more, the values come in the order the answers do.
//
//   state::Reader r;
//   r.Upstream = "192.168.1.20:2223";
//   r.Limiter = limiter;
//   auto [report, err] = r.Read(stop, "/", [&](const std::string& path, const state::Any& v,
//                                              const std::string& display) { ... });

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"

namespace tovanel::base {
class Logger;
class UdpSocket;
}  // namespace tovanel::base

namespace tovanel::ratelimit {
class Limiter;
}

namespace tovanel::state {

// What one read found.
struct ReadReport {
  int Values = 0;                   // values handed to the callback
  int Requests = 0;                 // requests sent, each attempt counted
  std::vector<std::string> Errors{};  // "path: error" per failed path, in order
  base::Duration Duration{};        // from the start of the walk to its end
};

// Receives each value the reader finds: the OSC path, the value, and the
// console's display text (empty when it gave none, and for dump entries).
using ValueFunc = std::function<void(const std::string& path, const Any& value, const std::string& display)>;

// Requests a read has in flight at most when Lanes is not set.
inline constexpr int kDefaultLanes = 8;

struct Reader {
  // The console's OSC address as "host:port", resolved as an IPv4 address.
  std::string Upstream;
  // How long one attempt waits for its answer; 0 means 0.5 s.
  base::Duration Timeout{};
  // Least time between two requests; 0 means 1 ms.
  base::Duration MinInterval{};
  // Most requests in flight at once, each on a socket of its own; 0 means
  // kDefaultLanes.
  int Lanes = 0;
  // The console's shared rate limiter (one token per request), or none.
  std::shared_ptr<ratelimit::Limiter> Limiter;
  // Deepest node level walked (the root is 0, /ch is 1); 0 means 10.
  int MaxDepth = 0;
  // Gets one debug line per failed path.
  std::shared_ptr<base::Logger> Log;
  // Called with the running request count each time a request is counted.
  std::function<void(int requests)> Progress;
  // Pacing and resend waits; nullptr is the system clock.
  base::Clock* clock = nullptr;

  // Walks the tree from root, handing every value to fn. The error is that
  // of opening the socket, or ErrStopped when stop ended the read; failed
  // paths are in the report's Errors and never make Read fail. One Read at a
  // time per reader.
  std::pair<ReadReport, base::Error> Read(std::stop_token stop, std::string_view root, const ValueFunc& fn);

 private:
  friend struct ReaderInternals;  // tests

  struct Run;
  struct Job;
  struct Lane;
  // The walk: each step asks for what it needs and goes on from its answer.
  void walk(Run& run, const std::string& path, int level);
  void walkNode(Run& run, const std::string& path, int level, std::vector<std::string> names);
  void split(Run& run, const std::string& path, int level, const std::vector<std::string>& names);
  // A child's answer to its bare read: a node, a node's only child, or a value.
  void answered(Run& run, const std::string& path, int level, const osc::Message& reply);
  void ask(Run& run, osc::Message m, std::function<void(Run&, base::Result<osc::Message>)> done);
  // Sends the lane's request, paced and with a token (ErrStopped, or the
  // path's error); serves the answers that arrived meanwhile.
  base::Error send(Run& run, Lane& lane);
  // Waits for answers (or a lane's deadline) and hands each on.
  base::Error receive(Run& run);
  void take(Run& run, Lane& lane, bool block);
  void finish(Run& run, Lane& lane, base::Result<osc::Message> answer);
  base::Error write(Run& run, Lane& lane, std::span<const std::byte> packet);
  void fail(Run& run, const std::string& path, const base::Error& err);
  void value(Run& run, const std::string& path, const osc::Message& reply);

  // When the previous request was counted; kept from one read to the next.
  std::optional<base::MonoTime> last_;
  int requests_ = 0;
  std::vector<std::string> errors_;
  // Sends in place of the socket (tests only).
  std::function<base::Error(std::span<const std::byte>)> send_;
};

}  // namespace tovanel::state
