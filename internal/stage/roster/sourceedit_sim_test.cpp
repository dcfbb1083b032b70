// A source edit with the console following, against the simulated console
// on loopback: the preview's token, one journal entry, the undo, and a
// save that fails after the console changed.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/sourceedit.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster {
namespace {

// The simulated console's client, whose writes fail once armed with how
// many more may pass.
class FailingWrites final : public assistant::Console {
 public:
  explicit FailingWrites(std::shared_ptr<assistant::Console> inner) : inner_(std::move(inner)) {}
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (left_.load() == 0) return std::unexpected(base::NewError("the console stopped answering"));
    if (left_.load() > 0) --left_;
    return inner_->Set(path, value, current);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    return inner_->Request(ctx, expect, msg);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }
  void Allow(int n) { left_ = n; }

 private:
  std::shared_ptr<assistant::Console> inner_;
  std::atomic<int> left_{-1};  // -1: every write passes
};

// The console, but once armed each path written answers its next read
// with no reply, and reads as it is after: a change's read-back goes
// unanswered while the reads of an undo that follows it find the console,
// whose own read-back goes unanswered in turn.
class QuietReadBacks final : public assistant::ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::atomic<bool> armed{false};
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    {
      base::MutexLock lock(mu_);
      if (written_.erase(std::string(path)) > 0) return std::unexpected(console::ErrNoReply);
    }
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    mark(path);
    return inner_->Set(path, value, current);
  }
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    for (const console::Client::Write& w : writes) mark(w.Path);
    return inner_->SetMany(writes);
  }
  // How many writes went out unanswered since armed.
  int quiet() {
    base::MutexLock lock(mu_);
    return count_;
  }

 private:
  void mark(std::string_view path) {
    if (!armed) return;
    base::MutexLock lock(mu_);
    written_.insert(std::string(path));
    ++count_;
  }
  base::Mutex mu_;  // a leaf
  std::set<std::string> written_;
  int count_ = 0;
};

constexpr const char* kSourceEditSimBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Keys, kind: keyboard, stereo: true, port: A.3-4, channel: 2}
  - name: Ben
    sources:
      - {name: Bass, kind: di, port: A.5, channel: 3}
)";

class SourceEditSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    failing_ = std::make_shared<FailingWrites>(svc_.Console);
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(failing_);
    svc_.Console = quiet_;
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Keys")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/in/conn/grp", std::string("A")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/in/conn/in", int32_t{3}));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/3/mode", std::string("ST")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/in/conn/grp", std::string("A")));
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/in/conn/in", int32_t{5}));
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_) << kSourceEditSimBand;
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }
  std::string Bytes() { return base::ReadFile(path_).value_or(""); }
  size_t Entries() { return journal_->Size(); }

  // Keys made mono on A.3, renamed Piano, with the console.
  SourceEdit Mono() {
    return {.Musician = "Ana", .Source = "Keys", .Name = "Piano", .Stereo = false, .Port = "A.3", .Console = true};
  }

  // Mono with its preview's token, as a page sends it once it has shown
  // the plan; preview is that plan.
  void Previewed(SourceEditPlan& preview, SourceEdit& edit) {
    auto [plan, err] = EditSource(stage_, ctx_, Mono(), true);
    ASSERT_EQ(err, base::Error{}) << err.Message();
    ASSERT_TRUE(plan);
    preview = std::move(*plan);
    edit = Mono();
    edit.Expect = preview.Token;
  }
  // After a save that failed once the console had changed: its change and
  // its undo are in the journal, and the console and the band file (before)
  // are as they were, with no undo offered.
  void ExpectTakenBack(const std::optional<SourceEditPlan>& plan, const std::string& before) {
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->Undo);
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(SimText("/io/in/A/3/mode"), "ST");
    EXPECT_EQ(SimText("/ch/2/name"), "Keys");
    EXPECT_EQ(Entries(), 2u) << "the change and its undo";
  }

  testkit::TempDir tmp_{"stage-sourceedit-sim"};
  std::string path_;
  std::shared_ptr<FailingWrites> failing_;
  // Answers every read until a test arms it.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  Service stage_;
};

