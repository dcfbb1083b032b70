/*
 * Runs a Cloud client against an HTTP server on loopback and checks syncing, the cache on disk,
 * submissions and the log lines of Run. FakeService serves from its own thread, looks each request
 * up in a table that the test fills, and records it; one mutex guards table, hold and record.
 * CloudTest gives a test its own temporary directory and a fake clock, which Make puts into the
 * clients it builds, so times in messages are known in advance. A test sets the answers first,
 * then calls Sync, Submit or Run, and last compares the result with what the service saw and what
 * lies on disk.
 */
#include "internal/library/cloud.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/server.h"
#include "internal/library/catalog.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A request as the fake service got it.
struct Seen {
  std::string Method;
  std::string Target;
  std::string Authorization;
  // Kept beside the value so that a test can tell a missing header from one with an empty value.
  bool HasAuthorization = false;
  std::string ContentType;
  std::string Body;
};

// What a route returns; untouched, it is a 200 with an empty body. Inside FakeService the method
// of the same name hides this type, hence library::Answer there.
struct Answer {
  int Status = 200;
  std::string Body;
};

// The cloud service on loopback: answers each route as the test says and
// records what it got.
class FakeService {
 public:
  FakeService() {
    // Port 0 lets the system pick a free port, so tests can run side by side. Base and HostPort
    // read the chosen port back from the listener.
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    // The handler has to be in place before the thread below starts serving.
    srv_.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) { Handle(w, r); };
    srv_.ShutdownGrace = 0s;
    serving_ = std::jthread([this](std::stop_token st) { (void)srv_.Serve(listener_, st); });
  }
  ~FakeService() {
    // The stop must come before the join, which would otherwise wait for a Serve that nobody told
    // to end. Both run while the members that the handler uses still exist.
    serving_.request_stop();
    serving_.join();
  }

  std::string Base() const { return "http://" + listener_.LocalEndpoint().String(); }
  std::string HostPort() const { return listener_.LocalEndpoint().String(); }

  // Replaces an earlier answer for the same target, also while the server runs, so a test can
  // change what the next sync gets.
  void Answer(std::string target, library::Answer a) {
    std::lock_guard lock(mu_);
    answers_[std::move(target)] = std::move(a);
  }
  // Requests for target wait in the handler until Release (or the stop).
  void Hold(std::string target) {
    // One target at a time: a second call replaces the first. The lock is needed because Handle
    // reads held_ away from the test's thread.
    std::lock_guard lock(mu_);
    held_ = std::move(target);
  }
  void Release() { release_.Notify(); }
  // Blocks until a held request has come in.
  bool WaitHeld() { return arrived_.WaitFor(30s); }

  std::vector<Seen> Requests() {
    // Hands out a copy made under the lock, so the test can go through it while further requests
    // come in.
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // The request is recorded before the handler waits or answers, so a client that has its reply
  // can count on finding the request in Requests().
  void Handle(httpd::ResponseWriter& w, httpd::Request& r) {
    Seen s;
    s.Method = r.Method;
    s.Target = r.Target;
    s.HasAuthorization = r.Header.Has("Authorization");
    s.Authorization = std::string(r.Header.Get("Authorization"));
    s.ContentType = std::string(r.Header.Get("Content-Type"));
    // When the body can't be read, Body stays empty and the request is recorded all the same.
    if (auto body = r.ReadBody(1 << 20)) s.Body = *body;
    // What a target without an entry in answers_ gets.
    library::Answer a{404, "404 page not found\n"};
    bool hold = false;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
      // A proxied request carries the whole address as its target.
      for (const auto& [target, answer] : answers_) {
        if (r.Target == target || base::HasSuffix(r.Target, target)) a = answer;
      }
      // Unlike the answers, the hold needs the exact target. An empty held_ holds nothing.
      hold = !held_.empty() && r.Target == held_;
    }
    // This waits after the lock is gone: Answer, Hold and Requests take the same mutex and would
    // block the test for as long as the request is held. The notice goes out first, so that
    // WaitHeld can return during the wait.
    if (hold) {
      arrived_.Notify();
      release_.Wait(r.Stop());
    }
    w.WriteHeader(a.Status);
    (void)w.Write(a.Body);
  }

  std::mutex mu_;
  std::map<std::string, library::Answer> answers_;
  std::string held_;
  std::vector<Seen> seen_;
  base::Notifier arrived_;
  base::Notifier release_;
  base::TcpListener listener_;
  httpd::Server srv_;
  // Declared last, so it is destroyed first, before anything the handler touches.
  std::jthread serving_;
};

