/*
 * Builds what the power page shows from the band file's loads. PowerViewOf collects them, lets the
 * edition decide which count, totals them per circuit in the region's volts, and hands that board
 * to sheetOf, which turns it into printable rows, a rig list and advice. Two plans are kept apart:
 * the view answers the stored one, while the board and the sheet follow the one counted for the
 * edition. The wording helpers take what they need as arguments and use no service.
 */
#include "internal/stage/power/view.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/stage/floor/plot.h"
#include "internal/stage/power/loads.h"
#include "internal/stage/power/power_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::power {

namespace {

constexpr std::string_view kSafety =
    "This is a planning estimate, not electrical advice. Ask the venue's electrician about anything you're unsure "
    "of.";

// Amps written as the sheet writes them: 8.3, 10.
std::string viewAmps(double watts, const tovanel::power::Region& region) {
  return floor::trimFloat(tovanel::power::Amps(watts, static_cast<double>(region.Volts)));
}

}  // namespace

// Names must match exactly; an empty, unknown or "standard" edition falls through to the last
// line. The braces fill the four strings by position, so reordering the struct's fields would swap
// texts without a compile error.
PowerWords powerWords(std::string_view edition) {
  if (edition == "church") return {"the church's circuits", "the church", "before the event", "before the event"};
  if (edition == "events") return {"the venue's circuits", "the venue", "before the event", "before we arrive"};
  if (edition == "theater") return {"the theater's circuits", "the theater", "before load-in", "before load-in"};
  if (edition == "festival") return {"this stage's circuits", "this stage", "before load-in", "before load-in"};
  if (edition == "venue") return {"the room's circuits", "the room", "before load-in", "before the band arrives"};
  return {"the venue's circuits", "the venue", "before load-in", "before we arrive"};
}

// Only the second and last lines vary. Place is followed by "'s electrician" and Arrive ends the
// sentence, so new wording has to read well in both spots.
std::vector<std::string> guide(const PowerWords& words, const tovanel::power::Region& region) {
  return {
      "Find which outlets share a breaker: plug a radio or a lamp into one, switch breakers off one at a time until "
      "it goes quiet, and label the outlet with that breaker's number. Do the same for each outlet on the stage.",
      fmt::format("Check each circuit we need holds a load like ours: the table says what to try on each (a space "
                  "heater, a microwave) and for how long. Your outlets are {} volts; what adds up is the amps.",
                  region.Volts),
      "Keep our audio circuits off lighting dimmers, coffee urns, kitchens and heating or air conditioning: they "
      "cause hum and trip breakers.",
      "Use grounded outlets (three holes) for everything, and outdoor-rated extension cords outside.",
      fmt::format("Not sure about a circuit? Call {}'s electrician {}.", words.Place, words.Arrive),
  };
}

std::string testLoad(const tovanel::power::Region& region, double typical_w, std::string_view status) {
  // No draw comes before the status: a circuit with nothing typical on it gets no advice, even
  // when marked "over".
  if (typical_w <= 0) return "";
  const std::string amps = viewAmps(typical_w, region);
  // Has to come before the size checks, or a 500 W load marked "over" would be told to try a
  // microwave.
  if (status == "over") {
    return fmt::format(
        "Our {} A is more than this circuit should carry for a whole show: we'll move something off it or ask for "
        "another circuit. No need to test it as it is.",
        amps);
  }
  // The limits are in watts and the same in every region. What is tried draws at least as much as
  // our load: 1,000 W for loads up to 900 W, then 1,500 W for loads up to 1,500 W.
  if (typical_w <= 900) {
    return fmt::format(
        "Run a 1,000 W microwave or a coffee maker on it for 15 minutes: if the breaker holds, our {} A here is fine.",
        amps);
  }
  if (typical_w <= 1500) {
    return fmt::format(
        "Run a 1,500 W space heater on high on it for 15 minutes: if the breaker holds, our {} A here is fine.", amps);
  }
  return fmt::format(
      "Our {} A here is more than one space heater: run a 1,500 W space heater and a microwave together on it for 15 "
      "minutes; if the breaker holds, it's fine.",
      amps);
}

