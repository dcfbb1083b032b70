#pragma once
// Editions: the one choice that rewords the whole web application for the
// kind of place it serves. The table is config::EditionList; the choice is
// the run's (Current::CurrentEdition: the configured Edition, or the choice
// made since), shown and changed through GET and POST /api/edition.
// Server-side texts take their edition's words from the two tables here.

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::band {
struct PlotWords;
}

namespace tovanel::settings {

struct Store;

// The words of a printed stage plot; an empty field keeps the plot's
// standard wording.
struct PlotWords {
  std::string Title;
  std::string Area;
  std::string Upstage;
  std::string Audience;
  std::string Confirm;
  std::string From;
  std::string Person;
  std::string Boxes;
  friend bool operator==(const PlotWords&, const PlotWords&) = default;
};

// Who the operator hands a phone link or the show to, whom a phone user is
// told to ask, and the name of the show-running page.
struct Crew {
  std::string HandedTo;
  std::string Ask;
  std::string Panel;
  friend bool operator==(const Crew&, const Crew&) = default;
};

// The words of an edition (an unknown id has the standard edition's).
PlotWords PlotWordsFor(std::string_view edition);
// The plot words as the band file's printers take them.
band::PlotWords BandPlotWords(const PlotWords& w);
Crew CrewFor(std::string_view edition);

// Sets one key of the configuration file's ui section through the settings
// store (with its dated backup), making the section when it is missing or
// not a mapping: the edition and the length units are kept this way, and
// the room-QR switch through PatchUIFlag (a name of its own, so that a
// quoted text can never be taken for a flag).
base::Error PatchUI(settings::Store& store, std::string_view key, std::string value);
base::Error PatchUIFlag(settings::Store& store, std::string_view key, bool value);

}  // namespace tovanel::settings
