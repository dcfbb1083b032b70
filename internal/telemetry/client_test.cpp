/*
 * Runs real clients against a scripted fake cloud, a fake clock and a temporary state file. The
 * fixture counts the worker's passes through the Passed hook, and its helpers read that count
 * before they act, then wait for a higher one, so tests step the worker without sleeping. Tests
 * then compare the requests received, the view and the file. Most of them go through a fixed
 * order: the first pass with reports off, the install right after the yes, and the ping one pass
 * later. The last tests cover the log handler and the crash wrapper that feed errors to the
 * client.
 */
#include "internal/telemetry/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/telemetry/errors.h"
#include "internal/telemetry/fakecloud_test.h"

namespace tovanel::telemetry {
namespace {

using testing::FakeCloud;
using testing::Silent;
using testing::Status;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telemetry-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so dir_ is taken from tmpl afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    cloud_.Script({Status(200, "OK")});
  }
  // The worker must be joined first: it writes into dir_, and its Passed hook uses mu_ and cv_,
  // which are declared after worker_ and so would be destroyed before it.
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  std::string File() const { return dir_ + "/telemetry.json"; }

  std::shared_ptr<Client> Make() {
    auto c = std::make_shared<Client>();
    c->File = File();
    // The extra slash checks that Send trims it: the tests expect targets with a single leading
    // slash.
    c->Base = cloud_.Base() + "/";
    HTTPClient http;
    // Short, so that a service that never answers ends the send by itself.
    http.Timeout = std::chrono::milliseconds(300);
    c->HTTP = http;
    c->clock = &clock_;
    c->Info = [] { return Info{.Version = "0.4.8", .OS = "linux", .Arch = "amd64", .Edition = "standard", .ConsoleModel = "", .Firmware = ""}; };
    // Called on the worker's thread, hence the fixture's own lock, which is unrelated to the
    // client's mu_.
    c->Passed = [this] {
      {
        std::lock_guard lock(mu_);
        ++passes_;
      }
      cv_.notify_all();
    };
    return c;
  }

  // Returns after the first pass, so what a test does next can't mix with the load of the state or
  // the sends of the start.
  void Start(std::shared_ptr<Client> c) {
    c_ = std::move(c);
    worker_ = std::jthread([c = c_](std::stop_token st) { (void)c->Serve(st); });
    ASSERT_TRUE(WaitPasses(1));
  }
  void Stop() {
    // A joined thread is no longer joinable, so a test may call Stop itself and TearDown may call
    // it again.
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
  }

  int Passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }
  bool WaitPasses(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return passes_ >= n; });
  }
  // Moves the clock by d once the worker is asleep, and waits for the pass
  // that follows.
  void Tick(base::Duration d) {
    int n = Passes();
    // Without this wait the clock could move before the worker has set its deadline, which would
    // then be counted from the new time and no pass would follow.
    ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(d));
    clock_.Advance(d);
    ASSERT_TRUE(WaitPasses(n + 1));
  }
  // Hands r in and waits for the pass that takes it.
  void ReportAndWait(const Report& r) {
    // Read before the report goes in. Read after, the count might already hold the pass being
    // waited for, and the wait would time out.
    int n = Passes();
    c_->Report(r);
    ASSERT_TRUE(WaitPasses(n + 1));
  }
  void ChangeAndWait(std::optional<bool> on) {
    int n = Passes();
    c_->Change(on);
    ASSERT_TRUE(WaitPasses(n + 1));
  }

  // A missing file fails the test but still gives an empty object, so the checks after it run.
  base::Json FileJSON() {
    auto text = base::ReadFile(File());
    EXPECT_TRUE(text.has_value());
    auto j = base::ParseJSON(text.value_or("{}"));
    return j.value_or(base::Json::object());
  }

  std::string dir_;
  base::FakeClock clock_;
  FakeCloud cloud_;
  std::shared_ptr<Client> c_;
  std::jthread worker_;
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
};

// Everything but the message is fixed, so only the message decides whether two of these have the
// same fingerprint.
Report Err(std::string msg) { return Report{"engine", "stage", "log.error", std::move(msg), "stack"}; }

