// Every change undoable against the simulated console: a parameter that a
// model change takes away, many clients at once, a process killed in the
// settle wait, and a journal whose last line was cut short.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/console/client.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/snapshot.h"

extern char** environ;

namespace tovanel::assistant {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using std::string;
using namespace std::chrono_literals;

class UndoSim : public SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
  }

  void Sim(const string& path, const osc::Value& v) {
    auto err = sim_->Sim().Set(path, v);
    ASSERT_FALSE(err) << path << ": " << err.Message();
  }

  double Num(const string& path) {
    auto v = client_->Get(console::Context(), path);
    auto* f = v ? std::get_if<float>(&v->Raw) : nullptr;
    return f != nullptr ? *f : -1000;
  }
};

// A compressor turned into a leveler together with a threshold the leveler
// has no more: the threshold reads back as nothing, and the undo must still
// go through (it comes back with the compressor), without force, so the
// entry does not block every undo behind it.
TEST_F(UndoSim, AParameterGoneWithItsModelIsUndoneWithTheModel) {
  ASSERT_EQ(SimText("/ch/12/dyn/mdl"), "COMP");
  const string thr = SimText("/ch/12/dyn/thr");
  auto [older, oerr] = assistant::Outcome(svc_.Set(ctx_, "earlier", {{"/ch/11/fdr", -7.0}}));
  ASSERT_FALSE(oerr) << oerr.Message();
  auto [e, err] =
      assistant::Outcome(svc_.Set(ctx_, "level it", {{"/ch/12/dyn/mdl", string("LA")}, {"/ch/12/dyn/thr", -20.0}}));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(SimText("/ch/12/dyn/mdl"), "LA");
  EXPECT_EQ(SimText("/ch/12/dyn/thr").rfind("(", 0), 0u) << "the leveler has no threshold";

  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_EQ(u.Undoes, e.ID);
  EXPECT_EQ(SimText("/ch/12/dyn/mdl"), "COMP");
  EXPECT_EQ(SimText("/ch/12/dyn/thr"), thr);
  // And what stood behind it is reachable again.
  EXPECT_EQ(journal_->NextUndo()->ID, older.ID);
  auto [r, rerr] = assistant::Outcome(svc_.Redo(ctx_, false));
  ASSERT_FALSE(rerr) << rerr.Message();
  EXPECT_EQ(SimText("/ch/12/dyn/mdl"), "LA");
}

// An undo or redo reads every parameter before it writes any. One it can't
// read ends it, forced or not: nothing is written, no entry is added and
// the entry stays undoable. A console that doesn't answer is said as such,
// never as somebody's change at the desk; a path it doesn't have is named.
TEST_F(UndoSim, AnUnreadParameterEndsTheUndoForcedOrNot) {
  auto [e, err] =
      assistant::Outcome(svc_.Set(ctx_, "rename", {{"/ch/14/name", string("Spare")}, {"/ch/14/fdr", -6.0}}));
  ASSERT_FALSE(err) << err.Message();
  // The same entry as a journal read back from elsewhere holds it: with a
  // path this console does not have.
  Entry odd = e;
  odd.ID = 0;
  odd.Changes.push_back(Change{.Path = "/ch/14/nothing", .Before = 1.0, .After = 2.0});
  auto [added, aerr] = journal_->Add(odd);
  ASSERT_FALSE(aerr);

  struct Case {
    string what;
    int64_t id;
    std::shared_ptr<Console> console;
    string says;
  };
  const std::vector<Case> cases = {
      {"a console that doesn't answer", e.ID, std::make_shared<DeafTo>(svc_.Console, "/ch/14/fdr"),
       "the console isn't answering, so nothing was changed: check that it is on and connected, then try again"},
      {"a path the console doesn't have", added.ID, svc_.Console,
       "/ch/14/nothing: no such parameter, or the console isn't answering"},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(c.what + (force ? ", forced" : ""));
      Service s = svc_;
      s.Console = c.console;
      const size_t entries = journal_->Size();
      auto [none, uerr] = assistant::Outcome(s.Undo(ctx_, c.id, force));
      EXPECT_EQ(uerr.Message(), c.says);
      EXPECT_EQ(none.ID, 0);
      EXPECT_EQ(journal_->Size(), entries) << "no entry";
      EXPECT_EQ(journal_->Get(c.id)->UndoneBy, 0) << "still undoable";
      EXPECT_EQ(SimText("/ch/14/name"), "Spare") << "nothing written";
    }
  }

  // Undone once the console answers; a redo it can't read is the same.
  auto [undo, uerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_EQ(SimText("/ch/14/name"), console::DefaultText(e.Changes[0].Before));
  Service deaf = svc_;
  deaf.Console = std::make_shared<DeafTo>(svc_.Console, "/ch/14/fdr");
  const size_t entries = journal_->Size();
  auto [none, rerr] = assistant::Outcome(deaf.Redo(ctx_, true));
  EXPECT_EQ(rerr.Message(), cases[0].says);
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(SimText("/ch/14/name"), console::DefaultText(e.Changes[0].Before)) << "nothing redone";
}