TEST_F(SourceEditSim, TokenEntryAndUndo) {
  const std::string before = Bytes();
  auto [preview, err] = EditSource(stage_, ctx_, Mono(), true);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(preview->Console, (std::vector<std::string>{"Stage box A, inputs 3 and 4: two mono inputs",
                                                        "Channel 2: Keys → Piano"}));
  EXPECT_EQ(preview->Sides,
            "The channel takes stage box A, input 3 alone: every main and in-ear mix hears it in both sides, centered. "
            "Whatever comes in on stage box A, input 4 isn't heard any more.");
  EXPECT_NE(preview->Token, "none");
  // The mode of its input and its name move no level.
  for (const SourceLevel& l : preview->Levels) {
    EXPECT_TRUE(l.Kind == "main" || l.Kind == "mix") << l.Kind;
    EXPECT_EQ(l.Delta, 0) << l.Where;
  }

  // An older preview's token: refused with the fresh plan, nothing changed.
  SourceEdit stale = Mono();
  stale.Expect = "0123456789ab";
  auto [fresh, staleErr] = EditSource(stage_, ctx_, stale, false);
  EXPECT_TRUE(base::Is(staleErr, ErrStale)) << staleErr.Message();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Token, preview->Token);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(Entries(), 0u);
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "ST");

  SourceEdit edit = Mono();
  edit.Expect = preview->Token;
  auto [done, doneErr] = EditSource(stage_, ctx_, edit, false);
  ASSERT_EQ(doneErr, base::Error{}) << doneErr.Message();
  ASSERT_TRUE(done->Entry);
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(done->Undo->Entry, done->Entry->ID);
  EXPECT_EQ(done->Entry->Reason, "Edit Ana: Piano");
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "M");
  EXPECT_EQ(SimText("/ch/2/name"), "Piano");
  EXPECT_NE(Bytes(), before);

  ASSERT_EQ(UndoSourceEdit(stage_, ctx_, *done->Undo), base::Error{});
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "ST");
  EXPECT_EQ(SimText("/ch/2/name"), "Keys");
  auto back = stage_.Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Musicians[0].Sources[0].Name, "Keys");
  EXPECT_EQ(back->Musicians[0].Sources[0].Port, "A.3-4");
}