TEST_F(ClientTest, FreshDirectorySendsNothingBeforeConsent) {
  Start(Make());
  View v = c_->View();
  EXPECT_FALSE(v.Prefs.Asked);
  EXPECT_FALSE(v.Prefs.On);
  EXPECT_TRUE(v.InstallID.empty());
  EXPECT_EQ(v.Waiting, 0);
  EXPECT_TRUE(v.Sent.empty());
  EXPECT_EQ(v.JSON(), R"({"asked":false,"on":false,"waiting":0,"sent":[],"sending":true})");
  // Neither call may leave a trace while reports are off: no file and no request, even after a
  // periodic pass.
  c_->Report(Err("ignored while off"));
  c_->CountView();
  Tick(std::chrono::seconds(30));
  EXPECT_FALSE(std::filesystem::exists(File()));
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(ClientTest, TurningOnSendsTheInstallAtOnce) {
  Start(Make());
  ChangeAndWait(true);
  auto reqs = cloud_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Target, "/v1/telemetry/install");
  EXPECT_EQ(reqs[0].Headers["user-agent"], "Tovanel-telemetry/1");
  EXPECT_EQ(reqs[0].Headers["content-type"], "application/json");
  View v = c_->View();
  ASSERT_EQ(v.InstallID.size(), 36u);
  // With dashes at 8, 13, 18 and 23, position 14 is the high digit of byte 6, fixed at 4, and
  // position 19 that of byte 8, whose top bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(v.InstallID[14], '4');
  EXPECT_NE(std::string("89ab").find(v.InstallID[19]), std::string::npos);
  // Compared as text on purpose: the payload's keys must come out sorted.
  EXPECT_EQ(reqs[0].Body, R"({"arch":"amd64","console_model":"","edition":"standard","firmware":"","install_id":")" +
                              v.InstallID + R"(","os":"linux","version":"0.4.8"})");

  base::Json j = FileJSON();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The ping is decided at the start of the next pass.
  EXPECT_EQ(keys, (std::vector<std::string>{"install_id", "prefs", "asked_at", "install_sent", "running", "sent"}));
  EXPECT_EQ(j["install_sent"], true);
  EXPECT_EQ(j["sent"][0]["result"], "sent");
  EXPECT_EQ(j["sent"][0]["kind"], "install");
  struct stat sb{};
  ASSERT_EQ(::stat(File().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

// The install is logged as not sent but still marked as done, so later passes don't queue it
// again.
TEST_F(ClientTest, OffBuildNeverSends) {
  auto c = Make();
  c->Off = true;
  Start(c);
  ChangeAndWait(true);
  View v = c_->View();
  EXPECT_FALSE(v.Sending);
  ASSERT_FALSE(v.Sent.empty());
  for (const auto& s : v.Sent) EXPECT_EQ(s.Result, "not sent: this build doesn't send");
  EXPECT_EQ(FileJSON()["install_sent"], true);
  EXPECT_TRUE(cloud_.Requests().empty());
}

// Each case has its own cloud and a client without a file, so no state passes from one to the
// next. HOST stands for the cloud's address, known only at run time.
TEST_F(ClientTest, ResultTable) {
  struct Case {
    const char* name;
    testing::Reply reply;
    std::string install;  // the install's result
    int waiting;          // items left after the pass
  };
  const std::vector<Case> cases = {
      {"ok", Status(204, "No Content"), "sent", 0},
      {"already counted", Status(429, "Too Many Requests"), "sent (already counted)", 0},
      {"server error", Status(503, "Service Unavailable"), "waiting: HOST said 503", 1},
      {"refused", Status(400, "Bad Request"), "not sent: HOST said 400", 0},
      {"no answer", Silent(), "waiting: couldn't reach HOST", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCloud cloud;
    cloud.Script({c.reply});
    auto cl = Make();
    cl->File = "";
    cl->Base = cloud.Base();
    std::stop_source stop;
    // passes_ keeps growing over the cases, so each counts from here: one pass for the start and
    // one for the yes.
    int n = Passes();
    std::jthread w([&] { (void)cl->Serve(stop.get_token()); });
    ASSERT_TRUE(WaitPasses(n + 1));
    cl->Change(true);
    ASSERT_TRUE(WaitPasses(n + 2));
    stop.request_stop();
    w.join();
    View v = cl->View();
    ASSERT_FALSE(v.Sent.empty());
    std::string want = c.install;
    if (auto at = want.find("HOST"); at != std::string::npos) want.replace(at, 4, cloud.HostPort());
    // The view is newest first, so back() is the oldest line, the install.
    EXPECT_EQ(v.Sent.back().Result, want);
    EXPECT_EQ(v.Sent.back().Kind, "install");
    EXPECT_EQ(v.Waiting, c.waiting);
  }
}

// Three 503 answers give waits of 1, 2 and 4 minutes, and the fourth try gets through.
TEST_F(ClientTest, BackOffDoublesAndResets) {
  cloud_.Script({Status(503, "Service Unavailable"), Status(503, "Service Unavailable"),
                 Status(503, "Service Unavailable"), Status(200, "OK")});
  auto c = Make();
  Start(c);
  ChangeAndWait(true);
  ASSERT_EQ(cloud_.Requests().size(), 1u);
  // Waits of 1, 2 and 4 minutes, each up to the next pass of the worker.
  auto installs = [&] {
    auto r = cloud_.Requests();
    return std::count_if(r.begin(), r.end(), [](const testing::Got& g) { return g.Target == "/v1/telemetry/install"; });
  };
  for (int wait_minutes : {1, 2, 4}) {
    auto before = installs();
    // For a wait of 2 minutes the passes at 30, 60 and 90 seconds must send nothing, and the one
    // at 120 must send, since a try is due as soon as the time is reached.
    for (int s = 30; s < wait_minutes * 60; s += 30) {
      Tick(std::chrono::seconds(30));
      EXPECT_EQ(installs(), before) << wait_minutes;
    }
    Tick(std::chrono::seconds(30));
    EXPECT_EQ(installs(), before + 1) << wait_minutes;
  }
  View v = c_->View();
  // One line for the retried install, now sent; then the ping went at once.
  ASSERT_EQ(v.Sent.size(), 2u);
  EXPECT_EQ(v.Sent[1].Result, "sent");
  EXPECT_EQ(v.Sent[0].Kind, "ping");
  EXPECT_EQ(v.Sent[0].Result, "sent");
}

// The replies go, in order, to the install, the ping, the error's first try and its retry.
TEST_F(ClientTest, RepeatsFoldIntoTheQueuedReport) {
  cloud_.Script({Status(200, "OK"), Status(200, "OK"), Status(503, "Service Unavailable"), Status(200, "OK")});
  Start(Make());
  ChangeAndWait(true);              // the install
  Tick(std::chrono::seconds(30));   // the ping
  ASSERT_EQ(cloud_.Requests().size(), 2u);
  ReportAndWait(Err("timeout after 3 s"));  // answered 503: stays queued
  // 10 to 13 differ from 3 only in digits, so all five share a fingerprint. The clock stands
  // still, so the back-off holds the item and each repeat adds 1 to its count, giving 5.
  for (int i = 0; i < 4; ++i) ReportAndWait(Err("timeout after " + std::to_string(10 + i) + " s"));
  EXPECT_EQ(c_->View().Waiting, 1);
  Tick(std::chrono::seconds(60));
  auto reqs = cloud_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].Target, "/v1/telemetry/error");
  auto j = base::ParseJSON(reqs[3].Body);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["error"]["count"], 5);
  EXPECT_EQ((*j)["error"]["message"], "timeout after 3 s");
  EXPECT_EQ((*j)["error"]["area"], "stage");
  // Gone already: later repeats within the hour are dropped.
  ReportAndWait(Err("timeout after 99 s"));
  EXPECT_EQ(c_->View().Waiting, 0);
  EXPECT_EQ(cloud_.Requests().size(), 4u);
  // Its first try keeps its own line: the payload has changed since.
  View v = c_->View();
  ASSERT_GE(v.Sent.size(), 2u);
  EXPECT_EQ(v.Sent[0].Result, "sent");
  EXPECT_EQ(v.Sent[1].Result, "waiting: " + cloud_.HostPort() + " said 503");
}

