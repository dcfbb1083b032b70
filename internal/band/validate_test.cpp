/*
 * These tests feed small YAML band files to Parse and compare the resulting problem text,
 * character by character, with what a user should read. Most cases sit in tables: a row holds YAML
 * and the expected sentences, and a helper puts a valid opening in front so that just the row's
 * own mistakes show up. Since whole messages are compared, the order, number and wording of the
 * sentences are all pinned. The later tests skip the text and call File, FrontOfHouse and
 * CheckSettings directly, for source lookup, defaults, outlet totals and arithmetic at the ends of
 * the 64-bit range.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "internal/band/file.h"

namespace tovanel::band {
namespace {

// The ceiling that sums are held at: the saturation test expects kMax plus anything positive to
// stay kMax rather than wrap to a negative number.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A good file's start: a name and a 6 x 4 m stage.
constexpr std::string_view kGood = "band: X\nstage: {width_m: 6, depth_m: 4}\n";

// Turns one YAML text into the string the tables compare. Parse can hand back a file and an error
// together, because a file that reads well but breaks rules is still returned with its problems. A
// file with no problems gives an empty string, which is why an empty want means "passes".
std::string Problems(std::string_view yaml) {
  Parsed p = Parse(yaml);
  // The prefix keeps a row with unreadable YAML from matching by accident: no expected text in the
  // tables starts with "no file", so such a row fails and shows the parser's message.
  if (!p.file) return "no file: " + p.err.Message();
  return p.err.Message();
}

// Row order inside a message matters as much as the words. For a musician, the setting problems of
// the sources come first, then the missing name, then the position, and the port form comes in a
// later pass, as "sources before name and place" shows. Moving a check in the validator therefore
// breaks rows here even when every sentence is still produced.
TEST(Validate, EachCheckInItsWords) {
  // A plain aggregate, so rows can stop after want and take full as false. A row sets full when it
  // needs its own band or stage, since putting kGood in front would give the document those
  // top-level keys twice.
  struct Case {
    std::string_view name;
    std::string body;  // after kGood, unless full
    std::string want;  // the problems, one a line; empty for none
    bool full = false;
  };
  // Positions put x = 0 at the middle of the stage and y = 0 at one edge, with a centimetre of
  // slack. On the 6 x 4 m stage x may reach 3.0, so 3.005 passes and 3.02 fails, though the
  // sentence rounds it to 3.0. Without a usable width places aren't checked at all, so x = 100
  // goes unreported there. The channel register remembers the latest holder: with a, b and c all
  // on channel 5, b is reported against a, and c against b, not a.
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
       "stage boxes: A1 needs a model\nstage boxes: B1: 100.4 m is longer than AES50 runs over Cat5e (100 m)\nstage "
       "boxes: C1: 100.5 m is longer than AES50 runs over Cat5e (100 m)"},
      {"gap then boxes", "stage_boxes:\n  - {port: A, chain: 3, model: SD16}\n",
       "AES50 A has A3 as box 3 but no box 2: boxes chain one after another. Make A3 box 1, or add the box that goes "
       "before it."},
      {"tech", "tech: {name: \"\", hears: \"\", outputs: [LCL.1, aux.7]}\n",
       "tech: a name is required\ntech: hears should be mix or main, not \"\"\ntech: output \"aux.7\" should look like "
       "LCL.1 or AUX.7"},
      {"tech fine", "tech: {name: Sam, hears: main, outputs: [AUX.7]}\n", ""},
      // Numbers that are not numbers, or are past any stage or console.
      {"stage not a number", "band: X\nstage: {width_m: .nan, depth_m: 4}\n", "stage: width_m and depth_m are required",
       true},
      {"stage endless", "band: X\nstage: {width_m: .inf, depth_m: 4}\nmusicians:\n  - {name: Ana}\n",
       "stage: width_m and depth_m are at most 500 m, not +Inf x 4", true},
      {"stage absurd", "band: X\nstage: {width_m: 8, depth_m: 1e308}\n",
       "stage: width_m and depth_m are at most 500 m, not 8 x 1e+308", true},
      {"stage largest", "band: X\nstage: {width_m: 500, depth_m: 500}\n", "", true},
      {"places not numbers", "musicians:\n  - {name: Ana, position: {x_m: .nan, y_m: 1}}\n"
                             "  - {name: Bo, position: {x_m: 0, y_m: -.inf}}\n"
                             "  - {name: Cy, position: {x_m: 1e308, y_m: 1}}\n",
       "Ana: position (NaN, 1.0) is off the 6.0 x 4.0 m stage\nBo: position (0.0, -Inf) is off the 6.0 x 4.0 m "
       "stage\nCy: position (1e+308, 1.0) is off the 6.0 x 4.0 m stage"},
      {"facing", "musicians:\n  - {name: Ana, position: {facing: .nan}}\n  - {name: Bo, position: {facing: 400}}\n"
                 "  - {name: Cy, position: {facing: -360}}\nequipment:\n  - {name: Amp, position: {facing: .inf}}\n",
       "Ana: facing is an angle from -360 to 360 degrees, not NaN\nBo: facing is an angle from -360 to 360 degrees, not "
       "400\nAmp: facing is an angle from -360 to 360 degrees, not +Inf"},
      {"levels", "musicians:\n  - {name: Ana, sources: [{name: Vox, preamp_db: 1e308, iem_db: .nan}, {name: Gtr, "
                 "preamp_db: 45.5, iem_db: -150}]}\nmix:\n  buses:\n    - {name: Band, purpose: group, sources: [x], "
                 "send_db: -.inf, fader_db: 151}\n  boost: {bus: BOOST, db: .nan}\n",
       "Ana / Vox: preamp_db is a level from -150 to 150 dB, not 1e+308\nAna / Vox: iem_db is a level from -150 to 150 "
       "dB, not NaN\nmix.buses / Band: send_db is a level from -150 to 150 dB, not -Inf\nmix.buses / Band: fader_db "
       "is a level from -150 to 150 dB, not 151\nmix.boost: a bus, and a lift of 1 to 6 dB (not NaN)"},
      {"cable not a length", "stage_boxes:\n  - {port: A, model: SD16, cable_m: .nan}\n"
                             "  - {port: B, model: SD16, cable_m: -3}\n  - {port: C, model: SD16, cable_m: .inf}\n",
       "stage boxes: A1: cable_m is a length in metres, not NaN\nstage boxes: B1: cable_m is a length in metres, not "
       "-3\nstage boxes: C1: +Inf m is longer than AES50 runs over Cat5e (100 m)"},
      {"front of house after the boxes, power plan carried",
       "front_of_house: {runs: Venue, split: {channels: 99}}\npower_plan: {circuits: [{id: c1, breaker: -3}]}\n"
       "tech: {name: \"\", hears: main}\n",
       "front_of_house: runs is venue, band or venue-pa, not \"Venue\"\nfront_of_house: a split snake has 1 to 64 "
       "channels\ntech: a name is required"},
  };
  // Two groups of rows follow less visible rules. The first pass over buses gives at most one
  // sentence a bus, so the second "drums" is reported as a duplicate and not for its bogus
  // purpose; settings and fx follow in a second pass. Stage boxes are summed by port: four SD16
  // boxes of 16 inputs need 64, more than the 48 that AES50 carries. Two ranges on one port clash
  // from the larger first to the smaller last, so 1 to 16 and 10 to 20 share 10 to 16.
  for (const auto& c : cases) {
    // kGood ends in a newline, so the body must start with a top-level key at column one. The
    // std::string conversion is needed because the plus here joins strings, and kGood is only a
    // view.
    std::string yaml = c.full ? c.body : std::string(kGood) + c.body;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    EXPECT_EQ(Problems(yaml), c.want) << c.name;
  }
}

// Front-of-house sections against one line-up: Drums has Kick and Snare,
// Keys has Piano and Snare too (so a bare Snare names two), Ana has the
// name Straße, playback has Click, and the venue's room mic is Room.
constexpr std::string_view kLineUp =
    "band: X\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
    "  - {name: Drums, sources: [{name: Kick}, {name: Snare}]}\n"
    "  - {name: Keys, sources: [{name: Piano}, {name: Snare}, {name: a/b}]}\n"
    "  - {name: ΣΟΦΙΑ, sources: [{name: Flute}]}\n"
    "playback: {sources: [{name: Click}]}\n"
    "venue: {room_mic: {use: rta, source: {name: Room}}}\n";

// Places the section under front_of_house:, after the shared line-up. Rows must indent their text
// by two spaces, or their keys would land at the top level of the document instead of inside the
// section.
std::string FrontOfHouseProblems(std::string_view section) {
  return Problems(std::string(kLineUp) + "front_of_house:\n" + std::string(section));
}

// Feeds are checked one at a time, and one feed can give several sentences in a fixed order:
// level, side, tap, then what its kind needs, then its socket. The main outputs come after the
// feeds and share their socket register, so a main can be told that a feed already holds its
// socket.
TEST(FrontOfHouse, EachSentenceInItsOrder) {
  // Views are enough for all three fields because the rows are string literals, which live as long
  // as the program.
  struct Case {
    std::string_view name;
    std::string_view section;  // below front_of_house:
    std::string_view want;
  };
  // Values that fail their own check stay out of the registers: channel 0 twice gives two range
  // sentences and no "used twice", and so does a malformed socket such as A.1-2. Split channels
  // are checked against the snake's size only when there is a snake, so 30 passes without one but
  // still can't be used twice. Leaving split_ch out never clashes. Stem names are trimmed and
  // lower-cased, while a feed's reference is only lower-cased: " Bass " is stored as "bass", so
  // "Bass" finds it and " BASS " doesn't.
  const Case cases[] = {
      {"a passing section",
       "  runs: venue\n  split: {name: Split snake, channels: 24}\n"
       "  stems: [{name: Drums, sources: [Kick, Drums/Snare]}]\n"
       "  feeds:\n"
       "    - {ch: 1, kind: split, source: Kick, split_ch: 1, level: mic}\n"
       "    - {ch: 2, kind: direct, source: keys/Piano, tap: processed, port: LCL.1}\n"
       "    - {ch: 3, kind: stem, stem: drums, port: LCL.2}\n"
       "    - {ch: 4, kind: mix, side: left, port: LCL.3}\n"
       "  mains: [{role: left, port: LCL.7}]\n  mix: {from: main}\n"
       "  needs: {power: [{count: 2, amps: 16}], inputs: [{what: Audience mic, port: LCL.8, level: line}]}\n",
       ""},
      {"empty section", "  {}\n", ""},
      {"runs as written", "  runs: Venue\n", "front_of_house: runs is venue, band or venue-pa, not \"Venue\""},
      {"runs band and venue-pa", "  runs: venue-pa\n", ""},
      {"split too small", "  split: {channels: 0}\n", "front_of_house: a split snake has 1 to 64 channels"},
      {"split too big", "  split: {channels: 65}\n", "front_of_house: a split snake has 1 to 64 channels"},
      {"split edges", "  split: {channels: 64}\n", ""},
      {"stems",
       "  stems: [{name: Drums}, {name: \" drums \"}, {name: \"  \"}, {name: x, sources: [Snare, Room, "
       "drums/Kick, \"/Kick\", Keys/a/b, Playback/Click, playback/Click, Click, σοφια/Flute]}]\n",
       "front_of_house: two stems are called  drums \nfront_of_house: every stem needs a name\n"
       "front_of_house: stem x: there's no source \"Snare\"\nfront_of_house: stem x: there's no source \"Room\""},
      {"channel range twice, no used-twice",
       "  feeds: [{ch: 0, kind: mix}, {ch: 0, kind: mix}, {ch: 129, kind: mix}]\n",
       "front_of_house: venue channel 0: venue channels are 1 to 128\n"
       "front_of_house: venue channel 0: venue channels are 1 to 128\n"
       "front_of_house: venue channel 129: venue channels are 1 to 128"},
      {"channel used twice", "  feeds: [{ch: 5, kind: mix}, {ch: 5, kind: mix}]\n",
       "front_of_house: venue channel 5 is used twice"},
      {"several sentences on one feed",
       "  feeds: [{ch: 1, level: Mic, side: centre, tap: pre, kind: direct, source: Nobody, port: lcl.1}]\n",
       "front_of_house: venue channel 1: the level is mic or line, not \"Mic\"\n"
       "front_of_house: venue channel 1: the side is left or right, not \"centre\"\n"
       "front_of_house: venue channel 1: a direct out is taken after the gain, or processed, not \"pre\"\n"
       "front_of_house: venue channel 1: there's no source \"Nobody\"\n"
       "front_of_house: venue channel 1: the socket \"lcl.1\" should look like SC.5 or LCL.1"},
      {"no kind", "  feeds: [{ch: 1}]\n",
       "front_of_house: venue channel 1: it carries a split, direct, stem or mix, not \"\""},
      {"tap on a mix", "  feeds: [{ch: 1, kind: mix, tap: processed}, {ch: 2, kind: stem, stem: Drums, tap: x}]\n",
       "front_of_house: venue channel 2: a direct out is taken after the gain, or processed, not \"x\"\n"
       "front_of_house: venue channel 2: there's no stem \"Drums\""},
      {"stem by lower case, not trimmed",
       "  stems: [{name: \" Bass \"}]\n  feeds: [{ch: 1, kind: stem, stem: \" BASS \"}, {ch: 2, kind: stem, stem: "
       "Bass}]\n",
       "front_of_house: venue channel 1: there's no stem \" BASS \""},
      {"split channels against a snake",
       "  split: {channels: 24}\n  feeds: [{ch: 1, kind: split, source: Kick, split_ch: 30}, {ch: 2, kind: split, "
       "source: Kick, split_ch: 3}, {ch: 3, kind: split, source: Kick, split_ch: 3}, {ch: 4, kind: split, source: "
       "Kick, split_ch: -1}, {ch: 5, kind: split, source: Kick}, {ch: 6, kind: split, source: Kick}]\n",
       "front_of_house: venue channel 1: the split snake has no channel 30\n"
       "front_of_house: venue channel 3: split channel 3 is used twice\n"
       "front_of_house: venue channel 4: the split snake has no channel -1"},
      {"split channels without a snake",
       "  feeds: [{ch: 1, kind: split, source: Kick, split_ch: 30}, {ch: 2, kind: split, source: Kick, split_ch: "
       "30}]\n",
       "front_of_house: venue channel 2: split channel 30 is used twice"},
      {"a split's port is not looked at",
       "  feeds: [{ch: 1, kind: split, source: Kick, port: bad}, {ch: 2, kind: split, source: Kick, port: LCL.1}, "
       "{ch: 3, kind: mix, port: LCL.1}]\n",
       ""},
      {"ranges and sockets twice",
       "  feeds: [{ch: 1, kind: direct, source: Kick, port: LCL.1-2}, {ch: 2, kind: mix, port: LCL.1}, {ch: 3, kind: "
       "mix, port: LCL.1}, {ch: 4, kind: odd, port: SC.5}]\n"
       "  mains: [{role: left, port: LCL.1}, {role: Right, port: SC.5}, {port: A.1-2}, {role: sub, port: A.1-2}]\n"
       "  needs: {inputs: [{what: Mic, port: LCL.7-8}]}\n",
       "front_of_house: venue channel 1: the socket \"LCL.1-2\" should look like SC.5 or LCL.1\n"
       "front_of_house: venue channel 3: socket LCL.1 carries two venue channels\n"
       "front_of_house: venue channel 4: it carries a split, direct, stem or mix, not \"odd\"\n"
       "front_of_house: socket LCL.1 is used twice\n"
       "front_of_house: a main output feeds left, right, sub, fill, delay or mono, not \"Right\"\n"
       "front_of_house: socket SC.5 is used twice\n"
       "front_of_house: a main output feeds left, right, sub, fill, delay or mono, not \"\"\n"
       "front_of_house: the main output socket \"A.1-2\" should look like LCL.7\n"
       "front_of_house: the main output socket \"A.1-2\" should look like LCL.7"},
      {"mix from", "  mix: {from: house}\n",
       "front_of_house: the venue's mix is made from main or band, not \"house\""},
      {"power and inputs",
       "  needs:\n    power: [{count: 33}, {count: 1, amps: -1}, {count: 1, amps: 101}, {count: 1, amps: 0}]\n"
       "    inputs: [{what: \"  \", port: lcl.7, level: loud}]\n",
       "front_of_house: power is 1 to 32 circuits of up to 100 amps\n"
       "front_of_house: power is 1 to 32 circuits of up to 100 amps\n"
       "front_of_house: power is 1 to 32 circuits of up to 100 amps\n"
       "front_of_house: say what each of the venue's inputs is\n"
       "front_of_house: the input \"lcl.7\" should look like LCL.7\n"
       "front_of_house: the level is mic or line, not \"loud\""},
      {"quotes escape", "  runs: \"a\\\"b\\\\\\t\"\n",
       "front_of_house: runs is venue, band or venue-pa, not \"a\\\"b\\\\\\t\""},
  };
  for (const auto& c : cases) EXPECT_EQ(FrontOfHouseProblems(c.section), c.want) << c.name;
  // The line-up must give no problems by itself; otherwise its sentences would turn up in every
  // row above and hide which section caused them.
  EXPECT_EQ(Problems(kLineUp), "");
}

// Looks up sources by reference, either a bare name or owner/name. The lookup hands back the
// source with its owner's name, and the front-of-house checks above show the same results as
// "there's no source" sentences.
TEST(FrontOfHouse, FindSourceAndRunsOf) {
  Parsed p = Parse(kLineUp);
  // ASSERT ends the test here when there is no file, so the dereference below never touches an
  // empty one.
  ASSERT_TRUE(p.file) << p.err.Message();
  const File& f = *p.file;
  struct Case {
    std::string_view ref;
    std::string_view name;  // empty: none
    std::string_view owner;
  };
  // A reference splits at its first slash, so "Keys/a/b" is source a/b of Keys, while a bare "a/b"
  // looks for an owner called a and finds none. The owner is matched without regard to case, also
  // in Greek, but accents count; the source name must match exactly, so "click" fails. A bare name
  // has to be unique: Kick is found, Snare has two owners and isn't. An empty owner, as in
  // "/Kick", acts like a bare name. Room belongs to the venue and can't be referred to.
  const Case cases[] = {
      {"Kick", "Kick", "Drums"},
      {"Snare", "", ""},
      {"drums/Snare", "Snare", "Drums"},
      {"KEYS/Snare", "Snare", "Keys"},
      {"/Snare", "", ""},
      {"/Kick", "Kick", "Drums"},
      {"Keys/a/b", "a/b", "Keys"},
      {"a/b", "", ""},
      {"Playback/Click", "Click", "Playback"},
      {"playback/Click", "Click", "Playback"},
      {"Click", "Click", "Playback"},
      {"click", "", ""},
      {"Room", "", ""},
      {"σοφιας/Flute", "", ""},
      {"σοφιά/Flute", "", ""},
      {"ΣΟΦΙΑ/Flute", "Flute", "ΣΟΦΙΑ"},
      {"σοφια/Flute", "Flute", "ΣΟΦΙΑ"},
  };
  for (const auto& c : cases) {
    FoundSource got = f.FindSource(c.ref);
    // A failed lookup leaves source null, so it is tested before its name is read and turned into
    // the empty string the table uses for none.
    EXPECT_EQ(got.source ? got.source->Name : "", c.name) << c.ref;
    // The owner comes back as the file spells it, not as the reference did: "KEYS/Snare" gives
    // "Keys".
    EXPECT_EQ(got.owner, c.owner) << c.ref;
  }
  // A missing section and a section without Runs both count as "venue", so callers needn't tell
  // the two apart.
  EXPECT_EQ(FrontOfHouse::RunsOf(std::nullopt), "venue");
  EXPECT_EQ(FrontOfHouse::RunsOf(FrontOfHouse{}), "venue");
  EXPECT_EQ(FrontOfHouse::RunsOf(FrontOfHouse{.Runs = "band"}), "band");
}

// The combined error must come apart again into one error for each problem, in message order, so a
// caller can handle them singly.
TEST(Validate, EveryProblemStaysReachableOnItsOwn) {
  Parsed p = Parse("stage: {width_m: 0}\nmusicians: [{name: Ana, color: red}]\n");
  // Broken rules don't cost the caller the file: three problems are expected below, and the file
  // is still there.
  ASSERT_TRUE(p.file);
  std::vector<base::Error> each = base::Unwrap(p.err);
  // The size is asserted first because the lines below index up to 2.
  ASSERT_EQ(each.size(), 3u);
  EXPECT_EQ(each[0].Message(), "band: a name is required");
  EXPECT_EQ(each[1].Message(), "stage: width_m and depth_m are required");
  // rfind with start position 0 can match only at the very beginning, so this is a starts-with
  // test that leaves the list of allowed colours to the table above.
  EXPECT_EQ(each[2].Message().rfind("Ana: color \"red\"", 0), 0u);
  // Validating the parsed file again gives the same text, so the checks need nothing but the File
  // itself and don't change the outcome by running twice.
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
  // Boxes returns the boxes in file order with left-out chain places and channel ranges filled in.
  // The box with the impossible place on port C is kept, hence five.
  std::vector<StageBox> boxes = p.file->Boxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].Chain, kMax);
  EXPECT_EQ(boxes[1].Chain, kMax);  // the highest place plus one, held at the top
  EXPECT_EQ(boxes[3].First, kMax);  // packed after a box ending at the top
  // The range is cut at the port's 48 channels although it starts far above, so first is greater
  // than last here. Code that works with these ranges can't assume that first comes before last.
  EXPECT_EQ(boxes[3].Last, 48);
  // The extremes also reach the text. The gap sentence names the place one below kMax, and the
  // overlap runs from the larger first, kMax, to the smaller last, 48. Both boxes on port A end up
  // at place kMax, so they are also reported as sharing it.
  EXPECT_EQ(p.err.Message(),
            "Ana / Gtr: channel 9223372036854775807 is also used by Ana / Vox\n"
            "AES50 A has A9223372036854775807 as box 9223372036854775807 but no box 9223372036854775806: boxes chain "
            "one after another. Make A9223372036854775807 box 1, or add the box that goes before it.\n"
            "stage boxes: two boxes are box 9223372036854775807 on AES50 A\n"
            "stage boxes: B1: the channels it carries are within 1\u201348 on AES50 B\n"
            "stage boxes: B2: the channels it carries are within 1\u201348 on AES50 B\n"
            "stage boxes: B1 and B2 both carry AES50 B 9223372036854775807\u201348\n"
            "stage boxes: C-9223372036854775808: its place on AES50 C is 1 (cabled to the console) or more");
  // Total and assumed outlets are held at the top separately; both entries are assumed, so both
  // sums would overflow. The extra parentheses keep the macro from splitting the braces at the
  // comma.
  EXPECT_EQ(p.file->Outlets(), (OutletCount{kMax, kMax}));

  // The lower end is built by hand to call Outlets without going through Parse: the minimum plus
  // -1 must stay at the minimum instead of wrapping to a large positive total.
  File low;
  low.Musicians.push_back({.Name = "A", .Power = {{.Outlets = std::numeric_limits<int64_t>::min()}, {.Outlets = -1}}});
  EXPECT_EQ(low.Outlets().Total, std::numeric_limits<int64_t>::min());
}

TEST(Outlets, CountsMusiciansPlaybackAndEquipmentButNotTheVenuesDrops) {
  File f;
  f.Musicians.push_back({.Name = "Ana", .Power = {{.Outlets = 2, .Assumed = true}}});
  f.Playback = Playback{.Power = {{.Outlets = 1}}};
  // The pair is the total, then the part of it that is assumed: 2 assumed for Ana plus 1 for
  // playback gives 3 and 2.
  EXPECT_EQ(f.Outlets(), (OutletCount{3, 2}));
  f.Equipment.push_back({.Name = "Amp", .Power = {{.Outlets = 4, .Assumed = true}}});
  f.FrontOfHouse = FrontOfHouse{.Needs = VenueNeeds{.Power = {{.Count = 6}}}};
  // The amp adds 4 to both numbers, giving 7 and 6. The venue's 6 circuits stay out; had they been
  // counted, the total would be 13.
  EXPECT_EQ(f.Outlets(), (OutletCount{7, 6}));
}

// Calls the settings check without a file around it. The first argument is the label put in front
// of each sentence, the part that reads "Ana / Vox" in the table above.
TEST(CheckSettings, NumbersWordsAndSwitches) {
  std::vector<Setting> s = {
      {.Set = "dyn/ratio", .To = AnyValue(base::Json(3))},
      {.Set = "dyn/on", .To = AnyValue(base::Json(false))},
      {.Set = "eq/1g", .To = AnyValue(base::Json(-1.5))},
      {.Set = "eq/mdl", .To = AnyValue(base::Json("1234567890123456"))},
      {.Set = "eq/mdl", .To = AnyValue(base::Json("line\nbreak"))},
      {.Set = "x", .To = AnyValue(base::Json::object({{"a", 1}}))},
  };
  // Four of the six pass: a whole number, a switch, a negative fraction and a word of 16
  // characters, the longest accepted here, as the 17-character one in the first table is refused.
  // The line break makes a word invalid, and an object is neither number nor word.
  std::vector<base::Error> got = CheckSettings("L", s);
  ASSERT_EQ(got.size(), 2u);
  // The line break is shown as a backslash and n, so a bad value can't split one problem over two
  // lines.
  EXPECT_EQ(got[0].Message(), "L / eq/mdl: \"line\\nbreak\" isn't a value the console takes");
  EXPECT_EQ(got[1].Message(), "L / x: set it to a number or a word");
}

}  // namespace
}  // namespace tovanel::band
