#pragma once
// Small trees and byte strings for the simulator's tests, and the native
// protocol's steps run on a simulator as its connections run them.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/sync.h"
#include "internal/wingsim/builtin.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/native_server.h"
#include "internal/wingsim/native_tree.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

// ---------------------------------------------------------------- trees

// The built-in console, read once for all the tests.
inline const Snapshot& BuiltinSnapshot() {
  static const Snapshot s = [] {
    auto b = Builtin();
    EXPECT_TRUE(b.has_value()) << b.error().Message();
    return b ? *b : Snapshot{};
  }();
  return s;
}

// A describe line in the console's columns.
inline std::string DescLine(const std::string& name, const std::string& value, const std::string& kind,
                            bool ro = false) {
  return fmt::format("  {:<15}{:<16}{}{}", name, value, ro ? "r/o " : "    ", kind);
}

// A tree with one leaf "/x/v" described by kind (no describe text when kind
// is empty) and holding r.
inline Snapshot OneLeaf(const std::string& kind, Reply r) {
  Snapshot s;
  s.Nodes["/"] = {"x"};
  s.Nodes["/x"] = {"v"};
  if (!kind.empty()) s.Descs["/x"] = DescLine("v", "", kind);
  s.Leaves["/x/v"] = std::move(r);
  return s;
}

// Adds a leaf and the nodes above it.
inline void AddLeaf(Snapshot& s, const std::string& path, Reply r) {
  std::string child = path;
  while (child != "/") {
    std::string parent = ParentOf(child);
    std::string name = child.substr(child.rfind('/') + 1);
    auto& kids = s.Nodes[parent];
    if (std::find(kids.begin(), kids.end(), name) == kids.end()) kids.push_back(name);
    child = parent;
  }
  s.Leaves[path] = std::move(r);
}

// ---------------------------------------------------------------- tokens and bytes

inline CtlToken TokInt(int64_t n, uint8_t op = 0x00) { return CtlToken{.Op = op, .N = n}; }
inline CtlToken TokNum(double f, uint8_t op = 0xD5) { return CtlToken{.Op = op, .F = f}; }
inline CtlToken TokText(std::string s) { return CtlToken{.Op = 0x80, .Str = std::move(s)}; }
inline CtlToken TokName(std::string s) { return CtlToken{.Op = 0xC0, .Str = std::move(s)}; }
inline CtlToken TokOp(uint8_t op) { return CtlToken{.Op = op}; }

inline std::vector<uint8_t> BytesOf(std::initializer_list<int> bs) {
  std::vector<uint8_t> v;
  for (int b : bs) v.push_back(static_cast<uint8_t>(b));
  return v;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<uint8_t> Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// ---------------------------------------------------------------- the native protocol on a tree

inline std::vector<uint8_t> DefsOf(const Tree& tree, const std::string& path) {
  std::vector<uint8_t> out;
  AppendDefs(out, tree, path);
  return out;
}
inline std::vector<uint8_t> DataOf(const Tree& tree, const std::string& path) {
  std::vector<uint8_t> out;
  AppendData(out, tree, path);
  return out;
}
inline std::vector<uint8_t> ValueBytes(const Tree& tree, const std::string& path) {
  std::vector<uint8_t> out;
  AppendValue(out, tree, path);
  return out;
}

// The same on a simulator's running tree.
inline uint32_t HashOf(Sim& sim, const std::string& path) {
  return sim.Desk().Read([&](const Tree& t) { return t.HashOf(path); });
}
inline std::vector<uint8_t> DefsOf(Sim& sim, const std::string& path) {
  return sim.Desk().Read([&](const Tree& t) { return DefsOf(t, path); });
}
inline std::vector<uint8_t> DataOf(Sim& sim, const std::string& path) {
  return sim.Desk().Read([&](const Tree& t) { return DataOf(t, path); });
}
inline std::vector<uint8_t> ValueBytes(Sim& sim, const std::string& path) {
  return sim.Desk().Read([&](const Tree& t) { return ValueBytes(t, path); });
}

// Runs one control token on a session as a connection's reader does; the
// reply bytes.
inline std::vector<uint8_t> Exec(Sim& sim, CtlSession& sess, const CtlToken& t, std::vector<Outgoing>* out = nullptr,
                                 bool* changed = nullptr, const NativeConn* from = nullptr) {
  std::vector<uint8_t> reply;
  std::vector<Outgoing> notes;
  bool c;
  {
    base::MutexLock lock(sim.Desk().Mu());
    c = sim.Native().Exec(sess, t, from, reply, notes);
  }
  if (out != nullptr) *out = std::move(notes);
  if (changed != nullptr) *changed = c;
  return reply;
}

// Reads a byte stream as a connection's reader does, handing it over in
// pieces of at most chunk bytes; returns when the stream ends.
inline void ReadStream(Sim& sim, NativeConn& c, std::vector<uint8_t> bytes, size_t chunk = 4096) {
  size_t at = 0;
  sim.Native().Read(c, [&](std::span<uint8_t> buf) -> base::Result<size_t> {
    size_t n = std::min({chunk, buf.size(), bytes.size() - at});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, buf.begin());
    at += n;
    return n;
  });
}

}  // namespace tovanel::wingsim
