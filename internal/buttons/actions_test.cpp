/*
 * Pins the catalogue, the wording per edition, the request readers, the strip numbering and the
 * slot writes. The tests are mostly tables of inputs and exact results, many of them at the edge
 * of what a reader accepts. Requests come through the real JSON decoder, so the readers are tested
 * on the kinds that decoding produces. The list tests also add values built in code, which JSON
 * cannot produce.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/buttons/buttons.h"
#include "internal/buttons/service.h"

namespace tovanel::buttons {
namespace {

TEST(Actions, CatalogueInOrder) {
  const auto a = Actions(WordsFor("standard"));
  // An assert, because the checks below index up to a[16] and must not run on a shorter list.
  ASSERT_EQ(a.size(), 17u);
  const std::vector<std::string> ids{"tap",  "go",    "songstart", "talkmixes", "mutefx", "mute",
                                     "solo", "mgrp",  "dcamute",   "fxtap",     "scene",  "page",
                                     "talk", "fader", "pan",       "fxmix",     "off"};
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(a[i].ID, ids[i]);
  // Each action belongs to one of three sets of controls: knob only, all three, or button and
  // footswitch. A new knob action must be named here, or it falls to the last branch and fails.
  for (const Action& x : a) {
    if (x.ID == "fader" || x.ID == "pan" || x.ID == "fxmix") {
      EXPECT_EQ(x.Kinds, std::vector<std::string>{"knob"}) << x.ID;
    } else if (x.ID == "off") {
      EXPECT_EQ(x.Kinds, (std::vector<std::string>{"button", "knob", "footswitch"}));
      EXPECT_EQ(x.Status, "");
    } else {
      EXPECT_EQ(x.Kinds, (std::vector<std::string>{"button", "footswitch"})) << x.ID;
    }
  }
  EXPECT_EQ(a[0].Status, "partly");
  EXPECT_EQ(a[0].Fallback, "taps the main delay only");
  EXPECT_EQ(a[1].Status, "needs");
  EXPECT_EQ(a[2].Fallback, "does nothing without Tovanel");
  EXPECT_EQ(a[3].Status, "own");
  EXPECT_EQ(a[3].Group, "tovanel");
  EXPECT_TRUE(a[3].Help.ends_with("Works on its own."));
  EXPECT_EQ(a[4].Fallback, "mutes the first one only");
  // The conversion runs to_json, so this checks the written form: params present as null, fallback
  // absent.
  base::Json off = a[16];
  EXPECT_TRUE(off["params"].is_null());
  EXPECT_FALSE(off.contains("fallback"));
  base::Json tap = a[0];
  EXPECT_EQ(tap["params"], base::Json::array({"tapfx"}));
}

TEST(Actions, EditionWords) {
  struct Case {
    const char* edition;
    const char* go;
    const char* start;
    const char* cue;
  };
  // The last three editions share one set of words; "events" and "theater" are not matched by name
  // and get the same text as "".
  for (const Case& c : std::vector<Case>{{"standard", "GO: the next song", "Song start", "next song"},
                                         {"church", "GO: the next cue", "Song start", "next cue"},
                                         {"events", "GO: the next cue", "Cue start", "next cue"},
                                         {"theater", "GO: the next cue", "Cue start", "next cue"},
                                         {"", "GO: the next cue", "Cue start", "next cue"}}) {
    const Words w = WordsFor(c.edition);
    EXPECT_EQ(FindAction(w, "go")->Name, c.go) << c.edition;
    EXPECT_EQ(FindAction(w, "songstart")->Name, c.start) << c.edition;
    EXPECT_EQ(FindAction(w, "go")->Help, w.GoHelp);
    EXPECT_EQ(w.Cue, c.cue);
  }
  EXPECT_FALSE(FindAction(WordsFor(""), "TAP"));
  base::Json w = WordsFor("church");
  // Comparing the whole text also pins the key order, which follows to_json and is not
  // alphabetical.
  EXPECT_EQ(w.dump(),
            R"({"GoName":"GO: the next cue","GoHelp":"Runs the next cue of the service, like GO on the bar.","StartName":"Song start","StartHelp":"Runs the next cue like GO, and its tempo goes to the delays that follow the tap.","Cue":"next cue"})");
}

TEST(Screens, Names) {
  EXPECT_EQ(Screens().size(), 16u);
  EXPECT_EQ(pageName("2TRK"), "Two-track player");
  // Ids are matched by case, so "fx" isn't the Effects screen and comes back as given.
  EXPECT_EQ(pageName("fx"), "fx");
  EXPECT_EQ(pageName(""), "");
}

// A decoding failure is recorded as a test failure, and an empty Request is returned so that the
// caller can carry on.
Request parse(std::string_view json) {
  auto r = base::DecodeJSON<Request>(json);
  EXPECT_TRUE(r) << (r ? "" : r.error().Message());
  return r ? *r : Request{};
}

TEST(Request, Readers) {
  // The values pair up to show that the text decides: "t" is a string and "n" a number, yet both
  // read as 3. "over" and "overn" are past 64 bits, one as text and one as a number.
  const Request r = parse(R"({"slot":"/$ctl/user/1/1/bu","action":"mgrp","params":{
      "n":3, "t":" 3 ", "f":3.5, "big":1000000, "tiny":0.00001, "b":true, "nul":null, "obj":{}, "lst":[1],
      "over":"99999999999999999999", "overn":1e30, "neg":"-2", "frac":"3.0", "empty":""}})");
  struct Case {
    const char* name;
    std::string str;
    std::optional<int64_t> num;
  };
  // str() must give the text even where num() gives nothing. "big" is a whole number, but its text
  // has an exponent, so num() refuses it. "empty" and "absent" look the same through both readers.
  for (const Case& c : std::vector<Case>{{"n", "3", 3},
                                         {"t", "3", 3},
                                         {"f", "3.5", std::nullopt},
                                         {"big", "1e+06", std::nullopt},
                                         {"tiny", "1e-05", std::nullopt},
                                         {"b", "true", std::nullopt},
                                         {"over", "99999999999999999999", std::nullopt},
                                         {"overn", "1e+30", std::nullopt},
                                         {"neg", "-2", -2},
                                         {"frac", "3.0", std::nullopt},
                                         {"empty", "", std::nullopt},
                                         {"absent", "", std::nullopt}}) {
    EXPECT_EQ(r.str(c.name), c.str) << c.name;
    EXPECT_EQ(r.num(c.name), c.num) << c.name;
  }
  // These have no usable text. str() gives a placeholder for them, and this checks that the number
  // and strip readers both refuse it.
  for (const char* odd : {"nul", "obj", "lst"}) {
    EXPECT_FALSE(r.num(odd)) << odd;
    EXPECT_FALSE(stripIndex(r.str(odd))) << odd;
  }
}

TEST(Request, Lists) {
  // "json" mixes kinds on purpose: list() keeps all four elements as text, and intList() then
  // drops "x" and 1.5.
  Request r = parse(R"({"slot":"s","action":"talkmixes","params":{
      "text":"1, 2,,3", "json":[2, "x", 1.5, "4"], "one":3, "huge":["99999999999999999999", " 7 ", ""]}})");
  EXPECT_EQ(r.intList("text"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(r.list("json"), (std::vector<std::string>{"2", "x", "1.5", "4"}));
  EXPECT_EQ(r.intList("json"), (std::vector<int64_t>{2, 4}));
  // A lone number isn't taken as a list of one.
  EXPECT_TRUE(r.intList("one").empty());
  EXPECT_EQ(r.intList("huge"), (std::vector<int64_t>{7})) << "past 64 bits counts as nothing";
  EXPECT_EQ(r.list("huge").size(), 3u) << "JSON list elements stay, empty ones too";
  // Truncation goes toward zero, so -1.5 gives "-1" and not "-2"; 1e300 doesn't fit in 64 bits and
  // is left out.
  r.Params["floats"] = ParamValue::Of(std::vector<double>{2.9, -1.5, 1e300});
  EXPECT_EQ(r.list("floats"), (std::vector<std::string>{"2", "-1"}));
  r.Params["texts"] = ParamValue::Of(std::vector<std::string>{" 5", "5", "x"});
  // The blank before the first 5 is trimmed when it is parsed, and the duplicate stays.
  EXPECT_EQ(r.intList("texts"), (std::vector<int64_t>{5, 5}));
  // A list where the named values belong fails the whole request.
  EXPECT_FALSE(base::DecodeJSON<Request>(R"({"slot":"s","params":[1]})"));
}

TEST(Strips, Indexes) {
  struct Case {
    const char* path;
    int want;  // 0: refused
  };
  // Covers the first or last strip of each family and the values just outside: "mtx/8" is 69 - 1 +
  // 8 = 76, while "ch/41" is refused, not carried on into aux. "ch/01" shows that a leading zero
  // is accepted, and "CH/1" that case matters.
  for (const Case& c : std::vector<Case>{{"ch/1", 1},   {"/ch/1", 1},  {"ch/01", 1},  {"mtx/8", 76}, {"aux/1", 41},
                                         {"bus/16", 64}, {"main/1", 65}, {"ch/41", 0}, {"bus/0", 0}, {"bus/-1", 0},
                                         {"dca/1", 0},  {"ch", 0},     {"ch/1/2", 0}, {"", 0},      {"CH/1", 0},
                                         {"ch/99999999999999999999", 0}}) {
    auto got = stripIndex(c.path);
    if (c.want == 0) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().Message(), "pick a channel, bus or main");
    } else {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.want) << c.path;
    }
  }
  struct Back {
    int64_t index;
    const char* path;
  };
  // The way back. 76 is the last strip, so 77 gives an empty path, as do zero and negative
  // numbers.
  for (const Back& b : std::vector<Back>{{0, ""}, {-3, ""}, {77, ""}, {1, "/ch/1"}, {48, "/aux/8"}, {65, "/main/1"},
                                         {64, "/bus/16"}, {76, "/mtx/8"}}) {
    EXPECT_EQ(stripOf(b.index), b.path) << b.index;
  }
  EXPECT_EQ(busMuteOf("/bus/4/mute"), 4);
  EXPECT_FALSE(busMuteOf("/bus/x/mute"));
  EXPECT_FALSE(busMuteOf("/bus/4/fdr"));
  // It starts and ends like a bus mute but has no number between, so only the length test catches
  // it.
  EXPECT_FALSE(busMuteOf("/bus/mute"));
}

TEST(Writes, SlotWritesAndNames) {
  auto w = slotWrites("/$ctl/user/1/2/bu", "MUTE", "Mute Channel 3 with a long name", {{"ch", int32_t{3}}});
  // One write each for the mode, the single pair and the name, in that order. The assert guards
  // the indexes below.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].Path, "/$ctl/user/1/2/bu/mode");
  EXPECT_EQ(std::get<std::string>(w[0].Value), "MUTE");
  EXPECT_EQ(w[1].Path, "/$ctl/user/1/2/bu/ch");
  EXPECT_EQ(w[2].Path, "/$ctl/user/1/2/bu/name");
  // Cut at 16 characters, which here falls just after the "w" of "with".
  EXPECT_EQ(std::get<std::string>(w[2].Value), "Mute Channel 3 w");
  auto off = slotWrites("/s", "OFF", "", {});
  // OFF writes the empty name too, to clear the label; MUTE with no name, below, writes the mode
  // alone.
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(std::get<std::string>(off[1].Value), "");
  EXPECT_EQ(slotWrites("/s", "MUTE", "", {}).size(), 1u);
  // The "d" is a literal of its own because it is also a hex digit: joined on, it would be read as
  // part of the \xa9 escape. The backslash, the tab and both bytes of "é" are dropped.
  EXPECT_EQ(consoleName("a\\b\tc\xc3\xa9" "d"), "abcd");
  EXPECT_EQ(consoleName("12345678901234567890"), "1234567890123456");
  // Both fives stay, so this sorts without removing duplicates.
  EXPECT_EQ(sortedInts({5, 2, 5, 1}), (std::vector<int>{1, 2, 5, 5}));
}

}  // namespace
}  // namespace tovanel::buttons
