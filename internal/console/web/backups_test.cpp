// The backup routes on a temporary backup folder, against the scripted fake
// console (the backup store's console) and a change service whose console
// is a table of values (the put-back's writes).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/console/backup.h"
#include "internal/console/backups.h"
#include "internal/console/client.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/tempdir.h"
#include "internal/console/web/internal.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {
namespace {

using admin::kit::Serve;
using admin::kit::Served;

using namespace std::chrono_literals;
using Kind = testkit::FakeConsole::Kind;

// The same console in two forms: the comma-separated line the fake answers with, and below it the
// name and serial joined by a blank, as backups carry it and requests confirm it.
const std::string kLiveIdentity = "WING,127.0.0.1,Stage Left,ngc-full,S42,3.1-0";
const std::string kLive = "Stage Left S42";
const std::string kOther = "Stage Right S7";

// The change service's console: a table of values; every write lands in it
// and reads back as written.
class TableConsole final : public assistant::Console {
 public:
  // A path that was never set fails the way a console's refusal reads, so a test must place a
  // value with Now before the change service can read it.
  base::Result<console::Value> Get(const console::Context&, std::string_view path) override {
    std::lock_guard lock(mu);
    auto it = values.find(std::string(path));
    if (it == values.end()) return std::unexpected(base::Errorf("console: {}: NODE NOT FOUND", path));
    // The console answers numbers as 32-bit floats.
    if (const double* d = std::get_if<double>(&it->second)) return console::Value{.Raw = static_cast<float>(*d), .Display = {}};
    return console::Value{.Raw = it->second, .Display = {}};
  }
  // Keeps the value exactly as it came; narrowing to a 32-bit float happens when Get reads it. The
  // answer echoes the path and value, as if the console had agreed.
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value, const console::Value&) override {
    std::lock_guard lock(mu);
    values[std::string(path)] = value;
    writes.push_back(std::string(path));
    return osc::Message{std::string(path), "", {value}};
  }
  // Fails on purpose, so a test that reached for a raw request would show it.
  base::Result<osc::Message> Request(const console::Context&, std::string_view, const osc::Message&) override {
    return std::unexpected(base::NewError("not asked here"));
  }
  bool ReadOnly() const override { return false; }

  // Guards both members below. It is public because the fixture's Now writes to the table from
  // outside.
  std::mutex mu;
  std::map<std::string, osc::Value> values;
  // Paths in the order written, repeats included, so a test can tell that nothing was written or
  // that exactly one setting was.
  std::vector<std::string> writes;
};

using Answer = Served;

// Two consoles stand side by side and know nothing of each other. The backup store talks over the
// network client to the fake, so saves and whole restores land there; the change service writes to
// the table, so put-backs land there. A test has to look at the right one.
class BackupRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f) << f.error().Message();
    // Safe to dereference only after the ASSERT above, which ends the set-up if the fake didn't
    // start.
    fake_ = std::move(*f);
    fake_->SetIdentity(kLiveIdentity);
    fake_->SetNode("/", {"ch"});
    // With one node under the root, a save of the console has little to read and stays quick.
    fake_->SetDump("/ch", "name='Vox'");
    for (const char* dev : {"/$stat/A/dev", "/$stat/B/dev", "/$stat/C/dev", "/$stat/sc_devices"}) {
      fake_->SetValue(dev, std::string("-"), 0.0f, 0.0f);
    }
    client_ = std::make_shared<console::Client>();
    client_->Addr = fake_->Addr();
    // Short enough that a failure shows soon. Tests that need a console that hangs or is gone set
    // their own.
    client_->Timeout = 1s;
    // The client and the store hold plain pointers to the clock. Within the fixture that holds
    // because clock_ is declared before both and so destroyed after them.
    client_->clock = &clock_;
    backups_ = std::make_shared<console::Backups>();
    // Just a path: nothing creates the folder here, so a test can see whether a request did. Keep
    // makes it when it writes a file.
    backups_->Dir = Path("backups");
    backups_->Console = client_;
    backups_->clock = &clock_;

    journal_ = *assistant::OpenJournal("");
    change_->Cache = cache_;
    change_->Console = table_console_;
    change_->Journal = journal_;
    // The change service waits out its settle time on the system clock.
    change_->Settle = 1ms;
    // The put-back goes through the stage service, which hands its writes to this change service.
    stage_->Assistant = change_;

    pages_.State = cache_;
    // Log lines are gathered in a text that tests search. The lock is needed because the monitor's
    // thread and a restore's thread run beside the test. Returning an empty error tells the logger
    // that the line was taken.
    pages_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(log_mu_);
      log_ += std::string(l);
      return base::Error();
    });
    pages_.Backups = backups_;
    pages_.Stage = stage_;
    pages_.clock = &clock_;
    // Comes last, when pages_ is filled in.
    Build();
  }
  void TearDown() override {
    // Assigning an empty jthread asks the old one to stop and joins it, so Serve has returned
    // before the monitor is let go.
    serving_ = {};
    mon_.reset();
  }

  // Makes a new router from pages_ as it is now. Tests that replace something in pages_ call it
  // again, so that the routes work with the new value.
  void Build() {
    table_ = std::make_unique<httpd::Router>();
    Register(pages_)(*table_);
  }

  Answer Do(std::string method, std::string_view target, std::string body = "") {
    return Serve(*table_, std::move(method), target, std::move(body));
  }
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }

  // The session monitor hears the console say who it is.
  void Identify(const std::string& name, const std::string& serial) {
    // The monitor's Query is replaced, so who the console is comes from the arguments and not from
    // the fake. That lets a test have a console the monitor hears while the backup store can't
    // reach it, or the reverse.
    mon_ = monitor::New("tovanel", "1.0", "127.0.0.1", 2223, {}, nullptr);
    mon_->Query = [name, serial](std::stop_token) -> base::Result<wing::Identity> {
      return wing::Identity{.Model = "WING", .IP = "127.0.0.1", .Name = name, .Hardware = "ngc-full",
                            .Serial = serial, .Firmware = "3.1-0"};
    };
    // The thread takes its own share of the monitor, so the object lives for as long as Serve runs
    // in it.
    serving_ = std::jthread([m = mon_](std::stop_token st) { (void)m->Serve(st); });
    // The identity arrives on the other thread, so wait for it; a request sent sooner could still
    // find no known console. An ASSERT in a helper leaves the helper alone, not the test that
    // called it.
    ASSERT_TRUE(testkit::Eventually([&] { return mon_->Status().Console.Reachable; }));
    pages_.Monitor = mon_;
    // The monitor is given in two places, which must agree: the routes' own context and the
    // console part of it.
    pages_.Console->Monitor = mon_;
    Build();
  }

  // A backup file in the folder: one dump per node.
  void Keep(const std::string& id, const std::string& name, const std::string& console,
            const std::vector<console::Dump>& nodes, base::Time t = base::Time::Date(2026, 3, 1, 9, 0, 0, 0,
                                                                                       base::Zone::Fixed(0))) {
    // Writes the file directly rather than through a save, so a test can choose the ID, the day
    // and the console, including consoles that were never connected.
    console::Backup b{.Name = name, .Time = t, .Console = console, .Source = {}, .Nodes = nodes, .Skipped = {}, .Setup = {}};
    // These calls return an error that counts as true when set, so ASSERT_FALSE means that it
    // worked.
    ASSERT_FALSE(base::EnsureDir(backups_->Dir, 0750));
    // The file's name without its ending is the backup's ID, by which the routes ask for it.
    ASSERT_FALSE(base::WriteFileAtomic(backups_->Dir + "/" + id + ".json", b.ToJSON(), 0640));
  }
  // The console as the state cache holds it now.
  void Now(const std::string& path, osc::Value v, std::string display = "") {
    // Sets both copies of the console. The comparison reads the cache and the put-back writes to
    // the table, so setting one alone would leave them telling different stories.
    cache_->Set(path, v, std::move(display), "dump");
    std::lock_guard lock(table_console_->mu);
    table_console_->values[path] = v;
  }
  std::string Log() {
    // Returns a copy made under the lock, since lines may still be added while the caller searches
    // it.
    std::lock_guard lock(log_mu_);
    return log_;
  }

  std::unique_ptr<testkit::FakeConsole> fake_;
  // 20:00 on 1 March 2026, UTC.
  base::FakeClock clock_{base::Time::Date(2026, 3, 1, 20, 0, 0, 0, base::Zone::Fixed(0))};
  // Shared with the store, so a test can change the timeout here after set-up and the store's next
  // job uses it.
  std::shared_ptr<console::Client> client_;
  std::shared_ptr<console::Backups> backups_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  // Kept beside the change service, so its values can still be read when a test wraps the console
  // in another.
  std::shared_ptr<TableConsole> table_console_ = std::make_shared<TableConsole>();
  std::shared_ptr<assistant::FileJournal> journal_;
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  Context pages_;
  std::unique_ptr<httpd::Router> table_;
  std::shared_ptr<monitor::Monitor> mon_;
  std::jthread serving_;
  std::mutex log_mu_;
  std::string log_;
};

