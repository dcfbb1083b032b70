// The night's small reads beside its engine: where the server's line-up is
// kept and what it sums up to, and the act's name from its band file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "internal/assistant/service.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/night.h"
#include "internal/console/backups.h"
#include "internal/locks/locks.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::changeover {
namespace {

// Checks two fallbacks against files in a temporary folder: which path the line-up store picks as
// its sources drop away, and which name an act gets when its band file loads, is malformed or is
// absent.
constexpr std::string_view kDuo = stage::testbands::kDuo;

class LineupFile : public testkit::TempDirTest {};

TEST_F(LineupFile, AboveTheBackupsElseBesideTheLocksElseInMemory) {
  console::Backups backups;
  backups.Dir = Path("data/backups");
  EXPECT_EQ(changeover::LineupStore(&backups, nullptr)->File, Path("data/lineup.json"));
  // A trailing slash must give the same path: std::filesystem's parent_path of data/backups/ is
  // data/backups, which would put the file one folder too low.
  backups.Dir = Path("data/backups/");
  EXPECT_EQ(changeover::LineupStore(&backups, nullptr)->File, Path("data/lineup.json"));

  stage::Service svc;
  svc.Assistant = std::make_shared<assistant::Service>();
  auto locks = std::make_shared<locks::Store>();
  locks->File = Path("data/locks.json");
  svc.Assistant->Locks = assistant::LocksOf(locks);
  EXPECT_EQ(changeover::LineupStore(nullptr, &svc)->File, Path("data/lineup.json"));

  auto memory = changeover::LineupStore(nullptr, nullptr);
  EXPECT_EQ(memory->File, "");
  // Element 2 of PutAct's result is its error. ASSERT ends the test on one, since the counts below
  // need the act stored.
  ASSERT_FALSE(std::get<2>(memory->PutAct({.Name = "Juniper Lane"})));
  EXPECT_EQ(memory->Get().first.Acts.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Path("data/lineup.json")));
  EXPECT_EQ(Summary(*memory).Acts, 1u);
}

TEST(BandNames, TheBandsElseTheFilesName) {
  testkit::TempDir dir("names");
  EXPECT_EQ(BandName(dir.Write("duo.yaml", kDuo)), "Duo");
  // The list is left open, so the YAML doesn't parse; the fallback name keeps its extension.
  EXPECT_EQ(BandName(dir.Write("broken.yaml", "band: [\n")), "broken.yaml");
  EXPECT_EQ(BandName(dir.Path("missing.yml")), "missing.yml");
}

}  // namespace
}  // namespace tovanel::changeover