// An edit whose console change the console took but didn't read back is
// made: the band file keeps the edit, the console holds it, the journal has
// its entry (unconfirmed) and the undo names it, with the warning beside
// it. Refused, the band file would stay behind the console and the next
// edit would write the console twice.
TEST_F(SourceEditSim, AnEditTheConsoleDidntConfirmIsMade) {
  struct Case {
    std::string name;
    SourceEdit edit;
    std::string source;  // the edited source's name in the band file after
    std::string port;    // and its socket
    std::map<std::string, std::string> console;  // the simulator's values after
  };
  const std::vector<Case> cases = {
      {"made mono and renamed", Mono(), "Piano", "A.3", {{"/io/in/A/3/mode", "M"}, {"/ch/2/name", "Piano"}}},
      {"renamed only",
       {.Musician = "Ana", .Source = "Keys", .Name = "Synth", .Stereo = true, .Console = true},
       "Synth",
       "A.3-4",
       {{"/io/in/A/3/mode", "ST"}, {"/ch/2/name", "Synth"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(base::WriteFileAtomic(path_, kSourceEditSimBand, 0640));
    ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Keys")));
    ASSERT_FALSE(sim_->Sim().Set("/io/in/A/3/mode", std::string("ST")));
    Fill();
    auto [preview, err] = EditSource(stage_, ctx_, c.edit, true);
    ASSERT_EQ(err, base::Error{}) << err.Message();
    ASSERT_FALSE(preview->Changes.empty());
    SourceEdit edit = c.edit;
    edit.Expect = preview->Token;
    const size_t entries = Entries();

    quiet_->armed = true;
    auto [done, doneErr] = EditSource(stage_, ctx_, edit, false);
    if (!assistant::MadeWhileQuiet(*quiet_, *journal_, entries, doneErr,
                                   done ? done->Entry : std::optional<assistant::Entry>(),
                                   done ? done->Warning : std::string())) {
      continue;
    }
    const int64_t id = done->Entry->ID;
    ASSERT_TRUE(done->Undo);
    EXPECT_EQ(done->Undo->Entry, id);
    for (const auto& [path, want] : c.console) EXPECT_EQ(SimText(path), want) << path;
    auto file = stage_.Load();
    ASSERT_TRUE(file) << file.error().Message();
    EXPECT_EQ(file->Musicians[0].Sources[0].Name, c.source);
    EXPECT_EQ(file->Musicians[0].Sources[0].Port, c.port);
    auto entry = journal_->Get(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Reason, "Edit Ana: " + c.source);
    EXPECT_EQ(entry->UndoneBy, 0);
    ASSERT_FALSE(entry->Changes.empty());
    EXPECT_TRUE(entry->Changes[0].Unconfirmed);
    // The band file follows the console: nothing is left to send.
    Fill();
    SourceEdit same = c.edit;
    same.Source = c.source;
    auto again = EditSource(stage_, ctx_, same, true);
    ASSERT_EQ(again.second, base::Error{}) << again.second.Message();
    EXPECT_TRUE(again.first->Changes.empty());

    // Its Undo, quiet the same way, is done: the console and the band file
    // on disk are back, and the warning names the undo's entry.
    const size_t undoFrom = Entries();
    quiet_->armed = true;
    std::string warning;
    const base::Error undoErr = UndoSourceEdit(stage_, ctx_, *done->Undo, &warning);
    // The undo is the newest entry: the journal numbers them from 1.
    if (!assistant::MadeWhileQuiet(*quiet_, *journal_, undoFrom,
                                   !undoErr ? std::optional<int64_t>(Entries()) : std::nullopt, warning,
                                   undoErr.Message())) {
      continue;
    }
    EXPECT_EQ(SimText("/io/in/A/3/mode"), "ST");
    EXPECT_EQ(SimText("/ch/2/name"), "Keys");
    EXPECT_EQ(Bytes(), kSourceEditSimBand) << "the band file on disk is back";
  }
}

// The save fails after a change the console took without a read-back, and
// the console takes the roll-back the same way: the change is taken back
// all the same, and the words say the console may not have confirmed it.
TEST_F(SourceEditSim, AFailedSaveAfterAQuietConsoleIsTakenBack) {
  auto readBacks = std::make_shared<QuietReadBacks>(quiet_);
  stage_.Assistant->Console = readBacks;
  const std::string before = Bytes();
  SourceEditPlan preview;
  SourceEdit edit;
  ASSERT_NO_FATAL_FAILURE(Previewed(preview, edit));
  std::filesystem::create_directory(path_ + ".tmp");
  readBacks->armed = true;
  auto [plan, saveErr] = EditSource(stage_, ctx_, edit, false);
  readBacks->armed = false;
  EXPECT_GT(readBacks->quiet(), 0);
  const std::string msg = saveErr.Message();
  EXPECT_NE(msg.find(".tmp"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\nthe console's change was undone, but the console didn't answer after the change, so it isn't "
                     "confirmed: check that the console is on and connected, and what it holds (entry 2 in the "
                     "history)"),
            std::string::npos)
      << msg;
  EXPECT_EQ(msg.find("couldn't be undone"), std::string::npos) << msg;
  ASSERT_NO_FATAL_FAILURE(ExpectTakenBack(plan, before));
}

// The desk renamed the channel after the edit: the plan goes back, the
// console keeps the desk's name, and the person reads which setting and
// what to do, not the journal's paths.
TEST_F(SourceEditSim, UndoOverTheDesksChangeSaysSoInWords) {
  SourceEditPlan preview;
  SourceEdit edit;
  ASSERT_NO_FATAL_FAILURE(Previewed(preview, edit));
  auto [done, doneErr] = EditSource(stage_, ctx_, edit, false);
  ASSERT_EQ(doneErr, base::Error{}) << doneErr.Message();
  ASSERT_TRUE(done->Undo);
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", std::string("Organ")));

  base::Error undoErr = UndoSourceEdit(stage_, ctx_, *done->Undo);
  EXPECT_EQ(undoErr.Message(),
            "the plan is back as it was, but the console's change wasn't undone: Piano name was changed after this "
            "change: it is \u201cOrgan\u201d now, not \u201cPiano\u201d. Look in Recent changes for who changed it, "
            "or undo anyway to put it back.");
  EXPECT_EQ(SimText("/ch/2/name"), "Organ");
  EXPECT_EQ(journal_->Get(done->Entry->ID)->UndoneBy, 0);
  auto back = stage_.Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Musicians[0].Sources[0].Name, "Keys");
}

// Put back while the console is still quiet after the edit: the band file
// is back, the console's undo is refused unwritten, and the words say which
// holds what and how to bring the console along, never that nothing was
// changed. Doing what they say puts the console back too.
TEST_F(SourceEditSim, PutBackWithTheConsoleQuietSaysWhichHoldsWhat) {
  SourceEditPlan preview;
  SourceEdit edit;
  ASSERT_NO_FATAL_FAILURE(Previewed(preview, edit));
  quiet_->armed = true;
  auto [done, doneErr] = EditSource(stage_, ctx_, edit, false);
  ASSERT_EQ(doneErr, base::Error{}) << doneErr.Message();
  ASSERT_TRUE(done->Undo);
  ASSERT_TRUE(quiet_->wrote);
  const int64_t id = done->Entry->ID;
  const size_t entries = Entries();

  std::string warning;
  const base::Error undoErr = UndoSourceEdit(stage_, ctx_, *done->Undo, &warning);
  quiet_->Answer();
  EXPECT_EQ(undoErr.Message(),
            "Keys is back as it was in the band file, but the console still has the edit (Piano): the console "
            "isn't answering, so its change wasn't undone. Check that it is on and connected, then undo entry " +
                std::to_string(id) + " in Recent changes to put the console back too.");
  EXPECT_EQ(warning, "");
  EXPECT_EQ(Bytes(), kSourceEditSimBand) << "the band file on disk is back";
  EXPECT_EQ(SimText("/ch/2/name"), "Piano");
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "M");
  EXPECT_EQ(Entries(), entries);
  EXPECT_EQ(journal_->Get(id)->UndoneBy, 0);

  Fill();
  auto undone = stage_.Assistant->Undo(ctx_, id, false);
  ASSERT_TRUE(undone) << stage_.Assistant->ErrorWords(undone.error());
  EXPECT_EQ(SimText("/ch/2/name"), "Keys");
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "ST");
  EXPECT_EQ(Bytes(), kSourceEditSimBand);
}

