/*
 * Runs Collect, the JSON form and Restore on real folders under the system's temporary directory.
 * The fixture gives each test an empty data folder, which Put fills and MustCollect bundles;
 * restores go to a folder beside it, so what is read back can't be the source. Tests of refusals
 * build a Bundle by hand, with short digests such as "d", to reach states Collect doesn't produce.
 * Two tests run the service plan and event stores on the restored folder, to show that a store
 * already in use takes up the new file.
 */
#include "internal/showfile/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/eventplan/store.h"
#include "internal/serviceplan/store.h"

namespace tovanel::showfile {
namespace {

namespace fs = std::filesystem;

// Takes ints so that values above 127 need no cast where they are listed. Zero bytes are kept,
// where a string built from a literal would end at the first one.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A JPEG with an EXIF segment, and the same JPEG without it.
const std::string kJpegBody = Bytes({0xFF, 0xDB, 0x00, 0x03, 0x42, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0x22, 0xFF, 0xD9});
const std::string kJpegExif = Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'}) + kJpegBody;
// Shares kJpegBody with kJpegExif, so the two match only if stripping removes the segment and
// keeps everything else byte for byte.
const std::string kJpegClean = Bytes({0xFF, 0xD8}) + kJpegBody;
// Holds the pair FF E1 as well, as kJpegExif does, yet must come through unchanged.
const std::string kPng = "\x89PNG\r\n\x1a\n" + Bytes({0xFF, 0xE1, 0x00, 0x04, 1, 2});

// A file that doesn't exist reads as empty, so the comparison with the expected text is what
// fails.
std::string Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders; remove_all clears what an earlier run with the same name may have left.
    root_ = fs::temp_directory_path() / ("showfile_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    data_ = root_ / "data";
    fs::create_directories(data_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces a file that exists, so a test can put the same name twice. The unnamed stream closes
  // at the end of its statement, so the content is written out before Collect reads it.
  void Put(const std::string& rel, const std::string& content) {
    fs::path p = data_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

  // ASSERT macros can't be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty bundle returned. Success takes two steps: no error, and something to
  // carry.
  Bundle MustCollect(const std::string& band = "") {
    auto b = Collect(data_.string(), band);
    EXPECT_TRUE(b) << b.error().Message();
    EXPECT_TRUE(b && b->has_value());
    return b && *b ? **b : Bundle{};
  }

  // data_ lies inside root_, which leaves room beside it for band files and restore targets that
  // Collect doesn't walk.
  fs::path root_, data_;
};

TEST_F(BundleTest, NothingToCarryIsNoBundle) {
  // The band file doesn't exist either, which must count as nothing to carry and not as an error.
  auto b = Collect(data_.string(), (root_ / "gone.yaml").string());
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->has_value());
}

TEST_F(BundleTest, CollectsSetupFilesAndPictures) {
  Put("services.json", "{}");
  Put("locks.json", "{\"locks\":null}");
  Put("notes.txt", "not carried");
  Put("floorplans/hall.jpg", kJpegExif);
  Put("floorplans/copy.JPG", kJpegExif);
  Put("floorplans/.DS_Store", "junk");
  // Unlike .DS_Store above, this file must be carried: a leading dot excludes files, not the
  // folders they are in.
  Put("floorplans/.hidden/inside.png", kPng);
  Put("plots/sub/plot.png", kPng);
  // The link's target is carried under its own name, but the link must not show up as a second
  // one.
  fs::create_symlink(data_ / "services.json", data_ / "floorplans" / "link.jpg");

  Bundle b = MustCollect();
  std::vector<std::string> names;
  for (const auto& [n, _] : b.Files) names.push_back(n);
  EXPECT_EQ(names,
            (std::vector<std::string>{"floorplans/.hidden/inside.png", "floorplans/copy.JPG", "floorplans/hall.jpg",
                                      "locks.json", "plots/sub/plot.png", "services.json"}));
  // The photo travels without its metadata, once for both names.
  EXPECT_EQ(b.Files["floorplans/hall.jpg"], b.Files["floorplans/copy.JPG"]);
  EXPECT_EQ(b.Blobs[b.Files["floorplans/hall.jpg"]], kJpegClean);
  EXPECT_EQ(b.Blobs[b.Files["plots/sub/plot.png"]], kPng);
  // Six names but four contents: the two photos share a blob, the two PNG files share another, and
  // each JSON file has its own.
  EXPECT_EQ(b.Blobs.size(), 4u);
  // The SHA-256 of the two bytes "{}", written out so that a change of hash or of digit case would
  // show.
  EXPECT_EQ(b.Files["services.json"], "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // Plot photos are pictures only with a band file.
  EXPECT_TRUE(b.Pictures.empty());
  // Service plans come first although locks.json sorts before services.json: the labels follow the
  // order of kSetupFiles.
  EXPECT_EQ(b.Items(), (std::vector<std::string>{"Service plans", "What Tovanel must never touch"}));
}

TEST_F(BundleTest, TheSizeLimitCountsEveryFile) {
  // Two halves make exactly 64 MB, which still passes, and one more byte is refused. Both halves
  // have the same content, so this also shows that the limit counts names and not blobs.
  const std::string half(kMaxBytes / 2, 'x');
  Put("plots/a.bin", half);
  Put("plots/b.bin", half);
  EXPECT_TRUE(MustCollect().Files.size() == 2);
  Put("plots/c.bin", "y");
  auto b = Collect(data_.string(), "");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Message(), "the setup's files come to more than 64 MB");
}

TEST_F(BundleTest, BandFileAndPictures) {
  // One room for each case: Main Hall has places for the band, Annex has none, Gone names a
  // picture that isn't there, and Bare has no floorplan.
  Put("venues.json", R"({"venues":[
    {"name":"Main Hall","floorplan":{"image":"hall.jpg","places":{"Smith Trio":[{"x":1}]}},"capacity":300},
    {"name":"Annex","floorplan":{"image":"annex.png","places":{}}},
    {"name":"Gone","floorplan":{"image":"missing.png"}},
    {"name":"Bare"}]})");
  Put("services.json", "{}");
  Put("floorplans/hall.jpg", kJpegClean);
  Put("floorplans/annex.png", kPng);
  // The extension alone makes this a picture; readme.txt beside it travels but isn't listed.
  Put("plots/trio.webp", "RIFF");
  Put("plots/readme.txt", "words");
  std::ofstream(root_ / "trio.yaml") << "band: Smith Trio\n";

