/*
 * Drives the store through its public calls against a theater.json in the fixture's folder, then
 * checks both the answers and the bytes that reached the disk. The fixture holds one store and the
 * means to swap the file under it or make its writes fail. A map stands in for the undo journal,
 * so a test decides which entries are known and which are taken back before it asks the store to
 * follow. Where memory and file may differ, a second store on the same path reads what was really
 * written.
 */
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

// The store uses this only as a map key and opens no such file. The JSON texts swapped in further
// down spell the same path out by hand, so a change here has to be made there too.
constexpr std::string_view kBand = "/data/bands/Into the Woods.yaml";

class StoreTest : public testkit::TempDirTest {
 protected:
  Store store_;

  // The path is set before any call, since a store with an empty File stays in memory and saves
  // nothing.
  StoreTest() { store_.File = Path("theater.json"); }

  bool Written() const { return testkit::Exists(store_.File); }
  // A file not yet written reads as empty text, so a test can compare or search it without
  // checking first.
  std::string File() const { return Written() ? Read("theater.json") : ""; }
  // Puts text in place of theater.json the way a restore does: written
  // beside it and renamed over it.
  void Replace(const std::string& text) const {
    Write("restored.json", text);
    // The rename puts the whole new text in place at once, so a load sees either the old file or
    // the new one.
    std::filesystem::rename(Path("restored.json"), store_.File);
  }
  // Makes the next writes fail until Unblock: a folder where the temporary
  // file would go.
  void Block() const { std::filesystem::create_directory(store_.File + ".tmp"); }
  // This removes the folder only while it is empty, which it is as long as nothing was put inside
  // it.
  void Unblock() const { std::filesystem::remove(store_.File + ".tmp"); }

  // Sets the scenes a, b, c ... of the show; its new revision.
  int64_t SetScenes(const std::vector<std::string>& ids) {
    // The revision is read first, so this works on a show at any revision. The checks in here are
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    auto now = store_.Get(kBand);
    EXPECT_TRUE(now) << now.error().Message();
    auto saved = store_.Edit(kBand, now.value_or(Show{}).Rev, [&](Show& s) {
      s.Scenes.clear();
      for (const auto& id : ids) s.Scenes.push_back({.ID = id, .Name = "Scene " + id});
      return base::Error{};
    });
    EXPECT_TRUE(saved) << saved.error().Message();
    // Answers 0 when the save failed; otherwise the stored revision plus one, so 1 on a new show.
    return saved.value_or(Show{}).Rev;
  }
  // This is the scene the store answers with, which may be ahead of the file after FollowRead.
  std::string At() { return store_.Get(kBand).value_or(Show{}).At; }
};

// An answer's error; none for an answer with its value.
template <class T>
base::Error ErrOf(const base::Result<T>& r) {
  return r ? base::Error{} : r.error();
}

// The record a change refused or not written answers: its error and the
// show as it stands in the store.
ShowErr KeptOf(const base::Result<Show>& r) {
  // The tests pass temporary results in here, so the record goes back by value and stays good
  // after the result is gone. They unpack it in member order: the error first, then the show.
  const ShowErr* kept = r ? nullptr : base::As<ShowErr>(r.error());
  EXPECT_TRUE(kept) << (r ? "the change was made" : r.error().Message());
  return kept ? *kept : ShowErr{};
}

// The undo journal as Follow asks it: the entries it holds and whether each
// is taken back now.
struct Journal {
  // Three states come out of this map: an absent entry is unknown, false is done, and true is
  // taken back.
  std::map<int64_t, bool> undone;
  JournalTest Test() const {
    // The function holds a pointer to this Journal and no copy, so the Journal must outlive it. A
    // later change to the map shows at the next call.
    return [this](int64_t entry) {
      auto it = undone.find(entry);
      if (it == undone.end()) return EntryState{};
      return EntryState{.Undone = it->second, .Known = true};
    };
  }
};

