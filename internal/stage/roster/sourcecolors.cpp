/*
 * Stores a picked console colour on one source of the band file, and works out which colour and
 * light writes would bring the console in line with that file. Planning compares the console
 * values held in the model and adds to a plan and its steps; it sends nothing itself. Differences
 * on sources with a valid picked colour are planned, while the rest are just counted unless the
 * caller passes ourColors. A last helper fills in vocal settings where a source has none.
 */
#include "internal/stage/roster/sourcecolors.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/band/colors.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/bandchannels.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/removal.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

// Returns the colour the source had before, along with the error. Passing no colour clears the
// pick. Look at the error first, because an empty colour can mean either a failure or that nothing
// was picked before.
std::pair<std::optional<band::ConsoleColor>, base::Error> SourceColor(const Service& svc, std::string_view musician,
                                                                      std::string_view source,
                                                                      std::optional<band::ConsoleColor> color) {
  if (color && !color->Valid()) {
    return {std::nullopt,
            base::NewError(fmt::format("choose one of the console's {} colors", band::kConsoleColorCount))};
  }
  std::optional<band::ConsoleColor> was;
  auto err = svc.Edit([&](band::File& file) -> base::Error {
    // Points into the file given to this callback, so it must not be kept beyond it.
    band::Source* picked = nullptr;
    if (!base::TrimSpaceUnicode(musician).empty()) {
      // Two players may each have a source of that name: the owner picks.
      auto found = owner(file, musician);
      if (!found) return found.error();
      for (band::Source& s : *found->Sources) {
        if (base::EqualFoldUnicode(s.Name, source)) {
          picked = &s;
          break;
        }
      }
      if (picked == nullptr) {
        return base::NewError(
            fmt::format("{} has no source called {}", ownerDisplay(file, *found), base::Quote(source)));
      }
    } else {
      // Without an owner the name must be the band's only one of it.
      std::vector<std::string> owners;
      for (const sourcetypes::Placed& p : sourcetypes::Sources(file)) {
        if (!base::EqualFoldUnicode(p.Source->Name, source)) continue;
        // Keeps the first match but goes on through the list, because the refusal below names the
        // owners.
        if (picked == nullptr) picked = p.Source;
        // Tells a playback source from a venue one by whether its address lies inside the
        // playback's vector. The empty check has to come first, since front and back of an empty
        // vector are undefined.
        const bool playback = file.Playback && !file.Playback->Sources.empty() &&
                              p.Source >= &file.Playback->Sources.front() && p.Source <= &file.Playback->Sources.back();
        owners.push_back(p.Musician ? p.Musician->Name : playback ? "Playback" : "the venue");
      }
      if (owners.size() > 1) {
        return base::NewError(
            fmt::format("{} each have a source called {}: say whose", JoinAnd(owners), base::Quote(source)));
      }
      if (picked == nullptr) {
        return base::NewError(fmt::format("no source called {} in the band file", base::Quote(source)));
      }
    }
    was = picked->ConsoleColor;
    picked->ConsoleColor = color;
    return {};
  });
  return {was, err};
}

namespace {

// The console shows another colour: missing, no number, or another whole
// number.
bool otherColor(const assistant::Values& values, const std::string& path, int64_t color) {
  const std::optional<double> n = NumberAt(values, path);
  // Fractions are cut off before comparing, so 4.0 and 4.6 both count as colour 4.
  return !n || static_cast<int64_t>(std::trunc(*n)) != color;
}

}  // namespace

// Works out the types first, then hands over to the overload below, which a caller with typed
// sources can use directly.
void colorPlan(const sourcetypes::Set& types, const assistant::Model& model, const band::File& file, patch::ConsolePlan& plan,
               patch::StepBook& step, bool ourColors) {
  colorPlan(typedSources(types, file), model, plan, step, ourColors);
}

void colorPlan(const TypedSources& sources, const assistant::Model& model, patch::ConsolePlan& plan, patch::StepBook& step,
               bool ourColors) {
  const assistant::Values& values = *model.Values;
  for (const TypedSource& typed : sources.List) {
    const band::Source& src = *typed.Source;
    const std::string ch = fmt::format("/ch/{}", src.Channel);
    const band::ConsoleColor color = sourcetypes::Set::Color(src, *typed.Type);

    std::vector<assistant::SetRequest> writes;
    const std::optional<SocketRefParts> parts = MatchSocketRef(src.Port);
    if (parts && On(values, ch + "/clink")) {
      // A channel whose colour follows its input takes it from the input.
      const std::string input = fmt::format("/io/in/{}/{}/col", parts->Group, parts->First);
      if (otherColor(values, input, color.Color)) {
        // The input alone decides whether there is a difference, but both are written so that
        // channel and input agree.
        writes.push_back({ch + "/col", osc::Value(color.Color)});
        writes.push_back({input, osc::Value(color.Color)});
      }
    } else if (otherColor(values, ch + "/col", color.Color)) {
      writes.push_back({ch + "/col", osc::Value(color.Color)});
    }
    const int64_t led = color.Lit ? 1 : 0;
    // Unlike a colour, a light the console gave no value for is not treated as different and gets
    // no write.
    if (const std::optional<double> now = NumberAt(values, ch + "/led"); now && *now != static_cast<double>(led)) {
      writes.push_back({ch + "/led", osc::Value(led)});
    }
    if (writes.empty()) continue;

    // One line describes the source, though up to three writes may go with it.
    if ((src.ConsoleColor && src.ConsoleColor->Valid()) || ourColors) {
      for (assistant::SetRequest& w : writes) plan.Changes.push_back(std::move(w));
      step("color").Lines.push_back(
          fmt::format("ch {} {}: {} ({})", src.Channel, ConsoleName(src.Name), color.Name(), typed.Type->Name));
    } else {
      // Counts the source once, whether its colour, its light or both differ.
      ++plan.Recolor;
    }
  }
}

void withTreatments(const sourcetypes::Set& types, std::vector<band::Source>& sources, const band::Musician* musician) {
  for (band::Source& s : sources) {
    // Nothing is merged: a source with even one setting of its own gets no part of the treatment.
    if (s.Settings.empty()) s.Settings = vocalTreatment(types, musician, s);
  }
}

}  // namespace tovanel::stage::roster
