/*
 * Pins down how run sheets become drafts, through pasted lines, CSV records, CleanDrafts and whole
 * files given to TextImporter. The larger tests are tables: a row holds an input and the result it
 * must give, and drafts are compared whole, so name, notes and time must all match in that order.
 * Further tests cover which importer Pick chooses, how a file's kind follows from its type and
 * name, the JSON form of sources and drafts, and finding a ReadError inside a wrapped error. The
 * tests share helpers but no state, so they can run in any order.
 */
#include "internal/cues/rundown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/cues/rundown_internal.h"

namespace tovanel::cues {
namespace {

using Drafts = std::vector<Draft>;

// Repeats a text n times, which is n characters only when the text is one character. Times("é",
// 60) is 60 characters in 120 bytes, which is how the name limit is shown to count characters.
std::string Times(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A sheet of n items "Item 1" ... "Item n", one a line.
std::string Items(size_t n) {
  std::string out;
  // The lines hold no comma and no heading word alone, so the same sheet gives one draft a line to
  // SplitText and one draft a record to splitCSV.
  for (size_t i = 1; i <= n; ++i) out += "Item " + std::to_string(i) + "\n";
  return out;
}

// An item's notes come from several places and are joined in order. In "9:30 Welcome (the pastor)
// - lights down" the parentheses give "the pastor", the text after the dash follows it after "; ",
// and the time is padded to "09:30".
TEST(SplitText, Lines) {
  struct Case {
    std::string name, text;
    Drafts want;
  };
  // An indented line or a "Note:" line belongs to the item before it, on a new line of its notes.
  // With no item before it, it becomes an item itself, and so does an indented line that starts
  // with a time. Numbers that are no time of day, as in 25:00 or 9:60, stay in the name.
  const Case cases[] = {
      {"empty", "", {}},
      {"only blank lines", "\n   \n\t\n\r\n", {}},
      {"the example", "9:30 Welcome (the pastor) - lights down", {{"Welcome", "the pastor; lights down", "09:30"}}},
      {"heading first is skipped", "Order of Worship\n9:00 Welcome", {{"Welcome", "", "09:00"}}},
      {"heading later is an item",
       "9:00 Welcome\nOrder of Worship",
       {{"Welcome", "", "09:00"}, {"Order of Worship", "", ""}}},
      {"heading with a time is an item", "9:00 Run of show", {{"Run of show", "", "09:00"}}},
      {"note of the item before", "Welcome\nNote: bring water", {{"Welcome", "bring water", ""}}},
      {"notes and n.b.", "Welcome\nnotes - one\nN.B.: two", {{"Welcome", "one\ntwo", ""}}},
      {"a note as the first line", "Note: bring water", {{"Note: bring water", "", ""}}},
      {"indented lines are notes",
       "Welcome\n  the pastor\n\t- bring water",
       {{"Welcome", "the pastor\nbring water", ""}}},
      {"an indented time is an item", "Welcome\n  10:15 Prayer", {{"Welcome", "", ""}, {"Prayer", "", "10:15"}}},
      {"indented first line", "  Welcome", {{"Welcome", "", ""}}},
      {"12:15 am", "12:15 am Prayer", {{"Prayer", "", "00:15"}}},
      {"12:30 pm", "12:30 pm Lunch", {{"Lunch", "", "12:30"}}},
      {"1:05 p.m.", "1:05 p.m. Communion", {{"Communion", "", "13:05"}}},
      {"a point between hours and minutes", "9.45 Offering", {{"Offering", "", "09:45"}}},
      {"25:00 has no time", "25:00 Prayer", {{"25:00 Prayer", "", ""}}},
      {"minutes over 59", "9:60 Prayer", {{"9:60 Prayer", "", ""}}},
      {"7pm has no minutes", "7pm Prayer", {{"7pm Prayer", "", ""}}},
      {"a lone a is the marker", "9:00 a cappella", {{"cappella", "", "09:00"}}},
      {"p and a dash", "7:15p – Benediction", {{"Benediction", "", "19:15"}}},
      {"bold", "**Welcome**", {{"Welcome", "", ""}}},
      {"heading marks", "## Welcome", {{"Welcome", "", ""}}},
      {"underscores", "__Welcome__ - all", {{"Welcome", "all", ""}}},
      {"a bullet", "• Welcome", {{"Welcome", "", ""}}},
      {"a numbered item with a time", "1. 9:00 Welcome", {{"Welcome", "", "09:00"}}},
      {"a letter item", "b) Welcome", {{"Welcome", "", ""}}},
      {"a numbered cue", "#12 Welcome", {{"Welcome", "", ""}}},
      {"a tab separates notes", "Welcome\tthe pastor", {{"Welcome", "the pastor", ""}}},
      {"a bar separates notes", "Welcome | the pastor | mics on", {{"Welcome", "the pastor | mics on", ""}}},
      {"a hyphen inside a word is no separator", "Call-to-worship", {{"Call-to-worship", "", ""}}},
      {"parentheses alone", "Offering (ushers)", {{"Offering", "ushers", ""}}},
      {"trailing punctuation", "Welcome:;,", {{"Welcome", "", ""}}},
      {"only punctuation is skipped", "9:00 -", {}},
      {"carriage returns", "Welcome\r\nPrayer\rSong", {{"Welcome", "", ""}, {"Prayer", "", ""}, {"Song", "", ""}}},
      {"a long name is clipped", Times("a", 70), {{Times("a", 59) + "…", "", ""}}},
      {"characters count, not bytes", Times("é", 60), {{Times("é", 60), "", ""}}},
  };
  // A mismatch here is reported with the row's name and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(SplitText(c.text), c.want) << c.name;
}

// The items past the limit are dropped without an error: of 130 lines the first 120 come out, in
// the sheet's order.
TEST(SplitText, StopsAt120) {
  Drafts got = SplitText(Items(130));
  // This has to stop the test on failure, because front() and back() below are undefined on an
  // empty vector.
  ASSERT_EQ(got.size(), 120u);
  EXPECT_EQ(got.front().Name, "Item 1");
  EXPECT_EQ(got.back().Name, "Item 120");
}

// The limit applies to an item's notes taken together, not to one line of them: either indented
// line alone, at 300 characters, would fit.
TEST(SplitText, NotesAreClippedTo500) {
  Drafts got = SplitText("Welcome\n  " + Times("n", 300) + "\n  " + Times("m", 300));
  ASSERT_EQ(got.size(), 1u);
  // The ellipsis is one character but three bytes, so the clipped notes are 500 characters in 502
  // bytes. A cut made by bytes could split a character and fail here.
  EXPECT_EQ(base::ValidUTF8(got[0].Notes), true);
  // 300 n's, the line break, 198 m's and the ellipsis make 300 + 1 + 198 + 1 = 500 characters.
  EXPECT_EQ(got[0].Notes, Times("n", 300) + "\n" + Times("m", 198) + "…");
}

// The result can be shorter than the limit. "abcd efgh" has nine characters, so with a limit of 6
// the first five, "abcd ", are kept; the blank at the end goes and the ellipsis makes it five
// characters in all.
TEST(Clip, Edges) {
  EXPECT_EQ(clip("  Welcome  ", 60), "Welcome");
  // A text of exactly n characters is left whole; the cut starts at n + 1.
  EXPECT_EQ(clip(Times("a", 60), 60), Times("a", 60));
  // The cut is trimmed at its end before the ellipsis.
  EXPECT_EQ(clip("abcd efgh", 6), "abcd…");
}

// A field counts as the time only before the name and only when it is nothing else: "9:00,Welcome"
// has a time, "Welcome,9:00" has "9:00" as a note, and "9:00 sharp" is a name.
TEST(SplitCSV, Records) {
  struct Case {
    std::string name, data;
    Drafts want;
  };
  // A heading row is dropped only as the first record and only without a time, so "Item" on the
  // second line and "9:00,Cue" on the first are both drafts. Quotes are read leniently: a stray
  // one stays in the field, and a missing closing one lets the field run to the end of the data.
  const Case cases[] = {
      {"a header row first", "Time,Item,Notes\n9:00,Welcome,the pastor\n", {{"Welcome", "the pastor", "09:00"}}},
      {"a time, a name and a note", "9:00,Welcome,the pastor", {{"Welcome", "the pastor", "09:00"}}},
      {"a time after the name is a note", "Welcome,9:00", {{"Welcome", "9:00", ""}}},
      {"a header row later is an item", "Welcome\nItem\n", {{"Welcome", "", ""}, {"Item", "", ""}}},
      {"a header with a time is an item", "9:00,Cue", {{"Cue", "", "09:00"}}},
      {"only a time is skipped", "9:00,,\nWelcome", {{"Welcome", "", ""}}},
      {"empty fields are skipped", ",, Welcome ,,one, ,two", {{"Welcome", "one; two", ""}}},
      {"a time with words after it is a name", "9:00 sharp,Welcome", {{"9:00 sharp", "Welcome", ""}}},
      {"pm", " 7:30 PM ,Vespers", {{"Vespers", "", "19:30"}}},
      {"quoted fields", "\"Welcome, all\",\"say \"\"hi\"\"\"", {{"Welcome, all", "say \"hi\"", ""}}},
      {"a quote inside an unquoted field", "Wel\"come,x", {{"Wel\"come", "x", ""}}},
      {"a lone quote inside quotes", "\"Wel\"come\",x", {{"Wel\"come", "x", ""}}},
      {"quotes over two lines",
       "\"Welcome\nand prayer\",x\nSong",
       {{"Welcome\nand prayer", "x", ""}, {"Song", "", ""}}},
      {"the file ends inside quotes", "\"Welcome,x", {{"Welcome,x", "", ""}}},
      {"CR LF and blank lines", "Item\r\n\r\nWelcome\r\n\nPrayer\r", {{"Welcome", "", ""}, {"Prayer", "", ""}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCSV(c.data), c.want) << c.name;
}

TEST(SplitCSV, StopsAt120) {
  Drafts got = splitCSV(Items(130));
  ASSERT_EQ(got.size(), 120u);
  EXPECT_EQ(got.back().Name, "Item 120");
}

// A draft is dropped only for want of a name. A time that can't be read is emptied and the rest of
// the draft is kept.
TEST(CleanDrafts, Tidies) {
  // Seven drafts go in and six come out, because the second one's name is nothing but blanks, one
  // of them a no-break space. " 9:05 - " still counts as a time, since a dash may follow it, while
  // "9:05 Sermon" has a word after it and does not.
  const Drafts in = {
      {"  Welcome \n\t and   prayer :", " the pastor ", "7:30 PM"},
      {" \u00A0 ", "dropped", "09:00"},
      {"Offering", "", "noon"},
      {"Song", "", " 9:05 - "},
      {"Sermon", "", "9:05 Sermon"},
      {"Late", "", "24:00"},
      {Times("x", 61), Times("y", 501), ""},
  };
  // The last row is one character over both limits: 61 becomes 59 and the ellipsis, 501 becomes
  // 499 and the ellipsis, so 60 and 500 characters.
  const Drafts want = {
      {"Welcome and prayer", "the pastor", "19:30"},
      {"Offering", "", ""},
      {"Song", "", "09:05"},
      {"Sermon", "", ""},
      {"Late", "", ""},
      {Times("x", 59) + "…", Times("y", 499) + "…", ""},
  };
  EXPECT_EQ(CleanDrafts(in), want);
  // The 130 drafts are equal, so a count of 120 also shows that duplicates are kept and not
  // merged.
  Drafts many(130, Draft{"Song", "", ""});
  EXPECT_EQ(CleanDrafts(many).size(), 120u);
  EXPECT_TRUE(CleanDrafts({}).empty());
}

// An importer that reads what the AI reader reads, for the choice.
struct PictureReader final : Importer {
  std::string Name() const override { return "AI"; }
  // Any image type matches by its prefix, but a PDF must match exactly.
  bool Reads(std::string_view t) const override { return base::HasPrefix(t, "image/") || t == "application/pdf"; }
  base::Result<std::vector<Draft>> Split(const base::Context&, const Source&) const override {
    // An empty list is a success. The test below only asks the chosen importer for its name and
    // leaves this uncalled.
    return std::vector<Draft>{};
  }
};

// Pasted text decides first, whatever type comes with it. After that a declared type goes before
// the name: "s.pdf" alone goes to the AI reader, but declared as application/octet-stream it goes
// to the text reader.
TEST(Pick, Choices) {
  PictureReader ai;
  struct Case {
    std::string name;
    Source src;
    bool with_ai;
    std::string want;
  };
  const Case cases[] = {
      {"pasted text", {.Text = "Welcome", .Type = "image/png"}, true, "text"},
      {"a picture", {.File = "x", .Type = "image/png"}, true, "AI"},
      {"a picture with no AI reader", {.File = "x", .Type = "image/png"}, false, "text"},
      {"a PDF by its name", {.File = "x", .FileName = "Sheet.PDF"}, true, "AI"},
      {"a HEIC by its name", {.File = "x", .FileName = "sheet.heic"}, true, "AI"},
      {"a PDF declared as bytes", {.File = "x", .Type = "application/octet-stream", .FileName = "s.pdf"}, true, "text"},
      {"a CSV by its name", {.File = "x", .FileName = "s.csv"}, true, "text"},
      {"a name of no kind", {.File = "x", .FileName = "s.xyz"}, true, "text"},
  };
  for (const auto& c : cases) {
    // The list starts with a null pointer in every row, so Pick has to skip nulls, and has to fall
    // back to the text reader when nothing else is in the list.
    std::vector<const Importer*> list = {nullptr};
    if (c.with_ai) list.push_back(&ai);
    EXPECT_EQ(Pick(c.src, list).Name(), c.want) << c.name;
  }
}

TEST(FileKind, Order) {
  struct Case {
    std::string type, name;
    FileKind want;
  };
  // One sign of an earlier kind is enough, from the type or the name: "image/png" with "sheet.CSV"
  // is CSV, because CSV is tested before pictures. Letter case, blanks and what follows the
  // semicolon in a type make no difference.
  const Case cases[] = {
      {"text/csv", "", FileKind::kCSV},
      {" Text/CSV ; charset=utf-8", "", FileKind::kCSV},
      {"text/plain", "sheet.csv", FileKind::kCSV},
      {"image/png", "sheet.CSV", FileKind::kCSV},
      {std::string(kDocxType), "", FileKind::kDocx},
      {"", "Sheet.docx", FileKind::kDocx},
      {"text/markdown", "", FileKind::kText},
      {"", "notes.md", FileKind::kText},
      {"", "notes.txt", FileKind::kText},
      {"image/heic", "", FileKind::kPicture},
      {"application/pdf", "", FileKind::kPicture},
      {"", "scan.JPEG", FileKind::kPicture},
      {"", "scan.tif", FileKind::kPicture},
      {"", "scan.heif", FileKind::kPicture},
      {"application/octet-stream", "sheet.pages", FileKind::kNone},
      {"", "", FileKind::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(fileKind(c.type, c.name), c.want) << c.type << " " << c.name;
}

TEST(TextImporter, Reads) {
  TextImporter t;
  EXPECT_TRUE(t.Reads("text/csv"));
  EXPECT_TRUE(t.Reads("text/plain; charset=utf-8"));
  EXPECT_TRUE(t.Reads(kDocxType));
  EXPECT_FALSE(t.Reads("image/png"));
  EXPECT_FALSE(t.Reads("application/pdf"));
  // An empty type is not readable by itself, though Split still reads such a file when its name
  // tells the kind, as "s.csv" does in the next test.
  EXPECT_FALSE(t.Reads(""));
  EXPECT_EQ(t.Name(), "text");
}

TEST(TextImporter, Files) {
  TextImporter t;
  struct Case {
    std::string name;
    Source src;
    Drafts want;
    std::string err;
  };
  // An empty err means the file must be read. In the two rows with a byte-order mark the mark
  // stands before a heading; left in place it would keep the heading from being recognised, and
  // the heading would come out as a draft.
  const Case cases[] = {
      {"pasted text, the file's type aside",
       {.Text = "9:00 Welcome", .Type = "image/png"},
       {{"Welcome", "", "09:00"}},
       ""},
      {"a text file", {.File = "Welcome\n", .Type = "text/plain"}, {{"Welcome", "", ""}}, ""},
      {"a CSV file", {.File = "9:00,Welcome", .FileName = "s.csv"}, {{"Welcome", "", "09:00"}}, ""},
      {"a CSV with a byte-order mark",
       {.File = "\xEF\xBB\xBFTime,Item\n9:00,Welcome", .FileName = "s.csv"},
       {{"Welcome", "", "09:00"}},
       ""},
      {"a text file with a byte-order mark",
       {.File = "\xEF\xBB\xBFOrder of Service\nWelcome", .FileName = "s.txt"},
       {{"Welcome", "", ""}},
       ""},
      {"a text file that isn't text",
       {.File = "Welcome \xFF", .FileName = "s.txt"},
       {},
       "that file isn't text: save the rundown as text or Word, or paste it"},
      {"a picture",
       {.File = "\x89PNG", .FileName = "s.png"},
       {},
       "reading a picture or a PDF needs the AI reader, which isn't set up here: paste the rundown's text instead"},
      {"no kind",
       {.File = "x", .FileName = "s.pages"},
       {},
       "reading a picture or a PDF needs the AI reader, which isn't set up here: paste the rundown's text instead"},
      {"a Word document that isn't one",
       {.File = "not a zip", .FileName = "s.docx"},
       {},
       "that isn't a Word document Tovanel can read: save it as .docx or text, or paste it"},
  };
  for (const auto& c : cases) {
    auto got = t.Split(base::Context(), c.src);
    if (c.err.empty()) {
      // The result may only be dereferenced after this check. A failure leaves the whole test, so
      // the rows after it are not run.
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
    }
  }
  auto picture = t.Split(base::Context(), {.File = "x", .FileName = "sheet.heic"});
  ASSERT_FALSE(picture);
  // Compares the error by its identity and not its words, so callers can tell this refusal apart
  // even if the sentence changes.
  EXPECT_TRUE(base::Is(picture.error(), ErrNeedsAIReader));
}

TEST(TextImporter, EightMegabytesAtMost) {
  TextImporter t;
  std::string file = "9:00 Welcome\n";
  // Fills the file to exactly the limit: 13 bytes of text and 8,388,595 blanks. The blanks form a
  // line of their own, which gives no draft.
  file += std::string(kMostFileBytes - file.size(), ' ');
  ASSERT_EQ(file.size(), 8388608u);
  auto got = t.Split(base::Context(), {.File = file, .FileName = "s.txt"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (Drafts{{"Welcome", "", "09:00"}}));

  // One byte more is refused, so the limit itself is still allowed.
  file += ' ';
  auto over = t.Split(base::Context(), {.File = file, .FileName = "s.txt"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "that file is too big (the most is 8 MB)");
}

TEST(RundownJSON, SourceAndDraft) {
  // The length is given because the bytes end in a zero; built from the literal alone, the string
  // would stop before it, at four bytes.
  Source src{.Text = "", .File = std::string("\x89PNG\0", 5), .Type = "image/png", .FileName = "s.png"};
  base::Json j = src;
  // The empty text is left out, the file's five bytes are written as Base64, and FileName goes
  // under the key "name".
  EXPECT_EQ(*base::MarshalJSON(j), R"({"file":"iVBORwA=","type":"image/png","name":"s.png"})");
  // A key that Source doesn't know is ignored, while a file that isn't Base64 fails the whole
  // decode below.
  auto back = base::DecodeJSON<Source>(R"({"text":"Welcome","file":"iVBORwA=","extra":1})");
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Text, "Welcome");
  EXPECT_EQ(back->File, std::string("\x89PNG\0", 5));
  EXPECT_FALSE(base::DecodeJSON<Source>(R"({"file":"not base64!"})"));
  EXPECT_EQ(*base::MarshalJSON(base::Json(Source{})), "{}");

  EXPECT_EQ(*base::MarshalJSON(base::Json(Draft{"Welcome", "", ""})), R"({"name":"Welcome"})");
  EXPECT_EQ(*base::MarshalJSON(base::Json(Draft{"Welcome", "n", "09:00"})),
            R"({"name":"Welcome","notes":"n","time":"09:00"})");
}

TEST(ReadError, FoundInAChain) {
  // The ReadError sits under a wrapping error here, so a plain look at the outermost one would
  // miss it and its Setup flag.
  base::Error e = base::Wrap(base::MakeError(ReadError{.Text = "add a key", .Setup = true}), "import");
  const ReadError* re = base::As<ReadError>(e);
  ASSERT_NE(re, nullptr);
  EXPECT_TRUE(re->Setup);
  EXPECT_EQ(base::MakeError(ReadError{.Text = "add a key"}).Message(), "add a key");
}

}  // namespace
}  // namespace tovanel::cues
