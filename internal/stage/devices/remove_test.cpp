// Taking a gone box out of the plan: the layout on small band files and
// value maps, the StageConnect layout, and the preconditions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/stage/devices/devices.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A console's values: input sockets with their settings, free or busy
// outputs, strips with their sources.
struct RemoveValues {
  // The helpers below write here and the tests hand it straight to the planners, so it stands in
  // for the console's whole state: a path nobody set is a path the console doesn't have.
  assistant::Values v;
  // Returns the object itself, so that a test can chain calls and then overwrite single paths, as
  // SetUp does with Max's outputs.
  RemoveValues& set(const std::string& path, assistant::Value value) {
    v.Set(path, std::move(value));
    return *this;
  }
  // Both ends count: sockets("A", 1, 16) writes sixteen sockets. Gain 0, mode M and an empty name
  // are the starting point that the expected requests are measured against.
  RemoveValues& sockets(const std::string& g, int from, int to, bool phantomOn = false) {
    for (int k = from; k <= to; ++k) {
      const std::string s = fmt::format("/io/in/{}/{}/", g, k);
      set(s + "vph", phantomOn ? 1.0 : 0.0).set(s + "g", 0.0).set(s + "mode", "M").set(s + "name", "");
      set(s + "tags", "").set(s + "col", 1.0);
    }
    return *this;
  }
  // OFF with number 0 is how a free output reads here. Outputs left out of the range don't exist
  // in the values at all, which is not the same as free.
  RemoveValues& outs(const std::string& g, int from, int to) {
    for (int k = from; k <= to; ++k) {
      set(fmt::format("/io/out/{}/{}/grp", g, k), "OFF").set(fmt::format("/io/out/{}/{}/in", g, k), 0.0);
    }
    return *this;
  }
  // Writes a strip's main and second input together. The second starts OFF, so a request for
  // altgrp or altin in the results comes from a kept feed that ends in ":alt".
  RemoveValues& strip(const std::string& s, const std::string& grp, double in) {
    return set(s + "/in/conn/grp", grp)
        .set(s + "/in/conn/in", in)
        .set(s + "/in/conn/altgrp", "OFF")
        .set(s + "/in/conn/altin", 0.0);
  }
};

// Path and value become one text, so a single ElementsAre checks the requests, their values and
// their order; a gain of 10.0 reads "=10".
std::vector<std::string> reqTexts(const std::vector<assistant::SetRequest>& reqs) {
  std::vector<std::string> out;
  for (const assistant::SetRequest& r : reqs) out.push_back(r.Path + "=" + osc::ValueText(r.Value));
  return out;
}

// One text for each moved item, by person and then in item order. " (48V)" follows the name of a
// source that needs it, and a closing " !" marks an item that found no place.
std::vector<std::string> itemTexts(const Layout& lay) {
  std::vector<std::string> out;
  for (const LayoutPerson& p : lay.People) {
    for (const LayoutItem& i : p.Items) {
      out.push_back(fmt::format("{}: {} {}{} {} -> {}{}", p.Name, i.Kind, i.What, i.Phan ? " (48V)" : "", i.Before,
                                i.After, i.Short ? " !" : ""));
    }
  }
  return out;
}

// Stage (an SD16) stays on A; Drums (an SD8 behind it) left. Dee's kick,
// snare and overheads were on Drums, her vocal on Stage.
band::File removeBand() {
  band::File f;
  f.Band = "Gone";
  // The chain order gives the numbers: Stage's 16 inputs are A.1 to A.16, so Drums starts at A.17,
  // and A.19-20 are its sockets 3 and 4. Outputs count on their own: Stage has 8, so A.9 is Drums
  // output 1.
  f.StageBoxes = {{.Name = "Stage", .Port = "A", .Chain = 1, .Model = "SD16"},
                  {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "SD8"}};
  // Vox on A.1 and Max's in-ears on A.1-2 belong to Stage. They have to stay put, and they also
  // take up places that the moved items must go around.
  f.Musicians = {{.Name = "Dee",
                  .Monitor = band::Monitor{.Type = "wedge", .Path = "/bus/3", .Output = "A.9"},
                  .Sources = {{.Name = "Vox", .Port = "A.1", .Channel = 4},
                              {.Name = "Kick", .Port = "A.17", .Channel = 1},
                              {.Name = "Snare", .Phantom = true, .Port = "A.18", .Channel = 2},
                              {.Name = "OH", .Stereo = true, .Port = "A.19-20", .Channel = 3}},
                  .Color = "red"},
                 {.Name = "Max", .Monitor = band::Monitor{.Type = "iem", .Path = "/bus/5", .Output = "A.1-2"}}};
  return f;
}

