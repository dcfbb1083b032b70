/*
 * Checks the taking of new defaults at two levels: the merge of documents in memory, then the same
 * rules applied to a file on disk. The first test runs a table of JSON documents through the free
 * TakeDefaults and compares whole results. The second drives a Store through one install's life in
 * a temporary directory. Its steps share that file and its backups, so each depends on what the
 * one before left, and their order matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/settings/document.h"
#include "internal/settings/json_test.h"
#include "internal/settings/settings.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::settings {
namespace {

namespace fs = std::filesystem;
using base::Json;
using settingstest::J;

TEST(TakeDefaults, SettingBySetting) {
  // The defaults a release moved from (old) to (new), an install's file
  // (mine) and what it holds after.
  struct Case {
    const char* name;
    const char* mine;
    const char* old;  // nullptr: not known
    const char* next;
    const char* want;
  };
  // The merge compares whole values before it goes into maps. In the first case mine equals old at
  // the root, so next comes back whole. In the dropped-map case all three differ, so ui is merged
  // by key: units equals its old value and follows next into absence, while edition is in neither
  // old nor next and stays. Lists are never entered, so foh stays without the new port.
  const Case cases[] = {
      {"a setting left alone follows the release", R"({"admin":{"listen":"127.0.0.1:8089"}})",
       R"({"admin":{"listen":"127.0.0.1:8089"}})", R"({"admin":{"listen":"0.0.0.0:8089"}})",
       R"({"admin":{"listen":"0.0.0.0:8089"}})"},
      {"a changed setting stays", R"({"console":{"host":"10.0.0.9"}})", R"({"console":{"host":"192.168.1.62"}})",
       R"({"console":{"host":"192.168.1.70"}})", R"({"console":{"host":"10.0.0.9"}})"},
      {"a new setting arrives beside changed ones", R"({"console":{"host":"10.0.0.9"},"ui":{"edition":"church"}})",
       R"({"console":{"host":"192.168.1.62"}})", R"({"console":{"host":"192.168.1.62"},"meters":{"udp_port":14135}})",
       R"({"console":{"host":"10.0.0.9"},"ui":{"edition":"church"},"meters":{"udp_port":14135}})"},
      {"a setting the release dropped goes where untouched",
       R"({"console":{"host":"10.0.0.9"},"audit_log":"/var/lib/tovanel/audit.jsonl"})",
       R"({"console":{"host":"1.2.3.4"},"audit_log":"/var/lib/tovanel/audit.jsonl"})", R"({"console":{"host":"1.2.3.4"}})",
       R"({"console":{"host":"10.0.0.9"}})"},
      {"one the person dropped stays dropped", R"({"console":{"host":"10.0.0.9"}})",
       R"({"console":{"host":"1.2.3.4"},"audit_log":"a.jsonl"})", R"({"console":{"host":"1.2.3.4"},"audit_log":"a.jsonl"})",
       R"({"console":{"host":"10.0.0.9"}})"},
      {"both changed it: the install's wins", R"({"admin":{"listen":"127.0.0.1:9000"}})",
       R"({"admin":{"listen":"127.0.0.1:8089"}})", R"({"admin":{"listen":"0.0.0.0:8089"}})",
       R"({"admin":{"listen":"127.0.0.1:9000"}})"},
      {"a list is one setting", R"({"listeners":[{"name":"foh","address":"10.0.0.3"}]})",
       R"({"listeners":[{"name":"this-computer","address":"127.0.0.1"}]})",
       R"({"listeners":[{"name":"this-computer","address":"127.0.0.1","port":2223}]})",
       R"({"listeners":[{"name":"foh","address":"10.0.0.3"}]})"},
      {"old defaults unknown: what the file has stays, what it lacks arrives",
       R"({"admin":{"listen":"127.0.0.1:8089"}})", nullptr,
       R"({"admin":{"listen":"0.0.0.0:8089","password_hash":""},"meters":{"udp_port":14135}})",
       R"({"admin":{"listen":"127.0.0.1:8089","password_hash":""},"meters":{"udp_port":14135}})"},
      {"a map the release dropped: what it gave goes, what was changed here stays",
       R"({"ui":{"edition":"church","units":"ft"}})", R"({"ui":{"units":"ft"}})", R"({})",
       R"({"ui":{"edition":"church"}})"},
      {"a value where the release has a map stays", R"({"ui":"church"})", R"({"ui":{"edition":"standard"}})",
       R"({"ui":{"edition":"church"}})", R"({"ui":"church"})"},
  };
  for (const auto& c : cases) {
    Json old = c.old != nullptr ? J(c.old) : Json();
    // Unknown defaults must be passed as a null pointer, not as the address of the null Json. The
    // latter would count as known defaults that aren't a map, and the merge would return mine
    // whole, without the meters section that case expects.
    Json got = TakeDefaults(J(c.mine), c.old != nullptr ? &old : nullptr, J(c.next));
    EXPECT_EQ(got, J(c.want)) << c.name << ": " << got.dump();
  }
}

// Read in binary so the comparisons below are of exact bytes. A file that can't be opened gives an
// empty text.
std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text can be read back at once.
void PutText(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

size_t BackupCount(const fs::path& dir) {
  // The directory iterator would throw on a missing directory, which here just means no backup was
  // made.
  if (!fs::exists(dir / "backups")) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir / "backups"), fs::directory_iterator()));
}

constexpr std::string_view kOldDefaults =
    "# as the package installs it\n"
    "console:\n  host: 192.168.1.62\n"
    "listeners:\n  - name: this-computer\n    address: 127.0.0.1\n"
    "admin:\n  listen: 127.0.0.1:8089\n";
// Differs from the old text in its opening comment and in the added meters section. The comment
// shows whether the file was replaced whole, the section whether a setting was merged in.
constexpr std::string_view kNewDefaults =
    "# as the next release installs it\n"
    "console:\n  host: 192.168.1.62\n"
    "listeners:\n  - name: this-computer\n    address: 127.0.0.1\n"
    "admin:\n  listen: 127.0.0.1:8089\n"
    "meters:\n  udp_port: 14135\n";

TEST(TakeDefaults, TheFile) {
  testkit::TempDir tmp{"defaults"};
  const fs::path dir(tmp.Dir());
  Store store;
  store.Path = (dir / "config.yaml").string();

  // A first install: the package's file as it is, readable by the engine's group.
  auto first = store.TakeDefaults("", kOldDefaults);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->Changed);
  EXPECT_EQ(FileText(store.Path), kOldDefaults);
  struct stat st {};
  ASSERT_EQ(::stat(store.Path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto again = store.TakeDefaults(kOldDefaults, kOldDefaults);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Changed);

  // Never changed: the new file whole, its comments too, with no backup.
  auto plain = store.TakeDefaults(kOldDefaults, kNewDefaults);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(FileText(store.Path), kNewDefaults);
  // The whole-file path returns before backup() is reached.
  EXPECT_EQ(BackupCount(dir), 0u);

  // Changed on the admin page: merged, checked and written like a save,
  // the file before it backed up.
  PutText(store.Path, kOldDefaults);
  // The new host makes the file's bytes differ from kOldDefaults, which sends the next
  // TakeDefaults to the merge instead of the whole replacement.
  auto patched = store.Patch([](Doc& d) { d["console"]["host"] = "127.0.0.2"; });
  ASSERT_TRUE(patched.has_value()) << patched.error().Message();
  ASSERT_EQ(BackupCount(dir), 1u);
  auto merged = store.TakeDefaults(kOldDefaults, kNewDefaults);
  ASSERT_TRUE(merged) << merged.error().Message();
  EXPECT_TRUE(merged->Changed);
  auto doc = store.Read();
  ASSERT_TRUE(doc);
  // The host differs from the old default and the release left it alone, so it stays; meters is
  // absent from both the file and the old defaults, so it is added.
  EXPECT_EQ(*doc, J(R"({"console":{"host":"127.0.0.2"},"listeners":[{"name":"this-computer","address":"127.0.0.1"}],
                        "admin":{"listen":"127.0.0.1:8089"},"meters":{"udp_port":14135}})"));
  // One backup is from Patch, the second from the merge.
  EXPECT_EQ(BackupCount(dir), 2u);
  // Nothing new for it the next time: nothing written.
  auto same = store.TakeDefaults(kNewDefaults, kNewDefaults);
  // The file isn't byte for byte the previous defaults, so this goes through the merge too. Old
  // and new defaults are equal there, which leaves no steps and returns before any backup.
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->Changed);
  EXPECT_EQ(BackupCount(dir), 2u);

  // Defaults the engine would refuse leave the file as it was.
  const std::string before = FileText(store.Path);
  // The unknown key is new in next, so it is merged into the text, and config::Parse then rejects
  // that text before the backup and the write.
  auto refused = store.TakeDefaults(kNewDefaults, std::string(kNewDefaults) + "no_such_setting: 1\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("no_such_setting"), std::string::npos) << refused.error().Message();
  EXPECT_EQ(FileText(store.Path), before);
}

}  // namespace
}  // namespace tovanel::settings
