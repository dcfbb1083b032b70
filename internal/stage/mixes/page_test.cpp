// The Mixes page, freeing a leftover mix and a group from a free bus, on a
// console read into the state cache and a band file in a temporary folder.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"
#include "internal/stage/whatitis_test.h"

namespace tovanel::stage::mixes {
namespace {

using std::string;
using Strings = std::vector<string>;

// Dan's pulpit and lapel mics are the band's speech mics; nobody here is
// called Sam, so SAM.IEM is left over from another band.
constexpr const char* kPageBand = R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Dan Hope
    role: pastor
    sings: speaking
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Pulpit, kind: vocal-mic, stand: lectern, channel: 1}
      - {name: Lapel, kind: vocal-mic, mic: lav, channel: 2}
  - name: Ana Reyes
    role: keys
    position: {x_m: 2, y_m: 1, facing: 0}
    monitor: {type: wedge, mix: ANA.WEDGE}
    sources:
      - {name: Keys, kind: di, channel: 3}
  - name: Joe Park
    role: drums
    position: {x_m: 3, y_m: 1, facing: 0}
    monitor: {type: iem, mix: JOE.IEM, path: /mtx/5}
    sources:
      - {name: Kick, kind: drum-mic, channel: 11}
)";

// Each test starts from kPageBand, loaded by SetUp, then writes console paths with Put and asks
// the page or a planner about them. The console must be set up before the call under test, since a
// context, a view or a plan shows the console as it stood when it was made.
class PageTest : public stage_test::CacheServiceTest {
 protected:
  PageTest() : CacheServiceTest("mixes-page") {}
  void SetUp() override { Use(kPageBand); }
  void Name(int ch, const string& name) { Put(fmt::format("/ch/{}/name", ch), name); }
  // The key is what follows send/ in the path: a bus by its number ("4" is bus 4), a matrix with
  // MX before it ("MX2" is matrix 2). The level is in dB, so a send without one is on at 0 dB.
  void Send(int ch, const string& key, double level = 0) {
    Put(fmt::format("/ch/{}/send/{}/on", ch, key), 1.0);
    Put(fmt::format("/ch/{}/send/{}/lvl", ch, key), level);
  }
  // Each call builds a new store and puts it in place of the last one, so a second Lock in a test
  // drops the targets of the first. A failed ASSERT leaves this helper alone, before the store is
  // put in place, and the test itself goes on.
  void Lock(const Strings& targets) {
    auto store = std::make_shared<locks::Store>();
    for (const string& t : targets) ASSERT_FALSE(store->Add({.Target = t, .Reason = "the choir's"}).second);
    change_->Locks = assistant::LocksOf(store);
  }
  // The pointers come from the model that ctx holds, so ctx has to stay alive for as long as the
  // list is used.
  std::vector<const assistant::Strip*> Chans(const MixesCtx& ctx, const std::vector<int>& nums) {
    std::vector<const assistant::Strip*> out;
    for (int n : nums) out.push_back(ctx.m->StripAt(fmt::format("/ch/{}", n)));
    return out;
  }
  // Drops the values and keeps the order, so a comparison with it also checks which write comes
  // first. Values have to be checked apart.
  static Strings Paths(const std::vector<assistant::SetRequest>& changes) {
    Strings out;
    for (const auto& c : changes) out.push_back(c.Path);
    return out;
  }
};

