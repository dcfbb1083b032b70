#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"
#include "internal/theater/theater.h"

namespace tovanel::theater {
namespace {

constexpr std::string_view kBand = "/data/bands/Into the Woods.yaml";

class StoreTest : public testkit::TempDirTest {
 protected:
  Store store_;

  StoreTest() { store_.File = Path("theater.json"); }

  bool Written() const { return testkit::Exists(store_.File); }
  std::string File() const { return Written() ? Read("theater.json") : ""; }
  // Puts text in place of theater.json the way a restore does: written
  // beside it and renamed over it.
  void Replace(const std::string& text) const {
    Write("restored.json", text);
    std::filesystem::rename(Path("restored.json"), store_.File);
  }
  // Makes the next writes fail until Unblock: a folder where the temporary
  // file would go.
  void Block() const { std::filesystem::create_directory(store_.File + ".tmp"); }
  void Unblock() const { std::filesystem::remove(store_.File + ".tmp"); }

  // Sets the scenes a, b, c ... of the show; its new revision.
  int64_t SetScenes(const std::vector<std::string>& ids) {
    auto [now, err] = store_.Get(kBand);
    EXPECT_FALSE(err) << err.Message();
    auto [saved, edit_err] = store_.Edit(kBand, now.Rev, [&](Show& s) {
      s.Scenes.clear();
      for (const auto& id : ids) s.Scenes.push_back({.ID = id, .Name = "Scene " + id});
      return base::Error{};
    });
    EXPECT_FALSE(edit_err) << edit_err.Message();
    return saved.Rev;
  }
  std::string At() { return store_.Get(kBand).first.At; }
};

// The undo journal as Follow asks it: the entries it holds and whether each
// is taken back now.
struct Journal {
  std::map<int64_t, bool> undone;
  JournalTest Test() const {
    return [this](int64_t entry) {
      auto it = undone.find(entry);
      if (it == undone.end()) return EntryState{};
      return EntryState{.Undone = it->second, .Known = true};
    };
  }
};

TEST_F(StoreTest, ANewKeyIsAnEmptyShowAndWritesNothing) {
  auto [show, err] = store_.Get(kBand);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(show.Rev, 0);
  EXPECT_EQ(base::Json(show).dump(), R"({"rev":0,"cast":{},"scenes":[],"at":"","runs":[]})");
  EXPECT_FALSE(Written());

  // The empty show reaches the file with the next save of any show.
  ASSERT_FALSE(store_
                   .Edit("other", 0,
                         [](Show& s) {
                           s.Cast["Ada"] = {.Pack = "4"};
                           return base::Error{};
                         })
                   .second);
  const base::Json j = base::Json::parse(File());
  EXPECT_TRUE(j["shows"].contains(kBand));
  EXPECT_EQ(j["shows"]["other"]["cast"], base::Json::parse(R"({"Ada":{"pack":"4"}})"));
}

TEST_F(StoreTest, TheFileInByteOrderTwoSpacesNoFinalNewline) {
  ASSERT_FALSE(store_
                   .Edit("b", 0,
                         [](Show& s) {
                           s.Cast = {{"\u00c9mile", {.Pack = "3"}}, {"ada", {.Pack = "1"}}, {"Zoe", {.Pack = "2"}}};
                           s.Runs = {{.ID = "r", .Kind = "tech", .Checks = {{"walk", true}, {"battery", true}}}};
                           return base::Error{};
                         })
                   .second);
  ASSERT_FALSE(store_.Edit("B", 0, [](Show&) { return base::Error{}; }).second);
  const std::string text = File();
  EXPECT_EQ(text.substr(0, 25), "{\n  \"shows\": {\n    \"B\": {") << text;
  EXPECT_NE(text.back(), '\n');
  auto before = [&](std::string_view a, std::string_view b) { return text.find(a) < text.find(b); };
  EXPECT_TRUE(before("\"B\": {", "\"b\": {"));
  EXPECT_TRUE(before("\"Zoe\"", "\"ada\"")) << "bytes, not letters";
  EXPECT_TRUE(before("\"ada\"", "\"\u00c9mile\""));
  EXPECT_TRUE(before("\"battery\"", "\"walk\""));
  EXPECT_EQ(Mode(store_.File), 0640u);
  EXPECT_FALSE(testkit::Exists(store_.File + ".tmp"));
  EXPECT_EQ(text.find("steps"), std::string::npos);
  EXPECT_EQ(text.find("\"log\""), std::string::npos);

  // Read by a store of its own, the same shows write the same bytes.
  Store again;
  again.File = store_.File;
  ASSERT_FALSE(again.Logged("b", {.ID = "x"}));
  ASSERT_FALSE(again.ClearLog("b"));
  EXPECT_EQ(File(), text);
}

TEST_F(StoreTest, AStaleRevisionIsRefusedWithTheStoredShow) {
  SetScenes({"a"});
  const std::string text = File();
  bool called = false;
  auto [show, err] = store_.Edit(kBand, 0, [&](Show&) {
    called = true;
    return base::Error{};
  });
  EXPECT_EQ(err, ErrStale);
  EXPECT_EQ(err.Message(), "the show was changed on another device: here it is as it is now");
  EXPECT_FALSE(called);
  EXPECT_EQ(show.Rev, 1);
  EXPECT_EQ(show.Scenes.size(), 1u);
  EXPECT_EQ(File(), text);
}

TEST_F(StoreTest, AnEditKeepsTheCurrentSceneAndTheSteps) {
  int64_t rev = SetScenes({"a", "b"});
  ASSERT_FALSE(store_.Move(kBand, "", "a", 7).second);
  auto [saved, err] = store_.Edit(kBand, rev, [](Show& s) {
    s.At = "b";
    s.Steps.push_back({.From = "a", .To = "b", .Entry = 8});
    s.Runs = {{.Kind = "dress", .Label = "Dress"}};
    return base::Error{};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(saved.Rev, rev + 1);
  EXPECT_EQ(saved.At, "a");
  EXPECT_EQ(saved.Steps, (std::vector<Step>{{.From = "", .To = "a", .Entry = 7}}));
  EXPECT_EQ(saved.Runs.size(), 1u);

  // Taking the current scene out of the show leaves none current.
  auto [after, err2] = store_.Edit(kBand, saved.Rev, [](Show& s) {
    s.Scenes.erase(s.Scenes.begin());
    return base::Error{};
  });
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(after.At, "");
}

TEST_F(StoreTest, AFailedEditOrCleaningChangesNothing) {
  const int64_t rev = SetScenes({"a"});
  const std::string text = File();
  const base::Error mine = base::NewError("no thanks");
  auto [kept, err] = store_.Edit(kBand, rev, [&](Show& s) {
    s.Scenes.clear();
    return mine;
  });
  EXPECT_EQ(err, mine);
  EXPECT_EQ(kept.Scenes.size(), 1u);
  auto [still, clean_err] = store_.Edit(kBand, rev, [](Show& s) {
    s.Scenes.clear();
    s.Runs = {{.Kind = "Dress"}};
    return base::Error{};
  });
  EXPECT_EQ(clean_err.Message(), "a run is tech, dress or performance, not \"Dress\"");
  EXPECT_EQ(still.Rev, rev);
  EXPECT_EQ(still.Scenes.size(), 1u);
  EXPECT_EQ(store_.Get(kBand).first.Rev, rev);
  EXPECT_EQ(File(), text);
}

TEST_F(StoreTest, TheLogKeepsItsNewest500) {
  for (int i = 1; i <= 501; ++i) {
    ASSERT_FALSE(store_.Logged(kBand, {.ID = "go " + std::to_string(i), .How = "go"}));
  }
  Show s = store_.Get(kBand).first;
  ASSERT_EQ(s.Log.size(), 500u);
  EXPECT_EQ(s.Log.front().ID, "go 2");
  EXPECT_EQ(s.Log.back().ID, "go 501");
  EXPECT_EQ(s.Rev, 0) << "logging is no edit";
  ASSERT_FALSE(store_.ClearLog(kBand));
  EXPECT_TRUE(store_.Get(kBand).first.Log.empty());
  EXPECT_EQ(File().find("\"log\""), std::string::npos);
}

TEST_F(StoreTest, ABrokenFileFailsEveryOperationAndStays) {
  const std::string broken = R"({"shows": {"x": )";
  Write("theater.json", broken);
  const std::string reason = store_.File + ": ";
  auto expect = [&](const base::Error& err, const char* what) {
    EXPECT_TRUE(err.Message().starts_with(reason)) << what << ": " << err.Message();
    EXPECT_GT(err.Message().size(), reason.size()) << what;
  };
  expect(store_.Get(kBand).second, "Get");
  expect(store_.Edit(kBand, 0, [](Show&) { return base::Error{}; }).second, "Edit");
  expect(store_.Logged(kBand, {}), "Logged");
  expect(store_.ClearLog(kBand), "ClearLog");
  expect(store_.Move(kBand, "", "", 0).second, "Move");
  expect(std::get<2>(store_.Follow(kBand, Journal{}.Test())), "Follow");
  EXPECT_EQ(Read("theater.json"), broken);

  // Mended, it is read at the next operation.
  Replace(R"({"shows":{"x":{"rev":4}}})");
  auto [x, err] = store_.Get("x");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(x.Rev, 4);
}

TEST_F(StoreTest, AFileWithoutShowsIsAnEmptyStore) {
  for (const char* text : {"{}", R"({"shows":null})", "null"}) {
    Store s;
    s.File = Write("theater.json", text);
    auto [show, err] = s.Get(kBand);
    EXPECT_FALSE(err) << text << ": " << err.Message();
    EXPECT_EQ(show.Rev, 0) << text;
  }
}

// An edit that can't be written is taken back: the page is told it failed
// and every later read agrees, so nothing a page showed as saved is lost
// on a restart. A log line kept in memory still reaches the file with the
// next good write.
TEST_F(StoreTest, AFailedWritePutsTheShowBack) {
  const int64_t rev = SetScenes({"a"});
  ASSERT_FALSE(store_.Logged(kBand, {.ID = "a"}));
  Block();
  ASSERT_TRUE(store_.Logged(kBand, {.ID = "kept"}));
  auto [saved, err] = store_.Edit(kBand, rev, [](Show& s) {
    s.Scenes.push_back({.ID = "b"});
    return base::Error{};
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(saved.Rev, rev) << "the show as it stands comes with the error";
  EXPECT_EQ(saved.Scenes.size(), 1u);
  auto [now, get_err] = store_.Get(kBand);
  ASSERT_FALSE(get_err);
  EXPECT_EQ(now.Rev, rev);
  EXPECT_EQ(now.Scenes.size(), 1u);
  EXPECT_TRUE(base::Is(store_.Edit(kBand, rev + 1, nullptr).second, ErrStale)) << "the lost revision isn't taken";
  Unblock();
  ASSERT_FALSE(store_.Edit(kBand, rev, nullptr).second);
  const base::Json file = base::Json::parse(File())["shows"][kBand];
  EXPECT_EQ(file["rev"], rev + 1);
  EXPECT_EQ(file["scenes"].size(), 1u);
  EXPECT_EQ(file["log"].size(), 2u);
}

// A folder that can't be written: the edit fails with the file's error
// and the show stays as it was. Root writes into any folder, so there the
// folder in the way of the temporary file above stands for it.
TEST_F(StoreTest, AnUnwritableFolderKeepsTheShowAsItWas) {
  std::filesystem::create_directory(Path("ro"));
  Store store;
  store.File = Path("ro/theater.json");
  auto [first, first_err] = store.Edit(kBand, 0, [](Show& s) {
    s.Scenes.push_back({.ID = "a", .Name = "Prologue"});
    return base::Error{};
  });
  ASSERT_FALSE(first_err) << first_err.Message();
  std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool writable = ::access(Path("ro").c_str(), W_OK) == 0;
  if (writable) {
    std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user writes into a read-only folder";
  }
  auto [saved, err] = store.Edit(kBand, 1, [](Show& s) {
    s.Scenes.clear();
    return base::Error{};
  });
  std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
  ASSERT_TRUE(err);
  EXPECT_EQ(saved.Rev, 1);
  EXPECT_EQ(saved.Scenes.size(), 1u);
  auto [now, get_err] = store.Get(kBand);
  ASSERT_FALSE(get_err) << get_err.Message();
  EXPECT_EQ(now.Rev, 1);
  EXPECT_EQ(now.Scenes.size(), 1u);
  EXPECT_EQ(base::Json::parse(Read("ro/theater.json"))["shows"][kBand]["rev"], 1);
}

// A restored setup bundle puts another theater.json in place while the
// store runs: the store reads it again, and its next change keeps it.
TEST_F(StoreTest, AReplacedFileIsReadAgainBeforeTheNextChange) {
  SetScenes({"before"});
  Replace(R"({"shows":{"/data/bands/Into the Woods.yaml":{"rev":9,"cast":{"Ada":{"pack":"4"}},)"
          R"("scenes":[{"id":"restored","name":"Restored","mics":[]}],"at":"","runs":[]}}})");
  auto [show, err] = store_.Get(kBand);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(show.Rev, 9);
  ASSERT_EQ(show.Scenes.size(), 1u);
  EXPECT_EQ(show.Scenes[0].ID, "restored");

  Replace(R"({"shows":{"/data/bands/Into the Woods.yaml":{"rev":12,"cast":{"Sam":{"pack":"6"}}}}})");
  ASSERT_FALSE(store_.Logged(kBand, {.ID = "go"}));
  const base::Json j = base::Json::parse(File())["shows"][kBand];
  EXPECT_EQ(j["rev"], 12);
  EXPECT_EQ(j["cast"], base::Json::parse(R"({"Sam":{"pack":"6"}})"));
  EXPECT_EQ(j["log"].size(), 1u);
  EXPECT_EQ(File().find("before"), std::string::npos);
}

TEST_F(StoreTest, AStoreInMemoryWritesNothing) {
  Store mem;
  ASSERT_FALSE(mem.Edit(kBand, 0,
                        [](Show& s) {
                          s.Scenes = {{.ID = "a"}};
                          return base::Error{};
                        })
                   .second);
  EXPECT_EQ(mem.Get(kBand).first.Scenes[0].Name, "Scene 1");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(StoreTest, TwoPhonesMoveFromOneScene) {
  const int64_t rev = SetScenes({"a", "b", "c"});
  ASSERT_FALSE(store_.Move(kBand, "", "a", 1).second);
  auto [first, err] = store_.Move(kBand, "a", "b", 2);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(first.At, "b");
  auto [second, err2] = store_.Move(kBand, "a", "b", 3);
  EXPECT_EQ(err2, ErrMovedOn);
  EXPECT_EQ(err2.Message(), "another device already moved the show on: here's where it is now");
  EXPECT_EQ(second.At, "b");
  EXPECT_EQ(second.Steps.size(), 2u) << "moved once";
  EXPECT_EQ(second.Rev, rev) << "moving is no edit";
}

TEST_F(StoreTest, MovingToNoSceneOrAGoneOne) {
  SetScenes({"a"});
  ASSERT_FALSE(store_.Move(kBand, "", "a", 0).second);
  auto [gone, err] = store_.Move(kBand, "a", "z", 5);
  EXPECT_EQ(err, ErrSceneGone);
  EXPECT_EQ(err.Message(), "that scene isn't in the show any more");
  EXPECT_EQ(gone.Steps.size(), 1u) << "nothing recorded";
  auto [none, err2] = store_.Move(kBand, "a", "", 6);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(none.At, "");
  auto [same, err3] = store_.Move(kBand, "", "", 0);
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(same.Steps.back(), (Step{}));
  EXPECT_EQ(same.Steps.size(), 3u) << "a move to where the show is counts too";
  EXPECT_EQ(base::Json::parse(File())["shows"][kBand]["steps"],
            base::Json::parse(R"([{"from":"","to":"a"},{"from":"a","to":"","entry":6},{"from":"","to":""}])"));
}

TEST_F(StoreTest, TheNewest100StepsStay) {
  SetScenes({"a", "b"});
  std::string at;
  for (int i = 1; i <= 101; ++i) {
    const std::string to = i % 2 == 1 ? "a" : "b";
    ASSERT_FALSE(store_.Move(kBand, at, to, i).second);
    at = to;
  }
  Show s = store_.Get(kBand).first;
  ASSERT_EQ(s.Steps.size(), 100u);
  EXPECT_EQ(s.Steps.front().Entry, 2);
  EXPECT_EQ(s.Steps.back().Entry, 101);
}

TEST_F(StoreTest, FollowWalksBackOverUndoneEntriesAndForwardOverRedone) {
  SetScenes({"a", "b", "c"});
  ASSERT_FALSE(store_.Move(kBand, "", "a", 10).second);
  ASSERT_FALSE(store_.Move(kBand, "a", "b", 11).second);
  ASSERT_FALSE(store_.Move(kBand, "b", "c", 12).second);
  Journal j{.undone = {{10, false}, {11, false}, {12, false}}};

  auto [same, moved, err] = store_.Follow(kBand, j.Test());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(moved);
  EXPECT_EQ(same.At, "c");

  // The last two GO steps undone through the journal.
  j.undone[12] = j.undone[11] = true;
  auto [back, moved2, err2] = store_.Follow(kBand, j.Test());
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_TRUE(moved2);
  EXPECT_EQ(back.At, "a");
  EXPECT_EQ(back.Steps, (std::vector<Step>{{.From = "", .To = "a", .Entry = 10},
                                           {.From = "a", .To = "b", .Entry = 11, .Undone = true},
                                           {.From = "b", .To = "c", .Entry = 12, .Undone = true}}));
  EXPECT_EQ(At(), "a");

  // The first of them redone.
  j.undone[11] = false;
  auto [fwd, moved3, err3] = store_.Follow(kBand, j.Test());
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_TRUE(moved3);
  EXPECT_EQ(fwd.At, "b");
  EXPECT_FALSE(fwd.Steps[1].Undone);
  EXPECT_TRUE(fwd.Steps[2].Undone);

  // A new move drops the step still walked back and follows the last kept.
  auto [moved_on, err4] = store_.Move(kBand, "b", "a", 13);
  ASSERT_FALSE(err4) << err4.Message();
  EXPECT_EQ(moved_on.Steps, (std::vector<Step>{{.From = "", .To = "a", .Entry = 10},
                                               {.From = "a", .To = "b", .Entry = 11},
                                               {.From = "b", .To = "a", .Entry = 13}}));
}

TEST_F(StoreTest, FollowStopsWhereItMayNotWalk) {
  struct Case {
    std::string name;
    std::vector<int64_t> entries;  // of the moves "" → a → b → c
    std::map<int64_t, bool> journal;
    bool delete_a;
    std::string at;
  };
  const Case cases[] = {
      {"a move that changed nothing is never walked back", {1, 0, 3}, {{1, false}, {3, true}}, false, "b"},
      {"an entry the journal no longer holds", {1, 2, 3}, {{1, false}, {2, true}}, false, "c"},
      {"the scene a step came from is gone", {1, 2, 3}, {{1, false}, {2, true}, {3, true}}, true, "b"},
      {"back to no scene", {1, 2, 3}, {{1, true}, {2, true}, {3, true}}, false, ""},
  };
  for (const Case& c : cases) {
    Store s;
    const std::string key(c.name);
    ASSERT_FALSE(s.Edit(key, 0, [](Show& sh) {
                    sh.Scenes = {{.ID = "a"}, {.ID = "b"}, {.ID = "c"}};
                    return base::Error{};
                  }).second);
    ASSERT_FALSE(s.Move(key, "", "a", c.entries[0]).second);
    ASSERT_FALSE(s.Move(key, "a", "b", c.entries[1]).second);
    ASSERT_FALSE(s.Move(key, "b", "c", c.entries[2]).second);
    if (c.delete_a) {
      ASSERT_FALSE(s.Edit(key, 1, [](Show& sh) {
                      sh.Scenes.erase(sh.Scenes.begin());
                      return base::Error{};
                    }).second);
    }
    const Journal j{.undone = c.journal};
    auto [show, moved, err] = s.Follow(key, j.Test());
    ASSERT_FALSE(err) << c.name;
    EXPECT_EQ(show.At, c.at) << c.name;
    EXPECT_EQ(moved, c.at != "c") << c.name;
  }
}

TEST_F(StoreTest, FollowWithNothingToDoWritesNothing) {
  SetScenes({"a"});
  ASSERT_FALSE(store_.Move(kBand, "", "a", 1).second);
  const base::FileVersion before = base::VersionOf(store_.File);
  Block();  // a write would fail
  auto [show, moved, err] = store_.Follow(kBand, Journal{.undone = {{1, false}}}.Test());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_FALSE(moved);
  Unblock();
  EXPECT_EQ(base::VersionOf(store_.File), before);
}

// A step reads its show through FollowRead before its writes: a move back
// over an undo made elsewhere stays in memory until the step's own move, or
// KeepFollowed when the step is refused, writes it; a Follow writes one
// left unwritten.
TEST_F(StoreTest, AFollowBeforeAStepWaitsForTheStepToWriteIt) {
  SetScenes({"a", "b"});
  ASSERT_FALSE(store_.Move(kBand, "", "a", 1).second);
  ASSERT_FALSE(store_.Move(kBand, "a", "b", 2).second);
  const auto onDisk = [&] {
    Store fresh;
    fresh.File = store_.File;
    return fresh.Get(kBand).first.At;
  };
  const Journal undone{.undone = {{1, false}, {2, true}}};
  const auto followRead = [&] {
    std::string at;
    auto [moved, err] = store_.FollowRead(kBand, undone.Test(), [&](const Show& sh) { at = sh.At; });
    EXPECT_FALSE(err) << err.Message();
    EXPECT_TRUE(moved);
    EXPECT_EQ(at, "a");
  };

  followRead();
  EXPECT_EQ(onDisk(), "b") << "nothing written before the step's writes";
  ASSERT_FALSE(store_.KeepFollowed());
  EXPECT_EQ(onDisk(), "a");
  ASSERT_FALSE(store_.KeepFollowed());  // nothing left to write

  // The step's own move writes the followed position with it.
  ASSERT_FALSE(store_.Move(kBand, "a", "b", 3).second);
  const Journal again{.undone = {{1, false}, {3, true}}};
  std::string at;
  ASSERT_TRUE(store_.FollowRead(kBand, again.Test(), [&](const Show& sh) { at = sh.At; }).first);
  EXPECT_EQ(at, "a");
  EXPECT_EQ(onDisk(), "b");
  ASSERT_FALSE(store_.Move(kBand, "a", "b", 4).second);
  EXPECT_EQ(onDisk(), "b");
  Store fresh;
  fresh.File = store_.File;
  const Show written = fresh.Get(kBand).first;
  // The walked-back step gave way to the new one.
  EXPECT_EQ(written.Steps,
            (std::vector<Step>{{.From = "", .To = "a", .Entry = 1}, {.From = "a", .To = "b", .Entry = 4}}));

  // A reader's Follow writes a move left unwritten, though it moves nothing.
  ASSERT_TRUE(store_.FollowRead(kBand, Journal{.undone = {{1, false}, {4, true}}}.Test(), nullptr).first);
  EXPECT_EQ(onDisk(), "b");
  auto [show, moved, err] = store_.Follow(kBand, Journal{.undone = {{1, false}, {4, true}}}.Test());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(moved);
  EXPECT_EQ(onDisk(), "a");
}

TEST_F(StoreTest, PerformancesOfTheDayHoldTheConsole) {
  auto runs = [&](std::string_view key, std::vector<theater::Run> list) {
    ASSERT_FALSE(store_
                     .Edit(key, 0,
                           [&](Show& s) {
                             s.Runs = list;
                             return base::Error{};
                           })
                     .second);
  };
  runs("a", {theater::Run{.ID = "r1", .Kind = "performance", .Label = "Opening night", .Date = "2026-05-02"},
             {.ID = "r2", .Kind = "dress", .Label = "Dress", .Date = "2026-05-03"},
             {.ID = "r3", .Kind = "performance", .Label = "", .Date = "2026-05-03"},
             {.ID = "r4", .Kind = "performance", .Label = "Matinee", .Date = "2026-05-06", .Done = true},
             {.ID = "r5", .Kind = "tech", .Label = "Tech", .Date = "2026-05-07"}});
  runs("b", {{.ID = "r6", .Kind = "performance", .Label = "Say \"Goodnight\"", .Date = "2026-05-04"}});

  const base::Zone west = base::Zone::Fixed(-2 * 3600);
  struct Row {
    std::string name;
    base::Time at;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"a performance of the day", base::Time::Date(2026, 5, 2, 3, 0, 0, 0), "\"Opening night\" is on today"},
      {"the date read in the moment's own zone", base::Time::Date(2026, 5, 2, 23, 30, 0, 0, west),
       "\"Opening night\" is on today"},
      {"beside a rehearsal, one without a label", base::Time::Date(2026, 5, 3, 3, 0, 0, 0),
       "A performance is on today"},
      {"another show's, its label quoted", base::Time::Date(2026, 5, 4, 3, 0, 0, 0),
       "\"Say \\\"Goodnight\\\"\" is on today"},
      {"the day after the last one", base::Time::Date(2026, 5, 5, 3, 0, 0, 0), ""},
      {"a performance that is done", base::Time::Date(2026, 5, 6, 3, 0, 0, 0), ""},
      {"a rehearsal alone", base::Time::Date(2026, 5, 7, 3, 0, 0, 0), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(PerformingOn(store_, row.at), row.want) << row.name;
  EXPECT_EQ(store_.PerformancesOn("2026-05-03"), (std::vector<std::string>{""}));

  // A file that no longer reads holds nothing, rather than every night.
  Replace("{not json");
  EXPECT_EQ(PerformingOn(store_, base::Time::Date(2026, 5, 2, 3, 0, 0, 0)), "");
}

}  // namespace
}  // namespace tovanel::theater
