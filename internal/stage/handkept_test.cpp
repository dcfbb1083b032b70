// A band file kept by hand goes through a save with only the lines of what
// the save changed edited: each case diffs the file before and after.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/base/files.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

namespace fs = std::filesystem;

// Comments beside players and sources and between them, blank lines, an
// empty list in brackets, a key order of its own (Eli's role before his
// name), quoting the writer wouldn't use, and the stage and a piece of
// gear's place in braces.
constexpr std::string_view kKept =
    "# The Lanterns, kept by Jo. Ask before moving the drums.\n"
    "\n"
    "band: \"The Lanterns\"\n"
    "stage: {width_m: 8, depth_m: 6}\n"
    "\n"
    "musicians:\n"
    "  - name: Dee          # leads most songs\n"
    "    role: vocals\n"
    "    color: 'orange'\n"
    "    monitor:\n"
    "      type: iem\n"
    "    sources:\n"
    "      - name: Vox      # her own mic\n"
    "        kind: vocal-mic\n"
    "        port: A.1\n"
    "        channel: 1\n"
    "  - name: Gus\n"
    "    role: keys\n"
    "    color: sky\n"
    "    sources: []   # brings his own\n"
    "\n"
    "  # the rhythm section\n"
    "  - role: bass\n"
    "    name: Eli\n"
    "    color: blue\n"
    "    monitor:\n"
    "      type: wedge      # the old one\n"
    "    sources:\n"
    "      - name: Bass DI\n"
    "        kind: di\n"
    "        port: A.2\n"
    "        channel: 2\n"
    "\n"
    "equipment:\n"
    "  - id: e1\n"
    "    name: \"Amp\"      # Eli's\n"
    "    kind: amp\n"
    "    position:\n"
    "      x_m: -2\n"
    "      y_m: 3\n"
    "      facing: 0\n"
    "  - id: e2\n"
    "    name: Wedge\n"
    "    kind: wedge\n"
    "    position: {x_m: 0, y_m: 1, facing: 180}   # downstage left\n";

std::string With(std::string_view from, std::string_view to) {
  std::string out(kKept);
  const size_t at = out.find(from);
  if (at == std::string::npos) return "(" + std::string(from) + " is not in the file)";
  out.replace(at, from.size(), to);
  return out;
}

band::Musician& Named(band::File& f, std::string_view name) {
  for (auto& m : f.Musicians) {
    if (m.Name == name) return m;
  }
  throw std::runtime_error("no such player");
}

class HandKeptBandFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << kKept;
    ::chmod(path_.c_str(), 0640);
    svc_.SetBandFile(path_);
  }
  std::string OnDisk(const std::string& path) {
    auto r = base::ReadFile(path);
    return r ? *r : "(missing)";
  }

  testkit::TempDir tmp_{"stage-handkept"};
  std::string path_;
  Service svc_;
};

