/*
 * Holds the built-in catalogue to a written list and tries ParseCatalog on small hand-made
 * documents. The tests on shipped data go through Catalog(), so they share one kept object and
 * only read it; the merge, empty and failure tests call ParseCatalog directly and get a catalogue
 * of their own. A new template has to be entered in three places here: the id list, the
 * field-by-field table and the count of 23. Written turns a member into one line of text, so a
 * whole template compares as a list of strings.
 */
#include "internal/library/catalog.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/yaml.h"
#include "internal/library/choices.h"
#include "internal/library/tables.h"

namespace tovanel::library {
namespace {

// Keeps order and repeats, so one comparison against a list of ids checks order, count and
// membership together.
std::vector<std::string> IDs(const std::vector<Entry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.ID);
  return ids;
}

// The id list covers curated and imported entries alike, so an imported entry that got through the
// merge would fail here too. After it come the rules each template has to meet whatever it
// describes.
TEST(Catalog, ShipsTheTemplatesInOrder) {
  const Catalogue& cat = Catalog();
  // A failed parse leaves Entries empty, and the loop below would then check nothing; the assert
  // stops the test and prints the YAML error instead.
  ASSERT_TRUE(cat.Err.ok()) << cat.Err.Message();
  EXPECT_EQ(IDs(cat.Entries),
            (std::vector<std::string>{"singer-songwriter", "piano-man", "comedian", "lectern", "guest-speaker",
                                      "podium", "panel", "church-service", "worship-band", "school-musical", "play",
                                      "small-musical", "wedding", "conference", "gala", "graduation", "house-mc",
                                      "dj-booth", "house-playback", "visiting-band", "festival-stage", "next-act",
                                      "next-act-solo"}));
  // A closed set: a template of a new kind needs the kind added here as well.
  const std::set<std::string> kinds = {"solo", "speech", "church", "theater", "events", "venue", "festival"};
  std::set<std::string> ids;
  std::set<std::string> choices;
  // Choices() leaves out a row whose id has no instrument. So, apart from vocals, which it adds
  // without a lookup, an id in this set is one that Sources can turn into inputs.
  for (const auto& c : Choices()) choices.insert(c.ID);
  for (const auto& e : cat.Entries) {
    SCOPED_TRACE(e.ID);
    EXPECT_TRUE(e.Template);
    EXPECT_TRUE(kinds.contains(e.Kind)) << e.Kind;
    // The second value of insert is false when the id is already in the set, which is how a
    // duplicate shows.
    EXPECT_TRUE(ids.insert(e.ID).second);
    // An id has to be its own slug, so slugging it again changes nothing.
    EXPECT_EQ(Slug(e.ID), e.ID);
    EXPECT_FALSE(e.Band.empty() || e.Lineup.empty() || e.Genre.empty());
    // The merge test below sets source and mbid on imported entries; a template carries none of
    // the three.
    EXPECT_TRUE(e.Source.empty() && e.MBID.empty() && e.Alternates.empty());
    // Declared inside the loop, so a name may come back in another template (Actor 1 is in three
    // of them) but not twice in one.
    std::set<std::string> names;
    for (const auto& m : e.Members) {
      EXPECT_TRUE(names.insert(m.Name).second) << m.Name;
      // Unset is accepted beside the two words and isn't the same as "none": the worship-band
      // members leave the monitor out.
      EXPECT_TRUE(m.Monitor.empty() || m.Monitor == "wedge" || m.Monitor == "none") << m.Monitor;
      for (const auto& p : m.Plays) {
        // lead-vocal has no row in the choice list, so it is let through by name. drums-lr does
        // have one, but a template writes plain drums.
        EXPECT_TRUE(p == "lead-vocal" || (choices.contains(p) && p != "drums-lr")) << m.Name << ": " << p;
      }
    }
  }
  // The same kept catalogue for every caller.
  EXPECT_EQ(&Catalog(), &cat);
}

// Spot checks of single values. The indexes into Members follow the order in the document, so a
// member put in ahead of these shifts them.
TEST(Catalog, TemplatesAsListed) {
  const auto& entries = Catalog().Entries;
  // Returns a reference into the kept catalogue, which lives as long as the process, so the
  // results below stay valid.
  auto find = [&](std::string_view id) -> const Entry& {
    for (const auto& e : entries) {
      if (e.ID == id) return e;
    }
    // Static because the lambda returns a reference: a local Entry would be gone by the time the
    // caller reads it. ADD_FAILURE records the missing id without leaving the lambda.
    static const Entry kNone;
    ADD_FAILURE() << id;
    return kNone;
  };
  const Entry& panel = find("panel");
  EXPECT_EQ(panel.Band, "Panel");
  EXPECT_EQ(panel.Lineup, "moderator and up to 8 panelists");
  // Counts the members marked panelist, not all of them: the panel has 11 members, and the
  // moderator, the audience mic and the program feed are left out.
  EXPECT_EQ(panel.Summarize().Panelists, 8);
  // The moderator is at index 0, so Panelist n sits at index n.
  EXPECT_EQ(panel.Members[1].Name, "Panelist 1");
  EXPECT_EQ(panel.Members[8].Name, "Panelist 8");
  EXPECT_EQ(find("conference").Summarize().Panelists, 4);

  const Entry& worship = find("worship-band");
  // Four members come first (leader, keys, bass, drums), so index 4 is Singer 1.
  EXPECT_EQ(worship.Members[4].Name, "Singer 1");
  EXPECT_EQ(worship.Members[4].Voice, "female");
  // A voice the document doesn't give reads as the empty string, not as a default voice.
  EXPECT_EQ(worship.Members[5].Voice, "");
  EXPECT_EQ(worship.Members[0].Monitor, "");

  const Entry& church = find("church-service");
  EXPECT_EQ(church.Members[1].Name, "Walk-around mic 1");
  EXPECT_EQ(church.Members[2].Name, "Walk-around mic 2");
  EXPECT_EQ(find("school-musical").Members[11].Name, "Actor 12");
  // This name and the lineup below have commas inside them, and each must arrive as one whole
  // string.
  EXPECT_EQ(find("next-act-solo").Band, "Next act, solo");
  EXPECT_EQ(find("festival-stage").Lineup, "MC, stage manager's talkback, walk-in music");
  // The order of plays counts too, since the vectors are compared element by element.
  EXPECT_EQ(find("dj-booth").Members[0].Plays, (std::vector<std::string>{"dj", "handheld-mic"}));
  EXPECT_EQ(find("wedding").Members[4].Plays, (std::vector<std::string>{"violin", "cello"}));
  EXPECT_EQ(find("comedian").Members[0].Monitor, "wedge");
}

// A member as the template list writes one: "Name (plays; other fields)".
std::string Written(const Member& m) {
  // The extras are gathered in a fixed order: voice, support, monitor, panelist. The expected
  // strings have to use the same order, and a field that is empty or false isn't written at all.
  std::vector<std::string> other;
  if (!m.Voice.empty()) other.push_back("voice " + m.Voice);
  if (m.Support) other.push_back("support true");
  if (!m.Monitor.empty()) other.push_back("monitor " + m.Monitor);
  if (m.Panelist) other.push_back("panelist true");
  std::string out = m.Name + " (";
  for (size_t i = 0; i < m.Plays.size(); ++i) out += (i ? ", " : "") + m.Plays[i];
  // The first extra follows a semicolon and later ones a comma. A member with plays table-mic,
  // monitor none and the panelist mark gives "Panelist 1 (table-mic; monitor none, panelist
  // true)"; one without extras gives "Keys (keys)".
  for (size_t i = 0; i < other.size(); ++i) out += (i ? ", " : "; ") + other[i];
  return out + ")";
}

// Other packages open mics by these ids and member names, so every field of
// every template is held to the list, not only its key and words.
TEST(Catalog, TemplatesFieldByField) {
  // One expected template: its plain fields joined into a single string, and its members as
  // Written gives them.
  struct Want {
    const char* head;  // id|band|kind|lineup|genre
    std::vector<std::string> members;
  };
  // Rows are matched to entries by position, so they stand in catalogue order, and the members in
  // each row in document order.
  const Want want[] = {
      {"singer-songwriter|Singer-songwriter|solo|solo, guitar and voice|acoustic",
       {"Singer (acoustic-guitar, lead-vocal; monitor wedge)"}},
      {"piano-man|Piano man|solo|solo, piano and voice|piano",
       {"Singer (piano, lead-vocal; monitor wedge)"}},
      {"comedian|Comedian|speech|stand-up, one mic|comedy",
       {"Comedian (handheld-mic; monitor wedge)",
        "Walk-on music (program; monitor none)"}},
      {"lectern|Lectern|speech|one speaker at a lectern|speech",
       {"Speaker (lectern-mic; monitor none)",
        "Program (program; monitor none)"}},
      {"guest-speaker|Guest speaker|speech|a visiting speaker at the pulpit, free to walk|speech",
       {"Guest speaker (lectern-mic, lav-mic; monitor none)",
        "Computer (computer; monitor none)"}},
      {"podium|Podium|speech|presenter on stage, host, Q&A|corporate",
       {"Presenter (headset-mic, lectern-mic; monitor none)",
        "Host (handheld-mic; monitor none)",
        "Audience Q&A (handheld-mic; monitor none)",
        "Program (program; monitor none)"}},
      {"panel|Panel|speech|moderator and up to 8 panelists|corporate",
       {"Moderator (handheld-mic; monitor none)",
        "Panelist 1 (table-mic; monitor none, panelist true)",
        "Panelist 2 (table-mic; monitor none, panelist true)",
        "Panelist 3 (table-mic; monitor none, panelist true)",
        "Panelist 4 (table-mic; monitor none, panelist true)",
        "Panelist 5 (table-mic; monitor none, panelist true)",
        "Panelist 6 (table-mic; monitor none, panelist true)",
        "Panelist 7 (table-mic; monitor none, panelist true)",
        "Panelist 8 (table-mic; monitor none, panelist true)",
        "Audience Q&A (handheld-mic; monitor none)",
        "Program (program; monitor none)"}},
      {"church-service|Church service|church|pastor, walk-around mics, choir, piano|worship",
       {"Pastor (lav-mic; monitor none)",
        "Walk-around mic 1 (handheld-mic; monitor none)",
        "Walk-around mic 2 (handheld-mic; monitor none)",
        "Table mic (table-mic; monitor none)",
        "Choir (choir-mic; monitor none)",
        "Pianist (acoustic-piano; monitor none)",
        "Room mic (room-mic; monitor none)",
        "Talkback (talkback; monitor none)",
        "Computer (computer; monitor none)"}},
      {"worship-band|Worship band|church|worship leader, band and two singers|worship",
       {"Worship leader (acoustic-guitar, lead-vocal)",
        "Keys (keys)",
        "Bass (bass)",
        "Drums (drums)",
        "Singer 1 (vocals; voice female)",
        "Singer 2 (vocals)"}},
      {"school-musical|School musical|theater|12 actors on headsets, chorus, pit band, tracks and SFX|musical",
       {"Actor 1 (headset-mic; monitor none)",
        "Actor 2 (headset-mic; monitor none)",
        "Actor 3 (headset-mic; monitor none)",
        "Actor 4 (headset-mic; monitor none)",
        "Actor 5 (headset-mic; monitor none)",
        "Actor 6 (headset-mic; monitor none)",
        "Actor 7 (headset-mic; monitor none)",
        "Actor 8 (headset-mic; monitor none)",
        "Actor 9 (headset-mic; monitor none)",
        "Actor 10 (headset-mic; monitor none)",
        "Actor 11 (headset-mic; monitor none)",
        "Actor 12 (headset-mic; monitor none)",
        "Chorus left (area-mic; monitor none)",
        "Chorus right (area-mic; monitor none)",
        "Keys (keys; monitor wedge)",
        "Bass (bass; monitor wedge)",
        "Drums (drums; monitor wedge)",
        "Tracks (tracks; monitor none)",
        "SFX (sfx; monitor none)"}},
      {"play|Play|theater|6 actors on lavaliers, 2 float mics and SFX|play",
       {"Actor 1 (lav-mic; monitor none)",
        "Actor 2 (lav-mic; monitor none)",
        "Actor 3 (lav-mic; monitor none)",
        "Actor 4 (lav-mic; monitor none)",
        "Actor 5 (lav-mic; monitor none)",
        "Actor 6 (lav-mic; monitor none)",
        "Float left (float-mic; monitor none)",
        "Float right (float-mic; monitor none)",
        "SFX (sfx; monitor none)"}},
      {"small-musical|Small musical|theater|6 actors on headsets and tracks|musical",
       {"Actor 1 (headset-mic; monitor none)",
        "Actor 2 (headset-mic; monitor none)",
        "Actor 3 (headset-mic; monitor none)",
        "Actor 4 (headset-mic; monitor none)",
        "Actor 5 (headset-mic; monitor none)",
        "Actor 6 (headset-mic; monitor none)",
        "Tracks (tracks; monitor none)"}},
      {"wedding|Wedding|events|ceremony and reception, officiant, toasts, DJ and a string quartet|wedding",
       {"Officiant (lav-mic; monitor none)",
        "Reader (handheld-mic; monitor none)",
        "Toast (handheld-mic; monitor none)",
        "DJ (dj; monitor none)",
        "String quartet (violin, cello; monitor none)",
        "Program (program; monitor none)"}},
      {"conference|Conference|events|host, keynote at the lectern, a panel of four, Q&A|corporate",
       {"Host (handheld-mic; monitor none)",
        "Presenter (headset-mic, lectern-mic; monitor none)",
        "Moderator (handheld-mic; monitor none)",
        "Panelist 1 (table-mic; monitor none, panelist true)",
        "Panelist 2 (table-mic; monitor none, panelist true)",
        "Panelist 3 (table-mic; monitor none, panelist true)",
        "Panelist 4 (table-mic; monitor none, panelist true)",
        "Audience Q&A (handheld-mic; monitor none)",
        "Program (program; monitor none)"}},
      {"gala|Gala|events|MC, speakers at the lectern, auctioneer, video and a DJ|gala",
       {"MC (handheld-mic; monitor none)",
        "Speaker (lectern-mic; monitor none)",
        "Auctioneer (headset-mic; monitor none)",
        "Video (program; monitor none)",
        "DJ (dj; monitor none)"}},
      {"graduation|Graduation|events|lectern, name reader, choir and processional music|ceremony",
       {"Speaker (lectern-mic; monitor none)",
        "Name reader (handheld-mic; monitor none)",
        "Choir (choir-mic; monitor none)",
        "Program (program; monitor none)"}},
      {"house-mc|House MC|venue|the venue's MC mic and walk-on music|speech",
       {"House MC (handheld-mic; monitor none)",
        "Walk-on music (program; monitor none)"}},
      {"dj-booth|DJ booth|venue|the DJ's mixer, their mic and a booth monitor|dj",
       {"DJ (dj, handheld-mic; monitor wedge)"}},
      {"house-playback|House playback|venue|music between acts, from the house computer|playback",
       {"House playback (computer; monitor none)",
        "Talkback (talkback; monitor none)"}},
      {"visiting-band|Visiting band|venue|a four-piece, until their band file arrives|rock",
       {"Singer (lead-vocal)",
        "Guitar (guitar, vocals)",
        "Bass (bass)",
        "Drums (drums)"}},
      {"festival-stage|Festival stage|festival|MC, stage manager's talkback, walk-in music|speech",
       {"MC (handheld-mic; monitor wedge)",
        "Stage manager (talkback; monitor none)",
        "Walk-in music (program; monitor none)"}},
      {"next-act|Next act|festival|a band, until their band file arrives|rock",
       {"Singer (lead-vocal)",
        "Guitar (guitar, vocals)",
        "Keys (keys)",
        "Bass (bass)",
        "Drums (drums)"}},
      {"next-act-solo|Next act, solo|festival|one performer, until their band file arrives|acoustic",
       {"Performer (acoustic-guitar, lead-vocal; monitor wedge)"}},
  };
  const auto& entries = Catalog().Entries;
  // An assert, because the loop indexes want by the entry's position: with more entries than rows
  // it would read past the array.
  ASSERT_EQ(entries.size(), std::size(want));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    SCOPED_TRACE(e.ID);
    // Built in the order of the head string, so a mismatch prints both lines and shows which part
    // differs.
    EXPECT_EQ(e.ID + "|" + e.Band + "|" + e.Kind + "|" + e.Lineup + "|" + e.Genre, want[i].head);
    EXPECT_TRUE(e.Template);
    std::vector<std::string> members;
    for (const auto& m : e.Members) members.push_back(Written(m));
    // Comparing whole vectors catches a missing, extra or moved member as well as a changed one.
    EXPECT_EQ(members, want[i].members);
    // Neither the head nor Written shows these fields, so they are checked apart; otherwise a
    // template could gain one unnoticed.
    EXPECT_TRUE(e.Alternates.empty() && e.Playback.empty() && e.Routing.empty());
  }
}