// What was kept of Drums when it left. Sockets, feeds and outputs are keyed by text that counts
// from the box's own first one, so with First 17 the key "3" means A.19.
unplug::GoneRecord drumsRecord() {
  unplug::GoneRecord r{.Port = "A", .Label = "Drums", .Model = "SD8", .Place = 2, .First = 17, .OutFirst = 9};
  // Gains of 10 times the socket number make each one traceable: a request with g=30 can have come
  // from socket 3 alone.
  for (int k = 1; k <= 8; ++k) r.Sockets[std::to_string(k)] = {{"g", 10.0 * k}, {"vph", 0.0}, {"name", ""}};
  r.Sockets["1"]["name"] = std::string("KICK");
  // A name with a backslash in it. The expected requests move socket 1's KICK but have no name for
  // the snare's new socket.
  r.Sockets["2"]["name"] = std::string("SN\\2A");
  r.Sockets["2"]["vph"] = 1.0;
  // Socket 2 feeds two places, a channel's second input and a user input, and both have to follow
  // it. Sockets 3 and 4 have no feed here, so the overheads' channel 3 must come from the band
  // file.
  r.Feeds = {{"1", {"/ch/1"}}, {"2", {"/ch/2:alt", "/io/in/USR/3"}}};
  // The band file has Dee's wedge on /bus/3, while this says BUS 7. The expected request in=7
  // shows that the kept output wins over the plan.
  r.Outs = {{"1", unplug::GoneOut{"BUS", 7}}};
  return r;
}

class RemoveLayoutTest : public ::testing::Test {
 protected:
  // Event and record name the same box, "Drums". The tests that put Drums elsewhere on the chain
  // must replace the record, or its First no longer fits their ports.
  void SetUp() override {
    ev_ = DeviceEvent{.Port = "A", .Boxes = {"Drums (SD8)"}, .Gone = {"Drums"}, .Step = "ask"};
    DeviceStoreOf(svc_).keepRecords({drumsRecord()});
    // Stage's sockets 1 to 16 and the console's own; Max's in-ears on
    // Stage's first two outputs, the rest of Stage's and the console's free.
    vals_.sockets("A", 1, 16).sockets("LCL", 1, 8).sockets("AUX", 1, 8).outs("A", 3, 8).outs("LCL", 1, 8);
    // A group other than OFF is enough to make an output taken, so the first one open to Dee's
    // wedge is 3.
    vals_.set("/io/out/A/1/grp", "BUS").set("/io/out/A/2/grp", "BUS");
    // Channels 1 to 3 are already cut off from the gone box, so their new inputs show up as
    // requests. Channel 4 still takes Vox from A 1.
    vals_.strip("/ch/1", "OFF", 0).strip("/ch/2", "OFF", 0).strip("/ch/3", "OFF", 0).strip("/ch/4", "A", 1);
    // The user input that socket 2 also fed, unpatched like the channels.
    vals_.set("/io/in/USR/3/user/grp", "OFF").set("/io/in/USR/3/user/in", 0.0);
  }

  // The fixed {"SD16"} is the chain as it is now, with Stage alone on it. A test with other boxes
  // left calls layoutFor itself.
  Layout plan(const band::File& f, const floor::Floorplan* fp, bool leave, const std::vector<std::string>& phantom) {
    return layoutFor(svc_, vals_.v, f, fp, ev_, {"SD16"}, leave, phantom);
  }

  Service svc_;
  DeviceEvent ev_;
  RemoveValues vals_;
};

