/*
 * Checks the band files built from entries, the names they are installed under, the install itself
 * on a real disk, and the way back from a band file to an entry. Visiting gives many of the tests
 * a small band, which they alter for their own case. The tests that write files run on a fixture
 * that makes a fresh folder for each and removes it afterwards.
 */
#include "internal/library/bandfile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/library/catalog.h"
#include "internal/library/library_test.h"

namespace tovanel::library {
namespace {

namespace fs = std::filesystem;
using librarytest::M;
using librarytest::Template;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "library-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in place, so it needs a writable string, and
    // dir_ is set only after it has succeeded.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so a
  // stray one would fail the comparison too.
  return st.st_mode & 07777;
}

Entry Visiting() {
  Entry e;
  e.ID = "visiting-band";
  e.Band = "Visiting Band";
  e.Lineup = "2024";
  e.Genre = "rock";
  // The drummer comes last, so a test can take the kit away with one pop_back.
  e.Members = {M("Gia", {"guitar", "lead-vocal"}), M("Dan", {"drums"})};
  return e;
}

TEST(BandFile, NotesAndErrors) {
  Built b = BandFile(Visiting(), Options{});
  ASSERT_FALSE(b.Err) << b.Err.Message();
  EXPECT_EQ(b.File->Notes,
            (std::vector<std::string>{
                "From the talent library: Visiting Band, 2024 lineup (rock).",
                "A starting point: channels and stage-box inputs are numbered in the usual order. Patch the console "
                "to match, or edit them here."}));
  EXPECT_EQ(b.File->Band, "Visiting Band");
  EXPECT_EQ(b.File->Musicians[1].Sources[0].Port, "A.1");  // the kick, first in block A

  Entry empty = Visiting();
  empty.Members.clear();
  EXPECT_EQ(BandFile(empty, Options{}).Err.Message(), "a band needs members");
  Options bad;
  // Out names someone who isn't in the band. The choice of players refuses that, and BandFile
  // hands the error on unchanged.
  bad.Out = {"Nobody"};
  EXPECT_EQ(BandFile(Visiting(), bad).Err.Message(), "Nobody isn't in Visiting Band");
}

TEST(BandFile, EveryShippedLineupBuilds) {
  // The loop runs over the catalogue itself, so an entry added later is covered without a change
  // here; the id in the message tells which one failed.
  for (const auto& e : Catalog().Entries) {
    Built b = BandFile(e, Options{});
    EXPECT_FALSE(b.Err) << e.ID << ": " << b.Err.Message();
  }
}

TEST(InstallName, Suffixes) {
  Entry panel = Template("panel");
  Entry both = Visiting();
  // Four panelists join the two players, so a limit of 2 leaves some out and shows in the name,
  // while 4 covers them all.
  for (int i = 0; i < 4; ++i) {
    both.Members.push_back(M("P" + std::to_string(i), {"table-mic"}));
    both.Members.back().Panelist = true;
  }
  Entry singer = Visiting();
  singer.Members.pop_back();  // no drummer
  struct Case {
    const Entry* e;
    Drums drums;
    int panelists;
    std::string want;
  };
  // The first row asks for stereo drums without a drummer and gets no suffix. The second has both
  // suffixes and fixes their order, drums before panelists. In the last two the limit is no lower
  // than the number of seats, so the name stays plain.
  const Case cases[] = {
      {&singer, Drums::kStereo, 0, "visiting-band.yaml"},
      {&both, Drums::kStereo, 2, "visiting-band-drums-lr-2-panelists.yaml"},
      {&both, Drums::kMics, 4, "visiting-band.yaml"},
      {&panel, Drums::kMics, 4, "panel-4-panelists.yaml"},
      {&panel, Drums::kMics, 8, "panel.yaml"},
      {&panel, Drums::kMics, 12, "panel.yaml"},
  };
  for (const auto& c : cases) {
    Options opts;
    opts.Drums = c.drums;
    opts.Panelists = c.panelists;
    EXPECT_EQ(InstallName(*c.e, opts), c.want);
  }
}

TEST_F(TempDir, InstallOnceThenLeaveItAlone) {
  // This folder doesn't exist yet, so Install has to make it as well as the band's own folder, and
  // both modes below are its doing.
  const std::string bands = dir_ + "/bands";
  Installed first = Install(Visiting(), bands, Options{});
  ASSERT_FALSE(first.Err) << first.Err.Message();
  EXPECT_EQ(first.Path, bands + "/visiting-band/visiting-band.yaml");
  EXPECT_FALSE(first.Existed);
  EXPECT_EQ(ModeOf(bands), 0750u);
  EXPECT_EQ(ModeOf(bands + "/visiting-band"), 0750u);
  EXPECT_EQ(ModeOf(first.Path), 0640u);
  auto bytes = base::ReadFile(first.Path);
  ASSERT_TRUE(bytes);
  auto parsed = band::Parse(*bytes);
  ASSERT_TRUE(parsed.file) << parsed.err.Message();
  EXPECT_EQ(parsed.file->Band, "Visiting Band");

  // The user's own edits survive a second install, even with options the
  // check would refuse.
  ASSERT_FALSE(base::WriteFileAtomic(first.Path, "mine", 0600));
  Options refused;
  refused.Out = {"Nobody"};
  Installed again = Install(Visiting(), bands, refused);
  EXPECT_FALSE(again.Err);
  EXPECT_EQ(again.Path, first.Path);
  EXPECT_TRUE(again.Existed);
  EXPECT_EQ(*base::ReadFile(first.Path), "mine");

  // In a folder without the file the same options do reach the build and fail there, and no folder
  // is left behind.
  Installed failed = Install(Visiting(), dir_ + "/other", refused);
  EXPECT_EQ(failed.Err.Message(), "Nobody isn't in Visiting Band");
  EXPECT_EQ(failed.Path, "");
  EXPECT_FALSE(fs::exists(dir_ + "/other"));
}

TEST_F(TempDir, InstallRefusesAnIdThatIsNoPlainSlug) {
  const std::string bands = dir_ + "/bands";
  // Each id breaks the rule in its own way: a slash, a dot, nothing at all, or a letter outside
  // ASCII, which comes as two bytes.
  for (std::string id : {"../escape", "a/b", "..", "", "x.yaml", "/abs", "caf\xc3\xa9"}) {
    Entry e = Visiting();
    e.ID = id;
    Installed got = Install(e, bands, Options{});
    EXPECT_EQ(got.Err.Message(), base::Quote(id) + " isn't a library id: use letters, digits and dashes") << id;
    EXPECT_EQ(got.Path, "");
  }
  // The refusal comes before a path is made, so not even the bands folder appears, and "../escape"
  // leaves nothing beside it.
  EXPECT_FALSE(fs::exists(bands));
  EXPECT_FALSE(fs::exists(dir_ + "/escape"));
}

band::Source BandSource(std::string name, std::string kind, bool stereo = false) {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = std::move(kind);
  s.Stereo = stereo;
  return s;
}

TEST(FromBandFile, MembersAndTracks) {
  band::File f;
  f.Band = "The Red Foxes";
  f.Updated = "2025-03-01";
  f.Playback = band::Playback{};
  f.Playback->Sources = {BandSource("PB.stems", "playback", true)};
  // Sources default to none, which by itself keeps a musician from counting as a playback
  // operator.
  auto musician = [](std::string name, std::string role, std::string sings, std::vector<band::Source> src = {}) {
    band::Musician m;
    m.Name = std::move(name);
    m.Role = std::move(role);
    m.Sings = std::move(sings);
    m.Sources = std::move(src);
    return m;
  };
  f.Musicians = {
      musician("Gia", " Electric Guitar ", "lead"),
      musician("Bea", "Vocals", "backing"),
      musician("Lou", "", ""),
      musician("Op", "playback", "", {BandSource("PB.click", "playback"), BandSource("cue", "playback")}),
      musician("Kai", "Synth", "trades-lead", {BandSource("K.TRK", "playback")}),
      musician("Viv", "lead-vocals", "speaking"),
  };
  f.Musicians[1].Voice = "female";
  // The voice is matched exactly, so the capital F keeps it from being carried over and Lou's
  // stays empty.
  f.Musicians[2].Voice = "Female";
  Entry e = FromBandFile(f);
  EXPECT_EQ(e.ID, "the-red-foxes");
  EXPECT_EQ(e.Band, "The Red Foxes");
  EXPECT_EQ(e.Lineup, "2025-03-01");
  // Six musicians go in and five come out: Op has only playback sources and doesn't sing.
  ASSERT_EQ(e.Members.size(), 5u);
  EXPECT_EQ(e.Members[0].Plays, (std::vector<std::string>{"guitar", "lead-vocal"}));
  EXPECT_EQ(e.Members[1].Plays, (std::vector<std::string>{"vocals"}));
  EXPECT_EQ(e.Members[1].Voice, "female");
  // Lou has neither a role nor a singing part, which falls back to lead vocal.
  EXPECT_EQ(e.Members[2].Plays, (std::vector<std::string>{"lead-vocal"}));
  EXPECT_EQ(e.Members[2].Voice, "");
  EXPECT_EQ(e.Members[3].Name, "Kai");  // sings, so not an operator
  EXPECT_EQ(e.Members[3].Plays, (std::vector<std::string>{"keys", "lead-vocal"}));
  // Only "vocals", "vocal" and "singer" are dropped as roles, so "lead-vocals" stays as a part;
  // "speaking" then adds nothing, because Plays isn't empty.
  EXPECT_EQ(e.Members[4].Plays, (std::vector<std::string>{"lead-vocals"}));
  EXPECT_FALSE(e.Members[0].Support);
  // The band's own playback comes first, then each musician's in order, so Op's two tracks stand
  // before Kai's although Op is no member.
  const std::vector<Track> want{
      {"STEMS", true, false}, {"CLICK", false, true}, {"CUE", false, true}, {"TRK", false, false}};
  EXPECT_EQ(e.Playback, want);
}

}  // namespace
}  // namespace tovanel::library
