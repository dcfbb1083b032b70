/*
 * Checks the report's path from log tail to posted request. The first tests pin how
 * base::RecentLog trims its text, which BuildFrom relies on, then how Clean cuts and scrubs. The
 * Send tests run against a FakeCloud that records requests, so they can check both the returned
 * error and what was posted, or that nothing was.
 */
#include "internal/betareport/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "internal/base/json.h"
#include "internal/telemetry/fakecloud_test.h"

namespace tovanel::betareport {
namespace {

using telemetry::testing::FakeCloud;
using telemetry::testing::Reply;

// The limit goes on the client, apart from the one Send passes to Post, so a test can wait for
// less than Send would.
telemetry::HTTPClient Within(base::Duration d) {
  telemetry::HTTPClient h;
  h.Timeout = d;
  return h;
}

TEST(Recent, TailAndCut) {
  base::RecentLog empty(64);
  EXPECT_EQ(empty.Tail(300), "");

  base::RecentLog ten(4096);
  for (int i = 0; i < 10; ++i) ten.Write("line " + std::to_string(i) + "\n");
  // The blank lines at the end must not count: ten lines joined by nine breaks remain, with none
  // after the last.
  ten.Write("\n\n");
  std::string all = ten.Tail(300);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 9);
  EXPECT_TRUE(all.starts_with("line 0\n"));
  EXPECT_EQ(ten.Tail(2), "line 8\nline 9");

  // One write over the bound without a line break after the cut point.
  base::RecentLog big(base::RecentLog::kProcessBound);
  std::string huge(base::RecentLog::kProcessBound + 100, 'x');
  // This break is among the first 100 bytes, which are dropped. With no break left to cut at, the
  // log keeps the full bound, and the final 'y' shows that the end survived.
  huge[10] = '\n';
  huge[huge.size() - 1] = 'y';
  big.Write(huge);
  EXPECT_EQ(big.Size(), base::RecentLog::kProcessBound);
  EXPECT_EQ(big.Contents(), huge.substr(100));

