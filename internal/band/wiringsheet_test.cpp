#include <fmt/core.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <cctype>
#include <cstdlib>

#include "internal/band/paper_test_tools.h"
#include "internal/band/tables.h"
#include "internal/band/wiring.h"

namespace tovanel::band {
namespace {

using papertest::BrokenPNG;
using papertest::Count;
using papertest::InfoField;
using papertest::JPEGOf;
using papertest::kMarch7;
using papertest::Picture;
using papertest::PNGOf;
using papertest::Shell;
using papertest::TempDir;
using papertest::WithPNGSize;

// A page's words in reading order (no -layout: the tables' columns stay apart).
std::string PageWords(const std::string& pdf, int page) {
  return Shell(fmt::format("pdftotext -f {} -l {} '{}' -", page, page, pdf));
}

int Pages(const std::string& pdf) { return std::stoi(InfoField(Shell("pdfinfo '" + pdf + "'"), "Pages")); }

// The pictures pdfimages lists.
size_t Images(const std::string& pdf) {
  const std::string list = Shell("pdfimages -list '" + pdf + "'");
  size_t n = 0;
  for (size_t at = list.find('\n'); at != std::string::npos; at = list.find('\n', at + 1)) {
    const size_t first = list.find_first_not_of(' ', at + 1);
    if (first < list.size() && std::isdigit(static_cast<unsigned char>(list[first]))) ++n;
  }
  return n;
}

// Page n rendered at 10 pixels per mm.
std::string Render(const TempDir& dir, const std::string& pdf, int page) {
  const std::string base = fmt::format("{}/page{}", dir.Path(), page);
  Shell(fmt::format("pdftoppm -r 254 -f {} -l {} -singlefile -png '{}' '{}'", page, page, pdf, base));
  return base + ".png";
}

// The colour at (x, y) mm.
Color At(const Picture& p, double x, double y) { return p.At(static_cast<int>(x * 10), static_cast<int>(y * 10)); }

Color Plot(const char* name) {
  const RGB c = ColorRGB().at(name);
  return {c.R, c.G, c.B, 255};
}

bool Near(Color a, Color b) { return std::abs(a.R - b.R) + std::abs(a.G - b.G) + std::abs(a.B - b.B) < 24; }

WiringRow In(int socket, std::string name, std::string player, std::string color) {
  return {.Socket = std::to_string(socket),
          .Name = std::move(name),
          .Player = std::move(player),
          .Color = std::move(color),
          .Channel = fmt::format("CH {}", socket)};
}

// Three ports: A with two boxes and personal monitoring, B with one box
// and its checklist link, C empty.
WiringSheet Sample() {
  WiringBox a1{.Label = "A1",
               .Model = "SD16",
               .Where = "stage left",
               .State = "seen, 48 kHz",
               .Channels = "1\u201316",
               .Outs = "outputs 9\u201316",
               .Cable = "AES50 A \u2192 A1, 10 m",
               .Sockets = 16,
               .Inputs = {In(1, "Kick", "Sam", "orange"), In(2, "", "", ""), In(3, "Snare", "Sam", "mauve"),
                          In(4, "Hat", "Sam", "sky"), In(4, "Hat again", "Sam", "green")},
               .Outputs = {{.Socket = "OUT 1", .Name = "Wedge 1", .GoesTo = "front left"},
                           {.Socket = "OUT 2", .Name = "Wedge 2"},
                           {.Socket = "OUT 3", .Empty = true}}};
  a1.Inputs[1].Empty = true;
  a1.Inputs.push_back({.Socket = "A.5", .Name = "Talk", .Color = "sky"});  // not a strip socket
  WiringBox a2{.Label = "A2",
               .Model = "SD8",
               .Channels = "17\u201324",
               .Cable = "A1 \u2192 A2",
               .Sockets = 8,
               .Off = true,
               .Outputs = {{.Socket = "OUT 1", .Name = "Sub", .Notes = "on the floor"}}};
  WiringBox b1{.Label = "B1",
               .Model = "SD16",
               .Channels = "1\u201316",
               .Cable = "AES50 B \u2192 B1",
               .CableFrom = "Desk B",
               .CableTo = "B1 in",
               .Sockets = 16,
               .CardURL = "https://tovanel.test/box/B1"};
  for (int i = 1; i <= 48; ++i) b1.Inputs.push_back(In((i - 1) % 16 + 1, fmt::format("Line {}", i), "Kim", "sky"));
  WiringSheet s{
      .Band = "The Fixtures",
      .Room = "Main hall",
      .Console = "WING",
      .Ports = {{.Port = "A",
                 .Boxes = {a1, a2},
                 .Monitor = WiringMonitor{.Channels = "the band's mixes",
                                          .From = "P16",
                                          .Rows = {{.Socket = "1", .Name = "Drums mix", .GoesTo = "Sam"}}}},
                {.Port = "B", .Boxes = {b1}},
                {.Port = "C"}},
      .Local = {In(1, "Vox", "Ana", "vermilion")},
      .LocalOut = {{.Socket = "OUT 1", .Name = "Main L", .GoesTo = "amp rack"}},
      .Jacks = {{"LCL.in.1", "vermilion"}, {"LCL.in.2", "sky"}, {"AUX.out.8", "green"}},
      .Links = {{.Socket = "AES50 A", .Name = "A1 socket A"}},
      .Notes = {"First note", "Second note", "Third note", "Fourth note"},
      .Cables = CableSheet{.Title = "Floor cables", .Rows = {{.From = "Desk", .To = "Stage", .Type = "Cat5"}}},
      .BandCables = CableSheet{.Title = "Band cables", .Rows = {{.From = "Rack", .To = "A1", .Type = "XLR"}}},
  };
  return s;
}

TEST(PrintWiring, PaperAndDocument) {
  TempDir dir;
  struct Case {
    std::string paper, size;
  };
  const Case cases[] = {
      {"a4", "841.89 x 595.276 pts (A4)"}, {"A4", "841.89 x 595.276 pts (A4)"}, {"letter", "792 x 612 pts (letter)"},
      {"A3", "792 x 612 pts (letter)"},    {"", "792 x 612 pts (letter)"},
  };
  for (const Case& c : cases) {
    auto pdf = PrintWiring(Sample(), {.Paper = c.paper, .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string info = Shell("pdfinfo '" + dir.Write("w.pdf", *pdf) + "'");
    EXPECT_EQ(InfoField(info, "Page size"), c.size) << c.paper;
    EXPECT_EQ(InfoField(info, "Title"), "The Fixtures wiring");
    EXPECT_EQ(InfoField(info, "Creator"), "Tovanel");
  }
}

TEST(PrintWiring, OverviewPage) {
  TempDir dir;
  auto pdf = PrintWiring(Sample(), {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("w.pdf", *pdf);
  const std::string one = PageWords(path, 1);
  for (const char* want : {
           "The Fixtures \u00b7 wiring",
           "The WING's AES50 ports and the stage boxes cabled to them, and its own sockets at Main hall",
           "2 of its own inputs in use",
           "drawn below",
           "AES50 A",
           "AES50 B",
           "to A1 socket A",  // worded by the printer
           "A1 socket B",
           "to A2 socket A",
           "Desk B",  // as the sheet says
           "to B1 in",
           "5 of 16 inputs \u00b7 2 outputs (outputs 9\u201316)",
           "0 of 8 inputs \u00b7 1 outputs",
           "seen, 48 kHz",
           "rear panel \u00b7 2 of 16 inputs wired \u00b7 1 of 16 outputs routed",
           "First note",
           "Third note",
           "Printed Mar 7, 2026, 9:05 PM by Tovanel \u00b7 page 1 of",
       }) {
    EXPECT_NE(one.find(want), std::string::npos) << want << "\n" << one;
  }
  EXPECT_EQ(one.find("Fourth note"), std::string::npos);  // three notes at most
  EXPECT_EQ(one.find("AES50 C"), std::string::npos);      // a port without boxes has no row

  // The strip of A1: its row on socket 1 in orange, 2 empty, 3 in a colour
  // outside the table (ink), 4 in the later row's green, 5 only as "A.5".
  // Two ports with boxes on A4: step 46, box height 36; A1 at x 78, top 36.
  Picture p(Render(dir, path, 1));
  ASSERT_TRUE(p.Ok());
  auto socket = [&](int n) { return At(p, 78 + 3 + (n - 1) * 4 + 2, 36 + 36 - 6); };
  EXPECT_TRUE(Near(socket(1), Plot("orange")));
  EXPECT_TRUE(Near(socket(2), kWhite));
  EXPECT_TRUE(Near(socket(3), kInk));
  EXPECT_TRUE(Near(socket(4), Plot("green")));
  EXPECT_TRUE(Near(socket(5), kWhite));
  // The rear panel's LCL.in.1 (the right block's single row, its far right).
  EXPECT_TRUE(Near(At(p, 12 + 4 + 74.2 + 10 + 15 + 7.4 * 7 + 3.7, 142.5 + 10 + 2.4), Plot("vermilion")));
}

TEST(PrintWiring, NoBoxesAndTheBoxWord) {
  TempDir dir;
  WiringSheet s{.Band = "Duo", .Console = "WING Rack", .Ports = {{.Port = "A"}, {.Port = "B"}}};
  auto pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  std::string path = dir.Write("w.pdf", *pdf);
  EXPECT_EQ(Pages(path), 2);  // the overview and the console page
  const std::string one = PageWords(path, 1);
  EXPECT_NE(one.find("No stage boxes on AES50: everything is on the WING Rack's own inputs."), std::string::npos);
  EXPECT_NE(one.find("none of its own inputs in use"), std::string::npos);
  double x = -1;
  ASSERT_TRUE(RE2::PartialMatch(Shell("pdftotext -bbox -f 1 -l 1 '" + path + "' -"),
                                R"re(xMin="([0-9.]+)"[^>]*>No</word>)re", &x));
  EXPECT_NEAR(x * 25.4 / 72, 78, 0.2);
  const std::string two = PageWords(path, 2);
  EXPECT_NE(two.find("The WING Rack \u00b7 every socket on its rear panel, and what's cabled to the console"),
            std::string::npos);
  EXPECT_NE(two.find("Console local inputs / outputs"), std::string::npos);
  EXPECT_EQ(two.find("None"), std::string::npos);  // empty tables are left out
  EXPECT_EQ(two.find("Rack's local"), std::string::npos);

  WiringSheet input = Sample();
  input.Box = "Input box";
  pdf = PrintWiring(input, {.Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  path = dir.Write("w.pdf", *pdf);
  EXPECT_NE(PageWords(path, 1).find("and the input boxes cabled to them"), std::string::npos);
  EXPECT_NE(PageWords(path, 2).find("Input box A1"), std::string::npos);
}

TEST(PrintWiring, ALongChainIsScaledToEnd12mmFromTheEdge) {
  TempDir dir;
  struct Case {
    size_t boxes;
    double last_label_x;  // the last box's label: its left edge + 3
  };
  // Three boxes on A4: 276 > 229, so boxes of 70 · 229/276 and gaps of
  // 22 · 229/276; two (184) are not scaled.
  const double k = 229.0 / 276;
  const Case cases[] = {{2, 56 + 22 + 92 + 3}, {3, 56 + 22 * k + 2 * 92 * k + 3}};
  for (const Case& c : cases) {
    WiringSheet s{.Band = "Chain", .Console = "WING", .Ports = {{.Port = "A"}}};
    for (size_t i = 0; i < c.boxes; ++i) {
      s.Ports[0].Boxes.push_back({.Label = fmt::format("Box{}", i), .CableFrom = "-", .CableTo = "-"});
    }
    auto pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    double x = -1;
    ASSERT_TRUE(RE2::PartialMatch(Shell("pdftotext -bbox -f 1 -l 1 '" + dir.Write("w.pdf", *pdf) + "' -"),
                                  fmt::format(R"re(xMin="([0-9.]+)"[^>]*>Box{}</word>)re", c.boxes - 1), &x));
    EXPECT_NEAR(x * 25.4 / 72, c.last_label_x, 0.2) << c.boxes;
  }
}

TEST(PrintWiring, BoxPagesMonitoringConsoleAndCables) {
  TempDir dir;
  auto pdf = PrintWiring(Sample(), {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("w.pdf", *pdf);
  const int pages = Pages(path);
  std::vector<std::string> text{""};
  for (int i = 1; i <= pages; ++i) text.push_back(PageWords(path, i));

  // A1: its page, both tables, the output note read from Outs.
  const std::string& a1 = text[2];
  for (const char* want :
       {"Stage box A1", "SD16 \u00b7 1\u201316 \u00b7 stage left", "Cable: AES50 A to A1, 10 m", "Stage box A1 inputs",
        "Socket", "Tape", "Player", "Channel", "Notes", "Kick", "CH 1", "Stage box A1 outputs",
        "its OUT switch on 9\u201316: OUT 1 is output 9", "Carries", "Goes to", "front left", "not said yet"}) {
    EXPECT_NE(a1.find(want), std::string::npos) << want << "\n" << a1;
  }
  EXPECT_EQ(Count(a1, "not said yet"), 1u);  // the empty OUT 3 row leaves its third cell empty
  EXPECT_EQ(a1.find("This box on a phone:"), std::string::npos);

  // A2: no inputs, outputs sent from the console, the note in the third cell.
  const std::string& a2 = text[3];
  for (const char* want : {"Stage box A2", "None", "sent from the console", "on the floor"}) {
    EXPECT_NE(a2.find(want), std::string::npos) << want << "\n" << a2;
  }
  // Port A's personal monitoring follows on A2's page.
  EXPECT_NE(a2.find("Personal monitoring on AES50 A"), std::string::npos) << a2;
  EXPECT_NE(a2.find("Ultranet from P16 \u00b7 channels 1\u201316 are the band's mixes"), std::string::npos);

  // B1: the QR code's lines, words of its own cable, a long table carried over.
  const std::string& b1 = text[4];
  EXPECT_NE(b1.find("This box on a phone:"), std::string::npos) << b1;
  EXPECT_NE(b1.find("scan for its checklist"), std::string::npos);
  EXPECT_EQ(b1.find("Stage box B1 outputs"), std::string::npos);  // no output rows, no table
  const std::string& b1more = text[5];
  EXPECT_NE(b1more.find("Stage box B1 (continued)"), std::string::npos) << b1more;
  EXPECT_NE(b1more.find("Stage box B1 inputs (continued)"), std::string::npos);
  size_t lines = 0;
  for (int i = 1; i <= 48; ++i) lines += Count(b1 + b1more, fmt::format("Line {}\n", i));
  EXPECT_EQ(lines, 48u);  // every row once
  // The table head's band leaves the code whole.
  const std::string qr = Render(dir, path, 4);
  EXPECT_NE(Shell("zbarimg --quiet --raw '" + qr + "'").find("https://tovanel.test/box/B1"), std::string::npos);

  // The console page, then the band's cables before the floor's.
  const std::string& console = text[6];
  for (const char* want :
       {"Console local inputs / outputs", "The WING's local inputs", "rear panel", "Vox", "The WING's local outputs",
        "amp rack", "The WING's other connections", "AES50 and StageConnect", "Cabled to", "A1 socket A"}) {
    EXPECT_NE(console.find(want), std::string::npos) << want << "\n" << console;
  }
  EXPECT_NE(text[7].find("Band cables"), std::string::npos);
  EXPECT_NE(text[8].find("Floor cables"), std::string::npos);
  EXPECT_EQ(pages, 8);
  EXPECT_NE(text[8].find("page 8 of 8"), std::string::npos);
  for (int i = 2; i <= 6; ++i) EXPECT_NE(text[i].find("The Fixtures \u00b7 wiring"), std::string::npos) << i;

  // Tape marks: A1's first input row (orange); its third (mauve, outside
  // the table) has none. The table starts at y 40: rows at 51.4, 56.8, 62.2.
  Picture p(Render(dir, path, 2));
  ASSERT_TRUE(p.Ok());
  EXPECT_TRUE(Near(At(p, 12.7, 50), Plot("orange")));
  EXPECT_TRUE(Near(At(p, 12.7, 61), kWhite));
}

// Names too long for their columns, in the tape, player and goes-to
// cells, and a subtitle too long for its line: each printed whole, on
// lines of its own, and the rows after them still on the page.
TEST(PrintWiring, LongNamesArePrintedWhole) {
  const std::string tape = "ELECTROACOUSTICRESONATORPICKUPWITHPREAMPANDNOTCHFILTERCHANNE";
  const std::string player = "Maximilianalexanderchristophersonwellingtonbartholomewfitzge";
  const std::string where = "Supercalifragilisticexpialidocious riser behind the drum kit at the very back";
  WiringSheet s = Sample();
  WiringBox& a1 = s.Ports[0].Boxes[0];
  a1.Inputs[0].Name = tape;
  a1.Inputs[0].Player = player;
  a1.Outputs[0].GoesTo = player;
  a1.Where = where + ", past the cases and the spare stands on the left of the stage";
  auto pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  TempDir dir;
  const std::string path = dir.Write("w.pdf", *pdf);
  std::string page = PageWords(path, 2);
  std::string joined = page;
  std::erase(joined, '\n');
  EXPECT_EQ(Count(joined, tape), 1u) << page;
  EXPECT_EQ(Count(joined, player), 2u) << page;
  std::string spaced = page;
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  EXPECT_NE(spaced.find("SD16 \u00b7 1\u201316 \u00b7 " + a1.Where), std::string::npos) << page;
  EXPECT_EQ(page.find("\u2026"), std::string::npos) << page;
  for (const char* later : {"Snare", "Hat again", "Talk", "Wedge 2", "OUT 3"}) {
    EXPECT_NE(page.find(later), std::string::npos) << later << "\n" << page;
  }
}

TEST(PrintWiring, MonitoringAfterAFullPageStartsItsOwn) {
  TempDir dir;
  WiringBox box{.Label = "A1", .Model = "SD16", .Sockets = 16};
  // Enough rows to fill the page to below H − 40 but not to break.
  for (int i = 1; i <= 26; ++i) box.Inputs.push_back(In(i, "Mic", "Kim", "sky"));
  WiringSheet s{.Band = "Trio",
                .Console = "WING",
                .Ports = {{.Port = "A",
                           .Boxes = {box},
                           .Monitor = WiringMonitor{.Channels = "mixes", .From = "P16", .Rows = {{.Socket = "1"}}}}}};
  auto pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("w.pdf", *pdf);
  ASSERT_EQ(Pages(path), 4);
  const std::string three = PageWords(path, 3);
  EXPECT_NE(three.find("Personal monitoring on AES50 A"), std::string::npos) << three;
  EXPECT_EQ(three.find("(continued)"), std::string::npos);
  EXPECT_EQ(PageWords(path, 2).find("Personal monitoring"), std::string::npos);

  // Before any box page, monitoring starts a page of its own too.
  s.Ports[0].Boxes.clear();
  pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf);
  const std::string again = dir.Write("w.pdf", *pdf);
  ASSERT_EQ(Pages(again), 3);
  EXPECT_NE(PageWords(again, 2).find("Personal monitoring on AES50 A"), std::string::npos);
}

TEST(PrintWiring, PicturesSizedAndUnusableOnesLeftOut) {
  TempDir dir;
  WiringBox wide{.Label = "A1", .Model = "SD16", .Face = PNGOf(400, 100, {255, 0, 0, 255})};
  WiringBox jpeg{.Label = "A2", .Model = "SD8", .Face = JPEGOf(40, 20)};
  WiringSheet s{.Band = "Pics",
                .Console = "WING",
                .Ports = {{.Port = "A", .Boxes = {wide, jpeg}}},
                .ConsoleFace = PNGOf(100, 100, {0, 0, 255, 255})};
  auto pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string path = dir.Write("w.pdf", *pdf);
  EXPECT_EQ(Images(path), 3u);
  EXPECT_EQ(Count(Shell("pdfimages -list '" + path + "'"), "jpeg"), 1u);

  // 4:1 is wider than 273 : 73.92, so it fills the text width: 273 × 68.25
  // from (12, 40).
  Picture wide_page(Render(dir, path, 2));
  ASSERT_TRUE(wide_page.Ok());
  EXPECT_TRUE(Near(At(wide_page, 12.5, 40.5), {255, 0, 0, 255}));
  EXPECT_TRUE(Near(At(wide_page, 284.5, 107.8), {255, 0, 0, 255}));
  EXPECT_TRUE(Near(At(wide_page, 284.5, 108.8), kWhite));
  // The square console picture is held to 0.42 × (210 − 34) = 73.92 mm.
  Picture console(Render(dir, path, 4));
  ASSERT_TRUE(console.Ok());
  EXPECT_TRUE(Near(At(console, 85.4, 107.4), {0, 0, 255, 255}));
  EXPECT_TRUE(Near(At(console, 86.4, 60), kWhite));
  EXPECT_TRUE(Near(At(console, 50, 108.4), kWhite));

  // Pictures that are not PNG or JPEG, too large, broken or refused by the
  // PDF library are left out, and the page goes on where they would be.
  for (const std::string& bad :
       {BrokenPNG(PNGOf(64, 32, {255, 0, 0, 255})), WithPNGSize(PNGOf(64, 32, {255, 0, 0, 255}), 50000, 50000),
        JPEGOf(8, 8, 2), std::string("GIF89a"), std::string("\xFF\xD8 junk"),
        JPEGOf(300, 300).substr(0, 2000)}) {
    s.Ports[0].Boxes = {{.Label = "A1", .Face = bad}};
    s.ConsoleFace = bad;
    pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const std::string out = dir.Write("bad.pdf", *pdf);
    EXPECT_EQ(Images(out), 0u);
    double top = -1;
    ASSERT_TRUE(RE2::PartialMatch(Shell("pdftotext -bbox -f 2 -l 2 '" + out + "' -"),
                                  R"re(yMin="([0-9.]+)"[^>]*>inputs</word>)re", &top));
    EXPECT_LT(top * 25.4 / 72, 40);  // the inputs heading stands where the picture would have begun
  }
}

TEST(PrintWiring, PicturesAreEmbeddedAtTheSizeTheyArePrinted) {
  TempDir dir;
  WiringSheet s{.Band = "Big",
                .Console = "WING",
                .Ports = {{.Port = "A", .Boxes = {{.Label = "A1", .Model = "SD16", .Face = JPEGOf(4000, 3000)}}}},
                .ConsoleFace = PNGOf(6000, 600, {0, 0, 255, 255})};
  auto pdf = PrintWiring(s, {.Paper = "a4", .Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string list = Shell("pdfimages -list '" + dir.Write("big.pdf", *pdf) + "'");
  // 98.56 × 73.92 mm and 273 × 27.3 mm at 250 dots per inch.
  EXPECT_TRUE(RE2::PartialMatch(list, R"(\s970\s+728\s+rgb\s+3\s+8\s+jpeg)")) << list;
  EXPECT_TRUE(RE2::PartialMatch(list, R"(\s2687\s+269\s+rgb)")) << list;
  EXPECT_LT(pdf->size(), 600000u);
}

TEST(PrintWiring, ErrorsAndAQRCodeThatCannotBeMade) {
  auto bad = PrintWiring(Sample(), {.Time = kMarch7, .URL = std::string(3000, 'x')});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "text too long to encode as QR");

  TempDir dir;
  WiringSheet s = Sample();
  s.Ports[1].Boxes[0].CardURL = std::string(3000, 'y');  // only the code and its lines go
  auto pdf = PrintWiring(s, {.Time = kMarch7});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string b1 = PageWords(dir.Write("w.pdf", *pdf), 4);
  EXPECT_NE(b1.find("Stage box B1"), std::string::npos);
  EXPECT_EQ(b1.find("This box on a phone:"), std::string::npos);
}

TEST(PrintWiring, BothCodesReadWithALinkInTheHeader) {
  TempDir dir;
  auto pdf = PrintWiring(Sample(), {.Time = kMarch7, .URL = "https://tovanel.test/latest"});
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string page = Render(dir, dir.Write("w.pdf", *pdf), 4);
  const std::string codes = Shell("zbarimg --quiet --raw '" + page + "' 2>/dev/null");
  EXPECT_NE(codes.find("https://tovanel.test/latest"), std::string::npos) << codes;
  EXPECT_NE(codes.find("https://tovanel.test/box/B1"), std::string::npos) << codes;
}

}  // namespace
}  // namespace tovanel::band
