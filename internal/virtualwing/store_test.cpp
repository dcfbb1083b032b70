/*
 * Drives a Store against a temporary folder and checks what lands on disk, what is refused and in
 * which words. The free functions are tested alone first; the fixture then feeds a tiny console
 * tree through Create, and later calls work on the records and trees this leaves behind. Time
 * comes from a fake clock, so serials, timestamps and list order are predictable. The last test
 * serves a stored tree on a second thread and moves that clock to trigger a save.
 */
#include "internal/virtualwing/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/testkit/tempdir.h"
#include "internal/virtualwing/runner.h"
#include "internal/wingsim/sim.h"

namespace tovanel::virtualwing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testkit::Exists;

// Identity fields are split at commas: address, name, model, serial and firmware follow the
// leading word. The two leaves under /$stat/A supply the device chain that
// CreateWritesRecordAndTree expects, with "SD16,DL32" becoming two devices on port A.
wingsim::Snapshot small(std::string identity = "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1") {
  wingsim::Snapshot s;
  s.Identity = std::move(identity);
  s.Nodes["/"] = {"ch", "$stat"};
  s.Nodes["/ch"] = {"1"};
  s.Nodes["/ch/1"] = {"name"};
  s.Leaves["/ch/1/name"] = wingsim::Reply{"s", {std::string("Kick")}};
  s.Leaves["/$stat/A/dev"] = wingsim::Reply{"s", {std::string("SD16,DL32")}};
  s.Leaves["/$stat/A/stat"] = wingsim::Reply{"s", {std::string("OK")}};
  return s;
}

class StoreTest : public testkit::TempDirTest {
 protected:
  // Must stay declared before store, which is handed its address; members are initialised in this
  // order.
  base::FakeClock clock{base::Time::Date(2026, 3, 7, 21, 5, 0, 0)};
  Store store{dir + "/virtual", &clock};
  wingsim::Snapshot snap = small();

  // Overwrites Name and Snapshot in opts, so callers pass just the other options. The tree is the
  // fixture's snap as it stands at the call, so a test can alter snap first. A failure is recorded
  // without ending the test, and an empty Wing comes back.
  Wing create(const std::string& name, CreateOptions opts = {}) {
    opts.Name = name;
    opts.Snapshot = &snap;
    auto w = store.Create(opts);
    EXPECT_TRUE(w) << w.error().Message();
    return w ? *w : Wing{};
  }
};

TEST(Names, VirtualNameAndIdentity) {
  EXPECT_EQ(VirtualName("  Sunday Service "), "Sunday Service (virtual)");
  // The name becomes one field of the comma-separated identity line, so a comma left in it would
  // shift the fields behind it. The blank that replaces it merges with blanks beside it and is
  // trimmed at the end.
  EXPECT_EQ(VirtualName("Smith, Jones"), "Smith Jones (virtual)");
  EXPECT_EQ(VirtualName("Smith,Jones , Lee"), "Smith Jones Lee (virtual)");
  EXPECT_EQ(VirtualName("Rack,"), "Rack (virtual)");
  EXPECT_EQ(VirtualName(std::string(50, 'x')), std::string(40, 'x') + "\u2026 (virtual)");
  EXPECT_EQ(VirtualName(std::string(40, 'x')), std::string(40, 'x') + " (virtual)");
  // The limit counts characters: the two-byte é plus 39 y make the 40 that are kept, one y more
  // than a count of bytes would leave.
  EXPECT_EQ(VirtualName("\u00e9" + std::string(45, 'y')), "\u00e9" + std::string(39, 'y') + "\u2026 (virtual)");
  auto f = IdentityParts("WING,1,Name,wing,S1,3.1,extra");
  EXPECT_EQ(f.Model + "|" + f.Name + "|" + f.Serial + "|" + f.Firmware, "wing|Name|S1|3.1");
  // Five fields are one too few, so nothing is taken from the line, not even the model.
  EXPECT_EQ(IdentityParts("WING,1,2,3,4").Model, "");
  const base::Time t = base::Time::Date(2026, 3, 7, 21, 5, 0, 0);
  EXPECT_EQ(SerialFor("a", t), SerialFor("a", t));
  EXPECT_NE(SerialFor("a", t), SerialFor("b", t));
  EXPECT_TRUE(SerialFor("a", t).starts_with("VIRTUAL-"));
  // 8 characters of prefix and 6 hex digits for three bytes.
  EXPECT_EQ(SerialFor("a", t).size(), 14u);
}