TEST_F(HandKeptBandFileTest, ASaveChangesOnlyTheLinesItNames) {
  struct Case {
    const char* name;
    std::function<void(band::File&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"a source edit",
       [](band::File& f) { Named(f, "Dee").Sources[0].Channel = 5; },
       With("        channel: 1\n", "        channel: 5\n")},
      {"a source renamed, its comment kept",
       [](band::File& f) { Named(f, "Dee").Sources[0].Name = "Lead vox"; },
       With("- name: Vox      #", "- name: Lead vox      #")},
      {"a source given to a player who had none, the comment beside the list kept",
       [](band::File& f) {
         Named(f, "Gus").Sources.push_back({.Name = "Keys L", .Kind = "di", .Port = "A.3", .Channel = 3});
       },
       With("    sources: []   # brings his own\n",
            "    sources:   # brings his own\n      - name: Keys L\n        kind: di\n        port: A.3\n"
            "        channel: 3\n")},
      {"a monitor change, its comment kept",
       [](band::File& f) { Named(f, "Eli").Monitor->Type = "iem"; },
       With("      type: wedge      #", "      type: iem      #")},
      {"a player added at the end of the players",
       [](band::File& f) {
         f.Musicians.push_back({.Name = "Fay", .Role = "keys", .Color = "green"});
       },
       With("        channel: 2\n\nequipment:",
            "        channel: 2\n  - name: Fay\n    role: keys\n    sources: []\n    color: green\n\nequipment:")},
      {"a player removed, the comment beside her kept",
       [](band::File& f) { std::erase_if(f.Musicians, [](const band::Musician& m) { return m.Name == "Dee"; }); },
       With("  - name: Dee          # leads most songs\n"
            "    role: vocals\n"
            "    color: 'orange'\n"
            "    monitor:\n"
            "      type: iem\n"
            "    sources:\n"
            "      - name: Vox      # her own mic\n"
            "        kind: vocal-mic\n"
            "        port: A.1\n"
            "        channel: 1\n",
            "  # leads most songs\n")},
      {"a gear move",
       [](band::File& f) {
         f.Equipment[0].Position.XM = 1.5;
         f.Equipment[0].Position.YM = 2;
       },
       With("      x_m: -2\n      y_m: 3\n", "      x_m: 1.5\n      y_m: 2\n")},
      {"a gear move inside the braces of its place",
       [](band::File& f) { f.Equipment[1].Position.XM = 0.5; },
       With("{x_m: 0, y_m: 1, facing: 180}   #", "{x_m: 0.5, y_m: 1, facing: 180}   #")},
      {"the stage's size inside its braces",
       [](band::File& f) { f.Stage.WidthM = 10; },
       With("stage: {width_m: 8, depth_m: 6}", "stage: {width_m: 10, depth_m: 6}")},
  };
  for (const auto& c : cases) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << kKept;
    auto before = svc_.Load();
    ASSERT_TRUE(before) << before.error().Message();
    band::File meant = before->Clone();
    c.change(meant);

    ASSERT_FALSE(svc_.Edit([&](band::File& f) {
      c.change(f);
      return base::Error{};
    })) << c.name;
    EXPECT_EQ(OnDisk(path_), c.want) << c.name;
    EXPECT_EQ(OnDisk(path_ + ".bak"), kKept) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640) << c.name;

    // Read back, the file holds what the save meant.
    auto after = svc_.Load();
    ASSERT_TRUE(after) << c.name << ": " << after.error().Message();
    EXPECT_EQ(base::Json(*after), base::Json(meant)) << c.name;
  }
}

// Where the line editor can't change a line safely (a name written as a
// block of lines), the file is written whole, as the model says, with
// nothing lost.
TEST_F(HandKeptBandFileTest, WhatCantBeEditedOnItsLinesIsWrittenWhole) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << With("band: \"The Lanterns\"\n", "band: >-\n  The Lanterns\n");
  auto before = svc_.Load();
  ASSERT_TRUE(before) << before.error().Message();
  band::File meant = before->Clone();
  meant.Band = "The Lamps";
  ASSERT_FALSE(svc_.Save(meant.Clone()));
  auto whole = meant.YAML();
  ASSERT_TRUE(whole);
  EXPECT_EQ(OnDisk(path_), *whole);
  auto after = svc_.Load();
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(base::Json(*after), base::Json(meant));
}

