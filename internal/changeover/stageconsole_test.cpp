// The step engine's console adapter on the simulated console: backups and
// their differences, locks, the rack, house music, a band file's set-up and
// an act fitted around the house, each checked where it lands.

#include "internal/changeover/stageconsole.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/night.h"
#include "internal/changeover/simconsole_test.h"
#include "internal/console/backups.h"
#include "internal/locks/locks.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::changeover {
namespace {

constexpr std::string_view kBand = stage::testbands::kDuo;

// The simulated console, its cache and the stage over them; the adapter is
// called directly, so the route table stays empty.
class ConsoleAdapter : public SimConsoleTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    console_ = PartsOver(std::move(stage));
    return [](httpd::Router&) {};
  }
  void SetUp() override { StartSim([](wingsim::Sim&) {}, kBand); }

  ConsoleParts console_;
};

TEST_F(ConsoleAdapter, TheAdapterOnTheConsole) {
  auto co = ConsoleOf(console_);
  // A backup under its name, and its differences ready to write back.
  const std::string before = SimText("/ch/3/fdr");
  auto id = co->Backup(assistant::Context(), "Juniper Lane \u00b7 Sep 29 9:30 PM");
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(backups_->Info(*id)->Name, "Juniper Lane \u00b7 Sep 29 9:30 PM");
  Move("/ch/3/fdr", -40.0f);
  Move("/ch/3/name", std::string("Kick"));
  auto d = co->Differences(*id);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Name, "Juniper Lane \u00b7 Sep 29 9:30 PM");
  std::vector<std::string> paths;
  for (const changeover::Diff& diff : d->Diffs) {
    paths.push_back(diff.Path);
    EXPECT_EQ(diff.Strip, "/ch/3");
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/3/fdr", "/ch/3/name"}));
  ASSERT_FALSE(sim_->Sim().Set(d->Diffs[0].Path, d->Diffs[0].Value));
  EXPECT_EQ(SimText("/ch/3/fdr"), before);
  EXPECT_FALSE(co->Differences("missing"));

  // Locks, by their reason.
  EXPECT_EQ(co->Locked("/ch/40/fdr"), (std::pair<std::string, bool>{"", false}));
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/ch/40", .Reason = "house feed"}).second);
  change_->Locks = assistant::LocksOf(locks);
  auto [why, is] = co->Locked("/ch/40/fdr");
  EXPECT_TRUE(is);
  EXPECT_NE(why.find("house feed"), std::string::npos) << why;

  // No macro manager: the rack is open.
  EXPECT_FALSE(co->RackLocked());
  locked_ = true;
  EXPECT_TRUE(co->RackLocked());
  locked_ = false;

  // House music without the card, then with it but not set up on a
  // strip nobody has. The card's type is the console's own report.
  Move("/aux/8/name", std::string(""));
  Move("/aux/8/in/conn/grp", std::string("OFF"));
  cache_->Set("/cards/$type", std::string("NONE"), "", "test");
  changeover::MusicState m = co->Music(assistant::Context());
  EXPECT_FALSE(m.Ready);
  EXPECT_EQ(m.Reason, "No WING-LIVE card for house music: play it from the house playback, or skip this step.");
  cache_->Set("/cards/$type", std::string("WLIVE"), "", "test");
  m = co->Music(assistant::Context());
  EXPECT_FALSE(m.Ready);
  EXPECT_EQ(m.Reason,
            "House music isn't set up yet: set it up on Soundcheck (one step you can undo), or skip this step.");

  // The set-up of a band file planned beside the band on stage.
  ASSERT_FALSE(base::WriteFileAtomic(Path("other.yaml"), kBand, 0640));
  auto setup = co->Setup(Path("other.yaml"));
  ASSERT_TRUE(setup) << setup.error().Message();
  EXPECT_FALSE(setup->Lines.empty());
  EXPECT_EQ(svc_->File(), Path("band.yaml"));
  // The act's strips saved beside its band file come back after the set-up,
  // in one more line; a locked channel's stay out.
  ASSERT_FALSE(base::WriteFileAtomic(
      Path("other.strips.json"),
      R"({"console":"Stage Left","channels":[{"source":"Vox","ch":1,"values":{"eq/1g":5.5}},)"
      R"({"source":"Pad","ch":40,"values":{"eq/1g":4.5}}]})",
      0640));
  auto strips = co->Setup(Path("other.yaml"));
  ASSERT_TRUE(strips) << strips.error().Message();
  ASSERT_EQ(strips->Lines.size(), setup->Lines.size() + 1);
  EXPECT_EQ(std::vector<std::string>(strips->Lines.begin(), strips->Lines.end() - 1), setup->Lines);
  ASSERT_EQ(strips->Changes.size(), setup->Changes.size() + 1);
  EXPECT_EQ(strips->Changes.back().Path, "/ch/1/eq/1g");
  EXPECT_FALSE(co->Setup(Path("missing.yaml")));
}