// Get puts the missing key into the store's map without saving. A later save writes the whole map,
// which is how a show that was only read ends up in the file.
TEST_F(StoreTest, ANewKeyIsAnEmptyShowAndWritesNothing) {
  auto show = store_.Get(kBand);
  ASSERT_TRUE(show) << show.error().Message();
  EXPECT_EQ(show->Rev, 0);
  // The log and the steps are left out of the JSON while they are empty; the other fields are
  // written even so.
  EXPECT_EQ(base::Json(*show).dump(), R"({"rev":0,"cast":{},"scenes":[],"at":"","runs":[]})");
  EXPECT_FALSE(Written());

  // The empty show reaches the file with the next save of any show.
  ASSERT_TRUE(store_.Edit("other", 0, [](Show& s) {
    s.Cast["Ada"] = {.Pack = "4"};
    return base::Error{};
  }));
  const base::Json j = base::Json::parse(File());
  EXPECT_TRUE(j["shows"].contains(kBand));
  EXPECT_EQ(j["shows"]["other"]["cast"], base::Json::parse(R"({"Ada":{"pack":"4"}})"));
}

TEST_F(StoreTest, TheFileInByteOrderTwoSpacesNoFinalNewline) {
  ASSERT_TRUE(store_.Edit("b", 0, [](Show& s) {
    // The names are chosen so that byte order and alphabetical order differ: Z is 0x5A, a is 0x61,
    // and the accented E starts with 0xC3 in UTF-8. The file must therefore list Zoe, ada, then
    // Émile.
    s.Cast = {{"\u00c9mile", {.Pack = "3"}}, {"ada", {.Pack = "1"}}, {"Zoe", {.Pack = "2"}}};
    s.Runs = {{.ID = "r", .Kind = "tech", .Checks = {{"walk", true}, {"battery", true}}}};
    return base::Error{};
  }));
  // Added after \"b\" but written before it, since B is 0x42 and b is 0x62.
  ASSERT_TRUE(store_.Edit("B", 0, [](Show&) { return base::Error{}; }));
  const std::string text = File();
  // The 25 characters are 2 for the opening line, 13 for the shows line and 10 for the first key
  // with its brace.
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
  // A log line added and cleared again makes the second store write twice without raising the
  // revision. An Edit would have raised it and changed the bytes.
  ASSERT_FALSE(again.Logged("b", {.ID = "x"}));
  ASSERT_FALSE(again.ClearLog("b"));
  EXPECT_EQ(File(), text);
}

TEST_F(StoreTest, AStaleRevisionIsRefusedWithTheStoredShow) {
  SetScenes({"a"});
  const std::string text = File();
  bool called = false;
  // The show is at revision 1 after SetScenes and the edit brings 0. The revisions are compared
  // before the edit function runs, so called must stay false.
  auto [err, show] = KeptOf(store_.Edit(kBand, 0, [&](Show&) {
    called = true;
    return base::Error{};
  }));
  EXPECT_EQ(err, ErrStale);
  EXPECT_EQ(err.Message(), "the show was changed on another device: here it is as it is now");
  EXPECT_FALSE(called);
  EXPECT_EQ(show.Rev, 1);
  EXPECT_EQ(show.Scenes.size(), 1u);
  EXPECT_EQ(File(), text);
}