TEST_F(BackupRoutes, WithoutAStoreEveryRouteSaysWhatTurnsItOn) {
  // An empty context takes away the store, the state cache and the stage service together, so the
  // answers below show which need each route names first.
  pages_ = Context{};
  Build();
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{{"GET", "/api/backups"},
                                                                                {"POST", "/api/backups"},
                                                                                {"POST", "/api/backups/restore"},
                                                                                {"POST", "/api/backups/delete"},
                                                                                {"GET", "/api/backups/load?id=x"},
                                                                                {"POST", "/api/backups/load"}}) {
    // The body is an empty object, which decodes, so what is tested is the refusal for want of a
    // store and not a bad body.
    Answer a = Do(method, target, "{}");
    EXPECT_EQ(a.code, 404) << target;
    EXPECT_EQ(a.body, "console backups need the assistant (on by default)\n") << target;
  }
  // The comparison gives its refusal as JSON, unlike the plain text of the routes above.
  Answer diff = Do("GET", "/api/backups/diff?id=x");
  EXPECT_EQ(diff.code, 404);
  EXPECT_EQ(diff.json["error"], "console backups need the assistant (on by default)");
  Answer put = Post("/api/backups/restore-diff", {{"id", "x"}});
  EXPECT_EQ(put.code, 404);
  // The put-back asks for the stage view before the store, so its sentence names that need.
  EXPECT_EQ(put.body, "the stage view needs the state cache and the assistant (both on by default)\n");
}

// The backup folder doesn't exist at this point, and that counts as an empty list, not a failure.
TEST_F(BackupRoutes, AnEmptyFolderListsNothing) {
  Answer a = Do("GET", "/api/backups");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["backups"], base::Json::array());
  EXPECT_EQ(a.json["first"], "");
  EXPECT_EQ(a.json["running"], "");
  // No monitor runs yet, so the host comes from the client's address with the port taken off. The
  // identity stays empty until a monitor hears the console.
  EXPECT_EQ(a.json["console"]["host"], "127.0.0.1");
  EXPECT_EQ(a.json["console"]["identity"], "");
  EXPECT_EQ(a.json["console"]["reachable"], false);
}

TEST_F(BackupRoutes, ThisConsolesBackupsApartAndTheOldestAutomaticFirst) {
  const std::vector<console::Dump> nodes{{"/ch/1", "fdr=0"}};
  // The day in the file matches the one in the ID, so the order is the same whichever of the two
  // is sorted by.
  auto day = [](int d) { return base::Time::Date(2026, 1, d, 10, 0, 0, 0, base::Zone::Fixed(0)); };
  Keep("20260101-100000", "Before Tovanel, Jan 1, 2026 10:00 AM", kLive, nodes, day(1));
  Keep("20260102-100000", "Before Tovanel, Jan 2, 2026 10:00 AM", kLive, nodes, day(2));
  Keep("20260103-100000", "Sunday", kLive, nodes, day(3));
  Keep("20260104-100000", "Before Tovanel, Jan 4, 2026 10:00 AM", kOther, nodes, day(4));
  // A backup that names no console. It must not be taken for this console's while the live
  // identity is empty as well.
  Keep("20260105-100000", "Loose", "", nodes, day(5));
  Keep("20260106-100000", "Odd", "Solo", nodes, day(6));

  // The console hasn't said who it is: nothing is this console's.
  Answer unknown = Do("GET", "/api/backups");
  // All six rows are listed even so, each marked as another console's and with a name to show for
  // it.
  ASSERT_EQ(unknown.code, 200) << unknown.body;
  EXPECT_EQ(unknown.json["first"], "");
  for (const auto& row : unknown.json["backups"]) {
    EXPECT_EQ(row["this_console"], false) << row.dump();
    EXPECT_TRUE(row.contains("from")) << row.dump();
  }

  Identify("Stage Left", "S42");
  Answer a = Do("GET", "/api/backups");
  ASSERT_EQ(a.code, 200) << a.body;
  // Two automatic backups belong to this console, of January 1 and 2, and the older one is named.
  // The one of January 3 was named by a person, and that of January 4 is automatic but from
  // another console.
  EXPECT_EQ(a.json["first"], "20260101-100000");
  EXPECT_EQ(a.json["console"]["identity"], kLive);
  EXPECT_EQ(a.json["console"]["name"], "Stage Left");
  EXPECT_EQ(a.json["console"]["reachable"], true);
  // Keyed by ID, so the checks below don't depend on a row's position; the order gets its own
  // check.
  std::map<std::string, base::Json> rows;
  for (const auto& row : a.json["backups"]) rows[row["id"].get<std::string>()] = row;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(a.json["backups"][0]["id"], "20260106-100000");  // newest first
  EXPECT_EQ(rows["20260103-100000"]["this_console"], true);
  EXPECT_FALSE(rows["20260103-100000"].contains("from"));
  // Keep writes no such mark: the name's opening words are what make it automatic.
  EXPECT_EQ(rows["20260101-100000"]["auto"], true);
  // The three ways a name is found: the serial cut off, no identity at all, and a single word kept
  // whole.
  EXPECT_EQ(rows["20260104-100000"]["from"], "Stage Right");
  EXPECT_EQ(rows["20260105-100000"]["from"], "an unknown console");
  EXPECT_EQ(rows["20260106-100000"]["from"], "Solo");
}

