// The change service against the simulated console, with a real console
// client and state cache.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <semaphore>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/internal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/time.h"
#include "internal/console/client.h"
#include "internal/console/convert.h"
#include "internal/locks/locks.h"
#include "internal/policy/policy.h"
#include "internal/relay/records.h"
#include "internal/state/cache.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::state {
// What the refresher tells the cache of its reads, for a cache that holds
// the whole console without reading it.
struct CacheInternals {
  static void ReadWhole(Cache& c) {
    c.readStarted();
    c.readDone(1, 1, true);
    c.updateStats([](Stats& s) { s.LastRead = base::Time::Date(2026, 6, 20, 18, 0, 0, 0, base::Zone::UTC()); });
  }
};
}  // namespace tovanel::state

namespace tovanel::assistant {
namespace {

using std::string;
using namespace std::chrono_literals;

class ServiceSim : public SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    svc_.OnOSC = reports_.Func();
  }

  // The cache as a full read of the first channels leaves it.
  void Fill() {
    auto snap = sim_->Sim().Snapshot();
    for (const auto& [path, reply] : snap.Leaves) {
      if (path.rfind("/ch/", 0) != 0) continue;
      size_t slash = path.find('/', 4);
      string num = path.substr(4, slash == string::npos ? string::npos : slash - 4);
      if (num.size() != 1) continue;  // channels 1 to 9
      CacheDump(*cache_, path, reply);
    }
  }

  // The simulator's fader law puts a level on its nearest step.
  double Num(const string& path) {
    auto v = client_->Get(console::Context(), path);
    auto* f = v ? std::get_if<float>(&v->Raw) : nullptr;
    return f != nullptr ? *f : -1000;
  }

  // The simulator's value at a path in its default text form.
  string Sim(const string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }

  testkit::Collector<relay::Message> reports_;
};

TEST_F(ServiceSim, OneValue) {
  struct Case {
    string path;
    osc::Value value;
    string want;
  };
  const Case cases[] = {
      {"/ch/1/fdr", -10.0, ""},
      {"/ch/1/name", string("Kick"), "Kick"},
      {"/ch/2/mute", int32_t{1}, "1"},
  };
  for (const auto& c : cases) {
    string was = Sim(c.path);
    auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "soundcheck", {{c.path, c.value}}));
    ASSERT_FALSE(err) << c.path << ": " << err.Message();
    if (c.want.empty()) {
      EXPECT_NEAR(Num(c.path), -10, 0.05);
    } else {
      EXPECT_EQ(Sim(c.path), c.want) << c.path;
    }
    ASSERT_EQ(e.Changes.size(), 1u) << c.path;
    EXPECT_EQ(e.Actor, "assistant");
    EXPECT_EQ(e.Reason, "soundcheck");
    EXPECT_EQ(console::DefaultText(e.Changes[0].Before), was) << c.path;
    EXPECT_EQ(console::DefaultText(e.Changes[0].After), Sim(c.path)) << c.path;
    auto cached = cache_->Get(c.path);
    ASSERT_TRUE(cached) << c.path;
    EXPECT_EQ(cached->Source, state::kSourceWrite) << c.path;
    EXPECT_EQ(cached->User, "assistant") << c.path;
    EXPECT_FALSE(cached->Confirmed.IsZero()) << c.path;
  }
  auto sent = reports_.Where([](const relay::Message& m) { return m.Address == "/ch/1/fdr"; });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Listener, "assistant");
  EXPECT_EQ(sent[0].Client.String(), "[::1]:0");
  EXPECT_EQ(sent[0].Dir, relay::Direction::kUp);
  EXPECT_EQ(sent[0].Kind, relay::MessageKind::kWrite);
  EXPECT_EQ(sent[0].Tags, "f");
  EXPECT_EQ(sent[0].Args, "-10") << "the value asked for; the console puts it on its step";
  EXPECT_EQ(sent[0].Rule, "assistant");
  EXPECT_EQ(sent[0].User, "assistant");
  EXPECT_TRUE(sent[0].Allowed);
  EXPECT_GT(sent[0].Size, 0);
  EXPECT_EQ(journal_->Size(), 3u);
}