TEST_F(RemoveLayoutTest, InputsAndAMonitorMoveToStageAndTheConsole) {
  const band::File f = removeBand();
  // With leave false and nothing ticked this is the plain proposal, which the later calls in this
  // test are compared with.
  const Layout lay = plan(f, nullptr, false, {});
  EXPECT_EQ(lay.Port, "A");
  EXPECT_EQ(lay.Box, "Drums (SD8)");
  EXPECT_EQ(lay.Words,
            "There's no floorplan here, so inputs go to the first stage boxes with room, then the WING's own inputs: "
            "stereo pairs side by side, mics that need 48V on sockets that have it.");
  EXPECT_THAT(lay.Boxes, ElementsAre("Drums (SD8) comes out of the plan."));
  // Max has nothing on Drums, so he isn't listed.
  ASSERT_EQ(lay.People.size(), 1u);
  EXPECT_EQ(lay.People[0].Color, "red");
  // Socket 1 is Vox's, so the kick takes 2 and the snare 3. The overheads skip 4, because a pair
  // starts on an odd socket, and land on 5 and 6.
  EXPECT_THAT(itemTexts(lay), ElementsAre("Dee: input Kick Drums socket 1 -> Stage socket 2",
                                          "Dee: input Snare (48V) Drums socket 2 -> Stage socket 3",
                                          "Dee: input OH Drums sockets 3 and 4 -> Stage sockets 5 and 6",
                                          "Dee: output Wedge Drums output 1 -> Stage output 3"));
  EXPECT_THAT(lay.Short, IsEmpty());
  const band::File& after = *lay.rf.file;
  EXPECT_EQ(after.Musicians[0].Sources[0].Port, "A.1") << "a source that kept its socket keeps it";
  EXPECT_EQ(after.Musicians[0].Sources[3].Port, "A.5-6");
  EXPECT_EQ(after.Musicians[0].Monitor->Output, "A.3");
  EXPECT_EQ(after.StageBoxes.size(), 1u);
  // For each source the feeds come first, then the socket's settings. Values the new socket
  // already has are left out, such as empty names; mode=ST goes to the pair's first socket alone,
  // while both sides carry their gain. The snare's 48V is missing because nobody ticked it.
  EXPECT_THAT(reqTexts(lay.reqs),
              ElementsAre("/ch/1/in/conn/grp=A", "/ch/1/in/conn/in=2", "/io/in/A/2/g=10", "/io/in/A/2/name=KICK",
                          "/ch/2/in/conn/altgrp=A", "/ch/2/in/conn/altin=3", "/io/in/USR/3/user/grp=A",
                          "/io/in/USR/3/user/in=3", "/io/in/A/3/g=20", "/ch/3/in/conn/grp=A", "/ch/3/in/conn/in=5",
                          "/io/in/A/5/g=30", "/io/in/A/5/mode=ST", "/io/in/A/6/g=40", "/io/out/A/3/grp=BUS",
                          "/io/out/A/3/in=7"));
  EXPECT_THAT(lay.Lines, ElementsAre("Dee's kick: channel 1 takes Stage socket 2 now.",
                                     "Dee's snare: channel 2's second input takes Stage socket 3 now.",
                                     "Dee's OH: channel 3 takes Stage sockets 5 and 6 now.",
                                     "Dee's wedge: patched to Stage output 3.",
                                     "48V stays off unless you tick it: turn it on only once the mic is plugged in."));
  // The offer names the new socket, A.3, not the old A.18. That text is what comes back in the
  // phantom list to tick it.
  ASSERT_EQ(lay.Phantom.size(), 1u);
  EXPECT_EQ(lay.Phantom[0].Port, "A.3");
  EXPECT_EQ(lay.Phantom[0].Words, "Dee's snare on Stage socket 3");
  EXPECT_EQ(lay.Count, static_cast<int64_t>(lay.reqs.size()));
  EXPECT_EQ(lay.reason, "Drums taken out of the plan: its inputs and monitors moved");
  EXPECT_EQ(lay.Token.size(), 16u);

  // Ticked, the 48V comes last; the token follows the requests.
  const Layout ticked = plan(f, nullptr, false, {"A.3"});
  // back() on an empty vector is undefined, so the test stops here if there are no requests.
  ASSERT_FALSE(ticked.reqs.empty());
  EXPECT_EQ(reqTexts(ticked.reqs).back(), "/io/in/A/3/vph=1");
  EXPECT_NE(ticked.Token, lay.Token);
  EXPECT_EQ(plan(f, nullptr, false, {}).Token, lay.Token) << "the same plan twice, the same token";
}