// Builds a catalogue body with one entry per id, each holding a single guitarist: ids "one" and
// "two" give the bands "one band" and "two band". The keys "extra" and "unknown" are there to be
// passed over when the client reads it. Without ids, "entries" is an empty array.
std::string Catalogue(std::string version, std::vector<std::string> ids) {
  base::Json j = base::Json::object();
  j["version"] = version;
  j["entries"] = base::Json::array();
  for (const auto& id : ids) {
    base::Json member = base::Json::object();
    member["name"] = "A";
    member["plays"] = base::Json::array({"guitar"});
    base::Json e = base::Json::object();
    e["id"] = id;
    e["band"] = id + " band";
    e["members"] = base::Json::array({member});
    e["extra"] = true;
    j["entries"].push_back(e);
  }
  j["unknown"] = 1;
  return j.dump();
}

// What Run logged, one "LEVEL msg key=value..." a line.
struct Logs {
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned function holds a pointer to this object, so the Logs must outlive the Run that
  // uses it. Tests with a thread declare Logs before the jthread, which is then joined first. The
  // line is put together before the lock, which covers only the append.
  LogFunc Func() {
    return [this](base::Level l, std::string_view msg, std::span<const base::Attr> attrs) {
      std::string line = std::string(base::LevelName(l)) + " " + std::string(msg);
      for (const auto& a : attrs) line += " " + std::string(a.key) + "=" + a.value.Text();
      std::lock_guard lock(mu);
      lines.push_back(std::move(line));
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer that ends in a zero
    // byte, as data() of a std::string is. Neither of the two files exists yet when a test begins.
    std::string tmpl = (fs::temp_directory_path() / "cloud-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    cache_ = dir_ + "/library.json";
    subs_ = dir_ + "/library-submissions.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Clients made in one test share the same two files, so a later one starts from what an earlier
  // one left there. The client gets a pointer to the fixture's clock and must not be used after
  // the test.
  std::shared_ptr<Cloud> Make(const std::string& base, const std::string& key = "k") {
    auto c = NewCloud(base, key, cache_, subs_);
    EXPECT_TRUE(c) << c.error().Message();
    (*c)->clock = &clock_;
    return *c;
  }

  // An address where nothing listens.
  static std::string DeadBase() {
    // Listening for a moment yields a port that was free just now; once the listener is gone, a
    // connection to it finds nobody.
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    std::string at = l->LocalEndpoint().String();
    return "http://" + at;  // closed when l goes
  }

  // Carries what Submit insists on, a band name and members. The ID stays empty.
  static Submission Trio() {
    Submission s;
    s.Entry.Band = "Trio";
    s.Entry.Members = {Member{"G", {"guitar", "lead-vocal"}}, Member{"B", {"bass"}}, Member{"D", {"drums"}}};
    s.Note = "please";
    s.By = "me";
    return s;
  }

  std::string dir_;
  std::string cache_;
  std::string subs_;
  base::FakeClock clock_{base::Time::FromUnix(1772701620)};  // 2026-03-05T09:07:00Z
};

TEST_F(CloudTest, SyncReplacesTheCatalogueAndKeepsTheBody) {
  FakeService svc;
  const std::string body = Catalogue("v7", {"one", "two"});
  svc.Answer("/api/library/all", {200, body});
  // Both extra slashes must be gone from Base, as the next line checks.
  auto c = Make(svc.Base() + "//");
  EXPECT_EQ(c->Base, svc.Base());
  EXPECT_EQ(c->Source(), "built-in catalog (not synced from tovanel.app yet)");
  EXPECT_EQ(c->List()->size(), Catalog().Entries.size());

  // A base::Error converts to true when it holds a failure, so ASSERT_FALSE asks for success.
  ASSERT_FALSE(c->Sync(std::stop_token()));
  auto list = c->List();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Entry.ID, "one");
  EXPECT_EQ(c->Get("two")->Band, "two band");
  EXPECT_EQ(c->Source(), "tovanel.app (2 lineups, synced " + clock_.Now().Local().Format("2 Jan 15:04") + ")");
  // The cache must hold the bytes as they were sent, including the keys the client has no use for,
  // and not a fresh dump of what it parsed.
  EXPECT_EQ(*base::ReadFile(cache_), body);
  struct stat st {};
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  // The mask removes the file type from st_mode. What remains must be read and write for the
  // owner, read for the group and nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  // Make passed the key "k", yet fetching the catalogue must not send it.
  EXPECT_FALSE(reqs[0].HasAuthorization);
}

TEST_F(CloudTest, FailedSyncsKeepTheCatalogue) {
  FakeService svc;
  struct Case {
    library::Answer answer;
    // 0 leaves MaxBody as NewCloud set it.
    size_t max_body;
    std::string want_prefix;
  };
  // An empty list and a missing one are both refused, or a sync could wipe the catalogue. The last
  // body is sound and fails only because three entries don't fit into 64 bytes.
  const Case cases[] = {
      {{500, "oops"}, 0, "the library answered 500 Internal Server Error"},
      {{200, R"({"version":"v8","entries":[]})"}, 0, "the library came back empty: keeping the one here"},
      {{200, R"({"version":"v8"})"}, 0, "the library came back empty: keeping the one here"},
      {{200, "<html>garbage"}, 0, "the library sent something unreadable: "},
      {{200, R"({"entries":{"no":"list"}})"}, 0, "the library sent something unreadable: "},
      {{200, Catalogue("big", {"a", "b", "c"})}, 64, "the library sent something unreadable: "},
  };
  for (const auto& c : cases) {
    svc.Answer("/api/library/all", c.answer);
    auto cloud = Make(svc.Base());
    if (c.max_body != 0) cloud->MaxBody = c.max_body;
    base::Error err = cloud->Sync(std::stop_token());
    ASSERT_TRUE(err) << c.want_prefix;
    EXPECT_EQ(err.Message().rfind(c.want_prefix, 0), 0u) << err.Message();
    // A prefix that ends in a space is followed by details the test doesn't fix; the other
    // messages must match in full.
    if (c.want_prefix.back() != ' ') {
      EXPECT_EQ(err.Message(), c.want_prefix);
    }
    EXPECT_EQ(cloud->List()->size(), Catalog().Entries.size());
    EXPECT_EQ(cloud->Source(), "built-in catalog (not synced from tovanel.app yet)");
    // A refused body must not reach the disk, where the next start, here the next round of the
    // loop, would pick it up.
    EXPECT_FALSE(fs::exists(cache_));
  }

  // A login in the address never shows in the error.
  auto down = Make("http://user:pw-secret@" + DeadBase().substr(7));
  base::Error err = down->Sync(std::stop_token());
  EXPECT_EQ(err.Message().rfind("couldn't reach the library: ", 0), 0u) << err.Message();
  EXPECT_EQ(err.Message().find("pw-secret"), std::string::npos) << err.Message();

  // An address that forms no request is its own error.
  auto bad = Make("not an address");
  err = bad->Sync(std::stop_token());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("couldn't reach"), std::string::npos) << err.Message();
}

TEST_F(CloudTest, TheCacheCarriesOverAStartWithoutNetwork) {
  ASSERT_FALSE(base::WriteFileAtomic(cache_, Catalogue("v3", {"cached"}), 0640));
  const base::Time then = base::Time::FromUnix(1772701620);
  // Source is expected to give the cache file's modification time as the time of the sync, so it
  // is set to a known value. utimensat takes the access time first, then the modification time,
  // each in seconds and nanoseconds.
  timespec times[2] = {{then.Unix(), 0}, {then.Unix(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cache_.c_str(), times, 0), 0);
  auto c = Make(DeadBase());
  ASSERT_EQ(c->List()->size(), 1u);
  EXPECT_EQ(c->Get("cached")->Band, "cached band");
  EXPECT_EQ(c->Source(), "tovanel.app (1 lineups, synced " + then.Local().Format("2 Jan 15:04") + ")");
  // The sync has to fail, as nothing listens there, and the cached list has to survive it.
  EXPECT_TRUE(c->Sync(std::stop_token()));
  EXPECT_EQ(c->List()->size(), 1u);

  // Broken JSON, a catalogue without entries and an empty file each count as no cache at all, so
  // the client starts with the built-in catalogue.
  for (std::string damaged : {std::string("{"), Catalogue("v4", {}), std::string()}) {
    ASSERT_FALSE(base::WriteFileAtomic(cache_, damaged, 0640));
    auto fresh = Make(DeadBase());
    EXPECT_EQ(fresh->List()->size(), Catalog().Entries.size());
    EXPECT_EQ(fresh->Source(), "built-in catalog (not synced from tovanel.app yet)");
  }
}

TEST_F(CloudTest, SubmissionsGoToTheService) {
  FakeService svc;
  // The body isn't JSON: the status alone must settle that the submission was accepted.
  svc.Answer("/api/library/submit", {200, "whatever"});
  auto c = Make(svc.Base(), "secret-key");
  auto r = c->Submit(Trio());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status, "waiting for review");
  auto reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Target, "/api/library/submit");
  EXPECT_EQ(reqs[0].ContentType, "application/json");
  EXPECT_EQ(reqs[0].Authorization, "Bearer secret-key");
  auto body = base::ParseJSON(reqs[0].Body);
  ASSERT_TRUE(body);
  // Only the note and the entry travel. By, which Trio sets to "me", must not be sent.
  ASSERT_EQ(body->size(), 2u);
  EXPECT_EQ((*body)["note"], "please");
  EXPECT_EQ((*body)["entry"]["band"], "Trio");