// A model change and a parameter of its section in one list: the model is
// written first, the section snapshotted, a parameter only the new model has
// is created, and the cache drops what the old model had.
TEST_F(ServiceSim, ModelFirstWithRestoreRecordsAndCreated) {
  ASSERT_EQ(Sim("/ch/1/dyn/mdl"), "COMP");
  ASSERT_FALSE(cache_->Get("/ch/1/dyn/peak"));
  auto [e, err] = assistant::Outcome(svc_.Set(
      ctx_, "level the vocal", {{"/ch/1/dyn/peak", 40.0}, {"/ch/1/dyn/mdl", string("LA")}, {"/ch/1/dyn/gain", 10.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Sim("/ch/1/dyn/mdl"), "LA");
  EXPECT_EQ(Sim("/ch/1/dyn/peak"), "40");
  EXPECT_EQ(Sim("/ch/1/dyn/gain"), "10");

  std::vector<string> paths, restores;
  for (const auto& c : e.Changes) (c.Restore ? restores : paths).push_back(c.Path);
  EXPECT_EQ(paths, (std::vector<string>{"/ch/1/dyn/mdl", "/ch/1/dyn/gain"}));
  EXPECT_EQ(e.Changes.front().Path, "/ch/1/dyn/mdl");
  EXPECT_EQ(e.Changes.back().Path, "/ch/1/dyn/gain");
  EXPECT_EQ(restores, (std::vector<string>{"/ch/1/dyn/att", "/ch/1/dyn/auto", "/ch/1/dyn/det", "/ch/1/dyn/env",
                                           "/ch/1/dyn/knee", "/ch/1/dyn/mix", "/ch/1/dyn/on", "/ch/1/dyn/ratio",
                                           "/ch/1/dyn/rel", "/ch/1/dyn/thr"}));
  for (const auto& c : e.Changes) {
    if (c.Restore) {
      EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(c.After)) << c.Path;
    }
  }
  EXPECT_EQ(console::DefaultText(e.Changes.front().After), "LA");

  EXPECT_FALSE(cache_->Get("/ch/1/dyn/thr")) << "pruned: the leveler has no threshold";
  EXPECT_TRUE(cache_->Get("/ch/1/dyn/mode")) << "read in: only the leveler has it";
  EXPECT_TRUE(cache_->Get("/ch/1/dyn/peak")) << "the created parameter was read back";

  // Undo: the model goes back first, then the gain, then the snapshot.
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_EQ(u.Undoes, e.ID);
  EXPECT_EQ(u.Reason, "undo: level the vocal");
  EXPECT_EQ(journal_->Kind(u), "undo");
  EXPECT_EQ(Sim("/ch/1/dyn/mdl"), "COMP");
  EXPECT_EQ(Sim("/ch/1/dyn/thr"), "-10");
  EXPECT_EQ(Sim("/ch/1/dyn/gain"), "0");
  std::vector<string> undone;
  for (const auto& c : u.Changes) undone.push_back(c.Path);
  EXPECT_EQ(undone, (std::vector<string>{"/ch/1/dyn/mdl", "/ch/1/dyn/gain"}));
  // Written back: the model, the gain, then the snapshot last to first.
  std::vector<string> order;
  for (const auto& m : reports_.All()) {
    if (m.Address.rfind("/ch/1/dyn/", 0) == 0) order.push_back(m.Address);
  }
  ASSERT_EQ(order.size(), 3u + 2u + restores.size());
  std::vector<string> back(order.begin() + 3, order.end());
  std::vector<string> want = {"/ch/1/dyn/mdl", "/ch/1/dyn/gain"};
  want.insert(want.end(), restores.rbegin(), restores.rend());
  EXPECT_EQ(back, want);
}

TEST_F(ServiceSim, ModelToItsOwnValueTakesNoSnapshot) {
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "same", {{"/ch/2/dyn/mdl", string("COMP")}}));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(e.Changes.size(), 1u);
  EXPECT_FALSE(e.Changes[0].Restore);
}

