/*
 * Runs the audit log against real files in a temporary folder and compares the written lines byte
 * for byte. The fixture opens a log before each of its tests and closes it afterwards; the tests
 * build messages or sessions, pass them to OSC or WingEdit, and read the file back through Text.
 * One plain test covers the choice of messages without any file. The last tests cover the size
 * limit and the behaviour after a failed open or a close.
 */
#include "internal/audit/audit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::audit {
namespace {

using namespace std::chrono_literals;

using testkit::EP;

// A fixed moment plus an offset. The zone is fixed at one hour, so the "+01:00" in the wanted
// lines doesn't depend on the machine's own zone.
base::Time At(base::Duration after = {}) {
  return base::Time::Date(2026, 1, 31, 20, 15, 2, 0, base::Zone::Fixed(3600)).Add(after);
}

class AuditLog : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    auto l = Open(dir + "/logs/audit.jsonl");
    // If this fails, GoogleTest skips the test body but still runs TearDown, with log null; hence
    // the check there.
    ASSERT_TRUE(l) << l.error().Message();
    log = *l;
  }
  void TearDown() override {
    if (log) {
      EXPECT_FALSE(log->Close());
    }
  }
  // The tests call this while the log is still open, so they also rely on a line being readable in
  // the file as soon as the write returns.
  std::string Text() {
    auto b = base::ReadFile(dir + "/logs/audit.jsonl");
    EXPECT_TRUE(b) << b.error().Message();
    return b ? *b : "";
  }
  // A client's write toward the console, allowed.
  static relay::Message Write() {
    // The base message that tests copy and alter. Size and Hex are filled on purpose: neither may
    // show up in the line of a write.
    relay::Message m;
    m.Time = At();
    m.Listener = "foh/osc";
    m.Session = 3;
    m.Client = EP("10.0.0.5:9000");
    m.Dir = relay::Direction::kUp;
    m.Address = "/main/1/fdr";
    m.Tags = "f";
    m.Args = "0.5";
    m.Size = 20;
    m.Hex = "2f6d61696e";
    m.Allowed = true;
    m.Kind = relay::MessageKind::kWrite;
    m.User = "anna";
    m.Role = "operator";
    m.Rule = "operator";
    return m;
  }
  std::shared_ptr<Log> log;
};

TEST(Audited, WritesOpaqueAndTriggersOnly) {
  using D = relay::Direction;
  using K = relay::MessageKind;
  struct Case {
    D dir;
    K kind;
    bool want;
  };
  // The rows pair the same kind with different directions: a write counts going up but not down or
  // local, while a trigger counts both local and down.
  std::vector<Case> cases = {
      {D::kUp, K::kWrite, true},    {D::kUp, K::kOpaque, true},   {D::kLocal, K::kTrigger, true},
      {D::kDown, K::kTrigger, true}, {D::kUp, K::kQuery, false},   {D::kUp, K::kBulk, false},
      {D::kUp, K::kSubscribe, false}, {D::kDown, K::kWrite, false}, {D::kDown, K::kNone, false},
      {D::kLocal, K::kWrite, false}, {D::kLocal, K::kCache, false}, {D::kDown, K::kEvent, false},
  };
  for (const auto& c : cases) {
    relay::Message m;
    m.Dir = c.dir;
    m.Kind = c.kind;
    EXPECT_EQ(Audited(m), c.want) << relay::DirectionName(c.dir) << " " << relay::KindName(c.kind);
  }
}

