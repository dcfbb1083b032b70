#pragma once
// The power page in one answer: every load, the venue's circuits with what
// each carries, the loads whose draw still wants an answer, the lighting
// rigs at their greatest draw, how outlets add up in the region, and the
// printable power sheet, all worded for the edition.
//
//   auto view = stage::power::PowerViewOf(svc, power::RegionOf(region));
//   if (!view) return view.error();
//   print(view->Sheet);

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/record.h"
#include "internal/power/library.h"
#include "internal/power/plan.h"
#include "internal/power/totals.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::power {


// How the page and the sheet name the place and the moment.
struct PowerWords {
  std::string Circuits{};  // "the church's circuits"
  std::string Place{};     // "the church"
  std::string Before{};    // "before the event"
  std::string Arrive{};    // by when someone on site should confirm the circuits

  bool operator==(const PowerWords&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("circuits", &PowerWords::Circuits, "the circuits, named for the place"),
                        base::Field("place", &PowerWords::Place, "the place"),
                        base::Field("before", &PowerWords::Before, "the moment before the show"),
                        base::Field("arrive", &PowerWords::Arrive, "when the circuits should be confirmed"));
  }
};

// One lighting rig at its greatest draw.
struct RigSummary {
  std::string Key{};
  std::string Name{};
  std::string Rig{};  // what it carries, in words
  double MaxW = 0;
  double MaxA = 0;
  std::string Circuit{};  // the circuit's name; empty when on none
  std::string Label{};    // "4 pars · 1,200 W max"

  bool operator==(const RigSummary&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &RigSummary::Key, "the load's key"),
                        base::Field("name", &RigSummary::Name, "the load's name"),
                        base::Field("rig", &RigSummary::Rig, "what it carries"),
                        base::Field("max_w", &RigSummary::MaxW, "greatest draw, watts"),
                        base::Field("max_a", &RigSummary::MaxA, "greatest draw, amps"),
                        base::Field("circuit", &RigSummary::Circuit, "the circuit it is on"),
                        base::Field("label", &RigSummary::Label, "the rig and its draw in words"));
  }
};

// One circuit on the sheet.
struct SheetRow {
  std::string Name{};
  std::string Where{};
  int64_t Breaker = 0;
  double TypicalW = 0;
  double PeakW = 0;
  double TypicalA = 0;
  double PeakA = 0;
  std::vector<std::string> On{};  // a line per load on it
  std::string Status{};           // the circuit's words
  std::string Compare{};          // its everyday size
  std::string Test{};             // what to try on it; empty when nothing needs trying

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("name", &SheetRow::Name, "the circuit"), base::Field("where", &SheetRow::Where, "where it is"),
        base::Field("breaker", &SheetRow::Breaker, "amps"), base::Field("typical_w", &SheetRow::TypicalW, "watts"),
        base::Field("peak_w", &SheetRow::PeakW, "watts"), base::Field("typical_a", &SheetRow::TypicalA, "amps"),
        base::Field("peak_a", &SheetRow::PeakA, "amps"), base::Field("on", &SheetRow::On, "what is on it"),
        base::Field("status", &SheetRow::Status, "how loaded it is, in words"),
        base::Field("comparable", &SheetRow::Compare, "its everyday size"),
        base::Field("test", &SheetRow::Test, "what to try on it"));
  }
};

struct PowerSheet {
  std::string Title{};
  int64_t Volts = 0;
  std::vector<SheetRow> Rows{};  // a row per circuit, in the plan's order
  std::vector<RigSummary> Rigs{};
  std::vector<std::string> Guide{};  // five lines of advice
  std::string Safety{};
  double TotalW = 0;  // typical
  double TotalA = 0;

  static constexpr auto Fields() {
    return base::Fields(base::Field("title", &PowerSheet::Title, "the sheet's title"),
                        base::Field("volts", &PowerSheet::Volts, "the outlets' volts"),
                        base::Field("rows", &PowerSheet::Rows, "the circuits"),
                        base::Field("rigs", &PowerSheet::Rigs, base::kOmitEmpty, "the lighting rigs"),
                        base::Field("guide", &PowerSheet::Guide, "advice for the venue"),
                        base::Field("safety", &PowerSheet::Safety, "the safety note"),
                        base::Field("total_w", &PowerSheet::TotalW, "typical watts in all"),
                        base::Field("total_a", &PowerSheet::TotalA, "typical amps in all"));
  }
};

struct PowerView {
  tovanel::power::Board Board{};  // the totals of the plan as it counts in the edition
  tovanel::power::Plan Plan{};    // the plan as stored
  std::string Teach{};
  tovanel::power::Region Region{};
  PowerSheet Sheet{};
  PowerWords Words{};
  std::vector<tovanel::power::Load> Loads{};
  std::vector<RigSummary> Rigs{};  // the sheet's
  std::vector<tovanel::power::Region> Regions{};
  std::vector<tovanel::power::Load> Asked{};  // still to be answered, greatest peak first
};

// The power page's view, counted in the region. Errors: those of
// collecting the loads (PowerLoads), which may write new plot gear ids;
// nothing else is written.
base::Result<PowerView> PowerViewOf(const Service& svc, const tovanel::power::Region& region);

}  // namespace tovanel::stage::power
