/*
 * Runs the store against files in a temporary directory, checking both what its methods return and
 * what ends up on disk. The fixture points one store at a file that doesn't exist at first; tests
 * then fill it through the store's methods, or write it directly to get contents the store itself
 * would refuse. Since the store reads the file on each call, a direct write shows up in the next
 * one. A base::Error is true when something failed, so EXPECT_FALSE around a call that returns one
 * means success.
 */
#include "internal/sourcetypes/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <latch>
#include <optional>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::sourcetypes {
namespace {

// The helper named Store hides the class of that name inside the fixture, so tests write
// sourcetypes::Store for the type.
class StoreTest : public testkit::TempDirTest {
 protected:
  // The file sits one directory down, so the directory's mode after a first save can be checked
  // too.
  StoreTest() { store.File = Path("data/source-types.json"); }

  std::vector<std::string> IDs() {
    auto list = store.List();
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. On failure the caller gets an empty list.
    EXPECT_TRUE(list) << list.error().Message();
    std::vector<std::string> out;
    if (list) {
      for (const auto& t : *list) out.push_back(t.ID);
    }
    return out;
  }
  static std::vector<std::string> ShippedIDs() {
    std::vector<std::string> out;
    for (const auto& t : Defaults()) out.push_back(t.ID);
    return out;
  }
  // A file holding these records as the store writes them.
  void Store(const std::vector<Type>& types) {
    // Skips Save and its checks, so a test can plant bad, repeated or surplus records.
    base::Json doc = {{"version", 1}, {"types", types}};
    Write("data/source-types.json", doc.dump());
  }
  // Gives the smallest record these tests need. An empty id is allowed here and makes Save build
  // one from the name.
  static Type Own(std::string id, std::string name = "Pastor") {
    return Type{.ID = std::move(id), .Name = std::move(name), .Group = "voices", .Color = {4, false}};
  }

  sourcetypes::Store store;
};

TEST_F(StoreTest, MissingFileListsTheShippedTypes) {
  auto list = store.List();
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 24u);
  for (size_t i = 0; i < list->size(); ++i) {
    const Type& t = (*list)[i];
    EXPECT_EQ(t.Order, static_cast<int64_t>(i) + 1);
    EXPECT_TRUE(t.Builtin);
    EXPECT_FALSE(t.Changed) << t.ID;
    EXPECT_EQ(t.ID, Defaults()[i].ID);
  }
  const Type& kick = list->front();
  EXPECT_EQ(kick.Crest, 18);
  EXPECT_EQ(kick.Presets.size(), 3u);
  // The expected level is worked out again at the type's crest of 18, which shows that Number used
  // that crest.
  EXPECT_EQ(kick.LevelDB, kick.Treatment.LevelChange(18));
  EXPECT_EQ(list->back().ID, "other");

  auto bass = store.Get("bass");
  ASSERT_TRUE(bass);
  EXPECT_EQ(bass->Crest, 10);
  EXPECT_EQ(bass->LevelDB, 0.1);
  EXPECT_EQ(bass->Presets[0].LevelDB, 0.1);
  // Ids match by exact case, so "Bass" finds nothing although "bass" is there.
  EXPECT_TRUE(base::Is(store.Get("Bass").error(), ErrNoType));
  EXPECT_FALSE(base::ReadFile(store.File)) << "reading writes nothing";
}

// A store with no File still lists the shipped types. Changes differ in their answer: Save and the
// order calls give ErrNoStore, Delete says there is no such type, and Reset succeeds because there
// is nothing to put back.
TEST_F(StoreTest, NoStore) {
  sourcetypes::Store none;
  auto list = none.List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 24u);
  EXPECT_EQ(list->front().Order, 1);
  EXPECT_EQ(none.Save(Own("pastor")).error().Message(), "source types can't be saved here");
  EXPECT_EQ(none.SetOrder({"kick"}).Message(), "source types can't be saved here");
  EXPECT_EQ(none.SetOrderBecause({"kick"}, "x").Message(), "source types can't be saved here");
  EXPECT_EQ(none.Delete("pastor").Message(), "there's no source type by that name");
  EXPECT_FALSE(none.Reset(""));
  EXPECT_FALSE(none.LastOrderChange());
  // UndoOrder has no check of its own for a missing store; it gets there through LastOrderChange,
  // which finds no record.
  EXPECT_EQ(none.UndoOrder().Message(), "there's no order change to put back");
  none.ForgetOrderChange();
  auto [set, err] = none.Snapshot();
  EXPECT_FALSE(err);
  EXPECT_EQ(set.Types().size(), 24u);
}

