// Making rig profiles and shows: folder contents, ids, dates, copy rules and
// the mends of the final move and the id search.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "internal/base/clock.h"
#include "internal/planning/files.h"
#include "internal/planning/store.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::planning {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testkit::Exists;

// Runs a real Store on files in a temporary folder and checks both what its calls return and what
// they leave on disk. The snapshot built here plays the console: tests save it as a rig profile,
// either with mainHall's data folder or bare through SaveProfile, and CreateShow then makes a show
// from that profile or from an earlier show. A show names its profile by id, so the show tests
// save a profile first. A fixed clock and the replaceable Rename make template dates and a failed
// move repeatable.
wingsim::Snapshot smallSnapshot() {
  wingsim::Snapshot s;
  s.Identity = "WING,10.0.0.2,FOH,wing-rack,S123,3.1-0";
  s.Nodes["/"] = {"ch"};
  s.Leaves["/ch/1/name"] = wingsim::Reply{"s", {std::string("Kick")}};
  return s;
}

// At 21:05 local the UTC date is already the next day in zones three or more hours behind UTC, so
// a template dated in UTC would show 2026-03-08 there.
class CreateTest : public testkit::TempDirTest {
 protected:
  // A local evening: a new template takes today's date where the engine is.
  base::FakeClock clock{base::Time::Date(2026, 3, 7, 21, 5, 0, 0, base::Zone::Local())};
  // Declared after clock because it keeps a pointer to it: members are built in order and
  // destroyed in reverse.
  Store store{dir + "/planning", &clock};

  // A profile with a band, venues and people, made from a data folder.
  Profile mainHall() {
    // One venue with two drops, which the profile must count as Places 1 and Drops 2.
    Write("engine/venues.json", R"({"venues":[{"floorplan":{"drops":[{},{}]}}]})");
    Write("engine/floorplans/p.jpg", "jpg");
    Write("engine/services.json", R"({"people":{"vocals":["Ann"]},"services":[1]})");
    const std::string band =
        Write("engine/rock.yaml", "band: Rock\nstage: {width_m: 6, depth_m: 4}\nmusicians: [{name: Ana}]\n");
    // The spaces around the name must be trimmed before it is kept: Name becomes "Main Hall" and
    // the id "main-hall".
    auto p = store.SaveProfileFrom("  Main Hall ", "captured", smallSnapshot(), Path("engine"), band);
    EXPECT_TRUE(p) << p.error().Message();
    // ASSERT can't be used in a function that returns a value, so a failed save is reported above
    // and the caller goes on with an empty Profile.
    return p ? *p : Profile{};
  }
};

