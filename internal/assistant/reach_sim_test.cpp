// The change service told the truth about the console and its journal: a
// console known gone refuses every write at once; writes the console
// doesn't answer the read-back of are said and kept as unconfirmed, and an
// undo of them takes the console as it finds it; an entry cut off before
// its read-back never stays open; a journal that couldn't keep an entry
// refuses the change before the console moves. Each against the simulator,
// read back from it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/state/reader.h"
#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::assistant {
namespace {

using ::testing::HasSubstr;
using std::string;
using namespace std::chrono_literals;

// The console as it is until frozen: then, as a stopped process, it takes
// no write and answers no read (each read waits its time-out, as one to a
// console that is there but stuck does), and it counts the reads asked of
// it.
class Freezable final : public ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::atomic<bool> frozen{false};
  // Reads pass, writes are lost: a console that takes nothing in.
  std::atomic<bool> deaf{false};
  std::atomic<int> reads{0};

  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (frozen) {
      ++reads;
      std::this_thread::sleep_for(20ms);  // the time-out, shortened
      return std::unexpected(console::ErrNoReply);
    }
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (frozen || deaf) return osc::Message{std::string(path), "f", {value}};  // UDP "succeeds"
    return inner_->Set(path, value, current);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    if (frozen) return std::unexpected(console::ErrNoReply);
    return inner_->Request(ctx, expect, msg);
  }
};

class ReachSim : public SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    freezable_ = std::make_shared<Freezable>(svc_.Console);
    svc_.Console = freezable_;
  }
  double Num(const string& path) {
    auto v = client_->Get(console::Context(), path);
    auto n = v ? state::Number(v->Raw) : std::nullopt;
    return n.value_or(-1000);
  }
  std::shared_ptr<Freezable> freezable_;
  testkit::TempDir tmp_{"reach"};
};

