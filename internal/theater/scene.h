#pragma once
// What entering a scene does to the show's mics, and the one line that
// tells the operator.
//
//   auto [wants, warnings] = theater::PlanScene(next, cast.Mics);
//   for (const theater::Want& w : wants) ...   // open or close w.Mic.Path
//   theater::Words({"Ada"}, {"Sam", "Kim"})    // "Open Ada; close Sam and Kim"
//
// A scene closes every show mic it does not list; a line for a mic that
// has left the band file opens and closes nothing and gives a warning.

#include <string>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/theater/cast.h"
#include "internal/theater/theater.h"

namespace tovanel::theater {

// What a scene wants of one of the show's mics.
struct Want {
  theater::Mic Mic{};
  bool Open = false;
  std::string Actor{};  // who the scene puts on it, when not its usual wearer
  bool operator==(const Want&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("mic", &Want::Mic, "one of the show's mics"),
        base::Field("open", &Want::Open, "the scene wants it open"),
        base::Field("actor", &Want::Actor, base::kOmitEmpty, "who wears it in the scene, when not its usual wearer"));
  }
};

// One want per show mic, in the order given, and the warnings (sorted) for
// the scene's lines that are none of the show's mics.
std::pair<std::vector<Want>, std::vector<std::string>> PlanScene(const Scene& scene, const std::vector<Mic>& mics);

// The change in words: "Open Ada and Sam; close 4 others", "Close Kim",
// "Nothing changes: the mics are set already".
std::string Words(const std::vector<std::string>& open, const std::vector<std::string>& close);

void to_json(base::Json& j, const Want& v);
void from_json(const base::Json& j, Want& v);

}  // namespace tovanel::theater