// Seven entries go in and four come out. The curated pair is kept whole, and of the five imported
// ones three fall out, each for a reason given beside it in the document.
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
  // The band check looks at curated entries only, which is why two imported eras of Echo can both
  // stay. The id check looks at everything kept so far, so the second echo-1990 goes although its
  // band name is new.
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
  // The first entry dropped has an id of its own; it goes because "Rock & Roll Revue" and "Rock
  // and Roll Revue" count as the same band.
  EXPECT_EQ(IDs(cat.Entries), (std::vector<std::string>{"rock-and-roll-revue", "taken", "echo-1990", "echo-2001"}));
  // The later echo-1990 has no mbid, so finding this one shows that the first entry with an id is
  // the one kept.
  EXPECT_EQ(cat.Entries[2].MBID, "01234567-89ab-cdef-0123-456789abcdef");
  // The lead vocal shows as a star after the instrument, not as a second word.
  EXPECT_EQ(cat.Entries[0].Members[0].Part(), "guitar*");
}

TEST(Catalog, EmptyDocumentsAreEmptyLists) {
  // Three ways to hold nothing: no text at all, a comment alone, and a list written out as empty.
  // None of them is an error.
  for (const char* doc : {"", "# nothing yet\n", "[]\n"}) {
    Catalogue cat = ParseCatalog(doc, doc);
    EXPECT_TRUE(cat.Err.ok()) << doc;
    EXPECT_TRUE(cat.Entries.empty());
  }
  // Parses the shipped documents afresh, apart from the copy Catalog() keeps; the count changes
  // with each template added or removed.
  EXPECT_EQ(ParseCatalog(CuratedDocument(), ImportedDocument()).Entries.size(), 23u);
}