TEST_F(StoreTest, OwnTypesMergeWithTheShippedOnes) {
  Store({Own("pastor")});
  std::vector<std::string> want = ShippedIDs();
  // The 24 built-ins go in at indexes 0 to 23, ahead of the one stored type, which is pushed to
  // the end.
  want.push_back("pastor");
  EXPECT_EQ(IDs(), want);

  std::vector<Type> all = {Own("pastor")};
  for (auto& t : Defaults()) all.push_back(t);
  // With every built-in in the file nothing is inserted, so the stored order, "pastor" first,
  // stands.
  Store(all);
  want = ShippedIDs();
  want.insert(want.begin(), "pastor");
  EXPECT_EQ(IDs(), want);

  // A built-in missing from the file comes back at its shipped index.
  all.erase(all.begin() + 2);  // snare, index 1 of the shipped list
  Store(all);
  want = ShippedIDs();
  want.erase(want.begin() + 1);
  want.insert(want.begin(), "pastor");
  // The shipped index counts from the top of the stored list, own types included: index 1 is right
  // after "pastor" and so before "kick", though the shipped list has "snare" after "kick".
  want.insert(want.begin() + 1, "snare");
  EXPECT_EQ(IDs(), want);
}

TEST_F(StoreTest, BadAndRepeatedRecordsAreLeftOut) {
  // The capital letter is in the id, which fails the check. It isn't taken as another spelling of
  // "kick".
  Type bad = Own("Kick");
  Type longName = Own("kick", std::string(41, 'k'));
  Type first = Own("pastor", "First");
  Type second = Own("pastor", "Second");
  // The first "elder" fails on its 41-character name and the second is good. The second must be
  // kept, so a failed record may not use up its id.
  Type firstBad = Own("elder", std::string(41, 'e'));
  Type secondGood = Own("elder", "Elder");
  Store({bad, longName, first, second, firstBad, secondGood});
  auto list = store.List();
  ASSERT_TRUE(list);
  // The 24 built-ins plus one "pastor" and one "elder".
  EXPECT_EQ(list->size(), 26u);
  EXPECT_EQ(store.Get("pastor")->Name, "First");
  EXPECT_EQ(store.Get("elder")->Name, "Elder");
  auto kick = store.Get("kick");
  EXPECT_EQ(kick->Name, "Kick") << "the shipped record takes the bad one's place";
  EXPECT_FALSE(kick->Changed);

  // Gone from the file after the next change.
  ASSERT_TRUE(store.Save(Own("deacon", "Deacon")));
  const std::string text = Read("data/source-types.json");
  // Looks for the id field and not the bare word, since the shipped type's name is "Kick" and
  // belongs in the file.
  EXPECT_EQ(text.find("\"id\": \"Kick\""), std::string::npos);
  EXPECT_EQ(text.find("Second"), std::string::npos);
  EXPECT_EQ(text.find(std::string(41, 'k')), std::string::npos);
}