  Bundle b = MustCollect((root_ / "trio.yaml").string());
  EXPECT_EQ(b.Band, "bands/trio.yaml");
  EXPECT_EQ(b.BandName(), "Smith Trio");
  // hall.jpg appears twice, as the floorplan of Main Hall and, because Smith Trio has places
  // there, as the band's plot.
  EXPECT_EQ(b.Pictures, (std::vector<Picture>{{"floorplan", "Annex", "floorplans/annex.png"},
                                              {"floorplan", "Main Hall", "floorplans/hall.jpg"},
                                              {"plot", "Smith Trio", "floorplans/hall.jpg"},
                                              {"plot", "Smith Trio", "plots/trio.webp"}}));
  // The last two lines read the same because they name the band and not the file.
  EXPECT_EQ(b.Items(), (std::vector<std::string>{"Band: Smith Trio", "Rooms and their floorplans", "Service plans",
                                                 "Floorplan picture: Annex", "Floorplan picture: Main Hall",
                                                 "Stage plot picture: Smith Trio", "Stage plot picture: Smith Trio"}));

  // A band file that doesn't parse still travels, named after its file.
  std::ofstream(root_ / "Smith Trio.yaml") << "band: [oops\n";
  Bundle c = MustCollect((root_ / "Smith Trio.yaml").string());
  EXPECT_EQ(c.BandName(), "Smith Trio");
  EXPECT_EQ(c.Band, "bands/Smith Trio.yaml");

  // A venues.json that doesn't decode gives no floorplan pictures.
  Put("venues.json", R"({"venues":{"name":"x"}})");
  // The file is valid JSON, but its venues are an object instead of a list. It still travels; only
  // the pictures drawn from it are missing.
  Bundle d = MustCollect();
  EXPECT_TRUE(d.Pictures.empty());
  EXPECT_TRUE(d.Files.contains("venues.json"));
}

TEST_F(BundleTest, JSONRoundTrip) {
  Put("venues.json", R"({"venues":[{"name":"A & B","floorplan":{"image":"p.png"}}]})");
  Put("floorplans/p.png", kPng);
  Bundle b = MustCollect();
  const std::string json = b.ToJSON();
  EXPECT_NE(json.find("\"files\":{\"floorplans/p.png\":"), std::string::npos) << json;
  // The content of venues.json is Base64 here, so the room's name can be read only in the picture
  // list, where the ampersand is escaped.
  EXPECT_NE(json.find("A \\u0026 B"), std::string::npos) << json;
  auto back = Bundle::FromJSON(json);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, b);
  // Eleven characters don't make whole groups of four, so the length check already refuses this.
  EXPECT_FALSE(Bundle::FromJSON(R"({"files":{},"blobs":{"x":"not base64!"}})"));
}

