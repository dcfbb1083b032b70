/*
 * Drives Manager through switching, editing, copying, damage reports and deletion, on top of a
 * Store in a temporary folder. Hosts are fakes that note what they were asked, so a switch is
 * judged by the calls that reached the host and by the refusals that follow it. ManagerTest
 * prepares a manager on a real console. The virtual side is reached by marking a wing active,
 * starting a runner for it and giving that runner to a second Manager over the same store.
 */
#include "internal/virtualwing/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/testkit/tempdir.h"
#include "internal/virtualwing/host_test_fixtures.h"
#include "internal/wingsim/sim.h"

namespace tovanel::virtualwing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Records the switches the managers ask for.
class FakeHost : public Host {
 public:
  // In the order asked, so a test can see both that a call came and that a refused one added
  // nothing.
  std::vector<std::string> Calls;
  // An empty Error means success, so the manager believes the switch is under way although nothing
  // restarts.
  base::Error SwitchBack() override {
    Calls.push_back("back");
    return {};
  }
  base::Error SwitchTo(const std::string& id, const RealConsole& real) override {
    Calls.push_back("to " + id + " for " + real.Name + "/" + real.Model);
    return {};
  }
};

// Gives each test a fresh store, a recording host and a manager set up as if on the console "FOH".
// Errors convert to true when something failed, while results convert to true when they hold a
// value, so ASSERT_FALSE(store->SetPrevious(...)) checks for success and ASSERT_TRUE(r) does too.
class ManagerTest : public testkit::TempDirTest {
 protected:
  // Declared before the store because members are built in this order and the store is given the
  // clock's address.
  base::FakeClock clock;
  std::shared_ptr<Store> store = std::make_shared<Store>(dir + "/virtual", &clock);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // One channel name is enough to follow an edit through saving and copying. The identity splits
  // at its commas into model "wing" (fourth field), serial "S1" and firmware "3.1-0", which is
  // where the model of wings made here comes from.
  wingsim::Snapshot snap = [] {
    wingsim::Snapshot s;
    s.Identity = "WING,1,FOH,wing,S1,3.1-0";
    s.Nodes["/"] = {"ch"};
    s.Leaves["/ch/1/name"] = wingsim::Reply{"s", {std::string("Kick")}};
    return s;
  }();
  Manager real;

  void SetUp() override {
    real.Store = store;
    real.Host = host;
    real.Upstream = "10.0.0.2:2223";
    real.Console = [] { return LiveConsole{"FOH", "wing", "FOH S1", true}; };
  }
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value; on failure the test goes on with an empty Wing.
  Wing make(const std::string& name) {
    auto w = store->Create({.Name = name, .Snapshot = &snap});
    EXPECT_TRUE(w) << w.error().Message();
    return w ? *w : Wing{};
  }
};

// A null manager still yields a full status: not available, a reason in words and the list of
// models. Comparing the whole dump also pins the order of the keys and shows that "damaged" is
// left out when there is nothing to list.
TEST(Status, OfNoManager) {
  Status st = StatusOf(nullptr);
  EXPECT_FALSE(st.Available);
  EXPECT_EQ(st.Reason, "Virtual WINGs need the assistant's undo history turned on");
  base::Json j;
  to_json(j, st);
  EXPECT_EQ(j.dump(),
            R"({"available":false,"reason":"Virtual WINGs need the assistant's undo history turned on","wings":[],)"
            R"("build":{"running":false,"paths":0},"models":[{"id":"wing","name":"WING"},)"
            R"({"id":"wing-compact","name":"WING Compact"},{"id":"wing-rack","name":"WING Rack"}],)"
            R"("can_copy_live":false,"save_every_s":20})");
}

