// Capture of a real console: a breadth-first walk of its OSC tree, one
// request in flight, then (on request) the native hash of every node and
// leaf from its binary definitions.

#include "internal/wingsim/capture.h"

#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <set>
#include <vector>

#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/native.h"
#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

namespace {

constexpr size_t kBuffer = 65536;
constexpr int kAttempts = 2;
constexpr int kProgressEvery = 500;
constexpr int kHashProgressEvery = 100;

// One error object shared by both sides: AskFor wraps it with the path, and Capture finds it again
// with base::Is, to tell a silent path from a socket failure.
const base::Error& errNoReply() {
  static const base::Error e = base::NewError("no reply");
  return e;
}

// One console's socket and receive buffer, asking one thing at a time.
class Capturer {
 public:
  static base::Result<Capturer> Dial(const std::string& addr, std::chrono::milliseconds wait) {
    auto ep = base::Resolve(addr);
    if (!ep) return std::unexpected(ep.error());
    if (!ep->IsV4()) return std::unexpected(base::Errorf("address {}: not an IPv4 address", addr));
    auto sock = base::UdpSocket::Dial(*ep);
    if (!sock) return std::unexpected(sock.error());
    // Room for a burst of late answers; a refusal only costs retries.
    int size = 1 << 20;
    (void)::setsockopt(sock->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    Capturer c;
    c.wait_ = wait;
    c.conn_ = std::move(*sock);
    c.buf_.resize(kBuffer);
    return c;
  }

  // The first answer that passes want, sending the request twice at most.
  // Errors: stop's, a send or encoding error, "<address>: no reply".
  base::Result<osc::Message> AskFor(std::stop_token stop, const std::function<bool(const osc::Message&)>& want,
                                    const osc::Message& req) {
    auto bytes = req.Encode();
    if (!bytes) return std::unexpected(bytes.error());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (auto err = conn_.Send(*bytes)) {
        // A connected socket reports an earlier datagram nobody took; this
        // one may still be answered.
        if (!base::Is(err, base::ErrConnRefused)) return std::unexpected(err);
      }
      // One deadline covers the whole attempt, so datagrams turned down below use up the wait
      // instead of restarting it: with a wait of 400 ms, a stale answer after 300 ms leaves 100 ms
      // for the right one.
      const auto deadline = std::chrono::steady_clock::now() + wait_;
      while (true) {
        if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= base::Duration::zero()) break;
        auto n = conn_.Recv(std::span<std::byte>(buf_), stop, std::chrono::duration_cast<base::Duration>(left));
        if (!n) {
          if (base::Is(n.error(), base::ErrStopped)) return std::unexpected(base::ErrStopped);
          // A refusal may belong to an earlier datagram, so listening goes on until the deadline.
          // Any other failure ends the attempt, and after the last one the caller gets "no reply".
          if (base::Is(n.error(), base::ErrConnRefused)) continue;
          break;
        }
        auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf_.data()), *n));
        if (!m) continue;
        if (want(*m)) return std::move(*m);
      }
    }
    return std::unexpected(base::Wrap(errNoReply(), req.Address));
  }

  base::Result<osc::Message> Ask(std::stop_token stop, const std::string& address, const osc::Message& req) {
    return AskFor(
        std::move(stop), [&](const osc::Message& m) { return m.Address == address || m.Address == "/*"; }, req);
  }

 private:
  std::chrono::milliseconds wait_{};
  base::UdpSocket conn_;
  std::vector<std::byte> buf_;
};

bool allText(const osc::Message& m) {
  for (const auto& a : m.Args) {
    if (!std::holds_alternative<std::string>(a)) return false;
  }
  return true;
}

// A node's child list: two or more texts.
bool isListing(const osc::Message& m) {
  // "ss" passes; "sf" and a lone "s" don't. A node with one child answers just like a text leaf,
  // and Capture settles that case from its known set.
  return m.Tags.size() >= 2 && m.Tags.find_first_not_of('s') == std::string::npos && allText(m);
}

