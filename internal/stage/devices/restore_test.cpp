// Putting a returned box's routing back, planned on a small cache: which
// record finds which box, what is written back and what is left alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/stage/devices/devices.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a cache filled with defaults, changes single values with Put, and seeds the store
// through back(). Restore then plans from both, so a test has to set them up before it calls
// Restore. The tests read the plan's requests, lines and token.
class RestoreTest : public stage_test::CacheServiceTest {
 protected:
  RestoreTest() : CacheServiceTest("stage-restore") {
    // Every socket, strip and output the plans touch, all at the console's
    // own defaults.
    for (int n = 1; n <= 48; ++n) {
      // Gain, mute and phantom power start at 0, so a kept value above 0 shows up as a request
      // while a kept 0 asks for nothing. NothingToChangeStillHasItsLinesAndToken relies on that.
      const std::string s = fmt::format("/io/in/A/{}/", n);
      Put(s + "vph", 0.0f);
      Put(s + "g", 0.0f);
      Put(s + "mute", 0);
      Put(s + "name", std::string());
      // OFF marks an output nothing else has taken. A kept output is written back over it, but not
      // over another group such as MAIN.
      Put(fmt::format("/io/out/A/{}/grp", n), std::string("OFF"));
      Put(fmt::format("/io/out/A/{}/in", n), 0);
    }
    for (int c = 1; c <= 4; ++c) {
      // Both of a channel's inputs are filled, because a feed ending in ":alt" is written to
      // altgrp and altin instead of grp and in.
      const std::string s = fmt::format("/ch/{}/in/conn/", c);
      Put(s + "grp", std::string("OFF"));
      Put(s + "in", 0);
      Put(s + "altgrp", std::string("OFF"));
      Put(s + "altin", 0);
    }
  }

  // The port before and now, and the records kept for it.
  void back(std::vector<std::string> before, std::vector<std::string> now, std::vector<unplug::GoneRecord> recs) {
    DeviceStore& store = DeviceStoreOf(svc_);
    // No labels means all of the port's records go. Without this a second call would leave records
    // with other labels behind, since keepRecords replaces only those of the same port and label.
    store.dropRecords("A", std::nullopt);
    store.keepRecords(recs);
    // The present chain goes straight into the stable readings, as if the watch had already
    // committed it. The answer is false because stable readings aren't part of the saved document.
    store.Locked([&](DeviceState& st) {
      st.stable["A"] = PortSeen{.Models = now};
      return false;
    });
    // "back" is the step Restore accepts. The lower-case before is filled by hand, as setEvent
    // stores the event as given and only a load from the file rebuilds it.
    store.setEvent("A", DeviceEvent{.Port = "A",
                                    .Before = before,
                                    .After = now,
                                    .Words = "Drums (SD8) is back on AES50 A.",
                                    .Step = "back",
                                    .before = PortSeen{.Models = before}});
  }
};

// Sockets, outputs and feeds are keyed by the box's own numbering and first is the channel its
// socket 1 had, so socket 2 of drums(17) was channel 18. Socket 9 and the name with a backslash
// are there to be left out of the plan.
unplug::GoneRecord drums(int64_t first) {
  return unplug::GoneRecord{.Port = "A",
                    .Label = "Drums",
                    .Model = "SD8",
                    .Place = 2,
                    .First = first,
                    .Sockets = {{"1", {{"g", 24.0}, {"vph", 1.0}, {"name", std::string("KICK")}}},
                                {"2", {{"g", 12.0}, {"name", std::string("SN\\2A")}, {"mute", 1.0}}},
                                {"9", {{"g", 30.0}}}},
                    .Outs = {{"1", unplug::GoneOut{"BUS", 3}}, {"2", unplug::GoneOut{"BUS", 4}}},
                    .Feeds = {{"1", {"/ch/1"}}, {"2", {"/ch/2:alt"}}},
                    .Names = {{"1", "Kick"}}};
}

// The requests keep the plan's order, so ElementsAre on this list checks the order of the writes
// as well as their values.
std::vector<std::string> reqTexts(const RestorePlan& p) {
  std::vector<std::string> out;
  for (const assistant::SetRequest& r : p.reqs) out.push_back(r.Path + "=" + osc::ValueText(r.Value));
  return out;
}

