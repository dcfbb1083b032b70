/*
 * Exercises the planning store and its file helpers against real files in a temporary folder. The
 * Names tests touch no disk: they check slugs, IDs, paths, identity strings, titles and the device
 * list as pure functions. The StoreTest cases write JSON or YAML first, call one store method or
 * helper, then read the files back, so both the returned value and the bytes on disk are pinned.
 * Calls that return an error are checked with EXPECT_FALSE, because an error converts to true when
 * it is set.
 */
#include "internal/planning/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/json.h"
#include "internal/planning/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::planning {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testkit::Exists;

// Runs of other characters collapse to one dash, and dashes at either end go, so "--a--b--" gives
// "a-b". The length limit is 48: 47 letters, a dash and "b" make 49, the cut leaves a dash at the
// end, and dropping it gives 47.
TEST(Names, Slug) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"  Spring Gala 2026!  ", "spring-gala-2026"},       {"Café Bleu", "caf-bleu"}, {"!!!", ""}, {"--a--b--", "a-b"},
      {std::string(47, 'a') + " b", std::string(47, 'a')},  // cut at 48 leaves a "-"
      {std::string(60, 'x'), std::string(48, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Slug(c.name), c.want) << c.name;
    // "!!!" has nothing to keep and gives "", which is no valid ID, so the check covers non-empty
    // slugs.
    if (!c.want.empty()) {
      EXPECT_TRUE(IsID(c.want));
    }
  }
}

