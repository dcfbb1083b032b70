// The change service with a console double: failures part way, putting
// back, the journal's failures, the settle wait, value helpers and words.

#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/lint.h"
#include "internal/base/clock.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"
#include "internal/testkit/waiters.h"

namespace tovanel::assistant {
namespace {

using std::string;
using namespace std::chrono_literals;

// A journal whose saves fail, in front of a memory journal.
class FailingJournal final : public Journal {
 public:
  std::shared_ptr<Journal> in = *OpenJournal("");
  std::pair<Entry, base::Error> Add(Entry e) override {
    return {in->Add(std::move(e)).first,
            base::NewError("rename journal.jsonl.tmp journal.jsonl: no space left on device")};
  }
  base::Error Complete(int64_t id, std::vector<Change> changes) override {
    (void)in->Complete(id, std::move(changes));
    return base::NewError("rename journal.jsonl.tmp journal.jsonl: no space left on device");
  }
  std::vector<Entry> Entries(int limit) const override { return in->Entries(limit); }
  std::optional<Entry> Get(int64_t id) const override { return in->Get(id); }
  std::optional<Entry> NextUndo() const override { return in->NextUndo(); }
  std::optional<Entry> NextRedo() const override { return in->NextRedo(); }
  Entry Origin(const Entry& e) const override { return in->Origin(e); }
  std::string Kind(const Entry& e) const override { return in->Kind(e); }
  int64_t Newest() const override { return in->Newest(); }
  size_t Size() const override { return in->Size(); }
  std::string Path() const override { return "journal.jsonl"; }
};

class ServiceDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/a", "/b", "/c", "/d"}) fake_->Put(p, 0.0f);
    svc_.Console = fake_;
    svc_.Journal = journal_;
    svc_.clock = &clock_;
  }

  std::shared_ptr<FakeConsole> fake_ = std::make_shared<FakeConsole>();
  std::shared_ptr<FileJournal> journal_ = *OpenJournal("");
  base::FakeClock clock_;
  Service svc_;
  Context ctx_;
};

base::Error FailThird(int n, std::string_view) { return n == 3 ? base::NewError("boom") : base::Error(); }