// The names a describe text announces as nodes ("name (node)").
std::vector<std::string> descNodes(std::string_view desc) {
  // Example: "one (node)\nlone x string [4]" gives {"one"}; the second field of the other line is
  // x, so that line is passed over.
  std::vector<std::string> out;
  while (!desc.empty()) {
    size_t nl = desc.find('\n');
    std::string_view line = desc.substr(0, nl);
    desc = nl == std::string_view::npos ? std::string_view() : desc.substr(nl + 1);
    std::vector<std::string_view> fields;
    while (fields.size() < 2) {
      size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      size_t end = line.find_first_of(" \t\r");
      fields.push_back(line.substr(0, end));
      line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    if (fields.size() == 2 && fields[1] == "(node)") out.emplace_back(fields[0]);
  }
  return out;
}

// Widens numbers so that a snapshot holds one floating and one integer type: int32 1 becomes int64
// 1, and 0.1f becomes the double nearest to it in value, about 0.100000001, not 0.1. The type sent
// stays readable in the reply's tags.
Arg stored(const osc::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int32_t>(&v)) return static_cast<int64_t>(*i);
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  return TextOf(v);
}

// Counts slashes: "/ch/1/fdr" is 3. The root has a slash but no level, hence 0.
int depthOf(const std::string& path) {
  int n = 0;
  for (char c : path) n += c == '/';
  return path == "/" ? 0 : n;
}

osc::Message definitionsRequest(const std::string& path) { return osc::Message{path, "b", {osc::Blob{0xDD}}}; }

std::string argsText(const osc::Message& m) {
  std::string s = "[";
  for (size_t i = 0; i < m.Args.size(); ++i) {
    if (i > 0) s += ' ';
    s += TextOf(m.Args[i]);
  }
  return s + "]";
}

}  // namespace

// Each path is asked without arguments, and the shape of the answer makes it a node, whose
// children join the queue, or a leaf. Nodes other than "/" are then asked for their describe text.
// A silent path or an error answer leaves out that path and whatever lies under it, and the walk
// goes on.
base::Result<Snapshot> Capture(std::stop_token stop, const std::string& addr, const std::string& root_path,
                               const std::function<void(int)>& progress, CaptureLimits limits) {
  auto c = Capturer::Dial(addr, limits.Wait);
  if (!c) return std::unexpected(c.error());
  Snapshot snap;

  if (auto id = c->Ask(stop, "/*", wing::kIdentityRequest)) {
    if (auto ident = wing::IdentityReply(*id)) snap.Identity = ident->String();
  } else if (base::Is(id.error(), base::ErrStopped)) {
    return std::unexpected(id.error());
  }

  const std::string root = root_path.empty() ? "/" : root_path;
  std::deque<std::string> queue{root};
  // Paths known to be nodes, from the parent's listing or describe text. It decides what a single
  // text means: from a path in this set it is a list with one child, from another path a leaf's
  // value. The starting path is in it from the outset.
  std::set<std::string> known{root};
  size_t seen = 1;
  int requests = 0;
  while (!queue.empty()) {
    if (stop.stop_requested()) return std::unexpected(base::ErrStopped);
    const std::string p = std::move(queue.front());
    queue.pop_front();
    auto ans = c->Ask(stop, p, osc::Message{p, "", {}});
    ++requests;
    if (progress && requests % kProgressEvery == 0) progress(requests);
    if (!ans) {
      if (base::Is(ans.error(), base::ErrStopped)) return std::unexpected(ans.error());
      // Is sees through the path wrapped around the error. A socket or encoding failure goes on to
      // the return below, which discards the partial snapshot.
      if (base::Is(ans.error(), errNoReply())) continue;
      return std::unexpected(ans.error());
    }
    if (ans->Address == "/*") continue;

    const bool listing = isListing(*ans);
    if (listing || (known.contains(p) && ans->Tags == "s" && allText(*ans))) {
      std::vector<std::string> names;
      for (const auto& a : ans->Args) names.push_back(std::get<std::string>(a));
      if (p == "/") {
        for (const auto& n : names) known.insert(Join(p, n));
      } else {
        // Apart from a stop, a failed describe is tolerated: the node is kept without a text, and
        // those of its children that answer with one text count as leaves.
        auto d = c->Ask(stop, p, osc::Message{p, "s", {std::string("#")}});
        if (!d && base::Is(d.error(), base::ErrStopped)) return std::unexpected(d.error());
        if (d && d->Tags == "s" && allText(*d)) {
          const std::string& text = std::get<std::string>(d->Args[0]);
          snap.Descs[p] = text;
          // Has to happen before a child is asked; it does, because children are queued below and
          // popped in a later turn.
          for (const auto& n : descNodes(text)) known.insert(Join(p, n));
        }
      }
      for (const auto& n : names) {
        std::string child = Join(p, n);
        if (depthOf(child) > limits.MaxDepth) {
          return std::unexpected(base::Errorf("{}: deeper than {} levels: the console's tree doesn't end", child,
                                              limits.MaxDepth));
        }
        // With MaxPaths 20, the start and 19 more paths pass and the 21st is refused.
        if (++seen > limits.MaxPaths) {
          return std::unexpected(
              base::Errorf("more than {} paths: the console's tree doesn't end", limits.MaxPaths));
        }
        queue.push_back(std::move(child));
      }
      snap.Nodes[p] = std::move(names);
    } else {
      // An answer with no arguments ends up here too, as a leaf with an empty reply.
      Reply r{ans->Tags, {}};
      r.Args.reserve(ans->Args.size());
      for (const auto& a : ans->Args) r.Args.push_back(stored(a));
      snap.Leaves[p] = std::move(r);
    }
  }
  if (snap.Leaves.empty()) return std::unexpected(base::NewError("the console answered nothing: check its address"));
  return snap;
}