// A list's values given in other kinds than the console's go out in the
// console's, each once, as the type check made them: with no role, and
// through a caller's role that lets them through or clamps one.
TEST_F(ServiceSim, AListsValuesGoOutInTheConsolesKinds) {
  std::map<string, policy::RoleSpec> roles;
  roles["open"] = policy::RoleSpec{.Rules = {policy::RuleSpec{.Allow = {"*"}, .Paths = {"/**"}}}};
  roles["capped"] = policy::RoleSpec{
      .Rules = {
          policy::RuleSpec{.Allow = {"*"}, .Paths = {"/ch/4/fdr"}, .Clamp = policy::ClampSpec{.Max = -20.0}},
          policy::RuleSpec{.Allow = {"*"}, .Paths = {"/**"}},
      }};
  auto pol = policy::Compile(roles, {});
  ASSERT_TRUE(pol) << pol.error().Message();
  const std::vector<SetRequest> list = {
      {"/ch/1/fdr", string("-6")},  {"/ch/2/fdr", -200.0}, {"/ch/3/mute", 1.0},          {"/ch/5/name", 7.0},
      {"/ch/4/fdr", string("-10")}, {"/ch/6/fdr", -3.0},   {"/ch/6/fdr", string("-oo")},
  };
  struct Case {
    const char* role;  // the caller's; none for the service alone
    string ch4;        // what /ch/4/fdr goes as
  };
  const Case cases[] = {{nullptr, "-10"}, {"open", "-10"}, {"capped", "-20"}};
  for (const Case& c : cases) {
    Context ctx = ctx_;
    if (c.role != nullptr) ctx = WithCaller(ctx_, Caller{.Actor = "guest", .Role = (*pol)->Role(c.role)});
    const size_t from = reports_.Size();
    auto [e, err] = assistant::Outcome(svc_.Set(ctx, "kinds", list));
    ASSERT_FALSE(err) << (c.role ? c.role : "no role") << ": " << err.Message();
    const std::vector<relay::Message> all = reports_.All();
    std::vector<string> sent;
    for (size_t k = from; k < all.size(); ++k) sent.push_back(all[k].Address + " " + all[k].Tags + " " + all[k].Args);
    const std::vector<string> want = {"/ch/1/fdr f -6",     "/ch/2/fdr f -144",     "/ch/3/mute i 1",
                                      "/ch/5/name s \"7\"", "/ch/4/fdr f " + c.ch4, "/ch/6/fdr f -3",
                                      "/ch/6/fdr f -144"};
    EXPECT_EQ(sent, want) << (c.role ? c.role : "no role");
    EXPECT_NEAR(Num("/ch/1/fdr"), -6, 0.05);
    EXPECT_EQ(Sim("/ch/2/fdr"), Sim("/ch/6/fdr")) << "both at the bottom";
    EXPECT_EQ(Sim("/ch/3/mute"), "1");
    EXPECT_EQ(Sim("/ch/5/name"), "7");
    EXPECT_NEAR(Num("/ch/4/fdr"), std::stod(c.ch4), 0.05);
  }
}

// A path asked more than once starts each later change from the one just
// before it at that path, whatever lies between, so an undo walks them back
// in turn.
TEST_F(ServiceSim, PathTwiceChainsItsValues) {
  struct Case {
    const char* name;
    std::vector<SetRequest> list;
    std::vector<std::string> befores;  // each change's before, as recorded
    double fader;                      // /ch/3/fdr after it
  };
  const std::vector<Case> cases = {
      {"twice", {{"/ch/3/fdr", 1.0}, {"/ch/3/fdr", 2.0}}, {"", "1"}, 2},
      {"three times", {{"/ch/3/fdr", 1.0}, {"/ch/3/fdr", 2.0}, {"/ch/3/fdr", 3.0}}, {"", "1", "2"}, 3},
      {"others between",
       {{"/ch/3/fdr", 1.0}, {"/ch/4/fdr", -3.0}, {"/ch/2/fdr", -4.0}, {"/ch/3/fdr", 2.0}, {"/ch/4/fdr", -5.0}},
       {"", "", "", "1", "-3"},
       2},
  };
  for (const Case& c : cases) {
    auto [e, err] = assistant::Outcome(svc_.Set(ctx_, c.name, c.list));
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    ASSERT_EQ(e.Changes.size(), c.list.size()) << c.name;
    for (size_t i = 0; i < c.list.size(); ++i) {
      if (c.befores[i].empty()) continue;
      EXPECT_EQ(e.Changes[i].Before, osc::Value(std::stof(c.befores[i]))) << c.name << " at " << i;
      EXPECT_EQ(e.Changes[i].BeforeDisplay, c.befores[i]) << c.name << " at " << i;
    }
    EXPECT_NEAR(Num("/ch/3/fdr"), c.fader, 0.05) << c.name;
  }
}