  // The token callback wins over the key, even with an empty token; an
  // error falls back to the key.
  c->Auth = [](std::stop_token) -> base::Result<std::string> { return std::string(); };
  ASSERT_TRUE(c->Submit(Trio()));
  c->Auth = [](std::stop_token) -> base::Result<std::string> { return std::unexpected(base::NewError("x")); };
  ASSERT_TRUE(c->Submit(Trio()));
  reqs = svc.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // An empty token means no header at all, not a "Bearer " with nothing behind it.
  EXPECT_FALSE(reqs[1].HasAuthorization);
  EXPECT_EQ(reqs[2].Authorization, "Bearer secret-key");
  // Accepted submissions are kept in the local list too, one for each of the three calls.
  EXPECT_EQ(c->Submissions()->size(), 3u);
}

TEST_F(CloudTest, ASubmissionWhileTheServiceIsDownStaysHere) {
  FakeService svc;
  svc.Answer("/api/library/submit", {503, "busy"});
  struct Case {
    std::string base;
    std::string want_why;  // "" = only the frame is known
  };
  const Case cases[] = {
      {DeadBase(), ""},
      {svc.Base(), "the library answered 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    auto cloud = Make(c.base);
    auto r = cloud->Submit(Trio());
    ASSERT_TRUE(r) << r.error().Message();
    const std::string frame = "kept here: couldn't send it to tovanel.app (";
    EXPECT_EQ(r->Status.rfind(frame, 0), 0u) << r->Status;
    EXPECT_EQ(r->Status.back(), ')');
    if (!c.want_why.empty()) {
      EXPECT_EQ(r->Status, frame + c.want_why + ")");
    }
    auto kept = cloud->Submissions();
    ASSERT_TRUE(kept);
    // Both rounds write to the same file, so the newest record is the last one. The reason for the
    // failure must be stored with it and not only returned to the caller.
    EXPECT_EQ(kept->back().ID, r->ID);
    EXPECT_EQ(kept->back().Status, r->Status);
  }

  // A local failure is the only error.
  auto cloud = Make(svc.Base());
  Submission empty;
  EXPECT_EQ(cloud->Submit(empty).error().Message(), "a submission needs a band name and its members");
}

// The key never crosses plain http to another machine. The fake service
// stands in as the outbound proxy, so a request that went anyway would
// reach it instead of leaving this machine.
TEST_F(CloudTest, TheKeyStaysOffPlainHTTP) {
  FakeService proxy;
  auto proxies = std::make_shared<proxyenv::Proxies>();
  ASSERT_FALSE(proxies->Configure({proxy.HostPort(), "", ""}));
  auto c = Make("http://library.example.org");
  c->Proxies = proxies;
  EXPECT_EQ(c->KeyWithheld(), "cloud.key goes only over https or to this machine");
  auto r = c->Submit(Trio());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status,
            "kept here: couldn't send it to tovanel.app (cloud.key goes only over https or to this machine)");
  EXPECT_EQ(c->Submissions()->back().Status, r->Status);
  EXPECT_TRUE(proxy.Requests().empty());

  // Without a key nothing secret travels, so the line-up goes.
  auto keyless = Make("http://library.example.org", "");
  keyless->Proxies = proxies;
  // The proxy has no answer set and replies 404, yet Submit still returns a record. That the
  // line-up was sent shows only in the count below.
  EXPECT_TRUE(keyless->Submit(Trio()));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_FALSE(proxy.Requests()[0].HasAuthorization);

  EXPECT_EQ(Make("https://library.example.org")->KeyWithheld(), "");
  EXPECT_EQ(Make("http://127.0.0.2:9")->KeyWithheld(), "");
  EXPECT_EQ(Make("http://localhost:9")->KeyWithheld(), "");
  EXPECT_EQ(Make("http://[::1]:9")->KeyWithheld(), "");

  // Run warns once, before its first sync.
  Logs logs;
  std::stop_source stopped;
  // With the token stopped beforehand, Run can be called on the test's own thread: it gives its
  // warning and returns.
  stopped.request_stop();
  c->Run(stopped.get_token(), logs.Func());
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{"WARN talent library: submissions stay here reason=cloud.key goes "
                                                   "only over https or to this machine"});
  Logs quiet;
  keyless->Run(stopped.get_token(), quiet.Func());  // no key, nothing to warn about
  EXPECT_TRUE(quiet.Lines().empty());
  // An empty LogFunc must not be called.
  keyless->Run(stopped.get_token(), nullptr);
}

