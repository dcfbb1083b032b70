// The strip order end to end: a band file on disk, the change service on
// the simulated console over loopback, and the journal's undo and redo
// renumbering the band file through the hook the start-up code installs.

#include "internal/stage/routing/strips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "internal/assistant/simservice_test.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/locks/locks.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::routing {
namespace {

using std::string;
using std::vector;

// Reorders three channels on a simulated console, with a band file in a temporary directory, and
// checks that console, band file, journal and type order change together and come back together.
// The fixture sets up channels, band file and change service to agree, and hooks the service's
// reversals to FollowReverse. A test then plans or applies a list of ids, reads the console
// through SimText and the band file through the stage service or from disk, and takes the change
// back by the page's undo record or by the journal. Both ways back must end in the same channel
// numbers.
const vector<string> kStripsPresent = {"Kick@A.1", "Snare@A.2", "Tom@A.3"};
// The place in the list gives the new channel: Snare goes to channel 1, Kick to channel 2, and Tom
// stays on 3. The id carries the socket, not the channel, so the same list can be applied again
// after an undo.
const vector<string> kStripsSwapped = {"Snare@A.2", "Kick@A.1", "Tom@A.3"};

class StripOrderSim : public assistant::SimServiceTest {
 protected:
  // Order matters here: the console is written and read first, then the quiet wrapper goes in,
  // then the change service is built on it, and last the stage service gets both the change
  // service and the band file.
  void SetUp() override {
    SimServiceTest::SetUp();
    // A fatal assertion in the base SetUp only returns from the base, so it has to be asked for
    // here before sim_ and svc_ are used.
    if (HasFatalFailure()) return;
    cache_->clock = &clock_;
    const vector<string> names = {"Kick", "Snare", "Tom"};
    for (int ch = 1; ch <= 3; ++ch) {
      const string p = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/grp", string("A")));
      ASSERT_FALSE(sim_->Sim().Set(p + "/in/conn/in", int32_t{ch}));
      ASSERT_FALSE(sim_->Sim().Set(p + "/name", names[ch - 1]));
    }
    // The tom's gate listens to the kick: the key follows the kick's move.
    ASSERT_FALSE(sim_->Sim().Set("/ch/3/gatesc/src", string("CH.1")));
    // Comes after the writes made straight into the simulator, so that the read includes the
    // names, the inputs and the tom's gate key.
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    // The unnamed stream closes at the end of the statement, so the whole text is on disk before
    // SetBandFile points at it. Ports and channels match what the simulator was just given.
    std::ofstream(path_) << "band: Kit\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - name: Dee\n"
                            "    sources:\n"
                            "      - {name: Kick, kind: instrument-mic, source_type: kick, port: A.1, channel: 1}\n"
                            "      - {name: Snare, kind: instrument-mic, source_type: snare, port: A.2, channel: 2}\n"
                            "      - {name: Tom, kind: instrument-mic, source_type: toms, port: A.3, channel: 3}\n";
    // The wrapper takes over the console that svc_ had and is put in its place before the service
    // is made from svc_, so the service's console calls go through it and a test can arm it later.
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
    auto change = std::make_shared<assistant::Service>(svc_);
    // As the start-up code wires it: the journal's reversals reach the band file.
    change->OnReverse = [this](const assistant::Entry& e, std::string_view kind) { FollowReverse(stage_, e, kind); };
    // The hook reaches stage_ through the fixture when it runs, not when it is set, so it finds
    // the Assistant and band file given here.
    stage_.Assistant = change;
    stage_.SetBandFile(path_);
  }

