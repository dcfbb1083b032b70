/*
 * Runs the settings store against real files in temporary folders: the exact text an edit writes,
 * what opening refuses, and what memory holds after a save fails. The tests open a store, change
 * it through a callback, then compare the file's text or the copy that Get returns. An error
 * counts as true, so ASSERT_FALSE around Edit means the save worked, while a true result from
 * OpenStore means it opened. The last test goes through the service's Forget on the fixture's
 * store instead.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/base/files.h"
#include "internal/buttons/buttons_test.h"

namespace tovanel::buttons {
namespace {

// A file that can't be read gives a marker text, so the comparison fails with something to see
// rather than dereferencing an error.
std::string read(const std::string& path) {
  auto b = base::ReadFile(path);
  return b ? *b : "<unreadable>";
}

// The stream is a temporary: it closes at the end of the statement, so the text is in the file
// before the store opens it.
void write(const std::string& path, std::string_view text) { std::ofstream(path) << text; }

// The mask drops the file type bits and keeps the permissions. st starts zeroed, so a path that
// isn't there gives 0 and matches no expected mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Store, MissingFileThenFirstEditMakesFolderAndFile) {
  testkit::TempDir tmp("buttons-store");
  const std::string path = tmp.Path("core/buttons.json");
  auto s = OpenStore(path);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE((*s)->Get().Bindings.empty());
  // The callback changes nothing, yet Edit still saves, and that makes both the folder and the
  // file.
  ASSERT_FALSE((*s)->Edit([](Config&) {}));
  EXPECT_EQ(read(path), "{\n  \"tempo\": {}\n}");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(tmp.Path("core")), 0700u);
}

// The slots are put in out of order and come out sorted, because the maps sort their keys as text:
// "10" stands before "2". Members inside an object keep the order EncodeConfig adds them in, and
// lists keep theirs, as buses 5, 3 shows.
TEST(Store, WritesTheFileInItsOwnForm) {
  testkit::TempDir tmp("buttons-store");
  const std::string path = tmp.Path("buttons.json");
  auto s = OpenStore(path);
  ASSERT_TRUE(s);
  ASSERT_FALSE((*s)->Edit([](Config& c) {
    c.Bindings["/$ctl/user/2/1/bu"] = {.Action = "talkmixes", .Mixes = {1, 3}};
    c.Bindings["/$ctl/user/1/1/bu"] = {.Action = "go", .Note = 1};
    c.Bindings["/$ctl/user/1/2/bu"] = {.Action = "mutefx", .Buses = {5, 3}};
    c.Bindings["/$ctl/user/1/3/bu"] = {.Action = "tap", .FX = 2};
    c.Tempo.BPM = 120.5;
    c.Tempo.Main = 2;
    c.Tempo.Effects["2"] = {.Follow = true, .Note = "1/8d"};
    c.Tempo.Effects["10"] = {.Follow = false};
    c.Learned["1/cc/7"] = "tap";
  }));
  EXPECT_EQ(read(path), R"({
  "bindings": {
    "/$ctl/user/1/1/bu": {
      "action": "go",
      "note": 1
    },
    "/$ctl/user/1/2/bu": {
      "action": "mutefx",
      "buses": [
        5,
        3
      ]
    },
    "/$ctl/user/1/3/bu": {
      "action": "tap",
      "fx": 2
    },
    "/$ctl/user/2/1/bu": {
      "action": "talkmixes",
      "mixes": [
        1,
        3
      ]
    }
  },
  "tempo": {
    "bpm": 120.5,
    "main": 2,
    "effects": {
      "10": {
        "follow": false
      },
      "2": {
        "follow": true,
        "note": "1/8d"
      }
    }
  },
  "learned": {
    "1/cc/7": "tap"
  }
})");
  // And it reads back as it was.
  auto again = OpenStore(path);
  ASSERT_TRUE(again);
  const Config c = (*again)->Get();
  EXPECT_EQ(c.Bindings.at("/$ctl/user/1/2/bu").Buses, (std::vector<int>{5, 3}));
  EXPECT_EQ(c.Tempo.Effects.at("2").Note, "1/8d");
  EXPECT_EQ(c.Learned.at("1/cc/7"), "tap");
}

// The texts cover no JSON at all, a wrong kind at the top, a list for a map, a fraction for a
// whole number, and a number for a text in a binding and in a learned action.
TEST(Store, RefusesWhatItCantRead) {
  testkit::TempDir tmp("buttons-store");
  for (const char* text : {"", "[]", R"({"bindings":[]})", R"({"tempo":{"main":1.5}})",
                           R"({"bindings":{"/s":{"action":3}}})", R"({"learned":{"1/cc/7":4}})"}) {
    write(tmp.Path("buttons.json"), text);
    EXPECT_FALSE(OpenStore(tmp.Path("buttons.json"))) << text;
  }
  // A folder where the file should be is a read error too.
  std::filesystem::create_directory(tmp.Path("dir.json"));
  EXPECT_FALSE(OpenStore(tmp.Path("dir.json")));
}

TEST(Store, UnknownMembersAreDroppedAtTheNextSave) {
  testkit::TempDir tmp("buttons-store");
  write(tmp.Path("buttons.json"), R"({"future":1,"tempo":{"bpm":90,"later":true}})");
  auto s = OpenStore(tmp.Path("buttons.json"));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ((*s)->Get().Tempo.BPM, 90);
  // The empty edit writes the file anew from Config, which has no place for "future" or "later",
  // so only bpm is left.
  ASSERT_FALSE((*s)->Edit([](Config&) {}));
  EXPECT_EQ(read(tmp.Path("buttons.json")), "{\n  \"tempo\": {\n    \"bpm\": 90\n  }\n}");
}

TEST(Store, AFailedSaveChangesNothing) {
  testkit::TempDir tmp("buttons-store");
  const std::string path = tmp.Path("buttons.json");
  auto s = OpenStore(path);
  ASSERT_TRUE(s);
  ASSERT_FALSE((*s)->Edit([](Config& c) { c.Learned["1/cc/7"] = "tap"; }));
  // A folder in the file's place: the rename over it fails.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  base::Error err = (*s)->Edit([](Config& c) { c.Learned.clear(); });
  EXPECT_TRUE(err);
  // The failed edit had cleared its copy only, so the one learned action from the first edit is
  // still there.
  EXPECT_EQ((*s)->Get().Learned.size(), 1u);
}

TEST(Store, NoPathStaysInMemory) {
  auto s = OpenStore("");
  ASSERT_TRUE(s);
  ASSERT_FALSE((*s)->Edit([](Config& c) { c.Tempo.BPM = 100; }));
  EXPECT_EQ((*s)->Get().Tempo.BPM, 100);
}

TEST_F(ButtonsTest, ForgetRemovesExactlyThatActionAndAlwaysSaves) {
  ASSERT_FALSE(svc->Store->Edit([](Config& c) {
    c.Learned = {{"1/cc/7", "tap"}, {"2/note/60", "tap"}, {"1/pgm/5", "go"}};
  }));
  // The action must match letter for letter: "Tap" removes none of the three, while "tap" removes
  // both keys that lead to it.
  ASSERT_FALSE(svc->Forget("Tap"));
  EXPECT_EQ(svc->Store->Get().Learned.size(), 3u);
  ASSERT_FALSE(svc->Forget("tap"));
  EXPECT_EQ(svc->Store->Get().Learned, (std::map<std::string, std::string>{{"1/pgm/5", "go"}}));
  // Nothing to forget: the file is written again all the same.
  std::filesystem::remove(tmp.Path("buttons.json"));
  ASSERT_FALSE(svc->Forget("songstart"));
  EXPECT_EQ(read(tmp.Path("buttons.json")), "{\n  \"tempo\": {},\n  \"learned\": {\n    \"1/pgm/5\": \"go\"\n  }\n}");
  // A save that fails keeps what was learned.
  std::filesystem::remove(tmp.Path("buttons.json"));
  std::filesystem::create_directory(tmp.Path("buttons.json"));
  EXPECT_TRUE(svc->Forget("go"));
  EXPECT_EQ(svc->Store->Get().Learned.size(), 1u);
}

}  // namespace
}  // namespace tovanel::buttons