// A live copy writes before it reads: the values before are the cache's (an
// int32 where the console's last answer for the path was one), a path the
// cache doesn't hold is read from the console, and so is everything while
// the cache is on its first full read. The read-back is the console's.
TEST_F(ServiceDouble, ALiveCopyTakesTheValuesBeforeFromTheCache) {
  Settler s(clock_);
  auto cache = std::make_shared<state::Cache>();
  svc_.Cache = cache;
  fake_->Put("/a", -20.0f, "-20.0");
  cache->Event(osc::Message{"/a", "sff", {string("-10.0"), 0.5f, -10.0f}});
  cache->Event(osc::Message{"/b", "sfi", {string("7"), 0.5f, int32_t{6}}});
  auto [e, err] = assistant::Outcome(svc_.Live().Set(ctx_, "go", {{"/a", -3.0}, {"/b", 2.0}, {"/c", 1.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(fake_->Calls(),
            (std::vector<string>{"get /c", "set /a", "set /b", "set /c", "get /a", "get /b", "get /c"}));
  ASSERT_EQ(e.Changes.size(), 3u);
  EXPECT_EQ(e.Changes[0].Before, osc::Value(-10.0f));
  EXPECT_EQ(e.Changes[0].BeforeDisplay, "-10.0");
  EXPECT_EQ(e.Changes[1].Before, osc::Value(int32_t{7}));
  EXPECT_EQ(e.Changes[2].Before, osc::Value(0.0f)) << "the console's";
  EXPECT_EQ(console::DefaultText(e.Changes[0].After), "-3");
  EXPECT_EQ(fake_->At("/b"), "2");

  auto run = svc_.Live().Begin(ctx_, {"/a", "/d"});
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ(run->Before("/a")->Raw, osc::Value(-3.0f)) << "the cache as the read-back left it";
  EXPECT_EQ(fake_->Calls().back(), "get /d");

  cache->ExpectFullRead();
  const size_t calls = fake_->Calls().size();
  auto [again, err2] = assistant::Outcome(svc_.Live().Set(ctx_, "go", {{"/a", -4.0}}));
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(fake_->Calls()[calls], "get /a") << "a cache still reading is read around";
  auto [plain, err3] = assistant::Outcome(svc_.Set(ctx_, "edit", {{"/b", 3.0}}));
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(fake_->Calls()[calls + 3], "get /b") << "a copy that isn't live reads first";
}

// Every way a press reaches the change service takes the values before
// from the cache and writes first, a press made as a person too (whose copy
// of the service is made for them, and must stay live); a plain change
// reads first. The journal names who pressed.
TEST_F(ServiceDouble, EveryLivePressWritesBeforeItReads) {
  Settler s(clock_);
  auto cache = std::make_shared<state::Cache>();
  svc_.Cache = cache;
  struct Case {
    string name;
    bool as_person;
    std::function<base::Result<Recorded>(const Service&, const Context&)> press;
    std::vector<string> calls;
    string actor;
  };
  const std::vector<string> written_first{"set /a", "get /a"};
  const std::vector<string> read_first{"get /a", "set /a", "get /a"};
  const std::vector<Case> cases{
      {"a live copy's Set", false,
       [](const Service& v, const Context& c) { return v.Live().Set(c, "go", {{"/a", -3.0}}); }, written_first,
       "assistant"},
      {"a live copy's Set as a person", true,
       [](const Service& v, const Context& c) { return v.Live().Set(c, "go", {{"/a", -6.0}}); }, written_first,
       "Nora"},
      {"a plain Set", false, [](const Service& v, const Context& c) { return v.Set(c, "edit", {{"/a", -7.0}}); },
       read_first, "assistant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->Put("/a", -20.0f, "-20.0");
    cache->Event(osc::Message{"/a", "sff", {string("-20.0"), 0.5f, -20.0f}});
    const Context ctx = c.as_person ? WithCaller(ctx_, Caller{.Actor = "Nora"}) : ctx_;
    const size_t from = fake_->Calls().size();
    auto [e, err] = assistant::Outcome(c.press(svc_, ctx));
    ASSERT_FALSE(err) << err.Message();
    const std::vector<string> all = fake_->Calls();
    EXPECT_EQ(std::vector<string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()), c.calls);
    ASSERT_EQ(e.Changes.size(), 1u);
    EXPECT_EQ(e.Changes[0].Before, osc::Value(-20.0f));
    EXPECT_EQ(e.Actor, c.actor);
  }
}

// A change's writes reach the console together; a write in the section of
// a model change before it goes after that change, alone, once what the
// change made of the path has been read.
TEST_F(ServiceDouble, WritesGoTogetherUntilAModelChangesTheirSection) {
  Settler s(clock_);
  for (const char* p : {"/a", "/b", "/c", "/ch/1/eq/2g", "/ch/2/fdr"}) fake_->Put(p, 0.0f);
  fake_->Put("/ch/1/eq/mdl", std::string("STD"));
  auto [plain, err] = assistant::Outcome(svc_.Set(ctx_, "go", {{"/a", 1.0}, {"/b", 2.0}, {"/c", 3.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(fake_->Batches(), (std::vector<size_t>{3}));
  EXPECT_EQ(fake_->Written(), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(fake_->At("/c"), "3");

  auto [model, merr] = assistant::Outcome(
      svc_.Set(ctx_, "eq", {{"/ch/2/fdr", -5.0}, {"/ch/1/eq/2g", 4.0}, {"/ch/1/eq/mdl", std::string("SOUL")}}));
  ASSERT_FALSE(merr) << merr.Message();
  // The model goes first, together with the fader outside its section; the
  // EQ band's gain after it, alone.
  EXPECT_EQ(fake_->Batches(), (std::vector<size_t>{3, 2}));
  const auto calls = fake_->Calls();
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("set /ch/1/eq/mdl"), at("set /ch/1/eq/2g"));
  ASSERT_GT(at("set /ch/1/eq/2g"), 0);
  EXPECT_EQ(calls[at("set /ch/1/eq/2g") - 1], "get /ch/1/eq/2g");
  EXPECT_EQ(fake_->At("/ch/1/eq/2g"), "4");
  EXPECT_EQ(fake_->At("/ch/2/fdr"), "-5");
}

TEST_F(ServiceDouble, SetStoppedAtTheThirdWriteKeepsWhatWasWritten) {
  Settler s(clock_);
  fake_->Fail = FailThird;
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "three", {{"/a", 1.0}, {"/b", 2.0}, {"/c", 3.0}}));
  EXPECT_EQ(err.Message(), "boom (the 2 change(s) before it were made: undo entry 1 to take them back)");
  const StoppedError* stopped = base::As<StoppedError>(err);
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->Sent, 2);
  EXPECT_EQ(stopped->Entry.ID, 1);
  EXPECT_FALSE(stopped->RolledBack);
  EXPECT_TRUE(base::Is(err, stopped->Err));
  EXPECT_EQ(e.ID, 1);
  EXPECT_EQ(e.Reason, "three (stopped part way: boom)");
  ASSERT_EQ(e.Changes.size(), 2u);
  EXPECT_EQ(console::DefaultText(e.Changes[1].After), "2");
  EXPECT_EQ(fake_->At("/a"), "1");
  EXPECT_EQ(fake_->At("/c"), "0");
  EXPECT_EQ(svc_.ErrorWords(err), "boom");
}

TEST_F(ServiceDouble, SetAllPutsBack) {
  Settler s(clock_);
  fake_->Fail = FailThird;
  auto [e, err] = assistant::Outcome(svc_.SetAll(ctx_, "three", {{"/a", 1.0}, {"/b", 2.0}, {"/c", 3.0}}));
  EXPECT_EQ(err.Message(), "couldn't finish, so everything was put back as it was: boom");
  ASSERT_NE(base::As<StoppedError>(err), nullptr);
  EXPECT_TRUE(base::As<StoppedError>(err)->RolledBack);
  EXPECT_EQ(e.ID, 0);
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(fake_->At("/a"), "0");
  EXPECT_EQ(fake_->At("/b"), "0");
  EXPECT_EQ(fake_->Written(), (std::vector<string>{"/a", "/b", "/b", "/a"})) << "put back last first";
}

TEST_F(ServiceDouble, FailedPutBackIsJournaled) {
  Settler s(clock_);
  fake_->Fail = [](int n, std::string_view) { return n >= 3 ? base::NewError("boom") : base::Error(); };
  auto [e, err] = assistant::Outcome(svc_.SetAll(ctx_, "three", {{"/a", 1.0}, {"/b", 2.0}, {"/c", 3.0}}));
  EXPECT_EQ(err.Message(),
            "boom (the 2 change(s) before it were made, and putting them back failed too: 2 setting(s) couldn't be "
            "put back (/b, /a): boom; undo entry 1 to take them back)");
  EXPECT_EQ(e.ID, 1);
  EXPECT_EQ(journal_->Size(), 1u);
}

TEST_F(ServiceDouble, FirstWriteFailingIsThePlainError) {
  fake_->Fail = [](int, std::string_view) { return base::NewError("boom"); };
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "one", {{"/a", 1.0}, {"/b", 2.0}}));
  EXPECT_EQ(err.Message(), "boom");
  EXPECT_EQ(base::As<StoppedError>(err), nullptr);
  EXPECT_EQ(journal_->Size(), 0u);
}

// A fader's value outside the fader is refused before anything is written,
// in the fader's own range: never held at +10 dB by the console, never
// worded with a float's range.
TEST_F(ServiceDouble, AFadersValueOutsideItsRange) {
  fake_->Put("/ch/1/fdr", -10.0f);
  fake_->Put("/ch/1/send/MX2/lvl", -10.0f);
  const std::string range = " is out of range for this fader: type a level from -144 dB (-oo, off) to +10 dB";
  struct Case {
    const char* path;
    osc::Value value;
    std::string want;
  };
  const Case cases[] = {
      {"/ch/1/fdr", 1e9, "/ch/1/fdr: 1e+09" + range},
      {"/ch/1/fdr", std::string("1e300"), "/ch/1/fdr: \"1e300\"" + range},
      {"/ch/1/send/MX2/lvl", 12.0, "/ch/1/send/MX2/lvl: 12" + range},
  };
  for (const Case& c : cases) {
    auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "too far", {{"/a", 1.0}, {c.path, c.value}}));
    EXPECT_EQ(err.Message(), c.want) << c.path;
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(fake_->At("/a"), "0") << "nothing of the change went out";
  EXPECT_EQ(fake_->At("/ch/1/fdr"), "-10");
}

// On the stopped path the journal's failure used to vanish; it is logged.
TEST_F(ServiceDouble, StoppedJournalSaveFailureIsLogged) {
  Settler s(clock_);
  testkit::LogWaiter logs;
  svc_.Log = logs.Logger();
  svc_.Journal = std::make_shared<FailingJournal>();
  fake_->Fail = FailThird;
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "three", {{"/a", 1.0}, {"/b", 2.0}, {"/c", 3.0}}));
  EXPECT_EQ(e.ID, 1);
  EXPECT_NE(base::As<StoppedError>(err), nullptr);
  EXPECT_EQ(logs.Count("assistant: the journal couldn't be saved"), 1u) << logs.Text();
  EXPECT_EQ(logs.Count("no space left on device"), 1u) << logs.Text();

  // Elsewhere the caller hears that the change was made but isn't in the
  // history yet, with the entry: never the save's own words.
  fake_->Fail = nullptr;
  auto [e2, err2] = assistant::Outcome(svc_.Set(ctx_, "one", {{"/d", 1.0}}));
  EXPECT_EQ(e2.ID, 2);
  ASSERT_NE(base::As<MadeError>(err2), nullptr);
  EXPECT_EQ(base::As<MadeError>(err2)->Entry, 2);
  EXPECT_EQ(err2.Message(),
            "the change was made, but the history couldn't be written, so it isn't in it yet: it is written as soon "
            "as it can be");
}

