// The console description: one pass over the strips in model order, then the
// lint findings counted per severity.

#include "internal/assistant/describe.h"

#include <fmt/format.h>

#include "internal/assistant/analysis.h"
#include "internal/base/record_json.h"

namespace tovanel::assistant {

namespace {

// A strip's main assignments, then its sends, by target label.
std::vector<std::string> routesTo(const Strip& s) {
  std::vector<std::string> out;
  out.reserve(s.Mains.size() + s.Sends.size());
  for (const auto* list : {&s.Mains, &s.Sends}) {
    for (const auto& r : *list) out.push_back(r.Mode == "PRE" ? r.ToLabel + " (pre)" : r.ToLabel);
  }
  return out;
}

std::vector<std::string> labels(const std::vector<const Strip*>& strips) {
  std::vector<std::string> out;
  out.reserve(strips.size());
  for (const Strip* s : strips) out.push_back(s->Label);
  return out;
}

}  // namespace

std::vector<const Strip*> Model::DCAMembers(const Strip& dca) const {
  std::vector<const Strip*> out;
  for (const auto& path : Order) {
    const Strip& s = Strips.find(path)->second;
    for (int64_t n : s.DCAs) {
      if (n == dca.Num) out.push_back(&s);
    }
  }
  return out;
}

Description Model::Describe() const {
  Description d;
  for (const auto& path : Order) {
    const Strip& s = Strips.find(path)->second;
    if (s.Kind == "ch" || s.Kind == "aux") {
      if (!s.InUse() || (s.Name.empty() && sourceOff(s))) continue;
      InputSummary in{.Path = s.Path,
                      .Label = s.Label,
                      .Source = s.Source,
                      .SourceName = s.SourceName,
                      .PreampDB = s.GainDB,
                      .Phantom = s.Phantom,
                      .FaderDB = s.Fader,
                      .Muted = s.Muted,
                      .To = routesTo(s),
                      .DCAs = {},
                      .Dynamics = s.Dynamics};
      // A tag may name a DCA the console does not have (the tags are free
      // text): such a number is left out rather than shown as a label that
      // names nothing.
      for (int64_t n : s.DCAs) {
        if (const Strip* dca = StripAt(fmt::format("/dca/{}", n)); dca != nullptr) in.DCAs.push_back(dca->Label);
      }
      d.Inputs.push_back(std::move(in));
    } else if (s.Kind == "bus" || s.Kind == "main" || s.Kind == "mtx") {
      auto feeders = Feeders(s.Path);
      if (feeders.empty() && s.Name.empty()) continue;
      BusSummary b{.Path = s.Path,
                   .Label = s.Label,
                   .FaderDB = s.Fader,
                   .Muted = s.Muted,
                   .FedBy = labels(feeders),
                   .To = routesTo(s),
                   .Effect = wetEffect(*this, s)};
      (s.Kind == "bus" ? d.Buses : s.Kind == "main" ? d.Mains : d.Matrices).push_back(std::move(b));
    } else if (s.Kind == "dca") {
      auto members = DCAMembers(s);
      if (members.empty() && s.Name.empty()) continue;
      d.DCAs.push_back(DCASummary{
          .Path = s.Path, .Label = s.Label, .FaderDB = s.Fader, .Muted = s.Muted, .Members = labels(members)});
    }
  }
  for (const auto& f : Lint()) ++d.Lint[f.Severity];
  return d;
}

void to_json(base::Json& j, const InputSummary& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const BusSummary& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const DCASummary& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const Description& d) { base::ToJSON(j, d); }

}  // namespace tovanel::assistant
