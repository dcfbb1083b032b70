/*
 * Checks the planning manager against a store in a temporary folder, a host that only records
 * calls, and consoles on loopback. The fixture's manager has no session and so acts as the live
 * engine; tests that need a show's own core build a second manager and move a started session into
 * it. Captures and comparisons run as background jobs, so their outcome is read from the status
 * after WaitJobs. Shows are put on disk as plain files, and a fake clock fixes what counts as
 * today.
 */
#include "internal/planning/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/console/client.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::planning {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records what the managers ask of the start-up code.
class FakeHost : public Host {
 public:
  // Handed back by Sessions as it stands. OpenSession and CloseSession do not touch it, so a test
  // that needs an open show sets it by hand.
  std::vector<SessionView> Open;
  // The answer to each open, close and save. Left empty it means success.
  base::Error Fail;

  base::Error CloseSession(const std::string& id) override { return note("close " + id); }
  int64_t Listeners() override { return 2; }
  base::Error OpenSession(const std::string& id) override { return note("open " + id); }
  base::Error SaveSession(const std::string& id) override { return note("save " + id); }
  std::vector<SessionView> Sessions() override { return Open; }

  // Returns a copy taken under the lock, so a matcher never looks at the list while a call is
  // being added.
  std::vector<std::string> Calls() {
    base::MutexLock lock(mu_);
    return calls_;
  }

 private:
  // The call is recorded before Fail is returned, so a refused call still shows up in Calls.
  base::Error note(std::string call) {
    base::MutexLock lock(mu_);
    calls_.push_back(std::move(call));
    return Fail;
  }
  base::Mutex mu_;
  std::vector<std::string> calls_ GUARDED_BY(mu_);
};

// A console of ten named channels.
wingsim::Snapshot channels() {
  wingsim::Snapshot s;
  // The fourth field is the model and the last the firmware; the capture test expects both to come
  // through.
  s.Identity = "WING,10.0.0.2,FOH,wing-compact,S123,3.1-5";
  s.Nodes["/"] = {"ch", "$stat"};
  for (int i = 1; i <= 10; ++i) {
    std::string ch = std::to_string(i);
    s.Nodes["/ch"].push_back(ch);
    s.Nodes["/ch/" + ch] = {"name", "mute"};
    s.Leaves["/ch/" + ch + "/name"] = wingsim::Reply{"s", {"Ch " + ch}};
    // The third argument is 1 for odd channels and 0 for even ones, so channel 3 carries 3 % 2 =
    // 1, which the capture test looks up.
    s.Leaves["/ch/" + ch + "/mute"] = wingsim::Reply{"sfi", {std::string("OFF"), 0.0, int64_t{i % 2}}};
  }
  // The stage boxes' ports, empty as on a console with none plugged in: a
  // comparison asks for them, and a console without them leaves it waiting.
  s.Nodes["/$stat"] = {"A", "B", "C", "sc_devices"};
  for (const char* port : {"A", "B", "C"}) {
    s.Nodes["/$stat/" + std::string(port)] = {"dev"};
    s.Leaves["/$stat/" + std::string(port) + "/dev"] = wingsim::Reply{"s", {std::string()}};
  }
  s.Leaves["/$stat/sc_devices"] = wingsim::Reply{"s", {std::string()}};
  return s;
}

base::Result<std::unique_ptr<wingsim::TestConsole>> startConsole(wingsim::Snapshot snap) {
  wingsim::TestConsole::Options o;
  o.Snapshot = std::move(snap);
  return wingsim::TestConsole::Start(std::move(o));
}

std::string json(const Status& st) {
  base::Json j;
  to_json(j, st);
  return *base::MarshalJSON(j);
}

class ManagerTest : public testkit::TempDirTest {
 protected:
  // Dates in the tests are relative to this noon: 2026-10-03 is past. Where today itself is
  // needed, it is formatted from this clock in local time, as the day depends on the zone.
  base::FakeClock clock{base::Time::Date(2026, 10, 4, 12, 0, 0, 0)};
  // The store keeps a pointer to the clock, so the clock has to stay declared above it: members
  // are built in order and destroyed in reverse.
  std::shared_ptr<Store> store = std::make_shared<Store>(dir + "/planning", &clock);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Manager live;