// Up to three channels are listed by name; from four on they are counted, and a kind is named when
// it has more than half of them.
TEST_F(PageTest, ChannelWords) {
  // Channels 21 to 28 as named per case; 1 and 2 are the speech mics.
  struct Case {
    const char* name;
    Strings labels;  // for channels 21.. in order; empty: use nums as they are
    std::vector<int> nums;
    string want;
  };
  const Strings drums = {"Kick", "Snare", "Tom 1", "Tom 2", "Hat", "OH L", "OH R", "Ride"};
  const std::vector<int> eight = {21, 22, 23, 24, 25, 26, 27, 28};
  // Six drums of eight are more than half and give "mostly drums"; four of eight are not, and give
  // the bare count. In the case of the tie there are two drums and two vocals among five channels,
  // and two of five is not more than half either, so no kind is named.
  const std::vector<Case> cases = {
      {"mostly drums", {"Kick", "Snare", "Tom 1", "Tom 2", "Hat", "OH L", "Vox 1", "Vox 2"}, eight,
       "8 channels, mostly drums"},
      {"all drums", drums, eight, "8 channels, all drums"},
      {"four and four: no kind has more than half", {"Kick", "Snare", "Tom", "Hat", "Vox", "BGV", "Choir", "Sing"},
       eight, "8 channels"},
      {"no kind at all", {"A", "B", "C", "D"}, {21, 22, 23, 24}, "4 channels"},
      {"a tie goes to the kind first as text",
       {"Kick", "Snare", "Vox", "BGV", "Gtr", "Pad"},
       {21, 22, 23, 24, 25},
       "5 channels"},
      {"three or fewer are listed", {"Kick", "Snare", "Vox"}, {21, 22, 23}, "Kick, Snare and Vox"},
      {"one speech mic", {}, {1}, "the speech mic (Pulpit)"},
      {"two speech mics", {}, {1, 2}, "Speech mics"},
      {"a speech mic with another channel", {"Kick"}, {1, 21}, "Pulpit and Kick"},
  };
  Name(1, "Pulpit");
  Name(2, "Lapel");
  for (const Case& c : cases) {
    // All eight names are written for every case, blank past the end of its labels, so that no
    // name from the case before is left on a channel.
    for (size_t i = 0; i < 8; ++i) Name(21 + static_cast<int>(i), i < c.labels.size() ? c.labels[i] : "");
    // Made anew for each case, after its names are written, because the names change from one case
    // to the next.
    const MixesCtx ctx = mixesCtx(svc_);
    EXPECT_EQ(ctx.chanWords(Chans(ctx, c.nums)), c.want) << c.name;
  }
}

// An empty want means the channel is of no kind: Loop and Stop have none, while Hatch still counts
// as a drum.
TEST_F(PageTest, ChannelKinds) {
  struct Case {
    int ch;
    string label, want;
  };
  const std::vector<Case> cases = {
      {21, "Click", "tracks"}, {22, "PB L", "tracks"},  {23, "Loop", ""},          {24, "Lead vox", "vocals"},
      {25, "Cajon", "drums"},  {26, "EG 2", "guitars"}, {27, "Rhodes", "keys"},    {28, "Cue trk", "tracks"},
      {29, "Stop", ""},        {30, "Hatch", "drums"},  {31, "Acoustic", "guitars"},
      // The band's source kinds come first: a drum mic on channel 11, a DI (by its names) on 3.
      {11, "Ch 11", "drums"},  {3, "Ch 3", "keys"},
  };
  // Every case has a channel of its own, so all the names can be written first and one context
  // serves the whole table. The labels Ch 11 and Ch 3 name no instrument, which leaves the band
  // file as the source of their kinds.
  for (const Case& c : cases) Name(c.ch, c.label);
  const MixesCtx ctx = mixesCtx(svc_);
  for (const Case& c : cases) {
    EXPECT_EQ(ctx.chanKind(*ctx.m->StripAt(fmt::format("/ch/{}", c.ch))), c.want) << c.label;
  }
}

// A band source's channel is of the kind the one classifier says the source
// is before its name: Vocal Tom (kind tom) is a drum, the lead singer's mic
// of no kind (the band names Ben its lead) a vocal, Kick Vox of a drummer
// who sings a vocal; Music Vox, only on the console, goes by its label.
TEST_F(PageTest, ChannelKindsByWhatEachSourceIs) {
  // Takes the place of the band SetUp loaded, so the channels below follow this band's sources and
  // not those of kPageBand.
  Use(stage_test::kWhatItIsBand);
  struct Case {
    int ch;
    string label, want;
  };
  const std::vector<Case> cases = {
      {3, "Ben", "vocals"},       {4, "Vocal Tom", "drums"}, {5, "Ben Gtr", "guitars"},
      {6, "Music Vox", "vocals"}, {7, "Kick Vox", "vocals"}, {8, "Kit", "drums"},
  };
  for (const Case& c : cases) Name(c.ch, c.label);
  // Channel 9 is not in the table; it is there for the slot's words at the end. Channels 4, 8 and
  // 9 are three drums of four, more than half. Were Vocal Tom taken for a vocal, it would be two
  // and two, and the words would stop at "4 channels".
  Name(9, "Snare");
  const MixesCtx ctx = mixesCtx(svc_);
  for (const Case& c : cases) {
    EXPECT_EQ(ctx.chanKind(*ctx.m->StripAt(fmt::format("/ch/{}", c.ch))), c.want) << c.label;
  }
  // What the page says of a slot the kit feeds, Vocal Tom with it.
  EXPECT_EQ(ctx.chanWords(Chans(ctx, {4, 8, 9, 3})), "4 channels, mostly drums");
}