TEST_F(CreateTest, ProfileFromADataFolder) {
  Profile p = mainHall();
  EXPECT_EQ(p.ID, "main-hall");
  EXPECT_EQ(p.Name, "Main Hall");
  EXPECT_EQ(p.Model, "wing-rack");
  EXPECT_EQ(p.Console, "FOH");
  EXPECT_EQ(p.Places, 1);
  EXPECT_EQ(p.Drops, 2);
  EXPECT_EQ(p.Band, "rock.yaml");
  EXPECT_EQ(p.BandName, "Rock");
  EXPECT_EQ(p.People, 1);
  EXPECT_EQ(Read("planning/profiles/main-hall/venue/floorplans/p.jpg"), "jpg");
  EXPECT_THAT(Read("planning/profiles/main-hall/people.json"), HasSubstr("\"vocals\""));
  EXPECT_TRUE(Exists(Path("planning/profiles/main-hall/band/rock.yaml")));
  EXPECT_TRUE(Exists(Path("planning/profiles/main-hall/console.json.gz")));
  // The profile is put together under the .new name and moved into place, so a finished save
  // leaves none behind.
  EXPECT_FALSE(Exists(Path("planning/profiles/main-hall.new")));
  // The profile's files are the engine's, whatever the copied ones were.
  for (const auto& e : std::filesystem::recursive_directory_iterator(Path("planning/profiles/main-hall"))) {
    // Folders need execute bits, so the modes below hold for regular files alone.
    if (!e.is_regular_file()) continue;
    EXPECT_THAT(Mode(e.path().string()), ::testing::AnyOf(0600u, 0640u)) << e.path();
  }
  // Loading the file back proves the console state survives writing and compression unchanged, not
  // just that a file exists.
  auto loaded = wingsim::Load(Path("planning/profiles/main-hall/console.json.gz"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, smallSnapshot());
}

TEST_F(CreateTest, StockLikeProfileHasNoSetUpFiles) {
  auto p = store.SaveProfile("Studio", "stock", smallSnapshot());
  ASSERT_TRUE(p);
  std::string json = Read("planning/profiles/studio/profile.json");
  EXPECT_THAT(json, HasSubstr("\"aes50\": []"));
  EXPECT_THAT(json, HasSubstr("\"places\": 0"));
  EXPECT_THAT(json, HasSubstr("\"drops\": 0"));
  // Unset band, people and sources leave their keys out altogether, unlike aes50, places and
  // drops, which are written even when empty or zero.
  for (const char* key : {"\"band\"", "\"band_name\"", "\"people\"", "\"sources\""}) {
    EXPECT_THAT(json, Not(HasSubstr(key)));
  }
  // is_empty throws on a missing path, so this also requires the venue folder to be made when
  // there is nothing to put in it.
  EXPECT_TRUE(std::filesystem::is_empty(Path("planning/profiles/studio/venue")));
  // A profile's id comes from its name alone, and "!!!" leaves nothing to build one from. Shows
  // accept the same name, since their id also has a date or "template-" in front.
  EXPECT_EQ(store.SaveProfile("!!!", "stock", smallSnapshot()).error().Message(),
            "give the rig profile a name, like the venue's");
  // A name that would show other than it reads, or not at all: refused,
  // nothing kept.
  const std::pair<std::string, std::string> refused[] = {
      {std::string("Main\0Hall", 9), "the rig profile's name can't hold a control character (U+0000): type it without it"},
      {"Main Hall \u2067",
       "the rig profile's name can't hold a mark that turns the writing direction (U+2067): type it without it"},
  };
  // The first name is given its length, 9, because a plain literal would end at the zero byte and
  // arrive as a valid "Main".
  for (const auto& [name, want] : refused) {
    auto p = store.SaveProfile(name, "stock", smallSnapshot());
    ASSERT_FALSE(p) << want;
    EXPECT_EQ(p.error().Message(), want);
  }
  EXPECT_FALSE(Exists(Path("planning/profiles/main-hall")));
}

TEST_F(CreateTest, SavingANameAgainReplacesTheProfileWhole) {
  mainHall();
  // The lower-case name gives the same id, main-hall, so this save lands on the first profile. It
  // brings no data folder, so a band or floor plan still there would be a leftover.
  ASSERT_TRUE(store.SaveProfile("main hall", "stock", smallSnapshot()));
  EXPECT_FALSE(Exists(Path("planning/profiles/main-hall/band")));
  EXPECT_FALSE(Exists(Path("planning/profiles/main-hall/venue/floorplans")));
}

TEST_F(CreateTest, AFailedMoveKeepsTheOldProfile) {
  mainHall();
  // Replaced only after mainHall, whose own save needs a working move. From here on each move
  // fails, the first one included.
  store.Rename = [](const std::string&, const std::string&) { return base::NewError("disk gone"); };
  auto p = store.SaveProfile("Main Hall", "stock", smallSnapshot());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "disk gone");
  EXPECT_TRUE(Exists(Path("planning/profiles/main-hall/band/rock.yaml")));
  EXPECT_FALSE(Exists(Path("planning/profiles/main-hall.new")));
  // After the failure the old profile must stand under its own name, with neither the half-made
  // .new folder nor a set-aside .old one beside it.
  EXPECT_FALSE(Exists(Path("planning/profiles/main-hall.old")));
}

TEST_F(CreateTest, TwoSavesOfOneIdDoNotShareTheirFolder) {
  std::vector<std::jthread> saves;
  std::atomic<int> failed{0};
  for (int i = 0; i < 4; ++i) {
    saves.emplace_back([&] {
      if (!store.SaveProfile("Main Hall", "stock", smallSnapshot())) ++failed;
    });
  }
  // Destroying a jthread joins it, so the four saves are over before the count and folders are
  // read. It must stay explicit: failed is declared after saves and would otherwise be destroyed
  // while threads may still use it.
  saves.clear();
  EXPECT_EQ(failed, 0);
  auto profiles = store.Profiles();
  ASSERT_TRUE(profiles);
  // Four saves of one name must end as one profile, with no working folder listed as another.
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_TRUE(Exists(Path("planning/profiles/main-hall/console.json.gz")));
}

