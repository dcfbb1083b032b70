// The device watch on scripted readings and a fake clock: the grace, the
// commits, the store's operations and devices.json.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Reading = std::map<std::string, PortSeen>;

// Down and Up keep their defaults, which suits the AES50 ports below, where a test cares about the
// chain of models alone.
PortSeen watchSeen(std::vector<std::string> models) { return PortSeen{.Models = std::move(models)}; }

TEST(DeviceGrace, FromTheEnvironmentText) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // The poll is a third of the grace, held between 200 ms and 5 s: 10s gives 3.333333333 s, 300ms
  // would give 100 ms and is raised to 200 ms, and 1m30s would give 30 s and is cut to 5 s.
  struct Case {
    std::string text;
    base::Duration grace;  // as stored: zero for the default
    base::Duration poll;
  } cases[] = {
      {"", base::Duration::zero(), seconds(5)},
      {"soon", base::Duration::zero(), seconds(5)},
      {"0", base::Duration::zero(), seconds(5)},
      {"-10s", base::Duration::zero(), seconds(5)},
      {"10s", seconds(10), nanoseconds(3'333'333'333)},
      {"1s", seconds(1), nanoseconds(333'333'333)},
      {"300ms", milliseconds(300), milliseconds(200)},
      {"15s", seconds(15), seconds(5)},
      {"1m30s", seconds(90), seconds(5)},
  };
  // pollInterval is fed graceFrom's own result, so the zero that stands for the default reaches it
  // as it would in use. It answers 5 s there, not the 200 ms floor that a third of zero would fall
  // to.
  for (const Case& c : cases) {
    EXPECT_EQ(graceFrom(c.text), c.grace) << c.text;
    EXPECT_EQ(pollInterval(graceFrom(c.text)), c.poll) << c.text;
  }
}

// On an AES50 port the order counts: when SD8, SD16 becomes SD16, SD8, the SD16 is matched and the
// SD8 is both lost and found. On SC models are counted, so two DN4816-O turning into one loses
// one. Letter case is ignored on both, and a lost box keeps the spelling it had before.
TEST(LostAndFound, ComparesByChainOrAsACollection) {
  struct Case {
    std::string port;
    std::vector<std::string> before, after, lost, found;
  } cases[] = {
      {"A", {"SD16", "SD8"}, {"SD8"}, {"SD16"}, {}},
      {"A", {"SD16"}, {"SD16", "SD8"}, {}, {"SD8"}},
      {"A", {"SD8", "SD16"}, {"SD16", "SD8"}, {"SD8"}, {"SD8"}},
      {"A", {"SD8", "SD8"}, {"SD8"}, {"SD8"}, {}},
      {"A", {"SD8", "S16"}, {}, {"SD8", "S16"}, {}},
      {"A", {}, {"DL16"}, {}, {"DL16"}},
      {"A", {"sd8"}, {"SD8"}, {}, {}},
      {"SC", {"DN4816-O", "DN4816-I"}, {"dn4816-i"}, {"DN4816-O"}, {}},
      {"SC", {"DN4816-O", "DN4816-O"}, {"DN4816-O"}, {"DN4816-O"}, {}},
      {"SC", {"DN4816-I"}, {"DN4816-O", "DN4816-I"}, {}, {"DN4816-O"}},
  };
  for (const Case& c : cases) {
    auto [lost, found] = lostAndFound(c.port, c.before, c.after);
    EXPECT_EQ(lost, c.lost) << c.port << " " << ::testing::PrintToString(c.before);
    EXPECT_EQ(found, c.found) << c.port << " " << ::testing::PrintToString(c.before);
  }
}

// A lost box gets its plan name through its place in the chain as well as its model. With two SD8
// in the plan and one still connected, the remaining one is taken as place 2, Drums, so the
// missing one is place 3, Keys.
TEST(DescribeEvent, NamesThePlansLabels) {
  const PlanBoxes plan{.Boxes = {{.Name = "Stage left", .Port = "A", .Chain = 1, .Model = "SD16"},
                                 {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "SD8"},
                                 {.Name = "Keys", .Port = "A", .Chain = 3, .Model = "SD8"}}};
  struct Case {
    std::vector<std::string> after;
    std::string words;
  } cases[] = {
      {{}, "Stage left (SD16), Drums (SD8) and Keys (SD8) aren't connected to AES50 A."},
      {{"SD16", "SD8"}, "Keys (SD8) isn't connected to AES50 A."},
      {{"SD16"}, "Drums (SD8) and Keys (SD8) aren't connected to AES50 A."},
  };
  // describeEvent fills in the event it is given. The third argument is empty here, so the missing
  // boxes follow from Before and After alone.
  for (const Case& c : cases) {
    DeviceEvent ev{.Port = "A", .Before = {"SD16", "SD8", "SD8"}, .After = c.after};
    describeEvent(ev, plan, {});
    EXPECT_EQ(ev.Words, c.words);
    EXPECT_TRUE(ev.PlanHas);
  }

  // This event has neither Before nor After, so the box comes from the third argument. The plan is
  // empty too, which leaves the bare model as the wording, without a label in front or the model
  // in brackets.
  DeviceEvent sc{.Port = "SC"};
  describeEvent(sc, {}, {"DN4816-O"});
  EXPECT_EQ(sc.Words, "The DN4816-O isn't connected to StageConnect.");
  EXPECT_THAT(sc.Boxes, ElementsAre("DN4816-O"));
  EXPECT_FALSE(sc.PlanHas);
}

// A box the plan doesn't name is called by port and place, so the lone SD8 on port A becomes A1.
// The first two cases give port B something that is really named A1: equal labels must not count
// as a match when the ports differ.
TEST(DescribeEvent, PlanHasComparesPortAndLabelExactly) {
  struct Case {
    const char* what;
    PlanBoxes plan;
    bool has;
  } cases[] = {
      {"a band box of another port", {.Boxes = {{.Name = "A1", .Port = "B", .Chain = 1, .Model = "SD8"}}}, false},
      {"a drop point of another port", {.Drops = {{.Label = "A1", .Port = "B", .Chain = 1, .Model = "SD8"}}}, false},
      {"a drop point", {.Drops = {{.Label = "Drums", .Port = "A", .Chain = 1, .Model = "SD8"}}}, true},
  };
  for (const Case& c : cases) {
    DeviceEvent ev{.Port = "A", .Before = {"SD8"}, .After = {}};
    describeEvent(ev, c.plan, {"SD8"});
    EXPECT_EQ(ev.PlanHas, c.has) << c.what;
  }
}

// A service without a console whose store runs on a fake clock, fed by
// hand as the watch would feed it.
class DeviceWatch : public ::testing::Test {
 protected:
  // Setting these fields reads nothing yet. The store loads its file at first use, which is why a
  // test can still write devices.json after SetUp, but must do so before it touches the store.
  void SetUp() override {
    store().File = tmp_.Path("devices.json");
    store().Grace = std::chrono::seconds(10);
    store().clock = &clock_;
  }

  DeviceStore& store() { return DeviceStoreOf(svc_); }
  void pass(const Reading& r) { observePorts(svc_, r); }
  std::optional<DeviceEvent> event(const std::string& port) { return store().deviceEvent(port); }

  // The order of these members matters: they are destroyed in reverse, so the service and its
  // store go before the clock the store points to and the directory its file is in.
  testkit::TempDir tmp_{"device-watch"};
  base::FakeClock clock_;
  Service svc_;
};

// With no earlier reading there is nothing to compare with, so whatever is connected at the start
// becomes the stable state at once, without waiting for the grace.
TEST_F(DeviceWatch, TheFirstReadingIsStableWithoutAnEvent) {
  pass({{"A", watchSeen({"SD16", "SD8"})}});
  EXPECT_FALSE(event("A"));
  EXPECT_THAT(store().stablePort("A")->Models, ElementsAre("SD16", "SD8"));
  EXPECT_THAT(store().Devices(), IsEmpty());
}

TEST_F(DeviceWatch, AChangeThatHoldsForTheGraceCommits) {
  pass({{"A", watchSeen({"SD16", "SD8"})}});
  clock_.Advance(std::chrono::seconds(1));
  const base::Time first = clock_.Now();
  pass({{"A", watchSeen({"SD16"})}});
  // The change is first seen at second 1. One nanosecond short of second 11 it is still a
  // candidate, and at exactly second 11 it commits, so the grace is inclusive. Since is the time
  // of the first sighting, not of the commit.
  clock_.Advance(std::chrono::seconds(10) - std::chrono::nanoseconds(1));
  pass({{"A", watchSeen({"SD16"})}});
  EXPECT_FALSE(event("A")) << "not yet the grace";
  clock_.Advance(std::chrono::nanoseconds(1));
  pass({{"A", watchSeen({"SD16"})}});
  auto ev = event("A");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Step, "clean");
  EXPECT_EQ(ev->Since, first);
  EXPECT_THAT(ev->Before, ElementsAre("SD16", "SD8"));
  EXPECT_THAT(ev->After, ElementsAre("SD16"));
  EXPECT_EQ(ev->Words, "A2 (SD8) isn't connected to AES50 A.");
}

