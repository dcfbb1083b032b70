/*
 * Runs the supervisor against a shell script that plays the tunnel client and checks what it logs,
 * what status it reports and which processes it leaves behind. A test prepares the script's files,
 * starts Serve on a second thread, hands over a host name and token with Set, then waits for a log
 * line before it looks at anything. The script and the test share one temporary folder: the script
 * records its starts there and reads its orders from it. The teardown stops Serve and checks that
 * no recorded process is still alive. The last two tests need no child process: they cover the
 * status's JSON and the text and environment helpers.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/testkit/waiters.h"
#include "internal/tunnel/tunnel.h"
#include "internal/tunnel/tunnel_test.h"

namespace tovanel::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Long enough, with its eyJ start, for the redaction to take it for a token; the short tokens in
// the other tests are not of that shape.
constexpr std::string_view kToken = "eyJhIjoiMTIzNDU2Nzg5MCIsInQiOiJhYmNkZWZnaGlqIn0";
constexpr std::string_view kDown = "tunnel: down: phones connect through cloud.tovanel.app until it's back";

// A stand-in for the tunnel client. Each start appends its process id to
// "starts", writes its arguments to "args" and the number of TUNNEL_
// variables it got to "tunnel-vars", says whether it has a token (never the
// token), prints "lines", then follows "mode": "exit N" ends with status N,
// "more" prints what the test writes into the pipe "more" and then waits,
// "big" writes a 3 MB line and more and ends, "ignore" ignores TERM, and
// and anything else waits until it is stopped.
class Stub {
 public:
  // The script calls its tools by full path because some tests point PATH at an empty folder. Its
  // exec lets sleep take over the shell's process id, so the id in "starts" is also the one that
  // gets signalled and checked later. An ignored TERM stays ignored across exec, which is what
  // "ignore" relies on.
  Stub() {
    const std::string d = dir.Path();
    testing::WriteFile(dir / "cloudflared",
                       "#!/bin/sh\n"
                       "echo $$ >> " + d + "/starts\n"
                       "echo \"$*\" > " + d + "/args\n"
                       "/usr/bin/env | /usr/bin/grep -c '^TUNNEL_' > " + d + "/tunnel-vars\n"
                       "if [ -n \"$TUNNEL_TOKEN\" ]; then echo 'token: set'; else echo 'token: unset'; fi\n"
                       "[ -f " + d + "/lines ] && /usr/bin/cat " + d + "/lines\n"
                       "mode=$(/usr/bin/cat " + d + "/mode 2>/dev/null)\n"
                       "case \"$mode\" in\n"
                       "  exit*) exit ${mode#exit } ;;\n"
                       "  more) /usr/bin/cat " + d + "/more; echo ready; exec /usr/bin/sleep 1000 ;;\n"
                       "  big) /usr/bin/head -c 3000000 /dev/zero | /usr/bin/tr '\\0' a; echo; echo after;"
                       " /usr/bin/head -c 3000000 /dev/zero; exit 0 ;;\n"
                       "  ignore) trap '' TERM; echo ready; exec /usr/bin/sleep 1000 ;;\n"
                       "  *) echo ready; exec /usr/bin/sleep 1000 ;;\n"
                       "esac\n",
                       0755);
  }
  std::string Path() const { return dir / "cloudflared"; }
  // The script reads the mode once per start, so a change here affects the next start and not a
  // client that has already read it.
  void Mode(const std::string& m) { testing::WriteFile(dir / "mode", m, 0600); }
  void Lines(const std::string& l) { testing::WriteFile(dir / "lines", l, 0600); }
  // Oldest start first, so back() is the latest client. Only lines ended by a newline count:
  // "12\n15\n" gives 12 and 15, and a half-written last line is left out.
  std::vector<pid_t> Starts() const {
    std::vector<pid_t> out;
    std::string text = testing::ReadAll(dir / "starts");
    for (size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) {
      out.push_back(static_cast<pid_t>(std::stol(text.substr(s, e - s))));
    }
    return out;
  }
  std::string File(const std::string& name) const { return testing::ReadAll(dir / name); }
  std::string Dir() const { return dir.Path(); }

  TempDir dir;
};

// Signal 0 only asks whether the process exists. A child that has ended but was not yet waited for
// still counts as alive, so a false answer for a child of the supervisor also shows that it was
// reaped.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class SupervisorTest : public ::testing::Test {
 protected:
  // Waits of 10 to 40 ms let the tests that use the real clock see a restart without a long delay.
  void SetUp() override {
    sup.Binary = stub.Path();
    sup.Dir = data.Path();
    sup.Log = logs.Logger();
    sup.MinWait = 10ms;
    sup.MaxWait = 40ms;
  }
  void Start() {
    serving = std::jthread([this](std::stop_token st) { (void)sup.Serve(st); });
  }
  // Once the join returns, Serve has ended and no further client can start, so the status and the
  // list of starts are final.
  void Stop() {
    serving.request_stop();
    serving.join();
  }
  // A test may already have called Stop, and joining a thread twice throws, hence the check. The
  // process ids are looked at only after Serve has ended.
  void TearDown() override {
    if (serving.joinable()) Stop();
    for (pid_t pid : stub.Starts()) EXPECT_FALSE(Alive(pid)) << pid;
  }

  Stub stub;
  TempDir data;
  testkit::LogWaiter logs;
  // Something for the supervisor to strip: were it passed on, the client would count two TUNNEL_
  // variables instead of one.
  ScopedEnv inherited{"TUNNEL_LOGLEVEL", "debug"};
  base::FakeClock clock;  // for the tests that move time themselves
  Supervisor sup;
  // Declared last and so destroyed first: the thread is stopped and joined while the supervisor,
  // clock and log it uses still exist.
  std::jthread serving;
};

TEST_F(SupervisorTest, RunsWithTheTokenAloneAndCountsConnections) {
  stub.Mode("more");
  // The pipe must exist before the client starts. Its cat then blocks there, which keeps the
  // client running until the test sends one more line.
  ASSERT_EQ(::mkfifo((stub.Dir() + "/more").c_str(), 0600), 0);
  // Indexes 0 to 3 register, then 0, 1 and 2 go, each by a different message, which leaves one
  // connection. The line for index 3 ends in \r\n to show that the carriage return is part of
  // neither the index nor the logged text.
  stub.Lines(
      "2026-12-17T09:00:00Z INF Registered tunnel connection connIndex=0 location=ams01\n"
      "2026-12-17T09:00:00Z INF Registered tunnel connection connIndex=1\n"
      "2026-12-17T09:00:00Z INF Registered tunnel connection connIndex=2\n"
      "2026-12-17T09:00:00Z INF Registered tunnel connection connIndex=3\r\n"
      "2026-12-17T09:00:01Z WRN token " + std::string(kToken) + " in a line\n"
      "2026-12-17T09:00:02Z INF Unregistered tunnel connection connIndex=0\n"
      "2026-12-17T09:00:02Z ERR Connection terminated error=x connIndex=1\n"
      "2026-12-17T09:00:02Z ERR Lost connection with the edge connIndex=2\n");
  Start();
  sup.Set("rig.example.net", std::string(kToken));
  ASSERT_TRUE(logs.WaitFor("Lost connection with the edge connIndex=2"));

  tunnel::Status s = sup.Status();
  EXPECT_TRUE(s.Enabled);
  EXPECT_TRUE(s.Up);
  EXPECT_EQ(s.Connections, 1);
  EXPECT_FALSE(s.Since.IsZero());
  EXPECT_EQ(s.Binary, stub.Path());
  EXPECT_EQ(s.Hostname, "rig.example.net");
  EXPECT_FALSE(s.Missing);
  EXPECT_EQ(sup.URL(), "https://rig.example.net");
  // Only the first of the four registrations brings the tunnel up; the others just raise the
  // count.
  EXPECT_EQ(logs.Count("tunnel: up"), 1u);
  EXPECT_EQ(logs.Count(kDown), 0u);

  EXPECT_EQ(stub.File("args"), "tunnel --no-autoupdate --loglevel info run\n");
  EXPECT_EQ(stub.File("tunnel-vars"), "1\n");
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("cloudflared: token: set"));
  EXPECT_THAT(text, HasSubstr("msg=\"tunnel: up\" url=https://rig.example.net"));
  // The client's own level picks the log level: WRN becomes WARN, while INF lines go to DEBUG.
  EXPECT_THAT(text, HasSubstr("level=WARN msg=\"cloudflared: 2026-12-17T09:00:01Z WRN token [token] in a line\""));
  EXPECT_THAT(text, HasSubstr("level=DEBUG msg=\"cloudflared: 2026-12-17T09:00:00Z INF Registered tunnel connection connIndex=3\""));
  EXPECT_THAT(text, Not(HasSubstr(std::string(kToken))));

  // The last connection goes.
  {
    // Opening for writing blocks until the script's cat has the pipe open for reading, so the line
    // can't be written too early.
    int fd = ::open((stub.Dir() + "/more").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string line = "2026-12-17T09:00:03Z ERR Serve tunnel error connIndex=3\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }
  ASSERT_TRUE(logs.WaitFor(kDown));
  s = sup.Status();
  EXPECT_FALSE(s.Up);
  EXPECT_EQ(s.Connections, 0);
  EXPECT_TRUE(s.Since.IsZero());
  EXPECT_EQ(sup.URL(), "");
  // Losing the last connection marks the tunnel down but doesn't restart the program, which may
  // connect again by itself.
  EXPECT_EQ(stub.Starts().size(), 1u);
}

TEST_F(SupervisorTest, NewValuesRestartAtOnceAndAnEmptyTokenStops) {
  stub.Lines("INF Registered tunnel connection\n");
  Start();
  EXPECT_EQ(sup.URL(), "");
  sup.Set("a.example.net", "token-1");
  ASSERT_TRUE(logs.WaitFor("cloudflared: ready"));
  EXPECT_EQ(sup.Status().Connections, 1);  // an index of empty text

  // The same values change nothing.
  sup.Set("a.example.net", "token-1");
  // A new token: TERM, no restart counted, a new client at once.
  sup.Set("a.example.net", "token-2");
  ASSERT_TRUE(logs.WaitFor("cloudflared: ready", 2));
  // Two starts for three calls of Set: the repeated values started nothing.
  ASSERT_EQ(stub.Starts().size(), 2u);
  EXPECT_FALSE(Alive(stub.Starts()[0]));
  tunnel::Status s = sup.Status();
  EXPECT_EQ(s.Restarts, 0);
  EXPECT_TRUE(s.Up);
  EXPECT_EQ(logs.Count("restarting"), 0u);

  // A recheck restarts too, uncounted.
  sup.Recheck();
  ASSERT_TRUE(logs.WaitFor("cloudflared: ready", 3));
  EXPECT_EQ(sup.Status().Restarts, 0);

  // No token: stopped, and nothing starts.
  sup.Set("a.example.net", "");
  Stop();
  s = sup.Status();
  EXPECT_FALSE(s.Up);
  EXPECT_EQ(s.Connections, 0);
  EXPECT_EQ(stub.Starts().size(), 3u);
  EXPECT_EQ(logs.Count("tunnel: cloudflared started"), 3u);
}

TEST_F(SupervisorTest, AClientThatIgnoresTermIsKilled) {
  stub.Mode("ignore");
  Start();
  sup.Set("a.example.net", "t");
  // The script prints "ready" after its trap is set, so the TERM sent below can't arrive before it
  // is ignored.
  ASSERT_TRUE(logs.WaitFor("cloudflared: ready"));
  const pid_t pid = stub.Starts().back();
  sup.Set("a.example.net", "");
  // Five seconds after TERM it is killed; the supervisor then waits for a
  // token again.
  Stop();
  EXPECT_FALSE(Alive(pid));
  EXPECT_EQ(sup.Status().Restarts, 0);
}

TEST_F(SupervisorTest, AnOverlongLineNeverBlocksTheClient) {
  // The first line is 3,000,000 characters long, far more than a pipe holds, so the client can
  // only end if the reader goes on emptying the pipe after it gives up on the line.
  stub.Mode("big");
  Start();
  sup.Set("a.example.net", "t");
  // The client wrote 6 MB in all and ended: its pipe was drained.
  ASSERT_TRUE(logs.WaitFor("tunnel: cloudflared stopped, restarting"));
  EXPECT_EQ(logs.Count("cloudflared: after"), 0u);
  EXPECT_EQ(logs.Count("the rest of its output is not logged"), 1u);
}

TEST_F(SupervisorTest, AStartThatFailsCountsAsAStop) {
  // Without a run bit the file can't be executed. A configured path isn't checked for that bit
  // when it is looked up, so the failure comes from the start itself.
  testing::WriteFile(stub.Dir() + "/not-runnable", "#!/bin/sh\n", 0644);
  sup.Binary = stub.Dir() + "/not-runnable";
  Start();
  sup.Set("a.example.net", "t");
  ASSERT_TRUE(logs.WaitFor("restarting"));
  tunnel::Status s = sup.Status();
  // At least one, because with waits this short more starts may have failed before the status is
  // read.
  EXPECT_GE(s.Restarts, 1);
  EXPECT_EQ(s.Error, "cloudflared stopped: fork/exec " + sup.Binary + ": permission denied");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"tunnel: cloudflared stopped: fork/exec"));
}

TEST_F(SupervisorTest, MissingProgramAndRecheck) {
  TempDir empty;
  // Keeps a cloudflared installed on the test machine from being found along PATH.
  ScopedEnv path("PATH", empty.Path());
  sup.Binary = "";
  sup.MaxWait = 1h;  // one warning until the recheck
  Start();
  sup.Set("a.example.net", "t");
  ASSERT_TRUE(logs.WaitFor("tunnel: " + MissingText()));
  tunnel::Status s = sup.Status();
  EXPECT_TRUE(s.Missing);
  EXPECT_EQ(s.Error, MissingText());
  EXPECT_EQ(s.Binary, "");
  EXPECT_EQ(MissingText(),
            "cloudflared isn't installed, so the rig's own address can't start: phones keep connecting through "
            "cloud.tovanel.app meanwhile");

  // A download finished: the program is in the data folder with its digest.
  std::filesystem::copy_file(stub.Path(), Downloaded(data.Path()));
  // A program in the data folder is considered only with its digest file beside it, so the copy
  // alone would still count as missing.
  ASSERT_FALSE(RecordDigest(Downloaded(data.Path())));
  sup.Recheck();
  ASSERT_TRUE(logs.WaitFor("cloudflared: ready"));
  s = sup.Status();
  EXPECT_FALSE(s.Missing);
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Binary, Downloaded(data.Path()));
  EXPECT_EQ(logs.Count("tunnel: " + MissingText()), 1u);
}

TEST_F(SupervisorTest, AChangedDownloadIsRefused) {
  TempDir empty;
  ScopedEnv path("PATH", empty.Path());
  sup.Binary = "";
  std::filesystem::copy_file(stub.Path(), Downloaded(data.Path()));
  ASSERT_FALSE(RecordDigest(Downloaded(data.Path())));
  // The new content is still a runnable script in the same place, so only the checksum can keep it
  // from starting.
  testing::WriteFile(Downloaded(data.Path()), "#!/bin/sh\necho changed\nexec /usr/bin/sleep 1000\n", 0755);
  Start();
  sup.Set("a.example.net", "t");
  ASSERT_TRUE(logs.WaitFor("doesn't match its recorded checksum"));
  EXPECT_EQ(logs.Count("tunnel: cloudflared started"), 0u);
  EXPECT_EQ(sup.Status().Error, MissingText());
}

// The waits between restarts, on a clock the test moves.
TEST_F(SupervisorTest, BackOffDoublesUpToTheLongestAndALongRunResetsIt) {
  sup.clock = &clock;
  // Zero selects the defaults, 1 s and 60 s, in place of the short waits from SetUp.
  sup.MinWait = {};
  sup.MaxWait = {};
  stub.Mode("exit 1");
  Start();
  sup.Set("a.example.net", "t");
  // Each wait doubles the one before; after 32 s the next would be 64 s and is cut to 60 s,
  // printed as 1m0s.
  const std::pair<const char*, base::Duration> waits[] = {{"in=1s\n", 1s},   {"in=2s\n", 2s},   {"in=4s\n", 4s},
                                                          {"in=8s\n", 8s},   {"in=16s\n", 16s}, {"in=32s\n", 32s},
                                                          {"in=1m0s\n", 60s}};
  for (const auto& [text, d] : waits) {
    ASSERT_TRUE(logs.WaitFor(text)) << text;
    // The clock may move only once the supervisor is waiting on it. Moved earlier, the time would
    // pass before the wait began and the wait would never end.
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(d));
    clock.Advance(d);
  }
  ASSERT_TRUE(logs.WaitFor("in=1m0s\n", 2));
  tunnel::Status s = sup.Status();
  // Seven stops were followed by the waits in the table; the eighth is the one that logged 1m0s a
  // second time.
  EXPECT_EQ(s.Restarts, 8);
  EXPECT_EQ(s.Error, "cloudflared stopped: exit status 1");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"tunnel: cloudflared stopped: exit status 1, restarting\" in=2s"));

  // A run of 90 s before it stops: the next wait is the shortest again.
  stub.Mode("more");
  ASSERT_EQ(::mkfifo((stub.Dir() + "/more").c_str(), 0600), 0);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(60s));
  clock.Advance(60s);
  // The stub blocks on its pipe until the test has moved the clock on.
  int fd = ::open((stub.Dir() + "/more").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  clock.Advance(90s);
  stub.Mode("exit 1");
  ::close(fd);
  ASSERT_TRUE(logs.WaitFor("cloudflared: ready"));
  // Now it waits in its sleep; end it as a crash would.
  ::kill(stub.Starts().back(), SIGKILL);
  ASSERT_TRUE(logs.WaitFor("cloudflared stopped: signal: killed, restarting\" in=1s\n"));
  // The long run resets the wait but not the count. The clock stands still from here, so no tenth
  // stop can follow.
  EXPECT_EQ(sup.Status().Restarts, 9);
}

TEST(Status, JSON) {
  // Compares the dumped text, which fixes the order of the keys as well as which ones are left out
  // when empty. The flags enabled and up and both counts appear even when false or zero.
  EXPECT_EQ(base::Json(tunnel::Status{}).dump(), R"({"enabled":false,"up":false,"connections":0,"restarts":0})");
  tunnel::Status s;
  s.Enabled = true;
  s.Binary = "/b";
  s.Hostname = "h";
  s.Up = true;
  s.Connections = 2;
  s.Since = base::Time::FromUnix(1765962000);
  s.Restarts = 1;
  s.Error = "e";
  s.Missing = true;
  EXPECT_EQ(base::Json(s).dump(),
            R"({"enabled":true,"binary":"/b","hostname":"h","up":true,"connections":2,"since":"2025-12-17T09:00:00Z",)"
            R"("restarts":1,"error":"e","missing":true})");
}

TEST(Helpers, ConnIndexRedactCleanEnv) {
  EXPECT_EQ(detail::ConnIndex("INF Registered tunnel connection connIndex=12 ip=1.2.3.4"), "12");
  EXPECT_EQ(detail::ConnIndex("INF Registered tunnel connection"), "");
  // The eyJ start alone isn't enough: the short word after it stays as it is.
  EXPECT_EQ(detail::Redact("a eyJ0123456789abcdefghij b eyJshort"), "a [token] b eyJshort");
  ScopedEnv a("TUNNEL_TOKEN", "old");
  ScopedEnv b("TUNNEL_ORIGIN_CERT", "/x");
  // The prefix is matched by case, so a lower-case name passes through to the client.
  ScopedEnv c("tunnel_lower", "kept");
  auto env = detail::CleanEnv();
  for (const auto& e : env) EXPECT_FALSE(base::HasPrefix(e, "TUNNEL_")) << e;
  EXPECT_NE(std::find(env.begin(), env.end(), "tunnel_lower=kept"), env.end());
}

}  // namespace
}  // namespace tovanel::tunnel