// Every refusal happens before the first write: the console is untouched
// and nothing is journaled.
TEST_F(ServiceSim, RefusalsLeaveTheConsoleAlone) {
  auto store = std::make_shared<locks::Store>();
  ASSERT_FALSE(store->Add(locks::Lock{.Target = "/ch/4", .Reason = "house feed", .By = "ana"}).second);
  auto pol = policy::Compile({}, {});
  ASSERT_TRUE(pol);
  auto observer = (*pol)->Role("observer");
  ASSERT_TRUE(observer);

  Service locked = svc_;
  locked.Locks = LocksOf(store);
  Service own_observer = svc_;
  own_observer.Role = observer;
  auto bob = WithCaller(ctx_, Caller{.Actor = "bob", .Role = observer});
  auto ro_client = std::make_shared<console::Client>();
  ro_client->Addr = sim_->OSCAddr();
  ro_client->ReadOnly = true;
  Service read_only = svc_;
  read_only.Console = ClientConsole(ro_client);

  struct Case {
    const char* name;
    const Service* svc;
    const Context* ctx;
    string reason;
    std::vector<SetRequest> list;
    string want;
  };
  const Case cases[] = {
      {"empty list", &svc_, &ctx_, "", {}, "nothing to change"},
      {"blank reason",
       &svc_,
       &ctx_,
       "  ",
       {{"/ch/1/fdr", 1.0}},
       "give a reason: it's recorded in the journal and the audit log"},
      {"not a path", &svc_, &ctx_, "r", {{"ch/1/fdr", 1.0}}, R"("ch/1/fdr" isn't an OSC path)"},
      {"a text for a number",
       &svc_,
       &ctx_,
       "r",
       {{"/ch/1/mute", 1.0}, {"/ch/1/fdr", string("abc")}},
       R"(/ch/1/fdr: the console takes a number there, and the value was "abc")"},
      {"no such parameter",
       &svc_,
       &ctx_,
       "r",
       {{"/ch/1/nothing", 1.0}},
       "/ch/1/nothing: can't read its current value, so it couldn't be undone: no such parameter, or the console "
       "isn't answering"},
      {"a lock",
       &locked,
       &ctx_,
       "r",
       {{"/ch/4/fdr", 1.0}},
       "/ch/4/fdr is locked (channel 4: house feed); unlock it on the Back Panel first"},
      {"an observer caller",
       &svc_,
       &bob,
       "r",
       {{"/ch/1/fdr", 1.0}},
       "/ch/1/fdr: your role (observer) can't change that"},
      {"a read-only client",
       &read_only,
       &ctx_,
       "r",
       {{"/ch/1/fdr", 1.0}},
       "/ch/1/fdr: console: read-only: this is the live console, and a show is open"},
  };
  for (const auto& c : cases) {
    auto [e, err] = assistant::Outcome(c.svc->Set(*c.ctx, c.reason, c.list));
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_EQ(e.ID, 0) << c.name;
  }
  auto [e, err] = assistant::Outcome(own_observer.Set(ctx_, "r", {{"/ch/1/fdr", 1.0}}));
  EXPECT_EQ(err.Message().rfind("/ch/1/fdr: refused by the assistant's role (", 0), 0u) << err.Message();
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(Sim("/ch/1/mute"), "0");
  EXPECT_EQ(Sim("/ch/1/fdr"), Sim("/ch/2/fdr"));
  EXPECT_EQ(reports_.Size(), 0u);
}

// A fader moved at the desk since: the undo names it and needs force. (How
// close counts as unmoved is shown with the console double: the simulator
// puts levels on its fader steps.)
TEST_F(ServiceSim, UndoChecksTheDeskFirst) {
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "louder", {{"/ch/6/fdr", -10.0}}));
  ASSERT_FALSE(err) << err.Message();
  string was = console::DefaultText(e.Changes[0].Before);
  string left = console::DefaultText(e.Changes[0].After);

  ASSERT_FALSE(sim_->Sim().Set("/ch/6/fdr", -20.0f));
  string now = Sim("/ch/6/fdr");
  auto [none, conflict] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
  EXPECT_EQ(conflict.Message(), fmt::format("changed since entry {0} (/ch/6/fdr is {1}, not {2} as entry {0} left "
                                            "it); undo with force to overwrite",
                                            e.ID, now, left));
  EXPECT_EQ(none.ID, 0);
  EXPECT_EQ(Sim("/ch/6/fdr"), now);
  auto [forced, ferr] = assistant::Outcome(svc_.Undo(ctx_, 0, true));
  ASSERT_FALSE(ferr) << ferr.Message();
  EXPECT_EQ(Sim("/ch/6/fdr"), was);
  EXPECT_EQ(console::DefaultText(forced.Changes[0].Before), now);

  auto [again, aerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
  EXPECT_EQ(aerr.Message(), fmt::format("entry {} was already undone by entry {}", e.ID, forced.ID));
  EXPECT_EQ(assistant::ErrorOf(svc_.Undo(ctx_, 999, false)).Message(), "nothing to undo");
}

TEST_F(ServiceSim, RedoAfterUndo) {
  std::vector<std::pair<Entry, string>> reversed;
  svc_.OnReverse = [&](const Entry& e, std::string_view kind) { reversed.emplace_back(e, string(kind)); };
  EXPECT_EQ(assistant::ErrorOf(svc_.Redo(ctx_, false)).Message(), "nothing to redo");
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "louder", {{"/ch/5/fdr", -5.0}}));
  ASSERT_FALSE(err);
  EXPECT_EQ(assistant::ErrorOf(svc_.Redo(ctx_, false)).Message(), "nothing to redo");
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  auto [r, rerr] = assistant::Outcome(svc_.Redo(ctx_, false));
  ASSERT_FALSE(rerr) << rerr.Message();
  EXPECT_EQ(r.Reason, "redo: louder");
  EXPECT_EQ(r.Undoes, u.ID);
  EXPECT_EQ(journal_->Kind(r), "redo");
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.05);
  EXPECT_EQ(assistant::ErrorOf(svc_.Redo(ctx_, false)).Message(), "nothing to redo");
  ASSERT_EQ(reversed.size(), 2u);
  EXPECT_EQ(reversed[0].first.ID, e.ID);
  EXPECT_EQ(reversed[0].second, "undo");
  EXPECT_EQ(reversed[1].second, "redo");
}