TEST_F(StoreTest, AnEditKeepsTheCurrentSceneAndTheSteps) {
  int64_t rev = SetScenes({"a", "b"});
  ASSERT_TRUE(store_.Move(kBand, "", "a", 7));
  // The revision from before the move is still good here, because Move leaves Rev alone.
  auto saved = store_.Edit(kBand, rev, [](Show& s) {
    // These two changes are made to a working copy, and Edit overwrites them with the stored scene
    // and steps before it saves. The new run is kept.
    s.At = "b";
    s.Steps.push_back({.From = "a", .To = "b", .Entry = 8});
    s.Runs = {{.Kind = "dress", .Label = "Dress"}};
    return base::Error{};
  });
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->Rev, rev + 1);
  EXPECT_EQ(saved->At, "a");
  EXPECT_EQ(saved->Steps, (std::vector<Step>{{.From = "", .To = "a", .Entry = 7}}));
  EXPECT_EQ(saved->Runs.size(), 1u);

  // Taking the current scene out of the show leaves none current.
  auto after = store_.Edit(kBand, saved->Rev, [](Show& s) {
    s.Scenes.erase(s.Scenes.begin());
    return base::Error{};
  });
  ASSERT_TRUE(after) << after.error().Message();
  // Edit first puts the stored scene \"a\" back and then runs Clean, so it is Clean that empties
  // At once its scene is gone. With the two steps swapped, At would still name the removed scene.
  EXPECT_EQ(after->At, "");
}

// Two ways to be refused before any save: the edit function returns an error, or Clean rejects the
// result. Both work on a copy, so the scenes cleared in it are still in the stored show.
TEST_F(StoreTest, AFailedEditOrCleaningChangesNothing) {
  const int64_t rev = SetScenes({"a"});
  const std::string text = File();
  const base::Error mine = base::NewError("no thanks");
  auto [err, kept] = KeptOf(store_.Edit(kBand, rev, [&](Show& s) {
    s.Scenes.clear();
    return mine;
  }));
  EXPECT_EQ(err, mine);
  EXPECT_EQ(kept.Scenes.size(), 1u);
  auto [clean_err, still] = KeptOf(store_.Edit(kBand, rev, [](Show& s) {
    s.Scenes.clear();
    // Kinds are matched with their case, so \"Dress\" is refused where \"dress\" would pass.
    s.Runs = {{.Kind = "Dress"}};
    return base::Error{};
  }));
  EXPECT_EQ(clean_err.Message(), "a run is tech, dress or performance, not \"Dress\"");
  EXPECT_EQ(still.Rev, rev);
  EXPECT_EQ(still.Scenes.size(), 1u);
  EXPECT_EQ(store_.Get(kBand).value_or(Show{}).Rev, rev);
  EXPECT_EQ(File(), text);
}

TEST_F(StoreTest, TheLogKeepsItsNewest500) {
  // The last of the 501 lines takes the log one past its limit, and Logged then erases from the
  // front until 500 are left. Only \"go 1\" is dropped.
  for (int i = 1; i <= 501; ++i) {
    ASSERT_FALSE(store_.Logged(kBand, {.ID = "go " + std::to_string(i), .How = "go"}));
  }
  Show s = store_.Get(kBand).value_or(Show{});
  ASSERT_EQ(s.Log.size(), 500u);
  EXPECT_EQ(s.Log.front().ID, "go 2");
  EXPECT_EQ(s.Log.back().ID, "go 501");
  EXPECT_EQ(s.Rev, 0) << "logging is no edit";
  ASSERT_FALSE(store_.ClearLog(kBand));
  EXPECT_TRUE(store_.Get(kBand).value_or(Show{}).Log.empty());
  EXPECT_EQ(File().find("\"log\""), std::string::npos);
}

TEST_F(StoreTest, ABrokenFileFailsEveryOperationAndStays) {
  const std::string broken = R"({"shows": {"x": )";
  Write("theater.json", broken);
  const std::string reason = store_.File + ": ";
  // The prefix is the file's path, which load puts before the decoder's own message. The size
  // check makes sure some reason follows it.
  auto expect = [&](const base::Error& err, const char* what) {
    EXPECT_TRUE(err.Message().starts_with(reason)) << what << ": " << err.Message();
    EXPECT_GT(err.Message().size(), reason.size()) << what;
  };
  // Each of these calls loads first and returns on the error, so none gets as far as a save that
  // would overwrite the broken text.
  expect(ErrOf(store_.Get(kBand)), "Get");
  expect(ErrOf(store_.Edit(kBand, 0, [](Show&) { return base::Error{}; })), "Edit");
  expect(store_.Logged(kBand, {}), "Logged");
  expect(store_.ClearLog(kBand), "ClearLog");
  expect(ErrOf(store_.Move(kBand, "", "", 0)), "Move");
  expect(ErrOf(store_.Follow(kBand, Journal{}.Test())), "Follow");
  EXPECT_EQ(Read("theater.json"), broken);

  // Mended, it is read at the next operation.
  Replace(R"({"shows":{"x":{"rev":4}}})");
  auto x = store_.Get("x");
  ASSERT_TRUE(x) << x.error().Message();
  EXPECT_EQ(x->Rev, 4);
}

