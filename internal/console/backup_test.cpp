/*
 * Takes backups from a fake console and puts them back, checking what was read, what was sent and
 * how failures are reported. Most tests share a fixture that starts a new fake for each test and
 * points a client at it. A test scripts the fake's nodes, dumps, values, errors or silences, then
 * runs TakeBackup or RestoreBackup and compares the result, often along with the progress calls or
 * the messages the fake recorded. The script has to be in place before the call it is meant for.
 * The last two tests need no console and work on a Backup alone: its values, its count of settings
 * and its JSON.
 */
#include "internal/console/backup.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/console/client.h"
#include "internal/testkit/fake_console.h"

namespace tovanel::console {
namespace {

using namespace std::chrono_literals;
using Kind = testkit::FakeConsole::Kind;
using testkit::Packet;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testkit::FakeConsole::Start();
    // A fatal check, because the next line takes the fake out of f and must not run without one.
    ASSERT_TRUE(f) << f.error().Message();
    fake_ = std::move(*f);
    client_.Addr = fake_->Addr();
    // Kept short because several tests silence the fake and then have to sit out the wait.
    client_.Timeout = 50ms;
    // The tests below read this reply by position: the second field is the address, the third the
    // name, the fourth the hardware and the fifth the serial, so the backup's Console becomes
    // "Stage Left S42".
    fake_->SetIdentity("WING,10.0.0.9,Stage Left,ngc-full,S42,3.1-0");
  }

  // The node paths the capture asked dumps of, in order.
  std::vector<std::string> DumpRequests() {
    std::vector<std::string> out;
    for (const auto& m : fake_->Messages()) {
      if (testkit::FakeConsole::Classify(m) == Kind::kDump) out.push_back(m.Address);
    }
    return out;
  }

  std::unique_ptr<testkit::FakeConsole> fake_;
  Client client_;
  Context ctx_;
};

TEST_F(BackupTest, ReadsTheConsolesNodesAndWhereTheyCameFrom) {
  // Of these names the capture asks dumps of nine, in the order listed. The $ entries and cfg,
  // cards, play and rec are left out.
  fake_->SetNode("/", {"$stat", "cfg", "$syscfg", "io", "ch", "aux", "bus", "main", "mtx", "dca", "mgrp", "fx", "cards",
                       "play", "rec", "$ctl", "$globals"});
  for (const char* n : {"io", "ch", "aux", "bus", "main", "mtx", "dca", "mgrp", "fx"}) {
    fake_->SetDump(std::string("/") + n, "k=1");
  }
  fake_->SetDump("/mgrp", "");  // an empty dump adds nothing
  // The blanks and the empty entry after the last comma have to go, leaving DL16 and DL32. The "-"
  // of port B means no boxes, and port C doesn't answer at all; neither adds a chain or fails the
  // backup.
  fake_->SetValue("/$stat/A/dev", std::string(" DL16, DL32 ,"), 0.0f, 0.0f);
  fake_->SetValue("/$stat/B/dev", std::string("-"), 0.0f, 0.0f);
  fake_->Silence(Kind::kRead, "/$stat/C/dev");
  fake_->SetValue("/$stat/sc_devices", std::string("P16-M"), 0.0f, 0.0f);

  std::vector<std::string> progress;
  auto b = client_.TakeBackup(ctx_, "Soundcheck", [&](std::string_view p) { progress.emplace_back(p); });
  ASSERT_TRUE(b) << b.error().Message();
  const std::vector<std::string> order = {"/io", "/ch", "/aux", "/bus", "/main", "/mtx", "/dca", "/mgrp", "/fx"};
  EXPECT_EQ(DumpRequests(), order);
  EXPECT_EQ(progress, order);
  EXPECT_EQ(b->Name, "Soundcheck");
  // Nine dumps were asked for, and the empty one of /mgrp is dropped.
  EXPECT_EQ(b->Nodes.size(), 8u);
  EXPECT_EQ(b->Console, "Stage Left S42");
  ASSERT_TRUE(b->Source);
  EXPECT_EQ(b->Source->Hardware, "ngc-full");
  EXPECT_EQ(b->Source->IP, "10.0.0.9");
  EXPECT_EQ(b->Source->AES50, (std::vector<SourceChain>{{"A", {"DL16", "DL32"}}}));
  EXPECT_EQ(b->Source->StageConnect, "P16-M");
  EXPECT_EQ(b->Source->Devices, (std::vector<std::string>{"AES50 A: DL16, DL32", "StageConnect: P16-M"}));
}

