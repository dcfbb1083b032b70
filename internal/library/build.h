#pragma once
// The band builder: a complete, checked band file from a band name and its
// players, with stage places, channels and input ports, monitors, groups and
// the lead-vocal boost.
//
//   std::vector<library::Player> players = ...;       // cleaned in place
//   library::Built b = library::Build("The Band", players, {.Inputs = "LCL"});
//   if (!b.File) return b.Err;                        // a check failed
//   if (b.Err) ShowProblems(b.Err);                   // built, but Validate found problems
//
// Pure functions over their arguments and the fixed instrument table: any
// number of calls run side by side as long as they do not share a player
// list.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/library/player.h"

namespace tovanel::library {

// The most players and console channels a built band may have (a stereo
// source takes one channel).
inline constexpr int kMaxPlayers = 24;
inline constexpr int kMaxChannels = 40;

struct BuildOptions {
  // The input block filled first: "LCL", "A", "B" or "C"; empty is "A".
  std::string Inputs{};
  // The band file's notes, as given.
  std::vector<std::string> Notes{};
  // The channel-order rank of a source, given a musician record that holds
  // only its name, role and sings; absent: the instrument table's ranks
  // (vocals 10 for lead, 11 for backing).
  std::function<int(const band::Musician&, const band::Source&)> Rank{};
};

// What Build gives: no file and the error of a failed check, or the file
// with Validate's result on it (none when it is good).
struct Built {
  std::optional<band::File> File{};
  base::Error Err{};
};

// Builds the band file. Writes each player back trimmed into players, and a
// player with no instruments and no sings becomes a lead singer; players
// before a failing one may already have been cleaned.
Built Build(std::string_view band_name, std::vector<Player>& players, const BuildOptions& opts = {});

// Input block to the input numbers taken in it.
using UsedInputs = std::map<std::string, std::set<int>, std::less<>>;

struct Input {
  std::string Block{};
  int N = 0;  // the first input; a stereo source also takes N + 1

  bool operator==(const Input&) const = default;
};

// The next free input (or two neighbouring ones for stereo), trying first,
// then A, B and C. Adds an empty set to used for every block it looks at
// and marks nothing: the caller marks what it takes. "no free inputs left on
// the console or its stage boxes" when none has room.
base::Result<Input> NextInput(UsedInputs& used, std::string_view first, bool stereo);

// Where the builder puts the players.
struct Placement {
  band::Stage Stage{};
  std::vector<band::Position> Positions{};  // one per player, in order
  // The wedge's spot for each player whose monitor is "wedge".
  std::vector<std::optional<band::Position>> Wedges{};
};

// Rows from the main instrument's tier, each row ordered from the centre
// out (lead singers, then drums and bass, then the rest), 2.5 m apart, on a
// stage 9 m deep and wide enough for the fullest row.
Placement Place(const std::vector<Player>& players);

// One short name per name, in order: the nickname in double quotes, else the
// first word, without dots or blanks; names that end up alike and have more
// than one word get the first character of their last word.
std::vector<std::string> ShortNames(const std::vector<std::string>& names);

}  // namespace tovanel::library