TEST_F(RestoreTest, TheBoxBackWhereItWas) {
  // The SD16 ahead fills channels 1 to 16, so the SD8 starts at 17 again, the channel its record
  // was kept with.
  back({"SD16"}, {"SD16", "SD8"}, {drums(17)});
  // Output 2's channel took something else meanwhile.
  auto plan = Restore(svc_, " a ", {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Port, "A");
  EXPECT_EQ(plan->Words, "Drums (SD8) is back on AES50 A.");
  EXPECT_THAT(plan->Boxes, ElementsAre("A2 (SD8) is back second on the cable, on channels 17\u201324."));
  // Socket 9 lies past the SD8's last channel; the escaped name stays
  // behind, the mute comes back; 48V is only offered.
  EXPECT_THAT(reqTexts(*plan),
              ElementsAre("/io/in/A/17/g=24", "/io/in/A/17/name=KICK", "/ch/1/in/conn/grp=A", "/ch/1/in/conn/in=17",
                          "/io/in/A/18/g=12", "/io/in/A/18/mute=1", "/ch/2/in/conn/altgrp=A", "/ch/2/in/conn/altin=18",
                          "/io/out/A/9/grp=BUS", "/io/out/A/9/in=3", "/io/out/A/10/grp=BUS", "/io/out/A/10/in=4"));
  // Socket 1 has a kept name, so its line says Kick. Socket 2 has none and is told by its channel,
  // here the second input because of the ":alt" feed.
  EXPECT_THAT(plan->Lines,
              ElementsAre("Kick gets its input back: channel 1 on A2 socket 1.",
                          "channel 2's second input gets its input back: channel 2's second input on A2 "
                          "socket 2.",
                          ::testing::HasSubstr("gets its output back"), ::testing::HasSubstr("gets its output back")));
  // Only socket 1 was kept with phantom power on. Its offer carries the key "A.17", which a caller
  // passes back to Restore to have it switched on.
  ASSERT_EQ(plan->Phantom.size(), 1u);
  EXPECT_EQ(plan->Phantom[0].Port, "A.17");
  EXPECT_EQ(plan->Phantom[0].Words, "Kick on A2 socket 1");
  // Two settings for each of sockets 1 and 2, two requests for each of the two feeds and two for
  // each of the two outputs make 12. The phantom offer isn't counted.
  EXPECT_EQ(plan->Count, 12);
  EXPECT_FALSE(plan->rf) << "the plan knows no boxes: nothing to refit";
  EXPECT_EQ(plan->reason, "Drums plugged back in: its routing put back");

  auto ticked = Restore(svc_, "A", {"A.17"});
  ASSERT_TRUE(ticked);
  EXPECT_EQ(reqTexts(*ticked).back(), "/io/in/A/17/vph=1") << "48V last, and only ticked";
  // The ticked key adds a request, and the token changes with it, so a token from the unticked
  // plan doesn't stand for this one.
  EXPECT_NE(ticked->Token, plan->Token);

  // An output taken meanwhile is left alone; a 48V already on is not offered.
  Put("/io/out/A/10/grp", std::string("MAIN"));
  Put("/io/in/A/17/vph", 1.0f);
  auto busy = Restore(svc_, "A", {});
  ASSERT_TRUE(busy);
  EXPECT_THAT(reqTexts(*busy), ::testing::Not(::testing::Contains(::testing::StartsWith("/io/out/A/10/"))));
  EXPECT_THAT(busy->Phantom, IsEmpty());
}

TEST_F(RestoreTest, WhichRecordFindsWhichBox) {
  // The new label matters: with "Drums" again, keepRecords would replace the first record and
  // leave one. It starts at 25, right behind the eight channels of drums(17).
  unplug::GoneRecord second = drums(25);
  second.Label = "Perc";
  second.Feeds = {{"1", {"/ch/3"}}};
  second.Names = {{"1", "Conga"}};
  struct Case {
    const char* what;
    std::vector<std::string> before, now;
    std::vector<unplug::GoneRecord> recs;
    std::vector<std::string> boxes;
    std::string error;
  } cases[] = {
      {"back first on the cable: its settings go to its new channels",
       {"SD16"},
       {"SD8", "SD16"},
       {drums(17)},
       {"A1 (SD8) is back first on the cable, on channels 1\u20138."},
       ""},
      {"two records of one model take the new boxes in chain order",
       {"SD16"},
       {"SD16", "SD8", "SD8"},
       {drums(17), second},
       {"A2 (SD8) is back second on the cable, on channels 17\u201324.",
        "A3 (SD8) is back third on the cable, on channels 25\u201332."},
       ""},
      {"a box of another model takes nothing",
       {"SD16"},
       {"SD16", "DL16"},
       {drums(17)},
       {},
       "Tovanel has nothing kept for what's back on AES50 A"},
      {"a box there before takes nothing",
       {"SD8"},
       {"SD8", "SD8"},
       {drums(1)},
       {"A2 (SD8) is back second on the cable, on channels 9\u201316."},
       ""},
  };
  // The cases share one store. back() replaces the port's records, reading and event each time, so
  // no case sees what the one before it left.
  for (const Case& c : cases) {
    back(c.before, c.now, c.recs);
    auto plan = Restore(svc_, "A", {});
    if (!c.error.empty()) {
      ASSERT_FALSE(plan) << c.what;
      EXPECT_EQ(plan.error().Message(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(plan) << c.what << ": " << plan.error().Message();
    EXPECT_EQ(plan->Boxes, c.boxes) << c.what;
  }
  // Back first: the kick goes to channel 1, the SD16 behind it follows.
  back({"SD16"}, {"SD8", "SD16"}, {drums(17)});
  // Channel 4 is fed by the SD16's socket 3. With the eight-channel SD8 now ahead of it, that
  // socket moves from 3 to 11, while the kick's goes from 17 to 1.
  Put("/ch/4/in/conn/grp", std::string("A"));
  Put("/ch/4/in/conn/in", 3);
  auto moved = Restore(svc_, "A", {});
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_THAT(reqTexts(*moved), ::testing::IsSupersetOf({"/ch/4/in/conn/in=11", "/ch/1/in/conn/in=1"}));
  EXPECT_EQ(reqTexts(*moved).front(), "/ch/4/in/conn/in=11") << "the clean-up's changes first";
}

TEST_F(RestoreTest, NothingToChangeStillHasItsLinesAndToken) {
  // The kept gain of 0 equals the cached one, and without Names the line can only call the input
  // "channel 1".
  back({"SD16"}, {"SD16", "SD8"},
       {{.Port = "A",
         .Label = "Drums",
         .Model = "SD8",
         .First = 17,
         .Sockets = {{"1", {{"g", 0.0}}}},
         .Feeds = {{"1", {"/ch/1"}}}}});
  // The group in lower case and 17.02 count as A and 17, so the feed is taken as already in place
  // and no request is made for it.
  Put("/ch/1/in/conn/grp", std::string("a"));
  Put("/ch/1/in/conn/in", 17.02f);
  auto plan = Restore(svc_, "A", {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Count, 0);
  EXPECT_THAT(plan->Lines, ElementsAre("channel 1 gets its input back: channel 1 on A2 socket 1."));
  EXPECT_EQ(plan->Token.size(), 16u);
}

TEST_F(RestoreTest, OnlyABackEventIsPutBack) {
  // The port is trimmed and upper-cased before the lookup, and the message calls SC StageConnect.
  // No event is stored here, while the next check has one at the wrong step; both get the same
  // kind of answer.
  EXPECT_EQ(Restore(svc_, " sc ", {}).error().Message(), "nothing on StageConnect is waiting to be put back");
  DeviceStoreOf(svc_).setEvent("A", DeviceEvent{.Port = "A", .Step = "ask"});
  EXPECT_EQ(Restore(svc_, "a", {}).error().Message(), "nothing on AES50 A is waiting to be put back");
  // Applying meets the same refusal as planning: no plan, a key of 0 and the same message.
  auto [plan, key, err] = ApplyRestore(svc_, {}, "A", {}, "");
  EXPECT_FALSE(plan);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(err.Message(), "nothing on AES50 A is waiting to be put back");
}

}  // namespace
}  // namespace tovanel::stage::devices