TEST_F(BackupTest, LongOrEscapedDumpsAndBufferOverflowAreReadChildByChild) {
  fake_->SetNode("/", {"a", "b", "c", "d"});
  // Two characters of "k=" and 7998 more make 8000, the longest dump here that is kept as it came.
  // The 8001 characters of /b are read child by child instead.
  std::string exact = "k=" + std::string(7998, 'x');
  fake_->SetDump("/a", exact);
  fake_->SetDump("/b", "k=" + std::string(7999, 'x'));
  fake_->SetDump("/c", "name=A\\2CB");
  fake_->SetError(Kind::kDump, "/d", "BUFFER OVERFLOW");
  for (const char* n : {"/b", "/c", "/d"}) {
    fake_->SetNode(n, {"v"});
    // The value differs from the dumps above, so v=7 in the result proves that the children were
    // read.
    fake_->SetValue(std::string(n) + "/v", std::string("7"), 0.5f, 7);
  }
  auto b = client_.TakeBackup(ctx_, "x");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->Nodes, (std::vector<Dump>{{"/a", exact}, {"/b", "v=7"}, {"/c", "v=7"}, {"/d", "v=7"}}));
}

TEST_F(BackupTest, ChildByChildWritesItsOwnDumpText) {
  fake_->SetNode("/", {"ch"});
  fake_->SetError(Kind::kDump, "/ch", "BUFFER OVERFLOW");
  fake_->SetNode("/ch", {"1", "$hidden"});
  // Silence is handled like the overflow above it: the strip is read through its children, and the
  // capture goes on.
  fake_->Silence(Kind::kDump, "/ch/1");  // no answer to its dump
  fake_->SetNode("/ch/1", {"name", "eq", "fdr", "who", "icon", "note", "gone", "empty"});
  fake_->SetValue("/ch/1/name", std::string("Lead Vox"), 0.0f, 0);
  fake_->SetNode("/ch/1/eq", {"on", "sub"});
  fake_->SetDump("/ch/1/eq", "on=1");
  fake_->SetValue("/ch/1/fdr", std::string("-oo"), 0.0f, -144.0f);
  fake_->SetValue("/ch/1/who", std::string("Bob's"));
  // A text outside ASCII, one that already holds a \2C escape and a reply without a value can't be
  // written into dump text, so all three end up in Skipped. A child the console says it doesn't
  // have, like gone, is in neither list.
  fake_->SetValue("/ch/1/icon", std::string("Zo\u00eb"));
  fake_->SetValue("/ch/1/note", std::string("a\\2Cb"));
  fake_->SetError(Kind::kRead, "/ch/1/gone", "NODE NOT FOUND");
  fake_->On(Kind::kRead, "/ch/1/empty", {Packet(osc::Message{"/ch/1/empty", "", {}})});

  auto b = client_.TakeBackup(ctx_, "x");
  ASSERT_TRUE(b) << b.error().Message() << " " << fake_->Messages().back().String();
  // The dump of eq comes before that of its parent, whose own text is complete only after its last
  // child. Lead Vox is quoted for its blank, and the apostrophe in Bob's is escaped.
  EXPECT_EQ(b->Nodes, (std::vector<Dump>{{"/ch/1/eq", "on=1"}, {"/ch/1", "name='Lead Vox',fdr=-oo,who=Bob\\'s"}}));
  EXPECT_EQ(b->Skipped, (std::vector<std::string>{"/ch/1/icon", "/ch/1/note", "/ch/1/empty"}));
  // The values read back as they were.
  auto v = b->Values();
  EXPECT_EQ(v["/ch/1/name"], (std::variant<double, std::string>(std::string("Lead Vox"))));
  EXPECT_EQ(v["/ch/1/who"], (std::variant<double, std::string>(std::string("Bob's"))));
}

