/*
 * Exercises taking a source out of a saved band file and putting it back, mostly by comparing the
 * answer, the reloaded file and the saved bytes. SetUp saves the same small band before each test
 * and keeps its text, so a full round trip can be checked byte for byte. Some tests first edit and
 * save the file or alter the restore record, to show how a restore copes with a file that has
 * moved on. Refusals are matched by their exact message, and the console test puts channel values
 * in place before it asks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/removal.h"

namespace tovanel::stage::roster {
namespace {

// Ana sings lead on one mic; the guitarist trades lead on a second mic and
// has an amp on the plot; the playback rig has one click channel with a
// laptop beside it. The guitar alone feeds GTR and is the boost's solo.
constexpr const char* kRemovalBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    sings: lead
    voice: female
    position: {x_m: 0, y_m: 1.2}
    monitor: {type: iem, mix: Ana.IEM}
    sources:
      - {name: Ana.VOX, kind: vocal-mic, port: A.1, channel: 1, buses: [BOOST, VOX]}
  - name: Guitarist
    role: guitar
    sings: trades-lead
    position: {x_m: 2, y_m: 2.8}
    monitor: {type: iem, mix: Gtr.IEM}
    sources:
      - {name: Guitar, kind: instrument-mic, port: A.2, channel: 2, buses: [GTR]}
      - {name: Gtr.VOX, kind: vocal-mic, port: A.3, channel: 12, buses: [VOX]}
playback:
  operator: Sam
  position: {x_m: 3, y_m: 5}
  power: [{outlets: 1, for: laptop}]
  sources:
    - {name: Click, kind: playback, port: USB.1, channel: 30}
equipment:
  - {name: Guitar amp, kind: amp, position: {x_m: 2, y_m: 3.5}, input: Guitarist/Guitar}
  - {name: Drum riser, kind: riser, position: {x_m: 0, y_m: 4}}
  - {name: Laptop, kind: table, position: {x_m: 3, y_m: 5}, input: playback/click}
mix:
  vocals: {convention: lead-boost, all: VOX, boost: BOOST, lead: Ana}
  buses:
    - {name: VOX, purpose: group, sources: [Ana.VOX, Gtr.VOX], house: true}
    - {name: BOOST, purpose: parallel, sources: [ana.vox], house: true}
    - {name: GTR, purpose: group, sources: [Guitar], house: true}
  boost: {bus: BOOST, solos: [Guitar, Gtr.VOX]}
)";

class Removal : public stage_test::CacheServiceTest {
 protected:
  Removal() : CacheServiceTest("stage-removal") {}
  void SetUp() override { before_ = UseSaved(kRemovalBand); }
  // A failed removal is recorded without ending the test, and an empty SourceRemoval is returned.
  // Tests that expect a refusal call RemoveSource directly instead.
  SourceRemoval Remove(std::string_view who, std::string_view source, bool preview = false) {
    auto got = RemoveSource(svc_, who, source, preview);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : SourceRemoval{};
  }
  std::string before_;
};

TEST_F(Removal, GearBusesAndSolosGoAndComeBack) {
  // The preview has to run first, on the untouched file, so that both calls describe the same
  // state. Owner and source are found in any case, and the blanks round the source's name are
  // ignored.
  const SourceRemoval preview = Remove("guitarist", " guitar ", true);
  EXPECT_EQ(Bytes(), before_) << "a preview saves nothing";
  const SourceRemoval gone = Remove("guitarist", " guitar ");
  EXPECT_EQ(preview, gone);
  EXPECT_EQ(gone.Musician, "Guitarist");
  EXPECT_EQ(gone.Source, "Guitar");
  EXPECT_EQ(gone.Gear, std::vector<std::string>{"Guitar amp"});
  EXPECT_EQ(gone.Buses, std::vector<std::string>{"GTR"});
  // The guitar was GTR's only source, so GTR counts both as a bus it fed and as one dropped.
  EXPECT_EQ(gone.Dropped, std::vector<std::string>{"GTR"});
  EXPECT_FALSE(gone.NoMic);
  EXPECT_FALSE(gone.Lead);
  ASSERT_TRUE(gone.Undo);
  EXPECT_EQ(gone.Undo->Index, 0);
  // The record holds the solo list as it stood, order included, while the saved file keeps only
  // Gtr.VOX.
  EXPECT_EQ(gone.Undo->Solos, (std::vector<std::string>{"Guitar", "Gtr.VOX"}));

  const band::File now = Loaded();
  EXPECT_EQ(now.Equipment.size(), 2u);
  EXPECT_EQ(now.Mix->Buses.size(), 2u);
  EXPECT_EQ(now.Mix->Boost->Solos, std::vector<std::string>{"Gtr.VOX"});

  // The record goes out as JSON and comes back as the page sends it.
  const SourceRestore back = base::Json::parse(base::Json(*gone.Undo).dump()).get<SourceRestore>();
  ASSERT_EQ(RestoreSource(svc_, back), base::Error{});
  // Equal bytes show that fields left out of the JSON as empty came back as their defaults, and
  // that gear and bus returned to their old places.
  EXPECT_EQ(Bytes(), before_);
}

TEST_F(Removal, TheLastVocalMicTakesTheSingingAndTheLead) {
  const SourceRemoval gone = Remove("ANA", "Ana.VOX");
  EXPECT_TRUE(gone.NoMic);
  // Guitarist trades lead, which is enough to take over when Ana loses her only vocal mic.
  EXPECT_EQ(gone.Lead, std::optional<std::string>("Guitarist"));
  // The order is that of the mix's bus list, not of the source's own list (BOOST, VOX). BOOST
  // names the mic as ana.vox, so bus entries match in any case.
  EXPECT_EQ(gone.Buses, (std::vector<std::string>{"VOX", "BOOST"}));
  EXPECT_EQ(gone.Dropped, std::vector<std::string>{"BOOST"});
  EXPECT_EQ(gone.Undo->Sings, "lead");
  EXPECT_EQ(gone.Undo->Voice, "female");
  EXPECT_EQ(gone.Undo->Lead, std::optional<std::string>("Ana"));
  const band::File now = Loaded();
  EXPECT_EQ(now.Musicians[0].Sings, "");
  EXPECT_EQ(now.Mix->Vocals->Lead, "Guitarist");

  ASSERT_EQ(RestoreSource(svc_, *gone.Undo), base::Error{});
  EXPECT_EQ(Bytes(), before_);
}

TEST_F(Removal, NobodyLeftToLeadIsAnEmptyLeadWritten) {
  band::File f = Loaded();
  // Backing doesn't qualify for the lead, so no candidate is left once Ana's mic goes.
  f.Musicians[1].Sings = "backing";
  ASSERT_EQ(svc_.Save(f), base::Error{});
  const SourceRemoval gone = Remove("Ana", "Ana.VOX", true);
  EXPECT_EQ(gone.Lead, std::optional<std::string>(""));
  const base::Json j = gone;
  // An empty lead must still be written: it says that nobody leads now, where a missing field says
  // the lead didn't move.
  EXPECT_EQ(j.at("lead"), "");
  EXPECT_EQ(j.at("no_mic"), true);
}

TEST_F(Removal, OneOfTwoVocalMicsKeepsTheSinging) {
  band::File f = Loaded();
  f.Musicians[1].Sources.push_back(band::Source{.Name = "Gtr.VOX2", .Kind = "vocal-mic", .Port = "A.4", .Channel = 13});
  ASSERT_EQ(svc_.Save(f), base::Error{});
  const SourceRemoval gone = Remove("Guitarist", "Gtr.VOX");
  EXPECT_FALSE(gone.NoMic);
  EXPECT_FALSE(gone.Lead);
  EXPECT_EQ(Loaded().Musicians[1].Sings, "trades-lead");
}

TEST_F(Removal, TheLastPlaybackChannelTakesTheRigAndComesBackWithIt) {
  const SourceRemoval gone = Remove("Playback (laptop)", "click");
  EXPECT_EQ(gone.Musician, "Playback");
  EXPECT_TRUE(gone.LastPlayback);
  EXPECT_EQ(gone.Gear, std::vector<std::string>{"Laptop"});
  ASSERT_TRUE(gone.Undo->Playback);
  EXPECT_EQ(gone.Undo->Playback->Operator, "Sam");
  // The rig is recorded without its channel, because the channel travels separately in
  // Undo->Source.
  EXPECT_TRUE(gone.Undo->Playback->Sources.empty());
  EXPECT_FALSE(Loaded().Playback);

  auto again = RemoveSource(svc_, "playback", "Click", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "there's no playback in this setup");

  ASSERT_EQ(RestoreSource(svc_, *gone.Undo), base::Error{});
  EXPECT_EQ(Bytes(), before_);
}

TEST_F(Removal, ARigWithoutARecordStandsAtTheBackOnTheCentreLine) {
  const SourceRemoval gone = Remove("Playback", "Click");
  SourceRestore undo = *gone.Undo;
  // Without a rig in the record the restore has to make one, with an assumed position and no
  // operator.
  undo.Playback.reset();
  ASSERT_EQ(RestoreSource(svc_, undo), base::Error{});
  const band::File now = Loaded();
  ASSERT_TRUE(now.Playback);
  EXPECT_EQ(now.Playback->Position, (band::Position{.XM = 0, .YM = 5, .Facing = 0, .Assumed = true}));
  EXPECT_EQ(now.Playback->Operator, "");
  ASSERT_EQ(now.Playback->Sources.size(), 1u);
}

TEST_F(Removal, RestoringKeepsWhatABusGainedSinceAndHoldsTheIndexInRange) {
  const SourceRemoval gone = Remove("Ana", "Ana.VOX");
  band::File f = Loaded();
  f.Mix->Buses[0].Sources.push_back("Extra");
  // This entry already names the mic in another case, so the restore must end with one Ana.VOX,
  // not two, and still keep Extra.
  f.Mix->Buses[0].Sources.push_back("ANA.VOX");
  ASSERT_EQ(svc_.Save(f), base::Error{});
  SourceRestore undo = *gone.Undo;
  // Ana's list is empty by now, so 7 lies past its end and has to be held to the last valid place.
  undo.Index = 7;
  ASSERT_EQ(RestoreSource(svc_, undo), base::Error{});
  const band::File now = Loaded();
  EXPECT_EQ(now.Mix->Buses[0].Sources, (std::vector<std::string>{"Ana.VOX", "Gtr.VOX", "Extra"}));
  EXPECT_EQ(now.Mix->Buses[1].Name, "BOOST") << "a dropped bus comes back at its place";

  const SourceRemoval guitar = Remove("Guitarist", "Gtr.VOX");
  undo = *guitar.Undo;
  undo.Index = -3;
  ASSERT_EQ(RestoreSource(svc_, undo), base::Error{});
  // A negative index is held to 0, which puts the mic ahead of Guitar.
  EXPECT_EQ(Loaded().Musicians[1].Sources.front().Name, "Gtr.VOX");
}

TEST_F(Removal, Refusals) {
  struct Case {
    std::string who, source, want;
  };
  // The owner's name is not trimmed, so " Ana" finds nobody. A missing source is quoted as it was
  // given, trailing blank included, while its owner is shown in the file's spelling.
  const Case cases[] = {
      {"Nobody", "Guitar", R"(no one named "Nobody" in this setup)"},
      {" Ana", "Ana.VOX", R"(no one named " Ana" in this setup)"},
      {"Ana", "Bass ", "Ana has no input named Bass "},
      {"playback", "Tracks", "Playback has no input named Tracks"},
  };
  for (const Case& c : cases) {
    auto got = RemoveSource(svc_, c.who, c.source, false);
    ASSERT_FALSE(got) << c.who;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_EQ(RestoreSource(svc_, SourceRestore{.Musician = "Ana", .Source = {.Name = "  "}}).Message(),
            "there's nothing to put back");
  // The name is checked against the whole file, not just Guitarist's list, and in any case; the
  // message uses the spelling already in the file.
  EXPECT_EQ(RestoreSource(svc_, SourceRestore{.Musician = "Guitarist", .Source = {.Name = "ana.vox"}}).Message(),
            "there's a Ana.VOX in this setup already");
  EXPECT_EQ(RestoreSource(svc_, SourceRestore{.Musician = "Bo", .Source = {.Name = "Bo.VOX"}}).Message(),
            R"(no one named "Bo" in this setup)");
  EXPECT_EQ(Bytes(), before_);
}

TEST_F(Removal, AMusicianCalledPlaybackComesBeforeTheRig) {
  band::File f = Loaded();
  f.Musicians[1].Name = "Playback";
  for (band::Equipment& e : f.Equipment) {
    // Gear points at its source as owner/source, so the amp's input has to follow the musician's
    // new name.
    if (e.Input == "Guitarist/Guitar") e.Input = "Playback/Guitar";
  }
  ASSERT_EQ(svc_.Save(f), base::Error{});
  const SourceRemoval gone = Remove("PLAYBACK", "Guitar");
  EXPECT_EQ(gone.Musician, "Playback");
  EXPECT_FALSE(gone.LastPlayback);
  EXPECT_EQ(Loaded().Playback->Sources.size(), 1u);
}

TEST_F(Removal, WhatTheConsoleKeeps) {
  // Gtr.VOX is channel 12 on A.3 in the band file.
  Put("/ch/12/in/conn/grp", std::string("A"));
  // Channel 12 now carries A.9 instead of A.3. Channel 30 does carry A.3, but Gtr.VOX has a
  // channel of its own, so 30 isn't considered.
  Put("/ch/12/in/conn/in", 9.0);
  Put("/ch/30/in/conn/grp", std::string("A"));
  Put("/ch/30/in/conn/in", 3.0);
  Put("/ch/30/name", std::string("Old vox"));
  EXPECT_FALSE(Remove("Guitarist", "Gtr.VOX", true).Console) << "only the band file's channel is asked";

  band::Source loose{.Name = "Loose", .Port = "A.3"};
  // With no channel given, the search finds the socket on channel 30 and reports the console's
  // name for it.
  EXPECT_EQ(consoleKeeps(svc_, loose), (ConsoleKeeps{.Channel = 30, .Name = "Old vox"}));
  // A socket number stored as text, with blanks and a decimal part, still reads as 3. Channel 12
  // has no name on the console, so the source's own name is used.
  Put("/ch/12/in/conn/in", std::string(" 3.0 "));
  EXPECT_EQ(Remove("Guitarist", "Gtr.VOX", true).Console, (ConsoleKeeps{.Channel = 12, .Name = "Gtr.VOX"}));
  loose.Port = "A.03";
  EXPECT_FALSE(consoleKeeps(svc_, loose)) << "a socket written with a leading zero never matches";
  loose.Port = "a.3";
  EXPECT_FALSE(consoleKeeps(svc_, loose));
}

}  // namespace
}  // namespace tovanel::stage::roster