TEST_F(StoreTest, FileFaults) {
  Write("data/source-types.json", "{\"types\": [");
  auto list = store.List();
  ASSERT_FALSE(list);
  EXPECT_TRUE(base::HasPrefix(list.error().Message(), "source types: ")) << list.error().Message();
  // Every change loads the file first, so each comes back with the very error List gave and gets
  // no further.
  EXPECT_EQ(store.Save(Own("pastor")).error().Message(), list.error().Message());
  EXPECT_EQ(store.Delete("pastor").Message(), list.error().Message());
  EXPECT_EQ(store.Reset("").Message(), list.error().Message());
  EXPECT_EQ(Read("data/source-types.json"), "{\"types\": [") << "a failed change writes nothing";

  auto [set, err] = store.Snapshot();
  EXPECT_EQ(err.Message(), list.error().Message());
  // The fallback set is numbered like a normal one, so a caller can use it without a special case.
  ASSERT_EQ(set.Types().size(), 24u);
  EXPECT_EQ(set.Types()[0].Order, 1);
  EXPECT_TRUE(set.Types()[0].Builtin);

  // Valid JSON of the wrong shape, an object where a list belongs, is a decoding fault as well and
  // gets the same prefix.
  Write("data/source-types.json", R"({"version": 1, "types": {"id": "kick"}})");
  EXPECT_TRUE(base::HasPrefix(store.List().error().Message(), "source types: "));

  // Unknown keys are no fault.
  Write("data/source-types.json", R"({"version": 7, "extra": true, "types": [{"id": "pastor", "name": "P", "color": {"color": 3}, "x": 1}]})");
  // The version 7 isn't checked and the extra keys are skipped. "pastor" comes last because the
  // built-ins are filled in ahead of it.
  EXPECT_EQ(IDs().back(), "pastor");

  // An unreadable file: the system's error as it is.
  ::unlink(store.File.c_str());
  // A directory in the file's place makes the read fail with something other than "not found", so
  // the error must come through and not turn into the shipped list.
  ASSERT_EQ(::mkdir(store.File.c_str(), 0700), 0);
  auto dir = store.List();
  ASSERT_FALSE(dir);
  EXPECT_FALSE(base::HasPrefix(dir.error().Message(), "source types: ")) << dir.error().Message();
}

TEST_F(StoreTest, WritesTheWholeListThroughATemporaryFile) {
  auto saved = store.Save(Own("pastor"));
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(Mode(dir + "/data"), 0700u);
  EXPECT_EQ(Mode(store.File), 0600u);
  // No temporary file may be left beside the real one after a good save.
  EXPECT_FALSE(base::ReadFile(store.File + ".tmp"));

  const std::string text = Read("data/source-types.json");
  ASSERT_FALSE(text.empty());
  // Pins the two-space indent and the order of the keys, with "version" ahead of "types".
  EXPECT_TRUE(base::HasPrefix(text, "{\n  \"version\": 1,\n  \"types\": [\n    {\n      \"id\": \"kick\",")) << text.substr(0, 80);
  EXPECT_EQ(text.back(), '}');
  auto doc = base::ParseJSON(text);
  ASSERT_TRUE(doc);
  // One save writes the shipped types as well, 24 and "pastor", not just the one that was saved.
  ASSERT_EQ((*doc)["types"].size(), 25u);
  for (const auto& t : (*doc)["types"]) {
    // The fields that depend on position or on the shipped list are written as zero and false, so
    // the file holds no stale copy of them.
    EXPECT_EQ(t["order"], 0);
    EXPECT_EQ(t["builtin"], false);
    EXPECT_EQ(t["changed"], false);
  }
  // The level figures aren't cleared before writing, so bass, at index 7, keeps the 0.1 that the
  // load worked out.
  EXPECT_EQ((*doc)["types"][7]["level_db"], 0.1) << "bass, as last computed";
}

