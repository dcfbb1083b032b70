/*
 * Checks the roster's listing, drafting and building of band files against real files in a
 * temporary folder, and the routing templates on a band held in memory. The listing tests lay out
 * a tree first, mark one file as current on the service, then compare paths, order and errors. The
 * draft and build tests run in sequence within one test: later steps rely on the files that
 * earlier steps left behind. Refusals are compared by their wording, so a changed message shows up
 * here too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "internal/base/files.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster {
namespace {

using std::string;
using Strings = std::vector<string>;

// The name goes between quotes unescaped, so a quote in it would break the YAML. With no players
// the last newline is cut and " []" added, giving "musicians: []", an empty list instead of a key
// without a value. One player makes seven lines in all, which the line numbers in expected errors
// count on.
string BandText(const string& name, int players = 1) {
  string y = "band: \"" + name + "\"\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n";
  if (players == 0) return y.substr(0, y.size() - 1) + " []\n";
  for (int i = 0; i < players; ++i) {
    y += "  - name: P" + std::to_string(i) + "\n    role: vocals\n    position: {x_m: 0, y_m: 1, facing: 0}\n"
         "    sources: []\n";
  }
  return y;
}

// gtest makes a new fixture for each test, so each starts with an empty folder and a service that
// has no band file set.
class BandsTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is returned.
  string Write(const string& rel, const string& text) {
    const string p = tmp_.Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Cuts the temporary folder and one slash from each path, so it only suits paths listed under
  // absolute roots.
  Strings Paths(const std::vector<Candidate>& cs) {
    Strings out;
    for (const Candidate& c : cs) out.push_back(c.Path.substr(tmp_.Dir().size() + 1));
    return out;
  }
  testkit::TempDir tmp_{"bands"};
  Service svc_;
};

// Depth is counted in slashes after the search folder, three at most. From the top folder,
// bands/a/b/c has four and is not entered; from bands it has three, so act.yaml there is found by
// the second root, while a/b/c/d is too deep for both.
TEST_F(BandsTest, CandidatesThreeLevelsDeepEachOnce) {
  Write("bands/a/b/c/act.yaml", BandText("Deep"));
  Write("bands/a/b/c/d/act.yaml", BandText("Too deep"));
  Write("bands/.git/act.yaml", BandText("Hidden"));
  Write("bands/node_modules/act.yaml", BandText("Modules"));
  Write("bands/vendor/act.yaml", BandText("Vendor"));
  Write("bands/act.YAML", BandText("Upper"));
  Write("bands/act.yaml.bak", BandText("Backup"));
  Write("bands/act.yml", BandText("yml"));
  Write("bands/empty.yaml", BandText("No players", 0));
  Write("bands/noname.yaml", BandText(""));
  Write("bands/x/same.yaml", BandText("Same"));
  Write("bands/y/same.yaml", BandText("Same"));
  Write("bands/zeta.yaml", BandText("alpha"));
  Write("bands/broken.yaml", "band: [\n");
  const string current = Write("top.yaml", BandText("Top", 2));
  svc_.SetBandFile(current);
  // A pipe named like a band file would block a read for ever; a file over
  // 4 MiB is not a band file; a link to a folder is not followed.
  ASSERT_EQ(::mkfifo(tmp_.Path("bands/pipe.yaml").c_str(), 0600), 0);
  // The filler alone is as long as the limit, so with the band text around it the file is over it
  // and is passed by on its size.
  Write("bands/huge.yaml", BandText("Huge") + "notes:\n  - \"" + string(kMaxCandidateBytes, 'x') + "\"\n");
  std::filesystem::create_directory_symlink(tmp_.Path("bands/a"), tmp_.Path("bands/link"));

  // The second and third roots clean to the same path. What the first root already listed is not
  // listed again.
  const auto cs = Candidates(svc_, {tmp_.Dir(), tmp_.Path("bands") + "//", tmp_.Path("bands/../bands")});
  // Sorted by band name in byte order, capitals first: Deep, Same, Same, Top, alpha, yml. The two
  // named Same fall back to their paths.
  EXPECT_EQ(Paths(cs), (Strings{"bands/a/b/c/act.yaml", "bands/x/same.yaml", "bands/y/same.yaml", "top.yaml",
                                "bands/zeta.yaml", "bands/act.yml"}));
  ASSERT_EQ(cs.size(), 6u);
  EXPECT_TRUE(cs[3].Current);
  EXPECT_EQ(cs[3].Musicians, 2);
  EXPECT_FALSE(cs[0].Current);
  EXPECT_FALSE(cs[0].Saved.IsZero());

  // Under a search folder of its own, the deep file is one level less deep.
  EXPECT_EQ(Paths(Candidates(svc_, {tmp_.Path("bands/a/b/c/d")})), (Strings{"bands/a/b/c/d/act.yaml"}));
  // A leading dot keeps out folders met during the walk, not a search folder that was itself
  // given.
  EXPECT_EQ(Paths(Candidates(svc_, {tmp_.Path("bands/.git")})), (Strings{"bands/.git/act.yaml"}));
  // A search folder named vendor is passed over by its name, and one that doesn't exist gives no
  // candidates and no error.
  EXPECT_TRUE(Candidates(svc_, {tmp_.Path("bands/vendor"), tmp_.Path("missing")}).empty());
  base::Json j = cs[3];
  EXPECT_EQ(j.dump().find("\"current\":true") != string::npos, true) << j.dump();
}

// The folders of a relative configuration reach one band file as
// "./bands/x.yaml" and "bands/x.yaml": it is listed once, cleaned, and is
// the one in use. A band file that doesn't load is listed with its first
// problem; another YAML file beside the bands (the configuration) is not.
TEST_F(BandsTest, EachFileOnceAndTheBrokenOnesSaid) {
  const string rel = std::filesystem::relative(tmp_.Dir()).string();
  Write("bands/piano-man/piano-man.yaml", BandText("Piano Man"));
  Write("bands/bad/bad.yaml", BandText("Bad") + "  - name: Q\n    rol: vocals\n");
  // This one doesn't decode, but "musicians:" at the start of a line marks it as meant for a band.
  Write("bands/half/half.yaml", "band: Half\nmusicians:\n  - name: [\n");
  // It loads without a problem and has no musicians, so it is left out instead of listed with an
  // error.
  Write("bands/empty/empty.yaml", BandText("Empty", 0));
  // It has a "band" key but no "musicians" at its top, which keeps it off the list.
  Write("config.yaml", "band:\n  file: bands/piano-man/piano-man.yaml\n");
  svc_.SetBandFile("./" + rel + "/bands/piano-man/piano-man.yaml");

  const auto all = BandFiles(svc_, {rel + "/.", "./" + rel + "/bands", rel + "/bands/"});
  Strings paths, errors;
  for (const Candidate& c : all) {
    paths.push_back(c.Path);
    errors.push_back(c.Error);
  }
  // The two that don't decode have no band name: by path, before the rest.
  EXPECT_EQ(paths, (Strings{rel + "/bands/bad/bad.yaml", rel + "/bands/half/half.yaml",
                            rel + "/bands/piano-man/piano-man.yaml"}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(errors[0], "band file: line 9: rol is not a key of a musician: did you mean role?");
  EXPECT_EQ(errors[1], "band file: line 3: this [ is never closed: end the list with ]");
  EXPECT_TRUE(all[2].Current);
  EXPECT_EQ(all[2].Error, "");

  // The same roots through Candidates: entries with an error are dropped, leaving the one that
  // loads.
  const auto good = Candidates(svc_, {rel + "/.", "./" + rel + "/bands", rel + "/bands/"});
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].Path, rel + "/bands/piano-man/piano-man.yaml");
  EXPECT_TRUE(good[0].Current);
  base::Json j = all[0];
  EXPECT_TRUE(j.contains("error")) << j.dump();
  EXPECT_FALSE(base::Json(all[2]).contains("error"));
}

TEST_F(BandsTest, Drafts) {
  const string bands = tmp_.Path("bands");
  auto rock = Draft(svc_, "  Rock & Roll  ", bands);
  ASSERT_TRUE(rock) << rock.error().Message();
  EXPECT_EQ(*rock, bands + "/rock-roll/rock-roll.yaml");
  auto parsed = band::Parse(*base::ReadFile(*rock));
  ASSERT_TRUE(parsed.file);
  EXPECT_EQ(parsed.file->Band, "Rock & Roll");
  struct stat st {};
  ASSERT_EQ(::stat(rock->c_str(), &st), 0);
  // The mode is set with fchmod on the new file, so the umask of the test run doesn't change it.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Draft turns the apostrophe into a dash, giving teo-s-band; Build drops it and gives teos-band.
  // The two make their folder names differently.
  auto teo = Draft(svc_, "Teo's Band", bands);
  ASSERT_TRUE(teo);
  EXPECT_EQ(*teo, bands + "/teo-s-band/teo-s-band.yaml");

  const auto before = base::ReadFile(*rock);
  // Another name that comes to the same folder, rock-roll, so it is refused and the first file
  // keeps its bytes.
  auto again = Draft(svc_, "rock roll", bands);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), *rock + " already exists: choose it from the list, or use another name");
  EXPECT_EQ(base::ReadFile(*rock), before);

  EXPECT_EQ(Draft(svc_, "  ", bands).error().Message(), "give the band a name");
  EXPECT_EQ(Draft(svc_, "!!!", bands).error().Message(), "\"!!!\" needs some letters or digits for a file name");
  // A name its folder can't hold, or with a NUL or a writing-direction mark,
  // is refused in words, with nothing made: never the machine's path and the
  // system's error.
  for (const string& bad : {string(3000, 'a'), string("Rock\0Roll", 9), string("Rock \u202E Roll")}) {
    // The name with a NUL is given its length, 4 + 1 + 4 = 9, since a plain literal would end at
    // the NUL.
    auto refused = Draft(svc_, bad, bands);
    ASSERT_FALSE(refused) << bad.size();
    EXPECT_EQ(refused.error().Message().find(bands), string::npos) << refused.error().Message();
    EXPECT_NE(refused.error().Message().find("band's name"), string::npos) << refused.error().Message();
  }
}

library::Player LibraryPlayer(string name, string instrument, bool stereo = false) {
  library::Player p;
  p.Name = std::move(name);
  library::Part part{.ID = std::move(instrument), .Setup = {}};
  if (stereo) part.Setup.Stereo = true;
  p.Instruments.push_back(part);
  p.Monitor = "wedge";
  return p;
}

TEST_F(BandsTest, Builds) {
  const string bands = tmp_.Path("bands");
  // One mono and one stereo instrument: two channels, and 1 + 2 = 3 inputs.
  BuildRequest req{.Band = "Rock & Roll",
                   .Players = {LibraryPlayer("Ana", "bass"), LibraryPlayer("Ben", "keys", true)},
                   .Inputs = "",
                   .Replace = false,
                   .Routing = {"vocal-reverb"}};
  auto [pre, perr] = Build(svc_, req, bands, true);
  ASSERT_TRUE(pre) << perr.Message();
  EXPECT_EQ(perr, base::Error{});
  // Build spells the ampersand out as "and", where Draft leaves it out.
  EXPECT_EQ(pre->Path, bands + "/rock-and-roll/rock-and-roll.yaml");
  EXPECT_EQ(pre->Channels, 2);
  EXPECT_EQ(pre->Inputs, 3);
  EXPECT_FALSE(pre->Exists);
  EXPECT_FALSE(std::filesystem::exists(bands)) << "a preview writes nothing";
  ASSERT_TRUE(pre->File.Mix);
  EXPECT_EQ(pre->File.Mix->Buses.back().Name, "VOX.VERB");
  EXPECT_EQ(pre->File.Notes,
            (Strings{"Built with the band builder. Positions are a starting point: drag people into place with Arrange."}));
  for (const auto& m : pre->File.Musicians) EXPECT_FALSE(m.Color.empty()) << m.Name;

  auto [built, err] = Build(svc_, req, bands, false);
  ASSERT_TRUE(built) << err.Message();
  ASSERT_EQ(err, base::Error{}) << err.Message();
  const auto first = base::ReadFile(built->Path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(band::Parse(*first).file);

  // A preview of a taken name reports it in Exists and gives no error; only a real build is
  // refused.
  auto [exists, xerr] = Build(svc_, req, bands, true);
  ASSERT_TRUE(exists);
  EXPECT_TRUE(exists->Exists);
  EXPECT_EQ(xerr, base::Error{});

  // A third player makes the new text differ from the file, so an unwanted overwrite would show in
  // the comparison below.
  req.Players.push_back(LibraryPlayer("Cy", "guitar"));
  auto [taken, terr] = Build(svc_, req, bands, false);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(base::Is(terr, ErrBandExists));
  EXPECT_EQ(terr.Message(), "a band with that name exists: " + built->Path);
  EXPECT_EQ(base::ReadFile(built->Path), first);

  // A band kept closed to the group stays so when it is replaced.
  ASSERT_EQ(::chmod(built->Path.c_str(), 0600), 0);
  req.Replace = true;
  auto [replaced, rerr] = Build(svc_, req, bands, false);
  ASSERT_TRUE(replaced) << rerr.Message();
  // The backup holds the bytes from before the replacement.
  EXPECT_EQ(base::ReadFile(built->Path + ".bak"), first);
  EXPECT_NE(base::ReadFile(built->Path), first);
  for (const std::string& kept : {built->Path, built->Path + ".bak"}) {
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0) << kept;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << kept;
  }
  EXPECT_FALSE(std::filesystem::exists(built->Path + ".tmp"));

  req.Band = "Teo's Band";
  auto [teo, teoerr] = Build(svc_, req, bands, true);
  ASSERT_TRUE(teo) << teoerr.Message();
  EXPECT_EQ(teo->Path, bands + "/teos-band/teos-band.yaml");

  // Inputs are compared with their case. Build stops at its first fault, so each one is put right
  // before the next is tried.
  req.Inputs = "lcl";
  EXPECT_EQ(Build(svc_, req, bands, true).second.Message(), "inputs should be A, B, C or LCL, not \"lcl\"");
  req.Inputs = "LCL";
  req.Band = "!!!";
  EXPECT_EQ(Build(svc_, req, bands, true).second.Message(), "\"!!!\" needs some letters or digits for a file name");
  req.Band = "Fine";
  req.Routing = {"Drum-Smash"};
  EXPECT_EQ(Build(svc_, req, bands, true).second.Message(), "no routing template \"Drum-Smash\"");
}

TEST(RoutingTemplates, AddBusesAndSolos) {
  band::File f;
  // The band starts without a mix, so the template has to make both the mix and the boost.
  ASSERT_EQ(applyTemplate(f, "horn-section"), base::Error{});
  ASSERT_TRUE(f.Mix && f.Mix->Boost);
  EXPECT_EQ(f.Mix->Buses.at(0).Name, "HORNS");
  EXPECT_EQ(f.Mix->Boost->Bus, "BOOST");
  EXPECT_EQ(f.Mix->Boost->DB, 3);
  // The tuba feeds the section's bus but is not among the solos.
  EXPECT_EQ(f.Mix->Boost->Solos, (Strings{"*.SAX*", "*.TPT*", "*.TBN*"}));
  EXPECT_EQ(applyTemplate(f, "horn-section").Message(), "the band already has HORNS");
  EXPECT_EQ(applyTemplate(f, "nope").Message(), "no routing template \"nope\"");
  ASSERT_EQ(applyTemplate(f, "drum-smash"), base::Error{});
  // The fader isn't in the template's own text; it is filled in from TemplateFaders.
  EXPECT_EQ(f.Mix->Buses.at(1).FaderDB, -12);
}

}  // namespace
}  // namespace tovanel::stage::roster
