/*
 * Exercises saving a first connect from end to end: a fake console is filled with values, read
 * through Discover, and saved into a temporary bands folder. The fixture stamps each ordinary save
 * with the token of a fresh reading, so tests of stale or missing tokens call SaveDiscovery
 * directly. The checks then look at the written file, the summary lines and the venue's floorplan.
 * The last tests need no console: they cover the wording and role helpers, and several threads
 * creating band files at once.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "internal/base/files.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/roster/firstsave.h"

namespace tovanel::stage::roster {
namespace {

using std::string;
using Strings = std::vector<string>;

class SaveDiscoveryTest : public stage_test::CacheServiceTest {
 protected:
  // The bands folder is only named here, not created, so a test can show that nothing was written
  // by checking that it doesn't exist.
  SaveDiscoveryTest() : CacheServiceTest("savediscovery") { bands_ = tmp_.Path("bands"); }
  // Writes the three values that make a strip count as patched and named: its name, its input
  // group and the input number, which is put as a float.
  void Strip(const string& path, const string& name, const string& group, int in) {
    Put(path + "/name", name);
    Put(path + "/in/conn/grp", group);
    Put(path + "/in/conn/in", static_cast<float>(in));
  }
  // A small church band: a singer with a guitar and her in-ears, the
  // pulpit, a choir, tracks and an SD8 on AES50 A.
  void Console() {
    Strip("/ch/1", "Anna Vox", "LCL", 1);
    Strip("/ch/2", "Anna Gtr", "LCL", 2);
    Strip("/ch/3", "Pulpit", "LCL", 3);
    Strip("/ch/4", "Choir L", "A", 1);
    Strip("/ch/5", "Tracks", "USB", 1);
    Put("/bus/3/name", string("ANNA.IEM"));
    // Channel 1 feeds bus 3, which is named for Anna's in-ears. The saved summary has one linked
    // monitor mix from this setup.
    Put("/ch/1/send/3/on", 1.0f);
    Put("/$stat/A/dev", string("SD8"));
  }
  // A save made on the reading as it is now, as the page sends it.
  std::pair<std::optional<DiscoverSaved>, base::Error> Save(DiscoverSave e, const string& previous = "") {
    // Any token set by the caller is overwritten here.
    e.Token = Token(previous);
    return SaveDiscovery(svc_, bands_, previous, e);
  }
  string Token(const string& previous = "") {
    // Reads the console anew on each call, so the token matches whatever has been Put so far.
    auto d = Discover(svc_);
    EXPECT_TRUE(d) << d.error().Message();
    return d ? DiscoveryToken(*d, previous) : "";
  }
  string Edition(string e) {
    // The lambda holds its own copy of the string, since svc_ calls it after this function has
    // returned.
    svc_.Edition = [e] { return e; };
    return e;
  }
  string bands_;
};

TEST_F(SaveDiscoveryTest, ChurchNamesTheVenueAfterTheChurch) {
  Console();
  Edition("church");
  UseVenues();
  // With neither a band nor a venue name there is nothing to borrow from, so the save stops before
  // it writes.
  auto [none, err] = Save({});
  EXPECT_FALSE(none);
  EXPECT_EQ(err.Message(), "What's your church called? Type its name, then save.");
  EXPECT_FALSE(std::filesystem::exists(bands_)) << "nothing written";

  // Only the band is given; the venue takes its name from it.
  auto [saved, serr] = Save({.Band = "Grace Chapel"});
  ASSERT_TRUE(saved) << serr.Message();
  ASSERT_EQ(serr, base::Error{}) << serr.Message();
  EXPECT_EQ(saved->File, bands_ + "/grace-chapel/grace-chapel.yaml");
  EXPECT_EQ(saved->Venue, "Grace Chapel");
  auto loaded = band::Load(saved->File);
  ASSERT_TRUE(loaded.file) << loaded.err.Message();
  EXPECT_EQ(loaded.file->Band, "Grace Chapel");
  struct stat st {};
  ASSERT_EQ(::stat(saved->File.c_str(), &st), 0);
  // The owner may read and write the file, the group may read it, and others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Anna's voice and guitar are two sources of one person. With the pulpit, the choir and the
  // tracks that makes five.
  EXPECT_EQ(saved->Lines.at(0), "Grace Chapel: 1 person and 5 sources, from the console's channels");
  EXPECT_EQ(saved->Lines.at(1),
            "Kept apart from the people: the Choir, the pulpit and playback (1 source)");
  // The mix line comes after the kept-apart line and before the boxes, so these indexes also fix
  // the order of the summary.
  EXPECT_EQ(saved->Lines.at(2), "1 monitor mix linked to whoever it's for");
  EXPECT_EQ(saved->Lines.at(3), "Input boxes A1 added to Grace Chapel's floorplan, ready to place");
  // rfind from position 0 tests the start of the line only; the counts after it are left open.
  EXPECT_EQ(saved->Lines.back().rfind("Every mix has a type: ", 0), 0u) << saved->Lines.back();
  EXPECT_EQ(saved->Sources, 5);
  EXPECT_EQ(saved->People, 1);
  EXPECT_EQ(saved->Roles, (std::vector<PersonRole>{{"Anna", "Vocals"}}));

  auto venue = venues_->Current();
  ASSERT_TRUE(venue && venue->Floorplan);
  ASSERT_TRUE(venue->Floorplan->Drops);
  ASSERT_EQ(venue->Floorplan->Drops->size(), 1u);
  EXPECT_EQ(venue->Floorplan->Drops->at(0).Label, "A1");
  EXPECT_FALSE(venue->Floorplan->Drops->at(0).At) << "ready to place";
  // The mix type is stored under the bus path, and comes from the reading, as this save corrected
  // no mix.
  EXPECT_EQ(venue->Floorplan->Mixes.at("/bus/3"), "iem");
}

// A save replaces the band on stage: it carries the token of the reading it
// was reviewed on. Without one, or on a console or band file that changed
// since, it is refused and writes nothing.
TEST_F(SaveDiscoveryTest, ASaveCarriesTheTokenOfTheReadingItWasMadeOn) {
  Console();
  Edition("standard");
  const string shown = Token();
  const string previous = bands_ + "/grace/grace.yaml";
  // The token in shown was taken before this rename, so the reading it stands for no longer
  // exists.
  Put("/ch/2/name", string("Anna Keys"));  // renamed at the desk since
  // Each case breaks a different part of the token check. The last one uses a fresh token, but
  // made with an empty previous, so asking to replace a file makes it stale.
  struct Case {
    string what, token, previous;
  } cases[] = {
      {"no token", "", ""},
      {"the console renamed a channel", shown, ""},
      {"another band file to replace", Token(), previous},
  };
  for (const Case& c : cases) {
    auto [none, err] = SaveDiscovery(svc_, bands_, c.previous, DiscoverSave{.Band = "Grace", .Token = c.token});
    EXPECT_FALSE(none) << c.what;
    EXPECT_EQ(err, ErrStale) << c.what << ": " << err.Message();
  }
  EXPECT_FALSE(std::filesystem::exists(bands_)) << "nothing written";
  // The same console with a matching token and previous goes through, which shows that the
  // refusals above came from the token alone.
  auto [saved, err] = SaveDiscovery(svc_, bands_, "", DiscoverSave{.Band = "Grace", .Token = Token()});
  ASSERT_TRUE(saved) << err.Message();
}

TEST_F(SaveDiscoveryTest, StandardAndOtherEditionsNameTheBand) {
  Console();
  Edition("standard");
  UseVenues();
  // Outside a church the venue is asked for, even though the band name could be filled in by
  // default.
  auto [none, err] = Save({});
  EXPECT_EQ(err.Message(), "Where is this? Type the venue's name, then save.");
  auto [mine, merr] = Save({.Venue = "The Hall"});
  ASSERT_TRUE(mine) << merr.Message();
  EXPECT_EQ(mine->File, bands_ + "/my-band/my-band.yaml");
  // Any edition other than church and standard gets "Our setup" as the band's name.
  Edition("events");
  auto [ours, oerr] = Save({.Venue = "the hall"});
  ASSERT_TRUE(ours) << oerr.Message();
  EXPECT_EQ(ours->File, bands_ + "/our-setup/our-setup.yaml");
  EXPECT_EQ(ours->Venue, "The Hall") << "the existing venue, as the list spells it";

  // 81 characters is one over the limit. The venue is refused only after the band file was
  // written, so both a result and an error come back.
  auto [too_long, lerr] = Save({.Band = "Long", .Venue = string(81, 'v')});
  EXPECT_EQ(lerr.Message(), "give the venue a name (up to 80 characters)");
  ASSERT_TRUE(too_long);
  EXPECT_TRUE(std::filesystem::exists(too_long->File)) << "the band file stays";
}

TEST_F(SaveDiscoveryTest, WithoutVenuesAndFileNames) {
  Console();
  Edition("standard");
  auto [first, err] = Save({.Band = "Grace Chapel"});
  ASSERT_TRUE(first) << err.Message();
  EXPECT_EQ(first->Venue, "");
  // The three are the counts, the kept-apart list and the monitor mix.
  EXPECT_EQ(first->Lines.size(), 3u) << "no box or mix-type lines without a venue list";

  // With no previous file to replace, a taken name gets a number instead of being overwritten, on
  // both the folder and the file.
  auto [second, err2] = Save({.Band = "Grace Chapel"});
  ASSERT_TRUE(second) << err2.Message();
  EXPECT_EQ(second->File, bands_ + "/grace-chapel-2/grace-chapel-2.yaml");

  // Saving again for the same console replaces its earlier file, through a
  // temporary file renamed over it: a reader holding the old file (a hard
  // link here) still sees it whole.
  const string keep = tmp_.Path("old.yaml");
  // A hard link shares the file's data with the original name. Had the save written into the old
  // file, the text behind this link would have changed too.
  ASSERT_EQ(::link(first->File.c_str(), keep.c_str()), 0);
  const auto before = base::ReadFile(keep);
  // Leaving out channel 2 makes the new file differ from the old one, without which the
  // comparisons below would prove nothing.
  auto [again, err3] = Save({.Band = "Grace Chapel", .Sources = {{.Key = "ch.2", .Skip = true}}}, first->File);
  ASSERT_TRUE(again) << err3.Message();
  EXPECT_EQ(again->File, first->File);
  EXPECT_EQ(base::ReadFile(keep), before) << "the old file was not written through";
  EXPECT_NE(base::ReadFile(first->File), before);
  EXPECT_FALSE(std::filesystem::exists(first->File + ".tmp"));

  auto [signs, err4] = Save({.Band = "!!!"});
  ASSERT_TRUE(signs) << err4.Message();
  EXPECT_EQ(signs->File, bands_ + "/our-setup/our-setup.yaml");
}

TEST_F(SaveDiscoveryTest, LeftOutBoxesAndRefusedOnes) {
  Console();
  // Two devices on port A give two boxes, A1 and A2.
  Put("/$stat/A/dev", string("SD8, SD16"));
  Edition("church");
  UseVenues();
  // Port and chain pick out the second box, which is then left out by the correction.
  auto [out, err] = Save({.Band = "Grace", .Boxes = {{.Port = "A", .Chain = 2, .Skip = true}}});
  ASSERT_TRUE(out) << err.Message();
  const auto v = venues_->Current();
  ASSERT_TRUE(v && v->Floorplan && v->Floorplan->Drops);
  EXPECT_EQ(v->Floorplan->Drops->size(), 1u) << "the box left out is neither added nor reported";
  // The summary must not mention a skipped box, neither as added nor as refused.
  for (const string& l : out->Lines) EXPECT_EQ(l.find("A2"), string::npos) << l;
}

TEST(SaveWords, RolesAndLowerWords) {
  auto player = [](string name, string role) {
    band::Musician m;
    m.Name = std::move(name);
    m.Role = std::move(role);
    return m;
  };
  struct Case {
    band::Musician m;
    bool church;
    string want;
  };
  // His role says nothing of speaking, so only the speech source can make him a Speaker.
  band::Musician speaker = player("Sam", "other");
  speaker.Sources.push_back(band::Source{.Name = "Lav", .SourceType = "speech"});
  const std::vector<Case> cases = {
      {player("Pastor Bram", "vocals"), true, "Lead pastor"},
      {player("Pastor Bram", "vocals"), false, "Vocals"},
      {player("Ed", "speaker"), true, "Reader"},
      {player("Ed", "speaker"), false, "Speaker"},
      {speaker, false, "Speaker"},
      {player("Kit", "drums"), false, "Drums"},
      {player("Acoustic Piano", "other"), false, "Acoustic guitar"},
      {player("Ed", "guitar"), false, "Electric guitar"},
      {player("Ed", "Keyboard"), false, "Keys"},
      {player("Ed", "instrument"), false, "Vocals"},
  };
  for (const Case& c : cases) EXPECT_EQ(suggestRole(c.church, c.m), c.want) << c.m.Name << " " << c.m.Role;

  band::File f;
  // Only Anna is a person here. The others each meet one reason to be passed over: nobody's
  // sources, a group, a kind of "mic" and a name of spaces.
  f.Musicians = {player("Anna", "vocals"), player(string(kNobodysSources), ""), player("Choir", "choir"),
                 player("Pulpit mic", "speaker"), player("  ", "vocals")};
  EXPECT_EQ(SuggestRoles(f, false, {{"Pulpit mic", "mic"}}), (std::vector<PersonRole>{{"Anna", "Vocals"}}));

  EXPECT_EQ(lowerWords("House PA"), "house PA");
  EXPECT_EQ(lowerWords("Not sure"), "not sure");
  EXPECT_EQ(lowerWords("A Mix"), "a mix");
  EXPECT_EQ(folderName("Grace Chapel"), "grace-chapel");
  EXPECT_EQ(folderName(" Rock & Roll "), "rock-roll");
  EXPECT_EQ(folderName("Café Noir"), "caf-noir");
}

// Eight writers ask for the same name at once. Each must end up with a path of its own and its own
// text in it, so claiming a name can't be a check followed by a separate write.
TEST(NewBandFiles, WritersAtOnceEachGetTheirOwn) {
  testkit::TempDir tmp("newbandfiles");
  constexpr int kWriters = 8;
  std::vector<string> paths(kWriters);
  {
    // The threads join when this vector leaves its scope, so paths is complete before it is read
    // below.
    std::vector<std::jthread> ts;
    for (int i = 0; i < kWriters; ++i) {
      ts.emplace_back([&, i] {
        auto p = writeNewBandFile(tmp.Dir(), "act", "band: " + std::to_string(i) + "\n", "");
        // Each thread writes only its own element, so no lock is needed. An error message stored
        // in place of a path makes the file comparison below fail.
        paths[i] = p ? *p : p.error().Message();
      });
    }
  }
  std::set<string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(base::ReadFile(paths[i]), "band: " + std::to_string(i) + "\n") << paths[i];
  }
  // A taken name is left as it is.
  auto again = createNew(paths[0], "other");
  ASSERT_TRUE(again);
  // A taken name is an answer of false, not an error, which lets a caller try the next name.
  EXPECT_FALSE(*again);
  EXPECT_EQ(base::ReadFile(paths[0]), "band: 0\n");
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.Dir())) {
    // No temporary file may be left behind, whichever writer won.
    EXPECT_EQ(e.path().filename().string().find(".new-band"), string::npos) << e.path();
  }
}

}  // namespace
}  // namespace tovanel::stage::roster