TEST_F(SourceEditSim, NoConsoleChangesNeedNoToken) {
  // Only the band file changes (the channel is renamed by hand on the
  // console, so its name stays): no token is asked for.
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/name", std::string("My bass")));
  Fill();
  auto [done, err] = EditSource(stage_, 
      ctx_, {.Musician = "Ben", .Source = "Bass", .Name = "Bass DI", .Console = true, .Expect = "stale"}, false);
  ASSERT_EQ(err, base::Error{}) << err.Message() << " " << (done ? base::Json(done->Console).dump() : "");
  EXPECT_TRUE(done->Changes.empty());
  EXPECT_FALSE(done->Entry);
  EXPECT_EQ(Entries(), 0u);
  EXPECT_EQ(stage_.Load()->Musicians[1].Sources[0].Name, "Bass DI");
}

TEST_F(SourceEditSim, FailedSaveUndoesTheConsole) {
  const std::string before = Bytes();
  SourceEditPlan preview;
  SourceEdit edit;
  ASSERT_NO_FATAL_FAILURE(Previewed(preview, edit));

  // The save's temporary file cannot be made.
  std::filesystem::create_directory(path_ + ".tmp");
  auto [plan, saveErr] = EditSource(stage_, ctx_, edit, false);
  ASSERT_NE(saveErr, base::Error{});
  EXPECT_EQ(saveErr.Message().find("console"), std::string::npos) << saveErr.Message();
  ASSERT_NO_FATAL_FAILURE(ExpectTakenBack(plan, before));

  // When the console cannot take its change back either, both are told.
  Fill();
  failing_->Allow(static_cast<int>(preview.Changes.size()));
  auto [again, bothErr] = EditSource(stage_, ctx_, edit, false);
  ASSERT_NE(bothErr, base::Error{});
  const std::string msg = bothErr.Message();
  EXPECT_NE(msg.find(".tmp"), std::string::npos) << msg;
  EXPECT_NE(msg.find("and the console's change couldn't be undone: "), std::string::npos) << msg;
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(SimText("/io/in/A/3/mode"), "M");
  failing_->Allow(-1);
}

}  // namespace
}  // namespace tovanel::stage::roster
