/*
 * Compares the parts, words, keys, counts, JSON and ids derived from line-ups with expected
 * values, mostly in tables. The first test runs over the built-in catalogue, so it fixes the order
 * and make-up of the templates along with Key and Combo. The tests on members and entries build
 * their line-ups by hand, mostly through Playing, which sets nothing but the instruments.
 */
#include "internal/library/entry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/library/catalog.h"

namespace tovanel::library {
namespace {

TEST(Templates, KeysAndWords) {
  struct Case {
    const char* id;
    const char* key;
    const char* combo;
  };
  // Keys are sorted while the words keep the order of the members: "visiting-band" has "vocals*"
  // last in its key but "lead singer" first in its words. Mics are merged only in the words, so
  // the three "speech" of "podium" read "headset mic, 2 handheld mics".
  const Case cases[] = {
      {"singer-songwriter", "guitar*", "singing guitarist"},
      {"piano-man", "keys*", "singing keyboard player"},
      {"comedian", "program,speech", "handheld mic, program audio"},
      {"lectern", "program,speech", "lectern mic, program audio"},
      {"guest-speaker", "program,speech", "lectern mic, computer"},
      {"podium", "program,speech,speech,speech", "headset mic, 2 handheld mics, program audio"},
      {"panel", "program,speech,speech,speech,speech,speech,speech,speech,speech,speech,speech",
       "2 handheld mics, 8 table mics, program audio"},
      {"church-service", "choir,keys,program,room,speech,speech,speech,speech,talkback",
       "lavalier, 2 handheld mics, table mic, choir, piano, room mic, talkback, computer"},
      {"worship-band", "bass,drums,guitar*,keys,vocals,vocals",
       "singing guitarist, keys, bass, drums, backing singer, backing singer"},
      {"school-musical",
       "area,area,bass,drums,keys,program,speech,speech,speech,speech,speech,speech,speech,speech,speech,speech,"
       "speech,speech,tracks",
       "12 headset mics, 2 area mics, keys, bass, drums, tracks, sound effects"},
      {"play", "area,area,program,speech,speech,speech,speech,speech,speech",
       "6 lavaliers, 2 float mics, sound effects"},
      {"small-musical", "speech,speech,speech,speech,speech,speech,tracks", "6 headset mics, tracks"},
      {"wedding", "dj,program,speech,speech,speech,violin", "lavalier, 2 handheld mics, dj, violin, program audio"},
      {"conference", "program,speech,speech,speech,speech,speech,speech,speech,speech",
       "3 handheld mics, headset mic, 4 table mics, program audio"},
      {"gala", "dj,program,speech,speech,speech", "handheld mic, lectern mic, headset mic, program audio, dj"},
      {"graduation", "choir,program,speech,speech", "lectern mic, handheld mic, choir, program audio"},
      {"house-mc", "program,speech", "handheld mic, program audio"},
      {"dj-booth", "dj", "dj"},
      {"house-playback", "program,talkback", "computer, talkback"},
      {"visiting-band", "bass,drums,guitar,vocals*", "lead singer, guitar, bass, drums"},
      {"festival-stage", "program,speech,talkback", "handheld mic, talkback, program audio"},
      {"next-act", "bass,drums,guitar,keys,vocals*", "lead singer, guitar, keys, bass, drums"},
      {"next-act-solo", "guitar*", "singing guitarist"},
  };
  const auto& cat = Catalog();
  ASSERT_TRUE(cat.Err.ok()) << cat.Err.Message();
  // Cases and entries are paired by index, so a template that is added, removed or moved needs the
  // same change in the table. The check is fatal because the loop would otherwise run past the end
  // of a shorter catalogue.
  ASSERT_EQ(cat.Entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Entry& e = cat.Entries[i];
    SCOPED_TRACE(e.ID);
    EXPECT_EQ(e.ID, cases[i].id);
    EXPECT_EQ(e.Key(), cases[i].key);
    EXPECT_EQ(e.Combo(), cases[i].combo);
  }
}

// A member without a name and with every flag at its default, for tests where only plays matters.
Member Playing(std::vector<std::string> plays) { return Member{"", std::move(plays)}; }

TEST(Member, PartsAndWords) {
  struct Case {
    std::vector<std::string> plays;
    const char* main;
    const char* sings;
    const char* part;
    const char* words;
  };
  // Empty plays read as a backing singer, and "kazoo" stands for an id that the instrument table
  // lacks. The order of plays doesn't matter for the lead: "lead-vocal" in third place still gives
  // "guitar*". A mic with "lead-vocal" gets the "*" in its part, but its words stay "headset mic".
  const Case cases[] = {
      {{}, "", "", "vocals", "backing singer"},
      {{"lead-vocal"}, "", "lead", "vocals*", "lead singer"},
      {{"vocals"}, "", "backing", "vocals", "backing singer"},
      {{"vocals", "guitar", "lead-vocal"}, "guitar", "lead", "guitar*", "singing guitarist"},
      {{"banjo", "lead-vocal"}, "banjo", "lead", "banjo*", "singing banjo player"},
      {{"kazoo", "lead-vocal"}, "kazoo", "lead", "kazoo*", "singing kazoo player"},
      {{"kazoo"}, "kazoo", "", "kazoo", "kazoo"},
      {{"acoustic-piano"}, "acoustic-piano", "", "keys", "piano"},
      {{"acoustic-piano", "lead-vocal"}, "acoustic-piano", "lead", "keys*", "singing keyboard player"},
      {{"fiddle", "vocals"}, "fiddle", "backing", "violin", "violin"},
      {{"float-mic"}, "float-mic", "", "area", "float mic"},
      {{"sfx"}, "sfx", "", "program", "sound effects"},
      {{"headset-mic", "lead-vocal"}, "headset-mic", "lead", "speech*", "headset mic"},
  };
  for (const Case& c : cases) {
    Member m = Playing(c.plays);
    SCOPED_TRACE(testing::PrintToString(c.plays));
    EXPECT_EQ(m.Main(), c.main);
    EXPECT_EQ(m.Sings(), c.sings);
    EXPECT_EQ(m.Part(), c.part);
    // MemberWords is local to entry.cpp, so its result is read through Combo. With a single member
    // nothing is merged or joined, and the phrase comes out as it is.
    Entry e;
    e.Members = {m};
    EXPECT_EQ(e.Combo(), c.words);
  }
}

TEST(Entry, RepeatedMicWordsCountAtTheirFirstPlace) {
  Entry e;
  // The third member only raises the count of the first and adds no phrase of its own. The one
  // lectern mic gets neither a number nor a plural.
  e.Members = {Playing({"handheld-mic"}), Playing({"bass"}), Playing({"handheld-mic"}), Playing({"lectern-mic"})};
  EXPECT_EQ(e.Combo(), "2 handheld mics, bass, lectern mic");
  EXPECT_EQ(Entry{}.Combo(), "");
  EXPECT_EQ(Entry{}.Key(), "");
}

TEST(Entry, Summary) {
  Entry e;
  e.ID = "x";
  // The second member counts as a drummer, because the main instrument skips "vocals". The drummer
  // among the alternates below counts nowhere, which leaves 2 drummers and a size of 5. One of the
  // five has support, so 4 are featured.
  e.Members = {Playing({"drums"}), Playing({"vocals", "drums"}), Playing({"lead-vocal"}), Playing({"table-mic"}), Playing({"table-mic"})};
  e.Members[2].Support = true;
  e.Members[3].Panelist = true;
  e.Members[4].Panelist = true;
  e.Alternates = {Playing({"drums"})};
  Summary s = e.Summarize();
  EXPECT_EQ(s.Entry, e);
  EXPECT_EQ(s.Size, 5);
  EXPECT_EQ(s.Drummers, 2);
  EXPECT_EQ(s.Featured, 4);
  EXPECT_EQ(s.Support, 1);
  EXPECT_EQ(s.Panelists, 2);
  EXPECT_EQ(s.Key, e.Key());
  EXPECT_EQ(s.Combo, e.Combo());
}

TEST(Entry, JSONLeavesOutWhatIsUnset) {
  Entry e;
  e.ID = "duo";
  e.Band = "Duo";
  // The en dash must come out as it is: dump leaves characters beyond ASCII unescaped unless told
  // otherwise.
  e.Lineup = "2020\u2013";
  e.Genre = "folk";
  e.Members = {Member{"Ann", {"fiddle", "lead-vocal"}}, Member{"Bo", {"bass"}, "female", true, "wedge", false}};
  // Comparing the text fixes the order of the keys as well as their presence. "drummers":0 is
  // written although it is zero, while "panelists" and Ann's false support are left out, since
  // only fields marked kOmitEmpty vanish.
  EXPECT_EQ(base::Json(e.Summarize()).dump(),
            R"({"id":"duo","band":"Duo","lineup":"2020–","genre":"folk","members":[{"name":"Ann","plays":["fiddle","lead-vocal"]},)"
            R"({"name":"Bo","plays":["bass"],"voice":"female","support":true,"monitor":"wedge"}],)"
            R"("size":2,"combo":"singing fiddler, bass","key":"bass,violin*","drummers":0,"featured":1,"support":1})");

  // From here every optional key of the entry is filled, so the list of keys below is the full
  // one. The panelist set further down brings in "panelists" as well.
  e.Kind = "solo";
  e.Template = true;
  e.Alternates = {Member{"Cy", {"bass"}}};
  e.Playback = {Track{"CLICK", false, true}, Track{"BGV", true, false}};
  e.Routing = {"horn-section"};
  e.Source = "musicbrainz";
  e.MBID = "01234567-89ab-cdef-0123-456789abcdef";
  e.Members[0].Panelist = true;
  base::Json j = e.Summarize();
  EXPECT_EQ(j["panelists"], 1);
  // The false flag of each track is left out, so either track shows only the one that is set.
  EXPECT_EQ(j["playback"].dump(), R"([{"name":"CLICK","iem_only":true},{"name":"BGV","stereo":true}])");
  std::vector<std::string> keys;
  // items() goes through the keys in stored order. The list expected below isn't alphabetical, so
  // base::Json has to keep the order in which keys were added.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "band", "kind", "template", "lineup", "genre", "members",
                                            "alternates", "playback", "routing", "source", "mbid", "size", "combo",
                                            "key", "drummers", "featured", "support", "panelists"}));
  EXPECT_EQ(j.get<Summary>(), e.Summarize());
  // The same object also reads as a plain Entry, which passes over the keys of the summary.
  EXPECT_EQ(j.get<Entry>(), e);
}

