/*
 * Checks how band files are read, written, copied and turned into JSON, mostly by comparing exact
 * text. Parse takes YAML text and Load takes a path, and both give a Parsed that holds an optional
 * file and an error. The two can be set together: text that can't be decoded gives an error and no
 * file, while a readable file with problems gives both. That is why tests assert on p.file before
 * they dereference it. Writing goes through File::YAML, and the round-trip tests parse its output
 * again and compare whole File values. Tests that need real paths use a fixture with a temporary
 * directory.
 */
#include "internal/band/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/files.h"
#include "internal/base/yaml.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::band {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, which the byte-for-byte comparison needs. A file
// that can't be opened gives "", so callers have to check for empty text themselves.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The round-trip, JSON and Clone tests all read this file. An edit to it must keep the values they
// check and the parts they reach into: a first source with settings, a first bus with effects, and
// a power plan.
const fs::path kFull = fs::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / "testdata" / "band" / "full.yaml";

// Compared byte for byte with what the writer puts out, so a change of wording in the writer's
// header has to be made here too.
constexpr std::string_view kHeader =
    "# Band file. Stage coordinates:\n"
    "#   x_m: meters from the center line, positive = stage left (audience's right)\n"
    "#   y_m: meters upstage from the front edge\n"
    "#   facing: degrees, 0 = facing the audience, positive = turned toward stage left\n"
    "# \"assumed: true\" marks placeholders the console couldn't know: confirm them.\n";

class BandFileTest : public ::testing::Test {
 protected:
  // The stream is a temporary that ends with its statement, so the bytes are flushed and the file
  // is closed before the path is returned and loaded.
  std::string Put(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // Has to stay above dir_: members are initialised in the order they are declared, and dir_ is
  // taken from tmp_.
  testkit::TempDir tmp_{"band"};
  fs::path dir_ = tmp_.Dir();
};

// The bytes match only while the example is laid out just as the writer lays it out. Reordering
// keys or changing quotes in it by hand fails this test even when the data stays the same.
TEST(Parse, TheFullExampleReadsWritesBackByteForByteAndReadsBackEqual) {
  const std::string bytes = ReadText(kFull);
  ASSERT_FALSE(bytes.empty()) << kFull;
  Parsed p = Load(kFull.string());
  ASSERT_TRUE(p.file.has_value()) << p.err.Message();
  EXPECT_FALSE(p.err) << p.err.Message();
  const File& f = *p.file;

  EXPECT_EQ(f.Band, "The Smith Trio");
  EXPECT_EQ(f.Updated, "2026-03-14");  // quoted in the file: a date stays text
  ASSERT_EQ(f.Musicians.size(), 3u);
  const Source& vox = f.Musicians[0].Sources[0];
  // Compared as an optional, so a gain of 0 that is present is told apart from no gain at all.
  EXPECT_EQ(vox.PreampDB, std::optional<double>(0));
  EXPECT_EQ(vox.Wireless, std::optional<bool>(true));
  ASSERT_EQ(vox.Settings.size(), 4u);
  EXPECT_EQ(vox.Settings[0].To.Get(), base::Json(3));
  EXPECT_EQ(vox.Settings[1].To.Get(), base::Json(-2.5));
  EXPECT_EQ(vox.Settings[2].To.Get(), base::Json(true));
  EXPECT_EQ(vox.Settings[3].To.Get(), base::Json("PEQ"));
  EXPECT_EQ(f.Musicians[1].Position.Assumed, true);
  EXPECT_TRUE(f.Musicians[2].Sources.empty());
  // Both operands are tested for presence, not value, so a fader at 0 passes here and its value is
  // checked on the next line.
  ASSERT_TRUE(f.Mix && f.Mix->Buses[0].FaderDB);
  EXPECT_EQ(*f.Mix->Buses[0].FaderDB, 0);
  EXPECT_FALSE(f.Mix->Buses[1].FaderDB.has_value());
  ASSERT_TRUE(f.PowerPlan.has_value());
  EXPECT_EQ(f.PowerPlan->Assign.at("Ana/in-ears"), "c1");
  ASSERT_TRUE(f.FrontOfHouse && f.FrontOfHouse->Contact);
  EXPECT_EQ(f.FrontOfHouse->Contact->Phone, "+44 20 7946 0000");

  auto written = f.YAML();
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, bytes);
  Parsed again = Parse(*written);
  ASSERT_TRUE(again.file.has_value()) << again.err.Message();
  EXPECT_FALSE(again.err);
  // The text comparison alone would not show that the written file is readable; this checks that
  // it parses to the same values.
  EXPECT_EQ(*again.file, f);
}

