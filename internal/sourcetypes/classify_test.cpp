#include "internal/sourcetypes/classify.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovanel::sourcetypes {
namespace {

TEST(Classify, Examples) {
  struct Case {
    const char* name;
    const char* kind;
    std::optional<band::Musician> musician;
    const char* want;
    const char* stand = "";
    std::vector<std::string> buses = {};
  };
  auto who = [](const char* role, const char* sings = "") {
    return std::optional<band::Musician>(band::Musician{.Name = "Sam", .Role = role, .Sings = sings});
  };
  const Case cases[] = {
      // Names.
      {"Kick In", "", std::nullopt, "kick"},
      {"kick2", "", std::nullopt, "kick"},
      {"BD", "", std::nullopt, "kick"},
      {"Bassdrum", "", std::nullopt, "kick"},
      {"Bass DI", "", std::nullopt, "bass"},
      {"OH L", "", std::nullopt, "cymbals"},
      {"Ride", "", std::nullopt, "cymbals"},
      {"Floor Tom", "", std::nullopt, "toms"},
      {"Tom1", "", std::nullopt, "toms"},
      // Tom the player, not the drum, beside what he plays or sings into.
      {"Tom Gtr", "di", std::nullopt, "electric-guitar"},
      {"Tom Vox", "vocal-mic", who("Guitar", "lead"), "lead-vocal"},
      {"Tom", "drum-mic", std::nullopt, "toms"},
      {"Tom 2", "drum-mic", std::nullopt, "toms"},
      {"Rack Tom", "drum-mic", std::nullopt, "toms"},
      {"Tom Top", "drum-mic", who("Drums"), "toms"},
      {"Pads", "", std::nullopt, "percussion"},
      {"Pad 2", "", std::nullopt, "percussion"},
      {"Talkback", "", std::nullopt, "talkback"},
      {"Talkback 2", "", std::nullopt, "talkback"},
      {"TB1", "", std::nullopt, "other"},
      {"Room L", "", std::nullopt, "ambient"},
      {"Ac Gtr", "", std::nullopt, "acoustic-guitar"},
      {"Nord Stage", "", std::nullopt, "keys"},
      {"Pro7", "", std::nullopt, "computer"},
      // The rules' order decides between words, not the words' order.
      {"Gtr Kick", "", std::nullopt, "kick"},
      {"Keys Snare", "", std::nullopt, "snare"},
      {"HH Snare", "dynamic", std::nullopt, "snare"},
      // HH is a handheld only on a voice mic or a source of no kind.
      {"HH", "", std::nullopt, "speech"},
      {"HH", "vocal-mic", std::nullopt, "speech"},
      {"HH", "dynamic", who("Drums"), "drums"},
      {"HH", "dynamic", std::nullopt, "other"},
      // The vocal rule.
      {"Lead Vox", "vocal-mic", std::nullopt, "speech", "lectern"},
      {"Lead Vox", "vocal-mic", std::nullopt, "speech", "table"},
      {"Lead Vox", "vocal-mic", std::nullopt, "backing-vocal", "Lectern"},
      {"Lead Vox", "vocal-mic", std::nullopt, "choir", "", {"VOX", "cHoIr"}},
      {"Lead Vox", "vocal-mic", std::nullopt, "speech", "", {"speech", "choir"}},
      {"Lead Vox", "vocal-mic", who("Guitar", "lead"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", who("Guitar", "trades-lead"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", std::nullopt, "backing-vocal"},
      {"Lead Vox", "vocal-mic", who("Guitar", "speaking"), "speech"},
      {"Lead Vox", "vocal-mic", who("Senior Pastor", "lead"), "speech"},
      {"Lead Vox", "vocal-mic", who("Choir director", "lead"), "choir"},
      {"Lead Vox", "vocal-mic", who("Keys", "backing"), "backing-vocal"},
      {"Lead Vox", "vocal-mic", who("Lead Vocals"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", who("Singer"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", who("Keys"), "backing-vocal"},
      // Kinds first, whatever the name.
      {"Kick", "playback", std::nullopt, "playback"},
      {"Snare", "room-mic", std::nullopt, "ambient"},
      {"Pad", "e-drum", who("Keys"), "percussion"},
      {"Kit", "e-drum", who("Keys"), "drums"},
      // Roles, then kinds.
      {"DI", "modeler", who("Guitar"), "electric-guitar"},
      {"DI", "modeler", who(""), "electric-guitar"},
      {"DI", "keyboard", who("Bass"), "bass"},
      {"DI", "keyboard", std::nullopt, "keys"},
      {"Mic", "dynamic", who("Upright Bass"), "bass"},
      {"Mic", "dynamic", who("Mandolin"), "acoustic-guitar"},
      {"Mic", "dynamic", who("Baritone Sax"), "horns"},
      {"Mic", "dynamic", who("Cello"), "strings"},
      {"Mic", "dynamic", who("Drum Major"), "drums"},
      {"Mic", "dynamic", who("Speaker"), "speech"},
      {"Mic", "dynamic", who("Percussion"), "percussion"},
      {"", "", std::nullopt, "other"},
      {"?!", "di", std::nullopt, "other"},
      {"Tb", "talkback", std::nullopt, "talkback"},
  };
  for (const auto& c : cases) {
    band::Source s{.Name = c.name, .Kind = c.kind, .Stand = c.stand, .Buses = c.buses};
    const band::Musician* m = c.musician ? &*c.musician : nullptr;
    EXPECT_EQ(Classify(m, s), c.want) << c.name << " / " << c.kind << " / " << (m ? m->Role : "nobody");
  }
}

// What a source is decides before what it is called: a kind, a type the
// source was given or the answer in Read your setup, someone singing into
// it. The name's words only choose within that.
TEST(Classify, WhatItIsBeforeWhatItIsCalled) {
  struct Case {
    const char* name;
    const char* kind;
    const char* type;  // source_type
    std::optional<band::Musician> musician;
    const char* want;
  };
  auto who = [](const char* role, const char* sings = "") {
    return std::optional<band::Musician>(band::Musician{.Name = "Sam", .Role = role, .Sings = sings});
  };
  const Case cases[] = {
      // Vocals with drum words.
      {"Kick Vox", "vocal-mic", "", who("Drums", "backing"), "backing-vocal"},
      {"Snare Sam", "vocal-mic", "", who("Vocals", "lead"), "lead-vocal"},
      {"Hat Trick Lead", "vocal-mic", "", who("Vocals", "lead"), "lead-vocal"},
      {"Hat Trick Lead", "vocal-mic", "", std::nullopt, "backing-vocal"},
      {"Crash Choir", "vocal-mic", "", std::nullopt, "choir"},
      {"Ride Lectern", "vocal-mic", "", std::nullopt, "speech"},
      {"Floor Tom", "vocal-mic", "", who("Guitar", "backing"), "backing-vocal"},
      // Read your setup's answer kept on the source.
      {"Kick", "", "vocal", who("Drums"), "backing-vocal"},
      {"Kick", "vocal-mic", "speech", std::nullopt, "speech"},
      {"Vox", "", "instrument", who("Keys"), "keys"},
      // Drums with voice words.
      {"Vocal Tom", "drum-mic", "", who("Drums"), "toms"},
      {"Choir Tom", "drum-mic", "", who("Drums"), "toms"},
      {"Vox Kick", "drum-mic", "", who("Drums"), "kick"},
      {"Pastor Snare", "drum-mic", "", std::nullopt, "snare"},
      {"Lead", "drum-mic", "", who("Drums"), "drums"},
      {"Choir Kick", "instrument-mic", "", std::nullopt, "kick"},
      {"Host Pad", "e-drum", "", who("Percussion"), "percussion"},
      {"Choir Keys", "keyboard", "", who("Choir director"), "keys"},
      {"Speech DI", "di", "", who("Choir director"), "other"},
      // Vocals with no kind: a voice word, or an owner who only sings.
      {"Kick Vox", "", "", who("Drums", "backing"), "backing-vocal"},
      {"Vocal Tom", "", "", who("Drums", "backing"), "backing-vocal"},
      {"BV2 Snare", "", "", std::nullopt, "backing-vocal"},
      {"Snare Sam", "", "", who("Vocals", "backing"), "backing-vocal"},
      {"Hat Trick Lead", "", "", who("Vocals", "lead"), "lead-vocal"},
      {"Hat Trick Lead", "", "", who("Singer"), "lead-vocal"},
      {"Tom Lectern", "", "", who("Reader", "speaking"), "speech"},
      // No kind, nobody singing: the name rules as ever.
      {"Snare Sam", "", "", who("Drums"), "snare"},
      {"Hat Trick Lead", "", "", std::nullopt, "hihat"},
      {"Hat Trick Lead", "", "", who("Guitar", "lead"), "hihat"},
      {"Gtr", "", "", who("Vocals", "lead"), "lead-vocal"},
      // A chosen type stands.
      {"Kick Vox", "vocal-mic", "kick", std::nullopt, "kick"},
      // A kind that names a drum is a drum's, whatever the name says.
      {"Vocal Tom", "tom", "", who("Drums"), "toms"},
      {"Vocal Tom", "tom", "", std::nullopt, "toms"},
      {"Lead", "floor-tom", "", who("Drums", "lead"), "toms"},
      {"Choir", "snare-mic", "", std::nullopt, "snare"},
      {"Sam Vox", "overhead", "", who("Drums", "backing"), "cymbals"},
      // The lead singer sings into a source of no kind that names no
      // instrument, whatever else they play.
      {"Ben", "", "", who("Guitar", "lead"), "lead-vocal"},
      {"Ben 2", "", "", who("Guitar", "trades-lead"), "lead-vocal"},
      {"Ben DI", "", "", who("Guitar", "lead"), "electric-guitar"},
      {"Ben Gtr", "", "", who("Guitar", "lead"), "electric-guitar"},
      {"Ben", "", "", who("Guitar"), "electric-guitar"},
      {"Ben", "", "", who("Guitar", "backing"), "electric-guitar"},
      // A voice nobody is said to sing into is speech by how its name
      // ends, as an event's mics are named; a singer's stays theirs.
      {"Officiant Mic", "vocal-mic", "", who(""), "speech"},
      {"QA2", "vocal-mic", "", std::nullopt, "speech"},
      {"Q&A", "vocal-mic", "", std::nullopt, "speech"},
      {"Bride Lapel", "vocal-mic", "", who("Couple"), "speech"},
      {"Sam Mic", "vocal-mic", "", who("Vocals", "lead"), "lead-vocal"},
      {"Sam Mic", "vocal-mic", "", who("Guitar", "backing"), "backing-vocal"},
      {"Mic Sam", "vocal-mic", "", std::nullopt, "backing-vocal"},
      // A kind nobody knows says nothing: the name types the source (the
      // Band page says the kind is unknown).
      {"Lead Vox", "vocal-mik", "", who("Vocals", "lead"), "lead-vocal"},
      {"Kick", "xyz", "", std::nullopt, "kick"},
  };
  for (const auto& c : cases) {
    band::Source s{.Name = c.name, .Kind = c.kind, .SourceType = c.type};
    const band::Musician* m = c.musician ? &*c.musician : nullptr;
    EXPECT_EQ(Classify(m, s), c.want) << c.name << " / " << c.kind << " / " << c.type << " / "
                                      << (m ? m->Role + " " + m->Sings : "nobody");
  }
}

// Two names whose first word says another instrument: a pad is a synth's
// sound on a keyboard and an e-drum's on a kit, a bass drum is the kick.
TEST(Classify, PadsAndTheBassDrum) {
  struct Case {
    const char* name;
    const char* kind;
    std::optional<band::Musician> musician;
    const char* want;
  };
  const auto keys = std::optional<band::Musician>(band::Musician{.Name = "Sam", .Role = "Keys"});
  const auto drums = std::optional<band::Musician>(band::Musician{.Name = "Sam", .Role = "Drums"});
  const Case cases[] = {
      {"Pad", "keyboard", std::nullopt, "keys"},
      {"Pad", "keyboard", keys, "keys"},
      {"Pads 2", "keyboard", drums, "drums"},
      {"Synth Pad", "", std::nullopt, "keys"},
      {"Pad Synth", "", keys, "keys"},
      {"Pad", "di", keys, "keys"},
      {"Pad", "e-drum", std::nullopt, "percussion"},
      {"Pad", "e-drum", keys, "percussion"},
      {"Pads", "", std::nullopt, "percussion"},
      {"Bass Drum", "", std::nullopt, "kick"},
      {"Bass Drums", "", drums, "kick"},
      {"Bass Drum", "instrument-mic", std::nullopt, "kick"},
      {"BASS-DRUM", "", std::nullopt, "kick"},
      {"Bass DI", "", std::nullopt, "bass"},
      {"Bass Gtr", "", std::nullopt, "bass"},
      {"Bass Drum", "di", std::nullopt, "kick"},
  };
  for (const auto& c : cases) {
    band::Source s{.Name = c.name, .Kind = c.kind};
    const band::Musician* m = c.musician ? &*c.musician : nullptr;
    EXPECT_EQ(Classify(m, s), c.want) << c.name << " / " << c.kind << " / " << (m ? m->Role : "nobody");
  }
  EXPECT_EQ(ClassifyWords("Synth Pad "), "keys");
  EXPECT_EQ(ClassifyWords("Bass Drum "), "kick");
  EXPECT_EQ(ClassifyWords("Bass "), "bass");
}

// The kinds the classifier knows, and the words for one it doesn't.
TEST(Classify, KnownKinds) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"vocal-mic", true},  {"instrument-mic", true}, {"drum-mic", true}, {"kick-mic", true},
      {"e-drum", true},    {"talkback", true},   {"playback", true},       {"room-mic", true}, {"amp", true},
      {"dj-deck", true},   {"md-mic", true},     {"tom", true},            {"snare-mic", true}, {"overhead", true},
      {"floor-tom", true}, {"xyz", false},       {"vocal-mik", false},     {"mic", false},      {"Vocal-Mic", false},
  };
  for (const auto& [kind, known] : cases) {
    EXPECT_EQ(KnownKind(kind), known) << kind;
    EXPECT_EQ(UnknownKindWords(kind).empty(), known) << kind;
  }
  for (std::string_view k : OfferedKinds()) EXPECT_TRUE(KnownKind(k)) << k;
  EXPECT_EQ(UnknownKindWords("xyz"),
            "kind \"xyz\" isn't one Tovanel knows: pick one of vocal-mic, instrument-mic, di, e-drum, keyboard, "
            "modeler, playback, room-mic, or none to type it by its name");
}

}  // namespace
}  // namespace tovanel::sourcetypes
