/*
 * Checks the word tables, the model names and the path patterns against fixed examples. What is
 * tested is constant data reached through free functions, so the tests share no changing state and
 * can run in any order. Many expectations sit at an edge: the first and last number of a range, a
 * key in the wrong case, a segment that runs on too long. An unknown key gives an empty text,
 * except in TailWords, which hands the segment back.
 */
#include "internal/assistant/vocabulary.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace tovanel::assistant {
namespace {

using std::string;

TEST(Vocabulary, Words) {
  EXPECT_EQ(KindName("mtx"), "matrix");
  EXPECT_EQ(KindName("dca"), "DCA");
  EXPECT_EQ(KindName("fx"), "");
  EXPECT_EQ(SectionWord("dynsc"), "compressor's sidechain");
  EXPECT_EQ(SectionWord("thr"), "");
  EXPECT_EQ(ParamWord("pre"), "pre/post");
  EXPECT_EQ(ParamWord("THR"), "");  // segments match exactly
  EXPECT_EQ(ShelfBandWord("l"), "low shelf");
  EXPECT_EQ(ShelfBandWord("h"), "high shelf");
  EXPECT_EQ(ShelfBandWord("m"), "");
  EXPECT_EQ(StripColor(1), "gray blue");
  EXPECT_EQ(StripColor(18), "light gray");
  EXPECT_EQ(StripColor(0), "");
  EXPECT_EQ(StripColor(19), "");
}

TEST(Vocabulary, TailWords) {
  struct Case {
    std::vector<std::string_view> tail;
    std::vector<string> want;
  };
  const Case cases[] = {
      {{"dyn", "thr"}, {"compressor", "threshold"}},
      {{"send", "12", "lvl"}, {"send", "12", "level"}},
      {{"in"}, {"input"}},           // a last segment takes the parameter word
      {{"x", "dyn"}, {"x", "dyn"}},  // never the section word
      {{"in", "conn", "altgrp"}, {"input", "conn", "alternate input group"}},
      {{"DYN", "Thr"}, {"DYN", "Thr"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TailWords(c.tail), c.want);
}

TEST(ModelNames, Table) {
  EXPECT_EQ(FXModelName("HALL"), "Hall Reverb");
  EXPECT_EQ(FXModelName("*MASTER*"), "Mastering");
  EXPECT_EQ(FXModelName("DEL/REV"), "Delay/Reverb");
  EXPECT_EQ(FXModelName("NONE"), "");
  EXPECT_EQ(FXModelName("hall"), "");
  EXPECT_EQ(DynModelName("COMP"), "WING Compressor");
  EXPECT_EQ(DynModelName("E88"), "Even 88 Gate");
  // Here the name equals the code, which still differs from "", the answer for an unknown code.
  EXPECT_EQ(DynModelName("E88C"), "E88C");
  EXPECT_EQ(DynModelName("HALL"), "");
  // One code can name different models in different families: E88 is a gate under "dyn" and a
  // formant under "eq".
  EXPECT_EQ(ModelName("eq", "E88"), "Even 88 Formant");
  EXPECT_EQ(ModelName("eq", "STD"), "WING EQ");
  EXPECT_EQ(ModelName("flt", "TILT"), "Tilt");
  EXPECT_EQ(ModelName("dyn", "GATE"), "Gate/Expander");
  EXPECT_EQ(ModelName("xx", "GATE"), "");
  // A sum over the four families: it catches a row added or lost, but not one moved from one
  // family to another.
  EXPECT_EQ(ModelFamily("fx").size() + ModelFamily("dyn").size() + ModelFamily("eq").size() +
                ModelFamily("flt").size(),
            107u);

  for (const char* c : {"LA", "LMT", "CMB", "COMP"}) EXPECT_TRUE(IsCompressorModel(c)) << c;
  for (const char* c : {"GATE", "DUCK", "DEQ", "LIMITER"}) EXPECT_FALSE(IsCompressorModel(c)) << c;
  // COMP compresses as a dynamics model but isn't on the effect list, and LIMITER is the reverse,
  // so neither function can stand in for the other.
  for (const char* c : {"LIMITER", "*BUS*", "C5-CMB"}) EXPECT_TRUE(IsCompressorFX(c)) << c;
  for (const char* c : {"HALL", "GEQ", "COMP"}) EXPECT_FALSE(IsCompressorFX(c)) << c;
}

TEST(Patterns, Table) {
  struct Case {
    // A reference, because RE2 objects can't be copied; the patterns are function statics and
    // outlive the table.
    const re2::RE2& re;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {ChannelStripPattern(), "/ch/1", true},
      {ChannelStripPattern(), "/ch/9", true},
      {ChannelStripPattern(), "/ch/10", true},
      {ChannelStripPattern(), "/ch/39", true},
      {ChannelStripPattern(), "/ch/40", true},
      {ChannelStripPattern(), "/ch/0", false},
      {ChannelStripPattern(), "/ch/01", false},
      {ChannelStripPattern(), "/ch/41", false},
      {ChannelStripPattern(), "/ch/100", false},
      {ChannelStripPattern(), "/ch/5/", false},
      {ChannelStripPattern(), "/aux/5", false},
      {SidechainSourcePattern(), "/ch/5/dynsc/src", true},
      {SidechainSourcePattern(), "/anything/gatesc/src", true},
      {SidechainSourcePattern(), "/ch/5/gatesc/src/x", false},
      {SidechainSourcePattern(), "/ch/5/dynsc/srcx", false},
      {UserControlModePattern(), "/$ctl/user/1/bu/mode", true},
      {UserControlModePattern(), "/$ctl/user/1/1/bu/mode", true},
      {UserControlModePattern(), "/$ctl/user/gpio/1/enc/mode", true},
      {UserControlModePattern(), "/$ctl/user/1/2/3/bd/mode", false},
      {UserControlModePattern(), "/$ctl/user/1/1/bu/name", false},
      {EQBandParamPattern(), "1g", true},
      {EQBandParamPattern(), "6f", true},
      {EQBandParamPattern(), "2q", true},
      {EQBandParamPattern(), "10g", false},
      {EQBandParamPattern(), "lg", false},
      {EQBandParamPattern(), "1gain", false},
      {ConsolePathPattern(), "set /ch/10/send/MX2/lvl: no", true},
      {ConsolePathPattern(), "/io/in/LCL/1", false},
      {ConsolePathPattern(), "/ch", false},
  };
  // PartialMatch searches anywhere in the text, so a false case such as "/ch/5/" passes only if
  // the pattern's own ^ and $ do their work.
  for (const auto& c : cases) EXPECT_EQ(RE2::PartialMatch(c.text, c.re), c.want) << c.text;

  re2::StringPiece text = "failed at /ch/10/send/MX2/lvl, then /fx/3/mdl. /ch/5/$g/ end";
  std::vector<string> found;
  size_t at = 0;
  re2::StringPiece match;
  while (ConsolePathPattern().Match(text, at, text.size(), RE2::UNANCHORED, &match, 1)) {
    found.emplace_back(match.data(), match.size());
    // The match points into text, so the subtraction gives the offset of its end. The pattern
    // needs at least something like /ch/1, so a match is never empty, at moves forward each time
    // and the loop ends.
    at = match.data() + match.size() - text.data();
  }
  // The last match ends before the "/" that no letter or digit follows.
  EXPECT_EQ(found, (std::vector<string>{"/ch/10/send/MX2/lvl", "/fx/3/mdl", "/ch/5/$g"}));

  string digit, letter;
  // FullMatch also writes the two captures into the strings, in the order of the pattern's groups:
  // digit, then letter.
  EXPECT_TRUE(RE2::FullMatch("2q", EQBandParamPattern(), &digit, &letter));
  EXPECT_EQ(digit + "," + letter, "2,q");
}

}  // namespace
}  // namespace tovanel::assistant
