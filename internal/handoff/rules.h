#pragma once
// What a link is in words and numbers, with no console or stage behind it:
// what it may do, how the engineer's pages show it, the prefix of its
// journal entries, the levels and mutes its phone draws, the order of the
// console's strips, and what a volunteer's mix link asks again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/handoff/handoff.h"

namespace tovanel::handoff {

// A link as the engineer's pages show it: no grant, PIN hash, phone number
// or maker; can says in words what it may do.
base::Json ViewLink(const Link& l);
std::vector<std::string> CanDo(const Link& l);

// The reason prefix of a link's journal entries: "Handoff, Ana: ".
std::string ReasonPrefix(const Link& l);

// The state answer's levels, mutes and the other keys a phone draws (no
// server collaborators): for the benchmark and the state's tests.
struct HandoffStateInputs {
  std::function<std::optional<double>(std::string_view path)> Cached{};
  std::function<bool(const Mute&)> MuteOnly{};
};
base::Json HandoffLevels(const Link& l, const HandoffStateInputs& in);
base::Json HandoffMutes(const Link& l, const HandoffStateInputs& in);

// The sort key of a console path: its channel number, 100 and its aux
// number, else 1000.
int StripOrder(std::string_view path);

// The channel number of "/ch/N" (N a whole number above 0); 0 otherwise.
int ChNum(std::string_view path);

// What a volunteer's mix link is asked to hold.
struct MixAsk {
  std::vector<std::string> Groups{};   // group keys, and "master"
  bool Parts = false;
  std::vector<std::string> Members{};  // channel paths; empty: the default parts
  bool Carve = false;
};
// The choices of an out-of-date mix link, asked again.
MixAsk MixAskOf(const Grant& old);

// Whether a journal reason is the one a group-bus set-up writes.
bool GroupSetupReason(std::string_view reason);

}  // namespace tovanel::handoff