TEST_F(CreateTest, ShowIds) {
  mainHall();
  struct Case {
    NewShow req;
    std::string want;
  } cases[] = {
      {{"Spring Gala", "2026-10-04", "profile", "main-hall"}, "2026-10-04-spring-gala"},
      {{"Spring Gala", "2026-10-04", "profile", "main-hall"}, "2026-10-04-spring-gala-2"},
      {{" Spring Gala ", "2026-10-04", "profile", "main-hall"}, "2026-10-04-spring-gala-3"},
      {{"Youth night", "", "profile", "main-hall", true}, "template-youth-night"},
      {{"Youth night", "", "profile", "main-hall", true}, "template-youth-night-2"},
      {{"!!!", "2026-10-04", "profile", "main-hall"}, "2026-10-04-"},
      {{"!!!", "", "profile", "main-hall", true}, "template-"},
      {{"!!!", "", "profile", "main-hall", true}, "template--2"},
  };
  // The order matters, as each show stays on disk and takes its id from later cases. The third
  // name is trimmed to "Spring Gala", finds the plain id and -2 taken, and gets -3. An empty name
  // part still counts up: "template-", then "template--2".
  for (const auto& c : cases) {
    auto s = store.CreateShow(c.req);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->ID, c.want);
  }
  auto t = store.Show("template-youth-night");
  ASSERT_TRUE(t);
  // The request had no date, so this one comes from the fixture's clock.
  EXPECT_EQ(t->Date, "2026-03-07");
  EXPECT_EQ(t->Title(), "Youth night (template)");
}

TEST_F(CreateTest, RefusedRequestsLeaveNoFolder) {
  mainHall();
  std::string accented;
  for (int i = 0; i < 121; ++i) accented += "\u00e9";
  struct Case {
    NewShow req;
    std::string want;
  } cases[] = {
      {{"  ", "2026-10-04", "profile", "main-hall"}, "give the show a name"},
      {{std::string(980, 'A'), "2026-10-04", "profile", "main-hall"},
       "a show's name is at most 120 characters, and this one has 980: shorten it"},
      // Counted in characters, not bytes: 121 of two bytes each.
      {{accented, "2026-10-04", "profile", "main-hall"},
       "a show's name is at most 120 characters, and this one has 121: shorten it"},
      {{"A", "2026-02-30", "profile", "main-hall"}, "the date \"2026-02-30\": use a date like 2026-10-04"},
      {{"A", "2026-10-4", "profile", "main-hall"}, "the date \"2026-10-4\": use a date like 2026-10-04"},
      {{"A", "04.10.2026", "profile", "main-hall"}, "the date \"04.10.2026\": use a date like 2026-10-04"},
      {{"A", "", "profile", "main-hall"}, "the date \"\": use a date like 2026-10-04"},
      {{"A", "2026-10-04", "Profile", "main-hall"},
       "make a show from a rig profile (\"profile\") or another show (\"show\")"},
      {{"A", "2026-10-04", "", "main-hall"}, "make a show from a rig profile (\"profile\") or another show (\"show\")"},
      {{"A", "2026-10-04", "profile", "nope"}, "rig profile \"nope\": not found"},
      {{"A", "2026-10-04", "show", "Bad/Id"}, "show \"Bad/Id\": not found"},
  };
  for (const auto& c : cases) {
    auto s = store.CreateShow(c.req);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().Message(), c.want);
  }
  // Cases with the name "A" and a valid date would have got this id, so a refusal that came after
  // the folder was begun would show here.
  EXPECT_FALSE(Exists(Path("planning/shows/2026-10-04-a")));
  EXPECT_FALSE(Exists(Path("planning/shows/2026-10-04-a.new")));
}