  // The band file's channel of each source, in band order.
  vector<int64_t> BandChannels() {
    // Fatal assertions need a void function, so a failed load is noted with EXPECT and gives an
    // empty list, which no caller expects. Reads the first musician only, which is enough for the
    // fixture's own band.
    auto f = stage_.Load();
    EXPECT_TRUE(f) << f.error().Message();
    vector<int64_t> out;
    if (f) {
      for (const band::Source& s : f->Musicians.at(0).Sources) out.push_back(s.Channel);
    }
    return out;
  }
  // The whole text, for comparing the file before and after; empty when it can't be read.
  string Bytes() { return base::ReadFile(path_).value_or(""); }
  // The same as the file on disk holds them, read back.
  vector<int64_t> ChannelsOnDisk() {
    // Parses the file itself instead of asking stage_, so the numbers are the saved ones whatever
    // the service holds.
    band::Parsed f = band::Load(path_);
    EXPECT_TRUE(f.file) << f.err.Message();
    vector<int64_t> out;
    if (f.file) {
      for (const band::Source& s : f.file->Musicians.at(0).Sources) out.push_back(s.Channel);
    }
    return out;
  }

  // Kept under its own type because svc_.Console has no view of armed; both point at the same
  // object.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  testkit::TempDir tmp_{"stage-strips-sim"};
  string path_;
  // Declared after tmp_, so it is destroyed before the directory its band file lives in.
  Service stage_;
};

TEST_F(StripOrderSim, TheOrderAsItIsMovesNothing) {
  auto plan = PlanStripOrder(stage_, kStripsPresent);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_TRUE(plan->Moves.empty());
  EXPECT_TRUE(plan->Notes.empty());
  EXPECT_TRUE(plan->Silent.empty());
  EXPECT_EQ(plan->SilentSec, 0);
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_FALSE(plan->TypesMove);
  // Even a plan without moves has a token: 16 lowercase hex digits.
  EXPECT_EQ(plan->Token.size(), 16u);
  EXPECT_EQ(plan->Token.find_first_not_of("0123456789abcdef"), string::npos);

  const string before = Bytes();
  const size_t entries = journal_->Size();
  // Asks to remember the type order as well, and still nothing is written: no journal entry, and
  // the band file keeps its bytes.
  auto [applied, undo, err] = ApplyStripOrder(stage_, ctx_, kStripsPresent, true, plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(undo);
  // The undo record comes even so, with entry 0 and no channels, so there is nothing in it to take
  // back.
  EXPECT_EQ(undo->Entry, 0);
  EXPECT_TRUE(undo->Channels.empty());
  EXPECT_EQ(journal_->Size(), entries);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(StripOrderSim, ListsThatDontNameEveryStripOnceAreRefused) {
  // One way to fail per list: Tom left out, an input no channel has, Kick twice in Tom's place so
  // that the count is still three, Tom named once too often, and nothing at all.
  const vector<vector<string>> lists = {
      {"Snare@A.2", "Kick@A.1"},
      {"Snare@A.2", "Kick@A.1", "Hat@A.4"},
      {"Snare@A.2", "Kick@A.1", "Kick@A.1"},
      {"Snare@A.2", "Kick@A.1", "Tom@A.3", "Tom@A.3"},
      {},
  };
  for (const auto& ids : lists) {
    auto plan = PlanStripOrder(stage_, ids);
    ASSERT_FALSE(plan) << ids.size();
    EXPECT_TRUE(base::Is(plan.error(), ErrStripsChanged)) << plan.error().Message();
  }
}

TEST_F(StripOrderSim, SwapApplyAndUndoFromThePageThenFromTheJournal) {
  auto plan = PlanStripOrder(stage_, kStripsSwapped);
  ASSERT_TRUE(plan) << plan.error().Message();
  // Three ids but two moves: Tom keeps channel 3 and isn't listed.
  ASSERT_EQ(plan->Moves.size(), 2u);
  EXPECT_EQ(plan->Lines, (vector<string>{"Snare: channel 2 \u2192 1", "Kick: channel 1 \u2192 2"}));
  EXPECT_EQ(plan->Silent, (vector<string>{"Snare", "Kick"}));
  // The writes divided by five, rounded up, and never under 2 seconds: 11 writes give 15 / 5 = 3,
  // while 3 writes give 7 / 5 = 1 and so 2.
  EXPECT_EQ(plan->SilentSec, std::max<int64_t>(2, (plan->Writes + 4) / 5));
  ASSERT_GE(plan->Notes.size(), 2u);
  // Tom doesn't move, yet gets a note: its gate listens to the kick, and that key has to go from
  // channel 1 to 2 with it.
  EXPECT_TRUE(plan->Notes[0].ends_with(", and follows it to channel 2")) << plan->Notes[0];
  EXPECT_TRUE(plan->Notes[0].starts_with("Tom \u00b7 ")) << plan->Notes[0];
  EXPECT_EQ(plan->Notes.back(),
            "Each channel's whole setup moves with it: name, input, processing, sends and groups. Layers on the "
            "console's surface stay where they are.");
  // Every listed input is here, Tom too with its unchanged 3, while the undo record further down
  // holds only the two that moved.
  EXPECT_EQ(plan->Channels, (std::map<string, int64_t>{{"Dee/Kick", 2}, {"Dee/Snare", 1}, {"Dee/Tom", 3}}));

  // A plan from before the console changed is refused, and changes nothing.
  const size_t entries = journal_->Size();
  // The token has the right form but isn't this plan's. The refusal still brings the fresh plan,
  // so the caller has the current token to go on with, and no undo record, as nothing changed.
  auto [stale, none, staleErr] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, false, "0123456789abcdef");
  EXPECT_TRUE(base::Is(staleErr, ErrStripsChanged)) << staleErr.Message();
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->Token, plan->Token);
  EXPECT_FALSE(none);
  EXPECT_EQ(journal_->Size(), entries);

  // The refused try left the console as it was, so the first plan's token still fits.
  auto [applied, undo, err] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, false, plan->Token);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(undo);
  ASSERT_GT(undo->Entry, 0);
  // The reason names the moved inputs in the new list's order, without Tom.
  EXPECT_EQ(journal_->Get(undo->Entry)->Reason, "Channel strips reordered: Snare, Kick");
  EXPECT_EQ(undo->Channels, (std::map<string, int64_t>{{"Dee/Kick", 1}, {"Dee/Snare", 2}}));
  EXPECT_TRUE(undo->TypeOrder.empty());
  EXPECT_EQ(SimText("/ch/1/name"), "Snare");
  EXPECT_EQ(SimText("/ch/2/name"), "Kick");
  // The kick is on channel 2 now, so the key that read CH.1 must read CH.2; otherwise the tom's
  // gate would open on the snare.
  EXPECT_EQ(SimText("/ch/3/gatesc/src"), "CH.2");
  EXPECT_EQ(BandChannels(), (vector<int64_t>{2, 1, 3}));
  // The page gets the record as JSON and sends it back, so the undo below uses the copy that made
  // the round trip. A field lost on the way would show there.
  const base::Json record = *undo;
  EXPECT_EQ(record["entry"], undo->Entry);
  OrderUndo back = record.get<OrderUndo>();
  EXPECT_EQ(back.Channels, undo->Channels);

