/*
 * Turns socket texts into groups and numbers and back, and keeps track of which sockets are taken.
 * Parse is the gate: sockets and the ordering functions read a name through it, so they agree on
 * what a socket name is. The used set is filled and searched with the texts that socketName
 * writes, so LCL.08 and LCL.8 meet as one entry. FreeSocket only looks into that set: whoever
 * takes its result must reserve it before asking again, or gets the same socket.
 */
#include "internal/stage/patch/sockets.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/patterns.h"
#include "internal/stage/refs.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

namespace {

// A socket name as the pattern reads it, before the range is walked.
struct Parsed {
  std::string Group{};
  int64_t First = 0;
  std::optional<int64_t> Last{};
};

// The pattern lets through any run of digits; only numbers up to
// kMaxSocketNumber make a socket name.
std::optional<int64_t> Number(std::string_view digits) {
  auto n = base::ParseInt(digits);
  if (!n || *n > kMaxSocketNumber) return std::nullopt;
  return *n;
}

// A bad last number refuses the whole name: A.1-1000 gives nothing, not A.1. A reversed range
// passes, with First above Last.
std::optional<Parsed> Parse(std::string_view name) {
  const std::optional<SocketRefParts> parts = MatchSocketRef(name);
  if (!parts) return std::nullopt;
  Parsed p{.Group = std::string(parts->Group)};
  auto a = Number(parts->First);
  if (!a) return std::nullopt;
  p.First = *a;
  if (!parts->Last.empty()) {
    auto b = Number(parts->Last);
    if (!b) return std::nullopt;
    p.Last = *b;
  }
  return p;
}

}  // namespace

SocketRef sockets(std::string_view name) {
  auto p = Parse(name);
  if (!p) return {};
  SocketRef out{.Group = p->Group};
  // The cap counts from First: A.1-100 ends at min(100, 1 + 64 - 1) = 64. For A.6-5 the end lies
  // below the start and the loop adds nothing.
  const int64_t last = std::min(p->Last.value_or(p->First), p->First + static_cast<int64_t>(kMaxRangeSockets) - 1);
  for (int64_t n = p->First; n <= last; ++n) out.Numbers.push_back(n);
  return out;
}

// Joined by hand: the views name every socket of every box, and a format
// string costs more than the name.
std::string socketName(std::string_view group, int64_t n) {
  std::string out;
  // Eight more characters hold the longest tail within kMaxSocketNumber, ".999-999", so the range
  // form can append to this string too.
  out.reserve(group.size() + 8);
  out.append(group).append(1, '.').append(std::to_string(n));
  return out;
}

std::string socketName(std::string_view group, int64_t first, int64_t last) {
  std::string out = socketName(group, first);
  out.append(1, '-').append(std::to_string(last));
  return out;
}

UsedSet usedSockets(const std::vector<SrcRef>& refs, const band::Source* except) {
  UsedSet used;
  for (const SrcRef& r : refs) {
    // except is matched by address, not by name or port.
    if (r.Src == nullptr || r.Src == except) continue;
    reserve(used, r.Src->Port);
  }
  return used;
}

std::optional<std::string> FreeSocket(const floor::DropPoint& drop, const UsedSet& used, bool stereo) {
  // A drop on 9 to 40 whose model has 16 sockets ends at min(40, 9 + 16 - 1) = 24.
  const int64_t hi = std::min(drop.Last, drop.First + drop.Sockets() - 1);
  auto taken = [&](int64_t n) { return used.contains(socketName(drop.Port, n)); };
  for (int64_t n = drop.First; n <= hi; ++n) {
    if (taken(n)) continue;
    if (!stereo) return socketName(drop.Port, n);
    // With 18 to 33 free, 18 is passed over and 19-20 returned.
    if (n > 0 && n % 2 == 1 && n + 1 <= hi && !taken(n + 1)) return socketName(drop.Port, n, n + 1);
  }
  return std::nullopt;
}

void reserve(UsedSet& used, std::string_view name) {
  const SocketRef s = sockets(name);
  for (int64_t n : s.Numbers) used.insert(socketName(s.Group, n));
}

bool anyUsed(const UsedSet& used, std::string_view name) {
  const SocketRef s = sockets(name);
  return std::any_of(s.Numbers.begin(), s.Numbers.end(),
                     [&](int64_t n) { return used.contains(socketName(s.Group, n)); });
}

namespace {

// Names with the same group and first number are equal both ways, so a stable sort leaves A.5 and
// A.5-6 as they came.
bool parsedLess(std::string_view a, const std::optional<Parsed>& pa, std::string_view b,
                const std::optional<Parsed>& pb) {
  if (!pa || !pb) return a < b;
  if (pa->Group == pb->Group) return pa->First < pb->First;
  if (pa->Group == "LCL") return true;
  if (pb->Group == "LCL") return false;
  return pa->Group < pb->Group;
}

}  // namespace

bool portLess(std::string_view a, std::string_view b) { return parsedLess(a, Parse(a), b, Parse(b)); }

void sortPorts(std::vector<std::string>& names) {
  // Each name read once: the pattern match costs more than the comparison.
  std::vector<std::pair<std::optional<Parsed>, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& n : names) {
    // Parse must come before the move empties n; the key holds its own copy of the group.
    auto p = Parse(n);
    keyed.emplace_back(std::move(p), std::move(n));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return parsedLess(a.second, a.first, b.second, b.first);
  });
  for (size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

bool isInputGroup(std::string_view group) { return InputGroups().contains(group); }

bool isOutputGroup(std::string_view group) { return IOGroupWords().contains(group); }

std::string groupName(std::string_view group) {
  auto it = IOGroupWords().find(group);
  return it == IOGroupWords().end() ? "" : it->second;
}

}  // namespace tovanel::stage::patch