TEST(Parse, ReadsTheBandName) {
  Parsed p = Parse("band: Smith Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  ASSERT_TRUE(p.file.has_value());
  EXPECT_FALSE(p.err) << p.err.Message();
  EXPECT_EQ(p.file->Band, "Smith Trio");

  // Unquoted, yes is a boolean to some YAML readers; in quotes it has to stay a name. This text
  // gives no stage or musicians, so only the name is checked, not the error.
  p = Parse("band: \"yes\"\n");
  ASSERT_TRUE(p.file.has_value());
  EXPECT_EQ(p.file->Band, "yes");
}

// Each row must give no file and exactly the text wanted. A fault inside a musician is placed by
// names, as in "Mia / Vox: channel", and one elsewhere by its key path, as in
// "stage_boxes[0].chain". A near miss such as widht_m also gets a suggestion, while a key like
// instrument gets none.
TEST(Parse, StrictReadingRefusesWithTheReadersWords) {
  struct Case {
    std::string yaml;
    std::string_view want;
  };
  const Case cases[] = {
      {"band: X\nstage:\n  widht_m: 6\n  depth_m: 4\n",
       "band file: line 3: widht_m is not a key of stage: did you mean width_m?"},
      {"band: X\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Ana\n    instrument: bass\n",
       "band file: line 5: instrument is not a key of a musician"},
      {"band: X\nmusicians:\n  - name: Ana\n    sources:\n      - name: Vox\n        settings:\n          - set: a\n"
       "            value: 3\n",
       "band file: line 8: value is not a key of a setting"},
      {"band: X\nother: [1, 2]\n", "band file: line 2: other is not a key of the band file"},
      {"band: X\nstage_boxes:\n  - {port: A, modle: SD16}\n",
       "band file: line 3: modle is not a key of a stage box: did you mean model?"},
      {"band: X\nnotes: " + std::string(600, '[') + std::string(600, ']') + "\n",
       "band file: line 2: the document is nested too deep"},
      {"band: X\nband: Y\n", "band file: line 2: band is given twice (first on line 1): keep one"},
      // A value of the wrong kind: the line, whose it is, what it takes.
      {"band: X\nstage: {width_m: wide}\n", "band file: line 2: stage.width_m wants a number, not \"wide\""},
      {"band: X\nstage_boxes: [{port: A, chain: 1.5}]\n",
       "band file: line 2: stage_boxes[0].chain wants a whole number, not \"1.5\""},
      {"band: X\nmusicians:\n  - name: Mia\n    sources:\n      - name: Vox\n        kind: vocal-mic\n"
       "        channel: one\n",
       "band file: line 7: Mia / Vox: channel wants a whole number, not \"one\""},
      {"band: X\nmusicians:\n  - name: Mia\n    sources: Vox\n",
       "band file: line 4: Mia: sources wants a list, not \"Vox\""},
      {"band: X\nmusicians:\n  - name: Mia\n    position: [1, 2]\n",
       "band file: line 4: Mia: position wants a group of settings, not a list"},
      {"",
       "band file: the file is empty: a band file names the band, its stage and its musicians (the Band page "
       "writes one)"},
      {"# only a comment\n",
       "band file: the file is empty: a band file names the band, its stage and its musicians "
       "(the Band page writes one)"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.yaml);
    EXPECT_FALSE(p.file.has_value()) << c.yaml;
    EXPECT_EQ(p.err.Message(), c.want) << c.yaml;
  }
  // The reader's own error stays reachable.
  EXPECT_TRUE(base::Is(Parse("").err, base::ErrNoDocument));
}

TEST(Parse, DecodingFaultsGiveNoFile) {
  // In turn: nothing, blanks only, a list left open, a list at the top level, a group where the
  // name belongs, and a bare text at the top level.
  for (std::string_view in : {"", "   \n", "band: [unclosed\n", "- a\n- b\n", "band: {x: 1}\n", "\"just text\"\n"}) {
    auto p = Parse(in);
    EXPECT_FALSE(p.file.has_value()) << in;
    ASSERT_TRUE(p.err) << in;
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(p.err.Message().rfind("band file: ", 0), 0u) << p.err.Message();
  }
}

TEST(Parse, DeepNestingIsAnErrorNotACrash) {
  // The brackets are never closed, so the text is both too deep and malformed. The test therefore
  // asks only for some error, not for its wording. A reader that recursed once per bracket without
  // a bound could run out of stack and take the whole test program down.
  std::string deep = "band: " + std::string(20000, '[');
  auto p = Parse(deep);
  EXPECT_FALSE(p.file.has_value());
  EXPECT_TRUE(p.err);
}

TEST(Parse, OnlyTheFirstDocumentIsRead) {
  // The second document holds an unknown key, which strict reading would refuse, so the missing
  // error shows that it was skipped.
  Parsed p = Parse("band: X\nstage: {width_m: 6, depth_m: 4}\n---\nband: Y\nnonsense: 1\n");
  ASSERT_TRUE(p.file.has_value());
  EXPECT_FALSE(p.err);
  EXPECT_EQ(p.file->Band, "X");
}

TEST(Parse, AFileWithProblemsComesBackWithThem) {
  Parsed p = Parse("stage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Ana\n");
  ASSERT_TRUE(p.file.has_value());
  // A problem found in a decoded file carries no "band file: " prefix, unlike a decoding fault;
  // AtFile adds the file's name later.
  EXPECT_EQ(p.err.Message(), "band: a name is required");
  EXPECT_EQ(p.file->Musicians[0].Name, "Ana");
}

// A fault of the file's own (its YAML, its problems) is marked as such once
// named at its file, so an answer can say it is the writer's to mend; a
// file that can't be read at all is no such fault. The text says which
// file and keeps the line; the errors under it stay reachable.
TEST_F(BandFileTest, TheFilesOwnFaultsAreMarkedAndNamedAtTheirFile) {
  struct Case {
    std::string name, yaml;
    bool file;          // a file comes back (with its problems)
    std::string named;  // the text once named at the file, after its path
  } cases[] = {
      {"bad.yaml", "band: X\nmusicians:\n  - name: Mia\n    sources:\n      - {name: Vox, channel: one}\n", false,
       R"(: line 5: Mia / Vox: channel wants a whole number, not "one")"},
      {"empty.yaml", "", false,
       ": the file is empty: a band file names the band, its stage and its musicians (the Band page writes one)"},
      {"nameless.yaml", "stage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Ana\n", true,
       ": band: a name is required"},
  };
  for (const Case& c : cases) {
    const std::string path = Put(c.name, c.yaml);
    Parsed p = Load(path);
    EXPECT_EQ(p.file.has_value(), c.file) << c.name;
    // A decoding fault is marked already, its text as it was.
    if (const FileFault* fault = base::As<FileFault>(p.err)) {
      EXPECT_EQ(fault->Text, p.err.Message()) << c.name;
    }
    // Before AtFile only decoding faults are marked. The nameless file decodes, so its problem
    // becomes a FileFault only in the next step.
    EXPECT_EQ(base::As<FileFault>(p.err) != nullptr, !c.file) << c.name;
    const base::Error named = AtFile(p, path);
    EXPECT_EQ(named.Message(), "band file " + path + c.named) << c.name;
    const FileFault* fault = base::As<FileFault>(named);
    ASSERT_NE(fault, nullptr) << c.name;
    EXPECT_EQ(fault->Path, path) << c.name;
    EXPECT_TRUE(base::Is(named, p.err)) << c.name;
  }
  // The path serves only as a name here: the text came from Parse, and the test creates no x.yaml.
  EXPECT_TRUE(base::Is(AtFile(Parse(""), "x.yaml"), base::ErrNoDocument));
  // No error in, no error out: AtFile must not turn a good file into a fault.
  EXPECT_FALSE(AtFile(Parse("band: X\nstage: {width_m: 6, depth_m: 4}\n"), "x.yaml"));

  // A read that failed is no fault of the file's, and AtFile leaves it be.
  for (const std::string& path : {(dir_ / "gone.yaml").string(), dir_.string()}) {
    Parsed p = Load(path);
    ASSERT_TRUE(p.err) << path;
    EXPECT_EQ(base::As<FileFault>(p.err), nullptr) << p.err.Message();
    // These errors already name their path, as the Load_ tests below show, so a second mention
    // would only repeat it.
    EXPECT_EQ(AtFile(p, path), p.err) << path;
  }
}

TEST(Write, EveryKeyThatIsNotOptionalIsWrittenAndReadsBackEqual) {
  File f;
  f.Band = "Duo";
  f.Stage = {.WidthM = 6, .DepthM = 4};
  // Position is not named here, which differs from Ben's explicit .Position = {}: the expected
  // text has no position for Ana and three zeros for Ben.
  f.Musicians.push_back({.Name = "Ana", .Role = "vocals"});
  // Ana has no place yet, which is left out; Ben's front centre is a place.
  f.Musicians.push_back({.Name = "Ben", .Role = "bass", .Position = {}, .Sources = {{.Name = "DI", .Kind = "di"}}});
  f.Musicians[1].Sources.push_back({.Name = "Mic", .Kind = "instrument-mic", .PreampDB = 0});
  auto y = f.YAML();
  ASSERT_TRUE(y);
  // Shows which empty values are still written: Ana's sources as [] and both ports as "". The DI's
  // unset preamp_db gets no line, while the Mic's 0 does.
  EXPECT_EQ(*y, std::string(kHeader) +
                    "band: Duo\n"
                    "stage:\n"
                    "  width_m: 6\n"
                    "  depth_m: 4\n"
                    "musicians:\n"
                    "  - name: Ana\n"
                    "    role: vocals\n"
                    "    sources: []\n"
                    "  - name: Ben\n"
                    "    role: bass\n"
                    "    position:\n"
                    "      x_m: 0\n"
                    "      y_m: 0\n"
                    "      facing: 0\n"
                    "    sources:\n"
                    "      - name: DI\n"
                    "        kind: di\n"
                    "        port: \"\"\n"
                    "      - name: Mic\n"
                    "        kind: instrument-mic\n"
                    "        port: \"\"\n"
                    "        preamp_db: 0\n");
  Parsed back = Parse(*y);
  ASSERT_TRUE(back.file);
  EXPECT_EQ(*back.file, f);
  EXPECT_EQ(back.file->Musicians[1].Sources[1].PreampDB, std::optional<double>(0));
  EXPECT_FALSE(back.file->Musicians[1].Sources[0].PreampDB.has_value());
}

TEST(Write, TheHeaderComesFirstForAnyFile) {
  // An empty File lacks the band name that Parse asks for, yet it is still written: YAML() doesn't
  // refuse a file for its problems.
  auto y = File{}.YAML();
  ASSERT_TRUE(y);
  EXPECT_EQ(y->substr(0, kHeader.size()), kHeader);
  EXPECT_EQ(y->substr(kHeader.size()),
            "band: \"\"\nstage:\n  width_m: 0\n  depth_m: 0\nmusicians: []\n");
}

// A file's own opening comments are a person's notes: written back as they
// were read, blank lines among them and all; the writer's header goes only
// on a file that opens with none.
TEST(Write, AFileKeepsItsOwnOpeningComments) {
  const std::string body = "band: Duo\nstage:\n  width_m: 6\n  depth_m: 4\nmusicians: []\n";
  // The second row shows where the opening ends. The blank line before "# one", the one between
  // the notes, the indent and the \r\n are all kept, but the blank line after the last comment is
  // dropped.
  struct Case {
    std::string what, read, opening;
  } cases[] = {
      {"notes", "# Grace Hall, Sunday\n#   call Ana before soundcheck\n",
       "# Grace Hall, Sunday\n#   call Ana before soundcheck\n"},
      {"notes with blanks among them", "\n# one\n\n  # two\r\n\n", "\n# one\n\n  # two\r\n"},
      {"the writer's header", std::string(kHeader), std::string(kHeader)},
      {"no comment", "", std::string(kHeader)},
      {"blank lines only", "\n\n", std::string(kHeader)},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.read + body);
    ASSERT_TRUE(p.file) << c.what << ": " << p.err.Message();
    // Changing a field shows that the body is written from the current values while the opening
    // stays as it was read.
    p.file->Band = "Trio";
    auto y = p.file->YAML();
    ASSERT_TRUE(y) << c.what;
    EXPECT_EQ(*y, c.opening + "band: Trio\nstage:\n  width_m: 6\n  depth_m: 4\nmusicians: []\n") << c.what;
  }
  // A comment after the first key is the YAML's, not the file's opening.
  Parsed later = Parse(body + "# a note further down\n");
  ASSERT_TRUE(later.file);
  EXPECT_EQ(later.file->YAML()->substr(0, kHeader.size()), kHeader);
}