TEST_F(ManagerTest, OnTheRealConsole) {
  Status st = real.Status();
  EXPECT_TRUE(st.Available);
  EXPECT_TRUE(st.Wings.empty());
  EXPECT_TRUE(st.CanCopyLive);
  EXPECT_EQ(st.LiveName, "FOH");
  EXPECT_FALSE(st.Active);

  Wing w = make("Sunday");
  // The id is the slug of the name, so "Sunday" becomes "sunday", and the same id later shows up
  // in the host's call.
  ASSERT_FALSE(store->SetPrevious({.ID = w.ID, .Default = true}));
  st = real.Status();
  ASSERT_TRUE(st.Previous);
  EXPECT_EQ(st.Previous->ID, w.ID);
  EXPECT_TRUE(st.PreviousDefault);
  EXPECT_EQ(st.Wings.at(0).ModelName, "WING");
  EXPECT_EQ(st.Wings.at(0).VirtualName, "Sunday (virtual)");

  // "nope" is well formed as an id but has no folder, so the lookup fails before the host is
  // involved.
  EXPECT_TRUE(base::Is(real.SwitchTo("nope"), ErrNoSuchWing));
  // A tree that doesn't load fails before anything is written, and leaves
  // switching free.
  Wing broken = make("Broken");
  // The record stays readable, so the wing is still found and it is the loading of its tree that
  // fails.
  std::filesystem::remove(Path("virtual/broken/console.json.gz"));
  EXPECT_EQ(real.SwitchTo(broken.ID).Message(),
            "the virtual WING's console: its console file, console.json.gz, is missing: delete this virtual WING, or "
            "make it again from a backup");
  // Back to the console it is on: said so, and the run is not restarted.
  EXPECT_EQ(real.SwitchBack(), ErrOnTheRealConsole);
  EXPECT_THAT(host->Calls, IsEmpty());
  ASSERT_FALSE(real.SwitchTo(w.ID));
  // The id comes from the store and "FOH/wing" from the Console callback, which tells the host
  // what to come back to.
  EXPECT_THAT(host->Calls, ElementsAre("to sunday for FOH/wing"));
  // The run ends with that switch: another one is refused until then.
  EXPECT_EQ(real.SwitchTo(broken.ID).Message(), "Tovanel is already switching to Sunday");
  EXPECT_TRUE(base::Is(real.SwitchBack(), ErrSwitching));
  EXPECT_THAT(host->Calls, ElementsAre("to sunday for FOH/wing"));
  EXPECT_FALSE(store->Previous().second);  // switching forgets the previous one
  // An edition belongs to the wing in use; with none active there is no record to change.
  EXPECT_EQ(real.SetEdition("church").error().Message(), "not on a virtual WING");
  // On the real console a path is handed back untouched, whatever file it names; the check for
  // band files applies on a virtual one.
  auto same = real.BandFor("/etc/tovanel/config.yaml");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "/etc/tovanel/config.yaml");

  // Has a store but no host, upstream or console callback, so both directions are refused even
  // though the wing exists.
  Manager none;
  none.Store = store;
  EXPECT_EQ(none.SwitchTo(w.ID).Message(), "switching isn't available here");
  EXPECT_EQ(none.SwitchBack().Message(), "switching isn't available here");

}