// A press (a live copy) takes its values before from the cache, and its
// undo must still put back what the console held: a fader at -oo, a
// channel with no name, a value the cache has only as an app's write the
// console hasn't echoed, and everything while the first full read runs,
// when the cache may hold what the console no longer does.
TEST_F(UndoSim, APressesUndoPutsBackWhatTheConsoleHeld) {
  struct Case {
    string what;
    std::function<void()> before;  // what the console and the cache hold
    string path;
    osc::Value value;
    string held;  // the console's text before the press, and after its undo
  };
  const std::vector<Case> cases = {
      {"a fader at -oo", [] {}, "/ch/3/fdr", 0.0, "-oo"},
      {"a channel without a name", [] {}, "/ch/4/name", string("Lead"), ""},
      {"an app's write the console hasn't echoed",
       [this] {
         Sim("/ch/5/fdr", -20.0f);
         Fill();
         cache_->Write(osc::Message{"/ch/5/fdr", "f", {-5.0f}}, "foh");
       },
       "/ch/5/fdr", -10.0, "-20.0"},
      {"before the first full read",
       [this] {
         cache_->Set("/ch/6/fdr", -30.0, "-30.0", string(state::kSourceDump));
         Sim("/ch/6/fdr", -12.0f);
         cache_->ExpectFullRead();
       },
       "/ch/6/fdr", 0.0, "-12.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    const string display = [&] {
      auto v = client_->Get(console::Context(), c.path);
      return v ? v->Display : string("(unread)");
    }();
    EXPECT_EQ(display, c.held) << "the console before the press";
    auto [e, err] = assistant::Outcome(svc_.Live().Set(ctx_, "GO", {{c.path, c.value}}));
    ASSERT_FALSE(err) << err.Message();
    auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, e.ID, false));
    ASSERT_FALSE(uerr) << uerr.Message();
    auto now = client_->Get(console::Context(), c.path);
    ASSERT_TRUE(now) << now.error().Message();
    EXPECT_EQ(now->Display, c.held) << "the console after the undo";
  }
}

