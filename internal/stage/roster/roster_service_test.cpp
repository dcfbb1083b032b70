/*
 * Runs the roster's calls (adding, removing and editing players, colours, channel assignment and
 * the source editor) against a service holding a saved two-player band. The usual path is to make
 * a call, check its answer, then read the band back with Loaded() for its contents, or with
 * Bytes() to compare the stored text with before_. Edits are also undone by feeding the Undo of
 * one answer into the next EditPlayer. Order matters inside a test, since later steps build on
 * what earlier ones saved, and Kofi's inputs can go only once DropStem has taken out the stem that
 * names them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/band/cache.h"
#include "internal/library/choices.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/roster.h"
#include "internal/state/cache.h"

namespace tovanel::stage::roster {
namespace {

// Kofi plays guitar and sings backing on in-ears; Marta sings lead on a
// wedge; the house gets a guitar stem naming Kofi's inputs both ways.
constexpr const char* kRosterServiceBand = R"(band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Kofi Osei
    role: guitar
    sings: backing
    voice: male
    position: {x_m: 2, y_m: 2.8}
    monitor: {type: iem, mix: Kofi.IEM}
    sources:
      - {name: Kofi.GTR, kind: instrument-mic, port: A.1, channel: 1, buses: [GTR]}
      - {name: Kofi.VOX, kind: vocal-mic, port: A.2, channel: 2, buses: [VOX.BGV]}
  - name: Marta
    role: bass
    sings: lead
    position: {x_m: -2, y_m: 1.2}
    monitor: {type: wedge, mix: Marta.WEDGE}
    sources:
      - {name: Marta.BASS, kind: di, port: A.3, channel: 3}
      - {name: Marta.VOX, kind: vocal-mic, port: A.4, channel: 4, buses: [BOOST, VOX.BGV]}
equipment:
  - {name: "Marta's wedge", kind: wedge, position: {x_m: -2, y_m: 0.4, facing: 180}}
  - {name: Kofi's amp, kind: amp, position: {x_m: 2, y_m: 3.5}, input: Kofi Osei/Kofi.GTR}
mix:
  vocals: {convention: lead-boost, all: VOX.BGV, boost: BOOST, lead: Marta}
  buses:
    - {name: VOX.BGV, purpose: group, sources: [Kofi.VOX, Marta.VOX], house: true}
    - {name: BOOST, purpose: parallel, sources: [Marta.VOX], house: true}
    - {name: GTR, purpose: group, sources: ["Kofi.*", Kofi.GTR], house: true}
front_of_house:
  runs: band
  stems:
    - {name: Guitars, sources: [Kofi.GTR, "Kofi Osei/Kofi.VOX"]}
)";

// SetUp saves kRosterServiceBand before a test starts, so the indexes used below hold at that
// point: musician 0 is Kofi and 1 is Marta, equipment 0 is her wedge and 1 his amp, and buses 0, 1
// and 2 are VOX.BGV, BOOST and GTR.
class RosterService : public stage_test::ServiceTest {
 protected:
  RosterService() : ServiceTest("stage-roster") {}
  void SetUp() override { before_ = UseSaved(kRosterServiceBand); }
  // The house's stem taken out, so inputs it names can go.
  void DropStem() {
    band::File f = Loaded();
    f.FrontOfHouse.reset();
    ASSERT_EQ(svc_.Save(f), base::Error{});
    // The baseline moves with the change, so a test that drops the stem and then undoes its own
    // edits is compared with the file without the stem.
    before_ = Bytes();
  }
  // The pointer goes into f's own list, or is null when nobody matches. It lasts no longer than f,
  // so with a temporary from Loaded() it must be used within the same expression.
  const band::Musician* Who(const band::File& f, std::string_view name) {
    const int at = findMusician(f, name);
    return at < 0 ? nullptr : &f.Musicians[at];
  }
  std::string before_;
};

// The same request is previewed and then saved, so the two answers can be compared whole.
TEST_F(RosterService, AddPlayerPreviewStoresNothingAndSaveDoes) {
  PlayerRequest req{.Instrument = "guitar", .Sings = "backing", .Voice = "female", .Monitor = "wedge"};
  auto preview = AddPlayer(svc_, true, req);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(Bytes(), before_);
  // The stored text alone would not show a preview that changed the loaded band in place, so the
  // loaded copy must still count two players as well.
  const band::File cached = Loaded();
  EXPECT_EQ(cached.Musicians.size(), 2u);

  auto saved = AddPlayer(svc_, false, req);
  ASSERT_TRUE(saved) << saved.error().Message();
  // Both calls start from the same band, so the preview must promise exactly what the save then
  // does, down to names, channels and ports.
  EXPECT_EQ(base::Json(*preview).dump(), base::Json(*saved).dump());
  EXPECT_EQ(saved->Musician, "Guitarist");
  EXPECT_TRUE(saved->New);
  EXPECT_EQ(saved->Monitor, "wedge");
  ASSERT_EQ(saved->Sources.size(), 2u);
  EXPECT_EQ(saved->Sources[0].Name, "Guitarist.GTR");
  // The band uses channels 1 to 4 and sockets A.1 to A.4, so the first new input lands on 5 and
  // A.5.
  EXPECT_EQ(saved->Sources[0].Channel, 5);
  EXPECT_EQ(saved->Sources[0].Port, "A.5");
  EXPECT_EQ(saved->Sources[1].Name, "Guitarist.VOX");
  EXPECT_EQ(saved->Sources[1].Group, "VOX.BGV");
  // Backing vocals join the group but not the boost; the lead in the next test gets BOOST.
  EXPECT_TRUE(saved->BoostBus.empty());

  const band::File f = Loaded();
  const band::Musician* m = Who(f, "Guitarist");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Monitor->Mix, "Guitarist.WEDGE");
  EXPECT_EQ(m->Voice, "female");
  EXPECT_FALSE(m->Sources[1].Settings.empty());
  // The checks inside the loop run only if the wedge is found, so the flag keeps a missing wedge
  // from passing unnoticed.
  bool wedge = false;
  for (const band::Equipment& e : f.Equipment) {
    if (e.Name == "Guitarist's wedge") {
      wedge = true;
      EXPECT_EQ(e.Position.Facing, 180);
      EXPECT_TRUE(e.Position.Assumed);
      // A player at y 2.0 gets a wedge at 1.2, while one standing nearer the front edge than 1.1
      // has it held at 0.3.
      EXPECT_DOUBLE_EQ(e.Position.YM, std::max(0.3, m->Position.YM - 0.8));
    }
  }
  EXPECT_TRUE(wedge);
}

TEST_F(RosterService, AddPlayerRules) {
  // A singer only: a lead in the front row, on in-ears, with the boost first.
  auto singer = AddPlayer(svc_, false, PlayerRequest{.Name = " Playback ", .Instrument = "vocals"});
  ASSERT_TRUE(singer) << singer.error().Message();
  // The spaces are trimmed, and since playback is a reserved name a number is added. EditPlayer
  // refuses the same name instead of numbering it.
  EXPECT_EQ(singer->Musician, "Playback 2");
  EXPECT_EQ(singer->Monitor, "iem");
  EXPECT_EQ(singer->BoostBus, "BOOST");
  EXPECT_DOUBLE_EQ(singer->Position.YM, 1.2);
  band::File f = Loaded();
  const band::Musician* s = Who(f, "Playback 2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Sings, "lead");
  // The prefix drops the space of "Playback 2", so input and mix names hold no blank.
  EXPECT_EQ(s->Monitor->Mix, "Playback2.IEM");
  EXPECT_EQ(s->Sources.back().Buses, (std::vector<std::string>{"BOOST", "VOX.BGV"}));
  // A second lead singer does not take over the mix's lead while Marta still has it.
  EXPECT_EQ(f.Mix->Vocals->Lead, "Marta");

  auto speaker = AddPlayer(svc_, true, PlayerRequest{.Instrument = "keys", .Sings = "speaking"});
  ASSERT_TRUE(speaker);
  // A speaking mic belongs to no vocal group. This call is a preview, so it uses up no channel for
  // the calls below.
  EXPECT_TRUE(speaker->Sources.back().Group.empty());

  // Both drummers are saved, because the second gets its number only by meeting the first in the
  // file.
  auto d1 = AddPlayer(svc_, false, PlayerRequest{.Instrument = "drums"});
  auto d2 = AddPlayer(svc_, false, PlayerRequest{.Instrument = "drums"});
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->Musician, "Drummer");
  EXPECT_EQ(d2->Musician, "Drummer 2");
  EXPECT_EQ(Who(Loaded(), "Drummer")->Riser, "2.4 x 2.4 m, 40 cm");

  const std::string name40(40, 'x');
  // Forty characters still pass; the case below with one character more is refused.
  EXPECT_TRUE(AddPlayer(svc_, true, PlayerRequest{.Name = name40, .Instrument = "bass"}));
  struct Case {
    PlayerRequest req;
    std::string want;
  } cases[] = {
      {{.Instrument = "bass", .Sings = "solo"}, R"(their mic is for lead, backing, speaking or nothing, not "solo")"},
      {{.Instrument = "bass", .Voice = "alto"},
       R"(voice should be female (higher), middle, male (lower) or empty, not "alto")"},
      {{.Instrument = "bass", .Monitor = "ears"}, R"(monitor should be iem, wedge or none, not "ears")"},
      {{.Instrument = "kazoo"}, R"(choose an instrument (not "kazoo"))"},
      {{.Name = name40 + "y", .Instrument = "bass"}, "keep the name under 40 characters"},
      {{.Instrument = "dj", .Setup = library::Setup{.Decks = 5}}, ""},
  };
  // The players added above are in the file by now, so the refusals are measured against this text
  // and not against before_.
  const std::string saved = Bytes();
  for (const Case& c : cases) {
    auto got = AddPlayer(svc_, false, c.req);
    ASSERT_FALSE(got) << c.want;
    // An empty want asks only that the request be refused and leaves the wording open, as for the
    // five decks.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  EXPECT_EQ(Bytes(), saved);
}

TEST_F(RosterService, AddInstrument) {
  // The player is found whatever the case of the name sent, and the refusal spells it as the band
  // file does.
  auto dup = AddInstrument(svc_, "kofi osei", "vocals", "", false, {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Message(), "Kofi Osei already has a vocal mic (Kofi.VOX)");
  auto none = AddInstrument(svc_, "Nobody", "keys", "", false, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), R"(no musician named "Nobody" in the band file)");

  auto keys = AddInstrument(svc_, "Marta", "keys", "", false, {});
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_FALSE(keys->New);
  EXPECT_EQ(keys->Musician, "Marta");
  // A further instrument adds inputs but leaves the role the player already had.
  EXPECT_EQ(Who(Loaded(), "Marta")->Role, "bass");

  DropStem();
  // The mic has to go before it can be added again, as a player holds one vocal mic. Removing it
  // also clears Sings, so the "backing" checked below was set by AddInstrument and is not left
  // over.
  ASSERT_EQ(Remove(svc_, "Kofi Osei", {"Kofi.VOX"}), base::Error{});
  auto vox = AddInstrument(svc_, "Kofi Osei", "vocals", "", false, {});
  ASSERT_TRUE(vox) << vox.error().Message();
  ASSERT_EQ(vox->Sources.size(), 1u);
  EXPECT_EQ(vox->Sources[0].Name, "Kofi.VOX");
  EXPECT_EQ(Who(Loaded(), "Kofi Osei")->Sings, "backing");
}

TEST_F(RosterService, RemoveInputsAndPlayers) {
  auto err = Remove(svc_, "Kofi Osei", {"Nope"});
  EXPECT_EQ(err.Message(), "Kofi Osei has no input named Nope");
  // The house's stem still names the mic: the band file's own check refuses.
  EXPECT_EQ(Remove(svc_, "Kofi Osei", {"Kofi.VOX"}).Message(),
            "front_of_house: stem Guitars: there's no source \"Kofi Osei/Kofi.VOX\"");
  EXPECT_EQ(Bytes(), before_);
  DropStem();
  // One name that matches is enough: the unknown one is passed over here, whereas on its own it
  // was refused above.
  ASSERT_EQ(Remove(svc_, "Kofi Osei", {"Nope", "Kofi.VOX"}), base::Error{});
  band::File f = Loaded();
  const band::Musician* k = Who(f, "Kofi Osei");
  EXPECT_EQ(k->Sources.size(), 1u);
  // With the last vocal mic gone, what they sing and their voice are cleared too.
  EXPECT_EQ(k->Sings, "");
  EXPECT_EQ(k->Voice, "");
  EXPECT_EQ(f.Mix->Buses[0].Sources, (std::vector<std::string>{"Marta.VOX"}));
}

// Taking off a whole player takes what the band file says about their
// inputs with them: the gear linked to an input, bus entries, solos.
TEST_F(RosterService, RemovingAPlayerLeavesNoStaleReferences) {
  DropStem();
  band::File f = Loaded();
  // The fixture's band has no solos, so one is put in to show that it goes with the input it
  // names.
  f.Mix->Boost = band::Boost{.Bus = "BOOST", .Solos = {"Kofi.GTR"}};
  ASSERT_EQ(svc_.Save(f), base::Error{});
  ASSERT_EQ(Remove(svc_, "kofi osei", {}), base::Error{});
  f = Loaded();
  EXPECT_EQ(Who(f, "Kofi Osei"), nullptr);
  // The amp was linked to Kofi Osei/Kofi.GTR, and that link must not outlast the input.
  for (const band::Equipment& e : f.Equipment) EXPECT_EQ(e.Input, "") << e.Name;
  EXPECT_EQ(f.Mix->Buses[0].Sources, (std::vector<std::string>{"Marta.VOX"}));
  // Only the entry naming Kofi.GTR outright goes; the pattern Kofi.* stays in the list.
  EXPECT_EQ(f.Mix->Buses[2].Sources, (std::vector<std::string>{"Kofi.*"}));
  EXPECT_TRUE(f.Mix->Boost->Solos.empty());
}

TEST_F(RosterService, RemovingTheLeadHandsTheLeadOn) {
  // Asking for vocals and nothing more makes Ana a lead, so one lead singer is left to take over
  // when Marta goes.
  ASSERT_TRUE(AddPlayer(svc_, false, PlayerRequest{.Name = "Ana", .Instrument = "vocals"}));
  const base::Error removed = Remove(svc_, "Marta", {});
  ASSERT_EQ(removed, base::Error{}) << removed.Message();
  band::File f = Loaded();
  EXPECT_EQ(f.Mix->Vocals->Lead, "Ana");
  for (const band::Equipment& e : f.Equipment) EXPECT_NE(e.Name, "Marta's wedge");
  // VOX.BGV loses Marta's mic; BOOST, fed by her alone, keeps its list.
  EXPECT_EQ(f.Mix->Buses[0].Sources, (std::vector<std::string>{"Kofi.VOX"}));
  EXPECT_EQ(f.Mix->Buses[1].Sources, (std::vector<std::string>{"Marta.VOX"}));
}

// The cases follow the order of CheckEdit: player, empty name, length, name in use, playback,
// sings, voice, monitor. The first failure answers, so a case need not be valid in what would be
// checked after it.
TEST_F(RosterService, EditRefusals) {
  const std::string name40(40, 'k');
  struct Case {
    PlayerEdit edit;
    std::string want;
  } cases[] = {
      {{.Musician = "Nobody", .Name = "X"}, R"(no musician named "Nobody" in the band file)"},
      {{.Musician = "Marta", .Name = "   "}, "give them a name"},
      {{.Musician = "Marta", .Name = name40 + "k"}, "keep the name under 40 characters"},
      {{.Musician = "Marta", .Name = "kofi osei", .Sings = "lead"}, "Kofi Osei is already in the band"},
      {{.Musician = "Marta", .Name = "PlayBack", .Sings = "lead"}, "playback is taken: choose another name"},
      {{.Musician = "Marta", .Name = "Marta", .Sings = "solo"},
       R"(their mic is for lead, backing, speaking or nothing, not "solo")"},
      {{.Musician = "Marta", .Name = "Marta", .Sings = "lead", .Voice = "alto"},
       R"(voice should be female (higher), middle, male (lower) or empty, not "alto")"},
      {{.Musician = "Marta", .Name = "Marta", .Sings = "lead", .Monitor = "ears"},
       R"(monitor should be iem, wedge or none, not "ears")"},
  };
  for (const Case& c : cases) {
    auto [got, err] = EditPlayer(svc_, c.edit, false);
    // EditPlayer fills its answer only at the end of the work, so a refusal carries no half-made
    // edit.
    EXPECT_FALSE(got) << c.want;
    EXPECT_EQ(err.Message(), c.want);
  }
  EXPECT_EQ(Bytes(), before_);
  // "trades-lead" is let through by CheckEdit before checkSings sees it, though the refusal above
  // does not list it. The name is exactly at the limit.
  auto [ok, err] = EditPlayer(svc_, {.Musician = "Marta", .Name = name40, .Sings = "trades-lead"}, true);
  EXPECT_EQ(err, base::Error{});
}

// The name's length is counted in characters, as its refusal says, and held
// only to a name being given: a longer one the band file was given by hand
// stays through an edit of anything else of that player.
TEST_F(RosterService, ANameIsHeldToItsLengthOnlyWhenGiven) {
  std::string hebrew;
  for (int i = 0; i < 40; ++i) hebrew += "\u05e0";  // 80 bytes
  const std::string sixty(60, 'M');
  struct Case {
    std::string name, held, sent, want;  // held: Marta's name in the band file
  } cases[] = {
      {"forty letters of Hebrew", "Marta", hebrew, ""},
      {"one more", "Marta", hebrew + "\u05e0", "keep the name under 40 characters"},
      {"sixty written by hand, edited as it is", sixty, sixty, ""},
      {"sixty written by hand, renamed as long", sixty, std::string(60, 'N'), "keep the name under 40 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    band::File f = Loaded();
    // Only the musician's own name is changed. The wedge and the mix's lead still say Marta, as
    // they might after an edit by hand.
    f.Musicians[1].Name = c.held;
    ASSERT_EQ(svc_.Write(f), base::Error{});
    auto [got, err] = EditPlayer(svc_, {.Musician = c.held, .Name = c.sent, .Sings = "lead", .Voice = "female"}, false);
    EXPECT_EQ(err ? err.Message() : "", c.want);
    const band::Musician after = Loaded().Musicians[1];
    EXPECT_EQ(after.Name, c.want.empty() ? c.sent : c.held);
    // The voice is sent along in these cases to show that an edit goes in whole or not at all: a
    // refused name must keep the new voice out too.
    EXPECT_EQ(after.Voice == "female", c.want.empty());
    // Back as the case found her.
    f.Musicians[1].Name = "Marta";
    ASSERT_EQ(svc_.Write(f), base::Error{});
  }
}

TEST_F(RosterService, NothingChangedAnswersOnlyTheUndo) {
  auto [e, err] = EditPlayer(svc_, {.Musician = "marta", .Name = "Marta", .Sings = "lead"}, false);
  ASSERT_EQ(err, base::Error{});
  ASSERT_TRUE(e);
  // The undo is built before anything is compared, so it is there even for an edit that changes
  // nothing. Its "wedge" is read from the monitor Marta has now.
  EXPECT_FALSE(e->Changed());
  EXPECT_EQ(
      base::Json(*e).dump(),
      R"({"musician":"Marta","undo":{"musician":"Marta","name":"Marta","sings":"lead","voice":"","monitor":"wedge","put_back":true}})");
  EXPECT_EQ(Bytes(), before_);
}

// The rename reaches the wedge, the lead, the prefix of every name, the
// mix plan and the front of house; the undo puts the file back as it was.
TEST_F(RosterService, RenameFollowsEverywhereAndUndoes) {
  // Voice stays empty as Marta's is in the file, so the name is the only change.
  const PlayerEdit edit{.Musician = "Marta", .Name = "Ana Lima", .Sings = "lead"};
  auto [preview, perr] = EditPlayer(svc_, edit, true);
  ASSERT_EQ(perr, base::Error{});
  EXPECT_EQ(Bytes(), before_);
  EXPECT_EQ(Loaded().Musicians[1].Name, "Marta");

  auto [e, err] = EditPlayer(svc_, edit, false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_TRUE(e);
  EXPECT_EQ(base::Json(*preview).dump(), base::Json(*e).dump());
  EXPECT_EQ(e->Was, "Marta");
  // The prefix is the short name, so "Ana Lima" gives Ana. The inputs are listed first and the
  // monitor mix last.
  EXPECT_EQ(e->Renames,
            (std::vector<Renamed>{{"Marta.BASS", "Ana.BASS"}, {"Marta.VOX", "Ana.VOX"}, {"Marta.WEDGE", "Ana.WEDGE"}}));
  band::File f = Loaded();
  EXPECT_EQ(f.Mix->Vocals->Lead, "Ana Lima");
  EXPECT_EQ(f.Equipment[0].Name, "Ana Lima's wedge");
  EXPECT_EQ(f.Mix->Buses[0].Sources, (std::vector<std::string>{"Kofi.VOX", "Ana.VOX"}));

  // The undo addresses her as "Ana Lima", the name she has after the edit; looking for Marta would
  // find nobody.
  auto [back, berr] = EditPlayer(svc_, e->Undo, false);
  ASSERT_EQ(berr, base::Error{}) << berr.Message();
  EXPECT_EQ(Bytes(), before_);
}

// The house's stem names Kofi's inputs bare and as owner/source; a rename
// that left them behind would be refused at the save.
TEST_F(RosterService, RenamedPlayerWithAStemSaves) {
  // "Marta Lopes" shortens to Marta, the prefix the other player already uses. GTR and IEM are
  // free under it, but Marta.VOX is taken, so Kofi's mic becomes Marta.VOX2.
  auto [e, err] =
      EditPlayer(svc_, {.Musician = "Kofi Osei", .Name = "Marta Lopes", .Sings = "backing", .Voice = "male"}, false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(e->Renames,
            (std::vector<Renamed>{{"Kofi.GTR", "Marta.GTR"}, {"Kofi.VOX", "Marta.VOX2"}, {"Kofi.IEM", "Marta.IEM"}}));
  band::File f = Loaded();
  // In the owner/source form both halves change. EditPlayer collects these references before it
  // renames anything, because they are found by the old name.
  EXPECT_EQ(f.FrontOfHouse->Stems[0].Sources, (std::vector<std::string>{"Marta.GTR", "Marta Lopes/Marta.VOX2"}));
  EXPECT_EQ(f.Mix->Buses[2].Sources, (std::vector<std::string>{"Marta.*", "Marta.GTR"}));
  EXPECT_EQ(f.Equipment[1].Input,
            "Kofi Osei/Kofi.GTR");  // gear links are the plot's own; the validator doesn't judge them

  // The undo carries the old name but no list of renamed inputs, so names go back by swapping the
  // prefix: Marta.VOX2 turns into Kofi.VOX2, and the file is not byte for byte what it was.
  auto [back, berr] = EditPlayer(svc_, e->Undo, false);
  ASSERT_EQ(berr, base::Error{}) << berr.Message();
  // Back under Kofi's prefix; Marta.VOX2 keeps its number.
  f = Loaded();
  EXPECT_EQ(f.FrontOfHouse->Stems[0].Sources, (std::vector<std::string>{"Kofi.GTR", "Kofi Osei/Kofi.VOX2"}));
}

TEST_F(RosterService, StoppingAndStartingToSing) {
  DropStem();
  // Sings is left empty and counts as given here, which asks for the vocal mic to be taken off.
  auto [off, err] = EditPlayer(svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei", .Voice = "male"}, false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  ASSERT_EQ(off->Removed.size(), 1u);
  EXPECT_EQ(off->Removed[0].Name, "Kofi.VOX");
  EXPECT_EQ(off->Sings, "");
  // The voice is dropped although "male" was sent, since a player with no vocal mic who sings
  // nothing keeps none.
  EXPECT_EQ(off->Voice, "");
  // Restore keeps the whole source, with its channel, port, buses and settings, which the shorter
  // Removed entry does not.
  ASSERT_EQ(off->Undo.Restore.size(), 1u);
  EXPECT_EQ(off->Undo.Restore[0].Channel, 2);

  // The mic comes back whole while nothing took its place.
  auto [on, err2] = EditPlayer(svc_, off->Undo, false);
  ASSERT_EQ(err2, base::Error{}) << err2.Message();
  ASSERT_EQ(on->Added.size(), 1u);
  EXPECT_EQ(on->Added[0].Channel, 2);
  EXPECT_EQ(on->Added[0].Port, "A.2");
  // The mic was the last of Kofi's sources and is put back at the end of the list, so even the
  // order matches the old text.
  EXPECT_EQ(Bytes(), before_);

  // Taken off again and its channel taken: a new mic is placed.
  auto [off2, err3] = EditPlayer(svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei"}, false);
  ASSERT_EQ(err3, base::Error{});
  ASSERT_TRUE(AddInstrument(svc_, "Marta", "keys", "", false, {}));
  band::File f = Loaded();
  // The last source is the keys input just added. Putting it on Kofi's old channel 2 makes the
  // saved mic impossible to restore as it was.
  f.Musicians[1].Sources.back().Channel = 2;
  ASSERT_EQ(svc_.Save(f), base::Error{});
  PlayerEdit lead = off2->Undo;
  // The undo is changed to ask for lead, so one edit both places a new mic and sends it to the
  // boost.
  lead.Sings = "lead";
  auto [on2, err4] = EditPlayer(svc_, lead, false);
  ASSERT_EQ(err4, base::Error{}) << err4.Message();
  ASSERT_EQ(on2->Added.size(), 1u);
  EXPECT_EQ(on2->Added[0].Name, "Kofi.VOX");
  EXPECT_NE(on2->Added[0].Channel, 2);
  EXPECT_EQ(on2->Boosted, (std::vector<std::string>{"Kofi.VOX"}));
  EXPECT_EQ(on2->BoostBus, "BOOST");
  EXPECT_FALSE(on2->Lead);  // Marta still sings lead
  f = Loaded();
  EXPECT_EQ(Who(f, "Kofi Osei")->Sources.back().Buses, (std::vector<std::string>{"BOOST", "VOX.BGV"}));
}

TEST_F(RosterService, TheLeadStepsBack) {
  auto [e, err] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Marta", .Sings = "backing"}, false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  // An empty Lead that is set says the mix's lead was cleared, as nobody else sings lead. An unset
  // one, as in the test above, says it did not change.
  EXPECT_EQ(e->Lead, "");
  EXPECT_EQ(e->Unboosted, (std::vector<std::string>{"Marta.VOX"}));
  EXPECT_EQ(Loaded().Mix->Vocals->Lead, "");
}

TEST_F(RosterService, VoiceChangeRetreatsUntouchedMicsOnly) {
  auto [e, err] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Marta", .Sings = "lead", .Voice = "female"}, false);
  ASSERT_EQ(err, base::Error{});
  EXPECT_EQ(e->Voice, "female");
  // Marta's mic had no settings of its own: not the untouched treatment, so left alone.
  EXPECT_TRUE(Who(Loaded(), "Marta")->Sources[1].Settings.empty());

  const sourcetypes::Set types = svc_.sourceTypes();
  band::File f = Loaded();
  band::Musician& m = f.Musicians[1];
  // The first edit left her voice at female. It is cleared before the treatment is worked out, so
  // that the settings match the old voice and the edit below has a voice to change.
  m.Voice = "";
  // Settings equal to what vocalTreatment gives for the present voice count as untouched.
  // EditPlayer notes that treatment before the edit and replaces the settings only if they still
  // match it.
  m.Sources[1].Settings = vocalTreatment(types, &m, m.Sources[1]);
  ASSERT_EQ(svc_.Save(f), base::Error{});
  auto [e2, err2] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Marta", .Sings = "lead", .Voice = "female"}, false);
  ASSERT_EQ(err2, base::Error{});
  f = Loaded();
  band::Musician want = f.Musicians[1];
  EXPECT_EQ(settingsKey(f.Musicians[1].Sources[1].Settings),
            settingsKey(vocalTreatment(types, &want, want.Sources[1])));
}

TEST_F(RosterService, MonitorSwitches) {
  auto [w, err] = EditPlayer(
      svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei", .Sings = "backing", .Voice = "male", .Monitor = "wedge"},
      false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(w->Monitor, "wedge");
  // Kofi.IEM begins with his own prefix, so the mix is taken as his and renamed for the new type.
  EXPECT_EQ(w->Mix, "Kofi.WEDGE");
  band::File f = Loaded();
  EXPECT_EQ(f.Equipment.back().Name, "Kofi Osei's wedge");
  // Kofi stands at y 2.8, so his wedge goes 0.8 m in front, at 2.0, facing him and marked as
  // assumed.
  EXPECT_EQ(f.Equipment.back().Position, (band::Position{2, 2.0, 180, true}));
  EXPECT_EQ(w->Undo.Monitor, "iem");

  auto [n, err2] = EditPlayer(
      svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei", .Sings = "backing", .Voice = "male", .Monitor = "none"},
      false);
  ASSERT_EQ(err2, base::Error{});
  EXPECT_EQ(n->Monitor, "none");
  f = Loaded();
  // "None" is held as a flag beside the missing monitor, which tells a player who wants no
  // monitoring from one whose monitor was never given.
  EXPECT_TRUE(Who(f, "Kofi Osei")->NoMonitor);
  EXPECT_FALSE(Who(f, "Kofi Osei")->Monitor);
  EXPECT_NE(f.Equipment.back().Name, "Kofi Osei's wedge");

  auto [again, err3] = EditPlayer(
      svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei", .Sings = "backing", .Voice = "male", .Monitor = "none"},
      false);
  ASSERT_EQ(err3, base::Error{});
  // With the flag set and no monitor left, the same request finds nothing to do.
  EXPECT_FALSE(again->Changed());

  // Renamed and on wedges in one edit: the mix is reported once, as the mix.
  auto [both, err4] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Zoe", .Sings = "lead", .Monitor = "iem"}, false);
  ASSERT_EQ(err4, base::Error{}) << err4.Message();
  EXPECT_EQ(both->Mix, "Zoe.IEM");
  // The rename first turns Marta.WEDGE into Zoe.WEDGE, then the switch replaces that with Zoe.IEM.
  // The passing name is taken out of Renames, since no mix ends up with it.
  for (const Renamed& r : both->Renames) EXPECT_NE(r.To, "Zoe.WEDGE");
}

// Only the case changes: the player is the only match, and the prefix
// follows the new short name's case.
TEST_F(RosterService, ACaseOnlyRename) {
  band::File f = Loaded();
  f.Musicians[0].Name = "Kofi";
  // The owner half must follow the name set above, or the band file's check would refuse the save.
  f.FrontOfHouse->Stems[0].Sources = {"Kofi.GTR", "Kofi/Kofi.VOX"};
  f.Equipment.push_back(band::Equipment{.Name = "Kofi's wedge", .Kind = "wedge"});
  f.Equipment[1].Input = "Kofi/Kofi.GTR";
  ASSERT_EQ(svc_.Save(f), base::Error{});
  // "KOFI" finds him at index 0 and so does "kofi", so the name in use is his own and the edit is
  // not refused as a duplicate.
  auto [e, err] = EditPlayer(svc_, {.Musician = "KOFI", .Name = "kofi", .Sings = "backing", .Voice = "male"}, false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(e->Was, "Kofi");
  EXPECT_EQ(e->Renames.front(), (Renamed{"Kofi.GTR", "kofi.GTR"}));
  f = Loaded();
  EXPECT_EQ(f.Equipment.back().Name, "kofi's wedge");
  EXPECT_EQ(f.FrontOfHouse->Stems[0].Sources, (std::vector<std::string>{"kofi.GTR", "kofi/kofi.VOX"}));
}

TEST_F(RosterService, HeadphonesToInEars) {
  band::File f = Loaded();
  f.Musicians[0].Monitor = band::Monitor{.Type = "headphones", .Mix = "CHOIR.MIX"};
  f.Musicians[1].Monitor = band::Monitor{.Type = "headphones", .Mix = "Marta.PHONES"};
  ASSERT_EQ(svc_.Save(f), base::Error{});
  auto [a, err] = EditPlayer(
      svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei", .Sings = "backing", .Voice = "male", .Monitor = "iem"},
      false);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(a->Monitor, "iem");
  // CHOIR.MIX has a dot and does not begin with Kofi's prefix, so it is treated as shared: the
  // type changes, the mix keeps its name and none is reported.
  EXPECT_EQ(a->Mix, "");
  // An edit can ask only for iem, wedge or none, so headphones leave the undo's Monitor empty.
  EXPECT_EQ(a->Undo.Monitor, "");
  auto [b, err2] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Marta", .Sings = "lead", .Monitor = "iem"}, false);
  ASSERT_EQ(err2, base::Error{});
  // Marta.PHONES begins with her own prefix, so it becomes Marta.IEM.
  EXPECT_EQ(b->Mix, "Marta.IEM");
}

TEST_F(RosterService, AMicWithoutSingsStays) {
  band::File f = Loaded();
  // The mic stays in the file while Sings is emptied. EditPlayer takes a mic off only when Sings
  // goes from something to nothing, so an edit that leaves it empty must not touch this one.
  f.Musicians[0].Sings = "";
  f.Musicians[0].Voice = "";
  ASSERT_EQ(svc_.Save(f), base::Error{});
  const std::string was = Bytes();
  auto [e, err] = EditPlayer(svc_, {.Musician = "Kofi Osei", .Name = "Kofi Osei"}, false);
  ASSERT_EQ(err, base::Error{});
  EXPECT_FALSE(e->Changed());
  EXPECT_EQ(Bytes(), was);

  // Speaking from nothing: a new mic on no bus.
  auto [s, err2] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Marta", .Sings = ""}, false);
  ASSERT_EQ(err2, base::Error{}) << err2.Message();
  auto [t, err3] = EditPlayer(svc_, {.Musician = "Marta", .Name = "Marta", .Sings = "speaking"}, false);
  ASSERT_EQ(err3, base::Error{}) << err3.Message();
  ASSERT_EQ(t->Added.size(), 1u);
  EXPECT_TRUE(Who(Loaded(), "Marta")->Sources.back().Buses.empty());
}

TEST_F(RosterService, Colors) {
  // Colour names must match exactly, case included, while the player is found as "marta" below.
  EXPECT_EQ(SetColor(svc_, "Marta", "Orange").Message(),
            "color should be one of orange, sky, green, yellow, blue, vermilion, pink, white");
  EXPECT_EQ(SetColor(svc_, "Nobody", "pink").Message(), R"(no musician called "Nobody" in the band file)");
  ASSERT_EQ(SetColor(svc_, "marta", "pink"), base::Error{});
  band::File f = Loaded();
  EXPECT_EQ(f.Musicians[1].Color, "pink");
  // SetColor first gives colours to the whole band, so Kofi has one too although only Marta's was
  // asked for.
  EXPECT_FALSE(f.Musicians[0].Color.empty());
}

// Channels 1 to 12 in the band; the console names 13; new sources go to 14.
TEST_F(RosterService, AssignSkipsChannelsTheConsoleNamed) {
  auto cache = std::make_shared<state::Cache>();
  auto change = std::make_shared<assistant::Service>();
  change->Cache = cache;
  // A channel with a name on the console is avoided even though the band file does not use it; the
  // empty name on 14 leaves that one free.
  cache->Set("/ch/13/name", std::string("Spare"), "", "dump");
  cache->Set("/ch/14/name", std::string(""), "", "dump");
  svc_.Assistant = change;
  band::File f;
  f.Musicians.push_back(band::Musician{.Name = "A"});
  for (int ch = 1; ch <= 12; ++ch) {
    f.Musicians[0].Sources.push_back(
        band::Source{.Name = fmt::format("S{}", ch), .Port = fmt::format("B.{}", ch), .Channel = ch});
  }
  std::vector<band::Source> src = {band::Source{.Name = "s1", .Stereo = true, .Buses = {"KEYS"}}};
  std::vector<AddedSource> added;
  ASSERT_EQ(assign(svc_, f, src, added), base::Error{});
  // Channels and sockets are counted apart: the channel skips 13, while the stereo pair follows
  // B.12 directly. The name s1 clashes with S1 whatever the case, and with S1 to S12 in the band
  // it comes out as s13.
  EXPECT_EQ(added[0], (AddedSource{.Name = "s13", .Channel = 14, .Port = "B.13-14", .Stereo = true, .Group = "KEYS"}));
  for (int ch = 14; ch <= 40; ++ch) f.Musicians[0].Sources.push_back(band::Source{.Name = "x", .Channel = ch});
  src = {band::Source{.Name = "n"}};
  ASSERT_EQ(assign(svc_, f, src, added), base::Error{});
  // With 1 to 12 and 14 to 40 taken, the channel named on the console is used after all. The list
  // of added sources starts afresh, so entry 0 belongs to this call.
  EXPECT_EQ(added[0].Channel, 13);
  f.Musicians[0].Sources.push_back(band::Source{.Name = "y", .Channel = 13});
  EXPECT_EQ(assign(svc_, f, src, added).Message(), "all 40 channels are taken in the band file");

  band::File empty;
  src = {band::Source{.Name = "Kick"}, band::Source{.Name = "Kick"}};
  ASSERT_EQ(assignWith(svc_, empty, src, true, "", "", added), base::Error{});
  // With the fourth argument true, the channel given in an empty band is 40, while the sockets
  // still start at A.1.
  EXPECT_EQ(added[0].Channel, 40);
  EXPECT_EQ(added[0].Port, "A.1");
  // Names are checked against the sources placed in the same call, not only against the band file.
  EXPECT_EQ(added[1].Name, "Kick2");
  src = {band::Source{.Name = "One"}};
  ASSERT_EQ(assignWith(svc_, empty, src, false, "", "B.1", added), base::Error{});
  // The socket asked for is honoured and written into the source itself as well as into the
  // answer.
  EXPECT_EQ(src[0].Port, "B.1");
  EXPECT_EQ(added[0].Group, "");
}

TEST_F(RosterService, SourceEditorChecksAndSaves) {
  auto read = BandForEdit(svc_);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Problems.empty());

  SourcesEdit edit{.Musician = "Marta"};
  edit.Sources = read->File.Musicians[1].Sources;
  (*edit.Sources)[0].Name = " Marta.BASS ";
  (*edit.Sources)[0].Port = "a.1";  // Kofi's socket: a conflict, not a problem
  edit.Monitor = band::Monitor{.Type = "wedge", .Mix = "Marta.WEDGE"};
  auto [checked, err] = EditSourcesSaved(svc_, edit, true);
  ASSERT_EQ(err, base::Error{}) << err.Message();
  EXPECT_TRUE(checked->Problems.empty());
  // Two inputs on one socket are reported but do not make the edit an error.
  ASSERT_EQ(checked->Conflicts.size(), 1u);
  EXPECT_EQ(Bytes(), before_);

  // Moving Kofi's guitar to A.9 in the same save frees A.1 for Marta, which settles the conflict.
  edit.Moves = {{"Kofi Osei", {{"Kofi.GTR", "A.9"}}}};
  auto [saved, err2] = EditSourcesSaved(svc_, edit, false);
  ASSERT_EQ(err2, base::Error{}) << err2.Message();
  EXPECT_TRUE(saved->Conflicts.empty());
  band::File f = Loaded();
  // The socket was sent as "a.1" and is stored in capitals.
  EXPECT_EQ(f.Musicians[1].Sources[0].Port, "A.1");
  EXPECT_EQ(f.Musicians[0].Sources[0].Port, "A.9");

  edit.Sources->push_back(band::Source{.Name = "marta.vox", .Kind = "vocal-mic", .Channel = 41});
  auto [bad, err3] = EditSourcesSaved(svc_, edit, false);
  // Bad rows come back as Problems inside the answer; the error is kept for requests that cannot
  // be judged at all, such as an unknown player.
  ASSERT_EQ(err3, base::Error{});
  EXPECT_FALSE(bad->Problems.empty());
  EXPECT_EQ(bad->Problems.back(), "Marta / marta.vox: channel 41: the WING has channels 1 to 40");

  auto [none, err4] = EditSourcesSaved(svc_, {.Musician = "marta"}, true);
  EXPECT_FALSE(none);
  // The source editor wants the name exactly as the band file has it, unlike EditPlayer, which
  // finds "marta".
  EXPECT_EQ(err4.Message(), R"(no musician named "marta" in the band file)");
  auto [pb, err5] = EditSourcesSaved(svc_, {.Musician = "playback"}, true);
  EXPECT_EQ(err5.Message(), "there's no playback in this setup");
}

TEST_F(RosterService, NoBandFile) {
  svc_.SetBandFile("");
  EXPECT_EQ(BandForEdit(svc_).error(), ErrNoBandFile);
  EXPECT_EQ(Remove(svc_, "x", {}), ErrNoBandFile);
  // The empty request names no instrument, yet the answer is about the band file, so that is
  // checked first.
  EXPECT_EQ(AddPlayer(svc_, true, {}).error(), ErrNoBandFile);
}

}  // namespace
}  // namespace tovanel::stage::roster