TEST_F(AuditLog, OSCLinesWithTheirVerdicts) {
  relay::Message allowed = Write();

  // Args holds the value after clamping and Original the one the client asked for, 0.75 and 0.9
  // here.
  relay::Message clamped = Write();
  clamped.Args = "0.75";
  clamped.Clamped = true;
  clamped.Original = "0.9";
  clamped.Rule = "roles.foh.rules[0]";

  relay::Message denied = Write();
  denied.Allowed = false;
  denied.Session = 0;  // left out when 0
  denied.Rule = "roles.observer";
  denied.Reason = "observer may not set /main/1/fdr";
  denied.User = "";

  // Built from nothing instead of from Write(), so address, tags and args are empty and their keys
  // vanish. The hex is then the line's one record of the content.
  relay::Message opaque;
  opaque.Time = At(1ms);
  opaque.Listener = "foh/osc";
  opaque.Session = 4;
  opaque.Client = EP("[::1]:7000");
  opaque.Dir = relay::Direction::kUp;
  opaque.Size = 3;
  opaque.Hex = "ff00ff";
  opaque.Allowed = true;
  opaque.Kind = relay::MessageKind::kOpaque;
  opaque.Role = "operator";
  opaque.Rule = "operator";

  relay::Message trigger;
  trigger.Time = At(2ms);
  trigger.Listener = "foh/osc";
  trigger.Session = 5;
  trigger.Client = EP("10.0.0.5:9000");
  trigger.Dir = relay::Direction::kLocal;
  trigger.Address = "/proxy/macro/run";
  trigger.Tags = "s";
  trigger.Args = "\"walk-in\"";
  // Set to show that a trigger's bytes stay out of its line; the wanted text has no "hex" for it.
  trigger.Hex = "2f70";
  trigger.Allowed = true;
  trigger.Kind = relay::MessageKind::kTrigger;
  trigger.Rule = "proxy";

  // Three messages that aren't audited are mixed in with the others. Any trace of them would break
  // the exact comparison below.
  relay::Message query = Write();
  query.Kind = relay::MessageKind::kQuery;
  relay::Message subscribe = Write();
  subscribe.Kind = relay::MessageKind::kSubscribe;
  relay::Message reply = Write();
  reply.Dir = relay::Direction::kDown;
  reply.Kind = relay::MessageKind::kNone;

  for (const auto& m : {allowed, query, clamped, subscribe, denied, reply, opaque, trigger}) {
    // An empty error is false, and it comes back both for a written line and for a skipped
    // message. Eight calls therefore succeed while five lines are wanted.
    EXPECT_FALSE(log->OSC(m));
  }
  // The fraction of a second appears only when there is one: none for At(), ".001" for At(1ms).
  std::string want =
      R"({"time":"2026-01-31T20:15:02+01:00","event":"osc","listener":"foh/osc","session":3,"client":"10.0.0.5:9000",)"
      R"("user":"anna","role":"operator","verdict":"allowed","rule":"operator","kind":"write",)"
      R"("address":"/main/1/fdr","tags":"f","args":"0.5"})"
      "\n"
      R"({"time":"2026-01-31T20:15:02+01:00","event":"osc","listener":"foh/osc","session":3,"client":"10.0.0.5:9000",)"
      R"("user":"anna","role":"operator","verdict":"clamped","rule":"roles.foh.rules[0]","kind":"write",)"
      R"("address":"/main/1/fdr","tags":"f","args":"0.75","original":"0.9"})"
      "\n"
      R"({"time":"2026-01-31T20:15:02+01:00","event":"osc","listener":"foh/osc","client":"10.0.0.5:9000",)"
      R"("role":"operator","verdict":"denied","rule":"roles.observer","reason":"observer may not set /main/1/fdr",)"
      R"("kind":"write","address":"/main/1/fdr","tags":"f","args":"0.5"})"
      "\n"
      R"({"time":"2026-01-31T20:15:02.001+01:00","event":"osc","listener":"foh/osc","session":4,"client":"[::1]:7000",)"
      R"("role":"operator","verdict":"allowed","rule":"operator","kind":"opaque","hex":"ff00ff"})"
      "\n"
      R"({"time":"2026-01-31T20:15:02.002+01:00","event":"osc","listener":"foh/osc","session":5,"client":"10.0.0.5:9000",)"
      R"("verdict":"allowed","rule":"proxy","kind":"trigger","address":"/proxy/macro/run","tags":"s",)"
      R"("args":"\"walk-in\""})"
      "\n";
  EXPECT_EQ(Text(), want);
}

