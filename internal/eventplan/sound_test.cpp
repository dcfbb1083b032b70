/*
 * Checks how Classify sorts a band file's sources into the speech, panel, music and mics lists,
 * and how the inputs it yields are labelled, written as JSON and found by a person's name. Several
 * tests build a band::File from SoundSource, pass it to Classify and compare the Setup by path, by
 * label or as JSON text. The label and name-word tests skip Classify and call the wording
 * functions on hand-written values. An input can stand in several lists at once, so a change to
 * one sorting rule can show up in more than one expectation.
 */
#include "internal/eventplan/sound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/eventplan/sound_internal.h"
#include "internal/eventplan/sound_test.h"

namespace tovanel::eventplan {
namespace {

using V = std::vector<std::string>;

// Which of the four lists hold the input, as "speech panel music mics".
std::string inputLists(const Setup& s, const std::string& path) {
  // Names are added in the loop's fixed order, so expected texts must be written speech, panel,
  // music, mics; an input in the first and last gives "speech mics", and one in no list gives "".
  std::string out;
  // The path alone decides a match, so two sources on one channel can't be told apart here;
  // callers need a file where the path belongs to one source.
  auto in = [&path](const std::vector<Input>& list) {
    for (const Input& i : list) {
      if (i.Path == path) return true;
    }
    return false;
  };
  // Only the first pair spells out its type: the element type is deduced from it, and the braced
  // entries after it convert to that. Pointers keep the lists from being copied.
  for (auto [name, list] :
       {std::pair{"speech", &s.Speech}, {"panel", &s.Panel}, {"music", &s.Music}, {"mics", &s.Mics}}) {
    if (!in(*list)) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// A null band file is accepted, and all four keys must still be written, in this order, as empty
// arrays rather than as null or left out.
TEST(Classify, WithoutABandFileFourEmptyLists) {
  const eventplan::Setup s = Classify(nullptr);
  EXPECT_EQ(base::Json(s).dump(), R"({"speech":[],"panel":[],"music":[],"mics":[]})");
}

TEST(Classify, WhatIsSpeechPanelMusicOrLeftOut) {
  struct Case {
    band::Source src;
    std::string lists;  // "" for left out
    // Compared only when the source lands in the speech list, so "" in the other rows is just a
    // filler.
    std::string word;
  };
  // Channel 7 stands in for any channel that is accepted; the rows about the channel's limits call
  // SoundSource themselves.
  auto src = [](std::string name, std::string kind) { return SoundSource(std::move(name), std::move(kind), 7); };
  // Takes the source by value, so each row changes a copy of its own and no row affects the next.
  auto with = [](band::Source s, auto change) {
    change(s);
    return s;
  };
  // Neighbouring rows differ in one trait, to pin down which one decides. "TABLE1" ends in a table
  // word and goes on the panel as a "table mic", while "TABLE 1" ends in "1" and is a plain "mic"
  // off the panel. Channels 0 and 41 are in no list and 40 is, which fixes the upper limit at 40.
  const Case cases[] = {
      // A vocal mic is a voice whatever its name: among the mics, never
      // music; speech when its type is, however its name ends.
      {src("PASTOR", "vocal-mic"), "speech mics", "mic"},
      {with(src("PASTOR", "vocal-mic"), [](band::Source& s) { s.SourceType = "speech"; }), "speech mics", "mic"},
      {with(src("PASTOR", "vocal-mic"),
            [](band::Source& s) {
              // The plain PASTOR row gives the same result, so this one holds that a speech bus
              // standing second among the buses doesn't change it.
              s.Buses = {"Mon 1", "speech"};
            }),
       "speech mics", "mic"},
      {src("TABLE 1", "vocal-mic"), "speech mics", "mic"},
      {src("PANEL MIC", "vocal-mic"), "speech mics", "handheld"},
      {src("TABLE1", "vocal-mic"), "speech panel mics", "table mic"},
      {src("PANEL.TABLE1", "vocal-mic"), "speech panel mics", "table mic"},
      {src("PANEL", "vocal-mic"), "mics", ""},  // the panel word is no speech word
      {with(src("Q&A", "vocal-mic"), [](band::Source& s) { s.Stand = "table"; }), "speech panel mics", "mic"},
      {src("QA2", "vocal-mic"), "speech mics", "mic"},
      {src("LAPEL", "vocal-mic"), "speech mics", "lav"},
      {src("Host lav", "vocal-mic"), "speech mics", "lav"},
      {src("PODIUM2", "vocal-mic"), "speech mics", "lectern mic"},
      {src("MIC", "vocal-mic"), "speech mics", "handheld"},
      {src("HH", "vocal-mic"), "speech mics", "handheld"},
      {src("Officiant HEADSET", "vocal-mic"), "speech mics", "headset"},
      {src("ANNOUNCE", "vocal-mic"), "speech mics", "mic"},
      {src("GUITAR MIC", "instrument-mic"), "music mics", ""},
      // A type chosen for it stands, as in the volunteers' Talking.
      {with(src("GUITAR MIC", "instrument-mic"), [](band::Source& s) { s.SourceType = "speech"; }), "speech mics",
       "handheld"},
      {with(src("LAV", "vocal-mic"), [](band::Source& s) { s.SourceType = "lead-vocal"; }), "mics", ""},
      // Singers named with a drum's or a playback's words; a voice of no
      // kind is no mic either, and in no list.
      {src("Kick Vox", "vocal-mic"), "mics", ""},
      {src("Snare Sam", "vocal-mic"), "mics", ""},
      {src("Hat Trick Lead", "vocal-mic"), "mics", ""},
      {src("Tracks Vox", "vocal-mic"), "mics", ""},
      {with(src("Kick 2", ""), [](band::Source& s) { s.SourceType = "vocal"; }), "", ""},
      {src("BGV 2", ""), "", ""},
      // Instruments stay music, a voice's word in their name or not.
      {src("Vocal Tom", "drum-mic"), "music", ""},
      {with(src("Sam Vox", "instrument-mic"), [](band::Source& s) { s.SourceType = "instrument"; }), "music mics", ""},
      {src("Kick", ""), "music", ""},
      {src("LAV", "di"), "music", ""},
      {SoundSource("LAV", "vocal-mic", 0), "", ""},
      {SoundSource("LAV", "vocal-mic", 41), "", ""},
      {SoundSource("LAV", "vocal-mic", 40), "speech mics", "lav"},
      {with(src("LAV", "vocal-mic"), [](band::Source& s) { s.IEMOnly = true; }), "", ""},
      {with(src("Keys", "di"), [](band::Source& s) { s.Buses = {"Click"}; }), "", ""},
      {src("Keys.iem", "di"), "", ""},
      {src("TB", "talkback"), "", ""},
      {src("Audience", "room-mic"), "", ""},
  };
  for (const Case& c : cases) {
    // A fresh file with a single source for each row, so neither the lists nor the word can be
    // swayed by another input.
    band::File f;
    f.Musicians = {{.Name = "Sam", .Sources = {c.src}}};
    const eventplan::Setup s = Classify(&f);
    EXPECT_EQ(inputLists(s, "/ch/" + std::to_string(c.src.Channel)), c.lists) << c.src.Name;
    // Guards the index below; a row that should have had speech but got none has already failed on
    // its lists.
    if (!s.Speech.empty()) {
      EXPECT_EQ(s.Speech[0].Word, c.word) << c.src.Name;
    }
    // Music carries no mic word even when the input is also among the mics: "GUITAR MIC" as an
    // instrument mic has "", but "handheld" once its type is speech.
    for (const Input& in : s.Music) EXPECT_EQ(in.Word, "") << c.src.Name;
  }
}

TEST(Classify, TheInputAndItsJSON) {
  band::File f = SoundWedding();
  // The third musician is the couple, whose first source is BRIDE LAV on channel 3. The table
  // stand alone puts it on the panel, since nothing in its name does.
  f.Musicians[2].Sources[0].Stand = "table";
  const eventplan::Setup s = Classify(&f);
  // ASSERT rather than EXPECT, because the next check indexes the list and must not run if it is
  // empty.
  ASSERT_EQ(s.Panel.size(), 1u);
  // The part key is absent here, and the panel, speech and mic keys are absent from the music
  // input below, whereas an empty word is still written there.
  EXPECT_EQ(base::Json(s.Panel[0]).dump(),
            R"({"who":"Couple","name":"BRIDE LAV","kind":"vocal-mic","channel":3,"path":"/ch/3","word":"lav",)"
            R"("panel":true,"speech":true,"mic":true})");
  ASSERT_EQ(s.Music.size(), 2u);
  EXPECT_EQ(base::Json(s.Music[1]).dump(),
            R"({"who":"Playback","name":"Video","kind":"playback","channel":6,"path":"/ch/6","word":"",)"
            R"("part":"video"})")
      << "two playback inputs: part words, though the label is the name";
  // The keys left out in writing must come back as the values they had, or the two setups would
  // differ.
  EXPECT_EQ(base::Json(s).get<eventplan::Setup>(), s) << "reads back";
}

TEST(Classify, ChannelOrderAndPartWords) {
  // Channels are out of order both between people and within one person's sources, and 9 is used
  // twice, so the expected order can't come from the file's order alone.
  band::File f;
  f.Musicians = {
      {.Name = "Keys",
       .Sources = {SoundSource("KEYS PIANO", "di", 12), SoundSource("KEYS SYNTH", "di", 9),
                   SoundSource("KEYS MIC", "instrument-mic", 9), SoundSource("KEYS LAV", "vocal-mic", 2)}},
      {.Name = "Ana", .Sources = {SoundSource("Guitar", "di", 1), SoundSource("ANA HH", "vocal-mic", 30)}},
  };
  f.Playback = band::Playback{.Sources = {SoundSource("Walk-in", "playback", 20)}};
  const eventplan::Setup s = Classify(&f);
  V music, mics;
  for (const Input& in : s.Music) music.push_back(in.Path + " " + in.Label());
  for (const Input& in : s.Mics) mics.push_back(in.Path + " " + in.Label());
  // Keys has three music inputs; channel 9 keeps the band file's order.
  EXPECT_EQ(music, (V{"/ch/1 Ana", "/ch/9 Keys synth", "/ch/9 Keys mic", "/ch/12 Keys piano", "/ch/20 Walk-in"}));
  // KEYS MIC is an instrument mic, so it is listed here as well as in music, under the same label.
  EXPECT_EQ(mics, (V{"/ch/2 Keys's lav", "/ch/9 Keys mic", "/ch/30 Ana's handheld"}));
  EXPECT_EQ(s.Mics[0].Part, "") << "speech gets no part words";
  // Ana has two sources, but her handheld is speech and doesn't count towards her music inputs, so
  // her guitar is labelled with her name alone.
  EXPECT_EQ(s.Music[0].Part, "") << "one music input: none";
}

TEST(Input, Labels) {
  struct Case {
    Input in;
    std::string want;
  };
  // A speech label drops the person's name and the mic's ending from the source name and falls
  // back to the person when nothing is left: "GROOM HH" gives "Groom's handheld", "LAV" gives
  // "Officiant's lav". A part goes in brackets after a speech label but follows the name directly
  // in music, as in "Keys piano". Playback, and an input with no person, read as the source's own
  // name.
  const Case cases[] = {
      {{.Who = "Officiant", .Name = "OFFICIANT LAV", .Word = "lav", .Speech = true}, "Officiant's lav"},
      {{.Who = "Couple", .Name = "BRIDE LAV", .Word = "lav", .Speech = true}, "Bride's lav"},
      {{.Who = "Couple", .Name = "GROOM HH", .Word = "handheld", .Speech = true}, "Groom's handheld"},
      {{.Who = "Couple", .Name = "groom_best.hh", .Word = "handheld", .Speech = true}, "Groom best's handheld"},
      {{.Who = "Officiant", .Name = "LAV", .Word = "lav", .Speech = true}, "Officiant's lav"},
      {{.Who = "Émile", .Name = "ÉCOLE HH", .Word = "handheld", .Speech = true}, "École's handheld"},
      {{.Who = "Moderator", .Name = "QA.HH", .Word = "handheld", .Speech = true}, "Qa's handheld"},
      {{.Who = "Panel", .Name = "PANEL.1", .Word = "mic", .Speech = true, .Part = "PANEL.1"}, "Panel's mic (PANEL.1)"},
      {{.Who = "Keys", .Name = "KEYS PIANO", .Part = "piano"}, "Keys piano"},
      {{.Who = "Keys", .Name = "KEYS"}, "Keys"},
      {{.Who = "Playback", .Name = "Walk-in", .Part = "walk-in"}, "Walk-in"},
      {{.Who = "", .Name = "Spare"}, "Spare"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.Label(), c.want) << c.in.Name;
}

// Speech mics that would read the same, a person's two or two people's,
// read apart by their sources' names as written, or their people's where
// the sources' are the same, in every list they are in; those that read
// apart already keep their labels.
TEST(Classify, SpeechMicsThatWouldReadTheSameReadApart) {
  // The speech type and the table stand put these mics in the speech, panel and mics lists
  // together, so one pair of labels can be compared in all three.
  auto speech = [](std::string name, int64_t channel) {
    band::Source s = SoundSource(std::move(name), "vocal-mic", channel);
    s.SourceType = "speech";
    s.Stand = "table";
    return s;
  };
  band::File f;
  f.Musicians = {
      {.Name = "Panel", .Sources = {speech("PANEL.2", 4), speech("PANEL.1", 3)}},
      {.Name = "Moderator", .Sources = {SoundSource("QA.HH", "vocal-mic", 5)}},
      {.Name = "Lee", .Sources = {SoundSource("GUEST HH", "vocal-mic", 6)}},
      {.Name = "Kim", .Sources = {SoundSource("GUEST HH", "vocal-mic", 7)}},
      {.Name = "Couple", .Sources = {SoundSource("BRIDE LAV", "vocal-mic", 1), SoundSource("GROOM LAV", "vocal-mic", 2)}},
  };
  const eventplan::Setup s = Classify(&f);
  const auto labels = [](const std::vector<Input>& list) {
    V out;
    for (const Input& in : list) out.push_back(in.Label());
    return out;
  };
  // In channel order, so PANEL.1 on 3 precedes PANEL.2 on 4 though the file lists them the other
  // way. Both shorten to "Panel's mic" and get their source names; the two GUEST HH share even
  // that, so Lee and Kim tell them apart.
  const V want = {"Bride's lav",           "Groom's lav",   "Panel's mic (PANEL.1)",
                  "Panel's mic (PANEL.2)", "Qa's handheld", "Guest's handheld (Lee)",
                  "Guest's handheld (Kim)"};
  EXPECT_EQ(labels(s.Speech), want);
  EXPECT_EQ(labels(s.Mics), want);
  EXPECT_EQ(labels(s.Panel), (V{"Panel's mic (PANEL.1)", "Panel's mic (PANEL.2)"}));
  EXPECT_EQ(base::Json(s).get<eventplan::Setup>(), s) << "reads back with its names";
}

TEST(Input, NameWords) {
  struct Case {
    std::string name, who, suffix, word, descriptor, part;
  };
  // Spaces, dots and underscores all split a name, and the last piece is the suffix, "" after a
  // closing dot. A digit on the suffix doesn't hide the mic word, so "HH2" is still "handheld",
  // and an unknown suffix falls back to "mic". The descriptor is what stands between the person's
  // name and the suffix: "KEYS SYNTH L" under Keys gives "SYNTH". Part words are lowercased except
  // the side letter, giving "synth L".
  const Case cases[] = {
      {"BRIDE.LAV", "Couple", "LAV", "lav", "BRIDE", "lav"},
      {"Officiant HH2", "Officiant", "HH2", "handheld", "", "hh2"},
      {"LECTERN", "Host", "LECTERN", "lectern mic", "", "lectern"},
      {"TABLE 1", "Panel", "1", "mic", "TABLE", "table 1"},
      {"KEYS", "Keys", "KEYS", "mic", "", "keys"},
      {"KEYS SYNTH L", "Keys", "L", "mic", "SYNTH", "synth L"},
      {"Keys.Synth", "Keys", "Synth", "mic", "", "synth"},
      {"KEYS PIANO", "Keys", "PIANO", "mic", "", "piano"},
      {"BRIDE_LAV.2", "Couple", "2", "mic", "BRIDE LAV", "2"},
      {"Mary Ann LAV", "Mary Ann", "LAV", "lav", "", "lav"},
      {"ends.", "Sam", "", "mic", "", "ends"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suffix(c.name), c.suffix) << c.name;
    EXPECT_EQ(micWord(c.name), c.word) << c.name;
    EXPECT_EQ(descriptor(c.name, c.who), c.descriptor) << c.name;
    EXPECT_EQ(partWords(c.name, c.who), c.part) << c.name;
  }
}

TEST(SetupPeople, ByNameThenByPrefix) {
  band::File f;
  f.Musicians = {
      {.Name = "Groomsman", .Sources = {SoundSource("BEST HH", "vocal-mic", 5)}},
      {.Name = "Groom", .Sources = {SoundSource("GROOM LAV", "vocal-mic", 4), SoundSource("GROOM HH", "vocal-mic", 6)}},
      {.Name = "Officiant", .Sources = {SoundSource("Guitar", "instrument-mic", 9)}},
  };
  const eventplan::Setup s = Classify(&f);
  struct Case {
    std::string names;
    V paths, missing;
  };
  // A full name, in either case, wins over a prefix: "Groom" leaves out Groomsman, while "groo"
  // fits both and gives channels 4, 5 and 6. Results follow the order of the names asked for, then
  // the channel, and a repeated name adds nothing. The officiant has only a guitar, so that name
  // counts as missing.
  const Case cases[] = {
      {"Groom", {"/ch/4", "/ch/6"}, {}},
      {"groo", {"/ch/4", "/ch/5", "/ch/6"}, {}},
      {"Groom, groom", {"/ch/4", "/ch/6"}, {}},
      {" GROOMSMAN ,, Groom", {"/ch/5", "/ch/4", "/ch/6"}, {}},
      {"Officiant", {}, {"Officiant"}},
      {"Reader ,  Second reader, groom", {"/ch/4", "/ch/6"}, {"Reader", "Second reader"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    auto [found, missing] = s.People(c.names);
    V paths;
    for (const Input& in : found) paths.push_back(in.Path);
    EXPECT_EQ(paths, c.paths) << c.names;
    // Missing names keep the spelling and order they were asked in, with the spaces around them
    // trimmed; empty pieces between commas are not reported.
    EXPECT_EQ(missing, c.missing) << c.names;
  }
}

}  // namespace
}  // namespace tovanel::eventplan
