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
// empty list in brackets, a key order of its own (Eli's role before his name), quoting the writer
// wouldn't use, and the stage in braces.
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
    "      facing: 0\n";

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

// Where the line editor can't change a line safely (a setting inside
// braces), the file is written whole, as the model says, with nothing lost.
TEST_F(HandKeptBandFileTest, WhatCantBeEditedOnItsLinesIsWrittenWhole) {
  auto before = svc_.Load();
  ASSERT_TRUE(before) << before.error().Message();
  band::File meant = before->Clone();
  meant.Stage.WidthM = 10;
  ASSERT_FALSE(svc_.Save(meant.Clone()));
  auto whole = meant.YAML();
  ASSERT_TRUE(whole);
  EXPECT_EQ(OnDisk(path_), *whole);
  auto after = svc_.Load();
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(base::Json(*after), base::Json(meant));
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