TEST_F(ClientTest, LimitsOnNewErrorsAndTheQueue) {
  cloud_.Script({Silent()});
  auto c = Make();
  c->Off = false;
  Start(c);
  ChangeAndWait(true);  // the install now waits (back-off)
  // Letters rather than numbers tell these apart, as digits would fold into one fingerprint.
  for (int i = 0; i < 11; ++i) ReportAndWait(Err("distinct a" + std::string(1, char('a' + i))));
  // install, the ping and 10 errors; the 11th new error in the hour was dropped.
  EXPECT_EQ(c_->View().Waiting, 12);
  for (char round = 'b'; round < 'f'; ++round) {
    // Over the hour, not exactly an hour, because an entry is dropped only when older than that.
    // Each round then has all 10 places free again: 12 + 4 * 10 = 52.
    Tick(std::chrono::minutes(61));
    for (int i = 0; i < 10; ++i) ReportAndWait(Err(std::string("distinct ") + round + char('a' + i)));
  }
  // 52 items: the oldest two (the install and the ping) went.
  EXPECT_EQ(c_->View().Waiting, 50);
  EXPECT_EQ(FileJSON()["queue"][0]["kind"], "error");
}

// The first two differ in a number and in the stack, and neither may count; the third differs in
// its area, which must.
TEST(Fingerprint, NumbersDoNotCount) {
  Report a{"engine", "stage", "log.error", "timeout after 3 s", "one stack"};
  Report b{"engine", "stage", "log.error", "timeout after 12 s", "another"};
  Report other{"engine", "subs", "log.error", "timeout after 3 s", ""};
  EXPECT_EQ(Fingerprint(a), Fingerprint(b));
  EXPECT_NE(Fingerprint(a), Fingerprint(other));
  EXPECT_EQ(Fingerprint(a).size(), 16u);
}