TEST_F(RemoveLayoutTest, NoStageBoxLeftGoesToTheConsole) {
  // Only Drums was planned, and Lo's inputs fill the WING's own: the
  // kick has no socket left, the line-level keys go to AUX, never with
  // gain.
  band::File f = removeBand();
  // Drums is now first on the chain, so A.1 is its socket 1 and A.2-3 are its sockets 2 and 3.
  f.StageBoxes = {{.Name = "Drums", .Port = "A", .Chain = 1, .Model = "SD8"}};
  f.Musicians[0].Sources = {{.Name = "Kick", .Port = "A.1", .Channel = 1},
                            {.Name = "Keys", .Kind = "keyboard", .Stereo = true, .Port = "A.2-3", .Channel = 3}};
  f.Musicians[0].Monitor.reset();
  f.Musicians[1] = band::Musician{.Name = "Lo"};
  // The band file is what makes these sockets taken: the console values show all eight of them,
  // with nothing plugged into a channel.
  for (int k = 1; k <= 8; ++k) {
    f.Musicians[1].Sources.push_back({.Name = fmt::format("In {}", k), .Port = fmt::format("LCL.{}", k)});
  }
  // SetUp's record counts from 17. It is swapped for one with First 1, so that A.1 leads to the
  // entry for socket 1 again.
  DeviceStoreOf(svc_).dropRecords("A", std::nullopt);
  unplug::GoneRecord rec = drumsRecord();
  rec.First = 1;
  DeviceStoreOf(svc_).keepRecords({rec});
  floor::Floorplan wing;
  // The console's model sets its wording: "the WING" here, but "the WING Rack" in the StageConnect
  // test, which has no floorplan.
  wing.Console = floor::ConsolePoint{.Model = "wing"};
  // leave is true because the kick finds no place. plan() still passes an SD16 and A's sockets
  // still look free, yet none is given out, since no planned box covers them.
  const Layout lay = plan(f, &wing, true, {});
  EXPECT_EQ(lay.Words,
            "There's no stage box left, so inputs go to the WING's own inputs: stereo pairs side by side, mics that "
            "need 48V on sockets that have it.");
  EXPECT_THAT(itemTexts(lay), ElementsAre("Dee: input Kick Drums socket 1 -> no socket left !",
                                          "Dee: input Keys Drums sockets 2 and 3 -> the WING, aux inputs 1 and 2"));
  // The keys' socket kept a gain of 20 and 48V on: neither reaches AUX.
  EXPECT_THAT(reqTexts(lay.reqs),
              ElementsAre("/ch/2/in/conn/altgrp=AUX", "/ch/2/in/conn/altin=1", "/io/in/USR/3/user/grp=AUX",
                          "/io/in/USR/3/user/in=1", "/io/in/AUX/1/mode=ST"));
  EXPECT_THAT(lay.Phantom, IsEmpty());
  EXPECT_EQ(lay.rf.file->Musicians[0].Sources[0].Port, "") << "left in the plan with no socket";
}

