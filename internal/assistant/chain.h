#pragma once
// The signal chain: where one strip's signal goes, or everything that arrives
// at one strip, as a small graph laid out in columns left to right.
//
//   auto s = model.ParseStripRef("ch.10");         // also /ch/10, "Lead Vox"
//   if (!s) return s.error();                      // Resolve's errors
//   Chain c = model.ChainFrom(**s);                // to every bus, main and matrix it reaches
//   Chain d = model.ChainTo(*model.StripAt("/main/1"));  // every strip feeding main 1
//
// Nodes are strips with their processing stages (stages.h), links the main
// assignments and sends between them with the controls that change them,
// and warnings the settings along the way that quietly change what reaches
// the audience (lint.h's finding record). Everything only reads the model.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/explain.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/stages.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {

// One strip of a chain.
struct ChainNode {
  std::string Path;
  std::string Kind;
  int Num = 0;
  std::string Label;
  int Column = 0;                   // layout column from the left
  bool Muted = false;
  bool Monitor = false;             // not an input and reaches no main: a monitor mix
  bool ReachesMain = false;
  std::vector<std::string> Shared;  // non-inputs: the other inputs this strip also carries
  std::vector<std::string> DCAs;    // labels of its DCAs
  std::vector<ChainStage> Stages;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("path", &ChainNode::Path, "the strip's OSC path, such as /ch/10"),
        base::Field("kind", &ChainNode::Kind, "ch, aux, bus, main, mtx or dca"),
        base::Field("num", &ChainNode::Num, "the strip's number"),
        base::Field("label", &ChainNode::Label, "the strip's label"),
        base::Field("column", &ChainNode::Column, "layout column, 0 at the left"),
        base::Field("muted", &ChainNode::Muted, "the strip's own mute"),
        base::Field("monitor", &ChainNode::Monitor, base::kOmitEmpty,
                    "not an input strip and reaches no main: a monitor mix"),
        base::Field("reaches_main", &ChainNode::ReachesMain, "the strip is a main, or its signal reaches a main"),
        base::Field("shared", &ChainNode::Shared, base::kOmitEmpty,
                    "labels of the other input strips whose signal this strip also carries"),
        base::Field("dcas", &ChainNode::DCAs, base::kOmitEmpty, "labels of the DCAs the strip is assigned to"),
        base::Field("stages", &ChainNode::Stages, "the strip's processing stages in console order"));
  }
};

// One main assignment or send between two nodes.
struct ChainLink {
  std::string From;
  std::string To;
  std::string Kind;  // "main" or "send"
  std::string Tap;   // "pre", "post" or "group"
  double Level = 0;
  bool Monitor = false;  // sends only: the destination reaches no main
  std::vector<ChainParam> Params;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("from", &ChainLink::From, "path of the strip the signal leaves"),
        base::Field("to", &ChainLink::To, "path of the strip it enters"),
        base::Field("kind", &ChainLink::Kind, "main for a main assignment, send for a send"),
        base::Field("tap", &ChainLink::Tap, "where the signal is taken: pre, post or group"),
        base::Field("level_db", &ChainLink::Level, "the assignment's or send's level in dB"),
        base::Field("monitor", &ChainLink::Monitor, base::kOmitEmpty, "sends only: the destination reaches no main"),
        base::Field("params", &ChainLink::Params, base::kOmitEmpty, "the link's controls"));
  }
};

// One input's level at the destination of a chain.
struct Contributor {
  std::string Path;
  std::string Label;
  double DB = 0;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &Contributor::Path, "the input strip's path"),
                        base::Field("label", &Contributor::Label, "its label"),
                        base::Field("db", &Contributor::DB, "its level at the destination in dB, to 0.1 dB"));
  }
};

struct Chain {
  std::string From;   // ChainFrom: the source's path
  std::string To;     // ChainTo: the destination's path
  std::string Label;  // the source's or destination's label
  std::vector<ChainNode> Nodes;
  std::vector<ChainLink> Links;
  std::vector<Path> Paths;                    // ChainFrom: every route to the mains
  std::map<std::string, double> CombinedDB;   // ChainFrom: Explain's combined levels
  std::optional<double> PreampDB;             // ChainFrom: the source's preamp gain
  std::vector<Contributor> Contributors;      // ChainTo: loudest first
  std::vector<Finding> Warnings;

  // The first node with the path, or nullptr.
  const ChainNode* Node(std::string_view path) const;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("from", &Chain::From, base::kOmitEmpty, "the source strip's path (a chain from a strip)"),
        base::Field("to", &Chain::To, base::kOmitEmpty, "the destination's path (a chain into a strip)"),
        base::Field("label", &Chain::Label, "the source's or destination's label"),
        base::Field("nodes", &Chain::Nodes, "the strips of the chain"),
        base::Field("links", &Chain::Links, "the links between nodes"),
        base::Field("paths", &Chain::Paths, "a chain from a strip: every route to the mains; else empty"),
        base::Field("combined_db", &Chain::CombinedDB,
                    "a chain from a strip: the combined level per main, in dB; else empty"),
        base::Field("preamp_db", &Chain::PreampDB, base::kOmitEmpty, "the source strip's preamp gain in dB"),
        base::Field("contributors", &Chain::Contributors, base::kOmitEmpty,
                    "a chain into a strip: each input's level there, loudest first"),
        base::Field("warnings", &Chain::Warnings, "settings along the chain that change what reaches the audience"));
  }
};

void to_json(base::Json& j, const ChainNode& n);
void to_json(base::Json& j, const ChainLink& l);
void to_json(base::Json& j, const Contributor& c);
void to_json(base::Json& j, const Chain& c);
void from_json(const base::Json& j, ChainNode& n);
void from_json(const base::Json& j, ChainLink& l);
void from_json(const base::Json& j, Contributor& c);
void from_json(const base::Json& j, Chain& c);

}  // namespace tovanel::assistant