// Known gone, the console is asked once, quickly, and every kind of write
// (an undo too) is refused in one sentence before anything is written or
// recorded, stopped or frozen; known gone but answering (the monitor not
// yet told it is back), the change goes on.
TEST_F(ReachSim, AConsoleKnownGoneRefusesEveryWriteAtOnce) {
  // An entry to undo, made while the console answered.
  auto [made, merr] = assistant::Outcome(svc_.Set(ctx_, "phone", {{"/ch/4/fdr", -7.0}}));
  ASSERT_FALSE(merr) << merr.Message();
  const double was = Num("/ch/3/fdr");
  bool gone = true;
  svc_.Gone = [&gone] { return gone; };
  struct Case {
    string what;
    std::function<base::Error(const Service&)> write;
  };
  const std::vector<Case> writes = {
      {"a GO's change",
       [&](const Service& s) {
         return assistant::ErrorOf(s.Live().Set(ctx_, "GO", {{"/ch/3/fdr", -3.0}}));
       }},
      {"a change",
       [&](const Service& s) {
         return assistant::ErrorOf(s.Set(ctx_, "phone", {{"/ch/3/fdr", -3.0}}));
       }},
      {"a run",
       [&](const Service& s) {
         auto run = s.Live().Begin(ctx_, {"/ch/3/fdr"});
         return run ? base::Error{} : run.error();
       }},
      {"a direct send", [&](const Service& s) { return s.Send(ctx_, "/ch/3/fdr", -3.0); }},
      {"an undo", [&](const Service& s) { return assistant::ErrorOf(s.Undo(ctx_, made.ID, false)); }},
      {"a forced undo", [&](const Service& s) { return assistant::ErrorOf(s.Undo(ctx_, made.ID, true)); }},
  };
  for (bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "frozen");
    freezable_->frozen = true;
    for (const Case& c : writes) {
      SCOPED_TRACE(c.what);
      freezable_->reads = 0;
      base::Error err = c.write(svc_);
      EXPECT_TRUE(base::Is(err, ErrConsoleGone)) << err.Message();
      EXPECT_EQ(err.Message(), kNotAnswering);
      EXPECT_LE(freezable_->reads.load(), 1) << "one quick read, no time-outs piled up";
      EXPECT_EQ(journal_->Size(), 1u);
    }
    freezable_->frozen = false;
    EXPECT_NEAR(Num("/ch/3/fdr"), was, 0.05) << "nothing reached the console";
    EXPECT_NEAR(Num("/ch/4/fdr"), -7, 0.05);
  }
  // The monitor still says gone, but the console answers.
  auto [e, err] = assistant::Outcome(svc_.Live().Set(ctx_, "GO", {{"/ch/3/fdr", -3.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(Num("/ch/3/fdr"), -3, 0.05);
  gone = false;
}

// A GO whose writes the console doesn't answer the read-back of: the
// caller hears that it isn't confirmed, the entry says so change by change
// (and in the file's line), and the read-back gives up after two reads
// rather than wait out every one.
TEST_F(ReachSim, AGoNotReadBackSaysItIsUnconfirmed) {
  const string path = tmp_.Dir() + "/journal.jsonl";
  auto j = OpenJournal(path, &clock_);
  ASSERT_TRUE(j);
  svc_.Journal = *j;
  std::vector<SetRequest> faders;
  for (int ch = 1; ch <= 10; ++ch) faders.push_back({fmt::format("/ch/{}/fdr", ch), -12.0});
  freezable_->frozen = true;
  auto [e, err] = assistant::Outcome(svc_.Live().Set(ctx_, "macro: Chorus", faders));
  ASSERT_NE(base::As<MadeError>(err), nullptr) << err.Message();
  EXPECT_EQ(base::As<MadeError>(err)->Unconfirmed, 10);
  EXPECT_THAT(err.Message(), HasSubstr("the console didn't answer after the change, so it isn't confirmed"));
  EXPECT_LE(freezable_->reads.load(), 2);
  ASSERT_EQ(e.Changes.size(), 10u);
  for (const Change& c : e.Changes) {
    EXPECT_TRUE(c.Unconfirmed) << c.Path;
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(c.After)) << c.Path;
    EXPECT_EQ(console::DefaultText(c.Sent), "-12") << c.Path;
  }
  auto file = base::ReadFile(path);
  ASSERT_TRUE(file);
  EXPECT_THAT(*file, HasSubstr("\"unconfirmed\":true"));
  auto again = OpenJournal(path, &clock_);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->Get(e.ID)->Changes[0].Unconfirmed) << "kept in the file";
}

// An undo of an unconfirmed change takes the console as it finds it: what
// was there before (the writes never arrived) or what was sent (they did)
// is nobody's change, so no force is asked; anything else is someone's.
TEST_F(ReachSim, AnUnconfirmedChangeIsUndoneWithoutForceUnlessSomeoneMovedIt) {
  struct Case {
    string what;
    bool arrived;                 // the writes reached the console
    std::optional<double> moved;  // someone set the fader since
    bool needs_force;
  };
  const std::vector<Case> cases = {
      {"the writes never arrived", false, std::nullopt, false},
      {"the writes arrived", true, std::nullopt, false},
      {"someone moved it since", true, -20.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(sim_->Sim().Set("/ch/5/fdr", -5.0));
    Fill();
    // Arrived: the console took the write but didn't answer its read.
    freezable_->deaf = !c.arrived;
    freezable_->frozen = false;
    Service s = svc_;
    auto deafAfterWrite = std::make_shared<DeafTo>(freezable_, "/ch/5/fdr");
    s.Console = deafAfterWrite;
    auto [e, err] = assistant::Outcome(s.Live().Set(ctx_, "GO", {{"/ch/5/fdr", -1.0}}));
    ASSERT_NE(base::As<MadeError>(err), nullptr) << err.Message();
    ASSERT_TRUE(e.Changes[0].Unconfirmed);
    freezable_->deaf = false;
    EXPECT_NEAR(Num("/ch/5/fdr"), c.arrived ? -1 : -5, 0.05);
    if (c.moved) {
      ASSERT_FALSE(sim_->Sim().Set("/ch/5/fdr", *c.moved));
    }

    auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
    if (c.needs_force) {
      EXPECT_THAT(uerr.Message(), HasSubstr(fmt::format("neither what entry {} sent nor what was there before", e.ID)));
      EXPECT_THAT(uerr.Message(), HasSubstr("/ch/5/fdr is -19.9"));
      EXPECT_NEAR(Num("/ch/5/fdr"), -20, 0.05) << "nothing written";
      auto [f, ferr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, true));
      ASSERT_FALSE(ferr) << ferr.Message();
    } else {
      ASSERT_FALSE(uerr) << uerr.Message();
      EXPECT_EQ(u.Undoes, e.ID);
    }
    EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.05) << "back where it was";
  }
}