TEST(Names, SourceWordsAndVirtualOf) {
  EXPECT_EQ((Source{.Kind = "copy", .Name = "Sun"}).Words(), "A copy of \u201cSun\u201d");
  EXPECT_EQ((Source{.Kind = "copy"}).Words(), "A copy of (no name)");
  // A name of blanks counts as no name.
  EXPECT_EQ((Source{.Kind = "live", .Name = " "}).Words(), "A copy of the live setup");
  EXPECT_EQ((Source{.Kind = "live", .Name = "FOH"}).Words(), "A copy of FOH");
  EXPECT_EQ((Source{.Kind = "blank"}).Words(), "A blank console");
  EXPECT_EQ((Source{.Kind = "backup", .Name = "Sat"}).Words(), "From the backup \u201cSat\u201d");
  EXPECT_EQ((Source{.Kind = "x"}).Words(), "");
  Wing w;
  w.Model = "wing-rack";
  w.Source = {.Kind = "blank", .Name = "WING Rack"};
  EXPECT_EQ(w.VirtualOf(), "a blank WING Rack");
  w.Source = {.Kind = "live", .Name = "FOH", .Console = "FOH S123"};
  // Console wins over Name when both are set; the next case falls back to Name.
  EXPECT_EQ(w.VirtualOf(), "FOH S123");
  w.Source = {.Kind = "backup", .Name = "Sat"};
  EXPECT_EQ(w.VirtualOf(), "Sat");
}

TEST_F(StoreTest, IdsFromNames) {
  EXPECT_EQ(create("My Show!").ID, "my-show");
  EXPECT_EQ(create("My Show!").ID, "my-show-2");
  EXPECT_EQ(create("!!!").ID, "virtual-wing");
  // Neither name leaves a usable character, so both fall back to the same id and the second gets
  // the suffix.
  EXPECT_EQ(create("\u00e9\u00e9").ID, "virtual-wing-2");
  // 61 characters go in, so the id has to be cut, and the cut may not leave a dash at the end.
  std::string id = create(std::string(30, 'a') + " " + std::string(30, 'b')).ID;
  EXPECT_LE(id.size(), 48u);
  EXPECT_NE(id.back(), '-');
  // No Snapshot is given here or in the 121-character case, so these also pin the order: the name
  // is checked before the tree.
  EXPECT_EQ(store.Create({.Name = " "}).error().Message(), "give the virtual WING a name, like the show's");
  std::string accents;
  for (int i = 0; i < 121; ++i) accents += "\u00e9";
  EXPECT_EQ(store.Create({.Name = accents}).error().Message(),
            "a virtual WING's name is at most 120 characters, and this one has 121: shorten it")
      << "counted in characters, not bytes";
  EXPECT_EQ(store.Create({.Name = "x"}).error().Message(), "there's no console to make it from");
  // An id is used as a folder name, so one with a slash or dot must not reach the disk as a path.
  // Malformed ids get the same error as unknown ones.
  for (std::string bad : std::vector<std::string>{"a/b", "a.b", "Up", "-x", ""}) {
    auto g = store.Get(bad);
    ASSERT_FALSE(g);
    EXPECT_TRUE(base::Is(g.error(), ErrNoSuchWing));
    EXPECT_EQ(g.error().Message(), "no such virtual WING: " + base::Quote(bad));
  }
}

TEST_F(StoreTest, CreateWritesRecordAndTree) {
  Wing w = create("Sunday, late", {.Source = {.Kind = "blank", .Name = "WING Compact"}, .Edition = "church"});
  EXPECT_EQ(w.Model, "wing-compact");
  EXPECT_EQ(w.Firmware, "3.2-1");
  // Holds because the fake clock has not moved since Create, so Now() still equals the creation
  // time.
  EXPECT_EQ(w.Serial, SerialFor(w.ID, clock.Now()));
  EXPECT_THAT(w.Devices.AES50, ElementsAre(Chain{"A", {"SD16", "DL32"}, "OK"}));
  auto tree = store.Snapshot(w.ID);
  ASSERT_TRUE(tree);
  // Address, name and serial are replaced in the stored tree, while model and firmware carry over
  // from the source.
  EXPECT_EQ(tree->Identity, "WING,127.0.0.1,Sunday late (virtual),wing-compact," + w.Serial + ",3.2-1");
  EXPECT_EQ(snap.Identity, "WING,10.0.0.2,FOH,wing-compact,S1,3.2-1");  // the given tree is untouched
  EXPECT_EQ(Mode(Path("virtual/" + w.ID + "/wing.json")), 0640u);

  // Too short to parse, so model and firmware come from the defaults.
  snap.Identity = "WING,1,2,3,4";
  Wing bare = create("Bare");
  EXPECT_EQ(bare.Model, "wing-rack");
  EXPECT_EQ(bare.Firmware, "3.1-0");
}