// In the restart case SD8 is seen at second 1 and S16 at seconds 2 and 3. The closing reading at
// second 13 finds S16 held for 11 s, so the event is dated second 2. The unread port keeps second
// 1, as its candidate neither restarts nor lapses.
TEST_F(DeviceWatch, ReadingsWithinTheGrace) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::vector<std::string>>> readings;  // one per second; none: the port unread
    bool event;
    int sinceSecond;
  } cases[] = {
      {"unplugged and back", {{{"SD8"}}, {{"SD8", "SD16"}}}, false, 0},
      {"a second change restarts the grace", {{{"SD8"}}, {{"S16"}}, {{"S16"}}}, true, 2},
      {"a port unread for a while keeps its candidate", {{{"SD8"}}, std::nullopt, std::nullopt}, true, 1},
      {"letter case alone is no change", {{{"sd8", "sd16"}}}, false, 0},
      {"the same boxes in another order are a change", {{{"SD16", "SD8"}}}, true, 1},
  };
  for (const Case& c : cases) {
    // The cases share one service, so the state is emptied first. Otherwise the opening reading
    // would be compared with the stable port of the case before and start a candidate of its own.
    // The clock runs on, hence a start time per case.
    DeviceStoreOf(svc_).Locked([](DeviceState& st) {
      st = DeviceState{};
      return true;
    });
    const base::Time start = clock_.Now();
    pass({{"A", watchSeen({"SD8", "SD16"})}});
    int second = 0;
    std::vector<std::string> last = {"SD8", "SD16"};
    for (const auto& r : c.readings) {
      clock_.Advance(std::chrono::seconds(1));
      ++second;
      if (r) {
        last = *r;
        pass({{"A", watchSeen(*r)}});
      } else {
        // Unread means that A is absent from the reading. Passing A with no models would instead
        // say that its boxes are all gone, which is a change.
        pass({{"B", watchSeen({})}});
      }
    }
    // Moving the clock commits nothing by itself. A change is judged when a reading arrives, so
    // the last one is repeated after the grace.
    clock_.Advance(std::chrono::seconds(10));
    pass({{"A", watchSeen(last)}});
    auto ev = event("A");
    EXPECT_EQ(ev.has_value(), c.event) << c.what;
    if (ev && c.event) {
      EXPECT_EQ(ev->Since, start.Add(std::chrono::seconds(c.sinceSecond))) << c.what;
    }
  }
}