// Two undos of one entry at once: one writes, the other is told who did.
TEST_F(ServiceSim, ConcurrentUndosOfOneEntry) {
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "louder", {{"/ch/7/fdr", -3.0}}));
  ASSERT_FALSE(err);
  std::pair<Entry, base::Error> a, b;
  {
    std::jthread t1([&] { a = assistant::Outcome(svc_.Undo(ctx_, e.ID, false)); });
    std::jthread t2([&] { b = assistant::Outcome(svc_.Undo(ctx_, e.ID, false)); });
  }
  const auto& won = a.second ? b : a;
  const auto& lost = a.second ? a : b;
  ASSERT_FALSE(won.second) << won.second.Message();
  EXPECT_EQ(lost.second.Message(), fmt::format("entry {} was already undone by entry {}", e.ID, won.first.ID));
  EXPECT_EQ(journal_->Size(), 2u);
}

TEST_F(ServiceSim, Run) {
  string was = Sim("/ch/8/fdr");
  auto run = svc_.Begin(ctx_, {"/ch/8/fdr", "/ch/8/fdr"});
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ(run->Before("/ch/8/fdr")->String(), was);
  EXPECT_FALSE(run->Before("/ch/8/mute"));
  for (double v : {1.0, 2.0, 3.0}) ASSERT_FALSE(run->Send("/ch/8/fdr", v));
  EXPECT_EQ(run->Send("/ch/8/mute", 1.0).Message(), "/ch/8/mute isn't part of this run");
  ASSERT_FALSE(run->Include(ctx_, {"/ch/8/mute"}));
  auto [e, err] = run->Finish(ctx_, "ring out");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(e.Changes.size(), 1u) << "the mute was taken in, never sent";
  EXPECT_EQ(console::DefaultText(e.Changes[0].Before), was);
  EXPECT_EQ(console::DefaultText(e.Changes[0].After), Sim("/ch/8/fdr"));
  EXPECT_NEAR(Num("/ch/8/fdr"), 3, 0.05);
  EXPECT_EQ(e.Reason, "ring out");

  auto quiet = svc_.Begin(ctx_, {"/ch/8/pan"});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->Finish(ctx_, "nothing").second.Message(), "nothing was changed");
  EXPECT_EQ(svc_.Begin(ctx_, {"ch/8"}).error().Message(), R"("ch/8" isn't an OSC path)");
  EXPECT_EQ(svc_.Begin(ctx_, {"/ch/8/nothing"}).error().Message(),
            "/ch/8/nothing: can't read its current value, so it couldn't be undone: no such parameter, or the console "
            "isn't answering");
}

// The console as it is, but its next read first runs a hook: what happens
// on the engine while a change reads the console before its writes.
class HookOnRead final : public ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::function<void()> OnRead;
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (auto hook = std::exchange(OnRead, nullptr)) hook();
    return inner_->Get(ctx, path);
  }
};

constexpr std::string_view kReadAgain = "The console came back and is being read again (";