// Each case pairs one bad document with a good one, so the message must come from the bad one, and
// the good one's entry must not survive.
TEST(Catalog, ADocumentThatDoesNotReadLeavesItEmpty) {
  const char* good = "- {id: a, band: A}\n";
  struct Case {
    const char* curated;
    const char* imported;
    const char* err;
  };
  // The cases are an unknown key, a key given twice, a word where a list belongs, and a group at
  // the top level. The first two fail in the curated document and the last two in the imported
  // one, which changes the prefix. Lines count from 1 but list items from 0, so the first entry is
  // [0].
  for (const Case& c : {
           Case{"- {id: a, band: A, colour: red}\n", good,
                "talent library: yaml: line 1: [0].colour is not a key Tovanel knows"},
           Case{"- id: a\n  id: b\n", good, "talent library: yaml: line 2: [0].id is given twice (first on line 1): keep one"},
           Case{good, "- {id: b, members: [{name: B, plays: guitar}]}\n",
                "talent library (imported): yaml: line 1: [0].members[0].plays wants a list, not \"guitar\""},
           Case{good, "{id: b}\n", "talent library (imported): yaml: line 1: the document wants a list, not a group of settings: start each item with \"- \""},
       }) {
    Catalogue cat = ParseCatalog(c.curated, c.imported);
    EXPECT_EQ(cat.Err.Message(), c.err);
    EXPECT_TRUE(cat.Entries.empty());
    // The YAML reader's own error stays reachable.
    EXPECT_EQ(base::Unwrap(cat.Err).size(), 1u);
  }
}

TEST(Catalog, ParsedOnceForEveryThread) {
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them.
  std::vector<const Catalogue*> seen(4);
  {
    // A jthread joins when it is destroyed, so closing this block waits for all four writes before
    // seen is read.
    std::vector<std::jthread> threads;
    // The index is captured by value, because the loop changes i while threads are still starting.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Catalog(); });
  }
  for (const auto* c : seen) EXPECT_EQ(c, &Catalog());
}

}  // namespace
}  // namespace tovanel::library