TEST_F(CreateTest, ShowFromAProfileAndACopyOfIt) {
  mainHall();
  auto s = store.CreateShow({"Spring Gala", "2026-10-04", "profile", "main-hall"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->From, "rig profile Main Hall");
  EXPECT_EQ(s->Profile, "main-hall");
  EXPECT_EQ(s->Band, "bands/rock.yaml");
  const std::string data = "planning/shows/2026-10-04-spring-gala/data/";
  EXPECT_TRUE(Exists(Path(data + "bands/rock.yaml")));
  // A show's services.json starts as an exact copy of the profile's people.json.
  EXPECT_EQ(Read(data + "services.json"), Read("planning/profiles/main-hall/people.json"));
  EXPECT_EQ(Read(data + "floorplans/p.jpg"), "jpg");
  EXPECT_TRUE(Exists(Path(data + "venues.json")));

  // What the session's core wrote there: some of it stays behind on a copy.
  Write(data + "journal.jsonl", "j");
  Write(data + "backups/b.json", "b");
  Write(data + "snapshots/s.json", "s");
  // A nested folder that is also called backups: the copy leaves out data/backups at the top but
  // must keep this one.
  Write(data + "bands/backups/keep.yaml", "k");
  // A link could lead out of the data folder, so the copy must skip it, neither following nor
  // recreating it.
  ASSERT_EQ(::symlink("/etc/hostname", Path(data + "link").c_str()), 0);
  // The same name on another date is a different id, so the copy gets no -2.
  auto copy = store.CreateShow({"Spring Gala", "2026-11-01", "show", "2026-10-04-spring-gala"});
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy->From, "Sun Oct 4 \u00b7 Spring Gala");
  // The profile is carried over from the source show, though the request named a show and no
  // profile.
  EXPECT_EQ(copy->Profile, "main-hall");
  EXPECT_EQ(copy->ProfileName, "Main Hall");
  EXPECT_EQ(copy->Band, "bands/rock.yaml");
  const std::string copied = "planning/shows/2026-11-01-spring-gala/data/";
  EXPECT_FALSE(Exists(Path(copied + "journal.jsonl")));
  EXPECT_FALSE(Exists(Path(copied + "backups")));
  EXPECT_FALSE(Exists(Path(copied + "snapshots")));
  EXPECT_FALSE(Exists(Path(copied + "link")));
  EXPECT_EQ(Read(copied + "bands/backups/keep.yaml"), "k");
  EXPECT_TRUE(Exists(Path("planning/shows/2026-11-01-spring-gala/console.json.gz")));
}

TEST_F(CreateTest, ShowFromAProfileWithoutPeopleHasNoServices) {
  ASSERT_TRUE(store.SaveProfile("Bare", "stock", smallSnapshot()));
  auto s = store.CreateShow({"X", "2026-10-04", "profile", "bare"});
  ASSERT_TRUE(s);
  EXPECT_FALSE(Exists(Path("planning/shows/2026-10-04-x/data/services.json")));
  EXPECT_TRUE(s->Band.empty());
}

TEST_F(CreateTest, TheIdSearchEndsWhenShowsCannotBeExamined) {
  ASSERT_TRUE(store.SaveProfile("Bare", "stock", smallSnapshot()));
  // With a plain file where the shows folder belongs, looking up an id fails instead of answering
  // free or taken. The search must return that error; counting it as taken would send it on
  // through further numbers.
  Write("planning/shows", "not a folder");
  auto s = store.CreateShow({"X", "2026-10-04", "profile", "bare"});
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), HasSubstr("not a directory"));
}

TEST_F(CreateTest, TheIdSearchStopsAtTenThousand) {
  ASSERT_TRUE(store.SaveProfile("Bare", "stock", smallSnapshot()));
  std::filesystem::create_directories(Path("planning/shows/2026-10-04-x"));
  // With the plain id made above, -2 to -10000 fill all 10,000 ids the search may try, so it has
  // to give up and name the id without a number.
  for (int n = 2; n <= 10000; ++n) {
    std::filesystem::create_directory(Path("planning/shows/2026-10-04-x-" + std::to_string(n)));
  }
  auto s = store.CreateShow({"X", "2026-10-04", "profile", "bare"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "no free id for a show like \"2026-10-04-x\"");
}

}  // namespace
}  // namespace tovanel::planning
