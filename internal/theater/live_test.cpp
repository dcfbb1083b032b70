// The engine's table of theater stores, which lets a store go once its
// file or folder is gone, and why a mic would still stay quiet.

#include "internal/theater/live.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::theater {
namespace {

constexpr std::string_view kWoods = "/data/bands/Into the Woods.yaml";

class ShowStoresTest : public testkit::TempDirTest {
 protected:
  ShowStores stores_;
  const std::string file_ = Path("theater.json");

  // Saves one scene in the store's show; the new revision.
  static int64_t Saved(Store& store) {
    auto show = store.Get(kWoods);
    EXPECT_TRUE(show) << show.error().Message();
    auto saved = store.Edit(kWoods, show.value_or(Show{}).Rev, [](Show& s) {
      s.Scenes = {{.ID = "s1", .Name = "Prologue"}};
      return base::Error{};
    });
    EXPECT_TRUE(saved) << saved.error().Message();
    return saved.value_or(Show{}).Rev;
  }
  static int64_t Rev(Store& store) { return store.Get(kWoods).value_or(Show{}).Rev; }
};

TEST_F(ShowStoresTest, OneStorePerFileWhileItIsThere) {
  auto a = stores_.Of(file_);
  EXPECT_EQ(stores_.Of(file_), a) << "a store not written yet keeps what it holds";
  EXPECT_EQ(Saved(*a), 1);
  EXPECT_EQ(stores_.Of(file_), a);
  EXPECT_EQ(stores_.Of(file_)->File, file_);
  EXPECT_NE(stores_.Of(Path("other.json")), a);
}

TEST_F(ShowStoresTest, AStoreWhoseFileIsGoneIsDroppedAndAFreshOneReadsItWhenItComesBack) {
  auto a = stores_.Of(file_);
  ASSERT_EQ(Saved(*a), 1);
  const std::string kept = Read("theater.json");
  std::weak_ptr<Store> was = a;
  a.reset();

  std::filesystem::remove(file_);
  auto fresh = stores_.Of(file_);
  EXPECT_TRUE(was.expired()) << "the table let the store of the removed file go";
  EXPECT_EQ(Rev(*fresh), 0);

  Write("theater.json", kept);
  EXPECT_EQ(stores_.Of(file_), fresh) << "a store that never saw its file isn't dropped";
  EXPECT_EQ(Rev(*fresh), 1) << "the fresh store reads the file that came back";
}

TEST_F(ShowStoresTest, AStoreWhoseFolderIsGoneIsDroppedOnTheNextAsk) {
  std::filesystem::create_directory(Path("show"));
  std::weak_ptr<Store> was = stores_.Of(Path("show/theater.json"));
  ASSERT_FALSE(was.expired());
  auto live = stores_.Of(file_);
  EXPECT_FALSE(was.expired()) << "a store of a folder that is there, not written yet, stays";

  std::filesystem::remove_all(Path("show"));
  EXPECT_EQ(stores_.Of(file_), live);
  EXPECT_TRUE(was.expired()) << "the table only grows while the folders are there";

  // One that read and wrote its file, whose folder goes with the file in it.
  std::filesystem::create_directory(Path("written"));
  auto written = stores_.Of(Path("written/theater.json"));
  ASSERT_EQ(Saved(*written), 1);
  EXPECT_EQ(stores_.Of(Path("written/theater.json")), written);
  std::weak_ptr<Store> gone = written;
  written.reset();
  std::filesystem::remove_all(Path("written"));
  EXPECT_EQ(stores_.Of(file_), live);
  EXPECT_TRUE(gone.expired());
}

// A scene step asks the table for its store and then reads its show: the
// table's look at the file's notes, when they said nothing, answers the
// read too. Each row restores an older theater.json (rev 1 over the rev 2
// the store holds) around that look; what the read finds, and what the
// next plain read finds.
TEST_F(ShowStoresTest, TheTablesQuietLookAnswersOnlyTheReadRightAfterIt) {
  struct Case {
    std::string_view name;
    // Takes the table's look into quiet and restores the older file, in
    // the row's order, with whatever else the row does between.
    std::function<void(Store&, uint64_t& quiet, const std::string& older)> before;
    int64_t read;  // the revision the step's read finds
  };
  const auto restore = [this](const std::string& older) { Write("theater.json", older); };
  const auto look = [this](uint64_t& quiet) { (void)stores_.Of(file_, &quiet); };
  const Case cases[] = {
      {"restored before the look: the look saw it",
       [&](Store&, uint64_t& quiet, const std::string& older) {
         restore(older);
         look(quiet);
         EXPECT_EQ(quiet, 0u) << "a look that found a note isn't quiet";
       },
       1},
      {"restored after the look, then another page's look: the quiet one is old",
       [&](Store&, uint64_t& quiet, const std::string& older) {
         look(quiet);
         restore(older);
         (void)stores_.Of(file_);
       },
       1},
      {"restored after the look, which a read already used",
       [&](Store& store, uint64_t& quiet, const std::string& older) {
         look(quiet);
         EXPECT_TRUE(store.FollowRead(kWoods, nullptr, nullptr, quiet));
         restore(older);
       },
       1},
      {"restored after the look, another page's edit between",
       [&](Store& store, uint64_t& quiet, const std::string& older) {
         look(quiet);
         EXPECT_FALSE(store.Logged(kWoods, cues::LogEntry{.ID = "s1", .Name = "Prologue", .Kind = "scene"}));
         restore(older);
       },
       1},
      {"restored after the look, read at once: as the look found it",
       [&](Store&, uint64_t& quiet, const std::string& older) {
         look(quiet);
         EXPECT_NE(quiet, 0u);
         restore(older);
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    auto store = stores_.Of(file_);
    ASSERT_EQ(Saved(*store), 1);
    const std::string older = Read("theater.json");
    ASSERT_EQ(Saved(*store), 2);
    uint64_t quiet = 0;
    c.before(*store, quiet, older);
    int64_t read = -1;
    auto followed = store->FollowRead(kWoods, nullptr, [&](const Show& s) { read = s.Rev; }, quiet);
    ASSERT_TRUE(followed) << followed.error().Message();
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(Rev(*stores_.Of(file_)), 1) << "the next read finds the file restored";
  }
}

TEST(Silenced, DCAsAndMuteGroupsByTheStripsTags) {
  const assistant::Values v{{"/ch/1/tags", std::string("#D1,#M2,#D3,#D1")},
                            {"/dca/1/mute", 1.0},
                            {"/dca/1/name", std::string("Leads")},
                            {"/dca/3/mute", 1.0},
                            {"/dca/3/name", std::string("")},
                            {"/mgrp/2/mute", 1.0},
                            {"/ch/2/tags", std::string("#D4 #M5 #D99999999999")},
                            {"/dca/4/mute", 0.0}};
  EXPECT_EQ(Silenced(v, "/ch/1", "Ada"), (std::vector<std::string>{
                                             "DCA Leads is muted, so Ada stays quiet",
                                             "Mute group 2 is on, so Ada stays quiet",
                                             "DCA 3 is muted, so Ada stays quiet",
                                             "DCA Leads is muted, so Ada stays quiet",
                                         }));
  EXPECT_TRUE(Silenced(v, "/ch/2", "Sam").empty()) << "a DCA up, a group not known, a number past any";
  EXPECT_TRUE(Silenced(v, "/ch/7", "Kim").empty());
}

}  // namespace
}  // namespace tovanel::theater