TEST_F(StoreTest, SetupCopyRules) {
  Write("engine/journal.jsonl", "j");
  Write("engine/config.yaml", "secret");
  Write("engine/Other.YAML", "x");
  Write("engine/cert.pem", "x");
  Write("engine/.hidden", "x");
  Write("engine/people.json", "p");
  Write("engine/README", "r");
  Write("engine/bands/rock.yaml", "band");
  Write("engine/cloud/reg.json", "c");
  ASSERT_EQ(::symlink("/etc/hostname", Path("engine/link").c_str()), 0);
  const std::string band = Write("band.yaml", "band: X\n");
  // Has to be set before Create, or the cloud folder would be copied like any other.
  store.CloudDir = "cloud";
  Wing w = create("Copy", {.SetupDir = Path("engine"), .BandFile = band});
  const std::string data = "virtual/" + w.ID + "/data/";
  for (const char* gone : {"journal.jsonl", "config.yaml", "Other.YAML", "cert.pem", ".hidden", "cloud", "link"}) {
    EXPECT_FALSE(Exists(Path(data + gone))) << gone;
  }
  EXPECT_EQ(Read(data + "people.json"), "p");
  EXPECT_EQ(Read(data + "README"), "r");
  // The rule against .yaml applies at the top level alone; inside a copied folder such files are
  // kept.
  EXPECT_EQ(Read(data + "bands/rock.yaml"), "band");
  EXPECT_EQ(Read(data + "bands/band.yaml"), "band: X\n");
  // Relative to the console's data folder, whereas BandFile returns the full path.
  EXPECT_EQ(w.Band, "bands/band.yaml");
  EXPECT_EQ(store.BandFile(w.ID), Path(data + "bands/band.yaml"));

  // A setup that cannot be copied leaves nothing behind.
  auto failed = store.Create({.Name = "Fails", .Snapshot = &snap, .SetupDir = Path("nonexistent")});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), HasSubstr("copying Tovanel's setup: "));
  // Neither the final folder nor the dot-named working one may remain.
  EXPECT_FALSE(Exists(Path("virtual/fails")));
  EXPECT_FALSE(Exists(Path("virtual/.fails.new")));
}