  // Session stays unset, which is what makes this manager report the mode "live".
  void SetUp() override {
    live.Store = store;
    live.Host = host;
    live.DataDir = Path("engine");
    live.clock = &clock;
  }

  // Writes the files directly instead of going through CreateShow, so the test chooses the id. The
  // id doubles as the name and goes into the JSON unescaped, so it must hold no quotes or
  // backslashes.
  void show(const std::string& id, const std::string& date, bool templ = false) {
    Write("planning/shows/" + id + "/show.json", R"({"id":")" + id + R"(","name":")" + id + R"(","date":")" + date +
                                                     R"(","template":)" + (templ ? "true" : "false") + "}");
    // A failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_FALSE(channels().Save(Path("planning/shows/" + id + "/console.json.gz")));
  }
};

// With no manager there is still a full status, with empty lists written as [] and not left out.
// The whole text is compared, so adding, renaming or reordering a field breaks this test.
TEST(Status, OfNoManager) {
  EXPECT_EQ(
      json(StatusOf(nullptr)),
      R"({"available":false,"reason":"Planning needs the assistant's undo history (assistant.journal) turned on",)"
      R"("mode":"live","sessions":[],"listeners":0,"profiles":[],"shows":[],"capture":{"running":false,"paths":0},)"
      R"("can_switch":false,"today":"","save_every_s":0})");
}

TEST_F(ManagerTest, StatusWithoutAHost) {
  live.Host = nullptr;
  show("old", "2026-10-03");
  Status st = live.Status();
  EXPECT_TRUE(st.Available);
  EXPECT_FALSE(st.CanSwitch);
  EXPECT_EQ(st.Listeners, 0);
  // Looks at the JSON and not the vector, because the point is that an empty list is written as
  // [].
  EXPECT_EQ(json(st).find("\"sessions\":[]") != std::string::npos, true);
  EXPECT_EQ(st.Today, clock.Now().Local().Format("2006-01-02"));
  EXPECT_EQ(st.SaveEveryS, 20);
}

TEST_F(ManagerTest, StatusListsShowsAndWhatIsOpen) {
  show("yesterday", "2026-10-03");
  show("today", clock.Now().Local().Format("2006-01-02"));
  // Dated years back but marked as a template, so it must not count as past.
  show("tmpl", "2020-01-01", true);
  host->Open = {SessionView{.ID = "today", .Title = "x", .URL = URL("today")}};
  // An error kept in the store's state has to surface in the status unchanged.
  ASSERT_FALSE(store->ChangeState([](State& s) { s.Error = "The show x wouldn't open: y"; }));
  Status st = live.Status();
  EXPECT_EQ(st.Mode, "live");
  EXPECT_EQ(st.Listeners, 2);
  EXPECT_TRUE(st.CanSwitch);
  EXPECT_EQ(st.Error, "The show x wouldn't open: y");
  ASSERT_EQ(st.Shows.size(), 3u);
  // Keyed by id so the checks don't depend on the order of the list. Looking up a missing id would
  // quietly create an empty view, hence the size check first.
  std::map<std::string, ShowView> by;
  for (const auto& v : st.Shows) by[v.ID] = v;
  EXPECT_TRUE(by["yesterday"].Past);
  EXPECT_FALSE(by["today"].Past);
  EXPECT_FALSE(by["tmpl"].Past);
  EXPECT_TRUE(by["today"].Open);
  EXPECT_FALSE(by["yesterday"].Open);
  EXPECT_EQ(by["today"].URL, "plan/today/");
  // The title joins the short date and the name: 2026-10-03 becomes "Sat Oct 3 · yesterday". The
  // link is relative, without a leading slash.
  EXPECT_THAT(json(st),
              HasSubstr(R"("title":"Sat Oct 3 · yesterday","open":false,"url":"plan/yesterday/","past":true})"));
}