// The back-off is not saved, so the second client tries the waiting install in its first pass
// without moving the clock.
TEST_F(ClientTest, UnreachableQueueSurvivesARestart) {
  cloud_.Script({Silent()});
  Start(Make());
  ChangeAndWait(true);
  View v = c_->View();
  ASSERT_FALSE(v.Sent.empty());
  EXPECT_EQ(v.Sent[0].Result, "waiting: couldn't reach " + cloud_.HostPort());
  Stop();
  EXPECT_EQ(FileJSON()["queue"].size(), 1u);
  EXPECT_FALSE(FileJSON().contains("running"));

  cloud_.Script({Status(200, "OK")});
  // Reset so that Start waits for the new worker's first pass and isn't satisfied by those of the
  // old one.
  passes_ = 0;
  Start(Make());
  EXPECT_EQ(c_->View().Sent[0].Result, "sent");
  EXPECT_TRUE(FileJSON()["install_sent"].get<bool>());
}

// With a limit of five minutes and waits of at most ten seconds, only the stop from Change can end
// the send in time.
TEST_F(ClientTest, TurningOffCutsTheSendInFlight) {
  cloud_.Script({Silent()});
  auto c = Make();
  HTTPClient http;
  http.Timeout = std::chrono::minutes(5);
  c->HTTP = http;
  Start(c);
  int n = Passes();
  c_->Change(true);
  // The answer no must come while the request is open; given earlier, it would clear the queue
  // before the send and leave no line to check.
  ASSERT_TRUE(cloud_.WaitRequests(1));
  c_->Change(false);
  ASSERT_TRUE(WaitPasses(n + 1));
  View v = c_->View();
  ASSERT_FALSE(v.Sent.empty());
  EXPECT_EQ(v.Sent[0].Result, "not sent: turned off");
  EXPECT_EQ(v.Waiting, 0);
  EXPECT_FALSE(FileJSON().contains("queue"));
}

