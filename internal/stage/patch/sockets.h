#pragma once
// Socket names: the one short text that says where a source is plugged in,
// where an output goes or which console input a channel listens to. A
// socket group and a number joined by a point (A.5, LCL.08), or a group and
// a range (A.5-6 for a stereo pair, LCL.1-8 for a run).
//
//   stage::patch::SocketRef s = stage::patch::sockets("A.5-6");   // {"A", {5, 6}}
//   stage::patch::UsedSet used = stage::patch::usedSockets(stage::SourceRefs(file), nullptr);
//   if (auto pair = stage::patch::FreeSocket(drop, used, true)) stage::patch::reserve(used, *pair);
//
// A used set holds single sockets only ("A.5", "A.6"), never a range text.
// Everything here is a pure function; the compiled pattern is shared
// read-only by every thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::band {
struct Source;
}

namespace tovanel::stage {
namespace floor { struct DropPoint; }
struct SrcRef;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {


// A socket name read: its group and its socket numbers in order. A name
// that is not a socket name reads as no group and no numbers; a range
// whose last number is below its first as the group and no numbers.
struct SocketRef {
  std::string Group{};
  std::vector<int64_t> Numbers{};
  bool operator==(const SocketRef&) const = default;
};

// No socket group of the console comes near a thousand sockets: a larger
// number is a typing slip (or a hostile band file), and such a name is not
// a socket name, so no range or loose box can grow from it.
inline constexpr int64_t kMaxSocketNumber = 999;
// A range names at most this many sockets; a longer one is cut after them.
inline constexpr size_t kMaxRangeSockets = 64;

SocketRef sockets(std::string_view name);

// "%s.%d" and "%s.%d-%d": the only two written forms.
std::string socketName(std::string_view group, int64_t n);
std::string socketName(std::string_view group, int64_t first, int64_t last);

using UsedSet = std::set<std::string, std::less<>>;

// Every socket that the band's sources take, but for except's (nullptr:
// none left out). Sources without a port, or with one that is not a socket
// name, take none.
UsedSet usedSockets(const std::vector<SrcRef>& refs, const band::Source* except);

// The first free input socket of the drop, or with stereo the first free
// odd-even pair, within its usable sockets (first up to the smaller of last
// and first + Sockets() - 1); none when nothing is free.
std::optional<std::string> FreeSocket(const floor::DropPoint& drop, const UsedSet& used, bool stereo);

// Enters every socket of the name into used; nothing for a name that does
// not parse.
void reserve(UsedSet& used, std::string_view name);
// At least one socket of the name is in used.
bool anyUsed(const UsedSet& used, std::string_view name);

// Sort order of socket names: by the first number within a group, LCL
// before every other group and the others by name; plain text order when
// either is not a socket name.
bool portLess(std::string_view a, std::string_view b);
// Stable sort of socket names by portLess.
void sortPorts(std::vector<std::string>& names);

// The console's socket groups (InputGroups and IOGroupWords, words.h):
// whether a group holds input sockets, output sockets, and its display
// name ("" for the input-only groups PLAY, USR and OSC and for groups the
// console does not have).
bool isInputGroup(std::string_view group);
bool isOutputGroup(std::string_view group);
std::string groupName(std::string_view group);

}  // namespace tovanel::stage::patch
