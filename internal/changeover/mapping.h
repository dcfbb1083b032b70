#pragma once
// A visiting act fitted around what the house protects: every source and
// monitor keeps its place when that is free, else takes the first free
// place of its kind; what finds none is told in a sentence. The act's band
// file is rewritten with the new places.
//
//   auto taken = changeover::TakenBy([&](std::string_view path) { return console.Locked(path); });
//   changeover::Mapping m = changeover::Map(file, taken);   // file now holds the new places
//   for (const auto& mv : m.Moves) show(mv.Words);        // "Vocal: channel 5 → 7 (channel 5: House: Lectern)"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/json.h"

namespace tovanel::changeover {

struct Row {
  std::string Who{};
  std::string Source{};
  std::string Port{};
  int Channel = 0;
  bool Moved = false;
  bool operator==(const Row&) const = default;
};

struct Move {
  std::string Who{};
  std::string Source{};  // the source's name, or "monitor"
  std::string FromPort{}, ToPort{};
  int FromCh = 0, ToCh = 0;
  std::string FromMix{}, ToMix{};
  std::string FromOut{}, ToOut{};
  std::string Why{};
  std::string Words{};
  bool operator==(const Move&) const = default;

  // The move in one line.
  std::string words() const;
};

struct Mapping {
  band::File* File = nullptr;  // the file fitted, changed in place
  std::vector<Row> Rows{};     // by channel, the gathering order among equals
  std::vector<changeover::Move> Moves{};
  std::vector<std::string> Misfits{};

  // Fits the monitors (the second half of Map).
  void monitors(band::File& file, const std::map<std::string, std::string>& outputs,
                const std::map<std::string, std::string>& mixes);
};
void to_json(base::Json& j, const Row& v);
void to_json(base::Json& j, const Move& v);
void to_json(base::Json& j, const Mapping& v);

// What the house protects, each with the words why.
struct Protected {
  std::map<int, std::string> Channels{};         // 1-40
  std::map<std::string, std::string> Inputs{};   // "A.3"
  std::map<std::string, std::string> Outputs{};  // "A.3"
  std::map<std::string, std::string> Mixes{};    // "/mtx/2", "/bus/5"
};

// Whether a console path is protected, and the words why.
using LockLookup = std::function<std::pair<std::string, bool>(std::string_view path)>;

// Asks the lookup about channels 1-40, every socket of the console's
// inputs and outputs (ConsoleInputs, ConsoleOutputs), matrices 1-8 and
// buses 1-16.
Protected TakenBy(const LockLookup& locked);

// Fits the act's sources and monitors into what is free; changes file.
Mapping Map(band::File& file, const Protected& taken);

// The last socket of each group a source (inputs) or a monitor (outputs)
// may move to.
const std::map<std::string, int>& InputSockets();
const std::map<std::string, int>& OutputSockets();
// The last socket of every group of the console, each side: what the
// house may hold.
const std::map<std::string, int>& ConsoleInputs();
const std::map<std::string, int>& ConsoleOutputs();

// A free socket or range of width sockets, the asked group first, then
// LCL, A, B, C and AUX; marked used when found.
std::pair<std::string, bool> freeIn(std::string_view group, int width, std::set<std::string>& used,
                                    const std::map<std::string, int>& table);
// Every socket of the name is free (a name that doesn't parse counts as
// free); reservePort marks them used.
bool portFree(std::string_view socket, const std::set<std::string>& used);
void reservePort(std::string_view socket, std::set<std::string>& used);
// The first free mix of the path's kind (matrix 1-8, bus 1-16), or "".
std::string freeMix(std::string_view path, const std::set<std::string>& used);
// "matrix", "bus" or "mix"; with the number: "matrix 3".
std::string mixWords(std::string_view path, bool withNumber);
// PortWords with the range's dash as an en dash: "stage box A, input 3–4".
std::string rangeWords(std::string_view socket, std::string_view dir);

// A name safe for a file: a-z and 0-9, "-" between, at most 40; "act"
// when nothing is left.
std::string Slug(std::string_view name);

}  // namespace tovanel::changeover