  // From the page: the console and the band file as they were.
  ASSERT_EQ(UndoStripOrder(stage_, ctx_, back), base::Error{});
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  EXPECT_EQ(SimText("/ch/3/gatesc/src"), "CH.1");
  EXPECT_EQ(BandChannels(), (vector<int64_t>{1, 2, 3}));
  Fill();

  // Again, and this time from the journal: undo, redo, undo of the redo.
  auto [again, undo2, err2] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, false, "");
  ASSERT_EQ(err2, base::Error{}) << err2.Message();
  EXPECT_EQ(BandChannels(), (vector<int64_t>{2, 1, 3}));
  Fill();
  // Entry 0 leaves the choice to the journal, and Undoes shows that it took the reorder.
  auto [u, uerr] = assistant::Outcome(stage_.Assistant->Undo(ctx_, 0, false));
  ASSERT_EQ(uerr, base::Error{}) << uerr.Message();
  EXPECT_EQ(u.Undoes, undo2->Entry);
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  // UndoStripOrder isn't called this time, so the hook alone brought the band file back.
  EXPECT_EQ(BandChannels(), (vector<int64_t>{1, 2, 3}));
  Fill();
  auto [r, rerr] = assistant::Outcome(stage_.Assistant->Redo(ctx_, false));
  ASSERT_EQ(rerr, base::Error{}) << rerr.Message();
  EXPECT_EQ(SimText("/ch/1/name"), "Snare");
  EXPECT_EQ(BandChannels(), (vector<int64_t>{2, 1, 3}));
  Fill();
  // Undoes the redo's own entry, not the first one, so the hook has to know the reorder by that
  // entry as well.
  auto [ur, urerr] = assistant::Outcome(stage_.Assistant->Undo(ctx_, r.ID, false));
  ASSERT_EQ(urerr, base::Error{}) << urerr.Message();
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  EXPECT_EQ(BandChannels(), (vector<int64_t>{1, 2, 3}));
}