// Band files people write in flow style, over several lines and as one
// document in braces: a source renamed changes that name's bytes and no
// other, and the players who have no colour or facing are given none.
TEST_F(HandKeptBandFileTest, AFileInFlowStyleChangesOnlyWhatASaveNames) {
  struct Case {
    const char* name;
    std::string text;
    std::string from, to;
  };
  const Case cases[] = {
      {"lists over several lines",
       "band: Trio\n"
       "stage: {width_m: 6, depth_m: 4}\n"
       "musicians: [\n"
       "  {name: Ana, role: vocals, position: {x_m: 1, y_m: 2},\n"
       "   sources: [{name: 'Vox', kind: vocal-mic, port: A.1}]},\n"
       "  {name: Bo, role: bass, sources: [{name: Bass DI, kind: di, port: A.2}]}   # the rhythm\n"
       "]\n",
       "name: 'Vox'", "name: Lead vox"},
      {"one document in braces",
       "{band: Trio, stage: {width_m: 6, depth_m: 4},\n"
       " musicians: [{name: Ana, role: vocals, position: {x_m: 1, y_m: 2},\n"
       "              sources: [{name: Vox, kind: vocal-mic, port: A.1}]}]}\n",
       "name: Vox", "name: Lead vox"},
  };
  for (const auto& c : cases) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.text;
    ASSERT_FALSE(svc_.Edit([](band::File& f) {
      Named(f, "Ana").Sources[0].Name = "Lead vox";
      return base::Error{};
    })) << c.name;
    std::string want = c.text;
    want.replace(want.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(OnDisk(path_), want) << c.name;
    auto after = svc_.Load();
    ASSERT_TRUE(after) << c.name << ": " << after.error().Message();
    EXPECT_EQ(Named(*after, "Ana").Sources[0].Name, "Lead vox") << c.name;
  }
}

// Players without a colour or a facing in a block-style file: a save
// writes neither, not even beside a value the file must say, and everyone
// is drawn in the same colour on every read and after every save. A colour picked for one player is the one line
// the save adds, unless leaving another's out would change theirs.
TEST_F(HandKeptBandFileTest, ColoursTheFileDoesntHoldStayOutOfIt) {
  constexpr std::string_view kPlain =
      "band: Trio\n"
      "stage:\n"
      "  width_m: 8\n"
      "  depth_m: 6\n"
      "musicians:\n"
      "  - name: Ana\n"
      "    role: vocals\n"
      "    position:\n"
      "      x_m: 1\n"
      "      y_m: 2\n"
      "    sources:\n"
      "      - name: Vox\n"
      "        kind: vocal-mic\n"
      "        port: A.1\n"
      "  - name: Bo\n"
      "    role: bass\n"
      "    sources: []\n"
      "  - name: Cy\n"
      "    role: keys\n"
      "    sources: []\n";
  auto colours = [&] {
    std::vector<std::string> out;
    auto f = svc_.Load();
    if (f) {
      for (const auto& m : f->Musicians) out.push_back(m.Color);
    }
    return out;
  };
  const std::vector<std::string> drawn = {"orange", "sky", "green"};
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << kPlain;
  ASSERT_EQ(colours(), drawn);

  std::string want(kPlain);
  for (const char* name : {"Lead vox", "Vox 2"}) {
    ASSERT_FALSE(svc_.Edit([&](band::File& f) {
      f.Musicians[0].Sources[0].Name = name;
      return base::Error{};
    })) << name;
    const std::string was = want;
    want.replace(want.find("      - name: "), was.find("\n", was.find("      - name: ")) - was.find("      - name: "),
                 std::string("      - name: ") + name);
    EXPECT_EQ(OnDisk(path_), want) << name;
    EXPECT_EQ(colours(), drawn) << name;
  }
  // A gain of 0 dB where the file gave none is said, as the reader tells it
  // from none, and still brings no facing or colour with it.
  ASSERT_FALSE(svc_.Edit([](band::File& f) {
    f.Musicians[0].Sources[0].PreampDB = 0;
    return base::Error{};
  }));
  want.replace(want.find("        port: A.1\n"), 18, "        port: A.1\n        preamp_db: 0\n");
  EXPECT_EQ(OnDisk(path_), want);

  struct Pick {
    const char* name;
    size_t who;
    const char* colour;
    std::vector<std::string> lines;  // the colour lines the file then holds, in order
  };
  const Pick picks[] = {
      {"the last player's, the one line added", 2, "pink", {"    color: pink\n"}},
      // Without hers, Bo and Cy would be handed Ana's orange and Bo's sky.
      {"the first player's, the others kept as drawn", 0, "pink",
       {"    color: pink\n", "    color: sky\n", "    color: green\n"}},
  };
  for (const auto& p : picks) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << kPlain;
    // As the Stage page's colour picker saves it.
    ASSERT_FALSE(svc_.Edit([&](band::File& f) {
      f.AssignColors();
      f.Musicians[p.who].Color = p.colour;
      return base::Error{};
    })) << p.name;
    std::vector<std::string> lines;
    const std::string text = OnDisk(path_);
    for (size_t at = text.find("    color: "); at != std::string::npos; at = text.find("    color: ", at + 1)) {
      lines.push_back(text.substr(at, text.find('\n', at) + 1 - at));
    }
    EXPECT_EQ(lines, p.lines) << p.name << ":\n" << text;
    std::vector<std::string> seen = drawn;
    seen[p.who] = p.colour;
    EXPECT_EQ(colours(), seen) << p.name;
  }
}

