#include "internal/library/catalog.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/yaml.h"
#include "internal/library/choices.h"
#include "internal/library/tables.h"

namespace tovanel::library {
namespace {

std::vector<std::string> IDs(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.ID);
  return ids;
}

TEST(Catalog, ShipsTheTemplatesInOrder) {
  const Catalogue& cat = Catalog();
  ASSERT_TRUE(cat.Err.ok()) << cat.Err.Message();
  EXPECT_EQ(IDs(cat.Entries),
            (std::vector<std::string>{"singer-songwriter", "piano-man", "comedian", "lectern", "guest-speaker",
                                      "podium", "panel", "church-service", "worship-band", "school-musical", "play",
                                      "small-musical", "wedding", "conference", "gala", "graduation", "house-mc",
                                      "dj-booth", "house-playback", "visiting-band", "festival-stage", "next-act",
                                      "next-act-solo"}));
  const std::set<std::string> kinds = {"solo", "speech", "church", "theater", "events", "venue", "festival"};
  std::set<std::string> ids;
  std::set<std::string> choices;
  for (const auto& c : Choices()) choices.insert(c.ID);
  for (const auto& e : cat.Entries) {
    SCOPED_TRACE(e.ID);
    EXPECT_TRUE(e.Template);
    EXPECT_TRUE(kinds.contains(e.Kind)) << e.Kind;
    EXPECT_TRUE(ids.insert(e.ID).second);
    EXPECT_EQ(Slug(e.ID), e.ID);
    EXPECT_FALSE(e.Band.empty() || e.Lineup.empty() || e.Genre.empty());
    EXPECT_TRUE(e.Source.empty() && e.MBID.empty() && e.Alternates.empty());
    std::set<std::string> names;
    for (const auto& m : e.Members) {
      EXPECT_TRUE(names.insert(m.Name).second) << m.Name;
      EXPECT_TRUE(m.Monitor.empty() || m.Monitor == "wedge" || m.Monitor == "none") << m.Monitor;
      for (const auto& p : m.Plays) {
        EXPECT_TRUE(p == "lead-vocal" || (choices.contains(p) && p != "drums-lr")) << m.Name << ": " << p;
      }
    }
  }
  // The same kept catalogue for every caller.
  EXPECT_EQ(&Catalog(), &cat);
}

TEST(Catalog, TemplatesAsListed) {
  const auto& entries = Catalog().Entries;
  auto find = [&](std::string_view id) -> const Entry& {
    for (const auto& e : entries) {
      if (e.ID == id) return e;
    }
    static const Entry kNone;
    ADD_FAILURE() << id;
    return kNone;
  };
  const Entry& panel = find("panel");
  EXPECT_EQ(panel.Band, "Panel");
  EXPECT_EQ(panel.Lineup, "moderator and up to 8 panelists");
  EXPECT_EQ(panel.Summarize().Panelists, 8);
  EXPECT_EQ(panel.Members[1].Name, "Panelist 1");
  EXPECT_EQ(panel.Members[8].Name, "Panelist 8");
  EXPECT_EQ(find("conference").Summarize().Panelists, 4);

  const Entry& worship = find("worship-band");
  EXPECT_EQ(worship.Members[4].Name, "Singer 1");
  EXPECT_EQ(worship.Members[4].Voice, "female");
  EXPECT_EQ(worship.Members[5].Voice, "");
  EXPECT_EQ(worship.Members[0].Monitor, "");

  const Entry& church = find("church-service");
  EXPECT_EQ(church.Members[1].Name, "Walk-around mic 1");
  EXPECT_EQ(church.Members[2].Name, "Walk-around mic 2");
  EXPECT_EQ(find("school-musical").Members[11].Name, "Actor 12");
  EXPECT_EQ(find("next-act-solo").Band, "Next act, solo");
  EXPECT_EQ(find("festival-stage").Lineup, "MC, stage manager's talkback, walk-in music");
  EXPECT_EQ(find("dj-booth").Members[0].Plays, (std::vector<std::string>{"dj", "handheld-mic"}));
  EXPECT_EQ(find("wedding").Members[4].Plays, (std::vector<std::string>{"violin", "cello"}));
  EXPECT_EQ(find("comedian").Members[0].Monitor, "wedge");
}

TEST(Catalog, ImportedEntriesAddOnlyWhatIsNew) {
  const char* curated = R"(
- id: rock-and-roll-revue
  band: Rock & Roll Revue
  lineup: 1990–
  genre: rock
  members:
    - {name: Ann, plays: [guitar, lead-vocal]}
- id: taken
  band: Taken Id
  members: []
)";
  const char* imported = R"(
# same act, other id: the curated one wins
- {id: rock-n-roll-revue-1, band: "Rock and Roll Revue", source: musicbrainz}
# an id the curated part has
- {id: taken, band: Someone Else}
# two eras of one act
- {id: echo-1990, band: Echo, lineup: 1990–1995, mbid: 01234567-89ab-cdef-0123-456789abcdef}
- {id: echo-2001, band: Echo, lineup: 2001–2004}
# a second imported entry with an id already kept
- {id: echo-1990, band: Echo Again}
)";
  Catalogue cat = ParseCatalog(curated, imported);
  ASSERT_TRUE(cat.Err.ok()) << cat.Err.Message();
  EXPECT_EQ(IDs(cat.Entries), (std::vector<std::string>{"rock-and-roll-revue", "taken", "echo-1990", "echo-2001"}));
  EXPECT_EQ(cat.Entries[2].MBID, "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_EQ(cat.Entries[0].Members[0].Part(), "guitar*");
}

TEST(Catalog, EmptyDocumentsAreEmptyLists) {
  for (const char* doc : {"", "# nothing yet\n", "[]\n"}) {
    Catalogue cat = ParseCatalog(doc, doc);
    EXPECT_TRUE(cat.Err.ok()) << doc;
    EXPECT_TRUE(cat.Entries.empty());
  }
  EXPECT_EQ(ParseCatalog(CuratedDocument(), ImportedDocument()).Entries.size(), 23u);
}

TEST(Catalog, ADocumentThatDoesNotReadLeavesItEmpty) {
  const char* good = "- {id: a, band: A}\n";
  struct Case {
    const char* curated;
    const char* imported;
    const char* err;
  };
  for (const Case& c : {
           Case{"- {id: a, band: A, colour: red}\n", good,
                "talent library: yaml: line 1: field colour not found in type library.Entry"},
           Case{"- id: a\n  id: b\n", good, "talent library: yaml: line 2: mapping key \"id\" already defined at line 1"},
           Case{good, "- {id: b, members: [{name: B, plays: guitar}]}\n",
                "talent library (imported): yaml: line 1: cannot unmarshal !!str `guitar` into []string"},
           Case{good, "{id: b}\n", "talent library (imported): yaml: line 1: cannot unmarshal !!map into []library.Entry"},
       }) {
    Catalogue cat = ParseCatalog(c.curated, c.imported);
    EXPECT_EQ(cat.Err.Message(), c.err);
    EXPECT_TRUE(cat.Entries.empty());
    // The YAML reader's own error stays reachable.
    EXPECT_EQ(base::Unwrap(cat.Err).size(), 1u);
  }
}

TEST(Catalog, ParsedOnceForEveryThread) {
  std::vector<const Catalogue*> seen(4);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Catalog(); });
  }
  for (const auto* c : seen) EXPECT_EQ(c, &Catalog());
}

}  // namespace
}  // namespace tovanel::library
