/*
 * Checks the clean-up that planCleanup works out after boxes disappear from an AES50 port: the
 * console changes, their order and the sentences shown with them. A test puts console values in a
 * CleanupValues, gets a Shift from the chain before and after through cleanupShift, and hands both
 * to planCleanup, with a band file where sources should be called by name. reqsOf then turns the
 * planned requests into path and value text that can be compared. The expected sentences are
 * matched word for word, so a change of wording in the planner has to be made here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "internal/stage/digest.h"
#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage::unplug {
namespace {

using std::string;
using Strings = std::vector<string>;
using Reqs = std::vector<std::pair<string, string>>;

// The band whose sockets the clean-ups name.
band::File cleanupBand() {
  // The ports decide which name a socket gets: "A.7-8" is one source over two sockets, so channels
  // on 7 and on 8 are both Ann's keys. No source sits on A.1 to A.4 or A.6, which lets tests see
  // how an unnamed socket is worded.
  band::File f;
  f.Band = "Cleanup";
  f.Musicians = {
      {.Name = "Singer",
       .Monitor = band::Monitor{.Type = "iem", .Path = "/bus/5"},
       .Sources = {{.Name = "Singer Vox", .Port = "A.5"}}},
      {.Name = "Ann", .Sources = {{.Name = "Keys", .Port = "A.7-8"}}},
      {.Name = "Drummer", .Sources = {{.Name = "Kick In", .Port = "A.9"}, {.Name = "Snare", .Port = "A.10"}}},
  };
  return f;
}

struct CleanupValues {
  assistant::Values v;
  // A later set on the same path replaces the earlier one, so tests lay down fresh sockets first
  // and then override single settings.
  CleanupValues& set(const string& path, assistant::Value value) {
    v.Set(path, std::move(value));
    return *this;
  }
  // A strip's input is two values, the source group and the number in it. The group's case is kept
  // as given, which the lower-case "a" patch below depends on.
  CleanupValues& patch(const string& strip, const string& grp, double in) {
    return set(strip + "/in/conn/grp", grp).set(strip + "/in/conn/in", in);
  }
  // Every setting of an input socket at the console's fresh value.
  CleanupValues& freshSocket(int n) {
    // Port A only. These nine settings are also what a GoneRecord keeps for a socket, so adding
    // one here changes the size of 9 expected in the first test.
    const string s = "/io/in/A/" + std::to_string(n) + "/";
    return set(s + "vph", 0.0)
        .set(s + "g", 0.0)
        .set(s + "mute", 0.0)
        .set(s + "pol", 0.0)
        .set(s + "mode", "M")
        .set(s + "name", "")
        .set(s + "col", 1.0)
        .set(s + "icon", 0.0)
        .set(s + "tags", "");
  }
  CleanupValues& out(const string& grp, int n, const string& src, double in) {
    // The group in the path is where the output sits; src and in say what it sends. Numbers in BUS
    // and MTX count left and right separately: BUS 9 is the left side of bus 5, as (9 + 1) / 2 =
    // 5.
    const string s = "/io/out/" + grp + "/" + std::to_string(n);
    return set(s + "/grp", src).set(s + "/in", in);
  }
};

// The changes as path and value text, for comparing.
Reqs reqsOf(const CleanupPlan& plan) {
  // The plan's order is kept, because several tests check which request comes first or last.
  Reqs out;
  for (const assistant::SetRequest& r : plan.reqs) out.emplace_back(r.Path, osc::ValueText(r.Value));
  return out;
}

Shift cleanupShift(const Strings& before, const Strings& after, const std::vector<band::StageBox>& boxes,
                   const Strings& pick = {}) {
  // A gtest ASSERT can't be used in a function that returns a value, so a missing shift is
  // recorded as a failure and an empty Shift is returned instead of dereferencing nothing.
  auto sh = planShift("A", before, after, {}, boxes, pick);
  EXPECT_TRUE(sh.has_value());
  return sh ? *sh : Shift{};
}

// Chain is the place on the cable, counted from 1 at the console. Boxes not listed here are
// labelled by port and place, such as A2.
const std::vector<band::StageBox> kOneBox = {{.Name = "Stage Right", .Port = "A", .Chain = 1, .Model = "SD8"}};
// An SD8 takes inputs 1 to 8, so the DL32 behind it starts at 9: socket 1 on Drums is A.9 to the
// console and becomes A.1 once the SD8 is gone.
const std::vector<band::StageBox> kTwoBoxes = {{.Name = "Stage Right", .Port = "A", .Chain = 1, .Model = "SD8"},
                                               {.Name = "Drums", .Port = "A", .Chain = 2, .Model = "DL32"}};

TEST(Cleanup, OneBoxAtTheEndOfTheChain) {
  CleanupValues cv;
  // All eight sockets start fresh, so only the four settings changed on socket 5 below need a
  // request; a setting already at its fresh value isn't written again.
  for (int n = 1; n <= 8; ++n) cv.freshSocket(n);
  cv.set("/io/in/A/5/g", 20.0).set("/io/in/A/5/vph", 1.0).set("/io/in/A/5/name", "Lead").set("/io/in/A/5/col", 3.0);
  cv.patch("/ch/5", "A", 5).patch("/ch/6", "A", 5).patch("/ch/7", "A", 7).patch("/ch/8", "A", 8);
  // Channels 9 and 11 must stay as they are: group "a" is not "A", and B is another port. Neither
  // appears in the expected requests.
  cv.patch("/ch/9", "a", 5).patch("/ch/11", "B", 5).patch("/ch/12", "A", 6).set("/ch/12/in/conn/grp", "A");
  // Channel 5 is the only strip given a send, so the impact below has one mix with one input in
  // it.
  cv.set("/ch/5/main/1/on", 1.0).set("/ch/5/main/1/lvl", -6.0);
  cv.out("LCL", 3, "A", 5);
  const band::File f = cleanupBand();
  const Shift sh = cleanupShift({"SD8"}, {}, kOneBox);
  const CleanupPlan plan = planCleanup(cv.v, &f, sh, {});

  EXPECT_EQ(plan.Words, "Stage Right (SD8) isn't connected to AES50 A.");
  // The order is part of the check: strips by number, then outputs, then socket settings with 48V
  // ahead of gain. Switching a source off writes only its group, so the old input number stays on
  // the console.
  EXPECT_EQ(reqsOf(plan), (Reqs{{"/ch/5/in/conn/grp", "OFF"},
                                {"/ch/6/in/conn/grp", "OFF"},
                                {"/ch/7/in/conn/grp", "OFF"},
                                {"/ch/8/in/conn/grp", "OFF"},
                                {"/ch/12/in/conn/grp", "OFF"},
                                {"/io/out/LCL/3/grp", "OFF"},
                                {"/io/in/A/5/vph", "0"},
                                {"/io/in/A/5/g", "0"},
                                {"/io/in/A/5/name", ""},
                                {"/io/in/A/5/col", "1"}}));
  // Five strips, one output and four socket settings make 10.
  EXPECT_EQ(plan.Count, 10);
  // Strips on the same source share a sentence, as channels 5 and 6 do on socket 5. Channel 12 is
  // on socket 6, where the band has nothing, so it goes by its channel number.
  EXPECT_EQ(plan.Lines,
            (Strings{"WING output 3 stops sending Singer's vox: it was on Stage Right socket 5.",
                     "Singer's vox loses its input: it was on Stage Right socket 5 (channels 5 and 6).",
                     "Ann's keys loses its input: it was on Stage Right sockets 7 and 8 (channels 7 and 8).",
                     "Ch12 loses its input: it was on Stage Right socket 6 (channel 12)."}));
  EXPECT_EQ(plan.Reset, (Strings{"The console's settings for AES50 A 1\u20138 (gain, 48V, names) go back to the "
                                 "WING's own, so a box plugged in there later starts clean."}));
  EXPECT_TRUE(plan.Now.empty());
  EXPECT_TRUE(plan.Notes.empty());
  EXPECT_TRUE(plan.Phantom.empty());
  EXPECT_EQ(plan.reason, "Stage Right (SD8) unplugged: cleared from the console");
  EXPECT_EQ(plan.Token, reqToken("A", plan.reqs, {"Stage Right (SD8)"}));
  // Planning again from the same values must give the same token, as it is derived from the port,
  // the requests and the boxes gone.
  EXPECT_EQ(planCleanup(cv.v, &f, sh, {}).Token, plan.Token);

  ASSERT_EQ(plan.record.size(), 1u);
  const GoneRecord& rec = plan.record[0];
  EXPECT_EQ(rec.Label, "Stage Right");
  EXPECT_EQ(rec.Place, 1);
  EXPECT_EQ(rec.First, 1);
  // The record holds the values from before the clean-up: gain 20, not the 0 the plan writes.
  EXPECT_EQ(std::get<double>(rec.Sockets.at("5").at("g")), 20.0);
  EXPECT_EQ(rec.Sockets.at("5").size(), 9u);
  // Feeds lists strips only; output LCL 3 also sent socket 5 but isn't among them.
  EXPECT_EQ(rec.Feeds.at("5"), (Strings{"/ch/5", "/ch/6"}));
  EXPECT_EQ(rec.Names.at("5"), "Singer's vox");

  ASSERT_EQ(plan.Impact.size(), 1u);
  EXPECT_EQ(plan.Impact[0].Words, "1 input stays silent: nothing gets louder than before the unplug");
}

TEST(Cleanup, TwoBoxesAndTheChainedNote) {
  CleanupValues cv;
  cv.patch("/ch/1", "A", 1);
  // With no boxes described, the labels fall back to A1 and A2; the null band likewise leaves
  // nothing to name sources by.
  const Shift two = cleanupShift({"SD8", "SD8"}, {}, {});
  const CleanupPlan plan = planCleanup(cv.v, nullptr, two, {});
  EXPECT_EQ(plan.Words, "A1 (SD8) and A2 (SD8) aren't connected to AES50 A.");
  EXPECT_EQ(plan.reason, "A1 (SD8) and A2 (SD8) unplugged: cleared from the console");

  // The first box gone hangs off the console, or off a box still there.
  struct Case {
    std::string what;
    Strings before, after;
    std::string note;
  } cases[] = {
      {"two from the console",
       {"SD8", "SD8"},
       {},
       "A2 is chained from A1, so it went too. If you only meant to take out A1, cable A2 to the console's AES50 A "
       "socket and wait: Tovanel moves its channels up to follow."},
      {"three from the console",
       {"SD16", "SD8", "SD8"},
       {},
       "A2 and A3 are chained from A1, so they went too. If you only meant to take out A1, cable A2 to the "
       "console's AES50 A socket and wait: Tovanel moves their channels up to follow."},
      {"two behind a box still there",
       {"SD16", "SD8", "SD8"},
       {"SD16"},
       "A3 is chained from A2, so it went too. If you only meant to take out A2, cable A3 to the AES50 B socket of "
       "the box before A2 and wait: Tovanel moves its channels up to follow."},
  };
  // The advice depends on where the first gone box was connected: to the console's own AES50 A
  // socket, or to the AES50 B socket of a box that is still there.
  for (const Case& c : cases) {
    const CleanupPlan p = planCleanup(cv.v, nullptr, cleanupShift(c.before, c.after, {}), {});
    EXPECT_EQ(p.Notes, (Strings{c.note})) << c.what;
  }
}

TEST(Cleanup, AMovedBoxTakesItsSettingsAndRouting) {
  CleanupValues cv;
  // Both boxes together cover 8 + 32 = 40 inputs.
  for (int n = 1; n <= 40; ++n) cv.freshSocket(n);
  cv.set("/io/in/A/9/g", 30.0).set("/io/in/A/9/name", "Kick").set("/io/in/A/9/col", 5.0);
  // The gone box's own gain on socket 1 must lose to the 30 carried over from socket 9.
  cv.set("/io/in/A/1/g", 12.0);
  // Channel 2 was on the gone box and is switched off; channels 10 and 11 follow Drums, 9 to 1 and
  // 10 to 2. Until the clean-up runs, channel 2 still points at A.2, where the snare from old
  // socket 10 now arrives.
  cv.patch("/ch/2", "A", 2).patch("/ch/10", "A", 9).patch("/ch/11", "A", 10);
  cv.out("A", 9, "BUS", 9).out("A", 1, "OFF", 1);
  const band::File f = cleanupBand();
  const Shift sh = cleanupShift({"SD8", "DL32"}, {"DL32"}, kTwoBoxes);
  const CleanupPlan plan = planCleanup(cv.v, &f, sh, {});

  const Reqs reqs = reqsOf(plan);
  auto has = [&](const string& path, const string& value) {
    // Looks anywhere in the plan, so these checks say nothing about order.
    return std::find(reqs.begin(), reqs.end(), std::pair<string, string>{path, value}) != reqs.end();
  };
  EXPECT_TRUE(has("/ch/2/in/conn/grp", "OFF"));
  EXPECT_TRUE(has("/ch/10/in/conn/in", "1"));
  EXPECT_TRUE(has("/ch/11/in/conn/in", "2"));
  EXPECT_TRUE(has("/io/in/A/1/g", "30"));
  EXPECT_TRUE(has("/io/in/A/1/name", "Kick"));
  EXPECT_TRUE(has("/io/in/A/1/col", "5"));
  EXPECT_TRUE(has("/io/out/A/1/grp", "BUS"));
  EXPECT_TRUE(has("/io/out/A/1/in", "9"));
  // Sockets a moved box now holds keep what was carried there.
  for (const auto& [path, value] : reqs) {
    EXPECT_FALSE(path == "/io/in/A/1/g" && value == "0") << path;
  }
  EXPECT_TRUE(plan.Reset.empty());
  // Channel 2 is named by its own label: nothing of the band was on A.2.
  EXPECT_EQ(plan.Now, (Strings{"Channel 2 (ch2) is hearing Drummer's snare now, at the gain set for ch2: Drums is "
                               "plugged in where Stage Right was. The cleanup stops that."}));
  // Inputs and outputs are counted separately along the cable, but an SD8 has eight of each, so
  // both ranges drop by 8 here.
  EXPECT_NE(std::find(plan.Lines.begin(), plan.Lines.end(),
                      "Drums (DL32) moves up to first on the cable: its channels move from 9\u201340 to 1\u201332. Its "
                      "outputs move from 9\u201324 to 1\u201316."),
            plan.Lines.end());
  EXPECT_NE(std::find(plan.Lines.begin(), plan.Lines.end(),
                      "Drummer's kick in (channel 10) and Drummer's snare (channel 11) follow it, with their gain, "
                      "name and color."),
            plan.Lines.end());
  EXPECT_EQ(plan.reason, "Stage Right (SD8) unplugged: cleared from the console, Drums moved up");
}

TEST(Cleanup, PhantomPowerIsNeverSwitchedOnUnasked) {
  CleanupValues cv;
  for (int n = 1; n <= 40; ++n) cv.freshSocket(n);
  // Old socket 9 has 48V and moves to 1, which has none; old socket 10 has none and moves to 2,
  // which still has 48V from the gone box. The first may only be offered, the second must be
  // switched off.
  cv.set("/io/in/A/9/vph", 1.0).set("/io/in/A/9/name", "K\\2Aick");
  cv.set("/io/in/A/10/g", 5.0).set("/io/in/A/2/vph", 1.0);
  const band::File f = cleanupBand();
  const Shift sh = cleanupShift({"SD8", "DL32"}, {"DL32"}, kTwoBoxes);
  const CleanupPlan plan = planCleanup(cv.v, &f, sh, {});
  ASSERT_EQ(plan.Phantom.size(), 1u);
  // Port is the socket after the move, and is the text passed back to planCleanup to accept the
  // offer. The words count sockets within the box instead.
  EXPECT_EQ(plan.Phantom[0].Port, "A.1");
  EXPECT_EQ(plan.Phantom[0].Words, "Drummer's kick in on Drums socket 1 (it had 48V on Drums socket 1)");
  EXPECT_EQ(plan.Notes, (Strings{"48V stays off where a box moved, unless you tick it: turn it on only once you've "
                                 "checked what's plugged in."}));
  // 48V on at the new socket 2 and off at the old 10: off first of all the
  // socket settings, and the escaped name comes over empty (it already is).
  const Reqs reqs = reqsOf(plan);
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.front(), (std::pair<string, string>{"/io/in/A/2/vph", "0"}));
  for (const auto& [path, value] : reqs) EXPECT_NE(path, "/io/in/A/1/vph");
  EXPECT_EQ(std::count(reqs.begin(), reqs.end(), std::pair<string, string>{"/io/in/A/1/name", ""}), 0);

  // Ticking adds exactly one request, and it comes last, so 48V goes on only after the other
  // settings are in place. The token covers the requests, so it changes with the tick.
  const CleanupPlan ticked = planCleanup(cv.v, &f, sh, {"A.1"});
  EXPECT_EQ(ticked.Count, plan.Count + 1);
  EXPECT_EQ(reqsOf(ticked).back(), (std::pair<string, string>{"/io/in/A/1/vph", "1"}));
  EXPECT_NE(ticked.Token, plan.Token);
}

TEST(Cleanup, EscapedNamesAreCarriedEmpty) {
  CleanupValues cv;
  for (int n = 1; n <= 40; ++n) cv.freshSocket(n);
  // Socket 1 already has the name "Old", so the empty name must be written over it. Its tags are
  // empty already, so carrying the escaped tags over as empty needs no request.
  cv.set("/io/in/A/1/name", "Old").set("/io/in/A/9/name", "K\\2Aick").set("/io/in/A/9/tags", "#\\5C");
  const Shift sh = cleanupShift({"SD8", "DL32"}, {"DL32"}, kTwoBoxes);
  const Reqs reqs = reqsOf(planCleanup(cv.v, nullptr, sh, {}));
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), std::pair<string, string>{"/io/in/A/1/name", ""}), reqs.end());
  for (const auto& [path, value] : reqs) EXPECT_NE(path, "/io/in/A/1/tags");
}

TEST(Cleanup, TheOutputsThatLoseTheirBox) {
  CleanupValues cv;
  // MTX 3 is the left side of matrix 2, since (3 + 1) / 2 = 2, so output 10 below is described by
  // this name as "Fill (left)".
  cv.set("/mtx/2/name", "FILL.L");
  // Output 12 already reads off, in lower case: nothing to switch, nothing to say.
  cv.out("A", 9, "BUS", 9).out("A", 10, "MTX", 3).out("A", 11, "OFF", 1).out("A", 12, "off", 2);
  // Personal monitoring outputs follow the 32 box outputs: 33 is its output 1 and 34 its output 2.
  // They are left alone while a box remains on the port.
  cv.out("A", 33, "BUS", 9).out("A", 34, "LCL", 3);
  const band::File f = cleanupBand();
  // An SD16 has 16 inputs but only eight outputs, so the box behind it starts at output 9 while
  // its inputs start at 17.
  const Shift end = cleanupShift({"SD16", "SD8"}, {"SD16"}, {});
  const CleanupPlan plan = planCleanup(cv.v, &f, end, {});
  EXPECT_EQ(plan.Lines, (Strings{"Singer's in-ears loses its output: it was on A2 output 1.",
                                 "A2 output 2 stops sending Fill (left): nothing's plugged in there now."}));
  EXPECT_EQ(reqsOf(plan), (Reqs{{"/io/out/A/9/grp", "OFF"}, {"/io/out/A/10/grp", "OFF"}}));

  // Everything gone: the personal monitoring outputs go too.
  const Shift all = cleanupShift({"SD8"}, {}, {});
  const CleanupPlan gone = planCleanup(cv.v, &f, all, {});
  EXPECT_NE(std::find(gone.Lines.begin(), gone.Lines.end(),
                      "Singer's in-ears loses its output: it was on personal monitoring output 1."),
            gone.Lines.end());
  EXPECT_NE(std::find(gone.Lines.begin(), gone.Lines.end(),
                      "personal monitoring output 2 stops sending the raw console input 3: nothing's plugged in there "
                      "now."),
            gone.Lines.end());
}

// An output of the port that sends one of the port's own inputs is the
// outputs' and the inputs' both: said once, written once, and when its box
// moves up it sends the socket its input moved to.
TEST(Cleanup, AnOutputSendingThePortsOwnInputIsPlannedOnce) {
  const band::File f = cleanupBand();
  struct Case {
    const char* what;
    Strings before, after;
    // The output number is text and goes through std::stoi below; the input number is a double, as
    // console values are.
    std::vector<std::pair<string, double>> outs;  // A outputs sending A inputs
    Reqs want;                                    // the port outputs' requests, in order
    Strings lines;                                // the lines that name an output
  };
  const std::vector<Case> cases = {
      {"the gone box's output sends its own input",
       {"SD8", "DL32"},
       {"SD8"},
       {{"9", 9}},
       {{"/io/out/A/9/grp", "OFF"}},
       {"Drums output 1 stops sending the raw stage box A, input 9: nothing's plugged in there now."}},
      {"the staying box's output sends the gone box's input",
       {"SD8", "DL32"},
       {"SD8"},
       {{"1", 9}},
       {{"/io/out/A/1/grp", "OFF"}},
       {"AES50 A output 1 stops sending Drummer's kick in: it was on Drums socket 1."}},
      {"the moved box's output sends its own input",
       {"SD8", "DL32"},
       {"DL32"},
       {{"9", 9}},
       {{"/io/out/A/9/grp", "OFF"}, {"/io/out/A/1/grp", "A"}, {"/io/out/A/1/in", "1"}},
       {}},
  };
  for (const Case& c : cases) {
    CleanupValues cv;
    // Every output of both boxes, 8 + 16 = 24, is set to off first, so only the output under test
    // can need a request.
    for (int o = 1; o <= 24; ++o) cv.out("A", o, "OFF", 0);
    for (const auto& [o, in] : c.outs) cv.out("A", std::stoi(o), "A", in);
    const CleanupPlan plan = planCleanup(cv.v, &f, cleanupShift(c.before, c.after, kTwoBoxes), {});
    Reqs outs;
    std::set<string> paths;
    for (const auto& [path, value] : reqsOf(plan)) {
      // insert reports false for a path already in the set, which is how a request planned twice
      // shows up.
      EXPECT_TRUE(paths.insert(path).second) << c.what << ": " << path << " planned twice";
      if (path.starts_with("/io/out/")) outs.emplace_back(path, value);
    }
    EXPECT_EQ(outs, c.want) << c.what;
    Strings lines;
    for (const string& l : plan.Lines) {
      // The sentence about a box moving up also mentions outputs, so lines with "moves" are left
      // out; that is why the third case expects none.
      if (l.find("output") != string::npos && l.find("moves") == string::npos) lines.push_back(l);
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(plan.Count, static_cast<int64_t>(paths.size())) << c.what;
  }
}

TEST(Cleanup, BoxesTheConsoleCannotTellApart) {
  CleanupValues cv;
  // Two boxes of the same model leave nothing to show which one went, so the plan takes the last
  // and says so in a note.
  const Shift guess = cleanupShift({"SD16", "SD16"}, {"SD16"}, {});
  EXPECT_EQ(planCleanup(cv.v, nullptr, guess, {}).Notes,
            (Strings{"The console can't tell the SD16s apart: Tovanel takes A2 to be the one unplugged. Pick another "
                     "if that's wrong."}));
  // The pick is a box label. Choosing A1 makes the remaining box the former A2, so its inputs drop
  // by 16, from 17–32 to 1–16.
  const Shift picked = cleanupShift({"SD16", "SD16"}, {"SD16"}, {}, {"A1"});
  const CleanupPlan plan = planCleanup(cv.v, nullptr, picked, {});
  EXPECT_EQ(plan.Notes.front(),
            "The console can't tell the SD16s apart: Tovanel takes A1 to be the one unplugged. Pick another if that's "
            "wrong.");
  EXPECT_EQ(plan.Lines,
            (Strings{"A2 (SD16) moves up to first on the cable and becomes A1: its channels move from 17\u201332 to "
                     "1\u201316."}));
}

TEST(Cleanup, NothingToChange) {
  const Shift sh = cleanupShift({"SD8"}, {}, {});
  const CleanupPlan plan = planCleanup(assistant::Values{}, nullptr, sh, {});
  EXPECT_EQ(plan.Count, 0);
  EXPECT_TRUE(plan.reqs.empty());
  // Even with no requests the token isn't empty: it still covers the port and the box gone. Eight
  // bytes of digest give the 16 hex characters checked at the end.
  EXPECT_EQ(plan.Token, HexDigest("A|[]|[A1 (SD8)]", 8));
  nlohmann::ordered_json j;
  to_json(j, plan);
  // Empty lists must be written as [] and not as null or left out.
  for (const char* key : {"lines", "now", "notes", "impact", "phantom"}) {
    EXPECT_EQ(j[key], nlohmann::ordered_json::array()) << key;
  }
  // The box's sockets still go back to fresh settings, where the console
  // has them.
  EXPECT_EQ(j["reset"].size(), 1u);
  EXPECT_EQ(j["shift"]["gone"][0]["label"], "A1");
  EXPECT_FALSE(j.contains("reqs"));
  EXPECT_EQ(j["token"].get<string>().size(), 16u);
}

TEST(Cleanup, TheTokenText) {
  // Pins the exact text that is hashed: port, requests as {path value} and box names, with spaces
  // inside the lists and bars between them. Numbers are written short, so 1.0 becomes 1 and -2.5
  // stays as it is.
  EXPECT_EQ(reqToken("A", {{"/ch/5/in/conn/grp", string("OFF")}}, {"Stage Right (SD8)"}),
            HexDigest("A|[{/ch/5/in/conn/grp OFF}]|[Stage Right (SD8)]", 8));
  EXPECT_EQ(reqToken("B", {{"/io/in/B/1/g", -2.5}, {"/io/in/B/1/col", 1.0}}, {"B1 (SD8)", "B2 (SD16)"}),
            HexDigest("B|[{/io/in/B/1/g -2.5} {/io/in/B/1/col 1}]|[B1 (SD8) B2 (SD16)]", 8));
  // With the same empty requests, a different gone box must still give a different token.
  EXPECT_NE(reqToken("A", {}, {"A1 (SD8)"}), reqToken("A", {}, {"A2 (SD8)"}));
}

}  // namespace
}  // namespace tovanel::stage::unplug