TEST_F(StoreTest, SaveMakesIDsAndPlacesNewTypes) {
  Type t = Own("", "  Lead Vocal!!  ");
  t.About = "  the lead  ";
  auto a = store.Save(t);
  ASSERT_TRUE(a) << a.error().Message();
  // The trimmed name gives "lead-vocal", which a shipped type already has, so the first free
  // number is 2.
  EXPECT_EQ(a->ID, "lead-vocal-2");
  EXPECT_EQ(a->Name, "Lead Vocal!!");
  EXPECT_EQ(a->About, "the lead");
  EXPECT_EQ(a->Order, 25);
  EXPECT_FALSE(a->Builtin);
  EXPECT_EQ(store.Save(t)->ID, "lead-vocal-3");
  // A name with nothing usable for an id falls back to "type".
  EXPECT_EQ(store.Save(Own("", "?!"))->ID, "type");
  // The name is exactly 40 characters: 31, a space and 8. The id keeps the first word alone, with
  // no dash left hanging at its end.
  auto longer = store.Save(Own("", std::string(31, 'a') + " " + std::string(8, 'b')));
  ASSERT_TRUE(longer) << longer.error().Message();
  EXPECT_EQ(longer->ID, std::string(31, 'a'));

  struct Place {
    int64_t order;
    int64_t want;
  };
  const int64_t n = static_cast<int64_t>(IDs().size());
  // Each save makes the list one longer, which is why the wanted places climb. With n at 28, the
  // fifth case comes when 32 types are stored: its order n + 4 is 32, the last place still inside
  // the list, so it is inserted at the end and numbered 33.
  const Place places[] = {{1, 2}, {3, 4}, {0, n + 3}, {-1, n + 4}, {n + 4, n + 5}, {n + 5, n + 6}, {100, n + 7}};
  int i = 0;
  for (auto p : places) {
    Type nt = Own(fmt::format("own-{}", i++));
    nt.Order = p.order;
    auto s = store.Save(nt);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->Order, p.want) << "order " << p.order;
  }

  // An existing type keeps its place whatever its order says; presets left
  // out are gone.
  Type kick = *store.Get("kick");
  const int64_t at = kick.Order;
  // A place other than its own, to show that Save ignores Order when it replaces a type.
  kick.Order = 9;
  kick.Presets.resize(1);
  auto k = store.Save(kick);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Order, at);
  EXPECT_EQ(k->Presets.size(), 1u);
  // Fewer presets than shipped is a difference in itself, whatever the ones left contain.
  EXPECT_TRUE(k->Changed);

  // A check failure writes nothing.
  const std::string before = Read("data/source-types.json");
  auto bad = store.Save(Own("x", std::string(41, 'x')));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "keep the name under 40 characters");
  EXPECT_EQ(Read("data/source-types.json"), before);
  // A name of exactly 40 characters still passes, so 41 above is the first length refused.
  EXPECT_EQ(store.Save(Own("y", std::string(40, 'y')))->Name.size(), 40u);
  EXPECT_NE(Read("data/source-types.json"), before);
}

TEST_F(StoreTest, EightyTypesAtMost) {
  std::vector<Type> all = Defaults();
  // Adds own-0 to own-55 to the 24 shipped types, which makes exactly 80. Writing them directly
  // saves 56 calls to Save.
  for (int i = 0; all.size() < 80; ++i) all.push_back(Own(fmt::format("own-{}", i)));
  Store(all);
  EXPECT_EQ(IDs().size(), 80u);
  EXPECT_EQ(store.Save(Own("one-more")).error().Message(), "keep it to 80 source types");
  // The id is one already in the full list, so this is a replacement and the limit doesn't apply.
  Type own = Own("own-3", "Renamed");
  auto s = store.Save(own);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Name, "Renamed");
}