// feeds gives the words for a slot and the number of things that feed it. A direct input counts as
// one of them, so two buses and a direct input on main 2 make 3.
TEST_F(PageTest, WhatFeedsASlot) {
  Put("/bus/1/name", string("Vocals"));
  Put("/bus/2/name", string("Band"));
  Put("/bus/1/main/2/on", 1.0);
  Put("/bus/2/main/2/on", 1.0);
  Put("/main/2/dir/on", 1.0);
  Put("/main/2/dir/in", string("AES.1"));
  Put("/bus/3/name", string("\xc3\xa9" "cho"));  // é
  // Buses 4 and 5 stay without a name, and main 3, fed by all three, is told as a count. Main 4
  // gets bus 3 alone and is told by name, with its first letter raised: é has to become É, which a
  // change of case for plain ASCII would miss.
  for (int b = 3; b <= 5; ++b) Put(fmt::format("/bus/{}/main/3/on", b), 1.0);
  Put("/bus/3/main/4/on", 1.0);
  Name(1, "Pulpit");
  Send(1, "MX4");
  Send(1, "MX6");
  // Channel 2 gets no name on the console here: it is a speech mic by the band file alone.
  Send(2, "MX6");
  struct Case {
    string path, want;
    int64_t fed;
  };
  const std::vector<Case> cases = {
      {"/main/2", "Vocals and Band + a direct input", 3},
      {"/mtx/3", "Nothing yet", 0},
      {"/main/3", "3 mixes", 3},
      {"/main/4", "\xc3\x89" "cho", 1},
      {"/mtx/4", "The speech mic (Pulpit)", 1},
      {"/mtx/6", "Speech mics", 2},
  };
  // The words open a line on the page, so they start with a capital: "The speech mic (Pulpit)"
  // here, where chanWords gives "the speech mic (Pulpit)".
  const MixesCtx ctx = mixesCtx(svc_);
  for (const Case& c : cases) {
    EXPECT_EQ(ctx.feeds(c.path), std::make_pair(c.want, c.fed)) << c.path;
  }
}

TEST_F(PageTest, ThePage) {
  Put("/mtx/2/name", string("SAM.IEM"));
  Put("/bus/4/name", string("VOX"));
  Name(3, "Keys");
  Send(3, "4");
  Lock({"/bus/4"});
  auto view = Mixes(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  // The slots are 4 mains, 16 buses and 8 matrices, in that order: mains at 0 to 3, buses at 4 to
  // 19, matrices at 20 to 27. Bus 4 is therefore at 4 + 3 = 7 and matrix 7 at 20 + 6 = 26, the
  // places read below.
  ASSERT_EQ(view->Slots.size(), 28u);
  EXPECT_EQ(view->Slots[0].Path, "/main/1");
  EXPECT_EQ(view->Slots[4].Path, "/bus/1");
  EXPECT_EQ(view->Slots[20].Path, "/mtx/1");
  // The three counts add up to the number of slots, so a slot whose use has another word, such as
  // the group on bus 4, is still counted in one of them.
  EXPECT_EQ(view->Counts.Free + view->Counts.Leftover + view->Counts.InUse, 28);
  // This is matrix 2: it is named SAM.IEM and the band has no Sam.
  EXPECT_EQ(view->Counts.Leftover, 1);
  EXPECT_EQ(view->Band, "Grace Church");
  EXPECT_TRUE(view->Reading) << "never read yet";

  const MixSlot& bus4 = view->Slots[7];
  EXPECT_EQ(bus4.Label, "VOX");
  EXPECT_EQ(bus4.Use, "group");
  EXPECT_EQ(bus4.Feeds, "Keys");
  EXPECT_EQ(bus4.Fed, 1);
  EXPECT_FALSE(bus4.Locked.empty()) << "a lock under the slot counts";
  const MixSlot& mtx7 = view->Slots[26];
  EXPECT_EQ(mtx7.Label, "Mix 7");
  EXPECT_EQ(mtx7.Use, "free");

  // Checked as JSON because the page's reader sees that form: a list with nothing in it has to
  // come out as [] and not as null, and a slot with nothing to check leaves the key out.
  const base::Json j = *view;
  EXPECT_EQ(j.at("slots")[26].at("outs"), base::Json::array()) << "no sockets: an empty list";
  EXPECT_FALSE(j.at("slots")[26].contains("check"));
  EXPECT_EQ(j.at("reading"), true);
  // Ana's wedge has no live mix; Joe's in-ears is matrix 5, but it is not named yet.
  Strings people;
  for (const MixPerson& p : view->People) people.push_back(p.Name);
  EXPECT_EQ(people, (Strings{"Dan Hope", "Ana Reyes", "Joe Park"}));
  Put("/mtx/5/name", string("JOE.IEM"));
  // The first view does not follow the console, so the page is asked again once matrix 5 has Joe's
  // name. bus4 and mtx7 refer into the slots of the view replaced here and must not be used from
  // this line on.
  view = Mixes(svc_);
  ASSERT_TRUE(view);
  people.clear();
  for (const MixPerson& p : view->People) people.push_back(p.Name);
  EXPECT_EQ(people, (Strings{"Dan Hope", "Ana Reyes"})) << "a person with a mix is not listed";
  // Ana is still at place 1, since Joe, who dropped out, came after her.
  EXPECT_EQ(view->People[1].Type, "wedge");

  // Kept for the end, because svc_ has no console to read after this. The page must then fail with
  // its own error and not come back empty.
  svc_.Assistant = nullptr;
  auto none = Mixes(svc_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrMixesNeed));
}

