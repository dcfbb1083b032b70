#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "internal/band/file.h"

namespace tovanel::band {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A good file's start: a name and a 6 x 4 m stage.
constexpr std::string_view kGood = "band: X\nstage: {width_m: 6, depth_m: 4}\n";

std::string Problems(std::string_view yaml) {
  Parsed p = Parse(yaml);
  if (!p.file) return "no file: " + p.err.Message();
  return p.err.Message();
}

TEST(Validate, EachCheckInItsWords) {
  struct Case {
    std::string_view name;
    std::string body;  // after kGood, unless full
    std::string want;  // the problems, one a line; empty for none
    bool full = false;
  };
  const Case cases[] = {
      {"two problems in order", "stage: {width_m: 0, depth_m: 4}\n",
       "band: a name is required\nstage: width_m and depth_m are required", true},
      {"blanks are a name", "band: \" \"\nstage: {width_m: 6, depth_m: 4}\n", "", true},
      {"plot id", "plot_id: abcdefghijklmnopqrs1\n",
       "plot_id: 20 letters a\u2013z and digits 2\u20137 (leave it out and Tovanel makes one)"},
      {"plot id good", "plot_id: abcdefghijklmnopqr27\n", ""},
      {"channel register", "musicians:\n  - {name: Ana, sources: [{name: a, channel: 5}, {name: b, channel: 5}, "
                           "{name: c, channel: 5}]}\n",
       "Ana / b: channel 5 is also used by Ana / a\nAna / c: channel 5 is also used by Ana / b"},
      {"playback after a musician",
       "musicians:\n  - {name: Ana, sources: [{name: Vox, channel: 5}]}\nplayback:\n  sources: [{name: Click, "
       "channel: 5}]\n",
       "playback / Click: channel 5 is also used by Ana / Vox"},
      {"within a centimetre", "musicians:\n  - {name: Ana, position: {x_m: 3.005, y_m: 4.005}}\n", ""},
      {"off stage", "musicians:\n  - {name: Ana, position: {x_m: 3.02, y_m: 1}}\n",
       "Ana: position (3.0, 1.0) is off the 6.0 x 4.0 m stage"},
      {"assumed places too", "musicians:\n  - {name: Ana, position: {x_m: 0, y_m: -0.5, assumed: true}}\n",
       "Ana: position (0.0, -0.5) is off the 6.0 x 4.0 m stage"},
      {"no width, no places", "stage: {width_m: 0, depth_m: 4}\nmusicians:\n  - {name: Ana, position: {x_m: 100}}\n",
       "band: a name is required\nstage: width_m and depth_m are required", true},
      {"musician name", "musicians:\n  - {name: \"\"}\n", "musicians: every musician needs a name"},
      {"colour is exact", "musicians:\n  - {name: Ana, color: Orange}\n",
       "Ana: color \"Orange\" should be one of orange, sky, green, yellow, blue, vermilion, pink, white"},
      {"console colour", "musicians:\n  - {name: Ana, sources: [{name: Vox, console_color: {color: 19}}, {name: Gtr, "
                         "console_color: {color: 0}}, {name: Key, console_color: {color: 18}}]}\n",
       "Ana / Vox: the console color should be 1 to 18, not 19\nAna / Gtr: the console color should be 1 to 18, not 0"},
      {"settings", "musicians:\n  - name: Ana\n    sources:\n      - name: Vox\n        settings:\n"
                   "          - {set: dyn/ratio, to: 3}\n          - {set: eq/1g, to: 12345678901234567}\n"
                   "          - {set: eq/on, to: \"12345678901234567\"}\n          - {set: eq/1f, to: [1]}\n"
                   "          - {set: Dyn/ratio, to: 3}\n          - {set: dyn/thr}\n          - {set: a/b, to: "
                   "\"say \\\"hi\\\"\"}\n          - {set: a/c_d, to: \"\"}\n",
       "Ana / Vox / eq/on: \"12345678901234567\" isn't a value the console takes\n"
       "Ana / Vox / eq/1f: set it to a number or a word\n"
       "Ana / Vox: \"Dyn/ratio\" isn't a console setting (like dyn/ratio or eq/1g)\n"
       "Ana / Vox / dyn/thr: set it to a number or a word\n"
       "Ana / Vox / a/b: \"say \\\"hi\\\"\" isn't a value the console takes\n"
       "Ana / Vox / a/c_d: \"\" isn't a value the console takes"},
      {"sources before name and place",
       "musicians:\n  - {name: \"\", position: {x_m: 9}, sources: [{name: V, port: A3, settings: [{set: X}]}]}\n",
       " / V: \"X\" isn't a console setting (like dyn/ratio or eq/1g)\nmusicians: every musician needs a name\n"
       ": position (9.0, 0.0) is off the 6.0 x 4.0 m stage\n / V: port \"A3\" should look like LCL.8 or A.3-4"},
      {"sockets", "musicians:\n  - {name: Ana, sources: [{name: a, port: LCL.8}, {name: b, port: A.3-4}, {name: c, "
                  "port: \"$X.1\"}, {name: d, port: lcl.8}, {name: e, port: \"A.3-\"}, {name: f, port: \"A.\\u0663\"}]}\n",
       "Ana / d: port \"lcl.8\" should look like LCL.8 or A.3-4\nAna / e: port \"A.3-\" should look like LCL.8 or "
       "A.3-4\nAna / f: port \"A.\u0663\" should look like LCL.8 or A.3-4"},
      {"venue mics", "venue:\n  room_mic: {use: \"\", source: {name: Room, port: lcl.8, channel: 7}}\n"
                     "  talkback: {switch: x, source: {name: TB, channel: 7, settings: [{set: X}]}}\n"
                     "  md_mic: {position: {x_m: 50}, source: {name: MD, console_color: {color: 40}}}\n",
       "venue / Room: port \"lcl.8\" should look like LCL.8 or A.3-4\nvenue / TB: channel 7 is also used by venue / "
       "Room\nvenue: the room mic's use is ringout or rta, not \"\"\nvenue: talkback's switch is mic or console, not "
       "\"x\""},
      {"venue mics fine", "venue:\n  room_mic: {use: rta}\n  talkback: {switch: console}\n", ""},
      {"equipment places", "equipment:\n  - {name: Wedge, position: {x_m: -9}}\n",
       "Wedge: position (-9.0, 0.0) is off the 6.0 x 4.0 m stage"},
      {"bus names", "mix:\n  buses:\n    - {name: Drums, purpose: group, sources: [kick], house: true}\n"
                    "    - {name: drums, purpose: bogus, sources: [], settings: [{set: BAD, to: 1}], fx: {slot: 0}}\n"
                    "    - {name: \" \", purpose: group, sources: [x], settings: [{set: X}]}\n"
                    "    - {name: Keys, purpose: parallel}\n    - {name: IEM, purpose: iem-only, sources: [x], house: "
                    "true}\n    - {name: Verb, purpose: verb, sources: [x]}\n",
       "mix.buses: two buses are called drums\nmix.buses: every bus needs a name\nmix.buses / Keys: which sources "
       "feed it?\nmix.buses / IEM: an in-ears-only bus can't feed the house\nmix.buses / Verb: purpose is group, "
       "parallel, fx or iem-only, not \"verb\"\nmix.buses / drums: \"BAD\" isn't a console setting (like dyn/ratio or "
       "eq/1g)\nmix.buses / drums / fx: a model, a slot of 1\u201316 (or none), inserted pre or post\nmix.buses /  : "
       "\"X\" isn't a console setting (like dyn/ratio or eq/1g)"},
      {"effects", "mix:\n  buses:\n    - {name: A, purpose: fx, sources: [x], fx: {model: HALL}}\n"
                  "    - {name: B, purpose: fx, sources: [x], fx: {model: HALL, slot: 16, insert: pre}}\n"
                  "    - {name: C, purpose: fx, sources: [x], fx: {model: HALL, slot: 17}}\n"
                  "    - {name: D, purpose: fx, sources: [x], fx: {model: HALL, slot: -1}}\n"
                  "    - {name: E, purpose: fx, sources: [x], fx: {model: HALL, insert: mid, settings: [{set: t}]}}\n",
       "mix.buses / C / fx: a model, a slot of 1\u201316 (or none), inserted pre or post\nmix.buses / D / fx: a model, "
       "a slot of 1\u201316 (or none), inserted pre or post\nmix.buses / E / fx / t: set it to a number or a word\n"
       "mix.buses / E / fx: a model, a slot of 1\u201316 (or none), inserted pre or post"},
      {"boost half a dB", "mix:\n  boost: {bus: BOOST, db: 0.5}\n", ""},
      {"boost default", "mix:\n  boost: {bus: BOOST}\n", ""},
      {"boost too high", "mix:\n  boost: {bus: BOOST, db: 7}\n", "mix.boost: a bus, and a lift of 1 to 6 dB (not 7)"},
      {"boost below", "mix:\n  boost: {bus: BOOST, db: -1}\n", "mix.boost: a bus, and a lift of 1 to 6 dB (not -1)"},
      {"boost without bus", "mix:\n  boost: {db: 2.5}\n", "mix.boost: a bus, and a lift of 1 to 6 dB (not 2.5)"},
      {"port in any case", "stage_boxes:\n  - {port: \" a \", model: SD16}\n", ""},
      {"fourth box overflows", "stage_boxes:\n  - {port: A, model: SD16}\n  - {port: A, model: SD16}\n"
                               "  - {port: A, model: SD16}\n  - {port: A, model: SD16}\n",
       "AES50 A carries 48 inputs; A1, A2, A3 and A4 need 64. Move a box to another port, or remove one."},
      {"first alone", "stage_boxes:\n  - {port: A, model: SD16, first: 5}\n",
       "stage boxes: A1: the channels it carries are within 1\u201348 on AES50 A"},
      {"range past 48", "stage_boxes:\n  - {port: C, model: SD16, first: 40, last: 49}\n",
       "stage boxes: C1: the channels it carries are within 1\u201348 on AES50 C"},
      {"same place", "stage_boxes:\n  - {port: B, chain: 1, model: SD8, first: 1, last: 8}\n"
                     "  - {port: B, chain: 1, model: SD8, first: 1, last: 8}\n",
       "stage boxes: two boxes are box 1 on AES50 B"},
      {"overlap", "stage_boxes:\n  - {port: A, model: SD16, first: 1, last: 16}\n"
                  "  - {port: A, model: SD16, first: 10, last: 20}\n",
       "stage boxes: A1 and A2 both carry AES50 A 10\u201316"},
      {"port D", "stage_boxes:\n  - {port: d, model: SD16, chain: -4, first: 99}\n",
       "stage boxes: port \"D\" should be A, B or C"},
      {"place below 1", "stage_boxes:\n  - {name: Left, port: A, chain: -1, model: SD16, first: 60, last: 2}\n",
       "stage boxes: Left: its place on AES50 A is 1 (cabled to the console) or more"},
      {"model and cable", "stage_boxes:\n  - {port: A, model: \"\", cable_m: 100}\n  - {port: B, model: X, cable_m: "
                          "100.4}\n  - {port: C, model: S16, cable_m: 100.5}\n",
       "stage boxes: A1 needs a model\nstage boxes: B1: 100 m is longer than AES50 runs over Cat5e (100 m)\nstage "
       "boxes: C1: 100 m is longer than AES50 runs over Cat5e (100 m)"},
      {"gap then boxes", "stage_boxes:\n  - {port: A, chain: 3, model: SD16}\n",
       "AES50 A has A3 as box 3 but no box 2: boxes chain one after another. Make A3 box 1, or add the box that goes "
       "before it."},
      {"tech", "tech: {name: \"\", hears: \"\", outputs: [LCL.1, aux.7]}\n",
       "tech: a name is required\ntech: hears should be mix or main, not \"\"\ntech: output \"aux.7\" should look like "
       "LCL.1 or AUX.7"},
      {"tech fine", "tech: {name: Sam, hears: main, outputs: [AUX.7]}\n", ""},
      {"front of house and power plan carried", "front_of_house: {runs: Venue, split: {channels: 99}}\n"
                                                "power_plan: {circuits: [{id: c1, breaker: -3}]}\n",
       ""},
  };
  for (const auto& c : cases) {
    std::string yaml = c.full ? c.body : std::string(kGood) + c.body;
    EXPECT_EQ(Problems(yaml), c.want) << c.name;
  }
}

TEST(Validate, EveryProblemStaysReachableOnItsOwn) {
  Parsed p = Parse("stage: {width_m: 0}\nmusicians: [{name: Ana, color: red}]\n");
  ASSERT_TRUE(p.file);
  std::vector<base::Error> each = base::Unwrap(p.err);
  ASSERT_EQ(each.size(), 3u);
  EXPECT_EQ(each[0].Message(), "band: a name is required");
  EXPECT_EQ(each[1].Message(), "stage: width_m and depth_m are required");
  EXPECT_EQ(each[2].Message().rfind("Ana: color \"red\"", 0), 0u);
  EXPECT_EQ(p.file->Validate().Message(), p.err.Message());
}

TEST(Validate, WholeNumbersAtTheirLimitsSaturate) {
  // Chain fills, channel packing and totals from a file whose numbers sit at
  // the top of the 64-bit range: no overflow (the sanitizer build aborts on
  // one), just sentences.
  const std::string yaml = std::string(kGood) +
                           "stage_boxes:\n"
                           "  - {port: A, chain: 9223372036854775807, model: SD16}\n"
                           "  - {port: A, model: SD16}\n"
                           "  - {port: B, model: SD16, first: 1, last: 9223372036854775807}\n"
                           "  - {port: B, chain: 2, model: SD16}\n"
                           "  - {port: C, chain: -9223372036854775808, model: SD16}\n"
                           "musicians:\n"
                           "  - name: Ana\n"
                           "    power: [{outlets: 9223372036854775807, assumed: true}, {outlets: 9223372036854775807, "
                           "assumed: true}]\n"
                           "    sources: [{name: Vox, channel: 9223372036854775807}, {name: Gtr, channel: "
                           "9223372036854775807}]\n";
  Parsed p = Parse(yaml);
  ASSERT_TRUE(p.file) << p.err.Message();
  std::vector<StageBox> boxes = p.file->Boxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].Chain, kMax);
  EXPECT_EQ(boxes[1].Chain, kMax);  // the highest place plus one, held at the top
  EXPECT_EQ(boxes[3].First, kMax);  // packed after a box ending at the top
  EXPECT_EQ(boxes[3].Last, 48);
  EXPECT_EQ(p.err.Message(),
            "Ana / Gtr: channel 9223372036854775807 is also used by Ana / Vox\n"
            "AES50 A has A9223372036854775807 as box 9223372036854775807 but no box 9223372036854775806: boxes chain "
            "one after another. Make A9223372036854775807 box 1, or add the box that goes before it.\n"
            "stage boxes: two boxes are box 9223372036854775807 on AES50 A\n"
            "stage boxes: B1: the channels it carries are within 1\u201348 on AES50 B\n"
            "stage boxes: B2: the channels it carries are within 1\u201348 on AES50 B\n"
            "stage boxes: B1 and B2 both carry AES50 B 9223372036854775807\u201348\n"
            "stage boxes: C-9223372036854775808: its place on AES50 C is 1 (cabled to the console) or more");
  EXPECT_EQ(p.file->Outlets(), (OutletCount{kMax, kMax}));

  File low;
  low.Musicians.push_back({.Name = "A", .Power = {{.Outlets = std::numeric_limits<int64_t>::min()}, {.Outlets = -1}}});
  EXPECT_EQ(low.Outlets().Total, std::numeric_limits<int64_t>::min());
}