TEST_F(BackupTest, FailuresEndTheCapture) {
  struct Case {
    std::function<void(testkit::FakeConsole&)> script;
    std::string want;
    bool unreachable;
  };
  const Case cases[] = {
      {[](auto& f) { f.SetError(Kind::kDump, "/ch", "NODE NOT FOUND"); },
       "reading /ch: the console said NODE NOT FOUND", false},
      {[](auto& f) {
         // A dump has to come as text, so a reply holding an integer ends the capture and is
         // quoted in the error.
         f.On(Kind::kDump, "/ch", {Packet(osc::Message{"/ch", "i", {int32_t{1}}})});
       },
       "reading /ch: unexpected reply /ch ,i 1", false},
      {[](auto& f) {
         // Both kinds are silenced because a missing dump alone would only send the capture on to
         // the children.
         f.Silence(Kind::kDump, "/ch");
         f.Silence(Kind::kRead, "/ch");
       },
       "reading /ch: console: no reply", true},
      {[](auto& f) {
         // Both names are passed over, so nothing is read although the list isn't empty; the next
         // case, an empty list, has a message of its own.
         f.SetNode("/", {"cfg", "$x"});
       },
       "the console sent no settings", false},
      {[](auto& f) { f.SetNode("/", {}); }, "the console listed nothing to back up", false},
      {[](auto& f) { f.Silence(Kind::kRead, "/"); }, "reading the console: console: no reply", true},
      {[](auto& f) {
         // With the identity silent as well, the error is still the one from listing the root.
         f.Silence(Kind::kRead, "/?");
         f.Silence(Kind::kRead, "/");
       },
       "reading the console: console: no reply", true},
  };
  for (const auto& c : cases) {
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f);
    // Each case gets its own fake and client, so the script of one can't leak into the next.
    Client client;
    client.Addr = (*f)->Addr();
    // A short wait only where no reply is the point: a loaded test machine
    // can take longer than that to answer the cases that expect one.
    client.Timeout = c.unreachable ? 30ms : 2s;
    (*f)->SetIdentity("WING,10.0.0.9,Stage Left,ngc-full,S42,3.1-0");
    // All device entries answer, so the capture doesn't wait out the longer timeout on them.
    for (const char* dev : {"/$stat/A/dev", "/$stat/B/dev", "/$stat/C/dev", "/$stat/sc_devices"}) {
      (*f)->SetValue(dev, std::string("-"), 0.0f, 0.0f);
    }
    (*f)->SetNode("/", {"ch"});
    // Runs after the defaults above, so a case can override them.
    c.script(**f);
    auto b = client.TakeBackup(ctx_, "x");
    ASSERT_FALSE(b) << c.want;
    EXPECT_EQ(b.error().Message(), c.want);
    EXPECT_EQ(Unreachable(b.error()), c.unreachable) << c.want;
  }
}

// A refused identity costs only the origin: Console stays empty, Source stays unset, and the dumps
// are taken as usual.
TEST_F(BackupTest, AConsoleThatWontSayWhoItIsIsStillBackedUp) {
  fake_->SetError(Kind::kRead, "/?", "NOT NOW");
  fake_->SetNode("/", {"ch"});
  fake_->SetDump("/ch", "a=1");
  auto b = client_.TakeBackup(ctx_, "x");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->Console, "");
  EXPECT_FALSE(b->Source);
  EXPECT_EQ(b->ToJSON().find("\"console\""), std::string::npos);
}