// A fader untouched since the console started is cached as the text
// "-oo", so the GO's entry keeps what was there and what was sent as texts
// ("-oo", "-10"), and the console rounds -10 to its step: an undo of it
// takes "-oo" as the fader's bottom and "-10" as the number it is, never
// asking for force, whether the writes arrived or not.
TEST_F(ReachSim, AnUnconfirmedChangeFromAFaderAtItsPowerOnValueIsUndoneWithoutForce) {
  struct Case {
    string what;
    string path;  // a fader of its own, untouched since start
    bool arrived;
    bool moved;  // someone set the fader since
  };
  const std::vector<Case> cases = {
      {"the writes arrived", "/ch/7/fdr", true, false},
      {"the writes never arrived", "/ch/8/fdr", false, false},
      {"someone moved it since", "/ch/9/fdr", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Num(c.path), -144) << "at the bottom";
    // The channel read as the engine reads the console.
    state::Reader r;
    r.Upstream = sim_->OSCAddr();
    const string strip = c.path.substr(0, c.path.rfind('/'));
    auto [report, rerr] = r.Read(std::stop_token(), strip, [&](const string& p, const state::Any& v, const string& d) {
      cache_->Set(p, v, d, string(state::kSourceDump));
    });
    ASSERT_FALSE(rerr) << rerr.Message();
    auto cached = cache_->Get(c.path);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->Value, osc::Value(string("-oo"))) << "the engine's copy holds the text";
    freezable_->deaf = !c.arrived;
    Service s = svc_;
    s.Console = std::make_shared<DeafTo>(freezable_, c.path);
    auto [e, err] = assistant::Outcome(s.Live().Set(ctx_, "GO", {{c.path, -10.0}}));
    ASSERT_NE(base::As<MadeError>(err), nullptr) << err.Message();
    ASSERT_TRUE(e.Changes[0].Unconfirmed);
    freezable_->deaf = false;
    if (c.arrived) {
      EXPECT_NEAR(Num(c.path), -10, 0.05);
    } else {
      EXPECT_EQ(Num(c.path), -144);
    }
    if (c.moved) {
      ASSERT_FALSE(sim_->Sim().Set(c.path, -20.0));
    }

    auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
    if (c.moved) {
      EXPECT_THAT(uerr.Message(), HasSubstr(fmt::format("neither what entry {} sent nor what was there before", e.ID)));
      EXPECT_NEAR(Num(c.path), -20, 0.05) << "nothing written";
      continue;
    }
    EXPECT_FALSE(uerr) << uerr.Message();
    EXPECT_EQ(u.Undoes, e.ID);
    EXPECT_EQ(Num(c.path), -144) << "back at the bottom";
  }
}

// An entry a kill cut off before its read-back, found at a start with the
// console gone: closed unconfirmed, never left open to be read back later.
TEST_F(ReachSim, AnEntryCutOffIsClosedWhenTheConsoleIsGoneAtTheStart) {
  auto [cut, aerr] = journal_->Add(Entry{.Actor = "ana",
                                         .Reason = "macro: Chorus",
                                         .Changes = {{.Path = "/ch/2/fdr", .Before = -10.0, .Sent = -3.0},
                                                     {.Path = "/ch/3/fdr", .Before = -10.0, .Sent = -3.0}}});
  ASSERT_FALSE(aerr);
  freezable_->frozen = true;
  Service::CutOff done = svc_.CompleteCutOff(ctx_);
  EXPECT_EQ(done.Closed, 1);
  EXPECT_EQ(done.Completed, 0);
  const Entry closed = *journal_->Get(cut.ID);
  for (const Change& c : closed.Changes) EXPECT_TRUE(c.Unconfirmed) << c.Path;
  EXPECT_EQ(svc_.CompleteCutOff(ctx_).Closed, 0) << "nothing left open";
  // The console back, the undo takes it as it is: it holds what was there.
  freezable_->frozen = false;
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/fdr", -10.0));
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/fdr", -3.0));
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, cut.ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_NEAR(Num("/ch/3/fdr"), -10, 0.05);
}

}  // namespace
}  // namespace tovanel::assistant