TEST_F(BackupRoutes, SavingNamesTheBackup) {
  // Only blanks, which trim to nothing and so get the dated name.
  Answer blank = Post("/api/backups", {{"name", "   "}});
  ASSERT_EQ(blank.code, 200) << blank.body;
  // The clock stands still until a test moves it, so the time in the name can be compared exactly.
  EXPECT_EQ(blank.json["name"], "Saved " + clock_.Now().Format("Jan 2, 2006 3:04 PM"));
  EXPECT_EQ(blank.json["console"], kLive);
  EXPECT_THAT(Log(), ::testing::HasSubstr("console backup saved"));

  // IDs carry the time to the second, so the clock moves on to give the next backup an ID of its
  // own.
  clock_.Advance(1s);
  Answer longer = Post("/api/backups", {{"name", std::string(100, 'n')}});
  ASSERT_EQ(longer.code, 200) << longer.body;
  EXPECT_EQ(longer.json["name"], std::string(80, 'n'));

  // A letter across the 80th byte stays whole, out of the name.
  clock_.Advance(1s);
  Answer accent = Post("/api/backups", {{"name", std::string(79, 'e') + "\u00e9t\u00e9"}});
  // The first accented letter takes bytes 79 and 80, counted from zero. Cutting at 80 would halve
  // it, so the name ends after the 79 plain letters.
  ASSERT_EQ(accent.code, 200) << accent.body;
  EXPECT_EQ(accent.json["name"], std::string(79, 'e'));
  // Read again from the store, to see that the shortened name was saved and not merely answered.
  auto listed = backups_->Info(accent.json["id"].get<std::string>());
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(listed->Name, std::string(79, 'e'));
}

TEST_F(BackupRoutes, OneJobAtATime) {
  Keep("20260101-100000", "Show", kLive, {{"/ch", "name='Vox'"}});
  // Long enough that the restore is still waiting for its answer while the requests below are
  // made.
  client_->Timeout = 30s;
  // The fake stays quiet to writes on /ch, so the restore gets past saving the console and then
  // hangs in its first write.
  fake_->Silence(Kind::kWrite, "/ch");
  // Declared before the thread, and so destroyed after it has been joined.
  std::stop_source stop;
  std::jthread restore([&] { (void)backups_->Restore(console::Context(stop.get_token()), "20260101-100000", ""); });
  // The restore starts on another thread; until it shows as running, a request could slip in ahead
  // of it and take the job itself.
  ASSERT_TRUE(testkit::Eventually([&] { return backups_->Running() == "Restoring Show"; }, 20s));
  EXPECT_EQ(Do("GET", "/api/backups").json["running"], "Restoring Show");
  for (const char* target : {"/api/backups", "/api/backups/restore"}) {
    // One body serves both routes: the save reads the name, the restore reads the ID.
    Answer busy = Post(target, {{"name", "x"}, {"id", "20260101-100000"}});
    EXPECT_EQ(busy.code, 409) << target;
    EXPECT_EQ(busy.json["error"], "A backup or restore is already running. Try again in a moment.");
    EXPECT_EQ(busy.json["retry"], true);
  }
  // Delete takes no part in the rule.
  Keep("20260102-100000", "Spare", kLive, {{"/ch", "name='Vox'"}});
  EXPECT_EQ(Post("/api/backups/delete", {{"id", "20260102-100000"}}).code, 200);
  // Ends the hanging restore. The jthread asks its own stop token when it is destroyed, but the
  // lambda takes none, so without this line the join would wait for the client to give up.
  stop.request_stop();
}

TEST_F(BackupRoutes, AnotherConsolesBackupAsksFirst) {
  Keep("20260101-100000", "Their show", kOther, {{"/ch", "name='Keys'"}});
  // No monitor runs in this test, so the live console's name in the refusal comes from the
  // identity the fake gives.
  Answer refused = Post("/api/backups/restore", {{"id", "20260101-100000"}});
  ASSERT_EQ(refused.code, 409) << refused.body;
  EXPECT_EQ(refused.json["error"],
            "This backup is from Stage Right, not Stage Left, the console connected now. Restoring it would replace "
            "Stage Left's setup with Stage Right's.");
  // Full identities as well as short names: the page shows the short ones and sends the full live
  // one back to confirm.
  EXPECT_EQ(refused.json["other_console"],
            (base::Json{{"backup", kOther}, {"backup_name", "Stage Right"}, {"live", kLive}, {"live_name", "Stage Left"}}));
  EXPECT_THAT(Log(), ::testing::HasSubstr("console backup: refused onto another console without a confirmation"));

  // The confirmation names the console that will be overwritten, not the one the backup came from.
  Answer done = Post("/api/backups/restore", {{"id", "20260101-100000"}, {"confirm_console", kLive}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["written"], 1);
  EXPECT_FALSE(done.json.contains("failed"));
  // The console as it was is saved before anything is written, and the answer names that backup so
  // the restore can be taken back.
  EXPECT_EQ(done.json["undo"]["name"], "Before restoring Their show");
  EXPECT_THAT(Log(), ::testing::HasSubstr("across_consoles=true"));
}

TEST_F(BackupRoutes, ARestoreThatPartlyTookAnswersWhatFailed) {
  bool reread = false;
  pages_.RefreshState = [&] { return reread = true; };
  // The routes were registered in set-up, before RefreshState was set, so they are built again.
  Build();
  Keep("20260101-100000", "Show", kLive, {{"/ch", "name='Vox'"}, {"/bus", "name='Mon'"}});
  // One of the two sections is refused by the console and the other is taken.
  fake_->SetWriteReply("/bus", "NODE NOT FOUND");
  Answer a = Post("/api/backups/restore", {{"id", "20260101-100000"}});
  // Still 200: what was written stays written, so the answer counts it and lists the rest rather
  // than calling the whole restore failed.
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["written"], 1);
  ASSERT_EQ(a.json["failed"].size(), 1u) << a.body;
  // The state is read again after a partial restore too, since part of the console has changed.
  EXPECT_TRUE(reread);
  EXPECT_THAT(Log(), ::testing::HasSubstr("failed=1"));
}