  // A write that crosses the bound in the middle of a line drops that line.
  base::RecentLog mid(20);
  mid.Write("aaaaaaaaaa\nbbbbbbbbb\n");  // 21 bytes: the cut is inside "aaa..."
  EXPECT_EQ(mid.Contents(), "bbbbbbbbb\n");
}

TEST(Clean, NoteAndLog) {
  Report r;
  std::string note;
  // Each "é" is two bytes, so 2500 of them make 5000 bytes, and the 2000 characters kept make
  // 4000. A byte-based cut, or outer blanks left in place, would give another size.
  for (int i = 0; i < 2500; ++i) note += "é";
  r.Note = "  " + note + "  ";
  std::string log;
  while (log.size() < 40000) log += "a log line of some length, number " + std::to_string(log.size()) + "\n";
  r.Log = log;
  Report c = detail::Clean(r);
  EXPECT_EQ(c.Note.size(), 2000u * 2);
  EXPECT_LE(c.Log.size(), kLogBytes);
  // This holds only because the scrubber finds nothing to replace in these lines; the kept log is
  // then an exact tail of the input.
  EXPECT_TRUE(log.ends_with(c.Log));
  EXPECT_EQ(log[log.size() - c.Log.size() - 1], '\n');  // starts at a whole line
  // A line here is about 40 bytes, so dropping one partial line cannot cost 80. This catches a cut
  // that throws away too much.
  EXPECT_GT(c.Log.size(), kLogBytes - 80);
}

TEST(Build, PreviewIsScrubbedAndUnapproved) {
  base::RecentLog recent;
  recent.Write("time=x level=INFO msg=\"connected\" console=192.168.1.20\n");
  Report r = BuildFrom("my mail is ana@example.org", recent);
  EXPECT_EQ(r.Note, "my mail is <email>");
  // The written line ended in a break, but the tail doesn't.
  EXPECT_EQ(r.Log, "time=x level=INFO msg=\"connected\" console=<ip>");
  EXPECT_FALSE(r.Consent);
  EXPECT_FALSE(r.Version.empty());
  EXPECT_NE(r.OS.find(' '), std::string::npos);
  // Nine characters cover the opening brace, the key and the value's opening quote, so this pins
  // "note" as the first key.
  EXPECT_EQ(r.JSON().substr(0, 9), R"({"note":")");
}

// A report that passes each of Send's checks on the report itself. Its log holds an IP address on
// purpose: it has not been through Clean, so a posted "<ip>" proves that Send cleans by itself.
Report Approved(std::string note = "the faders froze") {
  Report r;
  r.Note = std::move(note);
  r.Version = "0.4.8";
  r.OS = "linux amd64";
  r.Log = "a line from 10.0.0.5";
  r.Consent = true;
  return r;
}

TEST(Send, RefusedBeforeAnythingLeaves) {
  FakeCloud cloud;
  telemetry::HTTPClient http = Within(std::chrono::seconds(5));
  struct Case {
    const char* name;
    Report r;
    std::string base;
    std::string token;
    std::string want;
  };
  Report unapproved = Approved();
  unapproved.Consent = false;
  // Each case breaks one condition and meets the others, so the message shows which check refused
  // it. The blank note has text until it is trimmed, so it also shows that the note is tested
  // after cleaning.
  const std::vector<Case> cases = {
      {"no consent", unapproved, cloud.Base(), "tok", "nothing was sent: a report needs your OK first"},
      {"no token", Approved(), cloud.Base(), "", "register this mixer on Tovanel Cloud to send beta reports"},
      {"blank note", Approved("   \t "), cloud.Base(), "tok", "say what went wrong"},
      {"plain http elsewhere", Approved(), "http://cloud.example.org", "tok",
       "nothing was sent: a beta report carries this mixer's Tovanel Cloud sign-in, so it goes only over HTTPS or "
       "to this computer, and http://cloud.example.org is neither"},
  };
  for (const auto& c : cases) {
    base::Error err = Send({}, http, c.base, c.token, c.r);
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
  // The cloud is shared by the cases, so one look at the end covers them all.
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST(Send, Answers) {
  struct Case {
    const char* name;
    Reply reply;
    std::string want;  // "" for success; a prefix otherwise
  };
  const std::vector<Case> cases = {
      {"ok", telemetry::testing::Status(200, "OK", "ignored"), ""},
      {"error text", telemetry::testing::Status(500, "Internal Server Error", R"({"error":"reports are paused"})"),
       "reports are paused"},
      {"not json", telemetry::testing::Status(502, "Bad Gateway", "<html>"), "Tovanel Cloud answered 502 Bad Gateway"},
      {"empty error", telemetry::testing::Status(429, "Too Many Requests", R"({"error":""})"),
       "Tovanel Cloud answered 429 Too Many Requests"},
      {"no answer", telemetry::testing::Silent(), "Tovanel Cloud didn't answer: "},
      {"slow", telemetry::testing::Slow(), "Tovanel Cloud didn't answer: "},
  };
  for (const auto& c : cases) {
    // A new cloud for each case keeps the request count at one and the scripted reply its own.
    FakeCloud cloud;
    cloud.Script({c.reply});
    // A short limit of the test's own makes the silent server end the wait.
    telemetry::HTTPClient http = Within(std::chrono::milliseconds(300));
    // The extra slashes must be trimmed, or the target checked below would not be exactly
    // "/api/beta/report".
    base::Error err = Send({}, http, cloud.Base() + "//", "tok-1", Approved());
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      // Only the start is compared, because the cause after "didn't answer: " depends on how the
      // request failed.
      EXPECT_TRUE(err.Message().starts_with(c.want)) << c.name << ": " << err.Message();
    }
    // Failed cases must have reached the service too. The assert also guards the index on the next
    // line.
    ASSERT_EQ(cloud.Requests().size(), 1u) << c.name;
    auto got = cloud.Requests()[0];
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Target, "/api/beta/report") << c.name;
    EXPECT_EQ(got.Headers["authorization"], "Bearer tok-1");
    EXPECT_EQ(got.Headers["content-type"], "application/json");
    auto j = base::ParseJSON(got.Body);
    ASSERT_TRUE(j) << got.Body;
    EXPECT_EQ((*j)["log"], "a line from <ip>");
    EXPECT_EQ((*j)["consent"], true);
  }
}

TEST(Send, StopEndsTheWait) {
  FakeCloud cloud;
  cloud.Script({telemetry::testing::Silent()});
  std::stop_source stop;
  // Waiting for the request first makes the stop arrive while Send is waiting for an answer, not
  // before it starts. The thread is declared after cloud and stop, so it is joined before either
  // is destroyed.
  std::jthread stopper([&] {
    cloud.WaitRequests(1);
    stop.request_stop();
  });
  // The 60-second client limit is far longer than the test should take, so the stop is what should
  // end the wait. It is reported like any other missing answer.
  base::Error err = Send(stop.get_token(), Within(std::chrono::seconds(60)), cloud.Base(), "t", Approved());
  EXPECT_TRUE(err.Message().starts_with("Tovanel Cloud didn't answer: ")) << err.Message();
}

}  // namespace
}  // namespace tovanel::betareport
