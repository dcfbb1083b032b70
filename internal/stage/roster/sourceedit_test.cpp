/*
 * Runs edits of a single input through EditSource and compares the refusals, the plan's lines, the
 * band file afterwards and what UndoSourceEdit puts back. SetUp installs the same Trio band before
 * each test, so the expected ports, channels and names are worked out from that text and shift
 * when it changes. The last argument of EditSource picks a preview, which leaves the file alone,
 * or a save, which Loaded and Bytes then show. A saved plan carries the undo record that
 * UndoSourceEdit takes. Messages and lines are compared word for word.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/sourceedit.h"

namespace tovanel::stage::roster {
namespace {

// Ana's stereo keys feed the KEYS bus, stand on the plot and make a stem
// and a split feed of the house; Ben's bass; the playback rig's tracks and
// click; a talkback mic of the venue on channel 30. Ben's pad has no
// socket yet.
constexpr const char* kSourceEditBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: keys
    sources:
      - {name: Keys, kind: keyboard, stereo: true, port: A.3-4, channel: 2, buses: [KEYS], notes: Nord}
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ben
    role: bass
    sources:
      - {name: Bass, kind: di, port: A.5, channel: 3}
      - {name: Pad, kind: di}
playback:
  sources:
    - {name: Tracks, kind: playback, stereo: true, port: USB.1-2, channel: 20}
    - {name: Click, kind: playback, port: USB.3, channel: 21, iem_only: true}
equipment:
  - {name: Nord stand, kind: keyboard, position: {x_m: 2, y_m: 3}, input: Ana/Keys}
mix:
  buses:
    - {name: KEYS, purpose: group, sources: [Keys], house: true}
front_of_house:
  runs: band
  stems:
    - {name: Keys stem, sources: [Keys]}
  feeds:
    - {ch: 1, name: Keys, kind: split, source: Ana/Keys}
venue:
  talkback: {switch: mic, source: {name: TB, kind: talkback, port: LCL.8, channel: 30}}
)";

class SourceEditTest : public stage_test::ServiceTest {
 protected:
  SourceEditTest() : ServiceTest("stage-sourceedit") {}
  void SetUp() override { Use(kSourceEditBand); }

  // The true at the end asks for a plan only. Edits sent through here leave the band as it was,
  // while a direct call with false saves and alters what later steps of the same test see.
  std::pair<std::optional<SourceEditPlan>, base::Error> Preview(const SourceEdit& e) {
    return EditSource(svc_, assistant::Context(), e, true);
  }
};

// The table pins the limits from the refused side: a name of 25 letters, input 49 on a stage box,
// channel 41. Names clash whatever their case, so "keys" meets Ana's Keys. A channel is checked
// against the whole setup, not just the musician's own inputs: 21 belongs to playback's Click and
// 30 to the venue's TB.
TEST_F(SourceEditTest, Refusals) {
  struct Case {
    SourceEdit edit;
    std::string want;
  } cases[] = {
      {{.Musician = "Zed", .Source = "Bass"}, R"(no one named "Zed" in this setup)"},
      {{.Musician = "ben", .Source = "Nope"}, "Ben has no input named Nope"},
      {{.Musician = "Ben", .Source = "Bass", .Name = "abcdefghijklmnopqrstuvwxy"}, "keep the name under 24 characters"},
      {{.Musician = "Ben", .Source = "Bass", .Name = "keys"}, "there's a Keys in this setup already"},
      {{.Musician = "Ben", .Source = "Bass", .Port = "a 13"},
       R"("a 13" isn't an input: like LCL.13, or LCL.13-14 for a pair)"},
      {{.Musician = "Ben", .Source = "Bass", .Stereo = true, .Port = "A.14"},
       "the console pairs inputs odd then even: 14 and 15, or 13 and 14"},
      {{.Musician = "Ben", .Source = "Bass", .Stereo = true, .Port = "A.13-15"},
       "a stereo pair is two inputs side by side, like 13 and 14"},
      {{.Musician = "Ben", .Source = "Bass", .Port = "A.49"}, "stage box A, input 49 isn't on this console"},
      {{.Musician = "Ben", .Source = "Bass", .Fields = band::Source{.Channel = 41}},
       "channel 41: the WING has channels 1 to 40"},
      {{.Musician = "Ben", .Source = "Bass", .Fields = band::Source{.Channel = 21}}, "channel 21 is Click's (Playback)"},
      {{.Musician = "Ben", .Source = "Bass", .Fields = band::Source{.Channel = 30}}, "channel 30 is TB's (Venue mics)"},
      {{.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.3", .Right = "keep", .RightName = "keys"},
       "give the other input's channel a name of its own"},
      {{.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.3", .Right = "keep", .RightName = "Bass"},
       "there's a Bass in this setup already"},
      {{.Musician = "playback", .Source = "Click", .Name = "Vox"}, "there's a Vox in this setup already"},
      // Only whose input it is: nothing to do, and nothing reset.
      {{.Musician = "Ben", .Source = "Bass"},
       "nothing to change for Ben's Bass: send name, port, stereo, iem_only or fields"},
      {{.Musician = "Ben", .Source = "pad"}, "nothing to change for Ben's Pad: send name, port, stereo, iem_only or fields"},
  };
  const std::string before = Bytes();
  for (const Case& c : cases) {
    // Called as a save, not a preview, so that the byte comparison after the loop proves a refused
    // edit writes nothing. The band is not reinstalled between cases; one that slipped through
    // would change the setup for those after it.
    auto [plan, err] = EditSource(svc_, assistant::Context(), c.edit, false);
    EXPECT_EQ(err.Message(), c.want) << c.edit.Musician << "/" << c.edit.Source;
  }
  EXPECT_EQ(Bytes(), before);
}

// Bass starts mono on A.5 and Keys stereo on A.3-4. A loosely typed port is normalised ("a. 13"
// becomes A.13), a stereo edit widens a lone odd input to its pair (A.13 becomes A.13-14), and a
// mono source given a pair keeps the first input. An input's own name does not count as taken, so
// Bass may become BASS. A channel of 0 in the fields takes the channel away.
TEST_F(SourceEditTest, Lines) {
  struct Case {
    SourceEdit edit;
    std::string port;  // After's
    // The complete list in order: an extra line fails the case just as a missing one does.
    std::vector<std::string> lines;
  } cases[] = {
      {{.Musician = "Ben", .Source = " bass ", .Port = "a. 13"},
       "A.13",
       {"Plugged into stage box A, input 13 (was stage box A, input 5)"}},
      {{.Musician = "Ben", .Source = "Bass", .Stereo = true, .Port = "A.13"},
       "A.13-14",
       {"Stereo: stage box A, inputs 13 and 14, left and right"}},
      {{.Musician = "Ben", .Source = "Bass", .Stereo = true, .Port = "A.47"},
       "A.47-48",
       {"Stereo: stage box A, inputs 47 and 48, left and right"}},
      {{.Musician = "Ben", .Source = "Bass", .Port = "A.13-14"},
       "A.13",
       {"Plugged into stage box A, input 13 (was stage box A, input 5)"}},
      {{.Musician = "Ben", .Source = "Bass", .Name = "abcdefghijklmnopqrstuvwx"},
       "A.5",
       {"Its name: Bass → abcdefghijklmnopqrstuvwx"}},
      {{.Musician = "Ben", .Source = "Bass", .Name = "BASS"}, "A.5", {"Its name: Bass → BASS"}},
      {{.Musician = "Ben", .Source = "Bass", .Fields = band::Source{.Kind = "di", .Channel = 0}},
       "A.5",
       {"No channel on the console yet"}},
      {{.Musician = "Ben", .Source = "Pad", .Fields = band::Source{.Channel = 7, .Stand = "short"}},
       "",
       {"Its channel: 7", "Its details: what it is, its stand, groups, 48V or color, as set here"}},
      {{.Musician = "Ben", .Source = "Bass", .IEMOnly = true, .Fields = band::Source{.Channel = 9}},
       "A.5",
       {"Its channel: 3 → 9 (channel 3 on the console stays as it is)",
        "Where it goes: in-ears only, never the house"}},
      {{.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.4"},
       "A.4",
       {"Mono: stage box A, input 4 only", "Stage box A, input 3 is free for something else"}},
      {{.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.7"},
       "A.7",
       {"Mono: stage box A, input 7 only", "Stage box A, inputs 3 and 4 are free for something else"}},
      {{.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "B.3"}, "B.3", {"Mono: stage box B, input 3 only"}},
      {{.Musician = "Ana", .Source = "Keys", .Stereo = true, .Port = "A.11"},
       "A.11-12",
       {"Plugged into stage box A, inputs 11 and 12 (was stage box A, inputs 3 and 4)"}},
  };
  const std::string before = Bytes();
  for (const Case& c : cases) {
    auto [plan, err] = Preview(c.edit);
    // Stops the test here, because the plan is dereferenced right after and a refused edit may
    // have none.
    ASSERT_EQ(err, base::Error{}) << c.edit.Source << ": " << err.Message();
    EXPECT_EQ(plan->After.Port, c.port) << c.edit.Port;
    EXPECT_EQ(plan->Lines, c.lines) << c.edit.Port;
    // With no console connected, as the note below says, the plan still carries a token, the word
    // none, and not an empty string.
    EXPECT_EQ(plan->Token, "none");
    EXPECT_EQ(plan->ConsoleNote, "Tovanel isn't connected to the console, so only the plan changes.");
  }
  EXPECT_EQ(Bytes(), before) << "a preview saves nothing";

  // The right-hand input of a pair made mono: A.4 leaves A.3, A.7 none.
  auto [left, err] = Preview({.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.4"});
  // Right describes the input left over when a pair is split. A.4 is one half of the old A.3-4, so
  // the other half is on offer; A.7 lies outside the pair and leaves no half behind.
  ASSERT_TRUE(left->Right);
  EXPECT_EQ(left->Right->Port, "A.3");
  // The suggested name is the source's own name with " R" added, also here, where the input left
  // over is A.3.
  EXPECT_EQ(left->Right->Name, "Keys R");
  // The edit did not send "keep" as its Right, so the leftover is only described and gets no entry
  // of its own.
  EXPECT_FALSE(left->Right->Keep);
  EXPECT_FALSE(Preview({.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.7"}).first->Right);

  // A click stays in-ears only, and says so beside the lines.
  // (even when the page sends in-ears only unticked).
  auto [click, clickErr] = Preview({.Musician = "Playback", .Source = "click", .Port = "USB.3", .IEMOnly = false});
  ASSERT_EQ(clickErr, base::Error{});
  EXPECT_EQ(click->Notes, std::vector<std::string>{"Its name says it's a click or cues, so it stays in-ears only."});
  // USB.3 is where Click already is, and the unticked in-ears setting is overruled, so no change
  // remains. Sending a field with its present value is accepted with this line, whereas sending no
  // field at all is refused, as in Refusals.
  EXPECT_EQ(click->Lines, std::vector<std::string>{"Nothing changes."});
  EXPECT_EQ(click->Musician, "Playback");
}

TEST_F(SourceEditTest, KeepingTheRightHandInputAndUndo) {
  band::File original = Loaded();
  // The file read back after an edit and its undo is expected to hold assigned colors, so the copy
  // to compare with needs them too. The band text itself sets none.
  original.AssignColors();

  // A 23-character name leaves 22 of them for the right-hand name.
  auto [longName, longErr] =
      Preview({.Musician = "Ana", .Source = "Keys", .Name = "Keyboard left and right", .Stereo = false, .Port = "A.3", .Right = "keep"});
  ASSERT_EQ(longErr, base::Error{});
  // 22 characters of the name plus " R" make 24, the longest length that Lines shows being
  // accepted. Without the cut, the 23-character name would give 25, which Refusals shows being
  // turned down.
  EXPECT_EQ(longName->Right->Name, "Keyboard left and righ R");

  // This one is saved: the checks of the file and of the undo below depend on it.
  auto [plan, err] = EditSource(svc_, assistant::Context(),
                                     {.Musician = "Ana", .Source = "Keys", .Stereo = false, .Port = "A.3", .Right = "keep"}, false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(plan->Right);
  // Vox, Keys and Bass hold channels 1, 2 and 3, so 4 is the lowest one free.
  EXPECT_EQ(plan->Right->Channel, 4);
  EXPECT_EQ(plan->Lines, (std::vector<std::string>{"Mono: stage box A, input 3 only",
                                                   "Stage box A, input 4 gets its own channel: ch 4, Keys R"}));
  ASSERT_TRUE(plan->Undo);
  // Undoing has to do two things, remove the entry the split added and restore the edited one.
  // Added names the first; Entry is 0 because Keys stands first in Ana's list.
  EXPECT_EQ(plan->Undo->Added, "Keys R");
  EXPECT_EQ(plan->Undo->Entry, 0);

  band::File f = Loaded();
  const auto& ana = f.Musicians[0].Sources;
  // Checked with ASSERT because the lines below index into the list. The new entry goes in right
  // after the one it was split from, which moves Vox from second to third place.
  ASSERT_EQ(ana.size(), 3u);
  EXPECT_EQ(ana[0].Port, "A.3");
  EXPECT_FALSE(ana[0].Stereo);
  EXPECT_EQ(ana[1].Name, "Keys R");
  EXPECT_EQ(ana[1].Port, "A.4");
  EXPECT_EQ(ana[1].Channel, 4);
  // The right-hand entry takes over the buses and notes of the pair, so the half that was split
  // off still feeds KEYS.
  EXPECT_EQ(ana[1].Buses, std::vector<std::string>{"KEYS"});
  EXPECT_EQ(ana[1].Notes, "Nord");

  // The record goes through JSON as the page keeps it.
  SourceEditUndo undo = base::Json(*plan->Undo).get<SourceEditUndo>();
  ASSERT_EQ(UndoSourceEdit(svc_, assistant::Context(), undo), base::Error{});
  EXPECT_EQ(Loaded(), original);
  // A record whose source can no longer be found by name is refused with a message. The setup has
  // no Gone, just as it would have none after someone renamed or removed the input between the
  // edit and its undo.
  EXPECT_EQ(UndoSourceEdit(svc_, assistant::Context(), {.Musician = "Ana", .Name = "Gone"}).Message(),
            "Gone isn't in this setup any more");
}

// A new name follows into the plot gear, the bus, the house's stem and
// split feed (which the band file's own check needs resolved), and back.
TEST_F(SourceEditTest, RenameFollowsEveryReferenceAndBack) {
  band::File original = Loaded();
  original.AssignColors();
  // Stereo is sent with the value the file already has, so it adds no line and the rename stands
  // alone in the plan.
  auto [plan, err] = EditSource(svc_, assistant::Context(), {.Musician = "ana", .Source = "Keys", .Name = "Piano",
                                                            .Stereo = true},
                                     false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(plan->Lines, std::vector<std::string>{"Its name: Keys → Piano"});
  band::File f = Loaded();
  // References come in two forms and both must follow: plot gear and split feeds name the musician
  // too (Ana/Piano), while buses and stems hold the bare source name.
  EXPECT_EQ(f.Equipment[0].Input, "Ana/Piano");
  EXPECT_EQ(f.Mix->Buses[0].Sources, std::vector<std::string>{"Piano"});
  EXPECT_EQ(f.FrontOfHouse->Stems[0].Sources, std::vector<std::string>{"Piano"});
  EXPECT_EQ(f.FrontOfHouse->Feeds[0].Source, "Ana/Piano");

  ASSERT_EQ(UndoSourceEdit(svc_, assistant::Context(), *plan->Undo), base::Error{});
  EXPECT_EQ(Loaded(), original);

  // A change of case alone follows too, and back.
  auto [cased, casedErr] = EditSource(svc_, 
      assistant::Context(), {.Musician = "Ana", .Source = "keys", .Name = "KEYS", .Stereo = true}, false);
  ASSERT_EQ(casedErr, base::Error{}) << casedErr.Message();
  EXPECT_EQ(Loaded().FrontOfHouse->Feeds[0].Source, "Ana/KEYS");
  ASSERT_EQ(UndoSourceEdit(svc_, assistant::Context(), *cased->Undo), base::Error{});
  EXPECT_EQ(Loaded(), original);
}

// What a body leaves out, or sends as null, stays as the band file has it:
// a new name alone keeps a pair stereo and a click in-ears only.
TEST_F(SourceEditTest, WhatAnEditLeavesOutStays) {
  struct Case {
    std::string body;
    // An empty musician stands for the playback rig, whose sources are not in the musicians' list.
    std::string musician, source;  // the source after, read back from the band file
    bool stereo, iemOnly;
    std::string port;
  } cases[] = {
      {R"({"musician": "Ana", "source": "Keys", "name": "Piano"})", "Ana", "Piano", true, false, "A.3-4"},
      {R"({"musician": "Ana", "source": "Keys", "name": "Piano", "stereo": null, "port": null})", "Ana", "Piano", true,
       false, "A.3-4"},
      {R"({"musician": "playback", "source": "Click", "name": "Count"})", "", "Count", false, true, "USB.3"},
      {R"({"musician": "playback", "source": "Tracks", "port": "USB.5-6", "iem_only": null})", "", "Tracks", true,
       false, "USB.5-6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case saves, and the first renames Keys to Piano. Without a fresh band the second would
    // not find Keys.
    Use(kSourceEditBand);
    // Read from a JSON body, since the difference between a missing field and a null one exists
    // only there.
    SourceEdit e = base::Json::parse(c.body).get<SourceEdit>();
    auto [plan, err] = EditSource(svc_, assistant::Context(), e, false);
    ASSERT_EQ(err, base::Error{}) << err.Message();
    const band::File f = Loaded();
    // Both the list and the pointer found in it refer into f, which therefore has to live until
    // the checks are done.
    const std::vector<band::Source>& list =
        c.musician.empty() ? f.Playback->Sources : f.Musicians[static_cast<size_t>(findMusician(f, c.musician))].Sources;
    const band::Source* s = nullptr;
    for (const band::Source& o : list) {
      // An exact comparison, so the new name must be stored in the very spelling that was sent.
      if (o.Name == c.source) s = &o;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Stereo, c.stereo);
    EXPECT_EQ(s->IEMOnly, c.iemOnly);
    EXPECT_EQ(s->Port, c.port);
  }

  Use(kSourceEditBand);
  const std::string before = Bytes();
  // A null name counts as not sent. Nothing else is in the body, so the edit is refused as having
  // nothing to change and the file keeps its bytes.
  SourceEdit named = base::Json::parse(R"({"musician": "Ana", "source": "Keys", "name": null})").get<SourceEdit>();
  auto [plan, err] = EditSource(svc_, assistant::Context(), named, false);
  EXPECT_EQ(err.Message(), "nothing to change for Ana's Keys: send name, port, stereo, iem_only or fields");
  EXPECT_EQ(Bytes(), before);
}

TEST_F(SourceEditTest, JSON) {
  SourceEdit e = base::Json::parse(R"({"musician": "Ana", "source": "Keys", "stereo": true, "port": "A.3",
      "fields": {"name": "x", "channel": 5, "buses": ["KEYS"]}, "moves": {"Ben": {"Bass": "A.6"}}})")
                     .get<SourceEdit>();
  ASSERT_TRUE(e.Fields);
  EXPECT_EQ(e.Fields->Channel, 5);
  EXPECT_EQ(e.Moves.at("Ben").at("Bass"), "A.6");

  auto [plan, err] = Preview(e);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  const base::Json j = *plan;
  // Only two things differ from the file. Port A.3 with stereo means A.3-4, where Keys already is,
  // and the name x inside fields is no rename, so neither yields a line. The channel goes from 2
  // to 5, and the entry under moves takes Bass from input 5 to input 6.
  EXPECT_EQ(j["lines"], base::Json({"Its channel: 2 → 5 (channel 2 on the console stays as it is)",
                                   "Moves: Bass: Stage box A input 5 → Stage box A input 6"}))
      << j.dump();
  // Empty lists are written as [] and not left out, so a reader can loop over them without
  // checking for the key.
  EXPECT_EQ(j["changes"], base::Json::array());
  EXPECT_EQ(j["levels"], base::Json::array());
  EXPECT_EQ(j["conflicts"], base::Json::array());
  // Only a saved edit has something to undo, and this plan is a preview.
  EXPECT_FALSE(j.contains("undo"));
  // The moved key may be absent or filled, but not present and empty. The contains check must come
  // first, since reading a missing key from a const JSON object is undefined.
  EXPECT_FALSE(j.contains("moved") && j["moved"].empty());
}

}  // namespace
}  // namespace tovanel::stage::roster