// The read-back waits the settle time on the service's clock: 150 ms when
// none is set.
TEST_F(ServiceDouble, SettleWaitsOnTheClock) {
  std::pair<Entry, base::Error> got;
  std::jthread t([&] { got = assistant::Outcome(svc_.Set(ctx_, "one", {{"/a", 1.0}})); });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(149ms);
  EXPECT_EQ(clock_.Waiters(), 1u);
  clock_.Advance(1ms);
  t.join();
  EXPECT_FALSE(got.second) << got.second.Message();
  EXPECT_EQ(got.first.ID, 1);
}

// The entry is in the journal, with the values from before, while the
// console settles; the read-back completes it. A crash in the wait leaves an
// entry to undo.
TEST_F(ServiceDouble, TheEntryIsJournaledBeforeTheSettleWait) {
  std::pair<Entry, base::Error> got;
  std::jthread t([&] { got = assistant::Outcome(svc_.Set(ctx_, "one", {{"/a", 1.0}})); });
  ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(kTestSettle));
  auto waiting = journal_->Get(1);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->Changes.size(), 1u);
  EXPECT_EQ(console::DefaultText(waiting->Changes[0].Before), "0");
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(waiting->Changes[0].After));
  clock_.Advance(kTestSettle);
  t.join();
  ASSERT_FALSE(got.second) << got.second.Message();
  EXPECT_EQ(console::DefaultText(got.first.Changes[0].After), "1");
  EXPECT_EQ(journal_->Get(1)->Changes, got.first.Changes);
}

// A reason is recorded in the journal, whose file is written whole at
// every addition: a long one is refused, counted in characters.
TEST_F(ServiceDouble, ReasonsHaveALimit) {
  Settler s(clock_);
  std::string accents;
  for (size_t i = 0; i < kMaxReason; ++i) accents += "é";
  EXPECT_FALSE(assistant::ErrorOf(svc_.Set(ctx_, accents, {{"/a", 1.0}})));
  EXPECT_EQ(assistant::ErrorOf(svc_.Set(ctx_, std::string(kMaxReason + 1, 'x'), {{"/a", 2.0}})).Message(),
            "the reason is 1001 characters long: give one of at most 1000");
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(fake_->At("/a"), "1");
}