namespace tovanel::assistant {
namespace {

// A journal on a disk that fills up under a show: the space it holds
// ahead keeps every change it takes in the file; once that runs out and
// the disk gives no more, a change is refused before the console moves,
// said as a full disk; space freed, the next change goes on. The console
// is read back each time. Runs in a child on a memory disk of its own.
TEST_F(ReachSim, AFullDiskRefusesAChangeBeforeTheConsoleMoves) {
  const string sim_addr = sim_->OSCAddr();
  const std::vector<std::pair<string, osc::Value>> leaves = [&] {
    std::vector<std::pair<string, osc::Value>> out;
    for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) {
      osc::Message m = reply.Message(path);
      if (!m.Args.empty()) out.emplace_back(path, m.Args.back());
    }
    return out;
  }();
  int rc = testkit::OnFullDisk([&](const string& dir) -> int {
    // The child's own link to the simulator, which the parent serves.
    auto client = std::make_shared<console::Client>();
    client->Addr = sim_addr;
    auto num = [&](const string& path) {
      auto v = client->Get(console::Context(), path);
      auto n = v ? state::Number(v->Raw) : std::nullopt;
      return n.value_or(-1000);
    };
    auto cache = std::make_shared<state::Cache>();
    for (const auto& [path, v] : leaves) cache->Set(path, v, "", std::string(state::kSourceDump));
    const string path = dir + "/journal.jsonl";
    auto j = OpenJournal(path);
    CHILD_CHECK(j.has_value());
    Service s;
    s.Cache = cache;
    s.Console = ClientConsole(client);
    s.Journal = *j;
    s.Settle = 1ms;
    const double was = num("/ch/9/fdr");

    // Full from the start: nothing held, nothing written, the desk as it was.
    auto [none, full] = assistant::Outcome(s.Live().Set(Context(), "GO", {{"/ch/9/fdr", -2.0}}));
    CHILD_CHECK(base::IsDiskFull(full));
    CHILD_CHECK(full.Message() == base::kDiskFullText);
    CHILD_CHECK(std::abs(num("/ch/9/fdr") - was) < 0.05);
    CHILD_CHECK((*j)->Size() == 0);

    // Space freed: space is held ahead, and the changes go on while the
    // disk fills again, every one of them in the file.
    CHILD_CHECK(::truncate((dir + "/.filled").c_str(), 0) == 0);
    auto [first, ok] = assistant::Outcome(s.Live().Set(Context(), "GO", {{"/ch/9/fdr", -2.0}}));
    CHILD_CHECK(!ok);
    {
      int fd = ::open((dir + "/.filled").c_str(), O_WRONLY | O_APPEND);
      CHILD_CHECK(fd >= 0);
      std::vector<char> block(4096);
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      while (::write(fd, block.data(), 1) > 0) {
      }
      ::close(fd);
    }
    int taken = 0;
    base::Error refused;
    double level = -2;
    for (int i = 0; i < 200 && !refused; ++i) {
      const double want = -3.0 - (i % 20);
      auto [e, err] = assistant::Outcome(s.Live().Set(Context(), "phone: tap", {{"/ch/9/fdr", want}}));
      if (err) {
        refused = err;
        break;
      }
      level = want;
      ++taken;
    }
    CHILD_CHECK(taken > 0);
    CHILD_CHECK(base::IsDiskFull(refused));
    CHILD_CHECK(std::abs(num("/ch/9/fdr") - level) < 0.05);  // the refused one never reached it
    auto reread = OpenJournal(path);
    CHILD_CHECK(reread.has_value());
    CHILD_CHECK((*reread)->Size() == static_cast<size_t>(taken) + 1);
    const std::optional<double> last = state::Number((*reread)->Get(taken + 1)->Changes[0].After);
    CHILD_CHECK(last && std::abs(*last - level) < 0.05);  // read back, and in the file
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

// Entries the file couldn't take wait in memory and go to it in their
// order once it can: on the journal's next readiness, with nothing lost.
TEST(JournalFullDisk, EntriesWaitingInMemoryAreWrittenInOrder) {
  int rc = testkit::OnFullDisk([](const string& dir) -> int {
    const string words(5000, 'w');
    CHILD_CHECK(::truncate((dir + "/.filled").c_str(), 0) == 0);
    const string path = dir + "/journal.jsonl";
    auto j = OpenJournal(path);
    CHILD_CHECK(j.has_value());
    auto [one, e1] = (*j)->Add(Entry{.Actor = "a", .Reason = "one", .Changes = {{.Path = "/ch/1/fdr", .Before = 1.0}}});
    CHILD_CHECK(!e1);
    {
      int fd = ::open((dir + "/.filled").c_str(), O_WRONLY | O_APPEND);
      CHILD_CHECK(fd >= 0);
      std::vector<char> block(4096);
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      while (::write(fd, block.data(), 1) > 0) {
      }
      ::close(fd);
    }
    // No space held ahead was asked for: these find the disk full (each
    // longer than the memory disk's page the first one left room in).
    auto [two, e2] =
        (*j)->Add(Entry{.Actor = "a", .Reason = "two " + words, .Changes = {{.Path = "/ch/2/fdr", .Before = 2.0}}});
    auto [three, e3] =
        (*j)->Add(Entry{.Actor = "a", .Reason = "three " + words, .Changes = {{.Path = "/ch/3/fdr", .Before = 3.0}}});
    CHILD_CHECK(base::IsDiskFull(e2));
    CHILD_CHECK((*j)->Size() == 3);
    CHILD_CHECK(base::IsDiskFull((*j)->Ready(1)));
    CHILD_CHECK(::truncate((dir + "/.filled").c_str(), 0) == 0);
    CHILD_CHECK(!(*j)->Ready(0));
    auto reread = OpenJournal(path);
    CHILD_CHECK(reread.has_value());
    std::vector<Entry> all = (*reread)->Entries(0);
    CHILD_CHECK(all.size() == 3);
    CHILD_CHECK(all[0].Reason == "three " + words && all[1].Reason == "two " + words && all[2].Reason == "one");
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tovanel::assistant