// A change from 32 to 16 with the same models updates the stable port silently. The later loss
// then takes that stable reading as its basis, so before.Down is 16 and not the 32 first seen.
TEST_F(DeviceWatch, StageConnectCountsAloneRaiseNoEvent) {
  pass({{"SC", PortSeen{.Models = {"DN4816-O"}, .Down = 32, .Up = 0}}});
  clock_.Advance(std::chrono::seconds(1));
  pass({{"SC", PortSeen{.Models = {"DN4816-O"}, .Down = 16, .Up = 0}}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"SC", PortSeen{.Models = {"DN4816-O"}, .Down = 16, .Up = 0}}});
  EXPECT_FALSE(event("SC"));
  EXPECT_EQ(store().stablePort("SC")->Down, 16);

  clock_.Advance(std::chrono::seconds(1));
  pass({{"SC", PortSeen{}}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"SC", PortSeen{}}});
  auto ev = event("SC");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Words, "The DN4816-O isn't connected to StageConnect.");
  EXPECT_EQ(ev->before.Down, 16) << "the clean-up's basis keeps the counts";
}

// The first loss is seen at second 1 and committed at 11, the second is seen at 12 and committed
// at 22. The event still compares with the three boxes from before the first loss, so its wording
// names both missing boxes and a clean-up would cover both.
TEST_F(DeviceWatch, ASecondLossKeepsTheFirstChange) {
  pass({{"A", watchSeen({"SD16", "SD8", "SD8"})}});
  clock_.Advance(std::chrono::seconds(1));
  const base::Time first = clock_.Now();
  pass({{"A", watchSeen({"SD16", "SD8"})}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"A", watchSeen({"SD16", "SD8"})}});
  clock_.Advance(std::chrono::seconds(1));
  pass({{"A", watchSeen({"SD16"})}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"A", watchSeen({"SD16"})}});
  auto ev = event("A");
  ASSERT_TRUE(ev);
  EXPECT_THAT(ev->Before, ElementsAre("SD16", "SD8", "SD8"));
  EXPECT_EQ(ev->Since, first);
  EXPECT_EQ(ev->Words, "A2 (SD8) and A3 (SD8) aren't connected to AES50 A.");

  // Plugged back before the clean-up: the event goes.
  clock_.Advance(std::chrono::seconds(1));
  // Once this reading has held, the port equals the event's Before again. Nothing is missing any
  // more, so the event is removed rather than turned into one about returned boxes.
  pass({{"A", watchSeen({"SD16", "SD8", "SD8"})}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"A", watchSeen({"SD16", "SD8", "SD8"})}});
  EXPECT_FALSE(event("A"));
}

