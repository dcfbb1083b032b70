/*
 * Drives a Sim from tests without a socket and builds the trees, tokens and byte strings they use.
 * Calls that look into the tree or the signals take s.mu_ for their duration, while read, control
 * and blob call the Sim without taking it here. For connection tests, connect registers a
 * connection with s.hub_, read or control then acts on it, takeOutput empties what it has queued,
 * and disconnect takes it off the hub again.
 */
#pragma once
// Test access to the Sim's native protocol and simulated signals, and small
// trees for their tests.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

// Holds no state of its own: what a call changes lives in the Sim, or in the session or connection
// passed in.
struct NativeAccess {
  // Runs one token on a session; the reply bytes.
  static std::vector<uint8_t> exec(Sim& s, ctlSession& sess, const ctlToken& t, std::vector<outgoing>* out = nullptr,
                                   bool* changed = nullptr, const nativeConn* from = nullptr) {
    std::vector<uint8_t> reply;
    std::vector<outgoing> notes;
    bool c;
    {
      // The lock covers the execution alone; the results are local and are handed over after it is
      // released.
      std::lock_guard lock(s.mu_);
      c = s.ctlExec(sess, t, from, reply, notes);
    }
    // Replaces what the caller's vector held, so notes from an earlier call do not pile up. Both
    // result pointers may be null.
    if (out != nullptr) *out = std::move(notes);
    if (changed != nullptr) *changed = c;
    return reply;
  }
  static std::vector<uint8_t> defs(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    std::vector<uint8_t> out;
    s.nativeDefs(out, path);
    return out;
  }
  static std::vector<uint8_t> data(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    std::vector<uint8_t> out;
    s.nativeData(out, path);
    return out;
  }
  static std::vector<uint8_t> value(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    std::vector<uint8_t> out;
    s.appendValue(out, path);
    return out;
  }
  static std::optional<osc::Value> setValue(Sim& s, const std::string& path, const ctlToken& t) {
    std::lock_guard lock(s.mu_);
    return s.nativeSetValue(path, t);
  }
  static uint32_t hashFor(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    return s.hashFor(path);
  }
  static std::string pathFor(Sim& s, uint32_t h) {
    std::lock_guard lock(s.mu_);
    return s.pathFor(h);
  }
  static std::pair<uint16_t, std::vector<uint8_t>> defType(Sim& s, const std::string& path) {
    std::lock_guard lock(s.mu_);
    // Preset so that a path for which defType sets nothing reads as 0 and an empty tail.
    uint16_t flags = 0;
    std::vector<uint8_t> tail;
    s.defType(path, flags, tail);
    return {flags, tail};
  }
  static std::string child(Sim& s, const std::string& cur, const ctlToken& t) {
    std::lock_guard lock(s.mu_);
    return s.ctlChild(cur, t);
  }
  // Reads a byte stream as a connection's reader does, handing it over in
  // pieces of at most chunk bytes; returns when the stream ends.
  static void read(Sim& s, nativeConn& c, std::vector<uint8_t> bytes, size_t chunk = 4096) {
    // Lives across the calls of the lambda and marks how much has been handed over. Once it
    // reaches the end, n is 0, which ends the stream: 10 bytes with a chunk of 4 arrive as 4, 4, 2
    // and then 0, given a buffer of at least 4. A chunk of 0 would end it at once.
    size_t at = 0;
    s.readNative(c, [&](std::span<uint8_t> buf) -> base::Result<size_t> {
      size_t n = std::min({chunk, buf.size(), bytes.size() - at});
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
      at += n;
      return n;
    });
  }
  static std::shared_ptr<nativeConn> connect(Sim& s) {
    auto c = std::make_shared<nativeConn>();
    // Fields are filled in before add, so the hub never lists a half-prepared connection. The
    // pointer leads into the Sim, which therefore has to outlive any use of it.
    c->stats = &s.hub_;
    c->lastSeen.store(s.monoNanos());
    s.hub_.add(c);
    return c;
  }
  // Removal goes by address; the caller's shared_ptr still keeps the object alive, so its output
  // can be taken afterwards.
  static void disconnect(Sim& s, const nativeConn& c) { s.hub_.remove(&c); }
  static size_t connections(Sim& s) {
    std::lock_guard lock(s.hub_.mu);
    return s.hub_.conns.size();
  }
  // The reports of every open connection.
  static std::vector<std::map<uint32_t, report>> allReports(Sim& s) {
    std::vector<std::shared_ptr<nativeConn>> conns;
    {
      std::lock_guard lock(s.hub_.mu);
      // Copying the list lets the hub's lock go before any connection's own lock is taken, so the
      // two are not held together. The shared pointers keep the connections alive meanwhile.
      conns = s.hub_.conns;
    }
    std::vector<std::map<uint32_t, report>> out;
    for (const auto& c : conns) {
      std::lock_guard lock(c->mu);
      out.push_back(c->reports);
    }
    return out;
  }
  static void control(Sim& s, nativeConn& c, const ctlToken& t) { s.control(c, t); }
  static std::vector<outgoing> blob(Sim& s, const osc::Message& m, const base::Endpoint& to) {
    return s.handleBlob(m, to);
  }
  static frame meters(Sim& s, base::MonoTime t) {
    std::lock_guard lock(s.mu_);
    return s.meters(t);
  }
  static sourceLevel source(Sim& s, const std::string& g, int n, const std::string& name, double t,
                            const frame* mains = nullptr) {
    std::lock_guard lock(s.mu_);
    return s.source(g, n, name, t, mains);
  }
  static void keys(Sim& s, strip& st, const frame& f) {
    std::lock_guard lock(s.mu_);
    s.keys(st, f);
  }
  static std::vector<peq> mainEQ(Sim& s, int n) {
    std::lock_guard lock(s.mu_);
    return s.mainEQ(n);
  }
};

