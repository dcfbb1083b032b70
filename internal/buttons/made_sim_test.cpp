// Changes the buttons make against the simulated console when it goes quiet
// between a write and its read-back: each is made, and what follows a
// confirmed one (the settings file, the undo's record, the log) follows it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/base/files.h"
#include "internal/buttons/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::buttons {
namespace {

constexpr const char* kGoButton = "/$ctl/user/1/2/bu";  // layer 1, upper button 2

class MadeSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    cache_->clock = &clock_;
    auto err = sim_->Sim().Set("/fx/2/mdl", std::string("ST-DL"));
    ASSERT_FALSE(err) << err.Message();
    Fill();
    auto store = OpenStore(tmp_.Path("buttons.json"));
    ASSERT_TRUE(store) << store.error().Message();
    // The change service is the fixture's own: the buttons only borrow it.
    svc->Assistant = std::shared_ptr<assistant::Service>(std::shared_ptr<void>(), &svc_);
    svc->Cache = cache_;
    svc->Store = *store;
    svc->clock = &clock_;
    svc->Hardware = [] { return std::string("ngc-full"); };
    svc->Log = [this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
    };
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
  }

  // The settings file as it is on disk.
  nlohmann::json File() {
    auto bytes = base::ReadFile(tmp_.Path("buttons.json"));
    if (!bytes) return nlohmann::json();
    return nlohmann::json::parse(*bytes, nullptr, false);
  }
  std::vector<std::string> Logged() {
    std::lock_guard lock(log_mu_);
    return log_;
  }

  testkit::TempDir tmp_{"buttons-sim"};
  std::shared_ptr<Service> svc = std::make_shared<Service>();
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

// A button's plan and a tempo, each applied while the console is quiet
// after its first write: the console holds it, the answer offers its entry
// with the warning, and the settings file holds what follows it.
TEST_F(MadeSim, AnAssignmentOrATempoTheConsoleDidntConfirmIsMade) {
  struct Applied {
    std::optional<assistant::Entry> entry;
    base::Error err;
    std::string warning;
  };
  struct Row {
    const char* name;
    std::function<Applied(Service&)> apply;
    const char* path;  // what the console holds after
    const char* want;
    std::function<bool(const nlohmann::json&)> file;  // what the settings file holds after
  };
  const std::vector<Row> rows{
      {"GO on a button",
       [](Service& s) {
         auto plan = s.Plan({kGoButton, "go", {}});
         if (!plan) return Applied{std::nullopt, plan.error(), ""};
         auto [p, entry, err] = s.Apply({}, {kGoButton, "go", {}}, plan->Token);
         return Applied{entry, err, p ? p->Warning : ""};
       },
       "/$ctl/user/1/2/bu/mode", "MIDINP",
       [](const nlohmann::json& f) { return f["bindings"][kGoButton]["action"] == "go"; }},
      {"the tempo",
       [](Service& s) {
         auto [p, entry, err] = s.ApplyBPM({}, 100, 0, "", "Tap tempo panel");
         return Applied{entry, err, p ? p->Warning : ""};
       },
       "/fx/2/time", "600", [](const nlohmann::json& f) { return f["tempo"]["bpm"] == 100; }},
      {"the song's tempo at a song start",
       [this](Service& s) {
         s.SongBPM = [] { return std::optional<SongTempo>(SongTempo{150, "Hallelujah"}); };
         s.GoStep = [](const assistant::Context&) -> base::Result<std::string> { return std::string("go: Song 2"); };
         auto [words, err] = s.RunAction({}, "songstart", "a button on the console");
         // The tempo's words carry its warning ahead of the GO's words.
         const std::string head = "150 BPM (", tail = "). go: Song 2";
         std::string warning;
         if (words.starts_with(head) && words.ends_with(tail) && words.size() > head.size() + tail.size()) {
           warning = words.substr(head.size(), words.size() - head.size() - tail.size());
         } else {
           ADD_FAILURE() << "the words: " << words;
         }
         std::optional<assistant::Entry> entry;
         if (journal_->Size() > 0) entry = journal_->Entries(1).front();
         return Applied{entry, err, warning};
       },
       "/fx/2/time", "400", [](const nlohmann::json& f) { return f["tempo"]["bpm"] == 150; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = journal_->Size();
    quiet_->armed = true;
    const Applied a = row.apply(*svc);
    if (!assistant::MadeWhileQuiet(*quiet_, *journal_, before, a.err, a.entry, a.warning)) continue;
    EXPECT_EQ(SimText(row.path), row.want);
    const nlohmann::json file = File();
    EXPECT_TRUE(row.file(file)) << file.dump();
  }
}

// The assignment's undo takes its binding out of the settings as it does
// for a confirmed one: the record of the assignment was kept.
TEST_F(MadeSim, AnUnconfirmedAssignmentIsUndoneWithItsBinding) {
  auto plan = svc->Plan({kGoButton, "go", {}});
  ASSERT_TRUE(plan) << plan.error().Message();
  quiet_->armed = true;
  auto [p, entry, err] = svc->Apply({}, {kGoButton, "go", {}}, plan->Token);
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, 0, err, entry, p ? p->Warning : ""));
  auto undone = svc_.Undo(ctx_, entry->ID, false);
  ASSERT_TRUE(undone) << undone.error().Message();
  svc->FollowReverse(undone->Entry, "undo");
  EXPECT_EQ(SimText("/$ctl/user/1/2/bu/mode"), "OFF");
  EXPECT_FALSE(svc->Store->Get().Bindings.contains(kGoButton));
  EXPECT_FALSE(File()["bindings"].contains(kGoButton)) << File().dump();
}

// The effects returns follow the first one muted on the console; when the
// console goes quiet after the others are muted, the log says they were
// muted and what is unsure, not that it failed.
TEST_F(MadeSim, EffectsReturnsMutedUnconfirmedAreLoggedAsAWarning) {
  ASSERT_FALSE(svc->Store->Edit([](Config& c) { c.Bindings[kGoButton] = {.Action = "mutefx", .Buses = {3, 4}}; }));
  ASSERT_EQ(SimText("/bus/4/mute"), "0");
  svc->Poll({});  // the console as read: nothing to follow
  ASSERT_EQ(journal_->Size(), 0u);
  ASSERT_FALSE(sim_->Sim().Set("/bus/3/mute", 1.0));
  cache_->Event(osc::Message{"/bus/3/mute", "", {1.0}});
  quiet_->armed = true;
  svc->Poll({});
  std::optional<int64_t> id;
  if (journal_->Size() == 1) id = journal_->Entries(1).front().ID;
  ASSERT_TRUE(id) << "the other return was muted as one entry";
  const std::string warning =
      "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
      "connected, and what it holds (entry " +
      std::to_string(*id) + " in the history)";
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, 0, id, warning, ""));
  EXPECT_EQ(SimText("/bus/4/mute"), "1");
  EXPECT_EQ(Logged(), std::vector<std::string>{"buttons: effects returns muted together, unconfirmed: " + warning});
}

}  // namespace
}  // namespace tovanel::buttons