// Sources written without a port, in block and flow style: the print's
// plot id is the one line a save adds, and a port given later is one key
// the file then reads back, not a second beside an empty one.
TEST_F(HandKeptBandFileTest, SourcesWithoutAPortGetNoneWritten) {
  constexpr std::string_view kNoPorts =
      "# Hand-kept.  Keep my comments!\n"
      "band: \"The Test Two\"\n"
      "stage: {width_m: 8, depth_m: 6}   # in braces\n"
      "musicians:\n"
      "  - name: Anna\n"
      "    role: vocals\n"
      "    position: {x_m: 0, y_m: 1}\n"
      "    sources:\n"
      "      - name: Anna Vox       # her mic\n"
      "        kind: vocal-mic\n"
      "        channel: 8\n"
      "      - {name: Anna Gtr, kind: di, channel: 6}\n"
      "  - name: Dan\n"
      "    role: drums\n"
      "    sources: [{name: Kick, kind: kick-mic, channel: 1}]\n";
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << kNoPorts;
  // As the print gives the plot its id.
  ASSERT_FALSE(svc_.EditQuietly([](band::File& f) {
    f.PlotID = "vuguvl4dgqzq5aqmjlsl";
    return base::Error{};
  }));
  std::string want(kNoPorts);
  want.insert(want.find("stage:"), "plot_id: vuguvl4dgqzq5aqmjlsl\n");
  ASSERT_EQ(OnDisk(path_), want);

  struct Case {
    const char* name;
    size_t who, which;
    std::string from, to;
  };
  const Case cases[] = {
      {"a source in block style", 0, 0, "        channel: 8\n", "        port: LCL.1\n        channel: 8\n"},
      {"a source in braces", 0, 1, "kind: di, channel: 6}", "kind: di, port: LCL.1, channel: 6}"},
      {"a source in a list in brackets", 1, 0, "kind: kick-mic, channel: 1}", "kind: kick-mic, port: LCL.1, channel: 1}"},
  };
  for (const auto& c : cases) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << kNoPorts;
    ASSERT_FALSE(svc_.Edit([&](band::File& f) {
      f.Musicians[c.who].Sources[c.which].Port = "LCL.1";
      return base::Error{};
    })) << c.name;
    std::string port(kNoPorts);
    port.replace(port.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(OnDisk(path_), port) << c.name;
    auto after = svc_.Load();
    ASSERT_TRUE(after) << c.name << ": " << after.error().Message();
    EXPECT_EQ(after->Musicians[c.who].Sources[c.which].Port, "LCL.1") << c.name;
  }
}

// A save of the file as it reads changes no byte, though the writer would
// quote, order and space it otherwise.
TEST_F(HandKeptBandFileTest, ASaveOfNoChangeKeepsEveryByte) {
  auto before = svc_.Load();
  ASSERT_TRUE(before) << before.error().Message();
  ASSERT_FALSE(svc_.Save(before->Clone()));
  EXPECT_EQ(OnDisk(path_), kKept);
}

}  // namespace
}  // namespace tovanel::stage