TEST_F(DeviceWatch, AfterARestartAWaitingCleanIsCheckedOnce) {
  pass({{"A", watchSeen({"SD16", "SD8"})}, {"B", watchSeen({"SD8"})}});
  clock_.Advance(std::chrono::seconds(1));
  pass({{"A", watchSeen({"SD16"})}, {"B", watchSeen({})}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"A", watchSeen({"SD16"})}, {"B", watchSeen({})}});
  ASSERT_TRUE(event("A"));
  ASSERT_TRUE(event("B"));

  // A new run reads the file again; A is back as it was, B is not.
  Service again;
  // The second service shares the file and the clock but starts with no stable ports. Its first
  // reading is compared with the Before of the events in the file, and the clock doesn't move, so
  // A's event goes without a grace and B's stays with its old Since.
  DeviceStoreOf(again).File = tmp_.Path("devices.json");
  DeviceStoreOf(again).clock = &clock_;
  observePorts(again, {{"A", watchSeen({"SD16", "SD8"})}, {"B", watchSeen({})}});
  EXPECT_FALSE(DeviceStoreOf(again).deviceEvent("A"));
  auto b = DeviceStoreOf(again).deviceEvent("B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Step, "clean");
  EXPECT_EQ(b->Since, event("B")->Since);
}

// Records are matched by port and model, ignoring letter case. A single SD8 on B therefore names
// both Drums and Perc, while Keys stays out because it belongs to A. A found DL16 has no record
// and raises nothing.
TEST_F(DeviceWatch, KeptBoxesComingBack) {
  store().keepRecords({{.Port = "B", .Label = "Drums", .Model = "SD8"},
                       {.Port = "B", .Label = "Perc", .Model = "sd8"},
                       {.Port = "A", .Label = "Keys", .Model = "SD8"}});
  struct Case {
    std::vector<std::string> found;
    std::string words;  // empty: no event
  } cases[] = {
      {{"SD8"}, "Drums (SD8) and Perc (sd8) are back on AES50 B."},
      {{"DL16"}, ""},
  };
  for (const Case& c : cases) {
    // Records are left in place on purpose: they are what the found boxes are matched against, so
    // clearing them would leave the next case without an event.
    store().Locked([](DeviceState& st) {
      st.stable.clear();
      st.cand.clear();
      st.events.clear();
      return true;
    });
    pass({{"B", watchSeen({})}});
    clock_.Advance(std::chrono::seconds(1));
    pass({{"B", watchSeen(c.found)}});
    clock_.Advance(std::chrono::seconds(10));
    pass({{"B", watchSeen(c.found)}});
    auto ev = event("B");
    EXPECT_EQ(ev ? ev->Words : "", c.words);
    if (ev) {
      EXPECT_EQ(ev->Step, "back");
    }
  }

  // One record coming back alone reads "is".
  store().dropRecords("B", std::vector<std::string>{"Perc"});
  store().Locked([](DeviceState& st) {
    st = DeviceState{.records = st.records};
    return true;
  });
  pass({{"B", watchSeen({})}});
  clock_.Advance(std::chrono::seconds(1));
  pass({{"B", watchSeen({"SD8"})}});
  clock_.Advance(std::chrono::seconds(10));
  pass({{"B", watchSeen({"SD8"})}});
  EXPECT_EQ(event("B")->Words, "Drums (SD8) is back on AES50 B.");
}