// The same cut as turning off, but by the worker's stop with reports still on. The item must stay
// in the queue, and no line may be logged for the broken try.
TEST_F(ClientTest, StoppingTheEngineKeepsTheSendInFlight) {
  cloud_.Script({Silent()});
  auto c = Make();
  HTTPClient http;
  http.Timeout = std::chrono::minutes(5);
  c->HTTP = http;
  Start(c);
  c_->Change(true);
  ASSERT_TRUE(cloud_.WaitRequests(1));
  Stop();
  // Reports are still on: the install waits in the file for the next run.
  base::Json j = FileJSON();
  ASSERT_EQ(j["queue"].size(), 1u);
  EXPECT_EQ(j["queue"][0]["kind"], "install");
  EXPECT_FALSE(j.contains("sent"));
  EXPECT_FALSE(j.contains("running"));

  cloud_.Script({Status(200, "OK")});
  passes_ = 0;
  Start(Make());
  EXPECT_EQ(c_->View().Sent.back().Result, "sent");
}

// A state file with the running mark set is what a crash leaves behind. Since the install is
// marked as sent, the first pass has nothing to send.
TEST_F(ClientTest, UncleanExitIsReported) {
  // Pinged today, by the clock's local day (west of UTC the fake clock's
  // first instant falls on the day before): only the exit is reported.
  const std::string today = clock_.Now().Local().Format("2006-01-02");
  ASSERT_FALSE(base::WriteFileAtomic(File(),
                                     R"({"install_id":"x","prefs":{"asked":true,"on":true},"install_sent":true,"last_ping_day":")" +
                                         today + R"(","running":true})",
                                     0600));
  Start(Make());
  ASSERT_TRUE(cloud_.WaitRequests(1));
  Tick(std::chrono::seconds(30));
  auto reqs = cloud_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Target, "/v1/telemetry/error");
  auto j = base::ParseJSON(reqs[0].Body);
  EXPECT_EQ((*j)["error"]["type"], "unclean exit");
  EXPECT_EQ((*j)["error"]["message"], "Tovanel stopped unexpectedly the last time it ran");
  EXPECT_EQ((*j)["error"]["area"], "engine");
  // Set again for the present run, and cleared only by the orderly stop below.
  EXPECT_EQ(FileJSON()["running"], true);
  Stop();
  EXPECT_FALSE(FileJSON().contains("running"));
}

// The client calls Info while holding mu_, so if Report took that lock too, this test would hang
// until its wait fails.
TEST_F(ClientTest, ReportFromInsideInfoDoesNotDeadlock) {
  auto c = Make();
  // A raw pointer, because a shared one held by the client's own hook would keep the client alive
  // for good.
  Client* raw = c.get();
  c->Info = [raw] {
    // What an error logged here does through the logger's hook.
    raw->Report(Err("logged inside Info"));
    return Info{};
  };
  Start(c);
  ChangeAndWait(true);
  // At least one, not exactly: the report made inside Info causes a pass and a request of its own,
  // which may or may not have arrived.
  EXPECT_GE(cloud_.Requests().size(), 1u);
}

// The views come after the day's ping, so they belong to the next one: three requests in all, with
// the count of 3 in the last.
TEST_F(ClientTest, PagesGoIntoTheNextPing) {
  Start(Make());
  ChangeAndWait(true);             // the install
  Tick(std::chrono::seconds(30));  // the day's ping
  for (int i = 0; i < 3; ++i) c_->CountView();
  Tick(std::chrono::hours(24));
  auto reqs = cloud_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].Target, "/v1/telemetry/ping");
  auto j = base::ParseJSON(reqs[2].Body);
  EXPECT_EQ((*j)["counts"]["pages_opened"], 3);
  // The local date of the day after (the clock starts at midnight UTC).
  EXPECT_EQ((*j)["day"], clock_.Now().Local().Format("2006-01-02"));
}

