#pragma once
// How one strip reaches the mains: every route with the gain of each stage
// on the way, and the level at which routes that carry the same signal add
// up at each main.
//
//   const Strip* ch = *model.Resolve("Lead Vox");
//   Explanation e = model.Explain(*ch);            // all mains; Explain(*ch, "/main/1") for one
//   e.CombinedDB["Main"]                           // what the house hears of it, in dB
//   model.LevelsAt(*ch)                            // {"/bus/3": -10, "/main/1": -2.5, ...}
//   model.MixLevels(*ch)                           // {"Fills": -12, ...} by matrix label
//
// Levels are in dB; -144 stands for silence, and a route with any stage at
// or below it totals -144. Totals and combined levels are rounded to 0.1 dB,
// halves away from zero.
//
// Buses may send to each other, so the routes of one strip can number in the
// billions on a console where a mesh of bus sends is switched on. Every walk
// of one call shares a bound on the routes it follows; when it is reached the
// answer says so (a note here, a warning in a chain, the capped flag of
// LevelsAt and MixLevels) and holds what was found until then. Ordinary
// consoles stay far below it and get their exact answers.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {

// One gain on a route.
struct Stage {
  std::string Name;  // "Kick fader", "Kick → Drums", "DCA Band"
  double DB = 0;
  std::string Note;  // why it counts as it does; may be empty

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("stage", &Stage::Name,
                    "what the gain is: a strip's fader, a send or main assignment (two labels joined by →) or a DCA"),
        base::Field("db", &Stage::DB, "the gain in dB"),
        base::Field("note", &Stage::Note, base::kOmitEmpty, "an explanation"));
  }
};

// One route from the start strip to a main.
struct Path {
  std::string Route;                // labels from the start strip to the main, joined by " → "
  std::vector<Stage> Stages;        // every gain on the way, in order
  double TotalDB = 0;               // the stages added, rounded; -144 when one is silent
  std::vector<std::string> Muted;   // labels of the muted strips on the way
  std::string Effect;               // the fully wet effect the route passes through

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("route", &Path::Route, "the labels of the strips on the way, joined by →"),
        base::Field("stages", &Path::Stages, "every gain on the way, in order"),
        base::Field("total_db", &Path::TotalDB, "the route's level in dB; -144 is silence"),
        base::Field("muted", &Path::Muted, base::kOmitEmpty, "labels of the muted strips on the way"),
        base::Field("effect", &Path::Effect, base::kOmitEmpty,
                    "the fully wet effect the route passes through; such routes are not in combined_db"));
  }
};

// The answer of Explain.
struct Explanation {
  std::string From;                              // "Kick (/ch/1)"
  std::optional<double> PreampDB;                // the start strip's preamp gain
  std::optional<std::vector<Path>> Paths;        // null when it reaches no main
  std::map<std::string, double> CombinedDB;      // per main: the dry routes added as one signal
  std::vector<std::string> Notes;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("from", &Explanation::From, "the start strip's label and path"),
        base::Field("preamp_db", &Explanation::PreampDB, base::kOmitEmpty, "the start strip's preamp gain in dB"),
        base::Field("paths", &Explanation::Paths, "every route to a main; null when there is none"),
        base::Field("combined_db", &Explanation::CombinedDB,
                    "per main (by label; two mains of one label also by path), the routes without an effect "
                    "added as one signal, in dB"),
        base::Field("notes", &Explanation::Notes, base::kOmitEmpty, "sentences for people"));
  }
};

void to_json(base::Json& j, const Stage& s);
void to_json(base::Json& j, const Path& p);
void to_json(base::Json& j, const Explanation& e);
void from_json(const base::Json& j, Stage& s);
void from_json(const base::Json& j, Path& p);
void from_json(const base::Json& j, Explanation& e);

}  // namespace tovanel::assistant