TEST_F(StoreTest, ListRenameDuplicateDelete) {
  auto none = store.List();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  Wing b = create("b");
  Wing a = create("a");
  // Cut-off JSON: List passes over the folder, while Get reports an error distinct from
  // ErrNoSuchWing, so callers can tell damaged from absent.
  Write("virtual/broken/wing.json", "{");
  auto list = store.List();
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& w : *list) ids.push_back(w.ID);
  EXPECT_THAT(ids, ElementsAre("a", "b"));  // same modified time: by id
  EXPECT_FALSE(store.Get("broken"));
  EXPECT_FALSE(base::Is(store.Get("broken").error(), ErrNoSuchWing));

  // Makes b's Modified later than a's. Without this step the two would tie, a would sort first by
  // id, and the newest-first check below would fail.
  clock.Advance(std::chrono::seconds(1));
  auto [renamed, err] = store.Rename("b", " New, name ");
  ASSERT_FALSE(err);
  EXPECT_EQ(renamed.Name, "New, name");
  EXPECT_EQ(renamed.Serial, b.Serial);
  EXPECT_EQ(store.Snapshot("b")->Identity, "WING,127.0.0.1,New name (virtual),wing-compact," + b.Serial + ",3.2-1");
  EXPECT_EQ(store.Rename("b", " ").second.Message(), "give the virtual WING a name");
  EXPECT_EQ(store.Rename("b", std::string(121, 'n')).second.Message(),
            "a virtual WING's name is at most 120 characters, and this one has 121: shorten it");
  EXPECT_FALSE(store.Rename("b", std::string(120, 'n')).second) << "120 characters are taken";
  EXPECT_EQ(store.Get("b")->Name, std::string(120, 'n'));
  // Puts the name back for the Duplicate checks, which derive "New, name (copy)" from it.
  ASSERT_FALSE(store.Rename("b", " New, name ").second);
  list = store.List();
  EXPECT_EQ((*list)[0].ID, "b");  // newest first

  auto dup = store.Duplicate("b", "");
  ASSERT_TRUE(dup) << dup.error().Message();
  EXPECT_EQ(dup->Name, "New, name (copy)");
  EXPECT_NE(dup->Serial, b.Serial);
  EXPECT_EQ(dup->Source.Kind, "copy");
  EXPECT_EQ(dup->Source.Name, "New, name");

  // Since is left unset, and the store fills in the current time.
  ASSERT_FALSE(store.SetActive({.ID = "a"}));
  auto [active, found] = store.Active();
  EXPECT_TRUE(found);
  EXPECT_EQ(active.Since, clock.Now());
  EXPECT_EQ(store.Delete("a").Message(),
            "Tovanel is switched to this virtual WING: switch back to the real console first");
  EXPECT_TRUE(base::Is(store.SetActive({.ID = "nope"}), ErrNoSuchWing));
  EXPECT_FALSE(store.ClearActive());
  // Clearing when nothing is active is no error.
  EXPECT_FALSE(store.ClearActive());
  EXPECT_FALSE(store.Active().second);
  EXPECT_FALSE(store.Delete("a"));
  EXPECT_FALSE(Exists(Path("virtual/a")));
  EXPECT_TRUE(base::Is(store.Delete("a"), ErrNoSuchWing));
}

TEST_F(StoreTest, TheIdSearchEndsWhenTheStoreCannotBeExamined) {
  // A plain file sits where the store's folder belongs, so looking for a free id fails. Create has
  // to return that error; taking it for "id in use" would mean trying suffix after suffix without
  // end.
  Write("virtual", "a file");
  auto w = store.Create({.Name = "x", .Snapshot = &snap});
  ASSERT_FALSE(w);
}

// The runner: the stored tree on loopback, saved when it changed.
TEST_F(StoreTest, RunnerSavesChangesOnTheTick) {
  Wing w = create("Run");
  std::stop_source stop;
  auto r = Start(stop.get_token(), store, w.ID, nullptr, &clock);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ((*r)->Sim->Identity, "WING,127.0.0.1,Run (virtual),wing-compact," + w.Serial + ",3.2-1");
  auto [osc, native] = (*r)->Ports();
  EXPECT_NE(osc, 0);
  EXPECT_NE(native, 0);
  EXPECT_EQ((*r)->Saved().At, w.Modified);
  EXPECT_FALSE((*r)->Saved().Unsaved);

  // Declared after r, which the lambda captures by reference: on an early return the thread is
  // stopped and joined before r goes away.
  std::jthread serve([&](std::stop_token st) { (*r)->Serve(st); });
  // Waits until Serve is sleeping on the fake clock. Advancing earlier could let it start its wait
  // from the new time and miss the tick.
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  ASSERT_FALSE((*r)->Sim->Set("/ch/1/name", std::string("Snare")));
  EXPECT_TRUE((*r)->Saved().Unsaved);
  clock.Advance(wingsim::Saver::kEvery);
  // Serve waiting again shows that the tick's work is done, so the checks below don't race with
  // the save.
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_FALSE((*r)->Saved().Unsaved);
  EXPECT_EQ(store.Snapshot(w.ID)->Leaves.at("/ch/1/name").Args.at(0), wingsim::Arg(std::string("Snare")));
  EXPECT_EQ(store.Get(w.ID)->Modified, clock.Now());
  // Assigning an empty jthread requests stop on the old thread and joins it, so Serve has ended
  // before the tree file is removed.
  serve = std::jthread();
  stop.request_stop();

  // The record stays and just the tree goes, so Start finds the console but fails on loading its
  // tree.
  std::filesystem::remove(Path("virtual/" + w.ID + "/console.json.gz"));
  auto missing = Start(std::stop_source().get_token(), store, w.ID, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), HasSubstr("the virtual WING's console: "));
}

}  // namespace
}  // namespace tovanel::virtualwing