TEST(Outlets, CountsMusiciansPlaybackAndEquipmentButNotTheVenuesDrops) {
  File f;
  f.Musicians.push_back({.Name = "Ana", .Power = {{.Outlets = 2, .Assumed = true}}});
  f.Playback = Playback{.Power = {{.Outlets = 1}}};
  EXPECT_EQ(f.Outlets(), (OutletCount{3, 2}));
  f.Equipment.push_back({.Name = "Amp", .Power = {{.Outlets = 4, .Assumed = true}}});
  f.FrontOfHouse = FrontOfHouse{.Needs = VenueNeeds{.Power = {{.Count = 6}}}};
  EXPECT_EQ(f.Outlets(), (OutletCount{7, 6}));
}

TEST(CheckSettings, NumbersWordsAndSwitches) {
  std::vector<Setting> s = {
      {.Set = "dyn/ratio", .To = AnyValue(base::Json(3))},
      {.Set = "dyn/on", .To = AnyValue(base::Json(false))},
      {.Set = "eq/1g", .To = AnyValue(base::Json(-1.5))},
      {.Set = "eq/mdl", .To = AnyValue(base::Json("1234567890123456"))},
      {.Set = "eq/mdl", .To = AnyValue(base::Json("line\nbreak"))},
      {.Set = "x", .To = AnyValue(base::Json::object({{"a", 1}}))},
  };
  std::vector<base::Error> got = CheckSettings("L", s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Message(), "L / eq/mdl: \"line\\nbreak\" isn't a value the console takes");
  EXPECT_EQ(got[1].Message(), "L / x: set it to a number or a word");
}

}  // namespace
}  // namespace tovanel::band
