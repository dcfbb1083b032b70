#pragma once
// What the house keeps: the venue's own inputs, outputs and mixes the
// engineer may protect with locks, each with the locks that would protect
// it and a guess whether it is the house's; the locks still to add for a
// choice; and socket names in plain words and numbers. Pure: the caller
// passes the console's values and the locks in the store, and adds the
// locks returned in the user's name.
//
//   auto candidates = changeover::HouseCandidates(model.Values, locks, "/aux/8");
//   auto [add, lines] = changeover::LockPlan(candidates, {"in:/ch/12", "out:A.1"}, locks);
//
// Every lock made here has the reason "House: " and the thing's name; two
// locks are the same lock when target and direction are.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/base/json.h"
#include "internal/locks/locks.h"

namespace tovanel::changeover {

struct Candidate {
  std::string ID{};    // "in:/ch/5", "out:A.3", "mix:/bus/3"
  std::string Kind{};  // "input", "output" or "mix"
  std::string Name{};
  std::string What{};  // "channel 5, stage box A, input 3"
  bool Guess = false;  // looks like the house's
  bool Locked = false;  // every one of its locks exists
  std::string Note{};
  std::vector<locks::Lock> Locks{};  // never empty
  bool operator==(const Candidate&) const = default;
};
void to_json(base::Json& j, const Candidate& v);

// Channels 1-40 and aux 1-8 with a name, the outputs fed from a bus, a
// matrix or a main, then the named matrices and buses. musicStrip is the
// house-music strip's path ("" when house music is not set up): it keeps
// its fader free for its cues, so only its input is locked.
std::vector<Candidate> HouseCandidates(const assistant::Values& values, const std::vector<locks::Lock>& existing,
                                       std::string_view musicStrip);

// The locks to add for the chosen candidate ids (a lock two of them share
// once) and a line per candidate that gains one.
std::pair<std::vector<locks::Lock>, std::vector<std::string>> LockPlan(const std::vector<Candidate>& candidates,
                                                                       const std::vector<std::string>& chosen,
                                                                       const std::vector<locks::Lock>& existing);

// "stage box A, input 3-4", "WING out 2"; a name of no known group as it is.
// dir "out" reads an output, anything else an input.
std::string PortWords(std::string_view socket, std::string_view dir);

// A socket name read as its group and first and last socket: A.3-4 is A, 3
// and 4; LCL.8 is LCL, 8 and 8. Numbers are digits, at most 999.
struct PortNumbers {
  std::string Group{};
  int First = 0;
  int Last = 0;
  bool Ok = false;
};
PortNumbers portNum(std::string_view socket);

// The monitor-mix name pattern, shared with the talkback plans: its letters
// anywhere in the name (IEM 3, Wdg SL, also Year).
bool MonitorName(std::string_view name);

}  // namespace tovanel::changeover
