#pragma once
// The gear catalogue (floorgear.json of the web application): the kinds of
// gear the room plan and the stage plot offer, with their sizes, links and
// drawings. The pages fetch the file as it is; the server decodes it once
// per process and reads it from any thread afterwards.
//
//   auto [gear, err] = stage::bandboxes::web::Gear();   // err stays for the process
//   auto links = stage::bandboxes::web::GearLinks();    // kind id → "box", "room", ... or ""

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::stage {
class RunTables;
}

namespace tovanel::stage::bandboxes::web {

struct GearKind {
  std::string ID{};     // `id`: stored in floor items (`kind`) and plot gear (`item`)
  std::string Name{};   // `name`
  std::string Group{};  // `group`
  std::string Link{};   // `link`: console, box, room, output, source or ""
  double W = 0;         // `w`, metres
  double D = 0;         // `d`, metres
  std::string Src{};    // `src`: where the size comes from
  bool Est = false;     // `est`: the size is an estimate
  bool Plot = false;    // `plot`: a stage-plot kind
  bool Both = false;    // `both`: on the room plan and the stage plot
  std::string Art{};    // `art`: the drawing as JSON text; only the pages draw it
  std::vector<std::string> Editions{};  // `editions`: empty for all
};

struct GearList {
  std::vector<std::pair<std::string, std::string>> Groups{};  // `groups`: key and label
  std::vector<GearKind> Items{};                              // `items`
};

// The catalogue's text decoded; the sentence of the first fault otherwise.
base::Result<GearList> ParseGear(std::string_view text);

// The catalogue of the embedded web application, read and decoded at the
// first call; every call answers that one result (a failure stays failed).
std::pair<const GearList&, base::Error> Gear();

// Kind id → its link word (empty for none) for every kind, or Gear's error.
base::Result<std::map<std::string, std::string>> GearLinks();
// Kind id → name for the kinds that go on the stage plot (plot or both),
// or Gear's error.
base::Result<std::map<std::string, std::string>> PlotKinds();

// Hands the kinds' names and footprints to a stage service's tables (none:
// to no service), which take the first they are handed; the plots drawn
// for that service read the footprints there. Nothing when the catalogue
// does not load.
void HandOverGear(RunTables* stage);

}  // namespace tovanel::stage::bandboxes::web
