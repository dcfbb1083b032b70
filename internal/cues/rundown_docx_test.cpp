#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/cues/rundown.h"
#include "internal/cues/rundown_internal.h"

namespace tovanel::cues {
namespace {

const std::string kUnreadable = "that Word document can't be read: save it as text, or paste it";

// A zip archive of the entries (name, bytes), deflated, made in memory.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  EXPECT_NE(out, nullptr);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    EXPECT_GE(i, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string data;
  EXPECT_EQ(zip_source_open(out), 0);
  char buf[65536];
  for (zip_int64_t n; (n = zip_source_read(out, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return data;
}

// A .docx whose document part is xml.
std::string Docx(const std::string& xml) {
  return ZipOf({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}});
}

// The document part around the body's paragraphs.
std::string Document(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         body + "</w:body></w:document>";
}

// One paragraph of text, at a list level when level is not empty.
std::string Para(const std::string& text, const std::string& level = "") {
  std::string props;
  if (!level.empty())
    props = R"(<w:pPr><w:numPr><w:ilvl w:val=")" + level + R"("/><w:numId w:val="1"/></w:numPr></w:pPr>)";
  return "<w:p>" + props + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// A table of rows of cells, each cell one paragraph per text given.
std::string Table(const std::vector<std::vector<std::vector<std::string>>>& rows) {
  std::string xml = "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/></w:tblGrid>";
  for (const auto& row : rows) {
    xml += "<w:tr>";
    for (const auto& cell : row) {
      xml += "<w:tc><w:tcPr/>";
      for (const auto& text : cell) xml += Para(text);
      if (cell.empty()) xml += "<w:p/>";
      xml += "</w:tc>";
    }
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

// The paragraphs' text of a file, the blocks of its tables left out.
base::Result<std::string> docxText(std::string_view data) {
  auto blocks = docxBlocks(data);
  if (!blocks) return std::unexpected(blocks.error());
  std::string text;
  for (const DocxBlock& b : *blocks) text += b.Text;
  return text;
}

// Sets the uncompressed size that the central directory declares for
// every entry of the archive.
void DeclareSize(std::string& zip, uint32_t size) {
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    for (int b = 0; b < 4; ++b) zip[at + 24 + b] = static_cast<char>(size >> (8 * b) & 0xFF);
  }
}

TEST(DocxText, Documents) {
  struct Case {
    std::string name, xml, want;
  };
  const Case cases[] = {
      {"paragraphs", Document(Para("9:00 Welcome") + Para("Prayer")), "9:00 Welcome\nPrayer\n"},
      {"runs join", Document(R"(<w:p><w:r><w:t>Wel</w:t></w:r><w:r><w:t xml:space="preserve">come </w:t></w:r></w:p>)"),
       "Welcome \n"},
      {"breaks and tabs",
       Document(
           R"(<w:p><w:r><w:t>Welcome</w:t><w:tab/><w:t>the pastor</w:t><w:br/><w:t>Prayer</w:t><w:cr/></w:r></w:p>)"),
       "Welcome\tthe pastor\nPrayer\n\n"},
      {"text outside runs is left out",
       Document("<w:p><w:instrText>PAGE</w:instrText><w:r><w:t>Song</w:t></w:r></w:p>"), "Song\n"},
      {"list levels indent", Document(Para("Welcome", "0") + Para("the pastor", "1") + Para("deeper", "2")),
       "Welcome\n  the pastor\n  deeper\n"},
      {"any namespace prefix",
       R"(<x:document xmlns:x="urn:x"><x:body><x:p><x:r><x:t>Song</x:t></x:r></x:p></x:body></x:document>)", "Song\n"},
      {"entities", Document(Para("Bread &amp; wine &#8211; all")), "Bread & wine – all\n"},
      {"no text", Document(R"(<w:sectPr><w:pgSz w:w="12240"/></w:sectPr>)"), ""},
      {"an empty part", "", ""},
  };
  for (const auto& c : cases) {
    auto got = docxText(Docx(c.xml));
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(DocxText, NestedListItemsAreNotes) {
  TextImporter t;
  std::string file = Docx(Document(Para("9:00 Welcome") + Para("the pastor", "1") + Para("10:15 Prayer") +
                                   Para("bring water", "1") + Para("10:30 Song", "1")));
  auto got = t.Split(base::Context(), {.File = file, .FileName = "sheet.docx"});
  ASSERT_TRUE(got) << got.error().Message();
  const std::vector<Draft> want = {
      {"Welcome", "the pastor", "09:00"}, {"Prayer", "bring water", "10:15"}, {"Song", "", "10:30"}};
  EXPECT_EQ(*got, want);

  auto empty = t.Split(base::Context(), {.File = Docx(Document("")), .Type = std::string(kDocxType)});
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->empty());
}

// A paragraph in the word processor's Title or Subtitle style heads the
// sheet, wherever it stands: it is no draft, with no time, and a text box
// inside it goes with it. Other styles are items as before.
TEST(DocxText, TheTitleIsNoCue) {
  TextImporter t;
  const auto styled = [](const std::string& style, const std::string& text) {
    return R"(<w:p><w:pPr><w:pStyle w:val=")" + style + R"("/></w:pPr><w:r><w:t>)" + text + "</w:t></w:r></w:p>";
  };
  struct Case {
    std::string name, body;
    std::vector<Draft> want;
  };
  const Case cases[] = {
      {"a title", styled("Title", "Sunday Worship, Oct 4") + Para("9:00 Welcome"), {{"Welcome", "", "09:00"}}},
      {"a title and a subtitle",
       styled("Title", "Sunday Worship") + styled("Subtitle", "Oct 4 - the second Sunday of Advent") +
           Para("9:00 Welcome") + Para("Prayer"),
       {{"Welcome", "", "09:00"}, {"Prayer", "", ""}}},
      {"any case", styled("title", "Sunday Worship") + Para("9:00 Welcome"), {{"Welcome", "", "09:00"}}},
      {"a title below the first item",
       Para("9:00 Welcome") + styled("Title", "Evening") + Para("18:00 Vespers"),
       {{"Welcome", "", "09:00"}, {"Vespers", "", "18:00"}}},
      {"a text box in the title",
       R"(<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>Sunday</w:t><w:txbxContent>)" + Para("Worship") +
           "</w:txbxContent></w:r></w:p>" + Para("9:00 Welcome"),
       {{"Welcome", "", "09:00"}}},
      {"a heading is an item",
       styled("Heading1", "Worship") + Para("9:00 Welcome"),
       {{"Worship", "", ""}, {"Welcome", "", "09:00"}}},
      {"a title before a table",
       styled("Title", "Sunday Worship") + Table({{{"9:00"}, {"Welcome"}}}),
       {{"Welcome", "", "09:00"}}},
  };
  for (const Case& c : cases) {
    auto got = t.Split(base::Context(), {.File = Docx(Document(c.body)), .FileName = "sheet.docx"});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// A run sheet laid out as a table reads as the same sheet saved as CSV:
// one draft a row, its time, name and notes from the cells, the heading
// row left out; paragraphs around the table stay lines.
TEST(DocxText, TablesReadRowByRow) {
  TextImporter t;
  const auto split = [&](const std::string& body) {
    auto got = t.Split(base::Context(), {.File = Docx(Document(body)), .FileName = "sheet.docx"});
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : std::vector<Draft>{};
  };
  const std::string sheet = Table({{{"Time"}, {"Item"}, {"Who"}},
                                   {{"10:00"}, {"Welcome"}, {"Pastor"}},
                                   {{"10:15"}, {"Worship"}, {"Band", "and choir"}},
                                   {{"10:40"}, {"Sermon"}, {}},
                                   {{"10:50"}, {"Blessing"}, {"Pastor"}}});
  const std::string csv = "Time,Item,Who\n10:00,Welcome,Pastor\n10:15,Worship,Band and choir\n10:40,Sermon,\n"
                          "10:50,Blessing,Pastor\n";
  const std::vector<Draft> sheetDrafts = {{"Welcome", "Pastor", "10:00"},
                                          {"Worship", "Band and choir", "10:15"},
                                          {"Sermon", "", "10:40"},
                                          {"Blessing", "Pastor", "10:50"}};
  ASSERT_EQ(splitCSV(csv), sheetDrafts) << "the CSV it is read as";

  struct Case {
    std::string name, body;
    std::vector<Draft> want;
  };
  const Case cases[] = {
      {"a table", sheet, sheetDrafts},
      {"paragraphs around it", Para("Order of Service") + sheet + Para("11:00 Coffee"),
       [&] {
         std::vector<Draft> w = sheetDrafts;
         w.push_back({"Coffee", "", "11:00"});
         return w;
       }()},
      {"every table heads its columns", sheet + Table({{{"Item"}, {"Who"}}, {{"Notices"}, {"Sam"}}}),
       [&] {
         std::vector<Draft> w = sheetDrafts;
         w.push_back({"Notices", "Sam", ""});
         return w;
       }()},
      {"a heading row below the first is an item", Table({{{"9:00"}, {"Doors"}}, {{"Item"}}}),
       {{"Doors", "", "09:00"}, {"Item", "", ""}}},
      {"a time after the name is a note", Table({{{"Welcome"}, {"9:00"}}}), {{"Welcome", "9:00", ""}}},
      {"rows without a name are passed over", Table({{{"9:00"}, {}}, {{}, {}}}), {}},
      {"a table in a cell is that cell's text",
       "<w:tbl><w:tr><w:tc>" + Para("9:30") + "</w:tc><w:tc>" + Table({{{"Prayer"}, {"Ann"}}}) +
           "</w:tc></w:tr></w:tbl>",
       {{"Prayer Ann", "", "09:30"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.body), c.want) << c.name;

  // The blocks themselves: a cell's paragraphs, breaks and tabs make blanks.
  auto blocks = docxBlocks(Docx(Document(
      Para("Before") + "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r></w:p>" +
      Para("d") + "</w:tc></w:tr></w:tbl>")));
  ASSERT_TRUE(blocks) << blocks.error().Message();
  const std::vector<DocxBlock> want = {{.Text = "Before\n", .Rows = {}, .Table = false},
                                       {.Text = "", .Rows = {{"a b c d"}}, .Table = true}};
  EXPECT_EQ(*blocks, want);

  // A long table stops at the most drafts an import gives.
  std::vector<std::vector<std::vector<std::string>>> rows;
  for (size_t i = 0; i < kMostDrafts + 5; ++i) rows.push_back({{"Item " + std::to_string(i)}});
  EXPECT_EQ(split(Table(rows)).size(), kMostDrafts);
}

TEST(DocxText, Refusals) {
  struct Case {
    std::string name, data, want;
  };
  std::string declared = Docx(Document(Para("Welcome")));
  DeclareSize(declared, static_cast<uint32_t>(kMostDocumentBytes) + 1);
  const Case cases[] = {
      {"not a zip", "9:00 Welcome",
       "that isn't a Word document Tovanel can read: save it as .docx or text, or paste it"},
      {"no document part", ZipOf({{"word/styles.xml", "<w:styles/>"}}), "that Word document has no text"},
      {"the name must match exactly", ZipOf({{"Word/Document.xml", Document(Para("x"))}}),
       "that Word document has no text"},
      {"declared over 32 MiB", declared, "that Word document is too big"},
      {"malformed", Docx("<w:document><w:body>"), kUnreadable},
      {"not XML", Docx("9:00 Welcome"), kUnreadable},
  };
  for (const auto& c : cases) {
    auto got = docxText(c.data);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
}

TEST(DocxText, ReadingStopsAt32MiB) {
  // A part whose text ends past the limit while its archive entry claims
  // less: the read stops at the limit, and the cut document is refused.
  std::string xml = Document("<w:p><w:r><w:t>" + std::string(kMostDocumentBytes, ' ') + "</w:t></w:r></w:p>");
  std::string zip = Docx(xml);
  DeclareSize(zip, 1000);
  auto got = docxText(zip);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), kUnreadable);
}

TEST(DocxText, EntitiesCannotInflateTheText) {
  // Nested entities that would make gigabytes of text: expat's limit on
  // how far an entity may amplify the document stops them.
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY a "0123456789">)";
  for (char e = 'b'; e <= 'j'; ++e) {
    // Each entity is ten of the one before: &a;&a;...
    laughs += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(e - 1) + ";";
    laughs += "\">";
  }
  laughs += R"(]><w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>&j;</w:t></w:r></w:p></w:body></w:document>)";
  auto got = docxText(Docx(laughs));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), kUnreadable);

  // References that stay within the amplification limit but add up to
  // more text than the document part may hold: refused all the same.
  std::string big = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY e ")" + std::string(100, 'x') +
                    R"(">]><w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>)";
  size_t refs = kMostDocumentBytes / 100 + 1;
  for (size_t i = 0; i < refs; ++i) big += "&e;";
  big += "</w:t></w:r></w:p></w:body></w:document>";
  ASSERT_LT(big.size(), kMostDocumentBytes);
  auto capped = docxText(Docx(big));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().Message(), kUnreadable);

  // A document that declares an entity and stays small is read.
  std::string small =
      R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY e "Welcome">]>)"
      R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>&e;</w:t></w:r></w:p></w:body></w:document>)";
  auto ok = docxText(Docx(small));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, "Welcome\n");
}

TEST(DocxText, ExternalEntitiesAreNeverRead) {
  std::string xml =
      R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY x SYSTEM "file:///etc/hostname">]>)"
      R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>a&x;b</w:t></w:r></w:p></w:body></w:document>)";
  // The reference is passed over: the text around it is read, never the
  // file it names.
  auto got = docxText(Docx(xml));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "ab\n");
}

}  // namespace
}  // namespace tovanel::cues