// The console goes quiet between the move's writes and their read-back,
// then between the page's Undo's: each is made all the same, said with the
// warning and its entry, and the band file on disk follows the console.
TEST_F(StripOrderSim, AMoveAndItsUndoTheConsoleDidntConfirmAreMade) {
  const size_t entries = journal_->Size();
  quiet_->armed = true;
  auto [applied, undo, err] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, false, "");
  // The entry is passed on only when there is no error and the record names one; the checks run
  // left to right, so undo is never read when it is empty.
  const bool made = assistant::MadeWhileQuiet(
      *quiet_, *journal_, entries, !err && undo && undo->Entry > 0 ? std::optional<int64_t>(undo->Entry) : std::nullopt,
      applied ? applied->Warning : "", err.Message());
  ASSERT_TRUE(made);
  EXPECT_EQ(SimText("/ch/1/name"), "Snare");
  EXPECT_EQ(SimText("/ch/2/name"), "Kick");
  EXPECT_EQ(ChannelsOnDisk(), (vector<int64_t>{2, 1, 3})) << "the band file follows the console";
  EXPECT_EQ(undo->Channels, (std::map<string, int64_t>{{"Dee/Kick", 1}, {"Dee/Snare", 2}})) << "the page's Undo";
  Fill();

  const size_t before = journal_->Size();
  quiet_->armed = true;
  string warning;
  // Only an error comes back, no entry number, so the entry has to be worked out from the
  // journal's size. What is unsure arrives in warning, and the error stays empty.
  const base::Error undoErr = UndoStripOrder(stage_, ctx_, *undo, &warning);
  // The undo is the newest entry: the journal numbers them from 1.
  ASSERT_TRUE(assistant::MadeWhileQuiet(*quiet_, *journal_, before,
                                        !undoErr ? std::optional<int64_t>(journal_->Size()) : std::nullopt, warning,
                                        undoErr.Message()));
  EXPECT_EQ(SimText("/ch/1/name"), "Kick");
  EXPECT_EQ(SimText("/ch/2/name"), "Snare");
  EXPECT_EQ(ChannelsOnDisk(), (vector<int64_t>{1, 2, 3}));
}