TEST_F(RemoveLayoutTest, NothingLeftForAMonitor) {
  // Every output is taken: Dee's wedge finds none.
  band::File f = removeBand();
  // Fresh values with no output paths at all. An output the console doesn't show isn't offered, so
  // the wedge has nowhere to go, while Stage's sockets still have room for the inputs.
  vals_ = RemoveValues();
  vals_.sockets("A", 1, 16).strip("/ch/1", "OFF", 0).strip("/ch/2", "OFF", 0).strip("/ch/3", "OFF", 0);
  const Layout waiting = plan(f, nullptr, false, {});
  EXPECT_THAT(waiting.Short, ElementsAre(::testing::Field(&LayoutShort::Who, "Dee")));
  EXPECT_EQ(waiting.Short[0].What, "Wedge");
  EXPECT_THAT(itemTexts(waiting), ::testing::Contains("Dee: output Wedge Drums output 1 -> no output left !"));
  // Something without a place and no word to leave it: the layout stops at the question. There is
  // no token, so nothing can be applied, and no lines or count, even for the inputs that would
  // fit.
  EXPECT_TRUE(waiting.Token.empty());
  EXPECT_THAT(waiting.Lines, IsEmpty());
  EXPECT_EQ(waiting.Count, 0);

  // The same shortage, now accepted. The inputs move, and the wedge loses its old output instead
  // of keeping one on a box that is gone.
  const Layout left = plan(f, nullptr, true, {});
  EXPECT_TRUE(left.Leave);
  EXPECT_EQ(left.Token.size(), 16u);
  EXPECT_EQ(left.rf.file->Musicians[0].Monitor->Output, "") << "the monitor stays in the plan with no output";
  EXPECT_FALSE(left.reqs.empty());
}

TEST_F(RemoveLayoutTest, OnTheFloorplanTheNearestSocketWins) {
  // Two boxes stay, Front near Dee and Back far; Drums sat between them.
  band::File f = removeBand();
  // Three boxes of 8 inputs: Back is A.1 to A.8, Drums A.9 to A.16 and Front A.17 to A.24. The
  // kick on A.9 is therefore Drums socket 1.
  f.StageBoxes = {{.Name = "Back", .Port = "A", .Chain = 1, .Model = "SD8"},
                  {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "SD8"},
                  {.Name = "Front", .Port = "A", .Chain = 3, .Model = "SD8"}};
  f.Musicians[0].Sources = {{.Name = "Kick", .Port = "A.9", .Channel = 1}};
  f.Musicians[0].Monitor.reset();
  f.Musicians.pop_back();
  floor::Floorplan fp;
  fp.Width = 1000;
  fp.Height = 1000;
  // The drops still show the chain as it was before Drums left, with the same first and last
  // channels as the band file gives.
  fp.Drops = std::vector<floor::DropPoint>{{.ID = "d1",
                                     .Label = "Back",
                                     .Port = "A",
                                     .Chain = 1,
                                     .Model = "SD8",
                                     .First = 1,
                                     .Last = 8,
                                     .At = floor::Point{0.1, 0.1}},
                                    {.ID = "d2",
                                     .Label = "Drums",
                                     .Port = "A",
                                     .Chain = 2,
                                     .Model = "SD8",
                                     .First = 9,
                                     .Last = 16,
                                     .At = floor::Point{0.5, 0.5}},
                                    {.ID = "d3",
                                     .Label = "Front",
                                     .Port = "A",
                                     .Chain = 3,
                                     .Model = "SD8",
                                     .First = 17,
                                     .Last = 24,
                                     .At = floor::Point{0.9, 0.9}}};
  // Places are kept by band name, then by player. From 0.85, 0.85 it is about 0.07 to Front and
  // about 1.06 to Back, so Front wins though Back comes first on the chain.
  fp.Places["Gone"]["Dee"] = floor::Point{0.85, 0.85};
  const DeviceEvent ev = ev_;
  unplug::GoneRecord rec = drumsRecord();
  rec.First = 9;
  DeviceStoreOf(svc_).dropRecords("A", std::nullopt);
  DeviceStoreOf(svc_).keepRecords({rec});
  // Two SD8 are left on the chain, so the fixture's plan() with its one SD16 doesn't fit.
  const Layout lay = layoutFor(svc_, vals_.v, f, &fp, ev, {"SD8", "SD8"}, false, {});
  EXPECT_THAT(lay.Words, ::testing::StartsWith("Each input goes to the free socket nearest its player"));
  // Without Drums, Front moves up the chain from 17–24 to 9–16.
  EXPECT_THAT(lay.Boxes, ElementsAre("Front (SD8) moves to channels 9\u201316.", "Drums (SD8) comes out of the plan."));
  EXPECT_THAT(itemTexts(lay), ElementsAre("Dee: input Kick Drums socket 1 -> Front socket 1"));
  // The text is the same as before, but the socket isn't: A.9 was Drums socket 1 and is now Front
  // socket 1, because Front took over those channels.
  EXPECT_EQ(lay.rf.file->Musicians[0].Sources[0].Port, "A.9");
  ASSERT_EQ(lay.rf.drops.size(), 2u);
}

