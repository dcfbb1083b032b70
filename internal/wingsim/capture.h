#pragma once
// Reading a real console's tree over its OSC port into a snapshot, asking
// only: nothing is ever written to the console.
//
//   auto snap = wingsim::Capture(stop, "10.0.0.2:2223", "/", [](int n) { ... });
//   snap->Source = "...";
//   auto n = wingsim::CaptureHashes(stop, "10.0.0.2:2223", *snap, nullptr);
//
// Requests go out one at a time from the caller's thread; an unanswered one
// is sent again once after 400 ms and then left out of the snapshot.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "internal/base/error.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// How far a walk may go before it is taken for a device whose tree never
// ends (one answering every path as a node with children). Far above any
// console's tree (the built-in one has about 36,000 paths, 6 levels deep).
struct CaptureLimits {
  size_t MaxPaths = 1'000'000;
  int MaxDepth = 32;
  // How long one request waits for its answer; each is sent twice at most.
  std::chrono::milliseconds Wait{400};
};

// Walks the console at addr (IPv4 host:port) breadth first from root ("/"
// when empty). progress, when set, is called with the number of requests
// made after every 500th. Errors: the address's and the socket's unchanged,
// stop's, "the console answered nothing: check its address", and the
// limits' refusals.
base::Result<Snapshot> Capture(std::stop_token stop, const std::string& addr, const std::string& root,
                               const std::function<void(int)>& progress, CaptureLimits limits = {});

struct HashCount {
  int Count = 0;  // paths that had no hash before
  base::Error Err;
};

// Asks every node of snap for its native definitions and records the hashes
// in snap; an answer counts only at the path asked (limits.Wait is how long
// each request waits for it). progress, when set, is
// called with the node's index before every 100th node (0 first). Error when
// no path was new: "the console sent no node definitions: its firmware may
// not answer binary requests over OSC".
HashCount CaptureHashes(std::stop_token stop, const std::string& addr, Snapshot& snap,
                        const std::function<void(int)>& progress, CaptureLimits limits = {});

}  // namespace tovanel::wingsim