// Ana and Ana Maria each have a Vox: a reorder renumbers each by her own,
// read back from the band file, and the page's undo and the journal's put
// each back on her own channel.
TEST_F(StripOrderSim, TwoPlayersSourcesOfOneNameKeepTheirOwnChannels) {
  ASSERT_FALSE(sim_->Sim().Set("/ch/2/name", string("Vox")));
  ASSERT_FALSE(sim_->Sim().Set("/ch/3/name", string("Vox")));
  Fill();
  std::ofstream(path_, std::ios::trunc) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\n"
                                           "musicians:\n"
                                           "  - name: Dee\n"
                                           "    sources:\n"
                                           "      - {name: Kick, kind: instrument-mic, port: A.1, channel: 1}\n"
                                           "  - name: Ana\n"
                                           "    sources:\n"
                                           "      - {name: Vox, kind: vocal-mic, port: A.2, channel: 2}\n"
                                           "  - name: Ana Maria\n"
                                           "    sources:\n"
                                           "      - {name: Vox, kind: vocal-mic, port: A.3, channel: 3}\n";
  auto channels = [&] {
    auto f = stage_.Load();
    EXPECT_TRUE(f) << f.error().Message();
    vector<int64_t> out;
    // Each musician here has one source, so the list goes by player. A failed load gives no
    // musicians and an empty list.
    for (const band::Musician& m : f ? f->Musicians : vector<band::Musician>{}) out.push_back(m.Sources.at(0).Channel);
    return out;
  };
  // A rotation in which no input keeps its channel: Ana Maria's Vox goes from 3 to 1, the kick
  // from 1 to 2, Ana's Vox from 2 to 3.
  const vector<string> order = {"Vox@A.3", "Kick@A.1", "Vox@A.2"};
  auto [applied, undo, err] = ApplyStripOrder(stage_, ctx_, order, false, "");
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(channels(), (vector<int64_t>{2, 3, 1})) << "Dee's kick, Ana's Vox, Ana Maria's Vox";
  ASSERT_TRUE(undo);
  // The keys carry the owner. By source name alone the two Vox would fall on one key and one old
  // channel would be lost.
  EXPECT_EQ(undo->Channels, (std::map<string, int64_t>{{"Ana Maria/Vox", 3}, {"Ana/Vox", 2}, {"Dee/Kick", 1}}));
  Fill();
  ASSERT_EQ(UndoStripOrder(stage_, ctx_, *undo), base::Error{});
  EXPECT_EQ(channels(), (vector<int64_t>{1, 2, 3}));
  Fill();

  auto [again, undo2, err2] = ApplyStripOrder(stage_, ctx_, order, false, "");
  ASSERT_EQ(err2, base::Error{}) << err2.Message();
  Fill();
  auto [u, uerr] = assistant::Outcome(stage_.Assistant->Undo(ctx_, undo2->Entry, false));
  ASSERT_EQ(uerr, base::Error{}) << uerr.Message();
  EXPECT_EQ(channels(), (vector<int64_t>{1, 2, 3})) << "the journal's undo, each by her own";
}

TEST_F(StripOrderSim, ABandFileThatCantFollowTheJournalIsLogged) {
  vector<string> lines;
  // Set on the service already in use, so the hook's complaint ends up in lines. The empty error
  // tells the logger that the text was taken.
  stage_.Assistant->Log =
      std::make_shared<base::Logger>(base::Level::kInfo, base::LogFormat::kText, [&](std::string_view line) {
        lines.emplace_back(line);
        return base::Error{};
      });
  auto [applied, undo, err] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, false, "");
  ASSERT_EQ(err, base::Error{}) << err.Message();
  Fill();
  // Removed after the apply has saved it, so the first to miss the file is the hook during the
  // undo.
  std::filesystem::remove(path_);
  auto [u, uerr] = assistant::Outcome(stage_.Assistant->Undo(ctx_, undo->Entry, false));
  ASSERT_EQ(uerr, base::Error{}) << "the console's undo stands: " << uerr.Message();
  auto told = std::find_if(lines.begin(), lines.end(),
                           [](const string& l) { return l.find("didn't follow the journal") != string::npos; });
  ASSERT_NE(told, lines.end()) << lines.size() << " lines logged";
  EXPECT_NE(told->find("level=ERROR"), string::npos) << *told;
  // The log names the entry that was reversed, the reorder, not the entry the undo made.
  EXPECT_NE(told->find("entry=" + std::to_string(undo->Entry)), string::npos) << *told;
  EXPECT_NE(told->find("doesn't exist"), string::npos) << *told;
}

TEST_F(StripOrderSim, ALockedChannelStopsThePlan) {
  auto store = std::make_shared<locks::Store>();
  stage_.Assistant->Locks = assistant::LocksOf(store);
  ASSERT_FALSE(store->Add({.Target = "/ch/1", .Reason = "house feed", .By = "ana"}).second);
  // Snare comes first in the new list and is free; its new channel is not.
  auto target = PlanStripOrder(stage_, kStripsSwapped);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().Message(), "channel 1 is locked: channel 1: house feed");

  ASSERT_FALSE(store->Add({.Target = "/ch/2", .Reason = "spare", .By = "ana"}).second);
  // With both locked, the channel a move leaves is checked before the one it goes to, so the
  // message is now about channel 2 and names Snare.
  auto moving = PlanStripOrder(stage_, kStripsSwapped);
  ASSERT_FALSE(moving);
  EXPECT_EQ(moving.error().Message(), "channel 2 (Snare) is locked: channel 2: spare");
  EXPECT_EQ(BandChannels(), (vector<int64_t>{1, 2, 3}));
}

