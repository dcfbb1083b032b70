#pragma once
// The console lint's finding, also the record of a signal chain's warnings.
//
//   for (const auto& f : model.Lint()) show(f.Severity, f.Message);
//
// Lint checks one model for mistakes in routing and gain structure (a
// channel summed twice, a group bypassed, a bus that goes nowhere, faders far
// from unity, a stem missing from one main, a lead doubled into a boost bus)
// and lists problems first, then warnings, then infos, each group in the
// order found. It only reads the model, so it cannot fail and any number of
// threads may lint one model at once.

#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {

struct Finding {
  std::string Rule;      // "double-path", "unrouted-bus", "muted", ...
  std::string Severity;  // "problem", "warning" or "info"
  // The strips concerned; none (null) only for "lead-boost", whose strips
  // are named in its sentence.
  std::optional<std::vector<std::string>> Paths;
  std::string Message;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("rule", &Finding::Rule, "the rule that found it, such as double-path or unrouted-bus"),
        base::Field("severity", &Finding::Severity, "problem, warning or info"),
        base::Field("paths", &Finding::Paths,
                    "OSC paths of the strips concerned; null for lead-boost, which names them in its message"),
        base::Field("message", &Finding::Message, "one sentence for people"));
  }
};

void to_json(base::Json& j, const Finding& f);
void from_json(const base::Json& j, Finding& f);

struct Model;
struct Strip;

// Whether the bus is a mix of its own for someone on stage (in-ears, a
// wedge, headphones) rather than a group on its way to the mains: its
// name says so, or everything sent into it is taken before the fader.
bool MonitorBus(const Model& m, const Strip& bus);

// The findings sorted by severity ("problem", "warning", "info"; any other
// severity with the problems), equal severities kept in their order.
void SortFindings(std::vector<Finding>& findings);

}  // namespace tovanel::assistant