TEST_F(StoreTest, ChangedCountsWhatTheBoardShows) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the edits captures anything.
    void (*edit)(Type&);
    bool changed;
  };
  const Case cases[] = {
      {"description", [](Type& t) { t.About = "all the kicks"; }, false},
      {"group", [](Type& t) { t.Group = "other"; }, false},
      {"crest", [](Type& t) { t.Crest = 20; }, false},
      {"a preset's why", [](Type& t) { t.Presets[1].Why = "because"; }, false},
      {"name", [](Type& t) { t.Name = "Bass drum"; }, true},
      {"colour", [](Type& t) { t.Color.Color = 10; }, true},
      {"lit", [](Type& t) { t.Color.Lit = false; }, true},
      {"treatment", [](Type& t) { t.Treatment.LowCut->Hz = 40; }, true},
      {"a preset's about", [](Type& t) { t.Presets[1].About = "more"; }, true},
      {"a preset's treatment", [](Type& t) { t.Presets[2].Treatment = {}; }, true},
      {"presets reordered", [](Type& t) { std::swap(t.Presets[1], t.Presets[2]); }, true},
  };
  for (const auto& c : cases) {
    // Puts the shipped kick back before each case, so an edit from the case before can't make this
    // one count as changed.
    ASSERT_FALSE(store.Reset(""));
    Type kick = *store.Get("kick");
    c.edit(kick);
    auto s = store.Save(kick);
    ASSERT_TRUE(s) << c.name << ": " << s.error().Message();
    EXPECT_EQ(s->Changed, c.changed) << c.name;
    // Asked again through a fresh read, since the flag is written as false and has to be worked
    // out from the stored contents.
    EXPECT_EQ(store.Get("kick")->Changed, c.changed) << c.name;
  }

  // Saved with crest 0, a built-in reads back with its shipped crest.
  Type bass = *store.Get("bass");
  bass.Crest = 0;
  // The 0 is what goes to the file; the shipped crest of 10 is filled in on reading, and the level
  // figure follows from it.
  ASSERT_TRUE(store.Save(bass));
  EXPECT_EQ(store.Get("bass")->Crest, 10);
  EXPECT_EQ(store.Get("bass")->LevelDB, 0.1);
}

TEST_F(StoreTest, DeleteAndReset) {
  ASSERT_TRUE(store.Save(Own("pastor")));
  EXPECT_EQ(store.Delete("kick").Message(), "Tovanel's own source types can be reset, not deleted");
  EXPECT_EQ(store.Delete("nobody").Message(), "there's no source type by that name");
  EXPECT_EQ(store.Reset("pastor").Message(), "only Tovanel's own source types can be reset");
  EXPECT_EQ(store.Reset("nobody").Message(), "there's no source type by that name");

  Type snare = *store.Get("snare");
  snare.Name = "Snare top";
  ASSERT_TRUE(store.Save(snare));
  // Puts "snare" third, away from its shipped second place, so the reset below can show that it
  // restores the contents and not the position.
  ASSERT_FALSE(store.SetOrder({"pastor", "other", "snare"}));
  ASSERT_FALSE(store.Reset("snare"));
  EXPECT_EQ(store.Get("snare")->Name, "Snare");
  EXPECT_EQ(store.Get("snare")->Order, 3) << "reset in its place";

  snare = *store.Get("snare");
  snare.Name = "Snare top";
  ASSERT_TRUE(store.Save(snare));
  ASSERT_TRUE(store.Save(Own("elder", "Elder")));
  ASSERT_FALSE(store.Reset(""));
  // A full reset undoes the reorder as well. "pastor" comes before "elder" because that was their
  // order on the board, where "elder" was added last.
  std::vector<std::string> want = ShippedIDs();
  want.push_back("pastor");
  want.push_back("elder");
  EXPECT_EQ(IDs(), want);
  EXPECT_EQ(store.Get("snare")->Name, "Snare");

  ASSERT_FALSE(store.Delete("pastor"));
  EXPECT_TRUE(base::Is(store.Get("pastor").error(), ErrNoType));
}

TEST_F(StoreTest, SetOrder) {
  // The repeated "snare" counts once, at its first mention. The types not named follow in the
  // order they had, so the result is the shipped order with the first two swapped.
  ASSERT_FALSE(store.SetOrder({"snare", "kick", "snare"}));
  std::vector<std::string> want = ShippedIDs();
  std::swap(want[0], want[1]);
  EXPECT_EQ(IDs(), want);

  const std::string before = Read("data/source-types.json");
  // "hihat" is a known id and comes first, yet the order isn't applied in part: the unknown second
  // id refuses all of it.
  base::Error err = store.SetOrder({"hihat", "nobody"});
  EXPECT_EQ(err.Message(), "\"nobody\": there's no source type by that name");
  // The message gains the quoted id, but the error can still be recognised as ErrNoType.
  EXPECT_TRUE(base::Is(err, ErrNoType));
  EXPECT_EQ(Read("data/source-types.json"), before);

  // Naming no ids is allowed and leaves the order as it is.
  ASSERT_FALSE(store.SetOrder({}));
  EXPECT_EQ(IDs(), want);
}

