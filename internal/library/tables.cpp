/*
 * Builds the library's look-up tables in code and hands each out by const reference. Small helpers
 * shape the input sources, BuildInstruments puts them into instrument records, and BuildAliases
 * maps other words to the same ids. The remaining tables hang on these by key: PlayerNouns goes by
 * an instrument's Family, while PartWords, MicWords and CanStereo go by its id, so renaming either
 * means changing the tables that use it. Each table is a function-local static, which C++
 * initialises once even when several threads make the first call together.
 */
#include "internal/library/tables.h"

#include <re2/re2.h>

namespace tovanel::library {

namespace {

// The handful of shapes the table's sources take.

band::Source InstrumentMic(std::string name, bool phantom = false) {
  // The starting point for most microphones here, including the room and talkback mics, which
  // change Kind afterwards.
  band::Source s;
  s.Name = std::move(name);
  s.Kind = "instrument-mic";
  s.Connector = "xlr";
  s.Phantom = phantom;
  return s;
}

band::Source StereoMic(std::string name) {
  // Passes true for phantom, so every stereo mic in the table asks for phantom power.
  band::Source s = InstrumentMic(std::move(name), true);
  s.Stereo = true;
  return s;
}

band::Source DI(std::string name) {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = "di";
  s.Connector = "xlr";
  return s;
}

// The connector is "xlr" unless given; the program, computer and sfx inputs pass "trs".
band::Source StereoLine(std::string name, std::string kind, std::string connector = "xlr") {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = std::move(kind);
  s.Connector = std::move(connector);
  s.Stereo = true;
  return s;
}

// Its Kind is "vocal-mic", which sets speech mics apart from the instrument mics. The wireless
// ones leave phantom and stand at their defaults; the lectern and table goosenecks set both.
band::Source SpeechMic(std::string name, std::string mic, bool phantom = false, std::string stand = "") {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = "vocal-mic";
  s.Mic = std::move(mic);
  s.Connector = "xlr";
  s.Phantom = phantom;
  s.Stand = std::move(stand);
  return s;
}

// Works on its own copy and returns it. All three texts are overwritten, even by an empty one,
// while name, kind, connector, stereo and phantom stay as the first helper set them.
band::Source With(band::Source s, std::string mic, std::string stand, std::string notes) {
  s.Mic = std::move(mic);
  s.Stand = std::move(stand);
  s.Notes = std::move(notes);
  return s;
}

// Family, label and group are all strings, so swapping two of them still compiles; the order is
// family, label, group, then tier and rank.
Instrument Make(std::string family, std::string label, std::string group, int tier, int rank,
                std::vector<band::Source> src) {
  return Instrument{std::move(family), std::move(label), std::move(group), tier, rank, std::move(src)};
}

std::map<std::string, Instrument, std::less<>> BuildInstruments() {
  std::map<std::string, Instrument, std::less<>> m;
  // The one instrument with several sources, listed in input order: five mono mics, of which only
  // the hat has phantom, and then the stereo overheads. With no label of its own, it is told apart
  // by its sources' names.
  m["drums"] = Make("drums", "", "KIT", 2, 0,
                    {InstrumentMic("Kick"), InstrumentMic("Snare"), InstrumentMic("Hat", true), InstrumentMic("Tom"),
                     InstrumentMic("Floor"), StereoMic("OH")});
  m["percussion"] = Make("percussion", "PERC", "PERC", 2, 1, {StereoMic("PERC")});
  m["bass"] = Make("bass", "BASS", "BASS", 1, 2, {DI("BASS")});
  // A separate id with the same record as bass. Through the family "bass" its player is also a
  // "bassist" in PlayerNouns.
  m["upright-bass"] = Make("bass", "BASS", "BASS", 1, 2, {DI("BASS")});
  m["guitar"] = Make("guitar", "GTR", "GTR", 0, 3, {InstrumentMic("GTR")});
  // Shares the electric guitar's family, group and rank but comes in through a DI, and is labelled
  // "AC" to tell the two apart.
  m["acoustic-guitar"] = Make("guitar", "AC", "GTR", 0, 3, {DI("AC")});
  m["keys"] = Make("keys", "KEYS", "KEYS", 1, 4, {StereoLine("KEYS", "keyboard")});
  m["piano"] = Make("keys", "PIANO", "KEYS", 1, 4, {StereoLine("PIANO", "keyboard")});
  m["organ"] = Make("keys", "ORGAN", "KEYS", 1, 4, {StereoLine("ORGAN", "keyboard")});
  // Feeds KEYS and ranks with the keyboards, yet has a family of its own, so its player is a
  // "vibraphonist" and its source is a stereo mic instead of a line.
  m["vibraphone"] = Make("vibraphone", "VIBES", "KEYS", 1, 4, {StereoMic("VIBES")});
  m["sax"] = Make("sax", "SAX", "HORNS", 1, 5, {InstrumentMic("SAX")});
  m["trumpet"] = Make("trumpet", "TPT", "HORNS", 1, 5, {InstrumentMic("TPT")});
  m["trombone"] = Make("trombone", "TBN", "HORNS", 1, 5, {InstrumentMic("TBN")});
  m["tuba"] = Make("tuba", "TUBA", "HORNS", 1, 5, {InstrumentMic("TUBA")});
  m["violin"] = Make("violin", "VIOLIN", "STRINGS", 0, 6, {InstrumentMic("VIOLIN", true)});
  // Only the label differs from violin; the shared family gives both players the noun "fiddler".
  m["fiddle"] = Make("violin", "FIDDLE", "STRINGS", 0, 6, {InstrumentMic("FIDDLE", true)});
  m["viola"] = Make("viola", "VIOLA", "STRINGS", 1, 6, {InstrumentMic("VIOLA", true)});
  m["cello"] = Make("cello", "CELLO", "STRINGS", 1, 6, {InstrumentMic("CELLO", true)});
  m["flute"] = Make("flute", "FLUTE", "WINDS", 0, 7, {InstrumentMic("FLUTE", true)});
  // The family is "whistle" although the id is "tin-whistle", so a table keyed by family needs the
  // shorter word.
  m["tin-whistle"] = Make("whistle", "WHISTLE", "WINDS", 0, 7, {InstrumentMic("WHISTLE", true)});
  m["harmonica"] = Make("harmonica", "HARP", "WINDS", 0, 7, {InstrumentMic("HARP")});
  m["banjo"] = Make("banjo", "BANJO", "ACOUSTIC", 0, 8, {InstrumentMic("BANJO", true)});
  m["mandolin"] = Make("mandolin", "MANDO", "ACOUSTIC", 0, 8, {InstrumentMic("MANDO", true)});
  m["dobro"] = Make("dobro", "DOBRO", "ACOUSTIC", 0, 8, {InstrumentMic("DOBRO", true)});
  m["accordion"] = Make("accordion", "ACCORDION", "ACOUSTIC", 1, 8, {StereoMic("ACCORDION")});
  // Grouped and ranked with the basses, though its family is its own.
  m["bass-pedals"] = Make("bass-pedals", "PEDALS", "BASS", 1, 2, {DI("PEDALS")});
  m["sample-pad"] = Make("sample-pad", "PADS", "PERC", 2, 1, {StereoLine("PADS", "di")});
  m["dj"] = Make("dj", "DJ", "DJ", 2, 9, {StereoLine("DJ", "di")});
  // The five speech mics share family, group, tier and rank. Only id, label and source separate
  // them, which is why MicWords is keyed by id.
  m["handheld-mic"] = Make("speech", "MIC", "SPEECH", 0, 12, {SpeechMic("MIC", "wireless handheld")});
  m["lectern-mic"] =
      Make("speech", "LECTERN", "SPEECH", 0, 12, {SpeechMic("LECTERN", "gooseneck", true, "lectern")});
  m["table-mic"] = Make("speech", "TABLE", "SPEECH", 0, 12, {SpeechMic("TABLE", "gooseneck", true, "table")});
  m["headset-mic"] = Make("speech", "HEADSET", "SPEECH", 0, 12, {SpeechMic("HEADSET", "wireless headset")});
  m["lav-mic"] = Make("speech", "LAV", "SPEECH", 0, 12, {SpeechMic("LAV", "wireless lavalier")});
  // The acoustic instrument, taken with a pair of mics, where "piano" above is a stereo keyboard
  // line. Label, family, group and rank are the same for both.
  m["acoustic-piano"] =
      Make("keys", "PIANO", "KEYS", 1, 4,
           {With(StereoMic("PIANO"), "condenser pair", "short-boom",
                 "a pair in the piano, low and high strings, lid open")});
  m["choir-mic"] = Make("choir", "CHOIR", "CHOIR", 2, 13,
                        {With(StereoMic("CHOIR"), "condenser pair", "none",
                              "hanging or on tall stands over the choir, left and right")});
  // With doesn't touch Kind, so the source is a local variable whose Kind is changed before it
  // goes into the record.
  band::Source room = InstrumentMic("ROOM", true);
  room.Kind = "room-mic";
  m["room-mic"] = Make("room", "ROOM", "ROOM", 2, 14,
                       {With(room, "condenser", "none",
                             "the room's ambience for the stream or recording, and the Vezu Zazor: never the house")});
  band::Source tb = InstrumentMic("TB");
  tb.Kind = "talkback";
  m["talkback"] = Make("talkback", "TB", "TB", 2, 15,
                       {With(tb, "SM58S", "desk", "the tech's mic at the desk: to the monitors only, never the house")});
  band::Source pgm = StereoLine("PGM", "di", "trs");
  pgm.Notes = "program audio, L/R: a laptop, video or walk-on music";
  m["program"] = Make("program", "PGM", "PGM", 2, 9, {pgm});
  band::Source pc = StereoLine("PC", "di", "trs");
  pc.Notes = "the computer's audio, L/R: slides, videos and walk-in music";
  // Belongs to the family "program" but feeds a COMPUTER bus, so its level is kept apart from PGM.
  m["computer"] = Make("program", "PC", "COMPUTER", 2, 9, {pc});
  // Filled in by hand because no helper makes a "playback" source; Stereo is left at its default,
  // unlike the other playback inputs around it.
  band::Source trk;
  trk.Name = "TRK";
  trk.Kind = "playback";
  trk.Connector = "trs";
  m["tracks"] = Make("tracks", "TRK", "TRACKS", 2, 9, {trk});
  m["area-mic"] = Make("area", "AREA", "AREA", 2, 13,
                       {With(InstrumentMic("AREA", true), "hanging condenser", "none",
                             "hung or on a tall stand over the chorus's part of the stage")});
  // In the same family and group as area-mic, but tier 0 instead of 2: it lies at the stage lip,
  // while area mics hang or stand further back.
  m["float-mic"] = Make("area", "FLOAT", "AREA", 0, 13,
                        {With(InstrumentMic("FLOAT", true), "boundary", "none",
                              "a boundary mic on the floor at the stage lip, for anyone without a body mic")});
  // The third member of the family "program", again with a bus of its own.
  band::Source sfx = StereoLine("SFX", "di", "trs");
  sfx.Notes = "sound effects playback, L/R: a laptop or player at the desk";
  m["sfx"] = Make("program", "SFX", "SFX", 2, 9, {sfx});
  return m;
}

std::map<std::string, std::string, std::less<>> BuildAliases() {
  std::map<std::string, std::string, std::less<>> m;
  // Assigns through operator[], so a word listed twice would silently take the later id. Each id
  // on the right has to be a key of BuildInstruments for the alias to lead to a record.
  auto add = [&](std::initializer_list<const char*> words, const char* id) {
    for (const char* w : words) m[w] = id;
  };
  add({"guitars", "electric-guitar"}, "guitar");
  add({"acoustic"}, "acoustic-guitar");
  add({"keyboards", "keyboard", "synth", "synths"}, "keys");
  add({"drum", "e-drums"}, "drums");
  add({"saxophone"}, "sax");
  add({"trumpets"}, "trumpet");
  add({"double-bass"}, "upright-bass");
  add({"vibes"}, "vibraphone");
  add({"turntables"}, "dj");
  add({"mando"}, "mandolin");
  add({"whistle"}, "tin-whistle");
  // "harp" means the harmonica here, in line with that instrument's label, HARP.
  add({"harp"}, "harmonica");
  add({"perc"}, "percussion");
  add({"taurus", "pedals"}, "bass-pedals");
  add({"samples", "pads", "triggers"}, "sample-pad");
  add({"handheld"}, "handheld-mic");
  add({"lectern", "podium-mic", "gooseneck"}, "lectern-mic");
  add({"headset"}, "headset-mic");
  add({"lavalier", "lav"}, "lav-mic");
  // As a role, "laptop" becomes program and not computer. The DJ extra keyed "laptop" is a
  // separate thing and doesn't pass through this table.
  add({"laptop", "video"}, "program");
  // Plain "piano" is missing on purpose of the ids: it is an instrument itself, the keyboard line,
  // so only these two words lead to the miked piano.
  add({"grand-piano", "upright-piano"}, "acoustic-piano");
  add({"choir"}, "choir-mic");
  add({"ambient"}, "room-mic");
  add({"tb"}, "talkback");
  add({"area"}, "area-mic");
  add({"float", "boundary"}, "float-mic");
  add({"effects", "sound-effects"}, "sfx");
  return m;
}

band::Source Extra(std::string name, std::string kind, std::string mic, std::string connector, bool stereo,
                   std::string notes) {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = std::move(kind);
  s.Mic = std::move(mic);
  s.Connector = std::move(connector);
  s.Stereo = stereo;
  s.Notes = std::move(notes);
  return s;
}

}  // namespace

const std::map<std::string, Instrument, std::less<>>& Instruments() {
  static const std::map<std::string, Instrument, std::less<>> kTable(BuildInstruments());
  return kTable;
}

// The pointer leads into the static table, so the caller doesn't own it and it stays valid while
// the program runs. Aliases aren't tried: "synth" gives nullptr, "keys" a record. std::less<> lets
// the map search by string_view without building a string.
const Instrument* FindInstrument(std::string_view id) {
  const auto& table = Instruments();
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

const std::map<std::string, int, std::less<>>& BlockSizes() {
  // LCL is the only block that differs from the 48 BlockSize falls back on.
  static const std::map<std::string, int, std::less<>> kTable{{"LCL", 24}, {"A", 48}, {"B", 48}, {"C", 48}};
  return kTable;
}

int BlockSize(std::string_view block) {
  const auto& table = BlockSizes();
  auto it = table.find(block);
  return it == table.end() ? 48 : it->second;
}

const std::map<std::string, std::string, std::less<>>& Aliases() {
  static const std::map<std::string, std::string, std::less<>> kTable(BuildAliases());
  return kTable;
}

const std::map<std::string, std::string, std::less<>>& PlayerNouns() {
  // Keyed by family, so upright-bass finds "bassist" through "bass". Families such as "banjo" or
  // "tuba" have no entry, and a reader must allow for that.
  static const std::map<std::string, std::string, std::less<>> kTable{
      {"guitar", "guitarist"},
      {"bass", "bassist"},
      {"drums", "drummer"},
      {"keys", "keyboard player"},
      {"percussion", "percussionist"},
      {"violin", "fiddler"},
      {"viola", "violist"},
      {"cello", "cellist"},
      {"sax", "saxophonist"},
      {"trumpet", "trumpeter"},
      {"trombone", "trombonist"},
      {"flute", "flautist"},
      {"accordion", "accordionist"},
      {"vibraphone", "vibraphonist"},
      {"bass-pedals", "bass pedal player"},
      {"sample-pad", "sample pad player"},
  };
  return kTable;
}

const std::map<std::string, std::string, std::less<>>& PartWords() {
  // Keyed by id because the family would be too wide: acoustic-piano is of the family "keys", as
  // are organ and piano.
  static const std::map<std::string, std::string, std::less<>> kTable{
      {"acoustic-piano", "piano"}, {"choir-mic", "choir"},  {"room-mic", "room mic"},
      {"talkback", "talkback"},    {"area-mic", "area mic"}, {"float-mic", "float mic"},
  };
  return kTable;
}

const std::map<std::string, std::string, std::less<>>& MicWords() {
  static const std::map<std::string, std::string, std::less<>> kTable{
      {"handheld-mic", "handheld mic"}, {"lectern-mic", "lectern mic"}, {"table-mic", "table mic"},
      {"headset-mic", "headset mic"},   {"lav-mic", "lavalier"},
  };
  return kTable;
}

const std::map<std::string, bool, std::less<>>& CanStereo() {
  // Being listed and being true are different things: guitar is listed with false, so it starts in
  // mono but can be switched, while an id that isn't listed, such as sax, can't be.
  static const std::map<std::string, bool, std::less<>> kTable{
      {"acoustic-guitar", false}, {"guitar", false},     {"keys", true},       {"piano", true},
      {"organ", true},            {"percussion", true},  {"vibraphone", true}, {"accordion", true},
  };
  return kTable;
}

const std::array<DJExtra, 3>& DJExtras() {
  // The array's order is the order in which the extras are walked, so moving an entry changes the
  // result. The mic is mono on "xlr"; the other two are stereo on "trs".
  static const std::array<DJExtra, 3> kTable{
      DJExtra{"mic", Extra("MIC", "vocal-mic", "SM58", "xlr", false, "the DJ's talk mic")},
      DJExtra{"sampler", Extra("SAMPLER", "di", "", "trs", true, "sampler or drum machine, L/R")},
      DJExtra{"laptop", Extra("LAPTOP", "di", "", "trs", true, "laptop or controller, L/R")},
  };
  return kTable;
}

const re2::RE2& ShortNamePattern() {
  // The anchors make the pattern cover the whole name, even in a partial match. "KICK-IN" fits
  // with 7 characters; "ACOUSTIC1" has 9 and doesn't, and neither does an empty name.
  static const re2::RE2 kPattern("^[A-Z0-9][A-Z0-9.+-]{0,7}$");
  return kPattern;
}

const re2::RE2& NicknamePattern() {
  // Ann "Ace" Lee gives Ace, without the quotes. At least one character is needed between them, so
  // a bare pair of quotes gives no nickname.
  static const re2::RE2 kPattern("\"([^\"]+)\"");
  return kPattern;
}

// Capitals count as other characters too, so text has to be lower-cased before this is applied.
// The "+" takes neighbouring characters as one run: in "rock & roll" the blank, "&" and blank are
// replaced together.
const re2::RE2& SlugPattern() {
  // Read byte by byte: a character other than a-z and 0-9 is a run of bytes
  // other than those, so the runs are the same, and a byte that isn't UTF-8
  // is replaced too rather than left in an id.
  static const re2::RE2 kPattern("[^a-z0-9]+", re2::RE2::Latin1);
  return kPattern;
}

}  // namespace tovanel::library