// One request per node normally yields the hashes of its children and, from each definition's
// Parent, the node's own. Where that answer is unusable, its leaf children are asked one by one.
// Hashes recorded before a stop stay in snap.
HashCount CaptureHashes(std::stop_token stop, const std::string& addr, Snapshot& snap,
                        const std::function<void(int)>& progress, CaptureLimits limits) {
  HashCount r;
  auto c = Capturer::Dial(addr, limits.Wait);
  if (!c) {
    r.Err = c.error();
    return r;
  }
  // A later hash replaces an earlier one, but only a path that had none adds to Count. A node's
  // own hash, recorded once per definition, therefore counts once.
  auto record = [&](const std::string& path, uint32_t hash) {
    if (snap.Hashes.insert_or_assign(path, hash).second) ++r.Count;
  };
  // The console answers a definitions request at the path asked. A blob at
  // another path is a late answer to an earlier request, which a slow
  // console sends after its wait ran out: taken for this path, it would
  // record another node's hashes here.
  // The definitions a path answers with, or why there are none.
  auto defsOf = [&](const std::string& path) -> base::Result<std::vector<NodeDef>> {
    auto isDefs = [&](const osc::Message& m) { return (m.Tags == "b" && m.Address == path) || m.Address == "/*"; };
    auto ans = c->AskFor(stop, isDefs, definitionsRequest(path));
    if (!ans) return std::unexpected(ans.error());
    const osc::Blob* blob = ans->Args.size() == 1 ? std::get_if<osc::Blob>(&ans->Args[0]) : nullptr;
    if (ans->Tags != "b" || blob == nullptr) return std::unexpected(base::Errorf("{}: {}", path, argsText(*ans)));
    auto parsed = ParseDefs(*blob);
    if (parsed.Err) return std::unexpected(parsed.Err);
    return std::move(parsed.Defs);
  };

  std::vector<std::string> nodes;
  nodes.reserve(snap.Nodes.size());
  for (const auto& [p, kids] : snap.Nodes) nodes.push_back(p);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (stop.stop_requested()) {
      r.Err = base::ErrStopped;
      return r;
    }
    if (progress && i % kHashProgressEvery == 0) progress(static_cast<int>(i));
    const std::string& p = nodes[i];
    auto defs = defsOf(p);
    if (!defs && base::Is(defs.error(), base::ErrStopped)) {
      r.Err = defs.error();
      return r;
    }
    if (defs) {
      for (const auto& d : *defs) {
        record(Join(p, d.Name), d.Hash);
        record(p, d.Parent);
      }
      continue;
    }
    for (const auto& kid : snap.Nodes[p]) {
      const std::string child = Join(p, kid);
      if (snap.Nodes.contains(child)) continue;
      auto one = defsOf(child);
      if (!one && base::Is(one.error(), base::ErrStopped)) {
        r.Err = one.error();
        return r;
      }
      // Only a single definition can be put down to child without doubt; its Parent then supplies
      // the hash that p's own answer didn't give.
      if (one && one->size() == 1) {
        record(child, (*one)[0].Hash);
        record(p, (*one)[0].Parent);
      }
    }
  }
  // Also reached when snap has no nodes, as after capturing a single leaf, and when every path
  // already had a hash.
  if (r.Count == 0) {
    r.Err = base::NewError("the console sent no node definitions: its firmware may not answer binary requests over OSC");
  }
  return r;
}

}  // namespace tovanel::wingsim