// An act's band file as the changeover and the line-up's Put on stage take
// it, whichever way it came: fitted around the house's locks, digital
// sockets too, with what finds no place named before anything is written,
// and rewritten with the new places once it is put on stage.
TEST_F(ConsoleAdapter, TheAdapterFitsAnActAroundTheHouse) {
  auto co = ConsoleOf(console_);
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "USB.8", .Dir = "in", .Reason = "House: lectern"}).second);
  change_->Locks = assistant::LocksOf(locks);
  // A vocal on the lectern's USB socket, and 41 more sources than the
  // console has channels for but one.
  std::string yaml = "band: Big\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n  - name: Ana\n    sources:\n"
                     "      - {name: Vox, kind: vocal-mic, port: USB.8, channel: 1}\n";
  for (int n = 2; n <= 42; ++n) yaml += fmt::format("      - {{name: Tom {}, kind: di, channel: {}}}\n", n, n);
  const std::string file = Path("big.yaml");
  ASSERT_FALSE(base::WriteFileAtomic(file, yaml, 0640));

  auto fit = co->Fit(file);
  ASSERT_TRUE(fit) << fit.error().Message();
  ASSERT_EQ(fit->Moves.size(), 1u);
  EXPECT_TRUE(fit->Moves[0].starts_with("Vox: USB audio channel 8 \u2192 ")) << fit->Moves[0];
  EXPECT_NE(fit->Moves[0].find("House: lectern"), std::string::npos) << fit->Moves[0];
  EXPECT_EQ(fit->Misfits, (std::vector<std::string>{"Ana's Tom 41: no free channel left",
                                                    "Ana's Tom 42: no free channel left"}));
  auto kept = base::ReadFile(file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, yaml) << "looking writes nothing";

  ASSERT_FALSE(co->UseBand(file));
  EXPECT_EQ(svc_->File(), file);
  band::Parsed used = band::Load(file);
  ASSERT_TRUE(used.file) << used.err.Message();
  const band::Source& vox = used.file->Musicians.at(0).Sources.at(0);
  EXPECT_NE(vox.Port, "USB.8") << "the house's socket left to the house";
  EXPECT_EQ(vox.Channel, 1);
  auto again = co->Fit(file);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Moves.empty()) << "fitted once, it stays";
  EXPECT_EQ(again->Misfits.size(), 2u);
  EXPECT_FALSE(co->Fit(Path("missing.yaml")));
}

// Once house music is set up, the step says what plays; without the cue the
// card itself is started, with no journal entry.
TEST_F(ConsoleAdapter, HouseMusicSetUpPlaysTheCard) {
  Move("/aux/8/name", std::string(""));
  Move("/aux/8/in/conn/grp", std::string("OFF"));
  auto plan = stage::house::House(*svc_, base::Context());
  ASSERT_TRUE(plan) << plan.error().Message();
  auto [fresh, entry, err] = stage::house::ApplyHouse(*svc_, assistant::Context(), plan->Changes.size(), plan->Token);
  ASSERT_FALSE(err) << err.Message();
  auto co = ConsoleOf(console_);
  changeover::MusicState m = co->Music(assistant::Context());
  ASSERT_TRUE(m.Ready) << m.Reason;
  EXPECT_EQ(m.Lines, std::vector<std::string>{"SD card 2 plays through " + plan->Label + "."});

  auto played = co->PlayMusic(assistant::Context());
  ASSERT_TRUE(played) << played.error().Message();
  EXPECT_EQ(played->Entry, 0);
  EXPECT_FALSE(played->Unsure);
  // The simulator's card holds no session, so it stays stopped; what
  // matters here is that the card was asked and nothing was journalled.
  EXPECT_FALSE(co->StopMusic(assistant::Context()));

  // With the cue among the macros, the cue is what plays.
  console_.Macros = Cues{
      .Has = [](std::string_view ref) { return ref == "Walk-in music"; },
      .Run = [](const assistant::Context&, std::string_view) -> base::Result<Played> { return Played{.Entry = 1}; }};
  m = ConsoleOf(console_)->Music(assistant::Context());
  EXPECT_EQ(m.Lines,
            std::vector<std::string>{"The Walk-in music cue plays SD card 2 and fades " + plan->Label + " up."});
}

TEST_F(ConsoleAdapter, HouseMusicThroughTheWalkInCue) {
  std::vector<std::string> ran;
  console_.Macros = Cues{.Has = [](std::string_view ref) { return ref == "Walk-in music"; },
                         .Run = [&](const assistant::Context&, std::string_view ref) -> base::Result<Played> {
                           ran.emplace_back(ref);
                           return Played{.Entry = 7};
                         }};
  auto co = ConsoleOf(console_);
  auto played = co->PlayMusic(assistant::Context());
  ASSERT_TRUE(played);
  EXPECT_EQ(played->Entry, 7);
  EXPECT_EQ(ran, std::vector<std::string>{"Walk-in music"});
}