TEST_F(BackupRoutes, AConsoleThatDoesntAnswer) {
  Keep("20260101-100000", "Show", kLive, {{"/ch", "name='Vox'"}});
  // The client keeps its address, so requests go out and nothing answers.
  fake_->Stop();
  // Shortened so that giving up doesn't hold the test for the full second of each attempt.
  client_->Timeout = 100ms;
  Answer a = Post("/api/backups/restore", {{"id", "20260101-100000"}});
  ASSERT_EQ(a.code, 503) << a.body;
  // The address appears without its port, which would tell a reader nothing to act on.
  EXPECT_EQ(a.json["error"], "Couldn't reach the console at 127.0.0.1. Check the network, then Try again.");
  EXPECT_EQ(a.json["retry"], true);
}

TEST(BackupWork, OutlivesTheClientButKeepsWhoAsked) {
  struct Case {
    const char* name;
    std::optional<assistant::Caller> caller;
    std::string actor;  // "" for no caller
  } cases[] = {
      {"a paired phone", assistant::Caller{.Actor = "Ana (phone)"}, "Ana (phone)"},
      {"the engineer", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = *httpd::Request::New("POST", "/api/backups/restore-diff", "{}");
    // Stands for the client's connection: asking it to stop is the client going away.
    std::stop_source client;
    r.SetStop(client.get_token());
    // The caller is a value kept on the request. With none set, the work has no caller either.
    if (c.caller) r.SetValue(admin::kit::kCallerKey, *c.caller);
    detail::Work work(r);
    // Asked to stop after the work was made, so a work that had merely copied the request's token
    // would show it below.
    client.request_stop();
    EXPECT_FALSE(work.Ctx().Stop.stop_requested()) << c.name << ": the client going away ends nothing";
    auto got = assistant::CallerFrom(work.Ctx());
    EXPECT_EQ(got ? got->Actor : "", c.actor) << c.name;
  }
}

TEST(BackupFail, TheConsolesAddressWithoutItsPort) {
  // Nothing is sent: the failure is made here, as the client reports one.
  auto client = std::make_shared<console::Client>();
  client->Addr = "10.0.0.5:2223";
  // A store with a client but no folder is enough, as BackupFail asks it for nothing but the host.
  auto store = std::make_shared<console::Backups>();
  store->Console = client;
  struct Case {
    const char* name;
    std::shared_ptr<console::Backups> store;
    std::string want;
  } cases[] = {
      {"an address", store, "Couldn't reach the console at 10.0.0.5. Check the network, then Try again."},
      {"no client", std::make_shared<console::Backups>(), "Couldn't reach the console. Check the network, then Try again."},
  };
  for (const auto& c : cases) {
    httpd::ResponseRecorder w;
    // Wrapped as a restore wraps a failure of the save before it: the kind must still be
    // recognised under the added words.
    const base::Error err = base::Wrap(base::MakeError(console::UnreachableError{.Addr = "10.0.0.5:2223",
                                                                               .Err = console::ErrNoReply}),
                                       "saving the console first");
    // The context is a temporary, which lasts until the call returns.
    detail::BackupFail(Context{.Backups = c.store}, w, err, "restoring a console backup");
    EXPECT_EQ(w.Code(), 503) << c.name;
    auto j = base::ParseJSON(w.Body());
    ASSERT_TRUE(j) << c.name;
    EXPECT_EQ((*j)["error"], c.want) << c.name;
    EXPECT_EQ((*j)["retry"], true) << c.name;
  }
  // An error of no known kind goes to the general answer: 422 with its own text, and no offer to
  // retry.
  httpd::ResponseRecorder other;
  detail::BackupFail(Context{.Backups = store}, other, base::NewError("saving the console first: disk full"), "x");
  EXPECT_EQ(other.Code(), 422);
  EXPECT_EQ(other.Body(), "{\"error\":\"saving the console first: disk full\"}\n");
}

// The store's own sentence reaches the caller unchanged, with 422 and not the 404 that the
// comparison gives for an unknown ID.
TEST_F(BackupRoutes, DeleteAnswersTheStoresRefusal) {
  Answer a = Post("/api/backups/delete", {{"id", "nope"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "no backup \"nope\"");
}

// ---- The comparison and the put-back ----

TEST_F(BackupRoutes, WhatCountsAsADifference) {
  // Each entry has a partner set below that falls just inside or just outside one rule. The
  // allowance is 0.05 for small numbers and 0.5 % for larger ones: at 10 the two are equal, and at
  // 100 it has grown to 0.5.
  Keep("20260101-100000", "Sunday", kLive,
       {{"/ch/1", "fdr=-144,name='1',gain=0.0,mute=0"},
        {"/ch/2", "fdr=10.0,gain=10.0,trim=100,pan=100"},
        {"/ch/3", "name='Vox',icon=5"},
        {"/ch/4", "$fdr=3,never=1"},
        {"/ch/10", "fdr=-3"}});
  Now("/ch/1/fdr", -150.0);                // both silent
  Now("/ch/1/name", 1.0);                  // the text "1" against the number 1
  Now("/ch/1/gain", 0.04);                 // within 0.05
  Now("/ch/1/mute", 1.0, "ON");            // differs
  Now("/ch/2/fdr", 10.04);                 // within 0.05
  Now("/ch/2/gain", 10.06);                // beyond it
  Now("/ch/2/trim", 100.4);                // within 0.5 %
  Now("/ch/2/pan", 100.6);                 // beyond it
  Now("/ch/3/name", std::string("Keys"));  // differs
  Now("/ch/3/icon", 5.0, "5");             // same text
  Now("/ch/4/fdr", 0.0);                   // "$fdr" is a status entry; /ch/4/never isn't cached
  Now("/ch/10/fdr", 0.0);

  Answer a = Do("GET", "/api/backups/diff?id=20260101-100000");
  ASSERT_EQ(a.code, 200) << a.body;
  std::vector<std::string> paths;
  for (const auto& d : a.json["differences"]) paths.push_back(d["path"]);
  // Ordered by strip number, so channel 10 comes after channel 3; sorted as plain text it would
  // stand before channel 2.
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/1/mute", "/ch/2/gain", "/ch/2/pan", "/ch/3/name", "/ch/10/fdr"}));
  // Four entries from channel 1, four from channel 2, two from channel 3 and one from channel 10.
  // Both of channel 4's are left out, the status entry and the one the cache doesn't hold.
  EXPECT_EQ(a.json["compared"], 11);
  EXPECT_EQ(a.json["max"], 3000);
  EXPECT_EQ(a.json["name"], "Sunday");
  EXPECT_EQ(a.json["console"], kLive);
  EXPECT_EQ(a.json["console_name"], "Stage Left");
  EXPECT_EQ(a.json["this_console"], false);  // the monitor hasn't heard the console
  EXPECT_EQ(a.json["loud"], 3);
  const base::Json& mute = a.json["differences"][0];
  EXPECT_EQ(mute["strip"], "/ch/1");
  // The two sides come from different places: the backup's is the number in the file, the
  // console's is the display text held in the cache, here "ON".
  EXPECT_EQ(mute["backup"], 0);
  EXPECT_EQ(mute["now"], "ON");
  EXPECT_EQ(a.json["differences"][3]["backup"], "Vox");
  EXPECT_EQ(a.json["differences"][3]["now"], "Keys");

  // Asked before the cache is taken away, so this refusal is about the backup and not about what
  // the route needs.
  Answer missing = Do("GET", "/api/backups/diff?id=20990101-000000");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.json["error"], "no backup \"20990101-000000\"");
  pages_.State = nullptr;
  Build();
  EXPECT_EQ(Do("GET", "/api/backups/diff?id=20260101-100000").json["error"],
            "comparing needs the state cache (on by default)");
}

TEST_F(BackupRoutes, PuttingBackWhatDiffersIsOneUndoableEntry) {
  Keep("20260101-100000", "Sunday", kLive, {{"/ch/1", "fdr=-3,name='Vox'"}, {"/ch/2", "fdr=0"}});
  Now("/ch/1/fdr", 0.0);
  Now("/ch/1/name", std::string("Keys"));
  Now("/ch/2/fdr", -10.0);

  // expect is how many differences the person was shown. Three differ by now, so the request is
  // refused with the new count instead of writing something nobody looked at.
  Answer stale = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 2}});
  ASSERT_EQ(stale.code, 409) << stale.body;
  EXPECT_EQ(stale.json["error"], "The console changed since you looked: 3 settings differ now, not 2. Look again.");
  EXPECT_EQ(stale.json["differences"], 3);

  // One named setting: expect plays no part.
  Answer one = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 99}, {"paths", {"/ch/2/fdr"}}});
  // The wrong expect of 99 does no harm, as the path itself says what is wanted.
  ASSERT_EQ(one.code, 200) << one.body;
  EXPECT_EQ(one.json["restored"], 1);
  EXPECT_EQ(one.json["entry"]["reason"], "restore what differs from \"Sunday\" (1 setting)");
  // The other two settings still differ, yet nothing was written to them.
  EXPECT_EQ(table_console_->writes, (std::vector<std::string>{"/ch/2/fdr"}));
  EXPECT_EQ(state::Number(table_console_->values["/ch/2/fdr"]), 0.0);
  EXPECT_THAT(Log(), ::testing::HasSubstr("console: restored what differs from a backup"));

  // The setting now equals the backup's, so there is nothing to write, and the answer says so
  // without an entry.
  Answer again = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"paths", {"/ch/2/fdr"}}});
  EXPECT_EQ(again.json, (base::Json{{"unchanged", true}}));

  // One undo takes it back; then it differs again.
  auto [undone, undo_err] = assistant::Outcome(change_->Undo(assistant::Context(), 0, false));
  // The undo writes the value from before the put-back, -10, which the table then holds.
  ASSERT_FALSE(undo_err) << undo_err.Message();
  EXPECT_EQ(state::Number(table_console_->values["/ch/2/fdr"]), -10.0);
  // Succeeds again, which shows that the comparison follows the undo and doesn't go by the earlier
  // answer. It also leaves just channel 1's two settings for the next step.
  ASSERT_EQ(Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"paths", {"/ch/2/fdr"}}}).code, 200);

  Answer rest = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 2}});
  ASSERT_EQ(rest.code, 200) << rest.body;
  EXPECT_EQ(rest.json["restored"], 2);
  EXPECT_EQ(std::get<std::string>(table_console_->values["/ch/1/name"]), "Vox");
  EXPECT_EQ(state::Number(table_console_->values["/ch/1/fdr"]), -3.0);

  // While the rack is locked nothing is written.
  stage_->RackLocked = [] { return true; };
  // Nothing differs any more, and 0 is the right count, so the refusal can come from nothing but
  // the lock.
  Answer locked = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 0}});
  EXPECT_EQ(locked.code, 409);
  EXPECT_EQ(locked.json["show_mode"], true);
  EXPECT_EQ(locked.json["error"], "The rack is locked: unlock it to change settings, saved setups or the band");
}