TEST_F(ManagerTest, OnAVirtualConsole) {
  Wing a = make("A");
  Wing b = make("B");
  // A blank name for the real console, to see where it is replaced by words and where it is passed
  // on as it is.
  ASSERT_FALSE(store->SetActive({.ID = a.ID, .Real = {.Name = " "}}));
  ASSERT_FALSE(store->SetPrevious({.ID = b.ID}));
  std::stop_source stop;
  // Shares the fake clock with the store, so nothing is saved by time passing and the unsaved
  // state below stays put.
  auto r = Start(stop.get_token(), *store, a.ID, nullptr, &clock);
  ASSERT_TRUE(r);
  Manager virt;
  virt.Store = store;
  virt.Host = host;
  virt.Active = std::move(*r);

  // Changed in the simulator and not in the store, which is what makes the status report unsaved
  // work.
  ASSERT_FALSE(virt.Active->Sim->Set("/ch/1/name", std::string("Snare")));
  Status st = virt.Status();
  ASSERT_TRUE(st.Active);
  EXPECT_EQ(st.Active->ID, "a");
  EXPECT_EQ(st.Real, "the real console");
  EXPECT_TRUE(st.Unsaved);
  EXPECT_FALSE(st.CanCopyLive);
  // Wing B was recorded as the previous one, yet it is not offered while a virtual console is
  // active.
  EXPECT_FALSE(st.Previous);
  int active = 0;
  // Adds up booleans, so a result of 1 means exactly one view is marked as the active one.
  for (const View& v : st.Wings) active += v.IsActive;
  EXPECT_EQ(active, 1);

  ASSERT_FALSE(virt.SwitchTo(b.ID));  // saves first, keeps the real console
  // The name is a single space and the model is empty, hence "for", two spaces and a slash: the
  // host gets the stored values and not the words the status shows.
  EXPECT_THAT(host->Calls, ElementsAre("to b for  /"));
  EXPECT_FALSE(virt.Status().Unsaved);
  EXPECT_EQ(virt.SwitchBack().Message(), "Tovanel is already switching to B");
  // A manager remembers the switch it began, so virt would go on refusing. A fresh one over the
  // same runner has nothing pending and may switch back.
  Manager next;  // the run a switch would start again
  next.Store = store;
  next.Host = host;
  next.Active = virt.Active;
  ASSERT_FALSE(next.SwitchBack());
  EXPECT_THAT(host->Calls, ElementsAre("to b for  /", "back"));

  // Still allowed with a switch pending, and written to the stored record, as the next lookup
  // shows.
  auto ed = virt.SetEdition("church");
  ASSERT_TRUE(ed);
  EXPECT_EQ(store->Get(a.ID)->Edition, "church");

  // Band files: only a band file comes in from outside, never overwriting.
  const std::string data = *store->DataDir(a.ID);
  // Lies outside the wing's data folder, so using it means copying it in; the record then keeps
  // the path relative to that folder.
  const std::string rock = Write("elsewhere/rock.yaml", "band: Rock\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  auto in = virt.BandFor(rock);
  ASSERT_TRUE(in) << in.error().Message();
  EXPECT_EQ(*in, data + "/bands/rock.yaml");
  EXPECT_EQ(store->Get(a.ID)->Band, "bands/rock.yaml");
  // Valid YAML, but without the shape of a band. The check comes before the copy, so no file may
  // appear under bands.
  const std::string config = Write("elsewhere/config.yaml", "admin:\n  password: secret\n");
  auto refused = virt.BandFor(config);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("isn't a band file"));
  EXPECT_FALSE(std::filesystem::exists(data + "/bands/config.yaml"));

  // An empty name asks for the default, the old name with "(copy)" added.
  auto dup = virt.Duplicate(a.ID, "");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->Name, "A (copy)");
  EXPECT_EQ(dup->Band, "bands/rock.yaml");
  // The wing was made with "Kick", so finding "Snare" in the copy proves that the edit made in the
  // simulator was carried over.
  EXPECT_EQ(store->Snapshot(dup->ID)->Leaves.at("/ch/1/name").Args.at(0), wingsim::Arg(std::string("Snare")));
  // Closes the sockets opened by Start.
  stop.request_stop();
}

// Two screens switching at once: the second is refused with where the
// first is taking Tovanel, and only the first reaches the host. A switch
// the host refuses gives switching back.
TEST_F(ManagerTest, OneSwitchAtATime) {
  Wing big = make("Big Desk");
  Wing small = make("Small Desk");
  // Keeps SwitchTo waiting inside the host until Release, so the moment between asking and being
  // answered can be tested without sleeping.
  auto held = std::make_shared<host_test::HeldHost>();
  real.Host = held;
  // Counts over both rounds: the first waits for call 1 and the second for call 2.
  size_t calls = 0;
  // The refused round has to come first. It shows that a failure frees switching, which the second
  // round needs in order to reach the host at all.
  for (bool goesThrough : {false, true}) {
    base::Error first;
    // Needs its own thread because the call doesn't return until Release.
    std::thread a([&] { first = real.SwitchTo(big.ID); });
    held->WaitForCall(++calls);
    base::Error second = real.SwitchTo(small.ID);
    EXPECT_EQ(second.Message(), "Tovanel is already switching to Big Desk");
    EXPECT_TRUE(base::Is(second, ErrSwitching));
    EXPECT_EQ(real.SwitchBack().Message(), "Tovanel is already switching to Big Desk");
    held->Release(goesThrough ? base::Error{} : base::NewError("the disk is full"));
    // Joined before first is read, since the other thread writes it.
    a.join();
    EXPECT_EQ(first.Message(), goesThrough ? "" : "the disk is full");
  }
  // The small desk is missing because its requests were turned down before the host was asked; the
  // big one appears once for each round.
  EXPECT_THAT(held->Calls(), ElementsAre("to big-desk", "to big-desk"));
  // After a switch that went through, the refusal outlasts the call itself.
  EXPECT_EQ(real.SwitchTo(small.ID).Message(), "Tovanel is already switching to Big Desk");
}

