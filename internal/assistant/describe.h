#pragma once
// The console in one record for AI clients: the inputs in use with their
// source, gain and destinations, the buses, mains and matrices with what
// feeds them, the DCAs with their members, and how many lint findings there
// are per severity.
//
//   Description d = model.Describe();
//   for (const auto& in : d.Inputs) show(in.Label, in.To);    // "Kick" → {"Main", "Drums (pre)"}
//   d.Lint["warning"]                                           // 2
//
// A pure function of one model: it never fails and any number of threads may
// describe one model at once.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {

struct InputSummary {
  std::string Path;
  std::string Label;
  std::string Source;
  std::string SourceName;
  std::optional<double> PreampDB;
  bool Phantom = false;
  double FaderDB = 0;
  bool Muted = false;
  std::vector<std::string> To;    // main assignments, then sends; "Drums (pre)" for a pre-fader send
  std::vector<std::string> DCAs;  // labels of the DCAs it belongs to
  std::string Dynamics;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("path", &InputSummary::Path, "the strip's path, such as /ch/12 or /aux/3"),
        base::Field("label", &InputSummary::Label, "the strip's label"),
        base::Field("source", &InputSummary::Source, base::kOmitEmpty, "the input source, such as A.3 or LCL.18"),
        base::Field("source_name", &InputSummary::SourceName, base::kOmitEmpty, "the name of that source"),
        base::Field("preamp_db", &InputSummary::PreampDB, base::kOmitEmpty, "the source's preamp gain in dB"),
        base::Field("phantom", &InputSummary::Phantom, base::kOmitEmpty, "phantom power is on"),
        base::Field("fader_db", &InputSummary::FaderDB, "the fader in dB; -144 is fully down"),
        base::Field("muted", &InputSummary::Muted, base::kOmitEmpty, "the strip is muted"),
        base::Field("to", &InputSummary::To,
                    "where it goes: labels of its main assignments, then of its sends; (pre) marks a pre-fader send"),
        base::Field("dcas", &InputSummary::DCAs, base::kOmitEmpty, "labels of the DCAs it belongs to"),
        base::Field("dynamics", &InputSummary::Dynamics, base::kOmitEmpty, "the dynamics while they are on"));
  }
};

// A group bus, main or matrix.
struct BusSummary {
  std::string Path;
  std::string Label;
  double FaderDB = 0;
  bool Muted = false;
  std::vector<std::string> FedBy;
  std::vector<std::string> To;
  std::string Effect;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("path", &BusSummary::Path, "/bus/N, /main/N or /mtx/N"),
        base::Field("label", &BusSummary::Label, "the strip's label"),
        base::Field("fader_db", &BusSummary::FaderDB, "its fader in dB"),
        base::Field("muted", &BusSummary::Muted, base::kOmitEmpty, "it is muted"),
        base::Field("fed_by", &BusSummary::FedBy, "labels of the strips that feed it"),
        base::Field("to", &BusSummary::To, base::kOmitEmpty, "labels of its own main assignments, then of its sends"),
        base::Field("effect", &BusSummary::Effect, base::kOmitEmpty, "a fully wet effect on one of its inserts"));
  }
};

struct DCASummary {
  std::string Path;
  std::string Label;
  double FaderDB = 0;
  bool Muted = false;
  std::vector<std::string> Members;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &DCASummary::Path, "/dca/N"),
                        base::Field("label", &DCASummary::Label, "the DCA's label"),
                        base::Field("fader_db", &DCASummary::FaderDB, "its fader in dB"),
                        base::Field("muted", &DCASummary::Muted, base::kOmitEmpty, "it is muted"),
                        base::Field("members", &DCASummary::Members, "labels of the strips assigned to it"));
  }
};

struct Description {
  std::vector<InputSummary> Inputs;
  std::vector<BusSummary> Buses;
  std::vector<BusSummary> Mains;
  std::vector<BusSummary> Matrices;
  std::vector<DCASummary> DCAs;
  std::map<std::string, int64_t> Lint;  // findings per severity; only severities that have some

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("inputs", &Description::Inputs, "channels and aux inputs in use"),
        base::Field("buses", &Description::Buses, "group buses that are fed or named"),
        base::Field("mains", &Description::Mains, "mains that are fed or named"),
        base::Field("matrices", &Description::Matrices, "matrices that are fed or named"),
        base::Field("dcas", &Description::DCAs, "DCAs with members or a name"),
        base::Field("lint", &Description::Lint, "number of lint findings per severity (problem, warning, info)"));
  }
};

void to_json(base::Json& j, const InputSummary& s);
void to_json(base::Json& j, const BusSummary& s);
void to_json(base::Json& j, const DCASummary& s);
void to_json(base::Json& j, const Description& d);

}  // namespace tovanel::assistant
