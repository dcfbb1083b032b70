/*
 * Compares both word tables with the exact words expected for the five named editions, for
 * "standard" and for an empty id.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/settings/edition.h"

namespace tovanel::settings {
namespace {

// venue and festival expect a PlotWords with every field empty but have a Crew of their own.
// "standard" and the empty id get the fallback of both tables.
TEST(EditionWords, ByEdition) {
  struct Case {
    std::string edition;
    PlotWords plot;
    Crew crew;
  } cases[] = {
      {"church",
       {"Input plot", "CHANCEL", "BACK WALL", "FRONT  ·  CONGREGATION / SOUND DESK", "the worship leader", "this setup",
        "Person", "Input boxes"},
       {"a volunteer", "an usher", "Go Live"}},
      {"events",
       {"", "", "", "FRONT  ·  GUESTS / SOUND DESK", "the organizer", "this setup", "Person", ""},
       {"a helper", "an usher", "Show Control"}},
      {"theater",
       {"", "", "", "DOWNSTAGE  ·  HOUSE / BOOTH", "the director", "the show's setup", "Actor", ""},
       {"a crew member", "an usher", "Show Control"}},
      {"venue", {}, {"a house tech", "a staff member", "Show Control"}},
      {"festival", {}, {"a stagehand", "a staff member", "Show Control"}},
      {"standard", {}, {"a friend at FOH", "a staff member", "Show Control"}},
      {"", {}, {"a friend at FOH", "a staff member", "Show Control"}},
  };
  // The records are compared whole through their defaulted ==, and the edition is added to the
  // message to tell which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(PlotWordsFor(c.edition), c.plot) << c.edition;
    EXPECT_EQ(CrewFor(c.edition), c.crew) << c.edition;
  }
}

}  // namespace
}  // namespace tovanel::settings