TEST_F(StoreTest, AFileWithoutShowsIsAnEmptyStore) {
  // No shows key, a null one, and a document that is null altogether all read as no shows. A new
  // store for each text keeps one reading from helping the next.
  for (const char* text : {"{}", R"({"shows":null})", "null"}) {
    Store s;
    s.File = Write("theater.json", text);
    auto show = s.Get(kBand);
    EXPECT_TRUE(show) << text << ": " << ErrOf(show).Message();
    EXPECT_EQ(show.value_or(Show{}).Rev, 0) << text;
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
  // An Error is true when it holds a failure, so this asserts that the write failed. Logged does
  // not take its line back, unlike Edit, which restores the show.
  ASSERT_TRUE(store_.Logged(kBand, {.ID = "kept"}));
  auto [err, saved] = KeptOf(store_.Edit(kBand, rev, [](Show& s) {
    s.Scenes.push_back({.ID = "b"});
    return base::Error{};
  }));
  ASSERT_TRUE(err);
  EXPECT_EQ(saved.Rev, rev) << "the show as it stands comes with the error";
  EXPECT_EQ(saved.Scenes.size(), 1u);
  auto now = store_.Get(kBand);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Rev, rev);
  EXPECT_EQ(now->Scenes.size(), 1u);
  // A null edit function is allowed: Edit skips the call and only cleans the show and raises the
  // revision. Here rev + 1 is the number the failed save would have given.
  EXPECT_TRUE(base::Is(ErrOf(store_.Edit(kBand, rev + 1, nullptr)), ErrStale)) << "the lost revision isn't taken";
  Unblock();
  ASSERT_TRUE(store_.Edit(kBand, rev, nullptr));
  const base::Json file = base::Json::parse(File())["shows"][kBand];
  EXPECT_EQ(file["rev"], rev + 1);
  EXPECT_EQ(file["scenes"].size(), 1u);
  // Both lines are there: \"a\", written before the block, and \"kept\", whose own write failed.
  EXPECT_EQ(file["log"].size(), 2u);
}

// A folder that can't be written: the edit fails with the file's error
// and the show stays as it was. Root writes into any folder, so there the
// folder in the way of the temporary file above stands for it.
TEST_F(StoreTest, AnUnwritableFolderKeepsTheShowAsItWas) {
  std::filesystem::create_directory(Path("ro"));
  Store store;
  store.File = Path("ro/theater.json");
  auto first = store.Edit(kBand, 0, [](Show& s) {
    s.Scenes.push_back({.ID = "a", .Name = "Prologue"});
    return base::Error{};
  });
  ASSERT_TRUE(first) << first.error().Message();
  std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // The permission bits don't stop root, so the test asks the system whether the folder can still
  // be written instead of trusting the change above.
  const bool writable = ::access(Path("ro").c_str(), W_OK) == 0;
  if (writable) {
    std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "this user writes into a read-only folder";
  }
  auto [err, saved] = KeptOf(store.Edit(kBand, 1, [](Show& s) {
    s.Scenes.clear();
    return base::Error{};
  }));
  // The permissions come back before the first ASSERT, which would leave the test early and the
  // folder read-only.
  std::filesystem::permissions(Path("ro"), std::filesystem::perms::owner_all);
  ASSERT_TRUE(err);
  EXPECT_EQ(saved.Rev, 1);
  EXPECT_EQ(saved.Scenes.size(), 1u);
  auto now = store.Get(kBand);
  ASSERT_TRUE(now) << now.error().Message();
  EXPECT_EQ(now->Rev, 1);
  EXPECT_EQ(now->Scenes.size(), 1u);
  EXPECT_EQ(base::Json::parse(Read("ro/theater.json"))["shows"][kBand]["rev"], 1);
}