TEST_F(AuditLog, ClientBytesOfAddressesAndTextsAreWrittenAsReplacementCharacters) {
  relay::Message m = Write();
  // 0xC3 opens a two-byte UTF-8 character, but 0x28 is a plain "(" and can't complete it, so one
  // replacement is written and the bracket survives. 0xFF and 0xFE never occur in UTF-8 and give
  // one replacement each. The JSON library's default output throws on such bytes, so a client
  // could otherwise stop its own line from being written.
  m.Address = "/ch/\xc3\x28/name";
  m.Args = "\"\xff\xfe\"";
  EXPECT_FALSE(log->OSC(m));
  std::string text = Text();
  EXPECT_NE(text.find(R"("address":"/ch/\ufffd(/name")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("args":"\"\ufffd\ufffd\"")"), std::string::npos) << text;
}

TEST_F(AuditLog, WingEditSessionsWhateverTheirOutcome) {
  relay::Session refused;
  refused.ID = 1;
  refused.Listener = "foh";
  refused.Client = EP("10.0.0.5:51234");
  refused.Start = At();
  // Less than a millisecond, so duration_ms comes to 0 and is left out, though the time still
  // shows ".000999".
  refused.End = At(999us);
  refused.Allowed = false;
  refused.Reason = "role observer doesn't allow WING Edit (it can't be limited to the role's rules)";
  relay::Session unreachable;
  unreachable.ID = 2;
  unreachable.Listener = "foh";
  unreachable.Client = EP("10.0.0.5:51235");
  unreachable.Start = At();
  unreachable.End = At(5s);
  // The verdict tells whether the session was permitted, not whether it worked. This one is
  // "allowed" and the reason carries the failure.
  unreachable.Allowed = true;
  unreachable.User = "anna";
  unreachable.Reason = "console unreachable: dial tcp 10.0.0.9:2222: i/o timeout";
  relay::Session ended;
  ended.ID = 3;
  ended.Listener = "foh";
  ended.Client = EP("10.0.0.5:51236");
  ended.Start = At();
  // 90061 ms is 1 minute 30.061 seconds, which moves 20:15:02 to 20:16:32.061.
  ended.End = At(90061ms);
  ended.Allowed = true;
  ended.User = "anna";
  ended.BytesUp = 1200;
  ended.BytesDown = 880000;
  for (const auto& s : {refused, unreachable, ended}) EXPECT_FALSE(log->WingEdit(s));
  // The refusal's reason ends in a bracket followed by a quote, which would close an ordinary raw
  // string too early; that piece uses the delimiter x instead.
  std::string want =
      R"({"time":"2026-01-31T20:15:02.000999+01:00","event":"wing_edit","listener":"foh","session":1,)"
      R"("client":"10.0.0.5:51234","verdict":"refused",)"
      R"x("reason":"role observer doesn't allow WING Edit (it can't be limited to the role's rules)",)x"
      R"("start":"2026-01-31T20:15:02+01:00"})"
      "\n"
      R"({"time":"2026-01-31T20:15:07+01:00","event":"wing_edit","listener":"foh","session":2,)"
      R"("client":"10.0.0.5:51235","user":"anna","verdict":"allowed",)"
      R"("reason":"console unreachable: dial tcp 10.0.0.9:2222: i/o timeout","start":"2026-01-31T20:15:02+01:00",)"
      R"("duration_ms":5000})"
      "\n"
      R"({"time":"2026-01-31T20:16:32.061+01:00","event":"wing_edit","listener":"foh","session":3,)"
      R"("client":"10.0.0.5:51236","user":"anna","verdict":"allowed","start":"2026-01-31T20:15:02+01:00",)"
      R"("duration_ms":90061,"bytes_up":1200,"bytes_down":880000})"
      "\n";
  EXPECT_EQ(Text(), want);
}

// logs_max_mb at its smallest, 2: the audit log and its older files stay
// within 2 MB however much is written.
TEST_F(AuditLog, ASmallLimitHoldsForTheWholeLog) {
  const int64_t total = int64_t{2} << 20;
  // FreeBytes reports 2 to the power 40 bytes, so the real disk's free space can't influence the
  // result and TotalBytes alone sets the limit.
  auto small = Open(dir + "/small/audit.jsonl", {.TotalBytes = total, .FreeBytes = [](const std::string&) {
                                                   return base::Result<int64_t>(int64_t{1} << 40);
                                                 }});
  ASSERT_TRUE(small) << small.error().Message();
  relay::Message m = Write();
  // With the other keys a line takes roughly 1 KB, so the loop writes about three times the limit.
  m.Args = std::string(900, '1');
  // No write may fail on the way: the limit has to be kept by giving up old lines, not by refusing
  // new ones.
  for (int i = 0; i < 6000; ++i) ASSERT_FALSE((*small)->OSC(m));  // about 6 MB
  ASSERT_FALSE((*small)->Close());
  int64_t written = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/small")) {
    // Each file may take at most half the total, 1048576 bytes.
    EXPECT_LE(static_cast<int64_t>(e.file_size()), total / 2) << e.path();
    written += static_cast<int64_t>(e.file_size());
  }
  EXPECT_LE(written, total);
  // As no single file may exceed half, passing this mark proves that at least two files remain and
  // older lines weren't all thrown away.
  EXPECT_GT(written, total / 2);
}

TEST_F(AuditLog, OpenFailsLikeTheConnectionLogAndClosedLogsRefuseWrites) {
  // The path is an existing folder, so opening it as a file fails. The message is the connection
  // log's own, passed on unchanged by Open.
  auto bad = Open(dir);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "log file: open " + dir + ": is a directory");

  EXPECT_FALSE(log->Close());
  // Closing twice is no error; only a later write is refused.
  EXPECT_FALSE(log->Close());
  EXPECT_EQ(log->OSC(Write()).Message(), "file already closed");
  relay::Message query;
  query.Dir = relay::Direction::kUp;
  query.Kind = relay::MessageKind::kQuery;
  // The kind is checked before the writer is touched, so even a closed log returns no error for a
  // query.
  EXPECT_FALSE(log->OSC(query));  // not audited: nothing to refuse
  // Leaves log null, so TearDown has nothing more to close.
  log.reset();
}

}  // namespace
}  // namespace tovanel::audit