TEST_F(ManagerTest, OpenCloseSaveAndDelete) {
  // Has neither store nor host. Close looks at the id before the host: an empty id gets its own
  // message even though nothing could be closed here.
  Manager none;
  EXPECT_EQ(none.Open("x").Message(), "shows can't be opened here");
  EXPECT_EQ(none.Close("").Message(), "say which show to close");
  EXPECT_EQ(none.Close("x").Message(), "shows can't be opened or closed here");
  EXPECT_EQ(none.Save().Message(), "no show is open here");

  // An unknown show, and below it one with a record but no console file, are refused before the
  // host is asked; that is why the recorded calls hold gala alone.
  EXPECT_TRUE(base::Is(live.Open("nope"), ErrNotFound));
  Write("planning/shows/broken/show.json", R"({"id":"broken","name":"b","date":"2026-10-04"})");
  EXPECT_THAT(live.Open("broken").Message(), HasSubstr("the show's console: "));
  show("gala", "2026-10-04");
  EXPECT_FALSE(live.Open("gala"));
  EXPECT_FALSE(live.Close("gala"));
  EXPECT_THAT(host->Calls(), ElementsAre("open gala", "close gala"));

  // What the host lists decides whether a show is open, so deletion is refused until the list is
  // cleared again.
  host->Open = {SessionView{.ID = "gala"}};
  EXPECT_EQ(live.DeleteShow("gala").Message(), "this show is open: close it first");
  host->Open.clear();
  EXPECT_FALSE(live.DeleteShow("gala"));
  EXPECT_FALSE(std::filesystem::exists(Path("planning/shows/gala")));
}