// A restored setup bundle puts another theater.json in place while the
// store runs: the store reads it again, and its next change keeps it.
TEST_F(StoreTest, AReplacedFileIsReadAgainBeforeTheNextChange) {
  SetScenes({"before"});
  Replace(R"({"shows":{"/data/bands/Into the Woods.yaml":{"rev":9,"cast":{"Ada":{"pack":"4"}},)"
          R"("scenes":[{"id":"restored","name":"Restored","mics":[]}],"at":"","runs":[]}}})");
  auto show = store_.Get(kBand);
  ASSERT_TRUE(show) << show.error().Message();
  EXPECT_EQ(show->Rev, 9);
  ASSERT_EQ(show->Scenes.size(), 1u);
  EXPECT_EQ(show->Scenes[0].ID, "restored");

  Replace(R"({"shows":{"/data/bands/Into the Woods.yaml":{"rev":12,"cast":{"Sam":{"pack":"6"}}}}})");
  // Logged has to load the second file before adding its line. Were it to use the shows in memory,
  // the save would put revision 9 and Ada back over revision 12 and Sam.
  ASSERT_FALSE(store_.Logged(kBand, {.ID = "go"}));
  const base::Json j = base::Json::parse(File())["shows"][kBand];
  EXPECT_EQ(j["rev"], 12);
  EXPECT_EQ(j["cast"], base::Json::parse(R"({"Sam":{"pack":"6"}})"));
  EXPECT_EQ(j["log"].size(), 1u);
  EXPECT_EQ(File().find("before"), std::string::npos);
}

TEST_F(StoreTest, AStoreInMemoryWritesNothing) {
  Store mem;
  ASSERT_TRUE(mem.Edit(kBand, 0, [](Show& s) {
    s.Scenes = {{.ID = "a"}};
    return base::Error{};
  }));
  // The edit gave no name, so this one was filled in by Clean, which Edit runs in memory as well.
  EXPECT_EQ(mem.Get(kBand).value_or(Show{}).Scenes[0].Name, "Scene 1");
  // The fixture's own store was not used, so any file in the folder would have come from mem.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(StoreTest, TwoPhonesMoveFromOneScene) {
  const int64_t rev = SetScenes({"a", "b", "c"});
  ASSERT_TRUE(store_.Move(kBand, "", "a", 1));
  auto first = store_.Move(kBand, "a", "b", 2);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->At, "b");
  // The second phone still believes the show is at \"a\", but the first has taken it to \"b\".
  // Move compares from with the current scene before it changes anything, so one press on two
  // phones makes one step.
  auto [err2, second] = KeptOf(store_.Move(kBand, "a", "b", 3));
  EXPECT_EQ(err2, ErrMovedOn);
  EXPECT_EQ(err2.Message(), "another device already moved the show on: here's where it is now");
  EXPECT_EQ(second.At, "b");
  EXPECT_EQ(second.Steps.size(), 2u) << "moved once";
  EXPECT_EQ(second.Rev, rev) << "moving is no edit";
}