TEST_F(StripOrderSim, TheBandsTypesTradePlacesOnlyWhenAskedAndComeBackOnUndo) {
  // A store of its own in the temporary directory, so no saved order is there at the start and the
  // order file's presence shows whether one was written.
  auto types = std::make_shared<sourcetypes::Store>();
  types->File = (std::filesystem::path(tmp_.Dir()) / "source-types.json").string();
  stage_.SourceTypes = types;
  auto ids = [&] {
    vector<string> out;
    auto list = types->List();
    EXPECT_TRUE(list) << list.error().Message();
    for (const auto& t : list.value_or(vector<sourcetypes::Type>{})) out.push_back(t.ID);
    return out;
  };
  const vector<string> before = ids();
  auto plan = PlanStripOrder(stage_, kStripsSwapped);
  ASSERT_TRUE(plan) << plan.error().Message();
  // The plan reports the type move whether or not it will be asked for; remember decides that at
  // the apply.
  EXPECT_TRUE(plan->TypesMove);
  ASSERT_EQ(plan->TypeOrder.size(), 3u);
  ASSERT_EQ(plan->TypeOrderBefore.size(), 3u);
  EXPECT_EQ(plan->TypeOrder[0], plan->TypeOrderBefore[1]) << "the snare's type now leads";
  EXPECT_EQ(plan->TypeOrder[1], plan->TypeOrderBefore[0]);
  EXPECT_EQ(plan->TypeOrder[2], plan->TypeOrderBefore[2]);

  // Without remember the store is never touched.
  auto [a, undoA, errA] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, false, "");
  ASSERT_EQ(errA, base::Error{}) << errA.Message();
  EXPECT_EQ(ids(), before);
  EXPECT_FALSE(std::filesystem::exists(types->OrderFile()));
  // The record's type order is empty after an apply without remember, so this undo has only the
  // console and the band file to put back.
  ASSERT_EQ(UndoStripOrder(stage_, ctx_, *undoA), base::Error{});
  Fill();

  auto [b, undoB, errB] = ApplyStripOrder(stage_, ctx_, kStripsSwapped, true, "");
  ASSERT_EQ(errB, base::Error{}) << errB.Message();
  // The record holds the ids of the whole store, not just the band's three, so the old order can
  // be put back as it stood.
  EXPECT_EQ(undoB->TypeOrder, before);
  const vector<string> after = ids();
  ASSERT_EQ(after.size(), before.size());
  size_t moved = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    // Compares place by place: a trade changes exactly two places, and both must hold kick or
    // snare.
    if (after[i] == before[i]) continue;
    ++moved;
    EXPECT_TRUE(after[i] == "kick" || after[i] == "snare") << after[i] << " at " << i;
  }
  EXPECT_EQ(moved, 2u) << "kick and snare trade places; the others stay";
  EXPECT_TRUE(std::filesystem::exists(types->OrderFile()));

  // An undo record without a console entry still puts numbers and types back.
  OrderUndo pageOnly = *undoB;
  // Without an entry there is no console change to reverse, and the other two parts must not
  // depend on one.
  pageOnly.Entry = 0;
  ASSERT_EQ(UndoStripOrder(stage_, ctx_, pageOnly), base::Error{});
  EXPECT_EQ(ids(), before);
  // The order before the apply had no file, and going back to it removes the file again.
  EXPECT_FALSE(std::filesystem::exists(types->OrderFile()));
  EXPECT_EQ(BandChannels(), (vector<int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace tovanel::stage::routing