// Three refusals in turn: a path that is no bus or matrix (bus 17 is one past the last), a mix
// that is not a leftover or a group's, and a lock.
TEST_F(PageTest, FreeingRefusals) {
  Put("/bus/3/name", string("VOX"));
  Put("/mtx/5/name", string("JOE.IEM"));
  Put("/mtx/6/name", string("BOB.WEDGE"));
  // Matrix 6 is named for a Bob the band does not have, so the lock is what stands between it and
  // being freed. The refusal carries the lock's reason.
  Lock({"/mtx/6"});
  struct Case {
    string path, err;
  };
  // Bus 9 has no name and nothing sent to it, and gets the same answer as bus 3, a group, and
  // matrix 5, Joe's own mix.
  const std::vector<Case> cases = {
      {"/main/2", "\"/main/2\" isn't a mix that can be freed"},
      {"/ch/1", "\"/ch/1\" isn't a mix that can be freed"},
      {"/bus/17", "\"/bus/17\" isn't a mix that can be freed"},
      {"/bus/9", ErrMixInUse.Message()},
      {"/bus/3", ErrMixInUse.Message()},
      {"/mtx/5", ErrMixInUse.Message()},
      {"/mtx/6", "locked: monitor mix 6: the choir's"},
  };
  for (const Case& c : cases) {
    auto plan = PlanFree(svc_, c.path, false);
    ASSERT_FALSE(plan) << c.path;
    EXPECT_EQ(plan.error().Message(), c.err) << c.path;
  }
}

