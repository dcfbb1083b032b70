/*
 * Runs the store's library calls against a real services file and checks three things after each
 * step: the value returned, the error, and what the file holds. Failed calls are mostly tested by
 * keeping the file's text beforehand and comparing it afterwards, since a refused change must
 * write nothing. Ids such as c1 and g1 are predictable because a test starts with an empty store
 * or writes its own file. The last tests cover saves and deletes that carry the version a cue was
 * read at, first one by one and then from two threads at once.
 */
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/listsave.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/store_test.h"

namespace tovanel::serviceplan {
namespace {

using LibraryTest = StoreTest;

// Names in library order, so that one comparison checks both which cues are there and how they are
// ordered.
std::vector<std::string> CueNames(const cues::Library& lib) {
  std::vector<std::string> out;
  for (const auto& c : lib.Cues) out.push_back(c.Name);
  return out;
}

TEST_F(LibraryTest, NoFileIsAnEmptyLibrary) {
  auto [lib, err] = store_.Library();
  ASSERT_FALSE(err);
  EXPECT_EQ(lib, cues::Library{});
  // Reading must not create the file; only a change does.
  EXPECT_FALSE(testkit::Exists(store_.File));
}

// A GO reads only its own cue: as the library holds it, none once deleted.
TEST_F(LibraryTest, OneCueAsTheLibraryHoldsIt) {
  auto [cue, lib, err] = store_.SaveCue({.Name = "Welcome", .Changes = {.Unmute = {"/ch/1"}}});
  ASSERT_FALSE(err) << err.Message();
  // The second cue makes sure the lookup goes by id and does not just return the only cue there
  // is.
  ASSERT_FALSE(std::get<2>(store_.SaveCue({.Name = "Sermon", .Changes = {.Mute = {"/ch/2"}}})));
  auto one = store_.LibraryCue(cue.ID);
  ASSERT_TRUE(one) << one.error().Message();
  // The first check was for an error, this one is for a cue: the result wraps an optional, hence
  // the double dereference below.
  ASSERT_TRUE(*one);
  EXPECT_EQ(**one, cue);
  ASSERT_FALSE(store_.DeleteCue(cue.ID).second);
  auto gone = store_.LibraryCue(cue.ID);
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_FALSE(*gone);
  // An empty id is an ordinary miss, not an error.
  auto none = store_.LibraryCue("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The store has already loaded good data by now, so the error also shows that a later call
  // notices the changed file and does not answer from memory.
  Write("services.json", "{");
  EXPECT_FALSE(store_.LibraryCue("c2")) << "a damaged file is an error, not a missing cue";
}

// A run's words read the cues and groups its steps name, in the library's
// order and each once, with the marks that give the next ids.
TEST_F(LibraryTest, ThePartOfTheLibraryARunNames) {
  // In a fresh store the three cues become c1, c2 and c3, and the two groups below g1 and g2.
  for (const char* name : {"Welcome", "Sermon", "Offering"}) {
    ASSERT_FALSE(std::get<2>(store_.SaveCue({.Name = name, .Changes = {.Mute = {"/ch/2"}}})));
  }
  ASSERT_FALSE(std::get<2>(store_.SaveGroup({.Name = "Opening", .Cues = {"c1"}})));
  ASSERT_FALSE(std::get<2>(store_.SaveGroup({.Name = "Close", .Cues = {"c3"}})));
  // c3 is asked for twice and before c1, and c9 does not exist. The result must still be c1 then
  // c3, which are Welcome and Offering, with no error for c9.
  auto [part, err] = store_.LibraryPart({"c3", "c1", "c3", "c9"}, {"g2"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(CueNames(part), (std::vector<std::string>{"Welcome", "Offering"}));
  ASSERT_EQ(part.Groups.size(), 1u);
  EXPECT_EQ(part.Groups[0].Name, "Close");
  auto [all, all_err] = store_.Library();
  // The part holds two of three cues and one of two groups, yet its marks must equal those of the
  // full library.
  EXPECT_EQ(part.CuesLastID, all.CuesLastID);
  EXPECT_EQ(part.GroupsLastID, all.GroupsLastID);

  Write("services.json", "{");
  EXPECT_TRUE(store_.LibraryPart({"c1"}, {}).second) << "a damaged file is an error, not an empty run";
}

TEST_F(LibraryTest, SaveCue) {
  // The blanks around the name are there to be trimmed: both the returned cue and the file must
  // say Welcome.
  auto [cue, lib, err] = store_.SaveCue({.Name = " Welcome ", .Changes = {.Unmute = {"/ch/1"}}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(cue.ID, "c1");
  EXPECT_EQ(cue.Name, "Welcome");
  EXPECT_EQ(cue.Updated, "2026-10-04T08:15:00Z");
  EXPECT_EQ(lib.Cues, (std::vector<cues::Cue>{cue}));
  // The whole object is compared, so this also fixes that empty fields, such as mute here, are
  // left out of the file.
  EXPECT_EQ(FileJSON()["library"]["cues"][0],
            base::Json::parse(R"({"id":"c1","name":"Welcome","unmute":["/ch/1"],"updated":"2026-10-04T08:15:00Z"})"));

  const std::string before = File();
  // Names are compared without regard to case, so WELCOME clashes with the stored Welcome. With no
  // id given, this is a new cue and not a change to c1.
  auto [none, same, taken] = store_.SaveCue({.Name = "WELCOME"});
  EXPECT_TRUE(base::Is(taken, cues::ErrCueNameTaken));
  EXPECT_EQ(same, lib) << "the library as it was";
  EXPECT_EQ(File(), before) << "nothing written";
}

TEST_F(LibraryTest, AFailingSongLeavesNoCue) {
  // The first four parts are acceptable and only the fifth is refused, at 19 characters against a
  // limit of 14. The failure therefore comes after there was something to undo.
  auto [group, lib, err] = store_.SaveSong("Amazing Grace", {"intro", "verse 1", "verse 2", "verse 3", "a far too long part"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "A part's name is too long (19 characters; the most is 14)");
  EXPECT_TRUE(lib.Cues.empty());
  EXPECT_FALSE(testkit::Exists(store_.File));

  auto [song, lib2, err2] = store_.SaveSong("Amazing Grace", {"intro", "verse 1"});
  ASSERT_FALSE(err2) << err2.Message();
  // Numbering starts at c1, so the failed attempt used up no ids.
  EXPECT_EQ(song.Cues, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(CueNames(lib2), (std::vector<std::string>{"Amazing Grace: intro", "Amazing Grace: verse 1"}));
}

TEST_F(LibraryTest, GroupsComeAndGo) {
  ASSERT_FALSE(std::get<2>(store_.SaveCue({.Name = "Welcome"})));
  auto [group, lib, err] = store_.SaveGroup({.Name = "Opening", .Cues = {"c1"}});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(group.ID, "g1");
  // A group without cues is refused, with a message a user can read.
  EXPECT_EQ(std::get<2>(store_.SaveGroup({.Name = "Empty"})).Message(), "a group needs at least one cue");

  auto [after, err2] = store_.DeleteGroup("g1");
  ASSERT_FALSE(err2);
  EXPECT_TRUE(after.Groups.empty());
  EXPECT_EQ(CueNames(after), (std::vector<std::string>{"Welcome"})) << "its cues stay";

  // g1 is already gone, so deleting it again must give ErrNoGroup and leave the file's text as it
  // was.
  const std::string before = File();
  EXPECT_TRUE(base::Is(store_.DeleteGroup("g1").second, cues::ErrNoGroup));
  EXPECT_EQ(File(), before);
}

// A cue deleted from the library leaves every timeline that ran it: the
// points and items keep their names, groups and runs, and no service counts
// as changed.
TEST_F(LibraryTest, DeleteCueClearsItsReferences) {
  // c1 is named in each place a delete has to reach: a point, two items of that point, an item in
  // a profile, and two groups. c2 stands beside it to show that other references survive.
  Write("services.json", R"({
    "services": [{"id": "2026-10-04", "date": "2026-10-04", "rev": 5, "updated": "2026-10-01T10:00:00Z",
                  "timeline": [{"id": "p1", "time": "10:00", "name": "Start", "kind": "start", "cue": "c1",
                                "items": [{"id": "i1", "name": "Walk in", "cue": "c1", "group": "g1", "run": "r1"},
                                          {"id": "i2", "name": "Other", "cue": "c2"},
                                          {"id": "i3", "name": "Walk in again", "cue": "c1"}]}]}],
    "profiles": [{"id": "sunday", "name": "Sunday",
                  "timeline": [{"id": "p1", "time": "10:00", "name": "Start", "items": [{"id": "i1", "name": "Walk in", "cue": "c1"}]}]}],
    "library": {"cues": [{"id": "c1", "name": "Walk in"}, {"id": "c2", "name": "Other"}],
                "groups": [{"id": "g1", "name": "Entrance", "cues": ["c1"]}, {"id": "g2", "name": "Both", "cues": ["c1", "c2"]}]}
  })");
  auto [lib, err] = store_.DeleteCue("c1");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(CueNames(lib), (std::vector<std::string>{"Other"}));
  // g1 held only c1 and disappears; g2 held c1 and c2 and stays with c2.
  ASSERT_EQ(lib.Groups.size(), 1u) << "a group left empty goes";
  EXPECT_EQ(lib.Groups[0].Cues, (std::vector<std::string>{"c2"}));

  const base::Json j = FileJSON();
  const base::Json& point = j["services"][0]["timeline"][0];
  EXPECT_FALSE(point.contains("cue"));
  // The item keeps group g1 even though that group has just left the library, because only the cue
  // reference is cleared.
  EXPECT_EQ(point["items"][0], base::Json::parse(R"({"id":"i1","name":"Walk in","group":"g1","run":"r1"})"));
  EXPECT_EQ(point["items"][1]["cue"], "c2");
  EXPECT_FALSE(point["items"][2].contains("cue"));
  EXPECT_FALSE(j["profiles"][0]["timeline"][0]["items"][0].contains("cue"));
  // The timeline did change in the file, but rev must stay at 5 and updated at its old time.
  EXPECT_EQ(j["services"][0]["rev"], 5);
  EXPECT_EQ(j["services"][0]["updated"], "2026-10-01T10:00:00Z");

  const std::string before = File();
  // The second delete finds no cue. It must return the same library as the first one did and write
  // nothing.
  auto [same, none] = store_.DeleteCue("c1");
  EXPECT_EQ(none, cues::ErrNoCue);
  EXPECT_EQ(same, lib);
  EXPECT_EQ(File(), before);
}

TEST_F(LibraryTest, AnEditIsKeptOnlyWhenItSucceeds) {
  ASSERT_FALSE(std::get<2>(store_.SaveCue({.Name = "Welcome"})));
  const std::string before = File();
  const base::Error no = base::NewError("no");
  auto [lib, err] = store_.EditLibrary([&](cues::Library& work, base::Time) {
    // The callback empties its copy before it fails, so the stored cue survives only if the edit
    // really worked on a copy.
    work.Cues.clear();
    return no;
  });
  EXPECT_EQ(err, no);
  EXPECT_EQ(CueNames(lib), (std::vector<std::string>{"Welcome"}));
  EXPECT_EQ(File(), before);

  // From here on writing the file fails, while the edit itself succeeds. That separates a refused
  // edit, which is dropped, from an unwritten one, which is kept.
  Block();
  auto [kept, write_err] = store_.EditLibrary([](cues::Library& work, base::Time now) {
    work.Cues[0].Notes = "Lights up";
    work.Cues[0].Updated = now.UTC().FormatRFC3339();
    return base::Error{};
  });
  EXPECT_TRUE(write_err);
  EXPECT_EQ(kept.Cues[0].Notes, "Lights up");
  EXPECT_EQ(File(), before);
  // A fresh read, not the returned copy, shows that the store itself holds the new notes although
  // the file does not.
  EXPECT_EQ(store_.Library().first.Cues[0].Notes, "Lights up") << "kept in memory";
}

TEST_F(LibraryTest, NamesOfferedWhileTyping) {
  // The data mixes the cases that matter: names with outer blanks, a name of blanks only, names
  // that differ only in case, two services listed newest first, and a profile.
  Write("services.json", R"({
    "services": [
      {"id": "b", "date": "2026-10-11", "timeline": [{"time": "10:00", "name": "Sermon", "items": [{"name": "Newer item"}]}]},
      {"id": "a", "date": "2026-10-04", "timeline": [{"time": "09:00", "name": " Doors ", "items": [{"name": "Older item"}, {"name": "welcome"}]},
                                                     {"time": "10:00", "name": "sermon"}]}],
    "profiles": [{"id": "t", "name": "Template", "timeline": [{"time": "10:00", "name": "Not offered"}]}],
    "library": {"cues": [{"id": "c1", "name": "Welcome"}, {"id": "c2", "name": "   "}, {"id": "c3", "name": "Opening song"}],
                "groups": [{"id": "g1", "name": " Opening  ", "cues": ["c1"]}]}
  })");
  auto v = store_.View();
  ASSERT_TRUE(v) << v.error().Message();
  // Group names come first, then cues, then items, then points. The blank cue name is skipped,
  // welcome is covered by the cue Welcome, and Sermon and sermon leave one entry. The profile's
  // point is not offered at all.
  EXPECT_EQ(v->Names, (std::vector<std::string>{"Opening", "Welcome", "Opening song", "Newer item", "Older item", "Doors",
                                                "sermon"}));
}

TEST_F(LibraryTest, AtMost400Names) {
  base::Json file = {{"library", {{"cues", base::Json::array()}}}};
  // 450 cues with different names, so that the limit and not the removal of repeats shortens the
  // list.
  for (int i = 1; i <= 450; ++i) file["library"]["cues"].push_back({{"id", fmt::format("c{}", i)}, {"name", fmt::format("Cue {}", i)}});
  Write("services.json", file.dump());
  auto v = store_.View();
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Names.size(), 400u);
  EXPECT_EQ(v->Names.front(), "Cue 1");
  // The list is cut at its end: the first 400 names stay in order, and Cue 401 to Cue 450 are left
  // out.
  EXPECT_EQ(v->Names.back(), "Cue 400");
  // The limit applies to the offered names only; the library in the same view is complete.
  EXPECT_EQ(v->Library.Cues.size(), 450u);
}

}  // namespace
}  // namespace tovanel::serviceplan

namespace tovanel::serviceplan {
namespace {

// A cue saved or deleted with the version it was read at: the file shows
// whether it was written.
TEST_F(LibraryTest, CueSavesAndDeletesAtTheVersionRead) {
  enum Op { kSave, kDelete };
  struct Case {
    std::string name;
    Op op;
    // Has no effect when none is set, since the version is then cleared.
    bool current;  // the version sent is the cue's as stored
    bool none;     // no version sent
    bool written;
  };
  for (const Case& c : std::vector<Case>{{"save, version read", kSave, true, false, true},
                                         {"save, no version", kSave, false, true, true},
                                         {"save, older read", kSave, false, false, false},
                                         {"delete, version read", kDelete, true, false, true},
                                         {"delete, no version", kDelete, false, true, true},
                                         {"delete, older read", kDelete, false, false, false}}) {
    // Each case needs an empty store. A cue left by the case before, as after a refused save,
    // would make the name Welcome taken.
    Replace("{}");
    auto [made, lib, err] = store_.SaveCue({.Name = "Welcome", .Changes = {.Unmute = {"/ch/1"}}});
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    cues::Cue older = made;
    // This copy differs from the stored cue in one channel only, with the same id and the same
    // updated time. Its version must differ all the same, so the version has to follow the
    // content.
    older.Changes.Unmute = {"/ch/9"};
    std::optional<std::string> version = CueVersion(c.current ? made : older);
    if (c.none) version.reset();
    // Taken after the cue was made, so any later difference comes from the save or delete under
    // test.
    const std::string was = File();
    cues::Cue edit = made;
    edit.Changes.Unmute = {"/ch/2"};
    base::Error got = c.op == kSave ? std::get<2>(store_.SaveCueAt(edit, version))
                                    : store_.DeleteCueAt(made.ID, version).second;
    if (c.written) {
      EXPECT_FALSE(got) << c.name << ": " << got.Message();
      EXPECT_NE(File(), was) << c.name;
      continue;
    }
    EXPECT_TRUE(base::Is(got, ErrCueStale)) << c.name << ": " << got.Message();
    const base::StaleSave* stale = base::As<base::StaleSave>(got);
    ASSERT_NE(stale, nullptr) << c.name;
    // The error carries the version of the cue as stored now, which a caller can compare with the
    // one it sent.
    EXPECT_EQ(stale->Now, CueVersion(made)) << c.name;
    EXPECT_EQ(File(), was) << c.name;
  }
}

TEST_F(LibraryTest, ASaveAndADeleteAtOneVersionOneLands) {
  auto [made, lib, err] = store_.SaveCue({.Name = "Welcome", .Changes = {.Unmute = {"/ch/1"}}});
  ASSERT_FALSE(err) << err.Message();
  // Both threads send this same version. Whichever comes second finds the cue either changed or
  // gone, and both count as stale.
  const std::string read = CueVersion(made);
  cues::Cue edit = made;
  edit.Changes.Unmute = {"/ch/2"};
  base::Error saved, deleted;
  {
    // The latch holds both threads until each has arrived, so that the two calls really compete
    // and do not run in the order the threads were started.
    std::latch start(2);
    std::jthread save([&] {
      start.arrive_and_wait();
      saved = std::get<2>(store_.SaveCueAt(edit, read));
    });
    std::jthread del([&] {
      start.arrive_and_wait();
      deleted = store_.DeleteCueAt(made.ID, read).second;
    });
  }
  // Exactly one of the two must fail; both failing or both succeeding breaks the test.
  ASSERT_NE(static_cast<bool>(saved), static_cast<bool>(deleted)) << saved.Message() << deleted.Message();
  EXPECT_TRUE(base::Is(saved ? saved : deleted, ErrCueStale));
  const base::Json cues = FileJSON()["library"]["cues"];
  // The file must agree with the winner: if the save was refused the delete landed and no cue is
  // left, otherwise the one saved cue is there.
  EXPECT_EQ(cues.size(), saved ? 0u : 1u) << cues.dump();
}

}  // namespace
}  // namespace tovanel::serviceplan