TEST_F(StoreTest, MovingToNoSceneOrAGoneOne) {
  SetScenes({"a"});
  ASSERT_TRUE(store_.Move(kBand, "", "a", 0));
  // The scene is looked up before At and the steps are touched, so a refused move leaves both as
  // they were.
  auto [err, gone] = KeptOf(store_.Move(kBand, "a", "z", 5));
  EXPECT_EQ(err, ErrSceneGone);
  EXPECT_EQ(err.Message(), "that scene isn't in the show any more");
  EXPECT_EQ(gone.Steps.size(), 1u) << "nothing recorded";
  auto none = store_.Move(kBand, "a", "", 6);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(none->At, "");
  auto same = store_.Move(kBand, "", "", 0);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(same->Steps.back(), (Step{}));
  EXPECT_EQ(same->Steps.size(), 3u) << "a move to where the show is counts too";
  // An entry of 0 and an Undone of false are left out of the JSON, so only the move with entry 6
  // shows its number.
  EXPECT_EQ(base::Json::parse(File())["shows"][kBand]["steps"],
            base::Json::parse(R"([{"from":"","to":"a"},{"from":"a","to":"","entry":6},{"from":"","to":""}])"));
}

TEST_F(StoreTest, TheNewest100StepsStay) {
  SetScenes({"a", "b"});
  std::string at;
  // Odd moves go to \"a\" and even ones to \"b\", each starting where the last one ended, as Move
  // demands. The 101st pushes out the step with entry 1.
  for (int i = 1; i <= 101; ++i) {
    const std::string to = i % 2 == 1 ? "a" : "b";
    ASSERT_TRUE(store_.Move(kBand, at, to, i));
    at = to;
  }
  Show s = store_.Get(kBand).value_or(Show{});
  ASSERT_EQ(s.Steps.size(), 100u);
  EXPECT_EQ(s.Steps.front().Entry, 2);
  EXPECT_EQ(s.Steps.back().Entry, 101);
}