TEST_F(PageTest, FreeingALeftoverMatrix) {
  Put("/mtx/2/name", string("SAM.IEM"));
  for (int ch : {4, 7, 9}) Send(ch, "MX2");
  // Matrix 2 on a stereo pair of the console's own outputs.
  Put("/io/out/LCL/1/grp", string("MTX"));
  // Matrix 2 is inputs 3 and 4 of the MTX group, one on each socket. The plan must see the two as
  // a single stereo output, which is why Outs has one entry below.
  Put("/io/out/LCL/1/in", 3.0);
  Put("/io/out/LCL/2/grp", string("MTX"));
  Put("/io/out/LCL/2/in", 4.0);

  auto kept = PlanFree(svc_, "/mtx/2", false);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(kept->Name, "SAM.IEM");
  // The name goes first and the sends follow in channel order. Each send is switched off and its
  // level is not written.
  EXPECT_EQ(Paths(kept->Changes),
            (Strings{"/mtx/2/name", "/ch/4/send/MX2/on", "/ch/7/send/MX2/on", "/ch/9/send/MX2/on"}));
  ASSERT_EQ(kept->Lines.size(), 3u);
  EXPECT_EQ(kept->Lines[0], "SAM.IEM loses its name: it's Mix 2 again");
  EXPECT_EQ(kept->Lines[1], "Nothing is sent to it any more: 3 sends switched off");
  EXPECT_EQ(kept->Lines[2], "Its sockets stay as they are: 1 still carries it, silent");
  ASSERT_EQ(kept->Outs.size(), 1u);
  EXPECT_TRUE(kept->Outs[0].Stereo);
  // The token is made from the changes alone, so it can be worked out again from a plan at hand
  // and compared.
  EXPECT_EQ(kept->Token, PlanToken(kept->Changes));
  EXPECT_EQ(base::Json(*kept).at("warnings"), base::Json::array());

  auto unpatched = PlanFree(svc_, "/mtx/2", true);
  ASSERT_TRUE(unpatched);
  const Strings paths = Paths(unpatched->Changes);
  // The socket writes come last, one for each half of the pair; freeing half of it would leave the
  // other half carrying the matrix. Going back two from the end needs at least two changes in the
  // plan.
  EXPECT_EQ(Strings(paths.end() - 2, paths.end()), (Strings{"/io/out/LCL/1/grp", "/io/out/LCL/2/grp"}));
  EXPECT_EQ(std::get<string>(unpatched->Changes.back().Value), "OFF");
  EXPECT_EQ(unpatched->Lines.back(), unpatched->Outs[0].Socket + " carries nothing");
  // The added writes change the token, so a token given for the plan that keeps the sockets does
  // not fit the one that clears them.
  EXPECT_NE(unpatched->Token, kept->Token);

  // A locked channel keeps its send, and says so.
  Lock({"/ch/7"});
  auto locked = PlanFree(svc_, "/mtx/2", false);
  ASSERT_TRUE(locked);
  EXPECT_EQ(Paths(locked->Changes), (Strings{"/mtx/2/name", "/ch/4/send/MX2/on", "/ch/9/send/MX2/on"}));
  ASSERT_EQ(locked->Warnings.size(), 1u);
  // rfind from position 0 can match at the very start and nowhere else, so this checks how the
  // warning opens and leaves the rest of its words free.
  EXPECT_EQ(locked->Warnings[0].rfind("Locked, so left alone: ", 0), 0u) << locked->Warnings[0];
}

// The direct input is switched off at its on path, and the input chosen for it stays. Each thing
// that changes has one line in the plan.
TEST_F(PageTest, FreeingABusWithItsDirectInput) {
  Put("/bus/5/name", string("BOB.WEDGE"));
  Send(4, "5");
  Put("/bus/5/dir/on", 1.0);
  Put("/bus/5/dir/in", string("AES.3"));
  auto plan = PlanFree(svc_, "/bus/5", false);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(Paths(plan->Changes), (Strings{"/bus/5/name", "/ch/4/send/5/on", "/bus/5/dir/on"}));
  EXPECT_EQ(plan->Lines,
            (Strings{"BOB.WEDGE loses its name: it's Bus 5 again", "Nothing is sent to it any more: 1 send switched off",
                     "Its direct input (AES.3) switched off"}));

  // A bus with a name and nothing else needs one change and gets one line: no line tells of sends
  // or a direct input that were not there.
  Put("/bus/6/name", string("TOM.MIX"));
  auto bare = PlanFree(svc_, "/bus/6", false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(Paths(bare->Changes), (Strings{"/bus/6/name"}));
  EXPECT_EQ(bare->Lines.size(), 1u);
}

TEST_F(PageTest, GroupRefusals) {
  // Buses 3, 4, 6 and 7 each fail to be free for a reason of their own: a leftover name, a group's
  // name, a send with no name, a lock. Bus 2 is left bare for the cases about the name and the
  // channels.
  Put("/bus/3/name", string("BOB.WEDGE"));
  Put("/bus/4/name", string("VOX"));
  Send(1, "6");
  Lock({"/bus/7", "/ch/9"});
  struct Case {
    const char* name;
    GroupSetup req;
    string err;
  };
  // Each row breaks one rule and keeps the others, so the error can come from that rule alone.
  // Spaces and a backslash count as a blank name. SAM.IEM is refused for its form, though the band
  // has no Sam. Channels run from 1 to 40, so 0 and 41 are the nearest ones outside.
  const std::vector<Case> cases = {
      {"a matrix", {"/mtx/1", "VOX", {1}}, "a group is one of the 16 mixes built from channels: choose a free one"},
      {"a main", {"/main/2", "VOX", {1}}, "a group is one of the 16 mixes built from channels: choose a free one"},
      {"leftover", {"/bus/3", "VOX", {1}}, "bus 3 isn't free any more: choose another"},
      {"a group", {"/bus/4", "VOX", {1}}, "bus 4 isn't free any more: choose another"},
      {"something sent", {"/bus/6", "VOX", {1}}, "bus 6 isn't free any more: choose another"},
      {"locked", {"/bus/7", "VOX", {1}}, "bus 7 isn't free any more: choose another"},
      {"blank name", {"/bus/2", "  \\ ", {1}}, "give the group a name, like VOX or KIT"},
      {"a monitor name", {"/bus/2", "SAM.IEM", {1}},
       "\"SAM.IEM\" is named like a player's monitor mix: choose a group's name, like VOX"},
      {"in any case", {"/bus/2", "Ana.wedge", {1}},
       "\"Ana.wedge\" is named like a player's monitor mix: choose a group's name, like VOX"},
      {"no channels", {"/bus/2", "VOX", {}}, "choose the channels in it"},
      {"channel 0", {"/bus/2", "VOX", {3, 0}}, "channel 0 isn't on the console"},
      {"channel 41", {"/bus/2", "VOX", {41}}, "channel 41 isn't on the console"},
      {"a locked send", {"/bus/2", "VOX", {3, 9}}, "locked: channel 9: the choir's"},
  };
  // Taken by copy because PlanGroup sorts the channels of the request it is given, which a const
  // case would not allow.
  for (Case c : cases) {
    auto plan = PlanGroup(svc_, c.req);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().Message(), c.err) << c.name;
  }
}