// Twenty clients moving one fader at once take turns: every entry starts
// where the one before it ended, so undoing an older one is refused as a
// conflict instead of silently bringing back another client's value.
TEST_F(UndoSim, ManyClientsOnOneFaderKeepTheirOwnBeforeAndAfter) {
  constexpr int kClients = 20;
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([this, i] {
        auto [e, err] = assistant::Outcome(svc_.Set(ctx_, fmt::format("client {}", i), {{"/ch/1/fdr", -30.0 + i}}));
        EXPECT_FALSE(err) << err.Message();
      });
    }
  }
  auto entries = journal_->Entries(0);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kClients));
  std::reverse(entries.begin(), entries.end());
  for (size_t k = 1; k < entries.size(); ++k) {
    EXPECT_TRUE(SameRecorded(entries[k].Changes[0].Before, entries[k - 1].Changes[0].After))
        << "entry " << entries[k].ID << " starts at " << console::DefaultText(entries[k].Changes[0].Before)
        << ", the one before ended at " << console::DefaultText(entries[k - 1].Changes[0].After);
  }
  auto [none, conflict] = assistant::Outcome(svc_.Undo(ctx_, entries[3].ID, false));
  EXPECT_EQ(conflict.Message().rfind(fmt::format("changed since entry {} (/ch/1/fdr is ", entries[3].ID), 0), 0u)
      << conflict.Message();
  auto [u, uerr] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
  ASSERT_FALSE(uerr) << uerr.Message();
  EXPECT_EQ(u.Undoes, entries.back().ID);
  EXPECT_TRUE(SameRecorded(entries.back().Changes[0].Before, osc::Value(Num("/ch/1/fdr"))));
}

// Twenty clients each undoing a change of their own at once, and twenty
// undos without an id: each entry is reversed once, none twice, and every
// fader ends where it started.
TEST_F(UndoSim, ManyUndosAtOnceReverseEachEntryOnce) {
  constexpr int kClients = 20;
  std::vector<double> was(kClients);
  for (int i = 0; i < kClients; ++i) was[i] = Num(fmt::format("/ch/{}/fdr", i + 1));
  auto setAll = [&] {
    std::vector<int64_t> ids(kClients);
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        auto [e, err] = assistant::Outcome(
            svc_.Set(ctx_, fmt::format("client {}", i), {{fmt::format("/ch/{}/fdr", i + 1), -40.0 + i}}));
        EXPECT_FALSE(err) << err.Message();
        ids[i] = e.ID;
      });
    }
    clients.clear();
    return ids;
  };

  std::vector<int64_t> ids = setAll();
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        auto [u, err] = assistant::Outcome(svc_.Undo(ctx_, ids[i], false));
        EXPECT_FALSE(err) << "client " << i << ": " << err.Message();
        EXPECT_EQ(u.Undoes, ids[i]);
      });
    }
  }
  for (int i = 0; i < kClients; ++i) EXPECT_NEAR(Num(fmt::format("/ch/{}/fdr", i + 1)), was[i], 0.05) << i;

  ids = setAll();
  std::vector<int64_t> undid(kClients);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        auto [u, err] = assistant::Outcome(svc_.Undo(ctx_, 0, false));
        EXPECT_FALSE(err) << "client " << i << ": " << err.Message();
        undid[i] = u.Undoes;
      });
    }
  }
  std::sort(undid.begin(), undid.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(undid, ids) << "each of the newest twenty changes, once";
  for (int i = 0; i < kClients; ++i) EXPECT_NEAR(Num(fmt::format("/ch/{}/fdr", i + 1)), was[i], 0.05) << i;
}