TEST(Names, IdsFromOutsideAreCheckedBeforeAnyPath) {
  Store store("/planning");
  // The list holds a wrong case, a leading dash, characters that would alter a path, the empty
  // string and one character too many. 82 characters are refused here and 81 pass below, which
  // pins the limit from both sides. ProfileDir applies the same rule with its own wording.
  for (std::string bad : std::vector<std::string>{"Upper", "-lead", "a/b", "a.b", "..", "", std::string(82, 'a')}) {
    auto d = store.ShowDir(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_TRUE(base::Is(d.error(), ErrNotFound));
    EXPECT_EQ(d.error().Message(), "show " + base::Quote(bad) + ": not found");
    EXPECT_EQ(store.ProfileDir(bad).error().Message(), "rig profile " + base::Quote(bad) + ": not found");
  }
  // A dash may end an ID although it may not start one.
  EXPECT_EQ(*store.ShowDir("template-"), "/planning/shows/template-");
  EXPECT_EQ(*store.ShowDir(std::string(81, 'a')), "/planning/shows/" + std::string(81, 'a'));
  EXPECT_EQ(*store.DataDir("x"), "/planning/shows/x/data");
}

// The fields go by position: the third is the console, the fourth the model and the sixth the
// firmware. A string with too few fields gives empty parts instead of failing.
TEST(Names, IdentityParts) {
  auto f = IdentityParts("WING,127.0.0.1,Main,wing-rack,VIRTUAL,3.1-0");
  EXPECT_EQ(f.Model, "wing-rack");
  EXPECT_EQ(f.Console, "Main");
  EXPECT_EQ(f.Firmware, "3.1-0");
  f = IdentityParts("WING,x");
  EXPECT_EQ(f.Model + f.Console + f.Firmware, "");
  EXPECT_EQ(Identity("Main", "wing", "3.0"), "WING,127.0.0.1,Main,wing,VIRTUAL,3.0");
}

TEST(Names, Title) {
  Show s{.Name = "Youth night", .Template = true};
  EXPECT_EQ(s.Title(), "Youth night (template)");
  // Assigning a whole new Show also drops the Template flag, so the suffix is gone from the next
  // title.
  s = Show{.Name = "Gala", .Date = "2026-10-04"};
  EXPECT_EQ(s.Title(), "Sun Oct 4 \u00b7 Gala");
  // A date that does not parse is left out of the title, together with its separator.
  s.Date = "someday";
  EXPECT_EQ(s.Title(), "Gala");
}

TEST(Names, DevicesOfASnapshot) {
  wingsim::Snapshot snap;
  // The port letter comes from the middle of the path. The device name is trimmed, and port B,
  // with "-" for a device, gives no entry.
  snap.Leaves["/$stat/A/dev"] = wingsim::Reply{"s", {std::string(" SD16 ")}};
  snap.Leaves["/$stat/A/stat"] = wingsim::Reply{"s", {std::string("OK")}};
  snap.Leaves["/$stat/B/dev"] = wingsim::Reply{"s", {std::string("-")}};
  EXPECT_THAT(Devices(snap), ElementsAre(Device{"A", "SD16", "OK"}));
  EXPECT_TRUE(Devices(wingsim::Snapshot{}).empty());
}

class StoreTest : public testkit::TempDirTest {
 protected:
  // Built after the fixture's dir, which the base class holds, so the path is ready here.
  Store store{dir + "/planning"};
};

TEST_F(StoreTest, StateMigratesTheOlderForm) {
  // In the second case x is both in sessions and in the older open field: the entry already there
  // keeps its time of October 1 and no second one is added. A since without open, or text that is
  // not JSON, gives no sessions and leaves the file as it was.
  struct Case {
    std::string file;
    std::vector<OpenSession> want;
    bool rewritten;
  } cases[] = {
      {R"({"open":"x","since":"2026-10-04T18:00:00Z"})", {{"x", base::Time::Date(2026, 10, 4, 18, 0, 0, 0)}}, true},
      {R"({"sessions":[{"id":"x","since":"2026-10-01T10:00:00Z"}],"open":"x","since":"2026-10-04T18:00:00Z"})",
       {{"x", base::Time::Date(2026, 10, 1, 10, 0, 0, 0)}},
       true},
      {R"({"since":"2026-10-04T18:00:00Z"})", {}, false},
      {"not json", {}, false},
  };
  for (const auto& c : cases) {
    const std::string path = Write("planning/state.json", c.file);
    // One store serves every case, so State() has to read the file again each time. It also writes
    // the new form back, which is why the file is read only afterwards.
    State st = store.State();
    EXPECT_EQ(st.Sessions, c.want) << c.file;
    EXPECT_TRUE(st.Open.empty());
    EXPECT_TRUE(st.Since.IsZero());
    std::string after = Read("planning/state.json");
    if (c.rewritten) {
      EXPECT_THAT(after, Not(HasSubstr("\"open\""))) << after;
      EXPECT_THAT(after, HasSubstr("\"sessions\": [")) << after;
    } else {
      EXPECT_EQ(after, c.file);
    }
  }
  // An open show without a time gets the current one.
  Write("planning/state.json", R"({"open":"y"})");
  State st = store.State();
  ASSERT_EQ(st.Sessions.size(), 1u);
  EXPECT_FALSE(st.Sessions[0].Since.IsZero());
}

TEST_F(StoreTest, ChangeStateWritesTheRecordInKeyOrder) {
  // The callback changes the state in place, and the store writes the result. The 500 nanoseconds
  // come out as .0000005, with the trailing zeros dropped.
  ASSERT_FALSE(store.ChangeState([](State& st) {
    st.Sessions.push_back({"a", base::Time::Date(2026, 10, 4, 18, 0, 0, 500)});
    st.Closed = "b";
  }));
  EXPECT_EQ(Read("planning/state.json"),
            "{\n  \"sessions\": [\n    {\n      \"id\": \"a\",\n      \"since\": \"2026-10-04T18:00:00.0000005Z\"\n"
            "    }\n  ],\n  \"closed\": \"b\"\n}\n");
  EXPECT_EQ(Mode(Path("planning/state.json")), 0640u);
  EXPECT_EQ(Mode(Path("planning")), 0750u);
}

TEST_F(StoreTest, ListingLeavesOutWhatDoesNotReadAndSorts) {
  // With no profiles folder yet, the listing is empty and not an error.
  auto none = store.Profiles();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  Write("planning/shows/b/show.json", R"({"id":"b","name":"b","date":"2026-10-04"})");
  Write("planning/shows/a/show.json", R"({"id":"a","name":"A","date":"2026-10-04"})");
  Write("planning/shows/c/show.json", R"({"id":"c","name":"c","date":"2026-09-30"})");
  // Four entries must not show up: JSON that does not parse, a folder whose name has a dot and so
  // is no ID, a plain file, and a folder without show.json. Were c.new listed, c would appear
  // twice.
  Write("planning/shows/broken/show.json", "{");
  Write("planning/shows/c.new/show.json", R"({"id":"c","name":"c","date":"2026-09-30"})");
  Write("planning/shows/stray", "x");
  std::filesystem::create_directories(Path("planning/shows/empty"));
  auto shows = store.Shows();
  ASSERT_TRUE(shows);
  std::vector<std::string> ids;
  for (const auto& s : *shows) ids.push_back(s.ID);
  // The earlier date puts c first; a and b share a date, and a comes before b.
  EXPECT_THAT(ids, ElementsAre("c", "a", "b"));
  Write("planning/profiles/z/profile.json", R"({"id":"z","name":"zed"})");
  Write("planning/profiles/y/profile.json", R"({"id":"y","name":"Alpha"})");
  auto profiles = store.Profiles();
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_EQ((*profiles)[0].ID, "y");
}

TEST_F(StoreTest, ReadUpdateAndDelete) {
  EXPECT_TRUE(base::Is(store.Show("nope").error(), ErrNotFound));
  Write("planning/shows/s/show.json", R"({"id":"s","name":"S","date":"2026-10-04","extra":1})");
  // UpdateShow hands back the changed show along with the error, and has already written it to
  // disk.
  auto [s, err] = store.UpdateShow("s", [](Show& sh) { sh.Band = "bands/x.yaml"; });
  ASSERT_FALSE(err);
  EXPECT_EQ(s.Band, "bands/x.yaml");
  // Never saved: the zero time is written, not left out.
  EXPECT_THAT(Read("planning/shows/s/show.json"), HasSubstr("\"saved\": \"0001-01-01T00:00:00Z\""));

  // A folder without show.json is not a show and stays.
  std::filesystem::create_directories(Path("planning/shows/bare"));
  EXPECT_TRUE(base::Is(store.DeleteShow("bare"), ErrNotFound));
  EXPECT_TRUE(Exists(Path("planning/shows/bare")));
  EXPECT_FALSE(store.DeleteShow("s"));
  EXPECT_FALSE(Exists(Path("planning/shows/s")));
  EXPECT_TRUE(base::Is(store.DeleteProfile("gone"), ErrNotFound));
}

TEST_F(StoreTest, CopyTreeSkipsTopNamesAndLinks) {
  // A missing source counts as nothing to copy: no error, and no target folder.
  EXPECT_FALSE(CopyTree(Path("missing"), Path("out"), {}));
  EXPECT_FALSE(Exists(Path("out")));

  Write("src/journal.jsonl", "j");
  Write("src/backups/b.json", "b");
  // Skipped names count at the top level alone, so this deeper backups folder has to be copied
  // while src/backups is not.
  Write("src/bands/backups/keep.yaml", "k");
  Write("src/venues.json", "v");
  ASSERT_EQ(::symlink("/etc/hostname", Path("src/link").c_str()), 0);
  // Opening a pipe that has no writer would block, so the copy must look at the type of an entry
  // before opening it.
  ASSERT_EQ(::mkfifo(Path("src/pipe").c_str(), 0600), 0);
  ASSERT_FALSE(CopyTree(Path("src"), Path("out"), kSkipOnCopy));
  EXPECT_FALSE(Exists(Path("out/journal.jsonl")));
  EXPECT_FALSE(Exists(Path("out/backups")));
  EXPECT_EQ(Read("out/bands/backups/keep.yaml"), "k");
  EXPECT_EQ(Read("out/venues.json"), "v");
  EXPECT_FALSE(Exists(Path("out/link")));
  EXPECT_FALSE(Exists(Path("out/pipe")));
  EXPECT_EQ(Mode(Path("out/venues.json")), 0640u);
  EXPECT_EQ(Mode(Path("out/bands")), 0750u);
}

// The sources add up over all musicians and the playback block: 2 + 1 + 3 + 1 + 2 = 9. One of the
// four musicians counts as a person; the others include an entry without a role, a choir role and
// a playback role.
TEST_F(StoreTest, CountsOfCopiedFiles) {
  const std::string band = Write("rock.yaml", R"(band: The Rocks
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Sources without a person
    sources: [{name: Room L}, {name: Room R}]
  - name: Mary
    role: Choir alto
    sources: [{name: Alto}]
  - name: Tracks
    role: playback
    sources: [{name: T1}, {name: T2}, {name: T3}]
  - name: Bo
    role: Bass
    sources: [{name: Bass DI}]
playback:
  sources: [{name: Click}, {name: Cue}]
)");
  BandCount c = BandCounts(band);
  EXPECT_EQ(c.Name, "The Rocks");
  EXPECT_EQ(c.People, 1);
  EXPECT_EQ(c.Sources, 9);
  EXPECT_EQ(BandCounts(Path("none.yaml")).Name, "");

  // All three venues count as places, but the null and the absent floorplan add no drops, so the
  // total is 3 + 0 + 0.
  Write("venues.json", R"({"venues":[{"floorplan":{"drops":[1,2,3]}},{"floorplan":null},{}]})");
  FloorplanCount f = FloorplanCounts(Path("venues.json"));
  EXPECT_EQ(f.Places, 3);
  EXPECT_EQ(f.Drops, 3);
  EXPECT_EQ(FloorplanCounts(Path("nothing.json")).Places, 0);

  // With no people to keep, KeepPeople succeeds and writes no file.
  Write("data/services.json", R"({"services":[],"people":{}})");
  EXPECT_FALSE(KeepPeople(Path("data"), Path("people.json")));
  EXPECT_FALSE(Exists(Path("people.json")));
  // The services are left behind, and the keys come out sorted, with bass ahead of vocals although
  // it was written second.
  Write("data/services.json", R"({"services":[],"people":{"vocals":["Ann"],"bass":["Bo"]}})");
  EXPECT_FALSE(KeepPeople(Path("data"), Path("people.json")));
  EXPECT_EQ(
      Read("people.json"),
      "{\n  \"people\": {\n    \"bass\": [\n      \"Bo\"\n    ],\n    \"vocals\": [\n      \"Ann\"\n    ]\n  }\n}\n");
}

}  // namespace
}  // namespace tovanel::planning
