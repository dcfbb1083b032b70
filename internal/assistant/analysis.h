#pragma once
// Shared inside the package by the analyses (lint, explanations, chains,
// stages, warnings): the working context of one call, the bound on the
// routes it follows, and the steps one analysis takes from another.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/chain.h"
#include "internal/assistant/explain.h"
#include "internal/assistant/internal.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/assistant/stages.h"

namespace tovanel::assistant {

// Every strip of the table, and a set of them by table position.
inline constexpr size_t kStripCount = [] {
  size_t n = 0;
  for (const auto& k : kStripKinds) n += static_cast<size_t>(k.Count);
  return n;
}();
using StripSet = std::bitset<kStripCount>;

// The table position of a strip path ("/bus/3"), or -1 when the path names
// no strip of the table ("/ch/01", "/ch/41", "/fx/1").
int stripIndex(std::string_view path);

// The most steps (a strip entered on one route) the walks of one call take
// together, and the most routes one walk lists. A route enters each strip at
// most once, but buses that send to each other give factorially many routes:
// 16 buses all sending to each other give some 3.5 × 10^12 from one bus.
// Ordinary consoles need a few hundred steps.
inline constexpr size_t kMaxRouteSteps = 20000;
inline constexpr size_t kMaxListedRoutes = 1000;

// The note and the warning when the bound was reached.
std::string cappedNote(std::string_view label);
Finding cappedFinding(std::string_view path, std::string_view label);

// The working state of one analysis call: the model, the bound on its walks,
// and what it reads many times, read once.
class Analysis {
 public:
  explicit Analysis(const Model& m);

  const Model& M;
  const Values& V;

  const Strip* At(std::string_view path) const;
  const Strip* At(int index) const { return index < 0 ? nullptr : strips_[static_cast<size_t>(index)]; }

  // One more step along a route; false (and Capped from then on) when the
  // call has taken all it may.
  bool Step();
  // Marks the answer as cut short (a walk listed all it may).
  void Cap() { capped_ = true; }
  bool Capped() const { return capped_; }

  // Whether the strip's signal reaches any main through main assignments and
  // bus sends, whatever their levels, mutes and modes (a main itself does
  // not: it has no main assignments).
  bool ReachesAnyMain(std::string_view path);

  // Whether the bus's output pair feeds an output socket.
  bool PatchedOut(const Strip& bus);

  // Every strip the strip's routes lead to, following main assignments and
  // sends into buses and mains: routesTo from it is true exactly for these.
  // Worked out once per strip and call, since a chain asks it of every input
  // for each of its nodes.
  const StripSet& RouteTargets(int index);

 private:
  std::array<const Strip*, kStripCount> strips_{};
  std::array<int8_t, kStripCount> reaches_{};  // 0 not yet known, 1 no, 2 yes
  std::optional<std::bitset<17>> patched_;     // by bus number
  std::array<std::optional<StripSet>, kStripCount> targets_{};
  size_t steps_ = 0;
  bool capped_ = false;
};

// ---- Levels ----

// Rounded to the nearest 0.1, halves away from zero (never -0).
double round1(double v);

// The stages added and rounded; -144 when any is at or below -144.
double total(const std::vector<Stage>& stages);

// One stage per DCA of the strip that exists: "DCA " and its label, its
// fader, and the note that it moves the strip's fader.
std::vector<Stage> dcaStages(const Model& m, const Strip& s);

// The fully wet effect on a bus's insert ("FX2 (HALL, fully wet, on Verb)"),
// or "" (also for any strip that is not a bus).
std::string wetEffect(const Model& m, const Strip& s);

// The key of a main or matrix in a map of levels: its label, and its path
// too when another strip of its kind has the same label.
std::string levelKey(const Analysis& c, const Strip& s);

// Explain within a call: routes count against the call's bound.
Explanation explain(Analysis& c, const Strip& from, std::string_view main);

// ---- Lint ----

// The strips among the list that are channels or auxes, in its order.
std::vector<const Strip*> inputsOf(const std::vector<const Strip*>& strips);
// Whether every strip of a is in b (by path).
bool subset(const std::vector<const Strip*>& a, const std::vector<const Strip*>& b);
// The target labels of the strip's main assignments, then its sends.
std::string routeLabels(const Strip& s);
bool hasMain(const Strip& s, std::string_view main);
// The lead-boost sentence, or "".
std::string leadBoost(const Model& m);

// ---- The chain graph ----

bool isInput(const Strip& s);
bool sourceOff(const Strip& s);

// Where one route of the strip is tapped: "pre", "post" or "group".
std::string linkTap(const Analysis& c, const Strip& s, const Route& r, bool main);

// The links leaving the strip: main assignments, then sends, with controls.
std::vector<ChainLink> links(Analysis& c, const Strip& s);

// The strip's level at the destination along each route through bus sends.
std::vector<double> levelsTo(Analysis& c, const Strip& s, std::string_view dest);

// Labels of the inputs in use (not the source) that route to the path.
std::vector<std::string> carriedBy(Analysis& c, std::string_view path, const Strip* source);

// Whether routes lead from one strip to the other through buses and mains.
bool routesTo(const Analysis& c, std::string_view from, std::string_view target, StripSet& visited);

// Every route of the chain from an input node to a main, as node paths.
std::vector<std::vector<std::string>> chainPaths(Analysis& c, const Chain& chain);

// Completes a chain: columns, nodes with their stages, links, warnings.
void fillChain(Analysis& c, Chain& chain, const std::vector<std::string>& node_paths, std::vector<ChainLink> links,
               const Strip* source);

// ---- Stages ----

struct EQBand {
  std::string Key;  // "l", "1" to "6", "h"
  double Freq = 0;  // Hz
  double Gain = 0;  // dB
};

// The strip's stages in console order; taps are the nodes its pre-fader
// sends feed, in link order.
std::vector<ChainStage> stages(const Model& m, const Strip& s, const std::vector<std::string>& taps);

// The EQ bands whose gain is a number, in the order l, 1 to 6, h.
std::vector<EQBand> eqBands(const Model& m, std::string_view path);

// ---- Warnings ----

// The findings along a chain; from is its source, or nullptr.
std::vector<Finding> chainWarnings(Analysis& c, const Chain& chain, const Strip* from);

// "A", "A and B", "A, B and C"; "" for none.
std::string andList(const std::vector<std::string>& items);

// A matrix, or a bus patched to an output socket.
bool isMonitorMix(Analysis& c, const Strip& s);

}  // namespace tovanel::assistant