TEST_F(PageTest, AGroupPlan) {
  // 3 in the main mix at -6 dB; 5 not in it; 6 and 7 reach it through bus 2.
  Name(3, "Vox 1");
  Name(5, "Vox 2");
  Name(6, "BGV A");
  Name(7, "BGV B");
  Name(8, "Pad");
  Put("/ch/3/main/1/on", 1.0);
  Put("/ch/3/main/1/lvl", -6.0);
  // Bus 2 is on in the main mix, so the channels sent to it are already heard in the house.
  // Putting them in a second group would double them, and the plan has to warn of that.
  Put("/bus/2/name", string("BAND"));
  Put("/bus/2/main/1/on", 1.0);
  Send(6, "2");
  Send(7, "2");
  struct Case {
    const char* name;
    GroupSetup req;
    string wantName;
    Strings paths, lines, warnings;
  };
  // Every plan for bus 9 opens with these five writes, so the bus is named, set and in the main
  // mix before a channel is sent to it. The first channel's writes start at index 5.
  const Strings bus = {"/bus/9/name", "/bus/9/fdr", "/bus/9/mute", "/bus/9/main/1/on", "/bus/9/main/1/lvl"};
  auto with = [&](Strings more) {
    Strings out = bus;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  // For a channel in the main mix the send's level goes first, then the send, then the main is
  // switched off; with the main off first, the house would lose it for a moment. A channel outside
  // the main mix needs just the two send writes. Names lose the spaces around them and are cut at
  // 16 characters: "A twenty character n" has 20 and ends as "A twenty charact".
  const std::vector<Case> cases = {
      {"moved at its level, the send up before the main goes",
       {"/bus/9", " vox ", {3}},
       "vox",
       with({"/ch/3/send/9/lvl", "/ch/3/send/9/on", "/ch/3/main/1/on"}),
       {"Bus 9 named vox, at 0 dB, into the main mix",
        "Vox 1: out of the main mix, into vox at the same level, so the house hears the same"},
       {}},
      {"5, 3, 5: in order, once each",
       {"/bus/9", "VOX.BGV", {5, 3, 5}},
       "VOX.BGV",
       with({"/ch/3/send/9/lvl", "/ch/3/send/9/on", "/ch/3/main/1/on", "/ch/5/send/9/lvl", "/ch/5/send/9/on"}),
       {"Bus 9 named VOX.BGV, at 0 dB, into the main mix",
        "Vox 1: out of the main mix, into VOX.BGV at the same level, so the house hears the same",
        "Vox 2: into VOX.BGV at 0 dB"},
       {"Vox 2 wasn't in the main mix before: the house hears it now, through VOX.BGV."}},
      {"two not in it", {"/bus/9", "VOX", {5, 8}}, "VOX",
       with({"/ch/5/send/9/lvl", "/ch/5/send/9/on", "/ch/8/send/9/lvl", "/ch/8/send/9/on"}),
       {"Bus 9 named VOX, at 0 dB, into the main mix", "Vox 2 and Pad: into VOX at 0 dB"},
       {"Vox 2 and Pad weren't in the main mix before: the house hears them now, through VOX."}},
      {"two through another group", {"/bus/9", "VOX", {7, 6}}, "VOX",
       with({"/ch/6/send/9/lvl", "/ch/6/send/9/on", "/ch/7/send/9/lvl", "/ch/7/send/9/on"}),
       {"Bus 9 named VOX, at 0 dB, into the main mix", "BGV A and BGV B: into VOX at 0 dB"},
       {"BGV A and BGV B already reach the main mix through another group: the house hears them twice, louder. Turn "
        "VOX down, or take them out of the other group."}},
      {"one through another group", {"/bus/9", "A twenty character n", {6}}, "A twenty charact",
       with({"/ch/6/send/9/lvl", "/ch/6/send/9/on"}),
       {"Bus 9 named A twenty charact, at 0 dB, into the main mix", "BGV A: into A twenty charact at 0 dB"},
       {"BGV A already reaches the main mix through another group: the house hears it twice, louder. Turn A twenty "
        "charact down, or take it out of the other group."}},
  };
  for (Case c : cases) {
    auto plan = PlanGroup(svc_, c.req);
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Name, c.wantName) << c.name;
    EXPECT_EQ(Paths(plan->Changes), c.paths) << c.name;
    EXPECT_EQ(plan->Lines, c.lines) << c.name;
    EXPECT_EQ(plan->Warnings, c.warnings) << c.name;
    EXPECT_EQ(plan->Token, PlanToken(plan->Changes)) << c.name;
  }
  GroupSetup req{"/bus/9", "VOX", {3}};
  auto plan = PlanGroup(svc_, req);
  ASSERT_TRUE(plan);
  // Index 5 is the first write after the five for the bus: channel 3's send level, taken from its
  // -6 dB in the main mix. Index 6 switches the send on and index 7 takes the channel out of the
  // main mix.
  EXPECT_EQ(std::get<double>(plan->Changes[5].Value), -6) << "the send at the level it had into the main mix";
  EXPECT_EQ(std::get<double>(plan->Changes[7].Value), 0) << "the main assignment goes last";
  EXPECT_EQ(std::get<string>(plan->Changes[0].Value), "VOX");
  GroupSetup sorted{"/bus/9", "VOX", {5, 3, 5}};
  ASSERT_TRUE(PlanGroup(svc_, sorted));
  // The second 5 stays in the request, though the plan writes channel 5 once.
  EXPECT_EQ(sorted.Channels, (std::vector<int64_t>{3, 5, 5})) << "the request's list is sorted";
}