TEST(Write, PresentButEmptyPartsAndTrickyTextsSurviveTheRoundTrip) {
  File f;
  // This and the texts below would read as something else if written bare: a boolean, a null, a
  // number, a list item or a comment. The writer has to quote them so they come back as the same
  // text.
  f.Band = "yes";
  f.Contact = "- a: b #c\nsecond line";
  f.Updated = "2026-01-02";
  // The space after \x93 also ends the hex escape; an "e" directly behind it would be taken as
  // another hex digit.
  f.Notes = {"null", "123", " padded ", "~", "\xE2\x80\x93 en dash", ""};
  // Set but empty, which must not come back as absent. The same goes for the mix, the power plan
  // and the parts of FrontOfHouse below.
  f.Venue = Venue{};
  f.Mix = Mix{};
  f.PowerPlan = power::Plan{};
  f.FrontOfHouse = FrontOfHouse{.Mix = VenueMix{}, .Needs = VenueNeeds{}};
  f.Musicians.push_back({.Name = "true", .Sources = {{.Name = "0x10", .Settings = {{.Set = "x"}}}}});
  f.Musicians[0].Sources[0].Wireless = false;
  // The first setting has no To and is written as "to: null". This one nests a number, a text that
  // looks like a number, a null and an empty group, and each must keep its type.
  f.Musicians[0].Sources[0].Settings.push_back({.Set = "y", .To = AnyValue(base::Json::parse(R"({"b":[1,"2",null],"a":{}})"))});
  // A large round number and a fraction with no exact binary form: however they are spelled, they
  // must read back as the same doubles.
  f.Stage.WidthM = 1e6;
  f.Stage.DepthM = 0.1;
  auto y = f.YAML();
  ASSERT_TRUE(y);
  EXPECT_NE(y->find("venue: {}\n"), std::string::npos) << *y;
  EXPECT_NE(y->find("power_plan: {}\n"), std::string::npos) << *y;
  EXPECT_NE(y->find("wireless: false\n"), std::string::npos) << *y;
  EXPECT_NE(y->find("to: null\n"), std::string::npos) << *y;
  Parsed back = Parse(*y);
  ASSERT_TRUE(back.file) << back.err.Message();
  EXPECT_EQ(*back.file, f) << *y;
}

