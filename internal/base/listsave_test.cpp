/*
 * Checks that a versioned save goes through only while the version sent matches the stored list.
 * FileList stands in for a store: its Save hands SaveListAt one lock, a reader and an atomic
 * writer for a JSON file in a temporary directory. The tests compare the error returned with the
 * text left on disk, cover a list that can't be read, and race two threads that send the same
 * version.
 */
#include "internal/base/listsave.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <latch>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::base {
namespace {

const Error ErrListStale = NewError("someone else changed this list since you opened it: reload to see theirs");

// A list kept in one file, saved the way the stores save theirs.
struct FileList {
  explicit FileList(std::string p) : path(std::move(p)) {}
  std::string path;
  Mutex turn;

  Result<Json> Now() {
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    return Json::parse(*text);
  }
  Error Save(const std::optional<std::string>& sent, const Json& list) {
    return SaveListAt(turn, sent, ErrListStale, [&] { return Now(); },
                      [&] { return WriteFileAtomic(path, list.dump()); });
  }
};

TEST(ListSave, VersionsAndRefusals) {
  const Json before = Json::array({"kick", "snare"});
  // The same names in the other order, so the file's text alone tells whether the save ran.
  const Json after = Json::array({"snare", "kick"});
  struct Case {
    std::string name;
    std::optional<std::string> sent;
    bool saved;
  };
  // Only nullopt skips the check; a version that is present but doesn't match is refused, whatever
  // its form.
  for (const Case& c : std::vector<Case>{{"the version read", ListVersion(before), true},
                                         {"none sent", std::nullopt, true},
                                         {"an older read", ListVersion(Json::array({"kick"})), false},
                                         {"not a version at all", "7", false},
                                         {"empty", "", false}}) {
    // A new directory for each case, so a save that passed can't change the list the next case
    // starts from.
    testkit::TempDir dir("listsave");
    FileList list(dir.Path("list.json"));
    ASSERT_FALSE(WriteFileAtomic(list.path, before.dump()));
    Error err = list.Save(c.sent, after);
    EXPECT_EQ(*ReadFile(list.path), (c.saved ? after : before).dump()) << c.name;
    if (c.saved) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      continue;
    }
    ASSERT_TRUE(Is(err, ErrListStale)) << c.name << ": " << err.Message();
    EXPECT_EQ(err.Message(), ErrListStale.Message()) << c.name;
    const StaleSave* stale = As<StaleSave>(err);
    ASSERT_NE(stale, nullptr) << c.name;
    // The refusal carries the version of the list still on disk, not of the one that was refused.
    EXPECT_EQ(stale->Now, ListVersion(before)) << c.name;
  }
}

TEST(ListSave, VersionIsSixteenHexDigitsOfTheText) {
  const std::string v = ListVersion(Json::array({"kick"}));
  EXPECT_EQ(v.size(), 16u);
  EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(v, ListVersion(Json::array({"snare"})));
  // The hash is taken over the dumped text, so a list parsed from JSON and one built in code get
  // the same version.
  EXPECT_EQ(v, ListVersion(Json::parse(R"(["kick"])")));
}

TEST(ListSave, UnreadableListSavesNothing) {
  testkit::TempDir dir("listsave");
  FileList list(dir.Path("list.json"));
  bool saved = false;
  // The file was never written, so Now fails before any versions are compared. A version has to be
  // sent here: without one the list would not be read and save would run.
  Error err = SaveListAt(list.turn, "0123456789abcdef", ErrListStale, [&] { return list.Now(); },
                         [&] { return saved = true, Error{}; });
  EXPECT_TRUE(err);
  EXPECT_FALSE(Is(err, ErrListStale)) << err.Message();
  EXPECT_FALSE(saved);
}

TEST(ListSave, TwoSavesOfOneVersionOneWins) {
  testkit::TempDir dir("listsave");
  FileList list(dir.Path("list.json"));
  const Json before = Json::array({"kick"});
  ASSERT_FALSE(WriteFileAtomic(list.path, before.dump()));
  const std::string read = ListVersion(before);
  const std::vector<Json> edits = {Json::array({"kick", "snare"}), Json::array({"kick", "bass"})};
  std::vector<Error> errs(edits.size());
  // Holds each thread until both have arrived, so that the two saves really compete.
  std::latch start(static_cast<std::ptrdiff_t>(edits.size()));
  {
    // The threads join at the end of this block, before errs is read. Each writes only its own
    // element, so errs needs no lock.
    std::vector<std::jthread> saves;
    for (size_t i = 0; i < edits.size(); ++i) {
      saves.emplace_back([&, i] {
        start.arrive_and_wait();
        errs[i] = list.Save(read, edits[i]);
      });
    }
  }
  int won = -1, refused = 0;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (!errs[i]) {
      won = static_cast<int>(i);
    } else {
      EXPECT_TRUE(Is(errs[i], ErrListStale)) << errs[i].Message();
      ++refused;
    }
  }
  // Stops here if no save passed, since won is used as an index below. With two edits, one refusal
  // means exactly one winner.
  ASSERT_NE(won, -1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(*ReadFile(list.path), edits[won].dump());
}

}  // namespace
}  // namespace tovanel::base