TEST_F(PageTest, AStaleTokenAppliesNothing) {
  Put("/mtx/2/name", string("SAM.IEM"));
  Send(4, "MX2");
  auto plan = PlanFree(svc_, "/mtx/2", false);
  ASSERT_TRUE(plan);
  // Changes the console after the plan was made. The plan had two changes, the name and channel 4;
  // made again it has three, with channel 5, and so another token.
  Send(5, "MX2");
  assistant::Context ctx;
  FreeResult freed = FreeMix(svc_, ctx, "/mtx/2", false, plan->Token);
  EXPECT_TRUE(base::Is(freed.Err, ErrStale));
  ASSERT_TRUE(freed.Plan) << "the fresh plan comes back with the refusal";
  EXPECT_EQ(freed.Plan->Changes.size(), 3u);
  // No entry means nothing was applied. The caller gets the error and the fresh plan together and
  // can ask again with the new token.
  EXPECT_FALSE(freed.Entry);

  // A group's token travels inside the request, where FreeMix takes it as an argument.
  GroupSetup req{"/bus/9", "VOX", {3}, "000000000000"};
  GroupResult group = SetUpGroup(svc_, ctx, req);
  EXPECT_TRUE(base::Is(group.Err, ErrStale));
  EXPECT_TRUE(group.Plan);
  EXPECT_FALSE(group.Entry);

  GroupSetup bad{"/bus/9", "", {3}, ""};
  // An error from the planning itself comes back as it is and not as ErrStale. group is assigned
  // anew, so the plan from the call before is gone.
  group = SetUpGroup(svc_, ctx, bad);
  EXPECT_EQ(group.Err.Message(), "give the group a name, like VOX or KIT");
  EXPECT_FALSE(group.Plan) << "no plan when planning failed";
}

}  // namespace
}  // namespace tovanel::stage::mixes