// A floorplan is current though the gone box was the only one placed on it:
// the words say so, never that there's no floorplan.
TEST_F(RemoveLayoutTest, TheFloorplansOnlyBoxGone) {
  const band::File f = removeBand();
  floor::Floorplan fp;
  fp.Width = 1000;
  fp.Height = 800;
  fp.Drops = std::vector<floor::DropPoint>{
      {.ID = "d2", .Label = "Drums", .Port = "A", .Chain = 2, .Model = "SD8", .First = 17, .Last = 24}};
  // Drops stays unset here, unlike the floorplan above, whose one drop is the gone box. The two
  // cases have different words.
  floor::Floorplan empty;
  empty.Width = 1000;
  empty.Height = 800;
  struct Case {
    const char* what;
    const floor::Floorplan* fp;
    std::string lead;
  } cases[] = {
      {"its only box gone", &fp, "No stage box is left on the floorplan"},
      {"a floorplan without boxes", &empty, "The floorplan has no stage box"},
      {"no floorplan", nullptr, "There's no floorplan here"},
  };
  for (const Case& c : cases) {
    const Layout lay = plan(f, c.fp, false, {});
    // The lead is checked together with the words that follow it, so an opening with more text
    // after it would fail.
    EXPECT_THAT(lay.Words, ::testing::StartsWith(c.lead + ", so inputs go to the ")) << c.what;
  }
}

// A venue mic on the gone box with no channel of its own moves its socket,
// named as what it is: no channel 0 takes anything.
TEST_F(RemoveLayoutTest, AVenueMicWithoutAChannel) {
  band::File f = removeBand();
  // Vox is no longer in the plan, so Stage socket 1 is open and the kick gets it, though channel 4
  // still points at A 1 in the values. Free inputs go by the plan.
  f.Musicians[0].Sources = {{.Name = "Kick", .Port = "A.17", .Channel = 1}};
  f.Musicians[0].Monitor.reset();
  // No Channel is given, so it stays 0, which means none. A.19 is Drums socket 3, for which the
  // record has no feed either.
  f.Venue = band::Venue{.MDMic = band::MDMic{.Source = {.Name = "MD", .Port = "A.19"}}};
  const Layout lay = plan(f, nullptr, false, {});
  EXPECT_THAT(lay.Lines, ElementsAre("Dee's kick: channel 1 takes Stage socket 1 now.",
                                     "MD, a venue mic with no channel yet, is plugged into Stage socket 2 now."));
  for (const std::string& r : reqTexts(lay.reqs)) EXPECT_THAT(r, ::testing::Not(::testing::StartsWith("/ch/0/"))) << r;
}