// Takes everything a connection has queued for its writer.
inline std::vector<uint8_t> takeOutput(nativeConn& c) {
  std::lock_guard lock(c.outMu);
  std::vector<uint8_t> out;
  // The swap leaves the queue empty, so the next call returns just the bytes queued since.
  out.swap(c.out);
  return out;
}

// A describe line in the console's columns.
inline std::string descLine(const std::string& name, const std::string& value, const std::string& kind,
                            bool ro = false) {
  // Kind starts after 37 characters: 2 blanks, 15 for the name, 16 for the value and 4 for the
  // read-only mark. The widths pad but do not cut, so a longer name or value shifts the rest.
  return fmt::format("  {:<15}{:<16}{}{}", name, value, ro ? "r/o " : "    ", kind);
}

// A tree with one leaf "/x/v" described by kind (no describe text when kind
// is empty) and holding r.
inline Snapshot oneLeaf(const std::string& kind, Reply r) {
  Snapshot s;
  s.Nodes["/"] = {"x"};
  s.Nodes["/x"] = {"v"};
  // The describe text is stored under the parent node, not under the leaf it describes.
  if (!kind.empty()) s.Descs["/x"] = descLine("v", "", kind);
  s.Leaves["/x/v"] = std::move(r);
  return s;
}

// Adds a leaf and the nodes above it.
inline void addLeaf(Snapshot& s, const std::string& path, Reply r) {
  std::string child = path;
  // Climbs to the root, listing each step in its parent: "/a/b/c" puts c under "/a/b", b under
  // "/a" and a under "/".
  while (child != "/") {
    std::string parent = parentOf(child);
    std::string name = child.substr(child.rfind('/') + 1);
    auto& kids = s.Nodes[parent];
    // Leaves that share a parent would otherwise list it more than once. New names go last, so
    // children keep the order in which they were added.
    if (std::find(kids.begin(), kids.end(), name) == kids.end()) kids.push_back(name);
    child = parent;
  }
  s.Leaves[path] = std::move(r);
}

// The op is not checked against n, so a test can pair them freely; 0xD9 makes the number a
// relative step.
inline ctlToken tokInt(int64_t n, uint8_t op = 0x00) { return ctlToken{.op = op, .n = n}; }
// 0xD5 carries a plain number; with 0xD6 the same field is a position from 0 to 1.
inline ctlToken tokNum(double f, uint8_t op = 0xD5) { return ctlToken{.op = op, .f = f}; }
inline ctlToken tokText(std::string s) { return ctlToken{.op = 0x80, .str = std::move(s)}; }
inline ctlToken tokName(std::string s) { return ctlToken{.op = 0xC0, .str = std::move(s)}; }
inline ctlToken tokOp(uint8_t op) { return ctlToken{.op = op}; }

// Takes int so that literals such as 0xD3 need no cast at the call; just the low byte of each is
// kept.
inline std::vector<uint8_t> bytesOf(std::initializer_list<int> bs) {
  std::vector<uint8_t> v;
  for (int b : bs) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// The left side is taken by value and extended, so expected replies can be chained from several
// parts.
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// High byte first, as hashes and four-byte numbers are sent: 0x01020304 gives 01 02 03 04.
inline std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

}  // namespace tovanel::wingsim