TEST_F(BackupTest, RestoreCountsOnlyAcknowledgedWrites) {
  Backup b;
  // Three of the eight are passed over: /ch/4 has no text, ch/5 lacks the leading slash and /ch/6
  // holds an escape. With 2 written and 3 failed that accounts for all eight.
  b.Nodes = {{"/ch/1", "fdr=0"}, {"/ch/2", "fdr=1"},       {"/ch/3", "fdr=2"}, {"/ch/4", ""},
             {"ch/5", "fdr=3"},  {"/ch/6", "name=A\\2CB"}, {"/ch/7", "x=1"},   {"/ch/8", "x=1"}};
  fake_->On(Kind::kWrite, "/ch/2", {Packet(osc::Message{"/*", "s", {std::string("OK")}})});
  fake_->SetError(Kind::kWrite, "/ch/3", "BUFFER OVERFLOW");
  fake_->SetWriteReply("/ch/7", "NO");
  fake_->Silence(Kind::kWrite, "/ch/8");

  std::vector<std::pair<size_t, size_t>> progress;
  auto [r, err] = client_.RestoreBackup(ctx_, b, [&](size_t i, size_t n) { progress.emplace_back(i, n); });
  EXPECT_EQ(r.Written, 2u);
  EXPECT_EQ(r.Failed, (std::vector<std::string>{"/ch/3: BUFFER OVERFLOW", "/ch/7: NO", "/ch/8: console: no reply"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "3 of 8 sections didn't go back onto the console");
  ASSERT_NE(base::As<IncompleteRestoreError>(err), nullptr);
  // Eight sections make nine calls, as the last one reports 8 of 8. Sections that are passed over
  // move the progress on as well.
  EXPECT_EQ(progress.size(), 9u);
  EXPECT_EQ(progress.back(), (std::pair<size_t, size_t>{8, 8}));
  // Passed-over dumps were never sent.
  for (const auto& m : fake_->Messages()) {
    EXPECT_NE(m.Address, "/ch/4");
    EXPECT_NE(m.Address, "ch/5");
    EXPECT_NE(m.Address, "/ch/6");
  }

  Backup good;
  good.Nodes = {{"/ch/1", "fdr=0"}};
  auto [ok, none] = client_.RestoreBackup(ctx_, good);
  EXPECT_FALSE(none);
  EXPECT_EQ(ok.Written, 1u);
}

TEST_F(BackupTest, AStrayOKIsNotTakenForAnAcknowledgement) {
  // The client's socket holds an "OK" meant for another exchange.
  fake_->SetValue("/ch/1/fdr", 0.5f);
  // This exchange comes first so that the fake knows a peer to send the stray replies to.
  ASSERT_TRUE(client_.Get(ctx_, "/ch/1/fdr"));
  ASSERT_FALSE(fake_->Send(fake_->LastPeer(), Packet(osc::Message{"/*", "s", {std::string("OK")}})));
  ASSERT_FALSE(fake_->Send(fake_->LastPeer(), Packet(osc::Message{"/ch/2*", "s", {std::string("OK")}})));
  // The real write gets no answer, so a section counted as written could only come from one of the
  // stray replies. The second of them even names the path being written.
  fake_->Silence(Kind::kWrite, "/ch/2");
  Backup b;
  b.Nodes = {{"/ch/2", "fdr=0"}};
  auto [r, err] = client_.RestoreBackup(ctx_, b);
  EXPECT_EQ(r.Written, 0u);
  EXPECT_EQ(r.Failed, (std::vector<std::string>{"/ch/2: console: no reply"}));
}

TEST_F(BackupTest, RestoreStopsWhenTheContextEnds) {
  Backup b;
  b.Nodes = {{"/ch/1", "a=1"}, {"/ch/2", "a=1"}};
  std::stop_source stop;
  // Progress is reported before a section is sent, so stopping at index 1 lets /ch/1 finish and
  // keeps /ch/2 from counting as written.
  auto [r, err] = client_.RestoreBackup(Context(stop.get_token()), b, [&](size_t i, size_t) {
    if (i == 1) stop.request_stop();
  });
  EXPECT_EQ(r.Written, 1u);
  EXPECT_TRUE(base::Is(err, base::ErrStopped));
}

TEST(Backup, ValuesAndSettings) {
  Backup b;
  // The later dump wins for a repeated path, so the name is y. Values holds 3 entries while
  // Settings counts 4, since it adds up the dumps with their repeats. The root dump joins to /k,
  // without a double slash.
  b.Nodes = {{"/ch/1", "name=x"}, {"/ch/1", "name=y,fdr=-3.5"}, {"/", "k=1"}};
  auto v = b.Values();
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v["/ch/1/name"], (std::variant<double, std::string>(std::string("y"))));
  EXPECT_EQ(v["/ch/1/fdr"], (std::variant<double, std::string>(-3.5)));
  EXPECT_EQ(v["/k"], (std::variant<double, std::string>(1.0)));
  EXPECT_EQ(b.Settings(), 4u);
}

TEST(Backup, JSONKeepsItsKeysAndRoundTrips) {
  Backup b;
  b.Name = "Show <1> & 2";
  // 19:05:12.25 UTC at an offset of 3600 seconds is written as 20:05:12.25+01:00.
  b.Time = base::Time::Date(2025, 3, 3, 19, 5, 12, 250000000).In(3600);
  b.Nodes = {{"/ch/1", "name='Vox'"}};
  EXPECT_EQ(b.ToJSON(),
            "{\"name\":\"Show \\u003c1\\u003e \\u0026 2\",\"time\":\"2025-03-03T20:05:12.25+01:00\","
            "\"nodes\":[{\"path\":\"/ch/1\",\"bulk\":\"name='Vox'\"}]}");
  b.Console = "Stage S1";
  b.Source = Source{.Name = "Stage", .Serial = "S1", .AES50 = {{"A", {}}}};
  b.Skipped = {"/ch/1/icon"};
  b.Setup = R"({"files":{},"blobs":{}})";
  const std::string json = b.ToJSON();
  EXPECT_EQ(json,
            "{\"name\":\"Show \\u003c1\\u003e \\u0026 2\",\"time\":\"2025-03-03T20:05:12.25+01:00\","
            "\"console\":\"Stage S1\",\"source\":{\"name\":\"Stage\",\"serial\":\"S1\",\"aes50\":[{\"port\":\"A\","
            "\"boxes\":[]}]},\"nodes\":[{\"path\":\"/ch/1\",\"bulk\":\"name='Vox'\"}],\"skipped\":[\"/ch/1/icon\"],"
            "\"setup\":{\"files\":{},\"blobs\":{}}}");
  // The added blank and newline show that space around the object is accepted.
  auto back = Backup::FromJSON(" " + json + "\n");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, b);
  EXPECT_EQ(back->Time.Offset(), 3600);

  // Each text breaks a different rule. The setup {"a":} has matching brackets and passes the
  // structure check, so it is the grammar check in DecodeBackup that refuses it.
  for (const char* bad : {"", "[]", "{\"name\":1}", "{\"time\":\"yesterday\"}", "{\"nodes\":{}}",
                          "{\"setup\":{\"a\":}}", "{\"name\":\"x\"", "{\"name\":\"x\"} extra"}) {
    EXPECT_FALSE(Backup::FromJSON(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovanel::console