// The desk within 0.01 of what the entry left is not a conflict.
TEST_F(ServiceDouble, UndoConflictTolerance) {
  Settler s(clock_);
  struct Case {
    osc::Value desk;
    bool conflict;
  };
  const Case cases[] = {{-10.004f, false}, {-10.02f, true}, {string("-10"), false}};
  for (const auto& c : cases) {
    auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "louder", {{"/a", -10.0}}));
    ASSERT_FALSE(err);
    fake_->Put("/a", c.desk);
    auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
    if (c.conflict) {
      EXPECT_EQ(uerr.Message(), fmt::format("changed since entry {0} (/a is -10.02, not -10 as entry {0} left it); "
                                            "undo with force to overwrite",
                                            e.ID));
      ASSERT_FALSE(assistant::ErrorOf(svc_.Undo(ctx_, 0, true)));
    } else {
      EXPECT_FALSE(uerr) << console::DefaultText(c.desk) << ": " << uerr.Message();
    }
  }
}

TEST_F(ServiceDouble, CallerWithoutActorKeepsTheServiceActor) {
  Settler s(clock_);
  svc_.User = "feedback guard";
  auto ctx = WithCaller(ctx_, Caller{});
  auto [e, err] = assistant::Outcome(svc_.Set(ctx, "r", {{"/a", 1.0}}));
  ASSERT_FALSE(err);
  EXPECT_EQ(e.Actor, "feedback guard");
  EXPECT_EQ(assistant::EntryOf(svc_.As("macro").Set(ctx_, "r", {{"/b", 1.0}})).Actor, "macro");
  EXPECT_EQ(CallerFrom(WithCaller(ctx_, Caller{.Actor = "ana"}))->Actor, "ana");
  EXPECT_FALSE(CallerFrom(ctx_));
}

// A service put together without its journal or console refuses every
// change up front: nothing is written that could not be recorded.
TEST_F(ServiceDouble, ChangesNeedTheJournalAndTheConsole) {
  Settler s(clock_);
  struct Case {
    bool journal, console;
    std::string want;
  };
  for (const auto& c : {Case{false, true, "changes need the assistant's journal (assistant.journal)"},
                        Case{true, false, "changes need the console link"}}) {
    Service svc = svc_;
    if (!c.journal) svc.Journal = nullptr;
    if (!c.console) svc.Console = nullptr;
    EXPECT_EQ(assistant::ErrorOf(svc.Set(ctx_, "r", {{"/a", 1.0}})).Message(), c.want);
    EXPECT_EQ(assistant::ErrorOf(svc.Undo(ctx_, 0, false)).Message(), c.want);
    EXPECT_EQ(assistant::ErrorOf(svc.Redo(ctx_, false)).Message(), c.want);
    auto run = svc.Begin(ctx_, {"/a"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().Message(), c.want);
  }
  EXPECT_EQ(fake_->Get(ctx_, "/a")->Raw, osc::Value(0.0f));
}

TEST(ValueHelpers, SameRawAndRecorded) {
  struct Case {
    osc::Value a, b;
    bool raw, recorded;
  };
  const Case cases[] = {
      {int32_t{3}, 3.00005f, true, true},
      {int32_t{3}, 3.0002, false, true},
      {string("OFF"), string("OFF"), true, true},
      {string("OFF"), string("off"), false, false},
      {int32_t{1}, string("1"), true, true},
      {-10.0, -10.004f, false, true},
      {-10.0, -10.02f, false, false},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), false, false},
      {nullptr, nullptr, true, false},
      // A fader's bottom kept as text, and a level sent as one.
      {string("-oo"), -144.0f, false, true},
      {string("-10"), -10.004f, false, true},
      {string("-10"), -10.02f, false, false},
      {string("ten"), 10.0f, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameRaw(c.a, c.b), c.raw) << console::DefaultText(c.a) << " " << console::DefaultText(c.b);
    EXPECT_EQ(SameRecorded(c.a, c.b), c.recorded) << console::DefaultText(c.a) << " " << console::DefaultText(c.b);
  }
}

// What was sent, in whatever form the entry keeps it, beside what the
// console holds after rounding it to its step.
TEST(ValueHelpers, HoldsSent) {
  struct Case {
    osc::Value sent, now;
    bool holds;
  };
  const Case cases[] = {
      {-10.0f, -9.98045f, true},
      {string("-10"), -9.98045f, true},
      {string("-oo"), -144.0f, true},
      {string("-OO"), -144.0f, true},
      {string("-oo"), -20.0f, false},
      {string("-10"), -20.0f, false},
      {string("Lead"), string("lead"), true},
      {string("10"), string("10.0"), false},
      {nullptr, -144.0f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsSent(c.sent, c.now), c.holds) << console::DefaultText(c.sent) << " " << console::DefaultText(c.now);
  }
}

TEST(ValueHelpers, RawLikeAndDisplayOf) {
  EXPECT_EQ(RawLike(2.5, 0.0f), osc::Value(2.5f));
  EXPECT_EQ(RawLike(2.5, int32_t{0}), osc::Value(int32_t{3}));
  EXPECT_EQ(RawLike(-2.5, int32_t{0}), osc::Value(int32_t{-3}));
  EXPECT_EQ(RawLike(string("x"), int32_t{0}), osc::Value(string("x")));
  EXPECT_EQ(RawLike(2.5, string("")), osc::Value(2.5));
  EXPECT_EQ(DisplayOf(2.5), "2.5");
  EXPECT_EQ(DisplayOf(-10.0), "-10");
  EXPECT_EQ(DisplayOf(1000.0), "1000");
  EXPECT_EQ(DisplayOf(-144.0), "-oo");
  EXPECT_EQ(DisplayOf(-200.0f), "-oo");
  EXPECT_EQ(DisplayOf(string("LA")), "LA");
}