TEST(JSON, SameKeysAndThePowerPlansNulls) {
  File f;
  f.Band = "Duo";
  f.Stage = {.WidthM = 6, .DepthM = 4};
  f.PowerPlan = power::Plan{.Skip = {"lights"}};
  f.StageBoxes.push_back({.Port = "A", .Model = "SD8", .CableM = 12.5});
  base::Json j = f;
  // The plan's unset circuits and assign appear as null, while the empty musicians list is [] and
  // parts that are not set, such as mix, are left out.
  EXPECT_EQ(*base::MarshalJSON(j),
            R"({"band":"Duo","stage":{"width_m":6,"depth_m":4},"musicians":[],)"
            R"("stage_boxes":[{"port":"A","model":"SD8","cable_m":12.5}],)"
            R"("power_plan":{"circuits":null,"assign":null,"skip":["lights"]}})");
  // Reading the nulls back must give the same empty plan, or this comparison fails.
  EXPECT_EQ(j.get<File>(), f);

  Parsed full = Load(kFull.string());
  ASSERT_TRUE(full.file);
  base::Json fj = *full.file;
  auto text = base::MarshalJSON(fj);
  ASSERT_TRUE(text);
  auto back = base::DecodeJSON<File>(*text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, *full.file);

  // A band file sent as JSON is refused by the field's name and what it takes.
  auto bad = base::DecodeJSON<File>(R"({"stage":{"width_m":"wide"}})");
  ASSERT_FALSE(bad);
  // JSON errors name the field and its parent instead of a line. The next case gives "chain (in
  // stage_boxes)", without the index that the YAML reader reports.
  EXPECT_EQ(bad.error().Message(), "width_m (in stage) must be a number, like 2.5");
  bad = base::DecodeJSON<File>(R"({"stage_boxes":[{"chain":1.5}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "chain (in stage_boxes) must be a whole number, like 9");
}

TEST(Clone, SharesNothingAndKeepsAbsentApartFromEmpty) {
  Parsed p = Load(kFull.string());
  ASSERT_TRUE(p.file);
  const File original = *p.file;
  File copy = original.Clone();
  EXPECT_EQ(copy, original);
  // The edits reach different depths: a value in a nested list, an optional, a list behind
  // optional parts, and a map entry.
  copy.Musicians[0].Sources[0].Settings[0].To = AnyValue(base::Json(9));
  copy.Musicians[0].Sources[0].PreampDB.reset();
  copy.Mix->Buses[0].FX->Settings.clear();
  copy.PowerPlan->Assign["x"] = "y";
  EXPECT_EQ(original, *p.file);
  // Fails if the edits had no effect on the copy, so the check above can't pass merely because
  // nothing changed.
  EXPECT_NE(copy, original);

  // The other half of the rule: a copy must not turn a present but empty part into an absent one,
  // or fill in a part that was never set.
  File sparse;
  sparse.Venue = Venue{};  // present, all empty
  sparse.Musicians.push_back({.Name = "A", .Sources = {{.Name = "s", .PreampDB = 0}}});
  File c = sparse.Clone();
  EXPECT_TRUE(c.Venue.has_value());
  EXPECT_FALSE(c.Venue->RoomMic.has_value());
  EXPECT_FALSE(c.Playback.has_value());
  EXPECT_FALSE(c.Mix.has_value());
  EXPECT_EQ(c.Musicians[0].Sources[0].PreampDB, std::optional<double>(0));
  EXPECT_FALSE(c.Musicians[0].Sources[0].IEMDB.has_value());
  EXPECT_FALSE(c.Musicians[0].Sources[0].Wireless.has_value());
  EXPECT_TRUE(c.StageBoxes.empty());
}

using Load_ = BandFileTest;

// Load_ is an alias of BandFileTest, so these tests get the same temporary directory and Put but
// run under a suite name of their own.
TEST_F(Load_, AMissingFileGivesTheSystemsErrorNamingThePath) {
  const std::string path = (dir_ / "nope.yaml").string();
  Parsed p = Load(path);
  EXPECT_FALSE(p.file.has_value());
  EXPECT_TRUE(base::IsNotExist(p.err));
  // The error comes from stat: the path is examined before any attempt to open it.
  EXPECT_EQ(p.err.Message(), "stat " + path + ": no such file or directory");
}

TEST_F(Load_, OnlyRegularFilesUpToTheBoundAreRead) {
  // /dev/zero never ends and a FIFO blocks its reader: both are refused
  // before they are opened.
  Parsed p = Load("/dev/zero");
  EXPECT_FALSE(p.file.has_value());
  EXPECT_TRUE(base::Is(p.err, ErrNotRegularFile));
  EXPECT_EQ(p.err.Message(), "read /dev/zero: not a regular file");

  const std::string fifo = (dir_ / "pipe.yaml").string();
  // Stops the test if the pipe can't be made; otherwise Load would meet a missing file and fail
  // for a different reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  p = Load(fifo);
  EXPECT_TRUE(base::Is(p.err, ErrNotRegularFile));

  EXPECT_TRUE(base::Is(Load(dir_.string()).err, ErrNotRegularFile));

  // Each pass adds 65 bytes (4 for the dash and its spaces, 60 for the x's, 1 for the newline), so
  // the text ends at most 65 bytes over the bound. It is a plain list of notes, leaving its size
  // as the thing refused.
  std::string big = "band: X\nnotes:\n";
  while (big.size() <= kMaxFileBytes) big += "  - " + std::string(60, 'x') + "\n";
  const std::string path = Put("big.yaml", big);
  p = Load(path);
  EXPECT_FALSE(p.file.has_value());
  EXPECT_TRUE(base::Is(p.err, base::ErrFileTooLarge));
  EXPECT_EQ(p.err.Message(), "read " + path + ": file too large (a band file holds at most 4 MiB)");

  // A small regular file in the same directory loads, which shows that the refusals above come
  // from the kind and size of the file and not from where it lies.
  p = Load(Put("ok.yaml", "band: X\nstage: {width_m: 6, depth_m: 4}\n"));
  ASSERT_TRUE(p.file.has_value());
  EXPECT_FALSE(p.err);
}

}  // namespace
}  // namespace tovanel::band