// A virtual console whose record is damaged stays on the page with what is
// wrong in words, refuses a switch in those words and can be deleted; a
// damaged tree says what is wrong when it is copied or backed up.
TEST_F(ManagerTest, DamagedOnesAreNamedAndDeletable) {
  Wing good = make("Good");
  Wing bad = make("Bad");
  Wing lost = make("Lost");
  // Two kinds of damage: this record exists but doesn't parse, the next one is gone while its
  // folder stays. They get different words.
  Write("virtual/bad/wing.json", "{not json");
  std::filesystem::remove(Path("virtual/lost/wing.json"));
  Status st = real.Status();
  ASSERT_EQ(st.Wings.size(), 1u);
  EXPECT_EQ(st.Wings[0].ID, "good");
  const std::string damaged =
      "its record, wing.json, is damaged, so Tovanel can't switch to it or copy it: delete it here";
  // Sorted by id, so "bad" comes before "lost" whatever order the folder is read in.
  EXPECT_EQ(st.Damaged, (std::vector<DamagedWing>{
                            {"bad", damaged},
                            {"lost", "its record, wing.json, is missing, so Tovanel can't switch to it or copy it: "
                                     "delete it here"}}));
  base::Json j;
  to_json(j, st);
  EXPECT_EQ(j["damaged"][0].dump(), R"({"id":"bad","problem":")" + damaged + R"("})");

  base::Error refused = real.SwitchTo(bad.ID);
  EXPECT_EQ(refused.Message(), "the virtual WING \"bad\": " + damaged);
  EXPECT_TRUE(base::Is(refused, ErrDamagedWing));
  // Neither wing has a readable record, so deletion rests on the folder being there.
  ASSERT_FALSE(real.Delete(bad.ID));
  ASSERT_FALSE(real.Delete(lost.ID));
  EXPECT_TRUE(real.Status().Damaged.empty());
  EXPECT_FALSE(std::filesystem::exists(Path("virtual/bad")));
  // With the folder gone the same id is no longer damaged but unknown.
  EXPECT_TRUE(base::Is(real.Delete("bad"), ErrNoSuchWing));

  // The file is present but unreadable, which gives "damaged" where a removed file gives
  // "missing".
  Write("virtual/good/console.json.gz", "not gzip");
  const std::string tree =
      "the virtual WING's console: its console file, console.json.gz, is damaged and can't be read: delete this "
      "virtual WING, or make it again from a backup";
  auto dup = real.Duplicate(good.ID, "Copy");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), tree);
  real.Backups = Path("backups");
  // A default stop token can't be stopped, so the failure can only come from the tree.
  auto backup = real.SaveAsBackup(std::stop_token(), good.ID, "For later");
  ASSERT_FALSE(backup);
  EXPECT_EQ(backup.error().Message(), tree);
  EXPECT_EQ(real.SwitchTo(good.ID).Message(), tree);
}

TEST_F(ManagerTest, BlankConsoles) {
  // The empty name is filled in from the model's display name.
  auto w = real.Blank("", "wing-rack", {});
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ(w->Name, "Blank WING Rack");
  EXPECT_EQ(w->Source.Kind, "blank");
  EXPECT_EQ(w->Model, "wing-rack");
  // An unknown model is refused before anything is stored, which the list of one confirms.
  EXPECT_FALSE(real.Blank("x", "wing-xl", {}));
  auto list = store->List();
  EXPECT_EQ(list->size(), 1u);
}

}  // namespace
}  // namespace tovanel::virtualwing