TEST(ValueHelpers, ModelsFirstAndSections) {
  std::vector<SetRequest> in = {{"/ch/1/eq/2g", 1.0},
                                {"/ch/1/eq/mdl", string("SOUL")},
                                {"/ch/2/fdr", 1.0},
                                {"/$ctl/user/1/1/bu/name", string("x")},
                                {"/$ctl/user/1/1/bu/mode", string("MIDI")}};
  std::vector<string> got;
  for (const auto& r : ModelsFirst(in)) got.push_back(r.Path);
  EXPECT_EQ(got, (std::vector<string>{"/ch/1/eq/mdl", "/ch/1/eq/2g", "/ch/2/fdr", "/$ctl/user/1/1/bu/mode",
                                      "/$ctl/user/1/1/bu/name"}));
  EXPECT_EQ(ModelOf("/ch/1/eq/2g"), "/ch/1/eq/mdl");
  EXPECT_EQ(ModelOf("/$ctl/user/1/1/bu/name"), "/$ctl/user/1/1/bu/mode");
  EXPECT_TRUE(SameSection("/ch/1/eq/2g", "/ch/1/eq/mdl"));
  EXPECT_FALSE(SameSection("/a", "/b"));
  EXPECT_FALSE(SameSection("/ch/1/eq/2g", "/ch/1/fdr"));
}

// A change holds the sections of its paths: another that shares one of
// them can't hold until it lets go, one that shares none holds at once, and
// letting go of one change frees its own sections only.
TEST(SectionLocks, AChangeWaitsOnlyForTheSectionsItShares) {
  struct Case {
    std::vector<string> held;  // by a change still running
    std::vector<string> asked;
    bool at_once;
  };
  const Case cases[] = {
      {{"/ch/1/fdr"}, {"/ch/1/mute"}, false},
      {{"/ch/1/fdr"}, {"/ch/2/fdr"}, true},
      {{"/ch/1/fdr"}, {"/ch/1/eq/1g"}, true},
      {{"/ch/1/eq/1g", "/ch/1/eq/mdl"}, {"/ch/1/eq/2f"}, false},
      {{"/ch/1/fdr", "/ch/1/mute", "/bus/3/fdr"}, {"/bus/3/mute"}, false},
      {{"/ch/1/fdr", "/ch/2/fdr"}, {"/ch/3/fdr", "/ch/2/mute", "/ch/4/fdr"}, false},
      {{"/ch/1/fdr"}, {"/ch/10/fdr", "/ch/1x/fdr"}, true},
      {{"/cfg"}, {"/cfg"}, false},
      {{"/cfg"}, {"/cfg/x"}, false},
      {{"/cfg"}, {"/io"}, true},
  };
  std::stop_source stopped;
  stopped.request_stop();  // a hold that would wait says so at once
  for (const Case& c : cases) {
    SectionLocks locks;
    auto first = locks.Hold(c.held, std::stop_token());
    ASSERT_TRUE(first);
    auto other = locks.Hold({"/aux/8/fdr"}, std::stop_token());
    ASSERT_TRUE(other);
    other->Release();
    auto second = locks.Hold(c.asked, stopped.get_token());
    EXPECT_EQ(second.has_value(), c.at_once) << c.asked.front();
    if (second) continue;
    EXPECT_TRUE(base::Is(second.error(), base::ErrStopped));
    SectionLocks::Held moved = std::move(*first);
    moved.Release();
    EXPECT_TRUE(locks.Hold(c.asked, stopped.get_token())) << c.asked.front() << " once the first let go";
  }
}

// ---- Words ----

class Words : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_->Set("/ch/5/name", string("Lead Vox"), "", "dump");
    cache_->Set("/ch/3/name", string("Ch 3"), "", "dump");
    // Two channels of one name, a bus to the house, a room's mix, a fill.
    cache_->Set("/ch/11/name", string("Vox"), "", "dump");
    cache_->Set("/ch/12/name", string("Vox"), "", "dump");
    cache_->Set("/bus/2/name", string("PA"), "", "dump");
    cache_->Set("/bus/3/name", string("Green room"), "", "dump");
    cache_->Set("/mtx/3/name", string("Fill"), "", "dump");
    svc_.Cache = cache_;
  }
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  Service svc_;
};