// Written but not read back, what differs is put back all the same: 200
// with the entry, the count and the warning beside it, the console holding
// the backup's values and the journal the one entry, where it was refused
// though the console had every write.
TEST_F(BackupRoutes, PuttingBackWhatTheConsoleDidntConfirmIsMade) {
  Keep("20260101-100000", "Sunday", kLive, {{"/ch/1", "fdr=-3"}, {"/ch/2", "fdr=0"}});
  Now("/ch/1/fdr", 0.0);
  Now("/ch/2/fdr", -10.0);
  // Wraps the table console, so writes still land in table_console_ while the reading back fails.
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(change_->Console);
  change_->Console = quiet;
  // Armed once the values are in place, right before the request whose confirmation is to fail.
  quiet->armed = true;
  Answer a = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 2}});
  quiet->Answer();
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["restored"], 2);
  ASSERT_TRUE(a.json["entry"].is_object()) << a.body;
  const int64_t id = a.json["entry"]["id"];
  EXPECT_EQ(a.json["entry"]["reason"], "restore what differs from \"Sunday\" (2 settings)");
  // The entry's number is part of the sentence, so a person can find the change in the history; it
  // is taken from the answer and not assumed.
  EXPECT_EQ(a.json["warning"],
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(id) + " in the history)");
  EXPECT_EQ(state::Number(table_console_->values["/ch/1/fdr"]), -3.0);
  EXPECT_EQ(state::Number(table_console_->values["/ch/2/fdr"]), 0.0);
  EXPECT_THAT(Log(), ::testing::HasSubstr("console: restored what differs from a backup"));
  // Two settings were written, but they make a single entry, so one undo takes back both.
  ASSERT_EQ(journal_->Size(), 1u);
  auto held = journal_->Get(id);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->Changes.size(), 2u);
  // The doubt is kept with the change in the journal, not just shown once in the answer.
  EXPECT_TRUE(held->Changes[0].Unconfirmed);
}