// A grace of 3 s polls every second. Read 1 at second 0 sees SD8, read 2 at second 1 sees it gone,
// and read 5 at second 4 finds the loss 3 s old and commits it.
TEST_F(DeviceWatch, TheLoopReadsAtOnceThenEveryPoll) {
  store().Grace = std::chrono::seconds(3);  // a poll every second
  std::mutex mu;
  std::vector<Reading> script = {{{"A", watchSeen({"SD8"})}}, {{"A", watchSeen({})}}};
  int reads = 0;
  PortReader read = [&]() -> std::optional<Reading> {
    std::lock_guard lock(mu);
    ++reads;
    // The last entry repeats once the script runs out, so the port stays empty for the remaining
    // reads.
    return script[std::min<size_t>(static_cast<size_t>(reads) - 1, script.size() - 1)];
  };
  // Declared after the mutex, the script and the reader it uses. If an assertion returns early,
  // the jthread is destroyed first, which requests the stop and joins before those go away.
  std::jthread loop([&](std::stop_token st) { WatchDevices(svc_, st, read); });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(reads, 1) << "the first reading is taken at once";
  }
  for (int i = 0; i < 4; ++i) {
    // The clock moves only while the loop is waiting on it. An advance made before the loop sleeps
    // again could be missed, and the count of reads would come out short.
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  }
  loop.request_stop();
  loop.join();
  EXPECT_EQ(reads, 5);
  auto ev = event("A");
  ASSERT_TRUE(ev) << "the loss held for the grace";
  // A fresh FakeClock stands at the time clock_ started from, so this is one second after the
  // first reading.
  EXPECT_EQ(ev->Since, base::FakeClock().Now().Add(std::chrono::seconds(1)));
}

TEST_F(DeviceWatch, TheStoresOperations) {
  store().setEvent("B", DeviceEvent{.Port = "B", .Since = clock_.Now().Add(std::chrono::seconds(5)), .Step = "ask"});
  store().setEvent("A", DeviceEvent{.Port = "A", .Since = clock_.Now(), .Step = "clean"});
  std::vector<std::string> order;
  for (const DeviceEvent& e : store().Devices()) order.push_back(e.Port);
  EXPECT_THAT(order, ElementsAre("A", "B")) << "oldest first";

  // A record is identified by port and label. The second Drums replaces the first, model included,
  // instead of standing beside it.
  store().keepRecords({{.Port = "A", .Label = "Drums", .Model = "SD8"}, {.Port = "A", .Label = "Keys", .Model = "SD8"}});
  store().keepRecords({{.Port = "A", .Label = "Drums", .Model = "SD16"}});
  std::vector<std::string> labels;
  for (const unplug::GoneRecord& r : store().recordsFor("A")) labels.push_back(r.Label + " " + r.Model);
  EXPECT_THAT(labels, ElementsAre("Keys SD8", "Drums SD16")) << "a replaced record moves to the end";

  // False is success here, as the call returns an error. The port is trimmed and its case ignored,
  // so " a" dismisses A, unlike recordsFor, which wants the port exactly.
  EXPECT_FALSE(store().DismissDevice(" a"));
  EXPECT_FALSE(event("A"));
  EXPECT_EQ(store().recordsFor("A").size(), 2u) << "its records stay";
  EXPECT_EQ(store().DismissDevice("A").Message(), "there's nothing waiting on that port");

  store().dropRecords("A", std::vector<std::string>{});
  EXPECT_EQ(store().recordsFor("A").size(), 2u) << "an empty list drops none";
  EXPECT_THAT(store().recordsFor("a"), IsEmpty()) << "records are found by the port exactly";
  // No list at all drops the port's records whatever their labels, whereas the empty list above
  // names none and so drops none. Mixing the two up would lose the records.
  store().dropRecords("A", std::nullopt);
  EXPECT_THAT(store().recordsFor("A"), IsEmpty());
}