TEST(Slug, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only a-z and 0-9 survive, so "é" joins the space after it in one "-" and "Café Trio" gives
  // "caf-trio". The curly apostrophe isn't dropped like the ASCII one but splits the word:
  // "sam-s-night". A byte that isn't valid UTF-8 must do no harm and vanishes into the "-" between
  // its neighbours.
  for (const Case& c : {
           Case{"Rock & Roll Revue", "rock-and-roll-revue"},
           Case{"Sam's Night", "sams-night"},
           Case{"Sam\u2019s Night", "sam-s-night"},
           Case{"  --Hello, World!--  ", "hello-world"},
           Case{"Café Trio", "caf-trio"},
           Case{"ÉCOLE 42", "cole-42"},
           Case{"", ""},
           Case{"!!! ???", ""},
           Case{"AC/DC", "ac-dc"},
           Case{"bad \xff byte", "bad-byte"},
       }) {
    EXPECT_EQ(Slug(c.in), c.out) << c.in;
  }
}

TEST(Family, Table) {
  struct Case {
    const char* id;
    const char* family;
  };
  // The last case is trimmed of a no-break space and an em space, so trimming has to know more
  // than ASCII blanks. "vocals" gives nothing: it is a vocal word that BarePart uses as a part,
  // not an id in the instrument table.
  for (const Case& c : {Case{" Guitar ", "guitar"}, Case{"handheld-mic", "speech"}, Case{"UPRIGHT-BASS", "bass"},
                        Case{"tin-whistle", "whistle"}, Case{"e-drums", ""}, Case{"keyboards", ""},
                        Case{"vocals", ""}, Case{"drums-lr", ""}, Case{"\u00a0drums\u2003", "drums"}}) {
    EXPECT_EQ(Family(c.id), c.family) << c.id;
  }
}

}  // namespace
}  // namespace tovanel::library