// The console's return told (the copy unconfirmed) after the caller planned
// on the copy: before the change began, or while it read the console before
// its writes. Nothing goes out and nothing is journalled, refused in the
// words of the read again; once the copy is read again the change is made.
TEST_F(ServiceSim, AChangeIsRefusedWhenTheConsolesReturnIsToldBeforeItsWrites) {
  state::CacheInternals::ReadWhole(*cache_);
  auto hooked = std::make_shared<HookOnRead>(svc_.Console);
  svc_.Console = hooked;
  const string was = Sim("/ch/3/fdr");
  struct Case {
    string when;
    bool reading;  // told while the change reads the console
  };
  const std::vector<Case> cases = {{"before the change began", false}, {"while it read the console", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    if (c.reading) {
      hooked->OnRead = [this] { cache_->Unconfirm(); };
    } else {
      cache_->Unconfirm();
    }
    auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "phone", {{"/ch/3/fdr", -3.0}, {"/ch/4/fdr", -3.0}}));
    EXPECT_TRUE(err.Message().starts_with(kReadAgain)) << err.Message();
    EXPECT_EQ(e.ID, 0);
    EXPECT_EQ(Sim("/ch/3/fdr"), was) << "nothing written";
    EXPECT_EQ(journal_->Size(), 0u);
    state::CacheInternals::ReadWhole(*cache_);
  }
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "phone", {{"/ch/3/fdr", -3.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(Num("/ch/3/fdr"), -3, 0.05);
}

// Known gone, and the quick read unanswered: a press is refused saying the
// console isn't answering while it is away, and in the words of the read
// again once its return is told and the copy is read again (the monitor
// not yet done saying it is back); the console counts as gone either way.
TEST_F(ServiceSim, APressWhileTheConsoleIsKnownGoneSaysWhetherItIsBeingReadAgain) {
  state::CacheInternals::ReadWhole(*cache_);
  svc_.Console = std::make_shared<DeafTo>(svc_.Console, "/ch/3/fdr");
  svc_.Gone = [] { return true; };
  const string was = Sim("/ch/3/fdr");
  struct Case {
    string when;
    bool told;
    string starts;
  };
  const std::vector<Case> cases = {
      {"away", false, string(kNotAnswering)},
      {"its return told", true, string(kReadAgain)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    if (c.told) cache_->Unconfirm();
    const base::Error err = assistant::ErrorOf(svc_.Live().Set(ctx_, "GO", {{"/ch/3/fdr", -3.0}}));
    EXPECT_TRUE(err.Message().starts_with(c.starts)) << err.Message();
    EXPECT_TRUE(base::Is(err, ErrConsoleGone)) << err.Message();
  }
  EXPECT_EQ(Sim("/ch/3/fdr"), was);
  EXPECT_EQ(journal_->Size(), 0u);
}

// Once the whole console is read, a change to a parameter it doesn't have
// is refused before anything is read or written, wherever it comes from (a
// change list, a run, a direct send): "the console has no /ch/41/fdr". A
// parameter a model change of the same list makes is not one it lacks.
TEST_F(ServiceSim, APathTheConsoleLacksIsRefusedOnceItIsRead) {
  state::CacheInternals::ReadWhole(*cache_);
  const string was = Sim("/ch/1/fdr");
  const string lacks = "the console has no /ch/41/fdr";
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "both", {{"/ch/1/fdr", -3.0}, {"/ch/41/fdr", 0.0}}));
  EXPECT_EQ(err.Message(), lacks);
  EXPECT_EQ(e.ID, 0);
  auto [all, aerr] = assistant::Outcome(svc_.SetAll(ctx_, "both", {{"/ch/41/fdr", 0.0}}));
  EXPECT_EQ(aerr.Message(), lacks);
  auto run = svc_.Begin(ctx_, {"/ch/1/fdr", "/ch/41/fdr"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), lacks);
  EXPECT_EQ(svc_.Send(ctx_, "/ch/41/fdr", 0.0).Message(), lacks);
  auto live = svc_.Live().Set(ctx_, "a press", {{"/ch/41/fdr", 0.0}});
  EXPECT_EQ(assistant::ErrorOf(live).Message(), lacks);
  EXPECT_EQ(Sim("/ch/1/fdr"), was) << "nothing written";
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_TRUE(reports_.Where([](const relay::Message&) { return true; }).empty()) << "nothing sent";

  // The console's own command paths, which a full read need not list.
  ASSERT_FALSE(svc_.Send(ctx_, "/cards/wlive/1/$ctl/sessionname", string("Sunday")));
  EXPECT_EQ(Sim("/cards/wlive/1/$ctl/sessionname"), "Sunday");

  // The leveler's peak, which only the new model has.
  ASSERT_EQ(Sim("/ch/1/dyn/mdl"), "COMP");
  auto [made, merr] =
      assistant::Outcome(svc_.Set(ctx_, "level it", {{"/ch/1/dyn/mdl", string("LA")}, {"/ch/1/dyn/peak", 40.0}}));
  ASSERT_FALSE(merr) << merr.Message();
  EXPECT_EQ(Sim("/ch/1/dyn/mdl"), "LA");
  EXPECT_EQ(Sim("/ch/1/dyn/peak"), "40");
}

TEST_F(ServiceSim, SendWritesWithoutAnEntry) {
  ASSERT_FALSE(svc_.Send(ctx_, "/ch/9/mute", 1.0));
  EXPECT_EQ(Sim("/ch/9/mute"), "1");
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(reports_.Where([](const relay::Message& m) { return m.Address == "/ch/9/mute"; }).size(), 1u);
  EXPECT_EQ(svc_.Send(ctx_, "/ch/9/nothing", 1.0).Message(),
            "/ch/9/nothing: no such parameter, or the console isn't answering");
  // A path the cache knows that goes quiet is the console's silence.
  cache_->Set("/ch/9/gone", 0.0, "", "dump");
  EXPECT_EQ(svc_.Send(ctx_, "/ch/9/gone", 1.0).Message(), "/ch/9/gone: console: no reply");
}

