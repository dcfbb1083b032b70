/*
 * Looks up an edition's words for printed stage plots and for the crew, and saves single values in
 * the configuration's ui section. The lookups are plain comparisons with the exact id and keep no
 * state. Both patch functions go through one helper, which changes the document inside
 * Store::Patch and passes on only the error.
 */
#include "internal/settings/edition.h"

#include <nlohmann/json.hpp>

#include "internal/band/plot.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

// Designated initializers have to follow the order in which band::PlotWords declares its fields.
band::PlotWords BandPlotWords(const PlotWords& w) {
  return band::PlotWords{.Title = w.Title,
                         .Area = w.Area,
                         .Upstage = w.Upstage,
                         .Audience = w.Audience,
                         .Confirm = w.Confirm,
                         .From = w.From,
                         .Person = w.Person,
                         .Boxes = w.Boxes};
}

// The values are given by position, from Title to Boxes, so a field added to the struct in between
// would shift the words. venue and festival have no entry and get the empty record.
PlotWords PlotWordsFor(std::string_view edition) {
  if (edition == "church") {
    return {"Input plot",         "CHANCEL",    "BACK WALL", "FRONT  ·  CONGREGATION / SOUND DESK",
            "the worship leader", "this setup", "Person",    "Input boxes"};
  }
  if (edition == "events")
    return {"", "", "", "FRONT  ·  GUESTS / SOUND DESK", "the organizer", "this setup", "Person", ""};
  if (edition == "theater") {
    return {"", "", "", "DOWNSTAGE  ·  HOUSE / BOOTH", "the director", "the show's setup", "Actor", ""};
  }
  return {};
}

// Unlike the plot words, the last line is a full set, so an unknown id never yields empty texts.
Crew CrewFor(std::string_view edition) {
  if (edition == "church") return {"a volunteer", "an usher", "Go Live"};
  if (edition == "events") return {"a helper", "an usher", "Show Control"};
  if (edition == "theater") return {"a crew member", "an usher", "Show Control"};
  if (edition == "venue") return {"a house tech", "a staff member", "Show Control"};
  if (edition == "festival") return {"a stagehand", "a staff member", "Show Control"};
  return {"a friend at FOH", "a staff member", "Show Control"};
}

namespace {

// Sets key of the configuration's ui section, making the section when it is
// missing or not a mapping.
base::Error PatchUIValue(Store& store, std::string_view key, base::Json value) {
  auto saved = store.Patch([&](Doc& doc) {
    // A document that is not a mapping, such as null, would make the lookups below fail.
    if (!doc.is_object()) doc = base::Json::object();
    auto it = doc.find("ui");
    if (it == doc.end() || !it->is_object()) {
      doc["ui"] = base::Json::object();
      // Looked up again because the insertion can invalidate the old iterator, which may also have
      // been end().
      it = doc.find("ui");
    }
    (*it)[std::string(key)] = std::move(value);
  });
  if (!saved) return saved.error();
  return {};
}

}  // namespace

base::Error PatchUI(Store& store, std::string_view key, std::string value) {
  return PatchUIValue(store, key, std::move(value));
}

base::Error PatchUIFlag(Store& store, std::string_view key, bool value) { return PatchUIValue(store, key, value); }

}  // namespace tovanel::settings