TEST(RemoveLayoutSC, MonitorsMoveToTheConsole) {
  Service svc;
  // Output 3 alone was kept. Ann's pair on SC.1-2 has no entry, so what it carried must come from
  // her monitor's bus.
  DeviceStoreOf(svc).keepRecords(
      {{.Port = "SC", .Label = "DN4816-O", .Model = "DN4816-O", .Place = 1, .First = 1, .Outs = {{"3", {"MTX", 2}}}}});
  const DeviceEvent ev{.Port = "SC", .Boxes = {"the DN4816-O"}, .Gone = {"DN4816-O"}, .Step = "ask"};
  band::File f;
  f.Band = "SC";
  // Ann's /bus/2 becomes BUS 3 and 4, two numbers to a bus. Bo gets the kept MTX 2, not his
  // /bus/4. Cy holds LCL.1 through the plan alone: the console shows it as OFF.
  f.Musicians = {{.Name = "Ann", .Monitor = band::Monitor{.Type = "iem", .Path = "/bus/2", .Output = "SC.1-2"}},
                 {.Name = "Bo", .Monitor = band::Monitor{.Type = "wedge", .Path = "/bus/4", .Output = "SC.3"}},
                 {.Name = "Cy", .Monitor = band::Monitor{.Type = "wedge", .Output = "LCL.1"}}};
  RemoveValues vals;
  vals.outs("LCL", 1, 8);
  // LCL 2 already takes the number Bo's wedge needs.
  vals.set("/io/out/LCL/2/in", 2.0);
  const Layout lay = removeLayoutSC(svc, f, vals.v, ev, false);
  EXPECT_EQ(lay.Words, "Monitors that went down StageConnect move to the console's own outputs.");
  // With output 1 taken, the first whole pair that starts on an odd number is 3 and 4. That leaves
  // 2 for Bo's single wedge.
  EXPECT_THAT(itemTexts(lay),
              ElementsAre("Ann: output In-ears StageConnect channel 1 and 2 -> the WING Rack, outputs 3 "
                          "and 4",
                          "Bo: output Wedge StageConnect channel 3 -> the WING Rack, output 2"))
      << "a pair on the console's odd outputs; Cy's LCL.1 is never offered";
  // Output 2 already has the number 2, so Bo's wedge needs just the group.
  EXPECT_THAT(reqTexts(lay.reqs), ElementsAre("/io/out/LCL/3/grp=BUS", "/io/out/LCL/3/in=3", "/io/out/LCL/4/grp=BUS",
                                              "/io/out/LCL/4/in=4", "/io/out/LCL/2/grp=MTX"));
  EXPECT_THAT(lay.Lines, ElementsAre("Ann's in-ears: patched to the WING Rack, outputs 3 and 4.",
                                     "Bo's wedge: patched to the WING Rack, output 2."));
  EXPECT_EQ(lay.reason, "The DN4816-O taken out of the plan: its monitors moved");
  EXPECT_EQ(lay.Token.size(), 16u);

  // A console that shows no outputs: both monitors that were on StageConnect are short, and Cy
  // isn't counted.
  RemoveValues none;
  const Layout waiting = removeLayoutSC(svc, f, none.v, ev, false);
  EXPECT_EQ(waiting.Short.size(), 2u);
  EXPECT_TRUE(waiting.Token.empty());
  const Layout left = removeLayoutSC(svc, f, none.v, ev, true);
  // There is a token though the console has nothing to change, because the band file still does:
  // its monitors lose their outputs.
  EXPECT_EQ(left.Token.size(), 16u);
  EXPECT_EQ(left.Count, 0);
  EXPECT_EQ(left.rf.file->Musicians[0].Monitor->Output, "");
}

TEST(RemoveLayoutWaits, ForAnAskEvent) {
  Service svc;
  struct Case {
    const char* port;
    // Left empty, the store has no event for the port at all. The last case has one, but at step
    // "clean", which is too early for the plan.
    std::optional<DeviceEvent> ev;
    std::string error;
  } cases[] = {
      {" b ", std::nullopt, "clean up the console first: nothing on AES50 B is waiting for the plan"},
      {"sc", std::nullopt, "clean up the console first: nothing on StageConnect is waiting for the plan"},
      {"A", DeviceEvent{.Port = "A", .Step = "clean"},
       "clean up the console first: nothing on AES50 A is waiting for the plan"},
  };
  for (const Case& c : cases) {
    // The cases share one service, so this event stays set; it belongs to the last case.
    if (c.ev) DeviceStoreOf(svc).setEvent(c.ev->Port, c.ev);
    auto lay = RemoveLayout(svc, c.port, false, {});
    ASSERT_FALSE(lay) << c.port;
    EXPECT_EQ(lay.error().Message(), c.error);
    // The empty context and token don't matter: the error is the one RemoveLayout gives, not one
    // about a changed console. Key 0 means nothing was remembered to undo.
    auto [fresh, key, err] = ApplyRemove(svc, {}, c.port, false, {}, "");
    EXPECT_FALSE(fresh);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(err.Message(), c.error);
  }
}

}  // namespace
}  // namespace tovanel::stage::devices