TEST_F(StoreTest, OrderChangesCanBeUndoneOnce) {
  // A fixed clock makes the time in the record something the test can compare exactly.
  base::FakeClock clock(base::Time::FromUnix(1'800'000'000, 0));
  store.clock = &clock;
  EXPECT_FALSE(store.LastOrderChange());
  ASSERT_FALSE(store.SetOrderBecause({"bass", "kick"}, "a drag on the Channel Strips"));
  EXPECT_EQ(IDs()[0], "bass");

  auto change = store.LastOrderChange();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->Before, ShippedIDs());
  EXPECT_EQ(change->Why, "a drag on the Channel Strips");
  EXPECT_EQ(change->At, clock.Now());
  EXPECT_EQ(Mode(store.OrderFile()), 0600u);
  EXPECT_EQ(store.OrderFile(), dir + "/data/source-types.json.order-before.json");
  const std::string text = Read("data/source-types.json.order-before.json");
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";

  // Added after the reorder and so missing from the remembered ids; the undo must put it after
  // them and not refuse or lose it.
  ASSERT_TRUE(store.Save(Own("pastor")));
  ASSERT_FALSE(store.UndoOrder());
  std::vector<std::string> want = ShippedIDs();
  want.push_back("pastor");
  EXPECT_EQ(IDs(), want);
  EXPECT_FALSE(base::ReadFile(store.OrderFile()));
  // The first undo removed the record, so a second has nothing to go by.
  EXPECT_EQ(store.UndoOrder().Message(), "there's no order change to put back");

  // A type deleted since is simply left out of the undo.
  ASSERT_FALSE(store.SetOrderBecause({"pastor"}, "drag"));
  // The record was made while "pastor" was still listed. Passing that id on to SetOrder would
  // refuse the undo, so it has to be dropped first.
  ASSERT_FALSE(store.Delete("pastor"));
  ASSERT_FALSE(store.UndoOrder());
  EXPECT_EQ(IDs(), ShippedIDs());

  // A failed reorder leaves the order file alone.
  ASSERT_FALSE(store.SetOrderBecause({"toms"}, "drag"));
  EXPECT_TRUE(store.SetOrderBecause({"nobody"}, "drag"));
  // The record still comes from the "toms" reorder before, made on the shipped order.
  EXPECT_EQ(store.LastOrderChange()->Before, ShippedIDs());

  store.ForgetOrderChange();
  EXPECT_FALSE(store.LastOrderChange());
  store.ForgetOrderChange();  // nothing to forget is fine too

  // An empty or unreadable record is no change.
  Write("data/source-types.json.order-before.json", R"({"before":[],"at":"2027-01-15T08:00:00Z","why":"x"})");
  // A record without ids would give the undo nothing to put back, so it is treated as no record at
  // all.
  EXPECT_FALSE(store.LastOrderChange());
  Write("data/source-types.json.order-before.json", "not json");
  EXPECT_FALSE(store.LastOrderChange());
}

// A change reads, alters and stores one type under the store's lock; a
// refusal of the change, or of the type's check, stores nothing.
TEST_F(StoreTest, ChangeInPlace) {
  // An unknown id is refused before the callback is called.
  EXPECT_EQ(store.Change("no-such", [](Type&) { return base::Error{}; }).error(), ErrNoType);
  auto list = store.List();
  ASSERT_TRUE(list);
  const std::string id = (*list)[0].ID;
  auto changed = store.Change(id, [](Type& t) {
    t.Name = "  Renamed  ";
    return base::Error{};
  });
  // The spaces the callback put around the name are trimmed after it returns, as Save does.
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(changed->Name, "Renamed");
  EXPECT_EQ(changed->Order, 1) << "stays in its place";
  EXPECT_EQ(store.Get(id)->Name, "Renamed");
  // The callback's own error comes back as it is.
  EXPECT_EQ(store.Change(id, [](Type&) { return base::NewError("no"); }).error().Message(), "no");
  // Here the callback itself succeeds and the type's check refuses the empty name. The stored name
  // is read again below to show that neither refusal reached the file.
  EXPECT_FALSE(store.Change(id, [](Type& t) {
    t.Name = "";
    return base::Error{};
  }));
  EXPECT_EQ(store.Get(id)->Name, "Renamed");
  sourcetypes::Store none;
  // Without a File the call stops before loading, even for an id the shipped list has.
  EXPECT_EQ(none.Change(id, [](Type&) { return base::Error{}; }).error(), ErrNoStore);
}

}  // namespace
}  // namespace tovanel::sourcetypes