// A console that stops answering before a change: the person reads that it
// isn't answering and that nothing was changed, never the client's words.
TEST_F(ServiceSim, AQuietConsoleChangesNothing) {
  cache_->Set("/ch/9/gone", 0.0, "", "dump");
  const string quiet =
      "the console isn't answering, so nothing was changed: check that it is on and connected, then try again";
  auto [e, err] = assistant::Outcome(svc_.Set(ctx_, "r", {{"/ch/9/mute", 1.0}, {"/ch/9/gone", 1.0}}));
  EXPECT_EQ(err.Message(), quiet);
  EXPECT_TRUE(console::Unreachable(err)) << "still the console's silence underneath";
  auto run = svc_.Begin(ctx_, {"/ch/9/mute", "/ch/9/gone"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Message(), quiet);
  EXPECT_EQ(Sim("/ch/9/mute"), "0") << "nothing sent";
  EXPECT_EQ(journal_->Size(), 0u);
}

// The service's own role (assistant.role) only allows or refuses: a rule
// that would clamp an app's fader leaves the service's write as asked, and
// the console holds what was asked; a rule that denies refuses before
// anything is sent.
TEST_F(ServiceSim, TheServicesOwnRoleAllowsOrRefusesNeverClamps) {
  std::map<string, policy::RoleSpec> roles;
  roles["volunteer"] = policy::RoleSpec{
      .Rules = {
          policy::RuleSpec{.Deny = {"*"}, .Paths = {"/main/**"}},
          policy::RuleSpec{.Allow = {"*"}, .Paths = {"/ch/*/fdr"}, .Clamp = policy::ClampSpec{.Max = 0.0}},
          policy::RuleSpec{.Allow = {"*"}, .Paths = {"/**"}},
      }};
  auto pol = policy::Compile(roles, {});
  ASSERT_TRUE(pol) << pol.error().Message();
  Service own = svc_;
  own.Role = (*pol)->Role("volunteer");

  auto [e, err] = assistant::Outcome(own.Set(ctx_, "louder", {{"/ch/2/fdr", 6.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(Num("/ch/2/fdr"), 6, 0.05) << "sent as asked";
  EXPECT_NEAR(*numberOf(e.Changes[0].After), 6, 0.05);
  auto sent = reports_.Where([](const relay::Message& m) { return m.Address == "/ch/2/fdr"; });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].Clamped);
  EXPECT_FALSE(own.Send(ctx_, "/ch/2/fdr", 8.0));
  EXPECT_NEAR(Num("/ch/2/fdr"), 8, 0.05);

  const string main = Sim("/main/1/fdr");
  auto [none, refused] = assistant::Outcome(own.Set(ctx_, "main up", {{"/ch/3/fdr", 1.0}, {"/main/1/fdr", 0.0}}));
  EXPECT_EQ(refused.Message().rfind("/main/1/fdr: refused by the assistant's role (", 0), 0u) << refused.Message();
  EXPECT_EQ(Sim("/main/1/fdr"), main);
  EXPECT_EQ(none.ID, 0);
}

// A caller's role that clamps faders limits what the service sends, as the
// relay limits an app's writes.
TEST_F(ServiceSim, CallerClampApplies) {
  std::map<string, policy::RoleSpec> roles;
  roles["capped"] = policy::RoleSpec{
      .Rules = {
          policy::RuleSpec{.Allow = {"*"}, .Paths = {"/ch/*/fdr"}, .Clamp = policy::ClampSpec{.Max = 0.0}},
          policy::RuleSpec{.Allow = {"*"}, .Paths = {"/**"}},
      }};
  auto pol = policy::Compile(roles, {});
  ASSERT_TRUE(pol) << pol.error().Message();
  auto ctx = WithCaller(ctx_, Caller{.Actor = "guest", .Role = (*pol)->Role("capped")});
  auto [e, err] = assistant::Outcome(svc_.Set(ctx, "loud", {{"/ch/1/fdr", 6.0}}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(Num("/ch/1/fdr"), 0, 0.05);
  EXPECT_EQ(e.Actor, "guest");
  auto sent = reports_.Where([](const relay::Message& m) { return m.Address == "/ch/1/fdr"; });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Clamped);
  EXPECT_EQ(sent[0].Original, "6");
  EXPECT_EQ(sent[0].User, "guest");
  EXPECT_FALSE(svc_.Send(ctx, "/ch/1/fdr", 10.0));
  EXPECT_NEAR(Num("/ch/1/fdr"), 0, 0.05);
}

// Each press records what the console held before it, whether the values
// come from the console or from a live copy's cache, a few paths to a look:
// a long list, then a shorter one after it on the same service, then one
// out of order across cached and uncached strips.
TEST_F(ServiceSim, EachPressRecordsItsOwnValuesBefore) {
  auto faders = [](std::vector<int> chans, double level) {
    std::vector<SetRequest> out;
    for (int ch : chans) out.push_back({"/ch/" + std::to_string(ch) + "/fdr", level - ch});
    return out;
  };
  const std::vector<int> long_list = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::vector<std::vector<SetRequest>> presses = {
      faders(long_list, -1),
      faders({1, 2, 3}, -30),
      faders({12, 2, 7, 15, 3, 9}, -20),
      faders({18, 17, 16, 15, 14}, -5),
  };
  for (bool live : {false, true}) {
    const Service s = live ? svc_.Live() : svc_;
    for (size_t p = 0; p < presses.size(); ++p) {
      SCOPED_TRACE(testing::Message() << (live ? "live, " : "") << "press " << p + 1);
      const auto& list = presses[p];
      std::vector<string> was;
      for (const auto& r : list) was.push_back(Sim(r.Path));
      auto [e, err] = assistant::Outcome(s.Set(ctx_, "levels", list));
      ASSERT_FALSE(err) << err.Message();
      ASSERT_EQ(e.Changes.size(), list.size());
      for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(e.Changes[i].Path, list[i].Path);
        EXPECT_EQ(console::DefaultText(e.Changes[i].Before), was[i]) << list[i].Path;
        EXPECT_EQ(console::DefaultText(e.Changes[i].After), Sim(list[i].Path)) << list[i].Path;
      }
    }
  }
}

// The console, but the first list of writes, once sent, waits there until
// the test lets it go on: its press stands between its sends and its
// record while another runs.
class HoldsFirstList final : public ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    auto out = inner_->SetMany(writes);
    if (!first_.exchange(true)) {
      sent.release();
      go_on.acquire();
    }
    return out;
  }
  std::binary_semaphore sent{0}, go_on{0};

 private:
  std::atomic<bool> first_{false};
};

// A press held after its sends keeps its own lists while another press
// runs from start to end on the same service: each records the values
// before and after of its own writes.
TEST_F(ServiceSim, TwoPressesAtOnceEachKeepTheirOwnValues) {
  std::vector<SetRequest> first, second;
  for (int ch = 1; ch <= 6; ++ch) first.push_back({"/ch/" + std::to_string(ch) + "/fdr", -10.0 - ch});
  for (int ch = 11; ch <= 15; ++ch) second.push_back({"/ch/" + std::to_string(ch) + "/fdr", -5.0 - ch});
  // The second's befores differ from the first's, so a list shared between
  // them shows.
  ASSERT_FALSE(assistant::ErrorOf(svc_.Set(ctx_, "set up", {{"/ch/13/fdr", -2.0}, {"/ch/14/fdr", -7.0}})));
  auto holding = std::make_shared<HoldsFirstList>(svc_.Console);
  svc_.Console = holding;
  std::vector<string> first_was, second_was;
  for (const auto& r : first) first_was.push_back(Sim(r.Path));
  for (const auto& r : second) second_was.push_back(Sim(r.Path));

  std::pair<Entry, base::Error> first_out;
  std::jthread pressing([&] { first_out = assistant::Outcome(svc_.Set(ctx_, "first", first)); });
  holding->sent.acquire();
  auto [e2, err2] = assistant::Outcome(svc_.Set(ctx_, "second", second));
  holding->go_on.release();
  pressing.join();

  ASSERT_FALSE(err2) << err2.Message();
  ASSERT_FALSE(first_out.second) << first_out.second.Message();
  const struct {
    const std::vector<SetRequest>& list;
    const std::vector<string>& was;
    const Entry& e;
  } made[] = {{first, first_was, first_out.first}, {second, second_was, e2}};
  for (const auto& m : made) {
    SCOPED_TRACE(m.e.Reason);
    ASSERT_EQ(m.e.Changes.size(), m.list.size());
    for (size_t i = 0; i < m.list.size(); ++i) {
      EXPECT_EQ(m.e.Changes[i].Path, m.list[i].Path);
      EXPECT_EQ(console::DefaultText(m.e.Changes[i].Before), m.was[i]) << m.list[i].Path;
      EXPECT_EQ(console::DefaultText(m.e.Changes[i].After), Sim(m.list[i].Path)) << m.list[i].Path;
      EXPECT_NEAR(Num(m.list[i].Path), std::get<double>(m.list[i].Value), 0.5) << m.list[i].Path;
    }
  }
}

}  // namespace
}  // namespace tovanel::assistant
