/*
 * Builds small band files in memory and compares the input rows, CSV text and stage areas derived
 * from them with exact expected values. The row tests look at the fields and order that InputRows
 * gives. The next ones take CSV quoting and the guard against formulas separately, and the byte
 * tests then check both together in whole lists. Each test fills its own data, so none depends on
 * another having run.
 */
#include <gtest/gtest.h>

#include "internal/band/inputs.h"

namespace tovanel::band {
namespace {

TEST(InputRows, DescribesEachSource) {
  File f;
  Musician keys{.Name = "Kim", .Role = "keys", .Monitor = band::Monitor{.Type = "iem", .Mix = "Kim IEM"}};
  // Kim comes first in the file but has channel 5, so this source must end up as the last row,
  // behind Ann's channels 1 to 3.
  keys.Sources = {{.Name = "Keys", .Kind = "keyboard", .Stereo = true, .Phantom = true, .Channel = 5,
                   .PreampDB = 20}};
  Musician singer{.Name = "Ann", .Role = "vocals"};
  singer.Sources = {
      {.Name = "Vox", .Kind = "vocal-mic", .Mic = "SM58 wireless", .Port = "A.1", .Channel = 1, .Buses = {"VOX", "FX"},
       .PreampDB = 27.5, .ConsoleColor = ConsoleColor{.Color = 9}},
      {.Name = "Spare", .Kind = "vocal-mic", .Channel = 2, .Notes = "headset, wireless"},
      {.Name = "Pad", .Kind = "synth-pad", .Channel = 3, .PreampDB = -3},
  };
  f.Musicians = {keys, singer};
  std::vector<InputRow> rows = InputRows(f);
  // An ASSERT, because the indexing below would read past the end if rows were missing.
  ASSERT_EQ(rows.size(), 4u);

  const InputRow& vox = rows[0];
  EXPECT_EQ(vox.Channel, "1");
  EXPECT_EQ(vox.Musician, "Ann");
  EXPECT_EQ(vox.Kind, "vocal-mic (SM58 wireless)");  // already says wireless
  EXPECT_EQ(vox.Type, "wireless vocal mic");
  EXPECT_EQ(vox.MicDI, "SM58 wireless");
  EXPECT_TRUE(vox.Wireless);
  EXPECT_EQ(vox.Buses, "VOX, FX");
  EXPECT_EQ(vox.PreampDB, "27.5");
  ASSERT_NE(vox.Color, nullptr);
  // Compares addresses, not values: the row points at the colour inside f, so f must outlive the
  // rows and its sources must stay where they are.
  EXPECT_EQ(vox.Color, &*f.Musicians[1].Sources[0].ConsoleColor);
  EXPECT_EQ(vox.Monitor, "");

  const InputRow& spare = rows[1];
  // Spare sets neither Mic nor Wireless; both words come out of its note "headset, wireless".
  EXPECT_EQ(spare.MicDI, "wireless headset");
  EXPECT_EQ(spare.Kind, "vocal-mic, wireless");
  EXPECT_EQ(spare.Type, "wireless vocal mic");

  EXPECT_EQ(rows[2].Type, "synth pad");
  EXPECT_EQ(rows[2].MicDI, "");
  EXPECT_EQ(rows[2].PreampDB, "-3");

  const InputRow& k = rows[3];
  EXPECT_EQ(k.Kind, "keyboard, stereo");
  EXPECT_EQ(k.Type, "keyboard, stereo");
  // No Mic is set here, yet a keyboard gets "DI", while the synth pad above stays blank.
  EXPECT_EQ(k.MicDI, "DI");
  EXPECT_EQ(k.Phantom, "48V");
  EXPECT_EQ(k.PreampDB, "20");
  // The column takes the monitor's Mix, not its Type "iem".
  EXPECT_EQ(k.Monitor, "Kim IEM");
  EXPECT_FALSE(k.Wireless);
  EXPECT_EQ(k.Color, nullptr);
}

// Here the Wireless flag is the only sign, as "Beta 58" doesn't say it, so Kind and MicDI both add
// the word. In the test above the name already had it and nothing was added.
TEST(InputRows, WirelessMicNamedGetsItsNote) {
  File f;
  Musician m{.Name = "Ann", .Role = "vocals"};
  m.Sources = {{.Name = "Vox", .Kind = "vocal-mic", .Mic = "Beta 58", .Port = "A.1", .Channel = 1, .Wireless = true}};
  f.Musicians = {m};
  InputRow r = InputRows(f).at(0);
  EXPECT_EQ(r.Kind, "vocal-mic (Beta 58), wireless");
  EXPECT_EQ(r.Type, "wireless vocal mic");
  EXPECT_EQ(r.MicDI, "Beta 58 (wireless)");
  EXPECT_TRUE(r.Wireless);
}

// Channel 9 occurs three times and keeps the walk order: musicians, then playback, then venue.
// Sources with channel 0 or none follow all numbered ones, again in walk order. The talkback,
// whose Switch is "mic", adds no row.
TEST(InputRows, WalkOrderThenChannelNumbersUnnumberedLast) {
  File f;
  Musician a{.Name = "A"};
  a.Sources = {{.Name = "a-none", .Channel = 0}, {.Name = "a10", .Channel = 10}, {.Name = "a9", .Channel = 9}};
  Musician b{.Name = "B"};
  b.Sources = {{.Name = "b9", .Channel = 9}, {.Name = "b-none"}};
  f.Musicians = {a, b};
  f.Playback = Playback{.Operator = "Sam"};
  f.Playback->Sources = {{.Name = "Click", .Kind = "playback", .Channel = 40}, {.Name = "Tracks", .Kind = "playback"}};
  f.Venue = Venue{.RoomMic = RoomMic{.Source = {.Name = "Room"}},
                  .Talkback = Talkback{.Switch = "mic"},
                  .MDMic = MDMic{.Source = {.Name = "MD", .Channel = 9}}};
  std::vector<std::string> got;
  for (const InputRow& r : InputRows(f)) got.push_back(r.Source + "/" + r.Musician);
  EXPECT_EQ(got, (std::vector<std::string>{"a9/A", "b9/B", "MD/venue", "a10/A", "Click/playback (Sam)",
                                           "a-none/A", "b-none/B", "Tracks/playback (Sam)", "Room/venue"}));
  // Without an operator the name is plain "playback", with no empty brackets.
  f.Playback->Operator = "";
  for (const InputRow& r : InputRows(f)) {
    if (r.Source == "Tracks") {
      EXPECT_EQ(r.Musician, "playback");
      EXPECT_EQ(r.Type, "track");
      EXPECT_EQ(r.MicDI, "line");
    }
  }
}

// A comma, quote, line feed, carriage return or leading space puts the cell in quotes; a trailing
// space does not. Inner quotes are doubled, and the text starts with a UTF-8 byte-order mark.
TEST(WriteCSV, QuotesLikeRFC4180) {
  struct Case {
    std::string cell, want;
  };
  const Case cases[] = {
      {"plain", "plain"},        {"a,b", "\"a,b\""},     {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {" lead", "\" lead\""},
      {"trail ", "trail "},      {"", ""},               {"Caf\u00e9 \u2014", "Caf\u00e9 \u2014"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WriteCSV({"h"}, {{c.cell}}), "\xEF\xBB\xBFh\n" + c.want + "\n") << c.cell;
  }
  // The literal is split after \xBF because a hex escape runs on through hex digits and would
  // swallow the "a".
  EXPECT_EQ(WriteCSV({"a", "b"}, {{"1", ""}, {"", "2"}}), "\xEF\xBB\xBF" "a,b\n1,\n,2\n");
}

// Only the first character counts: "a=b" and " =x" stay as they are.
TEST(CSVText, FormulaStartsGetAnApostrophe) {
  struct Case {
    std::string cell, want;
  };
  const Case cases[] = {
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"}, {"+1", "'+1"}, {"-3 dB pad", "'-3 dB pad"}, {"@SUM(A1)", "'@SUM(A1)"},
      {"a=b", "a=b"}, {"", ""}, {" =x", " =x"}, {"'quoted", "'quoted"},
  };
  for (const Case& c : cases) EXPECT_EQ(CSVText(c.cell), c.want) << c.cell;
}

TEST(InputListCSV, BytesOfTheList) {
  File f;
  EXPECT_EQ(InputListCSV(f),
            "\xEF\xBB\xBF" "Channel,Source,Musician,Console input,Kind,Connector,Phantom,Stand,Preamp (dB),Buses,"
            "Monitor mix,Notes\n");
  Musician m{.Name = "=cmd|' /C calc'!A0", .Role = "guitar", .Monitor = band::Monitor{.Mix = "Mix 1"}};
  // The note passes through both steps: it gets its apostrophe for the leading minus, then quotes
  // for its comma. The preamp's -2.5 is a number and gets no apostrophe.
  m.Sources = {{.Name = "Gtr, left", .Kind = "di", .Connector = "jack", .Port = "A.3", .Channel = 3, .Stand = "none",
                .Buses = {"GTR"}, .PreampDB = -2.5, .Notes = "-6 dB pad, \"hot\""}};
  f.Musicians = {m};
  EXPECT_EQ(InputListCSV(f),
            "\xEF\xBB\xBF" "Channel,Source,Musician,Console input,Kind,Connector,Phantom,Stand,Preamp (dB),Buses,"
            "Monitor mix,Notes\n"
            "3,\"Gtr, left\",'=cmd|' /C calc'!A0,A.3,di,jack,,none,-2.5,GTR,Mix 1,\"'-6 dB pad, \"\"hot\"\"\"\n");
}

// Ann has no power entry and so no line. Watts of -5 print as blank. The total adds outlets,
// 2+1+1+1 = 5, and "3 assumed" counts outlets too: Kim's 2 and the amp's 1, from two lines.
TEST(PowerCSV, BytesOfTheList) {
  File f;
  f.Stage = {.WidthM = 10, .DepthM = 6};
  EXPECT_EQ(PowerCSV(f), "\xEF\xBB\xBF" "Who / what,Stage area,Outlets,Watts,For,Status\nTOTAL,,0,,0 assumed,\n");
  f.Musicians = {{.Name = "Kim", .Role = "keys", .Position = {.XM = 3, .YM = 1},
                  .Power = {{.Outlets = 2, .For = "keyboard and accessories", .Assumed = true},
                            {.Outlets = 1, .Watts = 300, .For = "+amp"}}},
                 {.Name = "Ann", .Role = "vocals"}};
  f.Playback = Playback{.Position = {.XM = 0, .YM = 5}, .Power = {{.Outlets = 1, .Watts = -5}}};
  f.Equipment = {{.Name = "Bass amp", .Position = {.XM = -2, .YM = 4}, .Power = {{.Outlets = 1, .Assumed = true}}}};
  EXPECT_EQ(PowerCSV(f),
            "\xEF\xBB\xBF" "Who / what,Stage area,Outlets,Watts,For,Status\n"
            "Kim (keys),DSL,2,,keyboard and accessories,assumed\n"
            "Kim (keys),DSL,1,300,'+amp,confirmed\n"
            "playback,USC,1,,,confirmed\n"
            "Bass amp,USR,1,,,assumed\n"
            "TOTAL,,5,,3 assumed,\n");
}

// Positive x is stage left, and y grows from the front edge upstage. A position exactly on a
// threshold belongs to the centre, as x = 1 on a 6 m stage shows.
TEST(StageArea, NineAreas) {
  struct Case {
    double w, d, x, y;
    std::string want;
  };
  const Case cases[] = {
      {10, 6, 0, 2, "CS"},   {10, 6, 3, 1, "DSL"},  {10, 6, -2, 4, "USR"}, {10, 6, 2, 2.5, "SL"},
      {10, 6, 0, 5, "USC"},  {10, 6, 0, 1, "DSC"},  {10, 6, -3, 2, "SR"},  {10, 6, 3, 5, "USL"},
      {10, 6, -3, 0.5, "DSR"},
      {6, 6, 1, 2, "CS"},    {6, 6, 1.01, 2, "SL"},  // ±1 m on a 6 m stage, the threshold is centre
      {20, 6, 1.3, 2, "CS"}, {20, 6, 1.34, 2, "SL"},  // ±4/3 m from 8 m up
      {10, 4, 0, 0.9, "DSC"},  // span 4 on a 4 m stage: thresholds 1.33 and 2.67
      {10, 4, 0, 1.3, "DSC"}, {10, 4, 0, 1.4, "CS"},  {10, 4, 0, 2.7, "USC"},
      {10, 6, 40, -3, "DSL"},  // off the stage still gets an area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StageArea({.WidthM = c.w, .DepthM = c.d}, {.XM = c.x, .YM = c.y}), c.want)
        << c.w << "x" << c.d << " at " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace tovanel::band