TEST_F(BundleTest, RestoreWritesTheCarriedFiles) {
  Put("venues.json", "{\"venues\":[]}");
  Put("floorplans/deep/p.png", kPng);
  std::ofstream(root_ / "trio.yaml") << "band: Trio\n";
  Bundle b = MustCollect((root_ / "trio.yaml").string());
  // Cleans to locks.json, a setup file, so the restore accepts it and writes it there with the
  // content of venues.json.
  b.Files["floorplans/../locks.json"] = b.Files["venues.json"];

  const fs::path target = root_ / "restored";
  auto band = b.Restore(target.string());
  ASSERT_TRUE(band) << band.error().Message();
  EXPECT_EQ(*band, (target / "bands" / "trio.yaml").string());
  EXPECT_EQ(Read(target / "venues.json"), "{\"venues\":[]}");
  EXPECT_EQ(Read(target / "locks.json"), "{\"venues\":[]}");
  EXPECT_EQ(Read(target / "floorplans" / "deep" / "p.png"), kPng);
  EXPECT_EQ(Read(target / "bands" / "trio.yaml"), "band: Trio\n");
  struct stat st {};
  // The modes are those Restore asks for: 0640 for files and 0750 for the folders it makes.
  ASSERT_EQ(::stat((target / "venues.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat((target / "floorplans" / "deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_FALSE(fs::exists(target / "venues.json.tmp"));
}

// The service plans travel in the bundle: a store that read its file before
// the restore reads the restored one, and its next save keeps those plans.
TEST_F(BundleTest, ARestoreReachesTheServicePlansStore) {
  const fs::path live = root_ / "live";
  fs::create_directories(live);
  serviceplan::Store plans;
  plans.File = (live / "services.json").string();
  // The second part of the result is the error, so false means the save went through. The store
  // has now used its file, which the restore then replaces.
  ASSERT_FALSE(plans.Save({.Date = "2026-10-04", .Title = "Before the restore"}).second);

  Put("services.json", R"({"services":[{"id":"2026-12-24","date":"2026-12-24","title":"Christmas Eve","rev":3}]})");
  ASSERT_TRUE(MustCollect().Restore(live.string()));
  auto view = plans.View();
  ASSERT_TRUE(view) << view.error().Message();
  ASSERT_EQ(view->Services.size(), 1u);
  EXPECT_EQ(view->Services[0].Title, "Christmas Eve");

  // The save must build on the restored file: had the store kept its earlier plans in memory, the
  // old title would come back and Christmas Eve would be lost.
  ASSERT_FALSE(plans.Save({.Date = "2026-12-31", .Title = "New Year's Eve"}).second);
  const std::string after = Read(live / "services.json");
  EXPECT_NE(after.find("Christmas Eve"), std::string::npos);
  EXPECT_EQ(after.find("Before the restore"), std::string::npos);
}

// The run of show travels the same way: the events store that read its file
// before the restore reads the restored one, and writes on top of it.
TEST_F(BundleTest, ARestoreReachesTheEventsStore) {
  const fs::path live = root_ / "live";
  fs::create_directories(live);
  eventplan::Store events;
  events.File = (live / "events.json").string();
  ASSERT_FALSE(events.Save({.Date = "2026-10-17", .Title = "Before the restore"}).second);

  Put("events.json", R"({"events":[{"id":"2026-12-31","date":"2026-12-31","title":"New Year's Eve","rev":3}]})");
  ASSERT_TRUE(MustCollect().Restore(live.string()));
  auto view = events.View();
  ASSERT_TRUE(view) << view.error().Message();
  ASSERT_EQ(view->Events.size(), 1u);
  EXPECT_EQ(view->Events[0].Title, "New Year's Eve");

  // This writes the file by changing only the live state, so the restored event has to be read and
  // kept for its title to be found afterwards.
  ASSERT_FALSE(events.UpdateLive([](eventplan::Live& l) { l.Automix = true; }).second);
  const std::string after = Read(live / "events.json");
  EXPECT_NE(after.find("New Year's Eve"), std::string::npos);
  EXPECT_EQ(after.find("Before the restore"), std::string::npos);
}

TEST_F(BundleTest, RestoreRefusesWhatItMayNotWriteAndWritesNothing) {
  const std::string digest = "d";
  // name goes into Files and band into Band, where empty means no band file. In the last three
  // cases the name is fine and the band path alone causes the refusal.
  struct Case {
    std::string name;
    std::string band;
    std::string err;
  };
  const Case cases[] = {
      {"../config.yaml", "", "the setup has a file outside its folder: \"../config.yaml\""},
      {"/tmp/x", "", "the setup has a file outside its folder: \"/tmp/x\""},
      {"floorplans/../../x", "", "the setup has a file outside its folder: \"floorplans/../../x\""},
      {"config.yaml", "",
       "the setup has a file it may not bring: \"config.yaml\"; only the setup files and the floorplans, plots "
       "and bands folders can be restored"},
      {"bin/tovanel", "",
       "the setup has a file it may not bring: \"bin/tovanel\"; only the setup files and the floorplans, plots "
       "and bands folders can be restored"},
      {"floorplans", "",
       "the setup has a file it may not bring: \"floorplans\"; only the setup files and the floorplans, plots "
       "and bands folders can be restored"},
      {"bands/x.yaml", "../x.yaml", "the setup's band file \"../x.yaml\" isn't in its bands folder"},
      {"bands/x.yaml", "/etc/x.yaml", "the setup's band file \"/etc/x.yaml\" isn't in its bands folder"},
      {"bands/x.yaml", "venues.json", "the setup's band file \"venues.json\" isn't in its bands folder"},
  };
  for (const auto& c : cases) {
    Bundle b;
    b.Files["events.json"] = digest;  // a good name; must not be written either
    b.Files[c.name] = digest;
    b.Blobs[digest] = "x";
    b.Band = c.band;
    const fs::path target = root_ / "t";
    auto r = b.Restore(target.string());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.err);
    // The first write would have created the target folder, so its absence shows that the refusal
    // came before any write.
    EXPECT_FALSE(fs::exists(target)) << c.name;
    // These are the places "../config.yaml" and "../x.yaml" lead to from the target folder.
    EXPECT_FALSE(fs::exists(root_ / "config.yaml"));
    EXPECT_FALSE(fs::exists(root_ / "x.yaml"));
  }
}

TEST_F(BundleTest, RestoreRefusesSymbolicLinksOnTheWay) {
  const fs::path target = root_ / "t";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(target);
  fs::create_directories(elsewhere);
  // Two kinds of link: a folder on the way to the file, and the file itself. The second points at
  // a file that doesn't exist and must be refused all the same.
  fs::create_directory_symlink(elsewhere, target / "plots");
  fs::create_symlink(elsewhere / "v.json", target / "venues.json");
  for (const std::string name : {"plots/p.png", "venues.json"}) {
    Bundle b;
    // Sorts before both bad names, so it would be on disk if checking and writing were done in one
    // pass.
    b.Files["events.json"] = "d";
    b.Files[name] = "d";
    b.Blobs["d"] = "x";
    auto r = b.Restore(target.string());
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().Message().find("symbolic link"), std::string::npos) << r.error().Message();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(target / "events.json"));
  }
}

TEST_F(BundleTest, RestoreStopsAtAMissingContent) {
  // All three names are allowed, so the checks pass and the failure comes while writing. Files go
  // in byte order: events.json is written, lineup.json has no content, and venues.json is never
  // reached.
  Bundle b;
  b.Files["events.json"] = "d1";
  b.Files["lineup.json"] = "d2";
  b.Files["venues.json"] = "d1";
  b.Blobs["d1"] = "x";
  const fs::path target = root_ / "t";
  auto r = b.Restore(target.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the setup's file \"lineup.json\" is missing");
  EXPECT_TRUE(fs::exists(target / "events.json"));
  EXPECT_FALSE(fs::exists(target / "venues.json"));
}

TEST(IsPicture, ByExtension) {
  for (const char* yes : {"a.jpg", "a.JPEG", "x/b.png", "c.webp", "d.tar.PnG"}) EXPECT_TRUE(IsPicture(yes)) << yes;
  // "jpg" has no dot, so it is a name and not an extension.
  for (const char* no : {"a.gif", "jpg", "x.png/readme", "a.jpg.txt", ""}) EXPECT_FALSE(IsPicture(no)) << no;
}

}  // namespace
}  // namespace tovanel::showfile