TEST_F(StoreTest, FollowWalksBackOverUndoneEntriesAndForwardOverRedone) {
  SetScenes({"a", "b", "c"});
  ASSERT_TRUE(store_.Move(kBand, "", "a", 10));
  ASSERT_TRUE(store_.Move(kBand, "a", "b", 11));
  ASSERT_TRUE(store_.Move(kBand, "b", "c", 12));
  Journal j{.undone = {{10, false}, {11, false}, {12, false}}};

  auto same = store_.Follow(kBand, j.Test());
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_FALSE(same->Moved);
  EXPECT_EQ(same->Show.At, "c");

  // The last two GO steps undone through the journal.
  j.undone[12] = j.undone[11] = true;
  // One call walks both steps: entry 12 takes the show from c to b, entry 11 from b to a, and
  // entry 10 still stands, so the walk ends there.
  auto back = store_.Follow(kBand, j.Test());
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(back->Moved);
  EXPECT_EQ(back->Show.At, "a");
  EXPECT_EQ(back->Show.Steps, (std::vector<Step>{{.From = "", .To = "a", .Entry = 10},
                                                 {.From = "a", .To = "b", .Entry = 11, .Undone = true},
                                                 {.From = "b", .To = "c", .Entry = 12, .Undone = true}}));
  EXPECT_EQ(At(), "a");

  // The first of them redone.
  j.undone[11] = false;
  // The last step not walked back is now entry 10, so the one after it, entry 11, is tried and
  // leads from a to b. Entry 12 is still taken back in the journal, which stops the walk.
  auto fwd = store_.Follow(kBand, j.Test());
  ASSERT_TRUE(fwd) << fwd.error().Message();
  EXPECT_TRUE(fwd->Moved);
  EXPECT_EQ(fwd->Show.At, "b");
  EXPECT_FALSE(fwd->Show.Steps[1].Undone);
  EXPECT_TRUE(fwd->Show.Steps[2].Undone);

  // A new move drops the step still walked back and follows the last kept.
  auto moved_on = store_.Move(kBand, "b", "a", 13);
  ASSERT_TRUE(moved_on) << moved_on.error().Message();
  EXPECT_EQ(moved_on->Steps, (std::vector<Step>{{.From = "", .To = "a", .Entry = 10},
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
  // All four start at c. The first goes back to b and stops at entry 0, which names no journal
  // entry. The second can't pass the unknown entry 3, even though entry 2 is undone. The third
  // reaches b, but the next step back would lead to the deleted a. The fourth ends in no scene,
  // which is allowed as a place to go.
  const Case cases[] = {
      {"a move that changed nothing is never walked back", {1, 0, 3}, {{1, false}, {3, true}}, false, "b"},
      {"an entry the journal no longer holds", {1, 2, 3}, {{1, false}, {2, true}}, false, "c"},
      {"the scene a step came from is gone", {1, 2, 3}, {{1, false}, {2, true}, {3, true}}, true, "b"},
      {"back to no scene", {1, 2, 3}, {{1, true}, {2, true}, {3, true}}, false, ""},
  };
  for (const Case& c : cases) {
    Store s;
    const std::string key(c.name);
    ASSERT_TRUE(s.Edit(key, 0, [](Show& sh) {
      sh.Scenes = {{.ID = "a"}, {.ID = "b"}, {.ID = "c"}};
      return base::Error{};
    }));
    ASSERT_TRUE(s.Move(key, "", "a", c.entries[0]));
    ASSERT_TRUE(s.Move(key, "a", "b", c.entries[1]));
    ASSERT_TRUE(s.Move(key, "b", "c", c.entries[2]));
    if (c.delete_a) {
      // Revision 1 still fits after three moves, since only the first Edit has raised it.
      ASSERT_TRUE(s.Edit(key, 1, [](Show& sh) {
        sh.Scenes.erase(sh.Scenes.begin());
        return base::Error{};
      }));
    }
    const Journal j{.undone = c.journal};
    auto now = s.Follow(key, j.Test());
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->Show.At, c.at) << c.name;
    EXPECT_EQ(now->Moved, c.at != "c") << c.name;
  }
}

TEST_F(StoreTest, FollowWithNothingToDoWritesNothing) {
  SetScenes({"a"});
  ASSERT_TRUE(store_.Move(kBand, "", "a", 1));
  const base::FileVersion before = base::VersionOf(store_.File);
  Block();  // a write would fail
  // Entry 1 still stands and no earlier walk is waiting to be written, so Follow skips the save
  // and the blocked path doesn't matter.
  auto now = store_.Follow(kBand, Journal{.undone = {{1, false}}}.Test());
  EXPECT_TRUE(now) << ErrOf(now).Message();
  EXPECT_FALSE(now.value_or(Followed{}).Moved);
  Unblock();
  EXPECT_EQ(base::VersionOf(store_.File), before);
}

// A step reads its show through FollowRead before its writes: a move back
// over an undo made elsewhere stays in memory until the step's own move, or
// KeepFollowed when the step is refused, writes it; a Follow writes one
// left unwritten.
TEST_F(StoreTest, AFollowBeforeAStepWaitsForTheStepToWriteIt) {
  SetScenes({"a", "b"});
  ASSERT_TRUE(store_.Move(kBand, "", "a", 1));
  ASSERT_TRUE(store_.Move(kBand, "a", "b", 2));
  // A new store each time reads the file itself, so it can't see what store_ holds only in memory.
  const auto onDisk = [&] {
    Store fresh;
    fresh.File = store_.File;
    return fresh.Get(kBand).value_or(Show{}).At;
  };
  const Journal undone{.undone = {{1, false}, {2, true}}};
  const auto followRead = [&] {
    std::string at;
    // The reader is called after the walk, so it already sees \"a\" while the file still says
    // \"b\".
    auto moved = store_.FollowRead(kBand, undone.Test(), [&](const Show& sh) { at = sh.At; });
    EXPECT_TRUE(moved) << ErrOf(moved).Message();
    EXPECT_TRUE(moved.value_or(false));
    EXPECT_EQ(at, "a");
  };

  followRead();
  EXPECT_EQ(onDisk(), "b") << "nothing written before the step's writes";
  ASSERT_FALSE(store_.KeepFollowed());
  EXPECT_EQ(onDisk(), "a");
  // The save just before cleared the mark of an unwritten walk, so this call returns without
  // writing.
  ASSERT_FALSE(store_.KeepFollowed());  // nothing left to write

  // The step's own move writes the followed position with it.
  ASSERT_TRUE(store_.Move(kBand, "a", "b", 3));
  const Journal again{.undone = {{1, false}, {3, true}}};
  std::string at;
  ASSERT_TRUE(store_.FollowRead(kBand, again.Test(), [&](const Show& sh) { at = sh.At; }).value_or(false));
  EXPECT_EQ(at, "a");
  EXPECT_EQ(onDisk(), "b");
  // The file says \"b\" both before and after this move, so the scene alone proves nothing. The
  // steps checked below do: entry 3 was walked back and dropped, and entry 4 took its place.
  ASSERT_TRUE(store_.Move(kBand, "a", "b", 4));
  EXPECT_EQ(onDisk(), "b");
  Store fresh;
  fresh.File = store_.File;
  const Show written = fresh.Get(kBand).value_or(Show{});
  // The walked-back step gave way to the new one.
  EXPECT_EQ(written.Steps,
            (std::vector<Step>{{.From = "", .To = "a", .Entry = 1}, {.From = "a", .To = "b", .Entry = 4}}));

  // A reader's Follow writes a move left unwritten, though it moves nothing.
  ASSERT_TRUE(store_.FollowRead(kBand, Journal{.undone = {{1, false}, {4, true}}}.Test(), nullptr).value_or(false));
  EXPECT_EQ(onDisk(), "b");
  // The walk was already made in memory, so Moved is false this time. Follow saves all the same,
  // because the mark left by FollowRead is still set.
  auto now = store_.Follow(kBand, Journal{.undone = {{1, false}, {4, true}}}.Test());
  ASSERT_TRUE(now) << now.error().Message();
  EXPECT_FALSE(now->Moved);
  EXPECT_EQ(onDisk(), "a");
}

TEST_F(StoreTest, PerformancesOfTheDayHoldTheConsole) {
  // The type is spelled theater::Run because plain Run inside a test body finds a member function
  // of testing::Test.
  auto runs = [&](std::string_view key, std::vector<theater::Run> list) {
    ASSERT_TRUE(store_.Edit(key, 0, [&](Show& s) {
      s.Runs = list;
      return base::Error{};
    }));
  };
  runs("a", {theater::Run{.ID = "r1", .Kind = "performance", .Label = "Opening night", .Date = "2026-05-02"},
             {.ID = "r2", .Kind = "dress", .Label = "Dress", .Date = "2026-05-03"},
             {.ID = "r3", .Kind = "performance", .Label = "", .Date = "2026-05-03"},
             {.ID = "r4", .Kind = "performance", .Label = "Matinee", .Date = "2026-05-06", .Done = true},
             {.ID = "r5", .Kind = "tech", .Label = "Tech", .Date = "2026-05-07"}});
  runs("b", {{.ID = "r6", .Kind = "performance", .Label = "Say \"Goodnight\"", .Date = "2026-05-04"}});

  // Two hours behind UTC, 23:30 on 2 May is already 01:30 on 3 May in UTC. Taking the date in UTC
  // would find the unlabelled performance of the 3rd instead of \"Opening night\".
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
  // One empty string means a performance without a label, which is not the same as an empty list.
  // PerformingOn words the two cases differently.
  EXPECT_EQ(store_.PerformancesOn("2026-05-03"), (std::vector<std::string>{""}));

  // A file that no longer reads holds nothing, rather than every night.
  Replace("{not json");
  // This same moment gave \"Opening night\" in the first row. Now the load fails, PerformancesOn
  // returns an empty list, and the answer is empty.
  EXPECT_EQ(PerformingOn(store_, base::Time::Date(2026, 5, 2, 3, 0, 0, 0)), "");
}

}  // namespace
}  // namespace tovanel::theater