TEST_F(BackupRoutes, AnotherConsolesSettingsNeedTheConfirmation) {
  Keep("20260101-100000", "Theirs", kOther, {{"/ch/1", "fdr=-3"}});
  Now("/ch/1/fdr", 0.0);
  // The count is right, so the refusal is about the console alone.
  Answer refused = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 1}});
  ASSERT_EQ(refused.code, 409) << refused.body;
  EXPECT_EQ(refused.json["other_console"]["backup_name"], "Stage Right");
  // Refused before the first write, not partway through.
  EXPECT_TRUE(table_console_->writes.empty());
  Answer done = Post("/api/backups/restore-diff", {{"id", "20260101-100000"}, {"expect", 1}, {"confirm_console", kLive}});
  EXPECT_EQ(done.code, 200) << done.body;
  // An unknown backup is the comparison's to answer.
  Answer unknown = Post("/api/backups/restore-diff", {{"id", "20990101-000000"}, {"expect", 1}});
  // With no such backup there is no console to compare, so the answer is 404 and not a request for
  // confirmation.
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.json["error"], "no backup \"20990101-000000\"");
}

TEST_F(BackupRoutes, AtMost3000SettingsArePutBack) {
  // The limit from both sides: one over it is refused, the limit itself goes through.
  for (int n : {3001, 3000}) {
    SCOPED_TRACE(n);
    std::vector<console::Dump> nodes;
    for (int i = 1; i <= n; ++i) {
      // The round's number is part of the path, so values left from the first round don't meet the
      // second round's backup.
      nodes.push_back({"/t/" + std::to_string(i) + "/" + std::to_string(n), "v=1"});
      Now("/t/" + std::to_string(i) + "/" + std::to_string(n) + "/v", 2.0);
    }
    // An ID for each round, so the second file doesn't replace the first.
    const std::string id = n == 3001 ? "20260101-100000" : "20260101-100001";
    Keep(id, "Big", kLive, nodes);
    // expect always matches, so the refusal of 3001 can't be the one for a changed count.
    Answer a = Post("/api/backups/restore-diff", {{"id", id}, {"expect", n}});
    if (n == 3001) {
      EXPECT_EQ(a.code, 422);
      EXPECT_EQ(a.json["error"], "3001 settings differ: restore the whole backup instead");
    } else {
      EXPECT_EQ(a.code, 200) << a.body;
      EXPECT_EQ(a.json["restored"], 3000);
    }
  }
}

TEST_F(BackupRoutes, LoadingAShowNamesTheConsoleItGoesOn) {
  Keep("20260101-100000", "Their show", kOther, {{"/ch", "name='Keys'"}});
  // The console the show goes on is never guessed.
  for (const base::Json& body : {base::Json{{"id", "20260101-100000"}}, base::Json{{"confirm_console", kLive}}}) {
    // One body leaves out the console and the other the backup. Unlike a plain restore, a load
    // insists on both, even where the backup would fit the console.
    Answer refused = Post("/api/backups/load", body);
    EXPECT_EQ(refused.code, 422) << body.dump();
    EXPECT_THAT(refused.json["error"].get<std::string>(), ::testing::StartsWith("say which ")) << body.dump();
  }
  // A preview of another console than the one connected now is refused
  // as a restore would be.
  Answer wrong = Post("/api/backups/load", {{"id", "20260101-100000"}, {"confirm_console", kOther}});
  // The request confirms the console the backup came from, which is not the one connected, so it
  // consents to nothing here.
  EXPECT_EQ(wrong.code, 409) << wrong.body;
  EXPECT_EQ(wrong.json["other_console"]["live"], kLive);

  Answer done = Post("/api/backups/load", {{"id", "20260101-100000"}, {"confirm_console", kLive}});
  ASSERT_EQ(done.code, 200) << done.body;
  EXPECT_EQ(done.json["written"], 1);
  EXPECT_EQ(done.json["undo"]["name"], "Before restoring Their show");
  EXPECT_THAT(Log(), ::testing::HasSubstr("across_consoles=true"));

  // The live console's own backup goes only onto the console the request
  // names: any other name is refused, and nothing is written.
  Keep("20260101-100002", "Our show", kLive, {{"/ch", "name='Keys'"}});
  // One name is a real console's and the other is made up; both are refused alike, since what
  // counts is being equal to the live identity.
  for (const std::string& named : {std::string(kOther), std::string("Anything at all")}) {
    Answer other = Post("/api/backups/load", {{"id", "20260101-100002"}, {"confirm_console", named}});
    EXPECT_EQ(other.code, 409) << named << ": " << other.body;
    EXPECT_THAT(other.json["error"].get<std::string>(), ::testing::StartsWith("The console connected now is "));
    EXPECT_EQ(other.json["other_console"]["live"], kLive);
  }
  // The same backup and request with the right name goes through, so it was the name that stopped
  // the others.
  EXPECT_EQ(Post("/api/backups/load", {{"id", "20260101-100002"}, {"confirm_console", kLive}}).code, 200);
}

// A body that names no backup says so, never "no backup """.
TEST_F(BackupRoutes, NoBackupNamed) {
  for (const char* route : {"/api/backups/restore", "/api/backups/delete"}) {
    // An empty object, so the body itself is valid and the refusal is about the backup it doesn't
    // name.
    Answer a = Post(route, base::Json::object());
    EXPECT_EQ(a.code, 422) << route << ": " << a.body;
    EXPECT_EQ(a.json["error"], "choose a backup first: none was named") << route;
  }
}