// The engine killed after a step's writes landed and before lineup.json
// took its record: a changeover started afresh over the same journal and
// file shows the step done with its Undo, and the Undo puts the simulator
// back as it was before the step. Shown ready with nothing to write and no
// Undo, the step could only be undone from Recent changes.
TEST_F(ConsoleAdapter, AStepWhoseRecordTheEngineNeverWroteKeepsItsUndo) {
  struct Case {
    std::string kind;
    std::string moved;  // a setting away from what the step writes, so it writes
  };
  const std::vector<Case> cases = {{"house", "/ch/5/fdr"}, {"console", ""}};
  ASSERT_FALSE(base::WriteFileAtomic(Path("foos.yaml"), stage::testbands::kOneSinger, 0640));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    svc_->SetBandFile(Path("band.yaml"));
    const std::string file = Path(fmt::format("data{}/lineup.json", ++round));
    auto co = ConsoleOf(console_);
    auto house = co->Backup(assistant::Context(), "House");
    ASSERT_TRUE(house) << house.error().Message();
    auto store = std::make_shared<Store>();
    store->File = file;
    store->clock = &clock_;
    ASSERT_FALSE(store->Update([&](Lineup& l) {
      l.Acts = {{.ID = "anna", .Name = "Anna", .Band = Path("band.yaml")},
                {.ID = "foos", .Name = "The Foos", .Band = Path("foos.yaml")}};
      l.Current = "anna";
      return base::Error{};
    }).second);
    ASSERT_FALSE(store->SetHouse(*house, "House").second);
    if (!c.moved.empty()) Move(c.moved, -30.0f);
    Engine first{.Console = co, .Store = store, .clock = &clock_};

    // What the step is about to write, as the simulator holds it before.
    std::map<std::string, std::string> before;
    for (std::string_view kind : kKinds) {
      if (kind == c.kind) break;
      auto p = first.Plan(assistant::Context(), "foos");
      ASSERT_TRUE(p) << p.error().Message();
      auto [acted, err] = kind == kSave ? first.Skip(assistant::Context(), "foos", kind)
                                        : first.Do(assistant::Context(), "foos", kind, p->StepOf(kind)->Changes);
      ASSERT_FALSE(err) << kind << ": " << err.Message();
    }
    auto p = first.Plan(assistant::Context(), "foos");
    ASSERT_TRUE(p) << p.error().Message();
    const Step* step = p->StepOf(c.kind);
    ASSERT_EQ(step->State, "ready");
    ASSERT_GT(step->Changes, 0);
    if (c.kind == kHouse) {
      before[c.moved] = SimText(c.moved);
    } else {
      auto setup = co->Setup(Path("foos.yaml"));
      ASSERT_TRUE(setup) << setup.error().Message();
      for (const assistant::SetRequest& r : setup->Changes) before[r.Path] = SimText(r.Path);
    }

    // The step's writes go out and lineup.json can't take the record (the
    // store writes through lineup.json.tmp: a folder there stops it): on
    // disk it is what a kill leaves behind.
    clock_.Advance(std::chrono::seconds(1));
    std::filesystem::create_directories(file + ".tmp/blocker");
    auto [acted, err] = first.Do(assistant::Context(), "foos", c.kind, step->Changes, step->Token);
    ASSERT_FALSE(err) << err.Message();
    const int64_t entry = acted.Result.Entry;
    ASSERT_GT(entry, 0);
    std::map<std::string, std::string> written;
    for (const auto& [path, was] : before) written[path] = SimText(path);
    ASSERT_NE(written, before) << "the simulator never took the step";
    std::filesystem::remove_all(file + ".tmp");

    // The engine again, over the same journal and file.
    auto again = std::make_shared<Store>();
    again->File = file;
    again->clock = &clock_;
    ASSERT_TRUE(again->Get().first.Run);
    ASSERT_EQ(again->Get().first.Run->Done.count(c.kind), 0u) << "lineup.json holds the step";
    clock_.Advance(std::chrono::seconds(1));
    Engine restarted{.Console = ConsoleOf(console_), .Store = again, .clock = &clock_};
    auto shown = restarted.Plan(assistant::Context(), "foos");
    ASSERT_TRUE(shown) << shown.error().Message();
    const Step* tied = shown->StepOf(c.kind);
    EXPECT_EQ(tied->State, "done");
    EXPECT_TRUE(tied->Undo);
    ASSERT_TRUE(tied->Result);
    EXPECT_EQ(tied->Result->Entry, entry);

    auto undone = restarted.Undo(assistant::Context(), c.kind);
    ASSERT_TRUE(undone) << undone.error().Message();
    std::map<std::string, std::string> now;
    for (const auto& [path, was] : before) now[path] = SimText(path);
    EXPECT_EQ(now, before) << "the simulator isn't as it was before the step";
    // Recent changes says the same: the entry is undone, and the step is
    // on offer again with what it writes.
    auto held = journal_->Get(entry);
    ASSERT_TRUE(held);
    EXPECT_NE(held->UndoneBy, 0);
    EXPECT_EQ(undone->StepOf(c.kind)->State, "ready");
    EXPECT_EQ(undone->StepOf(c.kind)->Changes, step->Changes);
    EXPECT_EQ(restarted.Undo(assistant::Context(), c.kind).error().Message(), "that step isn't done");
  }
}

}  // namespace
}  // namespace tovanel::changeover
