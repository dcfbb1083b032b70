// Making virtual consoles from the live console and from backups, and
// saving them as backups.

#include <dirent.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/clock.h"
#include "internal/console/backup.h"
#include "internal/console/backups.h"
#include "internal/showfile/bundle.h"
#include "internal/testkit/tempdir.h"
#include "internal/virtualwing/manager.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::virtualwing {
namespace {

using ::testing::HasSubstr;

// Open sockets of this process.
int sockets() {
  // Counts the links in /proc/self/fd that read "socket:...", which ties these tests to Linux. A
  // link that can't be read is passed over.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++n;
  }
  return n;
}

// The smallest useful tree: one path from the root down to /ch/1/mute, whose reply carries the
// same value as text, float and integer, as its "sfi" tags say.
wingsim::Snapshot tree() {
  wingsim::Snapshot s;
  s.Identity = "WING,10.0.0.2,FOH,wing,S1,3.1-0";
  s.Nodes["/"] = {"ch"};
  s.Nodes["/ch"] = {"1"};
  s.Nodes["/ch/1"] = {"mute"};
  s.Leaves["/ch/1/mute"] = wingsim::Reply{"sfi", {std::string("ON"), 1.0, int64_t{1}}};
  return s;
}

// A manager on the real console as far as Active goes, but with no Upstream and no LoadBackup:
// each test sets what it needs, after checking the refusal without it.
class MakeTest : public testkit::TempDirTest {
 protected:
  // Fixed, so that names made from the time can be compared. It comes before store, which keeps a
  // pointer to it.
  base::FakeClock clock{base::Time::Date(2026, 3, 7, 21, 5, 0, 0)};
  std::shared_ptr<Store> store = std::make_shared<Store>(dir + "/virtual", &clock);
  Manager m;
  void SetUp() override {
    m.Store = store;
    m.LiveData = Path("engine");
    m.Backups = Path("backups");
    m.Console = [] { return LiveConsole{"FOH", "wing", "FOH S1", true}; };
    m.Edition = [] { return std::string("church"); };
  }
};

TEST_F(MakeTest, CopyOfTheLiveConsole) {
  // Without an Upstream the copy is refused before the name is looked at.
  EXPECT_EQ(m.CopyLive("x").Message(), "there's no console connected to copy");
  wingsim::TestConsole::Options o;
  o.Snapshot = tree();
  auto live = wingsim::TestConsole::Start(std::move(o));
  ASSERT_TRUE(live);
  m.Upstream = (*live)->OSCAddr();
  // Stands for the engine's own data, which a copy must carry into the new console's data folder.
  Write("engine/people.json", "p");
  // A blank name is refused before the build record is claimed, hence no running build afterwards.
  EXPECT_EQ(m.CopyLive("  ").Message(), "give the virtual WING a name, like the show's");
  EXPECT_FALSE(m.Status().Build.Running);
  ASSERT_FALSE(m.CopyLive("Live copy"));
  // CopyLive returns as soon as the thread is started; the results below exist only after the
  // join.
  m.Copies->Wait();
  Build b = m.Status().Build;
  EXPECT_FALSE(b.Running);
  EXPECT_EQ(b.Error, "");
  EXPECT_EQ(b.Done, "live-copy");
  EXPECT_EQ(b.Step, "Reading the console");
  auto w = store->Get("live-copy");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Source.Kind, "live");
  EXPECT_EQ(w->Source.Console, "FOH S1");
  EXPECT_EQ(w->Edition, "church");
  // The words come from the console label kept in Source, not from its name "FOH".
  EXPECT_EQ(w->VirtualOf(), "FOH S1");
  EXPECT_EQ(store->Snapshot("live-copy")->Source, "A copy of FOH");
  EXPECT_TRUE(std::filesystem::exists(Path("virtual/live-copy/data/people.json")));
}

TEST_F(MakeTest, FromABackupWithItsSetup) {
  EXPECT_EQ(m.FromBackup("", "b1", "", std::nullopt).second.Message(), "backups aren't available here");
  // A real band file on disk, so that the bundle in the backup has something to restore.
  const std::string band = Write("src/bands/rock.yaml", "band: Rock\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  auto bundle = showfile::Collect(Path("src"), band);
  ASSERT_TRUE(bundle && *bundle) << (bundle ? "nothing" : bundle.error().Message());
  console::Backup b;
  b.Name = "Saturday";
  b.Console = "FOH S1";
  b.Nodes = {{"/ch/1", "name='Kick'"}};
  b.Source = console::Source{.Hardware = "wing-compact", .AES50 = {{"A", {"SD16"}}}};
  b.Setup = (*bundle)->ToJSON();
  m.LoadBackup = [&](const std::string& id) -> base::Result<console::Backup> {
    if (id != "b1") return std::unexpected(base::NewError("no such backup"));
    return b;
  };
  // Name and model are left empty and no devices are given, so all three must come from the
  // backup: "Saturday", wing-compact and an SD16 on AES50 A.
  auto [w, err] = m.FromBackup("", "b1", "", std::nullopt);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Name, "Saturday");
  EXPECT_EQ(w->Model, "wing-compact");
  EXPECT_EQ(w->Source.Kind, "backup");
  EXPECT_EQ(w->Source.Backup, "b1");
  EXPECT_EQ(w->Devices.Words(), "AES50 A: SD16");
  // Relative to the data folder; the next check finds the same file at its full place.
  EXPECT_EQ(w->Band, "bands/rock.yaml");
  EXPECT_TRUE(std::filesystem::exists(Path("virtual/saturday/data/bands/rock.yaml")));
  EXPECT_EQ(m.FromBackup("", "b2", "", std::nullopt).second.Message(), "no such backup");
}

TEST_F(MakeTest, SavedAsABackupThroughATemporarySimulator) {
  wingsim::Snapshot t = tree();
  // Stored but not in use, as Active is unset, so saving has to start a simulator of its own.
  auto w = store->Create({.Name = "Sunday", .Snapshot = &t});
  ASSERT_TRUE(w);
  const int before = sockets();
  auto info = m.SaveAsBackup(std::stop_source().get_token(), w->ID, "");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Name, "Sunday, " + clock.Now().Local().Format("Jan 2, 2006 3:04 PM"));
  EXPECT_EQ(sockets(), before);  // the temporary simulator's socket is closed

  // A second Backups on the same folder, so what is checked was read back from disk.
  console::Backups backups;
  backups.Dir = Path("backups");
  auto back = backups.Load(info->ID);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_TRUE(back->Source);
  // The console was created without a Source, which reads as blank.
  EXPECT_EQ(back->Source->VirtualOf, "a blank WING");
  EXPECT_TRUE(back->Values().contains("/ch/1/mute"));

  // The id is still good, so the refusal can only come from the missing backups folder.
  m.Backups.clear();
  EXPECT_EQ(m.SaveAsBackup(std::stop_source().get_token(), w->ID, "x").error().Message(),
            "backups aren't available here");
}

}  // namespace
}  // namespace tovanel::virtualwing