TEST_F(BackupRoutes, TheShowLoadPreviewGroupsByArea) {
  Keep("20260101-100000", "Theirs", kOther,
       {{"/ch/3", "fdr=1,mute=1,pan=1,width=1,dly=1,trim=1"},
        {"/ch/3/send/2", "lvl=1"},
        {"/io/in/LCL/8", "name='Lead'"},
        {"/mgrp/2", "mute=1"},
        {"/cfg", "clock=1"}});
  // All these hold 1 in the backup and are set to 0 here, so each one differs.
  for (const char* p : {"/ch/3/fdr", "/ch/3/mute", "/ch/3/pan", "/ch/3/width", "/ch/3/dly", "/ch/3/trim",
                        "/ch/3/send/2/lvl", "/mgrp/2/mute", "/cfg/clock"}) {
    Now(p, 0.0);
  }
  // Markup in a name typed at the console, used by the last check to see how it leaves in the
  // answer.
  Now("/io/in/LCL/8/name", std::string("<b>Keys</b>"));
  Answer a = Do("GET", "/api/backups/load?id=20260101-100000");
  ASSERT_EQ(a.code, 200) << a.body;
  std::vector<std::string> ids;
  for (const auto& area : a.json["areas"]) ids.push_back(area["id"]);
  // Areas come in a fixed order. A channel's send counts as routing and not as the channel's, and
  // settings that fit no area end up in the last one.
  EXPECT_EQ(ids, (std::vector<std::string>{"channels", "routing", "dca", "other"}));
  // Six of channel 3's own settings: fdr, mute, pan, width, dly and trim.
  EXPECT_EQ(a.json["areas"][0]["count"], 6);
  // The count covers all six, while the examples stop at four.
  EXPECT_EQ(a.json["areas"][0]["examples"].size(), 4u);
  EXPECT_EQ(a.json["areas"][1]["title"], "Routing: inputs, outputs, sends and patching");
  // The send's level and the input's name.
  EXPECT_EQ(a.json["areas"][1]["count"], 2);
  EXPECT_EQ(a.json["areas"][1]["examples"][1],
            "Console input 8, name: \u201c<b>Keys</b>\u201d \u2192 \u201cLead\u201d");
  // Each as Recent changes says a change, never a key or a raw number.
  EXPECT_EQ(a.json["areas"][0]["examples"],
            base::Json({"channel 3 \u00b7 Delay: 0 \u2192 1", "channel 3 \u00b7 Fader: 0 dB \u2192 +1 dB",
                        "channel 3 \u00b7 Muted", "channel 3 \u00b7 Pan: center \u2192 1% right"}));
  // The sum over the areas: 6 + 2 + 1 + 1.
  EXPECT_EQ(a.json["total"], 10);
  EXPECT_EQ(a.json["console_name"], "Stage Right");
  // Names typed on the console go out escaped inside the JSON text.
  EXPECT_THAT(a.body, ::testing::Not(::testing::HasSubstr("<b>")));
}


// ---- The first connect ----

// The first-connect state over the same folders, with console records, a
// venue library and a band file of its own.
class FirstConnectRoutes : public BackupRoutes {
 protected:
  void SetUp() override {
    // The base goes first: it makes the temporary folder, the clock and the stage service used
    // below.
    BackupRoutes::SetUp();
    // pages_ shares this stage service, so what is added to it here is seen without building the
    // routes again.
    stage_->Consoles = std::make_shared<stage::Consoles>();
    stage_->Consoles->File = Path("consoles.json");
    stage_->Consoles->clock = &clock_;
    stage_->Venues = std::make_shared<stage::floor::Venues>();
    stage_->Venues->File = Path("venues.json");
    stage_->Venues->clock = &clock_;
  }
  base::Json First() {
    // EXPECT rather than ASSERT, since a function that returns a value can't use the latter.
    Answer a = Do("GET", "/api/setup/first");
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json;
  }
  void Record(const std::function<void(stage::ConsoleRecord&)>& change) {
    // Update gives back a pair whose second part is the error. The record is always the live
    // console's, the one Identify announces as Stage Left S42.
    ASSERT_FALSE(stage_->Consoles->Update(kLive, change).second);
  }
};

TEST_F(FirstConnectRoutes, AConsoleNeverHeardIsNeitherUntouchedNorKnown) {
  Keep("20260101-100000", "Sunday", kOther, {{"/ch/1", "fdr=0"}});
  base::Json f = First();
  EXPECT_EQ(f["reachable"], false);
  // False for a console that was never heard: there is nothing yet to call untouched, though
  // Tovanel holds nothing of it either.
  EXPECT_EQ(f["untouched"], false);
  EXPECT_EQ(f["no_band"], true);
  EXPECT_EQ(f["reach"]["state"], "checking") << "no session monitor";
  for (const char* key : {"console", "backup", "first_backup", "discovered", "skipped", "band", "backing_up"}) {
    // Left out of the object altogether, not sent as null or empty.
    EXPECT_FALSE(f.contains(key)) << key;
  }
  // Checks that the fields keep the order they were put in: sorted by name, "untouched" would be
  // the last and not "reach".
  EXPECT_EQ(f.items().begin().key(), "reachable");
  EXPECT_EQ((--f.end()).key(), "reach");
}

TEST_F(FirstConnectRoutes, AConsoleWithoutNameOrSerialOwnsNoBackup) {
  Keep("20260101-100000", "Sunday", kOther, {{"/ch/1", "fdr=0"}});
  // Names no console. An empty identity must not match it, or this backup would pass as the
  // console's own.
  Keep("20260102-100000", "Loose", "", {{"/ch/1", "fdr=0"}});
  // The console answers, but without anything to tell it from another.
  Identify("", "");
  base::Json f = First();
  EXPECT_EQ(f["reachable"], true);
  EXPECT_EQ(f["untouched"], false);
  for (const char* key : {"console", "backup", "first_backup", "discovered", "skipped"}) {
    EXPECT_FALSE(f.contains(key)) << key;
  }
}

TEST_F(FirstConnectRoutes, OnlyAPersonsBackupTurnsUntouchedOff) {
  const std::vector<console::Dump> nodes{{"/ch/1", "fdr=0"}};
  auto day = [](int d) { return base::Time::Date(2026, 1, d, 10, 0, 0, 0, base::Zone::Fixed(0)); };
  // One automatic backup of this console and one a person saved of another; neither shows that a
  // person has worked on this one.
  Keep("20260101-100000", "Before Tovanel, Jan 1, 2026 10:00 AM", kLive, nodes, day(1));
  Keep("20260102-100000", "Saved by someone else", kOther, nodes, day(2));
  Identify("Stage Left", "S42");
  base::Json f = First();
  EXPECT_EQ(f["console"], "Stage Left");
  // Still true with a backup listed, because that one was made automatically.
  EXPECT_EQ(f["untouched"], true);
  EXPECT_EQ(f["backup"]["id"], "20260101-100000");

  // The first connect's own backup is the engine's too.
  Keep("20260103-100000", "Before reading your setup, Jan 3, 2026 10:00 AM", kLive, nodes, day(3));
  f = First();
  EXPECT_EQ(f["untouched"], true);
  EXPECT_EQ(f["backup"]["id"], "20260103-100000") << "the newest, though automatic";

  // Dated before all the others, so it can turn the mark off without becoming the backup that is
  // shown.
  Keep("20251201-100000", "Christmas", kLive, nodes, base::Time::Date(2025, 12, 1, 10, 0, 0, 0, base::Zone::Fixed(0)));
  f = First();
  EXPECT_EQ(f["untouched"], false) << "a person saved one, however old";
  EXPECT_EQ(f["backup"]["id"], "20260103-100000");
}