// A journal whose last line was cut short opens with the entries before
// it, and they undo on the console as they would have. The line cut is the
// second change's read-back: that change stays with its values before, so
// its undo asks for force.
TEST_F(UndoSim, AJournalCutShortKeepsItsGoodEntries) {
  testkit::TempDir dir("undo-sim");
  const string path = dir.Path("journal.jsonl");
  const string was = SimText("/ch/15/name");
  {
    auto j = OpenJournal(path, &clock_);
    ASSERT_TRUE(j) << j.error().Message();
    Service s = svc_;
    s.Journal = *j;
    ASSERT_FALSE(assistant::ErrorOf(s.Set(ctx_, "name it", {{"/ch/15/name", string("Horns")}})));
    ASSERT_FALSE(assistant::ErrorOf(s.Set(ctx_, "louder", {{"/ch/15/fdr", -3.0}})));
  }
  auto bytes = base::ReadFile(path);
  ASSERT_TRUE(bytes);
  ASSERT_FALSE(base::WriteFileAtomic(path, bytes->substr(0, bytes->size() - 20), 0640));

  auto j = OpenJournal(path, &clock_);
  ASSERT_TRUE(j) << j.error().Message();
  ASSERT_EQ((*j)->Size(), 2u);
  EXPECT_EQ((*j)->Get(2)->Changes.at(0).After, osc::Value(nullptr));
  EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
  Service s = svc_;
  s.Journal = *j;
  EXPECT_THAT(assistant::ErrorOf(s.Undo(ctx_, 0, false)).Message(),
              ::testing::HasSubstr("undo with force to overwrite"));
  auto [forced, ferr] = assistant::Outcome(s.Undo(ctx_, 0, true));
  ASSERT_FALSE(ferr) << ferr.Message();
  EXPECT_EQ(forced.Undoes, 2);
  auto [u, err] = assistant::Outcome(s.Undo(ctx_, 0, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(u.Undoes, 1);
  EXPECT_EQ(SimText("/ch/15/name"), was);
  EXPECT_EQ(OpenJournal(path).value()->Size(), 4u);
}

// ---- A process killed in the settle wait ----

// The settle wait of the child: tells the parent through the pipe at fd 3
// that the writes are done, then waits for the kill.
class TrapClock final : public base::Clock {
 public:
  base::Time Now() override { return base::SystemClock().Now(); }
  base::MonoTime Mono() override { return base::SystemClock().Mono(); }
  bool Sleep(std::stop_token, base::Duration) override {
    const char byte = 's';
    [[maybe_unused]] ssize_t told = ::write(3, &byte, 1);
    for (;;) ::pause();
  }
  bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, base::MonoTime deadline,
                const std::function<bool()>& pred) override {
    return base::SystemClock().WaitHeld(lock, cv, std::move(stop), deadline, pred);
  }
};

constexpr const char* kChildConsole = "TOVANEL_SETTLE_CHILD_CONSOLE";
constexpr const char* kChildJournal = "TOVANEL_SETTLE_CHILD_JOURNAL";

// The child's half of UndoSim.AKillInTheSettleWaitLeavesAnUndoableEntry: a
// channel move, as the engine makes it, on a console the cache read whole.
TEST(SettleWindowChild, MovesAChannel) {
  const char* addr = std::getenv(kChildConsole);
  const char* path = std::getenv(kChildJournal);
  if (addr == nullptr || path == nullptr) GTEST_SKIP() << "runs only as the child of the settle-window test";
  auto tree = wingsim::Builtin();
  ASSERT_TRUE(tree) << tree.error().Message();
  auto cache = std::make_shared<state::Cache>();
  for (const auto& [p, reply] : tree->Leaves) CacheDump(*cache, p, reply);
  auto client = std::make_shared<console::Client>();
  client->Addr = addr;
  auto journal = OpenJournal(path);
  ASSERT_TRUE(journal) << journal.error().Message();
  TrapClock trap;
  Service svc;
  svc.Cache = cache;
  svc.Console = ClientConsole(client);
  svc.Journal = *journal;
  svc.clock = &trap;
  cache->Set("/ch/13/name", string("Keys"), "", string(state::kSourceDump));
  auto [plan, err] = svc.Move(Context(), "/ch/13", "/ch/33", "", "");
  ADD_FAILURE() << "the settle wait returned: " << err.Message();
}

TEST_F(UndoSim, AKillInTheSettleWaitLeavesAnUndoableEntry) {
  testkit::TempDir dir("undo-sim");
  const string path = dir.Path("journal.jsonl");
  Sim("/ch/13/name", string("Keys"));
  Sim("/ch/13/fdr", -5.0);
  const string target_was = SimText("/ch/33/name");
  const double fader_was = Num("/ch/33/fdr");

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(fmt::format("{}={}", kChildConsole, sim_->OSCAddr()));
  env_text.push_back(fmt::format("{}={}", kChildJournal, path));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  string filter = "--gtest_filter=SettleWindowChild.MovesAChannel";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);

  // The child's writes are done and it is in its settle wait: kill it there.
  pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
  int ready = ::poll(&p, 1, 120'000);
  char byte = 0;
  bool trapped = ready == 1 && ::read(fds[0], &byte, 1) == 1;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ASSERT_TRUE(trapped) << "the child never reached its settle wait";
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(SimText("/ch/33/name"), "Keys") << "the move was written";
  auto j = OpenJournal(path, &clock_);
  ASSERT_TRUE(j) << j.error().Message();
  ASSERT_EQ((*j)->Size(), 1u) << "the entry was in the journal before the wait";
  Entry e = *(*j)->Get(1);
  EXPECT_EQ(e.Reason.rfind("move Keys (/ch/13) to ", 0), 0u) << e.Reason;
  EXPECT_GT(e.Changes.size(), 100u);
  for (const auto& c : e.Changes) EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(c.After)) << c.Path;

  // Nothing was read back, so the console counts as changed since: the undo
  // asks for force, in words that hold no empty value.
  Service s = svc_;
  s.Journal = *j;
  auto [none, conflict] = assistant::Outcome(s.Undo(ctx_, 0, false));
  EXPECT_EQ(conflict.Message().rfind("changed since entry 1 (", 0), 0u) << conflict.Message();
  EXPECT_THAT(conflict.Message(), HasSubstr("/ch/33/name is Keys, and entry 1 never read back what it left there"));
  EXPECT_THAT(conflict.Message(), Not(HasSubstr("<nil>")));

  // At the next start the entry is completed from the console, in the file,
  // and the undo needs no force.
  Service::CutOff done = s.CompleteCutOff(ctx_);
  EXPECT_EQ(done.Completed, 1);
  EXPECT_EQ(done.Closed, 0);
  auto reopened = OpenJournal(path, &clock_);
  ASSERT_TRUE(reopened) << reopened.error().Message();
  const std::optional<Entry> completed = (*reopened)->Get(1);
  ASSERT_TRUE(completed);
  for (const auto& c : completed->Changes) {
    if (c.Path == "/ch/33/name") {
      EXPECT_EQ(c.After, osc::Value(string("Keys")));
    }
  }
  reopened->reset();
  EXPECT_EQ(s.CompleteCutOff(ctx_).Completed, 0) << "once";
  auto [u, err] = assistant::Outcome(s.Undo(ctx_, 0, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(SimText("/ch/33/name"), target_was);
  EXPECT_NEAR(Num("/ch/33/fdr"), fader_was, 0.05);
  EXPECT_EQ(SimText("/ch/13/name"), "Keys");
  EXPECT_NEAR(Num("/ch/13/fdr"), -5, 0.05);
}

// The console frozen between a rename and its read-back, then let go: the
// rename is unconfirmed, and its undo finds the console holding what the
// rename sent, which is nobody else's change, whether it is pressed while
// the rename's read-back is still on its way or after; a name given at the
// desk since is somebody's, and is kept. Each on a journal in memory and
// one in a file, by a change and by a press.
TEST_F(UndoSim, AnUnconfirmedRenameIsUndoneWhenTheConsoleHoldsWhatItSent) {
  // The console held: once the rename went out, the first read of it says
  // it has started (the read-back) and waits until the console is let go.
  class Frozen final : public ForwardingConsole {
   public:
    Frozen(std::shared_ptr<QuietAfterAWrite> quiet) : ForwardingConsole(quiet), quiet_(std::move(quiet)) {}
    base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
      if (quiet_->armed && quiet_->wrote && !told_.exchange(true)) reading_.set_value();
      return inner_->Get(ctx, path);
    }
    std::future<void> Reading() { return reading_.get_future(); }

   private:
    std::shared_ptr<QuietAfterAWrite> quiet_;
    std::atomic<bool> told_{false};
    std::promise<void> reading_;
  };
  struct Case {
    string what;
    bool in_file;               // the journal's entries in a file, as the engine keeps them
    bool live;                  // a press, whose values before come from the copy
    bool at_once;               // undone while the rename's read-back is still on its way
    std::optional<string> desk; // a name given at the desk once the console answers
    bool tried_quiet = false;   // an undo tried first while the console is still quiet
  };
  const std::vector<Case> cases = {
      {"undone at once", false, false, true, std::nullopt},
      {"undone after the read-back", false, false, false, std::nullopt},
      {"renamed at the desk since", false, false, false, "Organ"},
      {"in a file, undone at once", true, false, true, std::nullopt},
      {"in a file, undone after the read-back", true, false, false, std::nullopt},
      {"in a file, renamed at the desk since", true, false, false, "Organ"},
      {"a press, undone at once", true, true, true, std::nullopt},
      {"a press, undone after the read-back", true, true, false, std::nullopt},
      {"a press, renamed at the desk since", true, true, false, "Organ"},
      {"tried while quiet, then undone", true, false, false, std::nullopt, true},
      {"a press tried while quiet, then undone", true, true, false, std::nullopt, true},
      {"tried while quiet, renamed at the desk since", true, false, false, "Organ", true},
  };
  testkit::TempDir dir("undo-sim");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const string path = fmt::format("/ch/{}/name", 20 + n);
    Sim(path, string("Keys"));
    Fill();
    Service s = svc_;
    if (c.in_file) {
      auto j = OpenJournal(dir.Path(fmt::format("journal{}.jsonl", n)), &clock_);
      ASSERT_TRUE(j) << j.error().Message();
      s.Journal = *j;
    }
    ++n;
    auto quiet = std::make_shared<QuietAfterAWrite>(svc_.Console);
    auto frozen = std::make_shared<Frozen>(quiet);
    s.Console = frozen;
    quiet->hold = !c.tried_quiet;
    quiet->armed = true;
    std::future<void> reading = frozen->Reading();
    base::Error made;
    std::jthread rename([&] {
      const Service by = c.live ? s.Live() : s;
      made = assistant::ErrorOf(by.Set(ctx_, "rename", {{path, string("Piano")}}));
    });
    if (c.tried_quiet) {
      rename.join();
      ASSERT_NE(base::As<MadeError>(made), nullptr) << made.Message();
      auto [none, qerr] = assistant::Outcome(s.Undo(ctx_, s.Journal->Newest(), false));
      EXPECT_THAT(qerr.Message(), HasSubstr("the console isn't answering"));
      EXPECT_EQ(none.ID, 0);
    } else {
      reading.wait();
    }
    EXPECT_EQ(SimText(path), "Piano") << "the rename went out";
    std::optional<Entry> entry = s.Journal->NextUndo();
    ASSERT_TRUE(entry);
    if (!c.at_once) {
      quiet->Answer();
      if (rename.joinable()) rename.join();
      ASSERT_NE(base::As<MadeError>(made), nullptr) << made.Message();
      ASSERT_TRUE(s.Journal->Get(entry->ID)->Changes.at(0).Unconfirmed);
      if (c.desk) Sim(path, *c.desk);
    } else {
      quiet->Answer();
    }
    auto [u, uerr] = assistant::Outcome(s.Undo(ctx_, entry->ID, false));
    if (rename.joinable()) rename.join();
    if (c.desk) {
      EXPECT_THAT(uerr.Message(),
                  HasSubstr(fmt::format("{} is Organ, neither what entry {} sent nor what was there before", path,
                                        entry->ID)));
      EXPECT_EQ(SimText(path), "Organ") << "the desk's name kept";
      continue;
    }
    EXPECT_FALSE(uerr) << uerr.Message();
    EXPECT_EQ(u.Undoes, entry->ID);
    EXPECT_EQ(SimText(path), "Keys") << "the name back";
  }
}

}  // namespace
}  // namespace tovanel::assistant