TEST_F(ManagerTest, CopyingAnOpenShowSavesItFirst) {
  show("gala", "2026-10-04");
  // Gala is not open yet, so its files are current and the host is not called. The same name and
  // date are used again below, and the second copy must succeed too.
  ASSERT_TRUE(live.CreateShow({"Copy", "2026-10-05", "show", "gala"}));
  EXPECT_TRUE(host->Calls().empty());
  host->Open = {SessionView{.ID = "gala"}};
  ASSERT_TRUE(live.CreateShow({"Copy", "2026-10-05", "show", "gala"}));
  EXPECT_THAT(host->Calls(), ElementsAre("save gala"));
  // When the save fails no copy is made, and the host's error comes back without added words.
  host->Fail = base::NewError("disk full");
  auto failed = live.CreateShow({"Copy", "2026-10-05", "show", "gala"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "disk full");
}

TEST_F(ManagerTest, AShowsOwnCore) {
  show("gala", "2026-10-04");
  std::stop_source stop;
  // The session keeps a plain pointer to the store, so the store must outlive it; the fixture's
  // member does.
  auto s = StartSession(stop.get_token(), *store, "gala", nullptr, &clock);
  ASSERT_TRUE(s) << s.error().Message();
  Manager core;
  core.Store = store;
  core.Host = host;
  core.Session = std::move(*s);
  core.clock = &clock;
  EXPECT_TRUE(core.Planning());

  // A change in the simulator alone is enough to mark the show unsaved; no save has to be tried
  // first.
  ASSERT_FALSE(core.Session->Sim->Set("/ch/1/name", std::string("Kick")));
  Status st = core.Status();
  EXPECT_EQ(st.Mode, "planning");
  ASSERT_TRUE(st.Show);
  EXPECT_TRUE(st.Show->Open);  // though the host does not list it
  EXPECT_TRUE(st.Show->Unsaved);
  EXPECT_EQ(st.Since, core.Session->Since);

  ASSERT_FALSE(core.Save());
  st = core.Status();
  EXPECT_FALSE(st.Show->Unsaved);
  EXPECT_EQ(st.Show->Saved, clock.Now());

  // A failed save shows as the status's error.
  std::filesystem::rename(Path("planning/shows/gala"), Path("aside"));
  // Forced, because nothing has changed since the last save and an unforced one would have nothing
  // to write.
  ASSERT_TRUE(core.Session->Save(true));
  // The folder goes back before the status is read, so the error seen is the one remembered from
  // the failed save, not one from a show that can't be found.
  std::filesystem::rename(Path("aside"), Path("planning/shows/gala"));
  EXPECT_THAT(core.Status().Error, HasSubstr("Saving the show's console: "));

  // In a show's own core an empty id means its own show, whereas a manager without a session
  // refuses it.
  EXPECT_FALSE(core.Close(""));
  EXPECT_THAT(host->Calls(), ElementsAre("close gala"));
  stop.request_stop();
}

TEST_F(ManagerTest, BandFor) {
  const std::string outside =
      Write("elsewhere/rock.yaml", "band: Rock\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  const std::string config = Write("elsewhere/config.yaml", "console:\n  host: 10.0.0.2\nadmin:\n  password: secret\n");
  // Even a file that is no band file comes back unchanged: the live engine neither checks nor
  // copies it.
  auto same = live.BandFor(config);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, config);  // the live engine uses a file where it lies

  show("gala", "2026-10-04");
  std::stop_source stop;
  auto s = StartSession(stop.get_token(), *store, "gala", nullptr, &clock);
  ASSERT_TRUE(s);
  Manager core;
  core.Store = store;
  core.Session = std::move(*s);
  const std::string data = Path("planning/shows/gala/data");

  // A file from outside is copied into the bands folder of the show's data. The show records the
  // path relative to that data folder, while the caller gets the full one.
  auto copied = core.BandFor(outside);
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(*copied, data + "/bands/rock.yaml");
  EXPECT_EQ(store->Show("gala")->Band, "bands/rock.yaml");

  // A file of that name already there is used, not overwritten.
  Write("elsewhere2/rock.yaml", "band: Other\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  ASSERT_TRUE(core.BandFor(Path("elsewhere2/rock.yaml")));
  EXPECT_THAT(Read("planning/shows/gala/data/bands/rock.yaml"), HasSubstr("band: Rock"));

  // Inside the show's data: recorded where it lies.
  Write("planning/shows/gala/data/mine/jazz.yaml", "band: Jazz\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  // The path is cleaned before it is compared and recorded, so mine/../mine/jazz.yaml becomes
  // mine/jazz.yaml.
  auto inside = core.BandFor(data + "/mine/../mine/jazz.yaml");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, data + "/mine/jazz.yaml");
  EXPECT_EQ(store->Show("gala")->Band, "mine/jazz.yaml");

  // Anything that is not a band file stays out of the show.
  for (const std::string& bad : {config, std::string("/dev/zero"), Path("elsewhere/none.yaml")}) {
    // The three cases are a YAML file without a band, a device that never reaches its end, and a
    // missing file. They get the same message, and reading the device to its end first would hang
    // the test.
    auto refused = core.BandFor(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_THAT(refused.error().Message(), HasSubstr("isn't a band file"));
  }
  // The refusal must come before the copy, so no file of that name may be left behind.
  EXPECT_FALSE(std::filesystem::exists(data + "/bands/config.yaml"));
  EXPECT_FALSE(std::filesystem::exists(data + "/bands/zero"));
  stop.request_stop();
}

TEST_F(ManagerTest, StockProfiles) {
  // An empty name falls back to the model's own, from which the id is made. Port A's " SD16 " is
  // trimmed, and port B, being blank, is dropped from the list.
  auto p = live.StockProfile("", "wing-compact", {{"A", " SD16 "}, {"B", ""}});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Name, "WING Compact");
  EXPECT_EQ(p->ID, "wing-compact");
  EXPECT_EQ(p->Source, "stock");
  EXPECT_EQ(p->Model, "wing-compact");
  EXPECT_EQ(p->Console, "WING Compact");
  EXPECT_THAT(p->AES50, ElementsAre(Device{"A", "SD16", "OK"}));
  auto snap = wingsim::Load(Path("planning/profiles/wing-compact/console.json.gz"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Source, "Tovanel's built-in WING Compact");
  // Only the start is compared; the firmware that follows is not pinned here.
  EXPECT_TRUE(base::HasPrefix(snap->Identity, "WING,127.0.0.1,WING Compact,wing-compact,VIRTUAL,"));

  // Model names are matched by case: "Wing" is refused where "wing" in the next call gets as far
  // as the port check.
  EXPECT_EQ(live.StockProfile("", "Wing", {}).error().Message(),
            "a stock rig profile is a WING, a WING Rack or a WING Compact, not \"Wing\"");
  // One unknown port refuses the whole profile, though port A is valid, and the message names the
  // port.
  EXPECT_EQ(live.StockProfile("x", "wing", {{"A", "SD8"}, {"D", "SD8"}}).error().Message(),
            "AES50 D: this console has no such port");
}

TEST_F(ManagerTest, CaptureOfAConsole) {
  // Nothing in this name can form an id, so the call itself fails and no job starts.
  EXPECT_EQ(live.CaptureProfileFrom(" !!! ", "").Message(), "give the rig profile a name, like the venue's");
  auto console = startConsole(channels());
  ASSERT_TRUE(console) << console.error().Message();
  live.Upstream = (*console)->OSCAddr();
  // No error here means only that the job has started; how it went is known after WaitJobs.
  ASSERT_FALSE(live.CaptureProfileFrom("Main Hall", ""));
  live.WaitJobs();
  Capture c = live.Status().Capture;
  EXPECT_FALSE(c.Running);
  EXPECT_EQ(c.Error, "");
  // Done holds the new profile's id, not its name: "Main Hall" becomes "main-hall".
  EXPECT_EQ(c.Done, "main-hall");
  auto p = store->Profiles();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].Source, "captured");
  EXPECT_EQ((*p)[0].Model, "wing-compact");
  auto snap = wingsim::Load(Path("planning/profiles/main-hall/console.json.gz"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Source, snap->Identity + ", captured by Tovanel " + clock.Now().Local().Format("2006-01-02"));
  ASSERT_TRUE(snap->Leaves.contains("/ch/3/mute"));
  EXPECT_EQ(wingsim::TextOf(snap->Leaves.at("/ch/3/mute").Args.at(2)), "1");

  // In a show's own core the profile is named after the show.
  show("gala", "2026-10-04");
  std::stop_source stop;
  auto s = StartSession(stop.get_token(), *store, "gala", nullptr, &clock);
  ASSERT_TRUE(s);
  Manager core;
  core.Store = store;
  core.Session = std::move(*s);
  // The core captures from its own session's simulator over OSC, just as it would from a real
  // console.
  core.Upstream = core.Session->OSC;
  ASSERT_FALSE(core.CaptureProfileFrom("From the show", ""));
  core.WaitJobs();
  EXPECT_EQ(core.Status().Capture.Done, "from-the-show");
  auto from_show = wingsim::Load(Path("planning/profiles/from-the-show/console.json.gz"));
  ASSERT_TRUE(from_show);
  // The simulator calls itself "Virtual WING", so "gala" is put in by the capture. Model and
  // firmware are those of the show's snapshot.
  EXPECT_EQ(from_show->Identity, "WING,127.0.0.1,gala,wing-compact,VIRTUAL,3.1-5");
  stop.request_stop();
}

TEST_F(ManagerTest, OneCaptureAtATime) {
  // Having no console address does not stop the job from starting; the error appears in the status
  // once it has run.
  EXPECT_EQ(live.CaptureProfileFrom("x", "").Message(), "");
  live.WaitJobs();
  EXPECT_EQ(live.Status().Capture.Error, "there's no console to capture");

  auto silent = testkit::FakeConsole::Start();
  ASSERT_TRUE(silent);
  live.Upstream = (*silent)->Addr();
  ASSERT_FALSE(live.CaptureProfileFrom("First", ""));
  // The silent console keeps the first one waiting for its answer.
  base::Error second = live.CaptureProfileFrom("Second", "");
  // The refused call must leave the running job alone, which is why the status further down still
  // names "First".
  EXPECT_TRUE(base::Is(second, ErrRunning));
  EXPECT_EQ(second.Message(), "a capture is already running");
  live.WaitJobs();
  Capture c = live.Status().Capture;
  EXPECT_EQ(c.Name, "First");
  EXPECT_THAT(c.Error, HasSubstr("reading the console: "));

  // A new one clears what the last one left.
  live.Upstream.clear();
  ASSERT_FALSE(live.CaptureProfileFrom("Third", ""));
  live.WaitJobs();
  EXPECT_EQ(live.Status().Capture.Name, "Third");
  EXPECT_EQ(live.Status().Capture.Error, "there's no console to capture");
}

TEST_F(ManagerTest, CompareWithTheLiveConsole) {
  // This manager has no session, so there is no planned side to compare.
  EXPECT_EQ(live.Compare().Message(), "compare from the show's own window");

  wingsim::Snapshot live_tree = channels();
  live_tree.Nodes["/ch"].push_back("11");
  // Channel 11 gets a name and no mute, so the live console has exactly one leaf more than the
  // show.
  live_tree.Nodes["/ch/11"] = {"name"};
  live_tree.Leaves["/ch/11/name"] = wingsim::Reply{"s", {std::string("Extra")}};
  auto desk = startConsole(live_tree);
  ASSERT_TRUE(desk);
  auto planned = startConsole(channels());
  ASSERT_TRUE(planned);

  Manager core;
  // Only the address is filled in: the planned side is read over OSC, not from the session's
  // simulator.
  core.Session = std::make_shared<Session>();
  core.Session->OSC = (*planned)->OSCAddr();
  core.Live = std::make_shared<console::Client>();
  core.Live->Addr = (*desk)->OSCAddr();
  core.Live->ReadOnly = true;
  core.clock = &clock;

  // CompareNow does the work in this thread and returns the result, while Compare below starts a
  // job and reports through the status.
  Comparison same = core.CompareNow(console::Context());
  EXPECT_EQ(same.Error, "");
  EXPECT_EQ(same.Differences, 1);
  EXPECT_THAT(same.Examples, ElementsAre("/ch/11/name: live Extra, show (none)"));

  // Ten changed names and the extra channel 11 make 11 differences. Channel 2 is set to empty
  // text, to tell an empty value ("") from a missing one (none).
  for (int i = 1; i <= 10; ++i) {
    ASSERT_FALSE((*planned)->Sim().Set("/ch/" + std::to_string(i) + "/name", std::string(i == 2 ? "" : "New")));
  }
  ASSERT_FALSE(core.Compare());
  EXPECT_TRUE(base::Is(core.Compare(), ErrRunning));
  core.WaitJobs();
  auto c = core.Status().Compare;
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Running);
  EXPECT_EQ(c->Differences, 11);
  EXPECT_EQ(c->Time, clock.Now());
  // At most eight examples are kept, sorted as text: /ch/10 and /ch/11 come before /ch/2, and
  // channels 7 to 9 fall off the end.
  EXPECT_THAT(c->Examples, ElementsAre("/ch/1/name: live Ch 1, show New", "/ch/10/name: live Ch 10, show New",
                                       "/ch/11/name: live Extra, show (none)", "/ch/2/name: live Ch 2, show \"\"",
                                       "/ch/3/name: live Ch 3, show New", "/ch/4/name: live Ch 4, show New",
                                       "/ch/5/name: live Ch 5, show New", "/ch/6/name: live Ch 6, show New"));

  (*desk)->Stop();
  // A failed read also leaves the count at 0, so Error has to be looked at before 0 is taken to
  // mean equal.
  Comparison failed = core.CompareNow(console::Context());
  EXPECT_THAT(failed.Error, HasSubstr("Reading the live console: "));
  EXPECT_EQ(failed.Differences, 0);
  EXPECT_TRUE(failed.Examples.empty());
}

TEST(Compare, ShownValues) {
  // Numbers are printed in short form, with an exponent only for the very large and very small:
  // 1000000 stays plain, 1e21 does not.
  std::map<std::string, std::variant<double, std::string>> v{
      {"/a", 0.5}, {"/b", std::string("")}, {"/c", 1e21}, {"/d", 0.00001}, {"/e", 1000000.0}};
  EXPECT_EQ(Shown(v, "/a"), "0.5");
  EXPECT_EQ(Shown(v, "/b"), "\"\"");
  EXPECT_EQ(Shown(v, "/c"), "1e+21");
  EXPECT_EQ(Shown(v, "/d"), "1e-05");
  EXPECT_EQ(Shown(v, "/e"), "1000000");
  EXPECT_EQ(Shown(v, "/x"), "(none)");
}

}  // namespace
}  // namespace tovanel::planning