TEST_F(FirstConnectRoutes, WhatTovanelHoldsOfItsOwnEndsUntouched) {
  Identify("Stage Left", "S42");
  // The starting point: if this didn't hold, the cases below would pass without proving anything.
  ASSERT_EQ(First()["untouched"], true);

  // Each case comes with the step that takes it back, so the cases can share one fixture.
  struct Case {
    std::string what;
    std::function<void()> make;
    std::function<void()> undo;
  };
  const std::string band = Path("duo.yaml");
  // The band has to be complete enough for its stage view to be built; the end of this test shows
  // that one that can't be built doesn't count.
  ASSERT_FALSE(base::WriteFileAtomic(band,
                                     "band: Duo\n"
                                     "stage: {width_m: 6, depth_m: 4}\n"
                                     "musicians:\n"
                                     "  - name: Ana\n"
                                     "    sources:\n"
                                     "      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}\n",
                                     0640));
  const Case cases[] = {
      {"read before", [&] { Record([](stage::ConsoleRecord& r) { r.Discovered = base::Time::FromUnix(1'760'000'000); }); },
       [&] { Record([](stage::ConsoleRecord& r) { r.Discovered = {}; }); }},
      {"put off", [&] { Record([](stage::ConsoleRecord& r) { r.Skipped = base::Time::FromUnix(1'760'000'000); }); },
       [&] { Record([](stage::ConsoleRecord& r) { r.Skipped = {}; }); }},
      {"a band file in use", [&] { stage_->SetBandFile(band); }, [&] { stage_->SetBandFile(""); }},
      {"a venue chosen", [&] { ASSERT_FALSE(stage_->Venues->Add("The Hall", "").second); },
       [&] {
         // Empties the file and opens a new library on it, so nothing of the added venue is left
         // in the file or in the object.
         ASSERT_FALSE(base::WriteFileAtomic(Path("venues.json"), "{}", 0640));
         stage_->Venues = std::make_shared<stage::floor::Venues>();
         stage_->Venues->File = Path("venues.json");
       }},
  };
  for (const auto& c : cases) {
    c.make();
    base::Json f = First();
    EXPECT_EQ(f["untouched"], false) << c.what;
    c.undo();
    // Checked after each undo, so a leftover is blamed on its own case and not on the next one.
    EXPECT_EQ(First()["untouched"], true) << "after " << c.what;
  }

  // A band file whose view can't be built is nothing set up, yet a band
  // file is named.
  stage_->SetBandFile(Path("gone.yaml"));
  // No file is at that path. The console counts as untouched, but no_band is gone, because a band
  // file is named all the same.
  base::Json f = First();
  EXPECT_EQ(f["untouched"], true);
  EXPECT_FALSE(f.contains("no_band"));
}

TEST_F(FirstConnectRoutes, TheFirstBackupIsShownOnlyWhileItIsThisConsoles) {
  Identify("Stage Left", "S42");
  const std::vector<console::Dump> nodes{{"/ch/1", "fdr=0"}};
  // Two backups alike but for the day and the console, so the console is what decides below.
  Keep("20260101-100000", "Before reading your setup, Jan 1, 2026 10:00 AM", kLive, nodes);
  Keep("20260102-100000", "Before reading your setup, Jan 2, 2026 10:00 AM", kOther, nodes);
  // The record holds just the ID, so whether that backup exists and whose it is must be looked up
  // when the state is asked for.
  Record([](stage::ConsoleRecord& r) { r.Backup = "20260101-100000"; });
  EXPECT_EQ(First()["first_backup"]["id"], "20260101-100000");
  Record([](stage::ConsoleRecord& r) { r.Backup = "20260102-100000"; });
  EXPECT_FALSE(First().contains("first_backup")) << "another console's";
  Record([](stage::ConsoleRecord& r) { r.Backup = "20260101-100000"; });
  // The record still names the ID after the delete; the state then leaves the field out instead of
  // failing.
  ASSERT_FALSE(backups_->Delete("20260101-100000"));
  EXPECT_FALSE(First().contains("first_backup")) << "deleted";
}

TEST_F(FirstConnectRoutes, TheFirstBackupIsTakenOnlyOfAConsoleThatAnswers) {
  // No monitor has heard the console, so the request is refused although the fake would answer the
  // backup store.
  Answer quiet = Post("/api/setup/first/backup", base::Json::object());
  EXPECT_EQ(quiet.code, 503);
  EXPECT_EQ(quiet.json, (base::Json{{"error",
                                     "Tovanel can't reach the console, so it couldn't back it up. Check that it's on "
                                     "and connected, then try again."}}));
  // The folder wasn't even created, so the refusal came before the store began.
  EXPECT_FALSE(testkit::Exists(backups_->Dir)) << "nothing saved";

  Identify("Stage Left", "S42");
  Answer a = Post("/api/setup/first/backup", base::Json::object());
  ASSERT_EQ(a.code, 200) << a.body;
  // The fixed opening of the name is what marks the backup as automatic, which the next line
  // checks.
  EXPECT_THAT(a.json["name"].get<std::string>(), ::testing::StartsWith("Before reading your setup, "));
  EXPECT_EQ(a.json["auto"], true);
  auto [rec, ok] = stage_->Consoles->Get(kLive);
  ASSERT_TRUE(ok);
  // The ID is written into the console's record, which is where first_backup below gets it from.
  EXPECT_EQ(rec.Backup, a.json["id"]);
  base::Json f = First();
  EXPECT_EQ(f["first_backup"]["id"], a.json["id"]);
  EXPECT_EQ(f["untouched"], true) << "the engine's own backup";
  EXPECT_THAT(Log(), ::testing::HasSubstr("msg=\"console backup saved\""));
  EXPECT_THAT(Log(), ::testing::HasSubstr("by=\"first connect\""));

  // The store alone is taken away and the monitor stays, so the 404 is about the store and not
  // about the console.
  pages_.Backups = nullptr;
  Build();
  Answer none = Post("/api/setup/first/backup", base::Json::object());
  EXPECT_EQ(none.code, 404);
  EXPECT_EQ(none.body, "console backups need the assistant (on by default)\n");
}

TEST_F(FirstConnectRoutes, AFailedFirstBackupIsAnsweredLikeEveryBackup) {
  Identify("Stage Left", "S42");
  // The monitor's Query is scripted and doesn't need the fake, so the route sees a reachable
  // console and goes on to the save, which then fails.
  fake_.reset();  // the backup store's console is gone, though the monitor heard it
  Answer a = Post("/api/setup/first/backup", base::Json::object());
  EXPECT_EQ(a.code, 503) << a.body;
  EXPECT_EQ(a.json["retry"], true);
  EXPECT_THAT(Log(), ::testing::HasSubstr("msg=\"admin: first connect's backup failed\""));
  auto [rec, ok] = stage_->Consoles->Get(kLive);
  // Either no record was made or it names no backup: a failed save must not leave an ID that leads
  // nowhere.
  EXPECT_TRUE(!ok || rec.Backup.empty());
}

}  // namespace
}  // namespace tovanel::console::web