// What undoing one change does, in the change lines' words: names, titles,
// units, a + on a gain above 0, the minus sign U+2212, 0 dB as 0 dB, and
// switches, lists and colours in words; the sentence frames are the undo
// lines' own.
TEST_F(Words, UndoWords) {
  struct Case {
    string path;
    osc::Value before;
    string display, want;
  };
  const Case cases[] = {
      {"/ch/5/fdr", -144.0, "", "Lead Vox fader goes back to off (\u2212\u221e dB)"},
      {"/ch/5/fdr", string("-oo"), "", "Lead Vox fader goes back to off (\u2212\u221e dB)"},
      {"/ch/5/fdr", 6.0, "", "Lead Vox fader goes back to +6 dB"},
      {"/ch/5/fdr", 10.0f, "10.0", "Lead Vox fader goes back to +10 dB"},  // the top of a fader
      {"/ch/5/fdr", 2.25, "", "Lead Vox fader goes back to +2.3 dB"},
      {"/ch/5/fdr", -3.5f, "-3.5", "Lead Vox fader goes back to \u22123.5 dB"},
      // A fader at 0 dB, the most common place, as the console reads it back.
      {"/ch/7/fdr", -0.0f, "0.0", "channel 7 fader goes back to 0 dB"},
      {"/ch/7/fdr", -0.02f, "-0.0", "channel 7 fader goes back to 0 dB"},
      {"/ch/7/fdr", 0.04, "", "channel 7 fader goes back to 0 dB"},
      {"/ch/7/fdr", 3.0, "", "channel 7 fader goes back to +3 dB"},
      {"/ch/5/eq/2g", 3.0, "", "Lead Vox EQ band 2 goes back to +3 dB"},
      {"/ch/5/eq/lg", 3.0, "3.0dB", "Lead Vox EQ low shelf goes back to +3 dB"},
      {"/ch/5/mute", 1.0, "", "Lead Vox is muted again"},
      {"/ch/5/mute", true, "", "Lead Vox is muted again"},
      {"/ch/5/mute", string("ON"), "", "Lead Vox is muted again"},
      {"/ch/5/mute", 0.0, "", "Lead Vox is unmuted again"},
      {"/ch/5/mute", string("OFF"), "", "Lead Vox is unmuted again"},
      {"/ch/5/send/3/mute", 1.0, "", "Lead Vox send 3 is muted again"},
      {"/ch/5/on", 1.0, "", "Lead Vox switch goes back on"},
      {"/ch/5/eq/on", 0.0, "", "Lead Vox EQ goes back off"},
      {"/ch/5/main/1/on", 0.0, "", "Lead Vox send to main1 goes back off"},
      {"/ch/5", 1.0, "", "a console setting goes back to how it was"},
      {"/ch/3/fdr", 0.0, "", "channel 3 fader goes back to 0 dB"},
      {"/ch/7/name", string("Bass"), "", "channel 7 name goes back to \u201cBass\u201d"},
      {"/ch/7/name", string(""), "", "channel 7 name goes back to no name"},
      {"/ch/7/icon", string(""), "", "channel 7 icon goes back to nothing"},
      // Settings whose keys the lines showed as they are.
      {"/ch/33/clink", int32_t{0}, "0", "channel 33 stereo link goes back off"},
      {"/ch/33/clink", int32_t{1}, "1", "channel 33 stereo link goes back on"},
      {"/ch/7/col", int32_t{1}, "1", "channel 7 color goes back to gray blue"},
      {"/bus/2/send/MX3/pre", int32_t{0}, "0", "PA send to Fill goes back to after the fader"},
      {"/ch/5/send/MX3/mode", string("PRE"), "", "Lead Vox send to Fill goes back to before the fader"},
      {"/ch/5/send/MX3/lvl", -9.98045f, "-10.0", "Lead Vox send to Fill goes back to \u221210 dB"},
      {"/bus/3/busmono", int32_t{0}, "0", "Green room mono goes back off"},
      {"/io/out/LCL/2/grp", string("MTX"), "", "Console output 2 source goes back to matrix"},
      {"/io/out/A/4/grp", string("OFF"), "", "AES50 A output 4 source goes back to nothing"},
      {"/io/out/LCL/2/mute", int32_t{1}, "1", "Console output 2 is muted again"},
      {"/io/in/LCL/8/g", 20.0f, "20.0", "Console input 8 gain goes back to +20 dB"},
      {"/io/in/LCL/8/vph", int32_t{1}, "1", "Console input 8 48V goes back on"},
      {"/ch/5/in/conn/grp", string("A"), "", "Lead Vox input goes back to AES50 A"},
      // Two strips of one name are told apart; an unnamed one by its kind.
      {"/ch/12/fdr", -5.0, "", "Vox (channel 12) fader goes back to \u22125 dB"},
      {"/ch/40/pan", -30.0, "", "channel 40 pan goes back to 30% left"},
      // A general value keeps the minus sign too.
      {"/ch/7/xyz", -0.4, "", "channel 7 xyz goes back to \u22120.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svc_.UndoWords(Change{.Path = c.path, .Before = c.before, .BeforeDisplay = c.display}), c.want) << c.path;
  }
}

// An undo the console moved away from is refused in a person's words:
// which setting, what it holds and what the change left, in the change
// lines' words, and what to do; the journal's own text stays as it was.
TEST_F(Words, ChangedSinceInWords) {
  using Why = ChangedSinceError::Why;
  auto refusal = [](std::string kind, std::vector<ChangedSinceError::Conflict> conflicts) {
    for (auto& c : conflicts) c.Said = c.Path + " is ...";
    return ChangedSinceError{.Entry = 36, .Kind = std::move(kind), .Conflicts = std::move(conflicts)};
  };
  const ChangedSinceError send =
      refusal("undo", {{.Path = "/ch/5/send/MX3/lvl", .Now = -15.982405f, .NowDisplay = "-16.0", .Left = -9.98045f}});
  EXPECT_EQ(send.Message(), "changed since entry 36 (/ch/5/send/MX3/lvl is ...); undo with force to overwrite");
  struct Case {
    const char* name;
    ChangedSinceError err;
    string want;
  };
  const Case cases[] = {
      {"a send moved", send,
       "Lead Vox send to Fill was changed after this change: it is \u221216 dB now, not \u221210 dB. Look in Recent "
       "changes for who changed it, or undo anyway to put it back."},
      {"a fader moved to 0 dB, redone", refusal("redo", {{.Path = "/ch/7/fdr", .Now = -0.0f, .Left = 3.0f}}),
       "channel 7 fader was changed after this change: it is 0 dB now, not +3 dB. Look in Recent changes for who "
       "changed it, or redo anyway to put it back."},
      {"never read back", refusal("undo", {{.Path = "/ch/12/mute", .Now = int32_t{1}, .Reason = Why::kNeverRead}}),
       "Vox (channel 12) mute may have been changed since: it is muted now, and what this change left there was "
       "never read back. Look in Recent changes for who changed it, or undo anyway to put it back."},
      {"four settings",
       refusal("undo", {{.Path = "/ch/5/fdr", .Now = -3.0f, .Left = 0.0f},
                        {.Path = "/ch/33/clink", .Now = int32_t{1}, .Left = int32_t{0}},
                        {.Path = "/io/out/LCL/2/grp", .Now = string("MTX"), .Reason = Why::kUnconfirmed},
                        {.Path = "/ch/7/fdr", .Now = -144.0f, .Left = 0.0f}}),
       "4 settings were changed after this change: Lead Vox fader is \u22123 dB now, not 0 dB; channel 33 stereo "
       "link is on now, not off; Console output 2 source is matrix now, neither what this change sent nor what was "
       "there before; and 1 more. Look in Recent changes for who changed them, or undo anyway to put them back."},
  };
  for (const auto& c : cases) {
    const string words = svc_.ErrorWords(base::MakeError(c.err));
    EXPECT_EQ(words, c.want) << c.name;
    EXPECT_EQ(words.find("entry"), string::npos) << c.name;
    EXPECT_EQ(words.find('/'), string::npos) << c.name << ": no console path";
  }
  // As the pages get it: the words over the journal's error, which stays
  // findable.
  const base::Error shown = base::WrapMessage(svc_.ErrorWords(base::MakeError(send)), base::MakeError(send));
  ASSERT_NE(base::As<ChangedSinceError>(shown), nullptr);
  EXPECT_EQ(base::As<ChangedSinceError>(shown)->Entry, 36);
}

TEST_F(Words, SettingAndShortWords) {
  EXPECT_EQ(svc_.SettingWords("/ch/5/fdr"), "the fader on channel 5 (Lead Vox)");
  EXPECT_EQ(svc_.SettingWords("/ch/5/eq/2g"), "the EQ 2g on channel 5 (Lead Vox)");
  EXPECT_EQ(svc_.SettingWords("/ch/3"), "channel 3");
  EXPECT_EQ(svc_.SettingWords("/fx/3"), "FX 3");
  EXPECT_EQ(svc_.SettingWords("/x"), "a console setting");
  EXPECT_EQ(svc_.ShortWords("/ch/5/eq/2g"), "Lead Vox EQ band 2 gain");
  EXPECT_EQ(svc_.ShortWords("/ch/5"), "Lead Vox");
  EXPECT_EQ(svc_.ShortWords("/ch/3/fdr"), "channel 3 fader");
  EXPECT_EQ(svc_.ShortWords("/x"), "a console setting");
}

TEST_F(Words, ErrorWords) {
  struct Case {
    base::Error err;
    string want;
  };
  const Case cases[] = {
      {base::Error(), ""},
      {base::NewError("something odd"), "something odd"},
      {base::NewError(R"(/ch/5/fdr: strconv.ParseFloat: parsing "abc": invalid syntax)"),
       R"(the fader on channel 5 (Lead Vox): the console takes a number there, and the value was "abc")"},
      {base::NewError(R"(/ch/5/fdr: strconv.ParseFloat: parsing "1e999": value out of range)"),
       R"(the fader on channel 5 (Lead Vox): the console takes a number there, and the value was "1e999": value out of range)"},
      {base::NewError("/ch/1/nothing: can't read its current value, so it couldn't be undone: console: no reply"),
       "the nothing on channel 1: can't read its current value, so it couldn't be undone: no reply"},
      {base::NewError("/io/in/LCL/1 and /ch alone"), "/io/in/LCL/1 and /ch alone"},
      {StoppedError{.Err = base::NewError("/ch/5/mute: boom"), .Sent = 2, .Entry = {.ID = 4}}.Make(),
       "the mute on channel 5 (Lead Vox): boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(svc_.ErrorWords(c.err), c.want) << c.err.Message();
}

// The model's value map is made once per cache version; a socket number
// that the console shows one higher than it sends reads as shown.
TEST(ServiceModel, ValuesMemoisedWithShownSocketNumbers) {
  auto cache = std::make_shared<state::Cache>();
  cache->Set("/ch/1/in/conn/in", 2.0, "3", "dump");
  cache->Set("/ch/1/fdr", -6.0, "-6.0", "dump");
  cache->Set("/ch/1/name", string("Kick"), "", "dump");
  Service svc;
  svc.Cache = cache;
  Model m = svc.Model();
  EXPECT_EQ(m.Values->Num("/ch/1/in/conn/in"), 3);
  EXPECT_EQ(m.Values->Num("/ch/1/fdr"), -6);
  EXPECT_EQ(m.StripAt("/ch/1")->Label, "Kick");
  EXPECT_EQ(svc.Model().Values.get(), m.Values.get());
  cache->Set("/ch/1/fdr", -3.0, "-3.0", "dump");
  Model later = svc.Model();
  EXPECT_NE(later.Values.get(), m.Values.get());
  EXPECT_EQ(later.Values->Num("/ch/1/fdr"), -3);
  EXPECT_EQ(Service{}.Model().Strips.size(), m.Strips.size()) << "no cache: an empty console";
}

// A part of the cache reads as the whole model's values read there, and
// holds nothing from outside its prefix.
TEST(ServiceModel, ValuesUnderAPrefixReadAsTheModelsValues) {
  auto cache = std::make_shared<state::Cache>();
  cache->Set("/$stat/A/dev", string("SD16"), "", "dump");
  cache->Set("/$stat/A/errorsc", 3.0, "", "dump");
  cache->Set("/$stat/sc_dncnt", 15.0, "16", "dump");  // a number shown one above
  cache->Set("/$stat/on", true, "", "event");
  cache->Set("/$status/x", 1.0, "", "dump");  // beside the prefix, not under it
  cache->Set("/ch/1/name", string("Kick"), "", "dump");
  Service svc;
  EXPECT_EQ(svc.ValuesUnder("/$stat")->size(), 0u) << "no cache: no values";
  svc.Cache = cache;
  auto part = svc.ValuesUnder("/$stat");
  const Values& all = *svc.SharedModel()->Model().Values;
  EXPECT_EQ(part->size(), 4u);
  for (const string path : {"/$stat/A/dev", "/$stat/A/errorsc", "/$stat/sc_dncnt", "/$stat/on"}) {
    ASSERT_NE(part->Find(path), nullptr) << path;
    EXPECT_EQ(*part->Find(path), *all.Find(path)) << path;
  }
  EXPECT_EQ(part->Num("/$stat/sc_dncnt"), 16);
  EXPECT_EQ(part->Find("/$status/x"), nullptr);
  EXPECT_EQ(part->Find("/ch/1/name"), nullptr);
}

// A strip's label from the cache's few values of it is the label the
// model of the whole console gives it, and building it builds no model.
TEST(ServiceModel, StripLabelsFromTheCacheAreTheModels) {
  auto cache = std::make_shared<state::Cache>();
  cache->Set("/ch/1/name", string("Kick"), "", "dump");
  cache->Set("/ch/2/in/conn/grp", string("A"), "", "dump");
  cache->Set("/ch/2/in/conn/in", 2.0, "3", "dump");  // socket 3, sent one below
  cache->Set("/io/in/A/3/name", string("Stage Mic"), "", "dump");
  cache->Set("/io/in/A/2/name", string("Wrong socket"), "", "dump");
  cache->Set("/ch/4/in/conn/grp", string("OFF"), "", "dump");
  cache->Set("/ch/4/in/conn/in", 3.0, "3", "dump");
  cache->Set("/ch/5/name", string(""), "", "dump");
  cache->Set("/ch/5/in/conn/grp", string("A"), "", "dump");
  cache->Set("/ch/5/in/conn/in", 2.0, "3", "dump");
  cache->Set("/bus/2/name", string("Drums"), "", "dump");
  Service svc;
  svc.Cache = cache;
  const struct {
    string path;
    string want;
  } cases[] = {
      {"/ch/1/fdr", "Kick"},
      {"/ch/1", "Kick"},
      {"/ch/2/eq/1g", "Stage Mic"},
      {"/ch/3/mute", "ch3"},
      {"/ch/4/fdr", "ch4"},
      {"/ch/5/fdr", "Stage Mic"},
      {"/bus/2/send/1/lvl", "Drums"},
      {"/dca/16/fdr", "dca16"},
      {"/ch/41/fdr", ""},
      {"/ch/05/fdr", ""},
      {"/fx/1/mdl", ""},
      {"/", ""},
  };
  const uint64_t builds = cache->DerivedBuilds();
  for (const auto& c : cases) EXPECT_EQ(svc.StripLabel(c.path), c.want) << c.path;
  EXPECT_EQ(cache->DerivedBuilds(), builds);
  const Model& model = svc.SharedModel()->Model();
  for (const auto& c : cases) {
    const string strip = c.path.substr(0, c.path.find('/', c.path.find('/', 1) + 1));
    if (c.want.empty()) continue;
    EXPECT_EQ(model.StripAt(strip)->Label, c.want) << c.path;
  }
}

// One model and one lint per cache version, shared by every caller; a
// change makes a new model with the new value, and the one handed out
// before stays as it was.
TEST(ServiceModel, SharedPerVersionWithItsLint) {
  auto cache = std::make_shared<state::Cache>();
  cache->Set("/ch/1/fdr", 8.0, "8.0", "dump");
  Service svc;
  svc.Cache = cache;
  auto first = svc.SharedModel();
  EXPECT_EQ(svc.SharedModel(), first) << "same version, same memo";
  EXPECT_EQ(svc.As("ana").SharedModel(), first) << "a copy of the service shares it";
  auto lint = first->Lint();
  EXPECT_EQ(first->Lint(), lint) << "linted once";
  auto messages = [](const std::vector<Finding>& fs) {
    std::vector<string> out;
    for (const auto& f : fs) out.push_back(f.Message);
    return out;
  };
  EXPECT_EQ(messages(*lint), messages(first->Model().Lint()));

  Model own = svc.Model();
  EXPECT_NE(&own, &first->Model());
  own.Strips.clear();
  EXPECT_FALSE(svc.SharedModel()->Model().Strips.empty()) << "Model hands out a copy";

  cache->Set("/ch/1/fdr", -3.0, "-3.0", "dump");
  auto later = svc.SharedModel();
  EXPECT_NE(later, first);
  EXPECT_EQ(later->Model().Values->Num("/ch/1/fdr"), -3);
  EXPECT_EQ(first->Model().Values->Num("/ch/1/fdr"), 8);
  EXPECT_NE(later->Lint(), lint);

  EXPECT_EQ(SharedModelOf(nullptr), Service{}.SharedModel()) << "no service: one empty console's model";
}

}  // namespace
}  // namespace tovanel::assistant