// Sized on the peak, not the typical draw: 1,200 W at 120 volts gives a MaxA of 10.
RigSummary rigSummary(std::string_view circuit, const tovanel::power::Load& load, const tovanel::power::Region& region) {
  return RigSummary{.Key = load.Key,
                    .Name = load.Name,
                    .Rig = load.Rig,
                    .MaxW = load.PeakW,
                    .MaxA = tovanel::power::Amps(load.PeakW, static_cast<double>(region.Volts)),
                    .Circuit = std::string(circuit),
                    .Label = fmt::format("{} · {} W max", load.Rig, tovanel::power::Group(load.PeakW))};
}

// The name is lowered only after an owner, where it stands mid-phrase. The peak is added only for
// a load that carries a rig.
std::string loadWords(const tovanel::power::Load& load) {
  std::string text = load.Who.empty() ? load.Name : fmt::format("{}'s {}", load.Who, tovanel::power::LowerFirst(load.Name));
  if (load.Rig.empty()) return text;
  return fmt::format("{}: {} · {} W max", text, load.Rig, tovanel::power::Group(load.PeakW));
}

// The region must be the one the board was totalled in: the rows' amps are taken from the board as
// they stand, while the volts, the advice and the rigs' amps are worked out here.
PowerSheet sheetOf(std::string_view band, const tovanel::power::Board& board, const PowerWords& words,
                   const tovanel::power::Region& region) {
  PowerSheet sheet;
  // "Band" counts as no name, but only spelled exactly so.
  sheet.Title = band.empty() || band == "Band" ? "Power plan" : fmt::format("{}: power plan", band);
  sheet.Volts = region.Volts;
  sheet.Guide = guide(words, region);
  sheet.Safety = std::string(kSafety);
  // The board's totals include loads on no circuit, so they can exceed the sum of the rows.
  sheet.TotalW = board.TypicalW;
  sheet.TotalA = board.TypicalA;
  for (const tovanel::power::CircuitTotal& c : board.Circuits) {
    // The row shows the board's words for people, while testLoad needs its status code; given the
    // words, it would miss "over". On stays empty until the loop below fills it.
    SheetRow row{.Name = c.Circuit.Name,
                 .Where = c.Circuit.Where,
                 .Breaker = c.Circuit.Breaker,
                 .TypicalW = c.TypicalW,
                 .PeakW = c.PeakW,
                 .TypicalA = c.TypicalA,
                 .PeakA = c.PeakA,
                 .Status = c.Words,
                 .Compare = c.Comparable,
                 .Test = testLoad(region, c.TypicalW, c.Status)};
    for (const tovanel::power::Load& l : c.Loads) {
      row.On.push_back(loadWords(l));
      if (!l.Rig.empty()) sheet.Rigs.push_back(rigSummary(c.Circuit.Name, l, region));
    }
    sheet.Rows.push_back(std::move(row));
  }
  // Rigs on no circuit follow the assigned ones. The board's skipped loads aren't read, which
  // keeps skipped rigs off the sheet.
  for (const tovanel::power::Load& l : board.Unassigned) {
    if (!l.Rig.empty()) sheet.Rigs.push_back(rigSummary("", l, region));
  }
  return sheet;
}

base::Result<PowerView> PowerViewOf(const Service& svc, const tovanel::power::Region& region) {
  auto got = PowerLoads(svc);
  if (!got) return std::unexpected(got.error());
  const std::string edition = svc.Edition ? svc.Edition() : "";
  PowerView view;
  // No stored plan counts as an empty one. This must be set before the totals, since effective()
  // starts from it.
  view.Plan = got->File.PowerPlan.value_or(tovanel::power::Plan{});
  view.Board = tovanel::power::Totals(got->Loads, effective(got->Loads, edition, view.Plan), region);
  view.Teach = tovanel::power::Teach(region);
  view.Region = region;
  view.Words = powerWords(edition);
  view.Regions = tovanel::power::Regions();
  // A bus-powered load needs no outlet, so it isn't asked about even when its draw is unknown.
  for (const tovanel::power::Load& l : got->Loads) {
    if (l.Ask && !l.Bus) view.Asked.push_back(l);
  }
  // Stable, so loads with equal peaks keep their load order.
  std::stable_sort(view.Asked.begin(), view.Asked.end(),
                   [](const tovanel::power::Load& a, const tovanel::power::Load& b) { return a.PeakW > b.PeakW; });
  view.Sheet = sheetOf(got->File.Band, view.Board, view.Words, region);
  view.Rigs = view.Sheet.Rigs;
  // Moved last, because the totals and the Asked list above still read these loads.
  view.Loads = std::move(got->Loads);
  return view;
}

}  // namespace tovanel::stage::power