namespace tovanel::sourcetypes {
namespace {

const base::Error ErrOrderStale = base::NewError("the order changed since you looked");

// Covers the three ways a version can arrive: current, left out, and out of date. With none given
// the order is saved unchecked; an out-of-date one must leave the file byte for byte as it was.
TEST_F(StoreTest, SetOrderAtTheVersionRead) {
  struct Case {
    std::string name;
    bool read_first;  // the version is of the order as it is
    std::optional<std::string> version;
    bool saved;
  };
  for (const Case& c : std::vector<Case>{{"the version read", true, std::nullopt, true},
                                         {"no version", false, std::nullopt, true},
                                         {"an older read", false, "0123456789abcdef", false}}) {
    // Starts each case from the shipped order, since the cases that save leave "snare" first.
    ASSERT_FALSE(store.SetOrder(ShippedIDs())) << c.name;
    const std::string was = Read("data/source-types.json");
    std::optional<std::string> version = c.version;
    // The first case can't carry its version in the table, because it depends on the list as it
    // stands at this point.
    if (c.read_first) version = OrderVersion(*store.List());
    base::Error err = store.SetOrderAt({"snare", "kick"}, version, ErrOrderStale);
    if (c.saved) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(IDs()[0], "snare") << c.name;
      continue;
    }
    EXPECT_TRUE(base::Is(err, ErrOrderStale)) << c.name << ": " << err.Message();
    // Besides the caller's sentence the error carries the version the order has now, which is
    // checked against a new read.
    const base::StaleSave* stale = base::As<base::StaleSave>(err);
    ASSERT_NE(stale, nullptr) << c.name;
    EXPECT_EQ(stale->Now, OrderVersion(*store.List())) << c.name;
    EXPECT_EQ(Read("data/source-types.json"), was) << c.name;
  }
}

// Both saves carry a version that was current when read. The check and the write must happen as
// one turn, or both could pass the check and the later would overwrite the earlier without a word.
TEST_F(StoreTest, TwoOrdersAtOneVersionOneLands) {
  const std::string read = OrderVersion(*store.List());
  const std::vector<std::vector<std::string>> orders = {{"snare", "kick"}, {"bass", "kick"}};
  // Sized before the threads start, so each writes an element of its own and the vector never
  // grows under them.
  std::vector<base::Error> errs(orders.size());
  {
    // Holds both threads until each is ready, which makes them likely to meet. It is declared
    // before the threads so that it outlives them.
    std::latch start(2);
    // The jthreads join when this block ends, so the errors are complete before they are read
    // below.
    std::vector<std::jthread> saves;
    for (size_t i = 0; i < orders.size(); ++i) {
      saves.emplace_back([&, i] {
        start.arrive_and_wait();
        errs[i] = store.SetOrderAt(orders[i], read, ErrOrderStale);
      });
    }
  }
  // The two must differ: one save went through and one failed. Which one wins is left open.
  ASSERT_NE(static_cast<bool>(errs[0]), static_cast<bool>(errs[1])) << errs[0].Message() << errs[1].Message();
  const size_t won = errs[0] ? 1 : 0;
  EXPECT_TRUE(base::Is(errs[1 - won], ErrOrderStale));
  // A second store on the same file shares no state with the first, so this checks what was really
  // written.
  sourcetypes::Store fresh;
  fresh.File = store.File;
  auto list = fresh.List();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ((*list)[0].ID, orders[won][0]);
}

}  // namespace
}  // namespace tovanel::sourcetypes
