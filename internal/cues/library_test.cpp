/*
 * Exercises the cue library through its own operations, on libraries held in memory and with fixed
 * times, so no test needs a file or a clock. Each test builds its own Library, mostly through Put
 * or by filling the lists directly, then compares the returned value, the stored lists and the
 * exact error text. Refusals run from tables of cases, and those for Put and PutGroup also compare
 * the whole library with a copy taken before the call. Ids follow the order of adding, so the
 * literal "c2" or "g1" in a test depends on the calls above it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/cues/library.h"

namespace tovanel::cues {
namespace {

// The offset and the half second are there to be lost: 09:30:15.5 at one hour ahead of UTC is
// stored as 2026-03-08T08:30:15Z, in UTC and cut to whole seconds.
const base::Time kSaved = base::Time::Date(2026, 3, 8, 9, 30, 15, 500'000'000, base::Zone::Fixed(3600));
// A day apart from kSaved, so the updated stamp of a cue tells which of two calls wrote it.
const base::Time kLater = kSaved.Add(std::chrono::hours(24));

// Keeps the list's order, so comparing the result checks the places of the cues as well as which
// ones are there.
std::vector<std::string> IDs(const std::vector<Cue>& cues) {
  std::vector<std::string> out;
  for (const auto& c : cues) out.push_back(c.ID);
  return out;
}

std::vector<std::string> Names(const std::vector<Cue>& cues) {
  std::vector<std::string> out;
  for (const auto& c : cues) out.push_back(c.Name);
  return out;
}

std::vector<std::string> Names(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.Name);
  return out;
}

// A library with the named cues, saved in this order (c1, c2, ...).
Library WithCues(const std::vector<std::string>& names) {
  Library lib;
  for (const auto& n : names) {
    auto put = lib.Put({.Name = n}, kSaved);
    // An ASSERT can't be used in a function that returns a value, so a refused name is recorded as
    // a failure and the loop goes on; the ids after it would then be lower than the test expects.
    if (!put) ADD_FAILURE() << put.error().Message();
  }
  return lib;
}

// The two result kinds read in opposite ways: an Error is true when something failed, so
// ASSERT_FALSE on Remove means it worked, while a Result is true when it holds a value.
TEST(Library, IDsAreNeverGivenAgain) {
  Library lib = WithCues({"One", "Two", "Three"});
  EXPECT_EQ(IDs(lib.Cues), (std::vector<std::string>{"c1", "c2", "c3"}));
  // A deleted cue's id goes to no new one: an edit made for it, sent from
  // a page that still shows it, can't land on another cue.
  ASSERT_FALSE(lib.Remove("c2"));
  auto four = lib.Put({.Name = "Four"}, kSaved);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->ID, "c4");
  EXPECT_EQ(IDs(lib.Cues), (std::vector<std::string>{"c1", "c3", "c4"}));
  // The last one deleted too: still above it.
  ASSERT_FALSE(lib.Remove("c4"));
  auto again = lib.Put({.Name = "Again"}, kSaved);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ID, "c5");

  // An id the library does not hold makes a new cue under the next id.
  auto five = lib.Put({.ID = "c99", .Name = "Five"}, kSaved);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->ID, "c6");
  EXPECT_EQ(lib.Cue("c99"), nullptr);

  auto g = lib.PutGroup({.Name = "Opening", .Cues = {"c1"}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ID, "g1");
  ASSERT_FALSE(lib.RemoveGroup("g1"));
  // The group list is empty again here, so g2 can only come from the remembered mark, not from the
  // ids held.
  auto g2 = lib.PutGroup({.Name = "Closing", .Cues = {"c1"}});
  ASSERT_TRUE(g2);
  EXPECT_EQ(g2->ID, "g2");

  // The stored library keeps a mark only where its ids don't say it: the
  // highest cue and group given, c6 and g2, are held.
  base::Json stored = lib;
  EXPECT_FALSE(stored.contains("cues_last_id"));
  EXPECT_FALSE(stored.contains("groups_last_id"));
  ASSERT_FALSE(lib.Remove("c6"));
  stored = lib;
  // The ids held are now c1, c3 and c5. Without the stored 6, the library read back would give c6
  // a second time.
  EXPECT_EQ(stored["cues_last_id"], 6);
  // Read back, it goes on from there.
  Library back = stored.get<Library>();
  auto next = back.Put({.Name = "Next"}, kSaved);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->ID, "c7");
}

TEST(Library, NamesAreOneLineAndUniqueIgnoringCase) {
  Library lib;
  auto welcome = lib.Put({.Name = "  Welcome  "}, kSaved);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->Name, "Welcome");
  // Comparing addresses shows that the look-up answers the element inside the library, not a copy,
  // and that it trims and folds the name it is given.
  EXPECT_EQ(lib.Named(" WELCOME\t"), &lib.Cues[0]);

  auto other = lib.Put({.Name = "welcome"}, kSaved);
  ASSERT_FALSE(other);
  EXPECT_TRUE(base::Is(other.error(), ErrCueNameTaken));
  // The message ends with the name as the library holds it, "Welcome", not the "welcome" that was
  // offered.
  EXPECT_EQ(other.error().Message(), "there's a cue with that name already: Welcome");
  EXPECT_EQ(lib.Cues.size(), 1u);

  // A cue doesn't clash with itself: the same name in other case is refused for a new cue but
  // allowed under the cue's own id.
  auto again = lib.Put({.ID = welcome->ID, .Name = "WELCOME"}, kSaved);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(lib.Cues[0].Name, "WELCOME");

  // Case folding beyond ASCII.
  ASSERT_TRUE(lib.Put({.Name = "Ærø"}, kSaved));
  // Folding only the letters A to Z would let both names in, as Æ and æ lie outside ASCII.
  EXPECT_TRUE(base::Is(lib.Put({.Name = "ærø"}, kSaved).error(), ErrCueNameTaken));
}

TEST(Library, AReplaceKeepsThePlaceAndNothingOfTheOldRecord) {
  Library lib = WithCues({"Intro"});
  ASSERT_TRUE(lib.Put({.Name = "Welcome", .Notes = "lights up\r\nfirst", .Changes = {.Unmute = {" /ch/1 "}}}, kSaved));
  ASSERT_TRUE(lib.Put({.Name = "Outro"}, kSaved));
  // A CR LF pair is kept as one LF; a CR standing alone is refused, as the table in PutRefuses
  // shows.
  EXPECT_EQ(lib.Cues[1].Notes, "lights up\nfirst");
  EXPECT_EQ(lib.Cues[1].Changes.Unmute, (std::vector<std::string>{"/ch/1"}));
  EXPECT_EQ(lib.Cues[1].Updated, "2026-03-08T08:30:15Z");

  auto put = lib.Put({.ID = "c2", .Name = "Welcome"}, kLater);
  ASSERT_TRUE(put);
  // The fields left out stand at their defaults, so equality with this cue shows that the old
  // notes and the unmute list are gone rather than merged.
  const Cue want{.ID = "c2", .Name = "Welcome", .Updated = "2026-03-09T08:30:15Z"};
  EXPECT_EQ(*put, want);
  EXPECT_EQ(lib.Cues[1], want);
  // The replaced cue is the middle one of three, so deleting it and adding it at the end would
  // show here.
  EXPECT_EQ(Names(lib.Cues), (std::vector<std::string>{"Intro", "Welcome", "Outro"}));
}

TEST(Library, PutRefuses) {
  struct Case {
    std::string what;
    Cue cue;
    std::string message;
  };
  // Trimming comes before the checks: " \n " ends up empty and is reported as no name, while the
  // break inside "Wel\ncome" survives and is reported as a second line.
  const Case cases[] = {
      {"a name of two lines", {.Name = "Wel\ncome"}, "The cue's name must be one line"},
      {"a name of 61 characters", {.Name = std::string(61, 'n')},
       "The cue's name is too long (61 characters; the most is 60)"},
      {"no name", {.Name = " \n "}, "give the cue a name, like Announcements or Song 1"},
      {"notes with a lone CR", {.Name = "Intro", .Notes = "a\rb"}, "The cue's notes have characters that can't be kept"},
      {"notes of 501 characters", {.Name = "Intro", .Notes = std::string(501, 'x')},
       "The cue's notes are too long (501 characters; the most is 500)"},
      {"changes refused, under the cleaned name", {.Name = " Intro ", .Changes = {.House = "loud"}},
       "Intro: house music is on or off"},
  };
  for (const auto& c : cases) {
    Library lib = WithCues({"Other"});
    const Library before = lib;
    auto got = lib.Put(c.cue, kSaved);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
    // Library equality covers both id marks too, so a refused cue may not use up a number either.
    EXPECT_EQ(lib, before) << c.what;
  }

  Library full;
  // Filled directly, which leaves the id marks at 0.
  for (int i = 1; i <= 500; ++i) full.Cues.push_back({.ID = "c" + std::to_string(i), .Name = "Cue " + std::to_string(i)});
  auto more = full.Put({.Name = "One more"}, kSaved);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().Message(), "the library has 500 cues already: delete some first");
  // The limit counts cues, and a replace leaves the count at 500.
  EXPECT_TRUE(full.Put({.ID = "c500", .Name = "Cue 500, again"}, kSaved)) << "a replace is no new cue";
}

TEST(Library, EnsureFindsOrMakesAnEmptyCue) {
  Library lib;
  ASSERT_TRUE(lib.Put({.Name = "Welcome", .Changes = {.Mute = {"/ch/1"}}}, kSaved));
  auto same = lib.Ensure("WELCOME", kLater);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, lib.Cues[0]);
  // The call was given kLater, so the older stamp shows that finding a cue doesn't write to it.
  EXPECT_EQ(same->Updated, "2026-03-08T08:30:15Z");

  auto made = lib.Ensure(" Prayer ", kLater);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (Cue{.ID = "c2", .Name = "Prayer", .Updated = "2026-03-09T08:30:15Z"}));
  EXPECT_TRUE(made->Changes.Empty());
}

TEST(Library, RemoveTakesTheCueOutOfEveryGroup) {
  Library lib = WithCues({"A", "B", "C"});
  // Set directly because PutGroup refuses a group without cues, and g3 has to start out empty.
  lib.Groups = {{.ID = "g1", .Name = "Only A", .Cues = {"c1"}},
                {.ID = "g2", .Name = "A twice", .Cues = {"c1", "c2", "c1"}},
                {.ID = "g3", .Name = "Empty already"},
                {.ID = "g4", .Name = "C", .Cues = {"c3"}}};
  EXPECT_EQ(lib.Remove("c9"), ErrNoCue);
  // Ids match exactly: the blank is not trimmed away as it would be in a name.
  EXPECT_EQ(lib.Remove(" c1"), ErrNoCue);
  // The argument is a view into the very cue being erased. Remove has to be done with it, or hold
  // a copy, before the erase, or it would look through the groups with text that has been
  // overwritten.
  ASSERT_FALSE(lib.Remove(lib.Cues[0].ID));
  EXPECT_EQ(IDs(lib.Cues), (std::vector<std::string>{"c2", "c3"}));
  // g1 goes because its only cue was taken out, and g3 because it was empty already; g2 loses both
  // its c1 entries and keeps c2.
  ASSERT_EQ(lib.Groups.size(), 2u);
  EXPECT_EQ(lib.Groups[0], (Group{.ID = "g2", .Name = "A twice", .Cues = {"c2"}}));
  EXPECT_EQ(lib.Groups[1].ID, "g4");
}

TEST(Library, Groups) {
  Library lib = WithCues({"A", "B"});
  auto g = lib.PutGroup({.Name = " Opening ", .Cues = {"c1", "c2", "c1"}, .Notes = "the start\r\n"});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Group{.ID = "g1", .Name = "Opening", .Cues = {"c1", "c2", "c1"}, .Notes = "the start"}));

  // One cue that exists, 41 times over, so the count alone is what gets refused, not a missing or
  // repeated cue.
  std::vector<std::string> forty_one(41, "c1");
  struct Case {
    std::string what;
    Group group;
    std::string message;
  };
  const Case cases[] = {
      {"no name", {.Name = "", .Cues = {"c1"}}, "give the group a name, like the song's title"},
      {"a name of two lines", {.Name = "a\tb", .Cues = {"c1"}}, "The group's name must be one line"},
      {"notes too long", {.Name = "X", .Cues = {"c1"}, .Notes = std::string(501, 'x')},
       "The group's notes are too long (501 characters; the most is 500)"},
      {"no cues", {.Name = "X"}, "a group needs at least one cue"},
      {"41 cues", {.Name = "X", .Cues = forty_one}, "a group has at most 40 cues"},
      {"a cue that is not there", {.Name = "X", .Cues = {"c1", "c9"}}, "there's no such cue in the library (c9)"},
      {"a name taken", {.Name = "OPENING", .Cues = {"c1"}}, "there's a cue group with that name already: Opening"},
  };
  // The cases share one library: the taken name needs the "Opening" added above, and the check
  // that nothing changed keeps one case from affecting the next.
  for (const auto& c : cases) {
    const Library before = lib;
    auto got = lib.PutGroup(c.group);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
    EXPECT_EQ(lib, before) << c.what;
  }
  // The message carries the missing id, "(c9)", yet the error still matches ErrNoCue, so callers
  // can test for the kind without reading the text.
  EXPECT_TRUE(base::Is(lib.PutGroup({.Name = "X", .Cues = {"c9"}}).error(), ErrNoCue));
  EXPECT_TRUE(base::Is(lib.PutGroup({.Name = "opening", .Cues = {"c1"}}).error(), ErrGroupNameTaken));

  // A replace keeps the place; its own name in other case is no clash.
  ASSERT_TRUE(lib.PutGroup({.Name = "Closing", .Cues = {"c2"}}));
  auto renamed = lib.PutGroup({.ID = "g1", .Name = "OPENING", .Cues = {"c2"}});
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(Names(lib.Groups), (std::vector<std::string>{"OPENING", "Closing"}));
  // The group is replaced whole: "the start" is gone because the new value gave no notes.
  EXPECT_EQ(lib.Groups[0].Notes, "");

  EXPECT_EQ(lib.RemoveGroup("g9"), ErrNoGroup);
  ASSERT_FALSE(lib.RemoveGroup("g1"));
  EXPECT_EQ(Names(lib.Groups), (std::vector<std::string>{"Closing"}));
  EXPECT_EQ(lib.Cues.size(), 2u);

  Library full = WithCues({"A"});
  for (int i = 1; i <= 100; ++i) full.Groups.push_back({.ID = "g" + std::to_string(i), .Name = "G" + std::to_string(i), .Cues = {"c1"}});
  auto more = full.PutGroup({.Name = "One more", .Cues = {"c1"}});
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().Message(), "the library has 100 groups already: delete one first");
}

TEST(Library, SongWithTheDefaultParts) {
  Library lib;
  auto song = lib.Song(" Amazing Grace ", {}, kSaved);
  ASSERT_TRUE(song) << song.error().Message();
  EXPECT_EQ(*song, (Group{.ID = "g1", .Name = "Amazing Grace", .Cues = {"c1", "c2", "c3", "c4", "c5", "c6"}}));
  EXPECT_EQ(Names(lib.Cues), (std::vector<std::string>{"Amazing Grace: intro", "Amazing Grace: verse 1",
                                                       "Amazing Grace: verse 2", "Amazing Grace: verse 3",
                                                       "Amazing Grace: verse 4", "Amazing Grace: chorus"}));
}

TEST(Library, SongRemadeKeepsItsGroupAndReusesItsCues) {
  Library lib;
  ASSERT_TRUE(lib.Put({.Name = "amazing grace: VERSE 1", .Changes = {.Lead = "/ch/3"}}, kSaved));
  ASSERT_TRUE(lib.Put({.Name = "Old part"}, kSaved));
  // Added directly to get an id, notes and an old cue list that remaking the song has to deal
  // with.
  lib.Groups.push_back({.ID = "g7", .Name = "Amazing grace", .Cues = {"c2"}, .Notes = "in G"});
  // The blank part is skipped, "verse 1" finds c1 in spite of its case and is listed twice, and
  // "bridge" has no cue yet, so it becomes c3.
  auto song = lib.Song("AMAZING GRACE", {"verse 1", "   ", "verse 1", "bridge"}, kSaved);
  ASSERT_TRUE(song) << song.error().Message();
  // The group keeps its id, its own spelling of the title and its notes; only the cue list is new.
  EXPECT_EQ(*song, (Group{.ID = "g7", .Name = "Amazing grace", .Cues = {"c1", "c1", "c3"}, .Notes = "in G"}));
  EXPECT_EQ(lib.Cues[0].Changes.Lead, "/ch/3");
  // A new part cue takes the title as typed in this call, not as the group spells it.
  EXPECT_EQ(lib.Cues[2].Name, "AMAZING GRACE: bridge");
  EXPECT_EQ(lib.Cues[1].Name, "Old part") << "the old list's cues stay";
  EXPECT_EQ(lib.Groups.size(), 1u);
}

TEST(Library, SongRefuses) {
  struct Case {
    std::string what;
    std::string title;
    std::vector<std::string> parts;
    std::string message;
  };
  // Title and part can each be within their limits and still not fit together: 45 characters, 2
  // for ": " and 14 make 61, one over the limit for a cue's name. Blank parts count towards the 40
  // but make no cue, so a list of nothing else fails at the group.
  const Case cases[] = {
      {"no title", "  ", {}, "give the song's title"},
      {"a title of 46 characters", std::string(46, 't'), {}, "The song's title is too long (46 characters; the most is 45)"},
      {"a title of two lines", "Amazing\nGrace", {}, "The song's title must be one line"},
      {"41 parts, blanks counted", "Hymn", std::vector<std::string>(41, ""), "a song has at most 40 parts"},
      {"a part of 15 characters", "Hymn", {"verse 1", "the long bridge"},
       "A part's name is too long (15 characters; the most is 14)"},
      {"a part of two lines", "Hymn", {"verse\n1"}, "A part's name must be one line"},
      {"a joined name too long for a cue", std::string(45, 't'), {std::string(14, 'p')},
       "The cue's name is too long (61 characters; the most is 60)"},
      {"only blank parts", "Hymn", {" ", ""}, "a group needs at least one cue"},
  };
  // Only the message is compared, not the library, since Song may leave part cues behind when it
  // fails.
  for (const auto& c : cases) {
    Library lib;
    auto got = lib.Song(c.title, c.parts, kSaved);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
  }

  Library full = WithCues({"A"});
  for (int i = 1; i <= 100; ++i) full.Groups.push_back({.ID = "g" + std::to_string(i), .Name = "G" + std::to_string(i), .Cues = {"c1"}});
  auto more = full.Song("New song", {}, kSaved);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().Message(), "the library has 100 groups already: delete one first");
  // One cue from the start and six default parts: the group comes after its cues, so its refusal
  // finds them already made.
  EXPECT_EQ(full.Cues.size(), 7u) << "the part cues made before the failure stay; the owner drops its copy";
}

TEST(Library, SearchRanks) {
  Library lib = WithCues({"The Amazing Day", "Amazing Grace: verse 1", "Grace Alone: verse 2", "amazing grace",
                          "Welcome"});
  lib.Cues[4].Notes = "Lights up, greet the room";
  ASSERT_TRUE(lib.PutGroup({.Name = "Amazing Grace", .Cues = {"c2"}, .Notes = "key of D"}));
  ASSERT_TRUE(lib.PutGroup({.Name = "Welcome set", .Cues = {"c5"}}));

  struct Case {
    std::string query;
    std::vector<std::string> groups;
    std::vector<std::string> cues;
  };
  // Names that start with a query word come before names that hold it further on: "grace verse"
  // puts "Grace Alone: verse 2" first. Equal matches go by name ignoring case, not by the order
  // added, so "amazing grace" (c4) precedes "Amazing Grace: verse 1" (c2). A group is also found
  // through the names of its cues, as "verse" shows.
  const Case cases[] = {
      {"amazing", {"Amazing Grace"}, {"amazing grace", "Amazing Grace: verse 1", "The Amazing Day"}},
      {"grace verse", {"Amazing Grace"}, {"Grace Alone: verse 2", "Amazing Grace: verse 1"}},
      {"  AMAZING grace ", {"Amazing Grace"}, {"amazing grace", "Amazing Grace: verse 1"}},
      {"verse", {"Amazing Grace"}, {"Amazing Grace: verse 1", "Grace Alone: verse 2"}},  // by the cue's name
      {"greet", {}, {"Welcome"}},       // a cue by its notes
      {"key", {}, {}},                  // a group's notes are not searched
      {"nothing like it", {}, {}},
      {"", {"Amazing Grace", "Welcome set"},
       {"amazing grace", "Amazing Grace: verse 1", "Grace Alone: verse 2", "The Amazing Day", "Welcome"}},
  };
  for (const auto& c : cases) {
    Found f = lib.Search(c.query, 50);
    EXPECT_EQ(Names(f.Groups), c.groups) << c.query;
    EXPECT_EQ(Names(f.Cues), c.cues) << c.query;
  }
}

TEST(Library, SearchLimitsEachList) {
  Library lib;
  // The zero padding makes name order follow number order, so the 50th result is "Song 50";
  // without it "Song 10" would sort before "Song 2".
  for (int i = 1; i <= 80; ++i) lib.Cues.push_back({.ID = "c" + std::to_string(i), .Name = fmt::format("Song {:02}", i)});
  for (int i = 1; i <= 3; ++i) lib.Groups.push_back({.ID = "g" + std::to_string(i), .Name = fmt::format("Set {}", i), .Cues = {"c1"}});
  // The limit holds for each list by itself: 50 cues and all 3 groups come back, 53 entries in
  // all.
  Found f = lib.Search("song", 50);
  EXPECT_EQ(f.Cues.size(), 50u);
  EXPECT_EQ(f.Groups.size(), 3u);  // found by the name of their cue
  EXPECT_EQ(f.Cues.back().Name, "Song 50");
  EXPECT_EQ(lib.Search("song", 0).Cues.size(), 80u);
  EXPECT_EQ(lib.Search("song", -1).Cues.size(), 80u);
  EXPECT_EQ(lib.Search("", 2).Groups.size(), 2u);
}

TEST(Library, JSON) {
  // Empty lists are still written, as [], while id marks of 0 are left out.
  EXPECT_EQ(base::Json(Library{}).dump(), R"({"cues":[],"groups":[]})");
  EXPECT_EQ(base::Json(Found{}).dump(), R"({"groups":[],"cues":[]})");
  const char* text =
      R"({"cues":[{"id":"c1","name":"Intro","mute":["/ch/5"],"updated":"2026-03-08T08:30:15Z"}],)"
      R"("groups":[{"id":"g1","name":"Opening","cues":["c1","c1"]},{"id":"g2","name":"Close","cues":["c1"],"notes":"last"}]})";
  auto lib = base::DecodeJSON<Library>(text);
  ASSERT_TRUE(lib) << lib.error().Message();
  EXPECT_EQ(lib->Groups[0].Cues, (std::vector<std::string>{"c1", "c1"}));
  // Written back, the text must match byte for byte, which also fixes the order of the keys and
  // the leaving out of empty notes, as in g1. A failure to write gives "", which can't equal the
  // text.
  EXPECT_EQ(base::MarshalJSON(base::Json(*lib)).value_or(""), text);
}

}  // namespace
}  // namespace tovanel::cues