TEST_F(DeviceWatch, TheFileRoundTrip) {
  store().setEvent("A", DeviceEvent{.Port = "A",
                                    .Before = {"SD16", "SD8"},
                                    .After = {"SD16"},
                                    .Words = "A2 (SD8) isn't connected to AES50 A.",
                                    .Boxes = {"A2 (SD8)"},
                                    .Step = "clean",
                                    .PlanHas = true});
  // The record fills its nested maps and gives a socket both a number and a text, so the
  // comparison after reloading also shows that the value types survive the file.
  store().keepRecords({{.Port = "A",
                        .Label = "Drums",
                        .Model = "SD8",
                        .Place = 2,
                        .First = 17,
                        .Sockets = {{"1", {{"g", 12.5}, {"name", std::string("Kick")}}}},
                        .Outs = {{"1", unplug::GoneOut{"BUS", 3}}},
                        .Feeds = {{"1", {"/ch/1"}}},
                        .Names = {{"1", "Kick"}}}});
  EXPECT_EQ(testkit::TempDir::Mode(tmp_.Path("devices.json")), 0640u);
  const std::string text = tmp_.Read("devices.json");
  EXPECT_EQ(text.substr(0, 34), "{\n  \"events\": {\n    \"A\": {\n      \"");
  const std::vector<std::string> keys = {"\"port\"", "\"before\"", "\"after\"", "\"since\"", "\"words\"",
                                         "\"boxes\"", "\"step\"", "\"plan_has\"", "\"records\""};
  // The search for a key starts where the one before was found, so a key written out of order
  // fails even though it is in the file.
  size_t at = 0;
  for (const std::string& k : keys) {
    const size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in order";
    at = found;
  }
  EXPECT_EQ(text.find("\"gone\""), std::string::npos);
  EXPECT_EQ(text.find("\"entry\""), std::string::npos);

  Service again;
  DeviceStoreOf(again).File = tmp_.Path("devices.json");
  auto ev = DeviceStoreOf(again).deviceEvent("A");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Words, "A2 (SD8) isn't connected to AES50 A.");
  // The lower-case before is the full port reading, which setEvent was not given here. Loading
  // derives its models from the Before list that the file does hold.
  EXPECT_THAT(ev->before.Models, ElementsAre("SD16", "SD8")) << "rebuilt from before";
  EXPECT_EQ(ev->Since, event("A")->Since);
  EXPECT_EQ(DeviceStoreOf(again).recordsFor("A"), store().recordsFor("A"));
}

// A null event is skipped, since it would otherwise show up as an event without a port. Null lists
// inside an event don't cost the event itself, so B is still listed.
TEST_F(DeviceWatch, NullsReadAsEmpty) {
  tmp_.Write("devices.json", R"({"events": {"A": null, "B": {"port": "B", "before": null, "after": null,
    "since": "2026-01-01T00:00:00Z", "words": "", "boxes": null, "step": "ask", "plan_has": false}},
    "records": null})");
  std::vector<std::string> ports;
  for (const DeviceEvent& e : store().Devices()) ports.push_back(e.Port);
  EXPECT_THAT(ports, ElementsAre("B"));
}

// The first use moves the unreadable file to the .bad name and goes on with an empty store. The
// later write creates a new devices.json and must leave the .bad file untouched, as the last check
// shows.
TEST_F(DeviceWatch, ADamagedFileIsMovedAside) {
  tmp_.Write("devices.json", "{\"records\": [");
  EXPECT_THAT(store().Devices(), IsEmpty());
  EXPECT_EQ(tmp_.Read("devices.json.bad"), "{\"records\": [") << "the only copy of the records is kept";
  store().setEvent("A", DeviceEvent{.Port = "A", .Step = "clean"});
  auto parsed = base::ParseJSON(tmp_.Read("devices.json"));
  ASSERT_TRUE(parsed) << "rewritten at the next change";
  EXPECT_TRUE(parsed->at("events").contains("A"));
  EXPECT_EQ(tmp_.Read("devices.json.bad"), "{\"records\": [");
}

TEST_F(DeviceWatch, KeptBoxesInTheChainViews) {
  store().keepRecords({{.Port = "A", .Label = "Drums", .Model = "sd8"}});
  // The record's label is not compared: Drums covers Stage, the first missing SD8 on A, and is
  // then used up, so the box labelled Drums isn't listed. Keys has another model, and port B has
  // no record of its own.
  const std::vector<patch::AES50Chain> chains = {
      {.Port = "A",
       .Boxes = {{.Label = "Stage", .Model = "SD8", .State = "missing"},
                 {.Label = "Drums", .Model = "SD8", .State = "missing"},
                 {.Label = "Keys", .Model = "SD16", .State = "missing"}}},
      {.Port = "B", .Boxes = {{.Label = "Drums", .Model = "SD8", .State = "missing"}}},
  };
  EXPECT_THAT(patch::keptBoxes(svc_, chains), ElementsAre("A/Stage")) << "one record covers the first missing box of its model";
}

}  // namespace
}  // namespace tovanel::stage::devices