TEST_F(CloudTest, RunSyncsDailyAndLogs) {
  FakeService svc;
  svc.Answer("/api/library/all", {200, Catalogue("v9", {"a", "b", "c"})});
  auto c = Make(svc.Base());
  Logs logs;
  std::jthread run([&](std::stop_token st) { c->Run(st, logs.Func()); });
  // Returns once Run waits on the fake clock. The first sync and its log line are done by then, so
  // the check below doesn't race with them.
  ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(kSyncEvery));
  EXPECT_EQ(logs.Lines(), std::vector<std::string>{"INFO talent library: synced from the cloud lineups=3 version=v9"});

  // The new answer has to be set before the clock moves, or the second sync could still get v9.
  svc.Answer("/api/library/all", {200, R"({"version":"v10","entries":[]})"});
  clock_.Advance(kSyncEvery);
  ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(kSyncEvery));
  EXPECT_EQ(logs.Lines().size(), 2u);
  EXPECT_EQ(logs.Lines().back(),
            "INFO talent library: sync failed, keeping what's here error=the library came back empty: keeping the "
            "one here");
  EXPECT_EQ(c->List()->size(), 3u);
  run.request_stop();
  // After the join Run can send nothing more, so the count of two is final.
  run.join();
  EXPECT_EQ(svc.Requests().size(), 2u);
}

TEST_F(CloudTest, AStopDuringASyncLogsNothing) {
  FakeService svc;
  svc.Answer("/api/library/all", {200, Catalogue("v1", {"a"})});
  // Set before Run starts, because the first sync goes out at once.
  svc.Hold("/api/library/all");
  auto c = Make(svc.Base());
  Logs logs;
  std::jthread run([&](std::stop_token st) { c->Run(st, logs.Func()); });
  // From here on the client is in the middle of its request, so the stop hits the sync itself and
  // not the wait between two syncs.
  ASSERT_TRUE(svc.WaitHeld());
  run.request_stop();
  run.join();  // the stop cut the request short
  svc.Release();
  EXPECT_TRUE(logs.Lines().empty());
  // The held answer was a good catalogue, but a sync that was cut short must not bring it in.
  EXPECT_EQ(c->List()->size(), Catalog().Entries.size());
}

}  // namespace
}  // namespace tovanel::library