// The cases fix the order of choice: a directory under internal wins over the message's prefix,
// except app, where the prefix is used as it is for cmd. A prefix with a space, or one of 20
// characters, is not taken.
TEST(Errors, Area) {
  struct Case {
    std::string file, message, want;
  };
  const std::vector<Case> cases = {
      {"/src/tovanel/internal/stage/store.cpp", "save failed", "stage"},
      {"../internal/subs/hub.cpp", "subscription: stale", "subs"},
      {"internal/app/run.cpp", "subscription: stale", "subscription"},
      {"cmd/tovanel/cli.cpp", "subscription: stale", "subscription"},
      {"cmd/tovanel/cli.cpp", "no prefix here", "main"},
      {"", "a b: not a prefix", ""},
      {"", "twentybytesprefix123: too long", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::AreaOf(c.file, c.message), c.want) << c.file << " " << c.message;
}

// The error reports that reached the fake cloud.
std::vector<base::Json> Errors(FakeCloud& cloud) {
  std::vector<base::Json> out;
  for (const auto& g : cloud.Requests()) {
    if (g.Target == "/v1/telemetry/error") out.push_back(base::ParseJSON(g.Body).value_or(base::Json())["error"]);
  }
  return out;
}

// Attributes named error and err are joined to the message in order, those bound earlier first,
// and "other" is left out. The warning must not count, so exactly one report is expected.
TEST_F(ClientTest, ErrorRecordsBecomeReports) {
  Start(Make());
  ChangeAndWait(true);
  Tick(std::chrono::seconds(30));  // the ping
  // Nothing is written (the log drops everything) but errors still report.
  LogHandler h{c_, {}};
  auto log = base::DiscardLogger()->WithHandler(h.WithAttrs({{"err", base::Value(std::string("first"))}}));
  int n = Passes();
  log->Warn("only a warning");
  log->Error("save failed", {{"error", "disk full"}, {"err", "second"}, {"other", "x"}});
  ASSERT_TRUE(WaitPasses(n + 1));
  auto errs = Errors(cloud_);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0]["message"], "save failed: first: disk full: second");
  EXPECT_EQ(errs[0]["type"], "log.error");
  EXPECT_EQ(errs[0]["source"], "engine");
  EXPECT_EQ(errs[0]["area"], "telemetry");
  std::string stack = errs[0]["stack"];
  // The test's own frame (its long class name reads as a token once scrubbed).
  EXPECT_NE(stack.find("::TestBody()\n\tinternal/telemetry/client_test.cpp:"), std::string::npos) << stack;
  // The stack must start at the code that logged, without the logger's own frames.
  EXPECT_EQ(stack.find("Logger"), std::string::npos) << stack;
  EXPECT_NE(stack.find("()\n\t"), std::string::npos);

  // Without a client the record is only logged.
  base::LogBuffer buf;
  auto plain = base::NewLogger("info", "text", buf.Output())->WithHandler(LogHandler{});
  plain->Error("only logged");
  EXPECT_EQ(buf.Lines().size(), 1u);
}

// A thrown exception gives a fixed answer with status 500 and a report with the exception's text,
// which the client of the web page doesn't see. With no exception, the inner handler's 204 passes
// through unchanged.
TEST_F(ClientTest, RecoverAnswersAndReportsACrash) {
  Start(Make());
  ChangeAndWait(true);
  Tick(std::chrono::seconds(30));
  bool crash = true;
  httpd::Handler h = Recover(
      "admin", [this] { return c_; },
      [&](httpd::ResponseWriter& w, httpd::Request&) {
        if (crash) throw std::runtime_error("index out of range");
        w.WriteHeader(204);
      });
  httpd::Request req;
  req.Path = "/api/x";
  {
    httpd::ResponseRecorder w;
    int n = Passes();
    h(w, req);
    EXPECT_EQ(w.Code(), 500);
    EXPECT_EQ(w.Body(), "something went wrong in Tovanel: try again\n");
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Sent().Get("X-Content-Type-Options"), "nosniff");
    ASSERT_TRUE(WaitPasses(n + 1));
  }
  auto errs = Errors(cloud_);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0]["type"], "panic");
  EXPECT_EQ(errs[0]["area"], "admin");
  EXPECT_EQ(errs[0]["message"], "index out of range");
  crash = false;
  httpd::ResponseRecorder ok;
  h(ok, req);
  EXPECT_EQ(ok.Code(), 204);

  httpd::Handler aborting = Recover(
      "admin", [this] { return c_; }, [](httpd::ResponseWriter&, httpd::Request&) { throw httpd::AbortHandler(); });
  httpd::ResponseRecorder w;
  // This exception is the handler's way to break off the response, so it passes through the
  // wrapper and no status is written.
  EXPECT_THROW(aborting(w, req), httpd::AbortHandler);
  EXPECT_EQ(w.Status(), 0);
}

}  // namespace
}  // namespace tovanel::telemetry
