#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "internal/auth/password.h"
#include "internal/config/config.h"
#include "internal/settings/document.h"
#include "internal/settings/json_test.h"
#include "internal/settings/settings.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::settings {
namespace {

namespace fs = std::filesystem;
using base::Json;

using settingstest::J;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr std::string_view kConfig =
    "# the venue's file\n"
    "console: {host: 10.0.0.2}\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n"
    "cloud: {key: stored-key}\n"
    "ui: {edition: church, units: m}\n"
    "band: {file: old.json}\n";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.Path = (dir_ / "config.yaml").string();
    store_.clock = &clock_;
  }

  std::string Stamp() const { return clock_.Now().Local().Format("20060102-150405.000"); }
  fs::path Backups() const { return dir_ / "backups"; }

  testkit::TempDir tmp_{"settings"};
  fs::path dir_ = tmp_.Dir();
  mutable base::FakeClock clock_{base::Time::Date(2026, 3, 14, 19, 30, 5, 125'000'000)};
  Store store_;
};

TEST_F(StoreTest, WithoutAFileYet) {
  Json edited = J(R"({"console":{"host":"10.0.0.2"},"listeners":[{"name":"foh","address":"10.0.0.3"}],
                      "cloud":{"key":"********"}})");
  auto bytes = store_.Check(edited);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  EXPECT_EQ(bytes->find("cloud"), std::string::npos);  // the mask came back empty
  auto backup = store_.Save(edited);
  ASSERT_TRUE(backup) << backup.error().Message();
  EXPECT_EQ(*backup, "");
  EXPECT_EQ(ReadText(store_.Path), *bytes);
  EXPECT_EQ(Mode(store_.Path), 0600u);

  fs::remove(store_.Path);
  auto patched = store_.Patch([](Doc&) {});
  ASSERT_FALSE(patched);
  EXPECT_EQ(patched.error().Message(), "open " + store_.Path + ": no such file or directory");
  auto read = store_.Read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "open " + store_.Path + ": no such file or directory");

  Json user = J(R"({"users":[{"name":"x","login":{"password_hash":"********"}}]})");
  auto checked = store_.Check(user);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(), "users[0] (x): a renamed user with a login needs its password set again");
}

TEST_F(StoreTest, ReadMasksAndSaveRestores) {
  WriteText(store_.Path, "");
  auto empty = store_.Read();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*base::MarshalJSON(*empty), "{}");

  WriteText(store_.Path, kConfig);
  auto doc = store_.Read();
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["cloud"]["key"], "********");

  // The page edits: a section emptied, a port sent as a float, a new password.
  Json edited = *doc;
  edited["band"] = J(R"({"file":"","note":null})");
  edited["admin"] = J(R"({"listen":"127.0.0.1:8089.0"})");
  edited["admin"] = J(R"({"listen":"127.0.0.1:8089","password":"new-admin-pass"})");
  edited["meters"] = J(R"({"udp_port":14135.0})");
  edited["bogus"] = 1;
  auto refused = store_.Save(edited);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "bogus isn't a setting Tovanel knows: check its spelling, or take it out");
  EXPECT_EQ(ReadText(store_.Path), kConfig);  // nothing written
  EXPECT_FALSE(fs::exists(Backups()));
  edited.erase("bogus");

  auto backup = store_.Save(edited);
  ASSERT_TRUE(backup) << backup.error().Message();
  std::string want = (Backups() / ("config." + Stamp() + ".yaml")).string();
  EXPECT_EQ(*backup, want);
  EXPECT_EQ(ReadText(*backup), kConfig);
  EXPECT_EQ(Mode(*backup), 0600u);
  EXPECT_EQ(Mode(Backups()), 0700u);

  std::string saved = ReadText(store_.Path);
  // The file's own lines stay, flow style and comment, but the emptied
  // band's, which goes; the new settings follow them.
  std::string kept(kConfig);
  kept.erase(kept.find("band: {file: old.json}\n"));
  EXPECT_TRUE(saved.starts_with(kept)) << saved;
  EXPECT_EQ(saved.find("band"), std::string::npos);
  EXPECT_NE(saved.find("  udp_port: 14135\n"), std::string::npos) << saved;
  // The new admin password is in the file as a hash only.
  EXPECT_EQ(saved.find("new-admin-pass"), std::string::npos) << saved;
  auto cfg = config::Parse(saved);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_TRUE(cfg->Admin.Password.starts_with("$argon2id$"));
  EXPECT_TRUE(cfg->Admin.CheckPassword("new-admin-pass", *store_.Gate));
  EXPECT_EQ((*store_.Read())["admin"]["password"], "********");

  // Saving the masked document again keeps the hash as it is.
  auto again = store_.Save(*store_.Read());
  ASSERT_TRUE(again);
  EXPECT_EQ(config::Parse(ReadText(store_.Path))->Admin.Password, cfg->Admin.Password);
}

// The installed package's file, as a person keeps it: comments above and
// beside settings, quoted texts, its own order and the package's mode.
constexpr std::string_view kHandKept =
    "# Tovanel's config: the admin page writes it, and so do people.\n"
    "\n"
    "ui:\n"
    "  units: m   # the crew works in metres\n"
    "  edition: 'church'\n"
    "\n"
    "console:\n"
    "  # The console's IP address.\n"
    "  host: \"192.168.1.62\"\n"
    "\n"
    "listeners:\n"
    "  - name: this-computer\n"
    "    address: 127.0.0.1\n"
    "\n"
    "cloud:\n"
    "  key: stored-key\n"
    "proxy:\n"
    "  name: Tovanel\n";

// The same file as people also write it, in braces: each group of
// settings on a line of its own, commented above and beside.
constexpr std::string_view kFlowKept =
    "# Tovanel's config: the admin page writes it, and so do people.\n"
    "\n"
    "ui: {units: m, edition: 'church'}   # the crew works in metres\n"
    "\n"
    "# The console's IP address.\n"
    "console: {host: \"192.168.1.62\"}\n"
    "listeners: [{name: this-computer, address: 127.0.0.1}]\n"
    "\n"
    "cloud: {key: stored-key}\n"
    "proxy: {name: Tovanel}\n";

// The same again with its braces spread over several lines, a comment
// among them.
constexpr std::string_view kSpreadKept =
    "# Tovanel's config: the admin page writes it, and so do people.\n"
    "ui: {units: m,   # the crew works in metres\n"
    "     edition: 'church'}\n"
    "console: {\n"
    "  host: \"192.168.1.62\"\n"
    "}\n"
    "listeners: [\n"
    "  {name: this-computer, address: 127.0.0.1}\n"
    "]\n"
    "cloud: {key: stored-key}\n"
    "proxy: {name: Tovanel}\n";

// A Settings save changes the lines of the settings it changes and no other
// byte of a hand-kept file, in block or flow style, which keeps its mode; a
// save of no change writes nothing at all.
TEST_F(StoreTest, SaveEditsAHandKeptFileLineByLine) {
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    std::string from, to;  // the one line that changes
  };
  struct File {
    std::string_view style, text;
    std::vector<Case> cases;
  };
  const File files[] = {
      {"block style",
       kHandKept,
       {
           {"a setting beside a comment", [](Json& d) { d["ui"]["units"] = "ft"; }, "  units: m   #",
            "  units: ft   #"},
           {"a quoted text", [](Json& d) { d["console"]["host"] = "10.0.0.9"; }, "  host: \"192.168.1.62\"\n",
            "  host: 10.0.0.9\n"},
           {"a setting below a masked secret", [](Json& d) { d["proxy"]["name"] = "Stage left"; },
            "  name: Tovanel\n", "  name: Stage left\n"},
       }},
      {"flow style",
       kFlowKept,
       {
           {"a setting beside a comment", [](Json& d) { d["ui"]["units"] = "ft"; },
            "ui: {units: m, edition: 'church'}   #", "ui: {units: ft, edition: 'church'}   #"},
           {"a setting below a comment", [](Json& d) { d["console"]["host"] = "10.0.0.9"; },
            "console: {host: \"192.168.1.62\"}\n", "console: {host: 10.0.0.9}\n"},
           {"a setting added to its group", [](Json& d) { d["console"]["native_port"] = 2223; },
            "console: {host: \"192.168.1.62\"}\n", "console: {host: \"192.168.1.62\", native_port: 2223}\n"},
           {"a setting below a masked secret", [](Json& d) { d["proxy"]["name"] = "Stage left"; },
            "proxy: {name: Tovanel}\n", "proxy: {name: Stage left}\n"},
           {"a list", [](Json& d) { d["listeners"][0]["address"] = "127.0.0.2"; },
            "listeners: [{name: this-computer, address: 127.0.0.1}]\n",
            "listeners: [{name: this-computer, address: 127.0.0.2}]\n"},
       }},
      {"flow style over several lines",
       kSpreadKept,
       {
           {"a setting beside a comment", [](Json& d) { d["ui"]["units"] = "ft"; }, "ui: {units: m,   #",
            "ui: {units: ft,   #"},
           {"a setting on a line of its own", [](Json& d) { d["console"]["host"] = "10.0.0.9"; },
            "  host: \"192.168.1.62\"\n", "  host: 10.0.0.9\n"},
           {"a setting added to its group", [](Json& d) { d["console"]["native_port"] = 2223; },
            "  host: \"192.168.1.62\"\n", "  host: \"192.168.1.62\", native_port: 2223\n"},
           {"a list's item", [](Json& d) { d["listeners"][0]["address"] = "127.0.0.2"; },
            "address: 127.0.0.1}", "address: 127.0.0.2}"},
       }},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.style);
    fs::remove_all(Backups());
    WriteText(store_.Path, f.text);
    ASSERT_EQ(::chmod(store_.Path.c_str(), 0640), 0);
    auto seen = store_.ReadAt();
    ASSERT_TRUE(seen) << seen.error().Message();
    auto unchanged = store_.SaveAt(seen->Settings, seen->Rev);
    ASSERT_TRUE(unchanged) << unchanged.error().Message();
    EXPECT_FALSE(unchanged->Written);
    EXPECT_EQ(unchanged->Backup, "");  // no backup: nothing was replaced
    EXPECT_EQ(ReadText(store_.Path), f.text);
    EXPECT_FALSE(fs::exists(Backups()));

    for (const auto& c : f.cases) {
      SCOPED_TRACE(c.name);
      WriteText(store_.Path, f.text);
      auto now = store_.ReadAt();
      ASSERT_TRUE(now) << now.error().Message();
      Json edited = now->Settings;
      c.edit(edited);
      clock_.Advance(std::chrono::seconds(1));
      auto saved = store_.SaveAt(edited, now->Rev);
      ASSERT_TRUE(saved) << saved.error().Message();
      EXPECT_TRUE(saved->Written);
      std::string want(f.text);
      ASSERT_NE(want.find(c.from), std::string::npos);
      want.replace(want.find(c.from), c.from.size(), c.to);
      EXPECT_EQ(ReadText(store_.Path), want);
      EXPECT_EQ(Mode(store_.Path), 0640u);
      EXPECT_EQ(ReadText(saved->Backup), f.text);
    }
  }
}

// A save carries the version of the file it was made from: a file changed
// since (by another page, a patch, an editor) is never written over.
TEST_F(StoreTest, SaveAtRefusesAStaleVersion) {
  EXPECT_EQ(Revision(""), "e3b0c44298fc");  // SHA-256 of nothing
  EXPECT_FALSE(store_.ReadAt());            // no file: nothing to show

  // No file yet: the version of no file is "".
  Json first = J(R"({"console":{"host":"10.0.0.2"},"listeners":[{"name":"foh","address":"10.0.0.3"}]})");
  ASSERT_FALSE(store_.SaveAt(first, "e3b0c44298fc"));
  EXPECT_FALSE(fs::exists(store_.Path));
  ASSERT_TRUE(store_.SaveAt(first, ""));

  WriteText(store_.Path, kConfig);
  auto seen = store_.ReadAt();
  ASSERT_TRUE(seen) << seen.error().Message();
  EXPECT_EQ(seen->Rev, Revision(kConfig));
  EXPECT_EQ(seen->Rev.size(), 12u);
  EXPECT_EQ(seen->Settings, *store_.Read());  // masked
  EXPECT_EQ(seen->Settings["cloud"]["key"], "********");

  // Someone else saves in between: the first page's save is refused.
  ASSERT_TRUE(store_.Patch([](Doc& d) { d["ui"]["units"] = "ft"; }));
  const std::string between = ReadText(store_.Path);
  clock_.Advance(std::chrono::seconds(1));
  Json mine = seen->Settings;
  mine["proxy"]["name"] = "Stage left";
  auto stale = store_.SaveAt(mine, seen->Rev);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), ErrStale));
  EXPECT_EQ(ReadText(store_.Path), between);
  EXPECT_EQ(Names(Backups()).size(), 1u);  // the patch's backup only

  auto fresh = store_.ReadAt();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->Rev, seen->Rev);
  mine = fresh->Settings;
  mine["proxy"]["name"] = "Stage left";
  auto saved = store_.SaveAt(mine, fresh->Rev);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(ReadText(saved->Backup), between);
  auto cfg = config::Parse(ReadText(store_.Path));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Proxy.Name, "Stage left");
  EXPECT_EQ(cfg->UI.Units, "ft");           // the change made in between is kept
  EXPECT_EQ(cfg->Cloud.Key, "stored-key");  // the masked secret restored

  // A check failure at the right version still writes nothing.
  const std::string now = ReadText(store_.Path);
  mine["bogus"] = 1;
  auto refused = store_.SaveAt(mine, Revision(now));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(base::Is(refused.error(), ErrStale));
  EXPECT_EQ(ReadText(store_.Path), now);
}

TEST_F(StoreTest, PatchEdits) {
  WriteText(store_.Path, kConfig);
  auto setUI = [](std::string key, Json value) { return [key, value](Doc& d) { d["ui"][key] = value; }; };
  ASSERT_TRUE(store_.Patch(setUI("edition", "venue")));
  ASSERT_TRUE(store_.Patch(setUI("room_qr", true)));
  ASSERT_TRUE(store_.Patch(setUI("power_region", "uk")));
  auto raw = Store::readRaw(store_.Path);
  ASSERT_TRUE(raw);
  // Each patch adds its key after the ones the group has, in the file's
  // order, on the group's own line in braces.
  EXPECT_EQ(*base::MarshalJSON((*raw)["ui"]), R"({"edition":"venue","units":"m","room_qr":true,"power_region":"uk"})");
  EXPECT_NE(ReadText(store_.Path).find("ui: {edition: venue, units: m, room_qr: true, power_region: uk}\n"),
            std::string::npos)
      << ReadText(store_.Path);
  EXPECT_EQ((*raw)["cloud"]["key"], "stored-key");

  // The band edit replaces the whole section (and so drops a key too many).
  std::string withExtra = ReadText(store_.Path);
  withExtra.replace(withExtra.find("band: {file: old.json}\n"), std::string_view("band: {file: old.json}\n").size(),
                    "band: {file: old.json, extra: x}\n");
  WriteText(store_.Path, withExtra);
  ASSERT_FALSE(config::Parse(withExtra));
  ASSERT_TRUE(store_.Patch([](Doc& d) { d["band"] = J(R"({"file":"/shows/band.json"})"); }));
  EXPECT_EQ(*base::MarshalJSON((*Store::readRaw(store_.Path))["band"]), R"({"file":"/shows/band.json"})");

  // A patch the parser refuses writes nothing.
  std::string before = ReadText(store_.Path);
  auto bad = store_.Patch(setUI("units", "yd"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "ui.units \"yd\": must be ft (feet) or m (meters)");
  EXPECT_EQ(ReadText(store_.Path), before);

  // A file that is not YAML fails every operation alike.
  WriteText(store_.Path, "console: [\n");
  for (auto r : {store_.Patch([](Doc&) {}), store_.Save(Json::object()), store_.Check(Json::object())}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with("config: yaml: line ")) << r.error().Message();
  }
}

// What a restart would need of this computer is tried by a check, a save
// and a setup put to use; a patch, and a setup only kept, leave it alone.
TEST_F(StoreTest, WhatARestartNeedsHereIsTriedBeforeASave) {
  WriteText(store_.Path, kConfig);
  std::vector<std::string> tried;
  store_.Here = [&](const config::Config& c) -> base::Error {
    tried.push_back(c.Console.Host);
    if (c.Console.Host != "10.0.0.9") return {};
    return base::NewError(
        "listeners[0].address \"10.0.0.3\": 10.0.0.3 is no address of this computer: give the "
        "listener one of its own");
  };
  Json edited = *store_.Read();
  edited["console"]["host"] = "10.0.0.9";
  for (auto r : {store_.Check(edited), store_.Save(edited)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "listeners[0].address \"10.0.0.3\": 10.0.0.3 is no address of this computer: "
              "give the listener one of its own");
  }
  EXPECT_EQ(ReadText(store_.Path), kConfig);
  EXPECT_FALSE(fs::exists(Backups()));
  EXPECT_EQ(tried, (std::vector<std::string>{"10.0.0.9", "10.0.0.9"}));

  tried.clear();
  ASSERT_TRUE(store_.SaveProfile("Elsewhere", "", &edited));
  ASSERT_TRUE(store_.Patch([](Doc& d) { d["ui"]["units"] = "ft"; }));
  EXPECT_TRUE(tried.empty());
  auto used = store_.ActivateProfile("Elsewhere");
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().Message(),
            "profile Elsewhere can't be used on this computer: listeners[0].address "
            "\"10.0.0.3\": 10.0.0.3 is no address of this computer: give the listener one of "
            "its own");
  EXPECT_EQ(tried, (std::vector<std::string>{"10.0.0.9"}));
}

// After a restart that couldn't serve: the refused file is kept beside the
// file, and the file is what it was before the last write, or what the
// settings that served were read from when nothing was written since.
TEST_F(StoreTest, PutBackKeepsTheRefusedFileAndPutsBackTheOneBefore) {
  WriteText(store_.Path, kConfig);
  const std::string before = store_.NewestBackup();
  EXPECT_EQ(before, "");
  // A patch while the settings served, then the save a restart refused.
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(store_.Patch([](Doc& d) { d["ui"]["units"] = "ft"; }));
  const std::string patched = ReadText(store_.Path);
  Json edited = *store_.Read();
  edited["console"]["host"] = "10.0.0.9";
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(store_.Save(edited));
  const std::string refused = ReadText(store_.Path);

  auto kept = store_.PutBack(kConfig, before);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ(*kept, (dir_ / "config.refused.yaml").string());
  EXPECT_EQ(ReadText(*kept), refused);
  EXPECT_EQ(Mode(*kept), 0600u);
  EXPECT_EQ(ReadText(store_.Path), patched) << "the patch made while they served stays";

  // Nothing written since the settings were read: their own bytes, and the
  // older refused copy gives way.
  WriteText(store_.Path, "console: {host: 10.0.0.7}\n");
  kept = store_.PutBack(kConfig, store_.NewestBackup());
  ASSERT_TRUE(kept);
  EXPECT_EQ(ReadText(*kept), "console: {host: 10.0.0.7}\n");
  EXPECT_EQ(ReadText(store_.Path), kConfig);
}

TEST_F(StoreTest, BackupsAreKeptUpToTheLimit) {
  WriteText(store_.Path, kConfig);
  // 20 older backups, and files the pruning must never touch.
  for (int i = 0; i < 20; ++i) {
    WriteText(Backups() / fmt::format("config.20250101-0000{:02}.000.yaml", i), "old");
  }
  std::vector<std::string> others = {"config.before-show.yaml", "other.20240101-000000.000.yaml", "notes.txt"};
  for (const auto& o : others) WriteText(Backups() / o, "keep");

  store_.Backups = 20;
  auto backup = store_.Patch([](Doc& d) { d["ui"]["units"] = "ft"; });
  ASSERT_TRUE(backup) << backup.error().Message();
  auto names = Names(Backups());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("config.2"); }),
            20);
  EXPECT_FALSE(fs::exists(Backups() / "config.20250101-000000.000.yaml"));  // the oldest went
  EXPECT_TRUE(fs::exists(Backups() / "config.20250101-000001.000.yaml"));
  EXPECT_TRUE(fs::exists(*backup));
  for (const auto& o : others) EXPECT_TRUE(fs::exists(Backups() / o)) << o;

  // Zero keeps 20.
  store_.Backups = 0;
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(store_.Patch([](Doc& d) { d["ui"]["units"] = "m"; }));
  EXPECT_FALSE(fs::exists(Backups() / "config.20250101-000001.000.yaml"));
}

// Two backups within one millisecond keep both old files.
TEST_F(StoreTest, BackupsInTheSameMillisecondGetTheirOwnNames) {
  WriteText(store_.Path, kConfig);
  auto first = store_.Patch([](Doc& d) { d["ui"]["units"] = "ft"; });
  auto second = store_.Patch([](Doc& d) { d["ui"]["units"] = "m"; });
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(ReadText(*first), kConfig);
  EXPECT_NE(ReadText(*second).find("units: ft"), std::string::npos);
  // Names still sort in the order the backups were made.
  EXPECT_LT(fs::path(*first).filename(), fs::path(*second).filename());
}

// Saves and patches from many threads, through different stores of one file
// handed the same lock table (as the start-up code hands its one table to
// every store of the file), never lose each other's changes nor mix their
// bytes.
TEST_F(StoreTest, WritersOfOneFileAreSerialised) {
  WriteText(store_.Path, kConfig);
  constexpr int kThreads = 6, kEach = 4;
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Store s{.Path = store_.Path,
              .Profiles = "",
              .Backups = 1000,
              .Macros = nullptr,
              .clock = &clock_,
              .Locks = store_.Locks};
      for (int i = 0; i < kEach; ++i) {
        auto r = s.Patch([t](Doc& d) {
          std::string name = d["proxy"].is_object() ? d["proxy"].value("name", "") : "";
          d["proxy"]["name"] = name + static_cast<char>('a' + t);
        });
        if (!r) ++failures;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  auto cfg = config::Load(store_.Path);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Proxy.Name.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(Names(Backups()).size(), static_cast<size_t>(kThreads * kEach));  // every backup kept its own name
  EXPECT_FALSE(fs::exists(store_.Path + ".tmp"));
}

// A table's lock is one per file, whichever way its path is spelt; another
// table (a store left to its own) shares nothing with it. The locks are
// compared by identity: the same mutex is what serialises two writers.
TEST(FileLocks, OnePerFileOfOneTable) {
  testkit::TempDir tmp{"settings"};
  const fs::path dir = tmp.Dir();
  const std::string path = (dir / "config.yaml").string();
  auto table = std::make_shared<FileLocks>();
  const base::Mutex* mine = &table->For(path);
  struct Case {
    const char* name;
    std::shared_ptr<FileLocks> table;
    std::string path;
    bool same;
  } cases[] = {
      {"same table, same path", table, path, true},
      {"same table, the path spelt otherwise", table, (dir / "sub" / ".." / "config.yaml").string(), true},
      {"same table, another file", table, (dir / "other.yaml").string(), false},
      {"another table, same path", std::make_shared<FileLocks>(), path, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(&c.table->For(c.path) == mine, c.same);
  }
}

// ---- Profiles ----

class FakeMacros : public MacroLibrary {
 public:
  std::string library = R"({"macros":[{"name":"a"},{"name":"b"}],"cue":[]})";
  std::string imported;
  base::Error exportErr, importErr;
  base::Result<std::string> Export() override {
    if (exportErr) return std::unexpected(exportErr);
    return library;
  }
  base::Error Import(std::string_view json) override {
    if (importErr) return importErr;
    imported = json;
    return {};
  }
};

std::string JSONOf(const ProfileInfo& p) { return *base::MarshalJSON(Json(p)); }

TEST_F(StoreTest, ProfileNamesAreChecked) {
  WriteText(store_.Path, kConfig);
  const std::string rule =
      ": use letters, digits, spaces, dot, dash and underscore (up to 64), starting with a letter or digit";
  for (std::string name : std::vector<std::string>{"", ".hidden", "../escape", "a/b", "-dash", " space",
                                                   std::string(65, 'a'), "tab\there", "caf\xc3\xa9"}) {
    std::string want = "profile name " + base::Quote(name) + rule;
    auto saved = store_.SaveProfile(name, "", nullptr);
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().Message(), want);
    EXPECT_EQ(store_.ReadProfile(name).error().Message(), want);
    EXPECT_EQ(store_.ActivateProfile(name).error().Message(), want);
    EXPECT_EQ(store_.DeleteProfile(name).Message(), want);
    EXPECT_EQ(store_.LinkProfile(name, {}).error().Message(), want);
  }
  EXPECT_FALSE(fs::exists(dir_ / "profiles"));
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  for (std::string name : std::vector<std::string>{std::string(64, 'a'), "Sunday AM", "v1.2_final-B"}) {
    EXPECT_TRUE(store_.SaveProfile(name, "", nullptr)) << name;
  }
  // A note is a line: a long one is refused in words, and nothing saved.
  auto long_note = store_.SaveProfile("Noted", std::string(501, 'x'), nullptr);
  ASSERT_FALSE(long_note);
  EXPECT_EQ(long_note.error().Message(),
            "a saved setup's note is at most 500 characters, and this one has 501: shorten it");
  EXPECT_FALSE(fs::exists(dir_ / "profiles" / "Noted"));
  EXPECT_TRUE(store_.SaveProfile("Noted", std::string(500, 'x'), nullptr));
  EXPECT_EQ(store_.ReadProfile("nope").error().Message(), "no profile named \"nope\"");
  EXPECT_TRUE(base::Is(store_.ReadProfile("nope").error(), ErrNoProfile));
  EXPECT_EQ(store_.DeleteProfile("nope").Message(), "no profile named \"nope\"");
}

TEST_F(StoreTest, ProfilesSaveListAndCompare) {
  WriteText(store_.Path, kConfig);
  FakeMacros macros;
  store_.Macros = &macros;

  auto listed = store_.ListProfiles();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());  // no profiles folder yet

  auto copy = store_.SaveProfile("Sunday", "morning service");
  ASSERT_TRUE(copy) << copy.error().Message();
  fs::path sunday = dir_ / "profiles" / "Sunday";
  EXPECT_EQ(ReadText(sunday / "proxy.yaml"), kConfig);  // byte for byte, comments included
  EXPECT_EQ(ReadText(sunday / "macros.json"), macros.library);
  EXPECT_EQ(Mode(sunday), 0700u);
  EXPECT_EQ(Mode(sunday / "proxy.yaml"), 0600u);
  EXPECT_EQ(Mode(sunday / "profile.json"), 0600u);
  EXPECT_EQ(JSONOf(*copy), R"({"name":"Sunday","note":"morning service","saved":")" +
                               clock_.Now().Local().FormatRFC3339Nano() + R"(","active":true,"differs":0,"macros":2})");

  // From an edited document with masked secrets: the stored secrets go in.
  clock_.Advance(std::chrono::minutes(1));
  Json edited = *store_.Read();
  edited["ui"]["units"] = "ft";
  auto evening = store_.SaveProfile("Evening", "", &edited);
  ASSERT_TRUE(evening) << evening.error().Message();
  std::string eveningFile = ReadText(dir_ / "profiles" / "Evening" / "proxy.yaml");
  EXPECT_NE(eveningFile.find("key: stored-key"), std::string::npos) << eveningFile;
  EXPECT_FALSE(evening->Active);
  EXPECT_EQ(evening->Differs, 1);

  // Strays: a file, a hidden folder, a folder without a record, a broken record.
  WriteText(dir_ / "profiles" / "stray.txt", "x");
  fs::create_directories(dir_ / "profiles" / ".hidden");
  WriteText(dir_ / "profiles" / ".hidden" / "profile.json", R"({"name":".hidden"})");
  fs::create_directories(dir_ / "profiles" / "empty");
  WriteText(dir_ / "profiles" / "broken" / "profile.json", "{not json");

  listed = store_.ListProfiles();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Name, "Evening");  // newest first
  EXPECT_EQ((*listed)[1].Name, "Sunday");
  EXPECT_TRUE((*listed)[1].Active);

  auto broken = store_.ReadProfile("broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("profile broken: ")) << broken.error().Message();

  // One setting changed in the running file.
  ASSERT_TRUE(store_.Patch([](Doc& d) { d["ui"]["edition"] = "venue"; }));
  auto sundayInfo = store_.ReadProfile("Sunday");
  ASSERT_TRUE(sundayInfo);
  EXPECT_FALSE(sundayInfo->Info.Active);
  EXPECT_EQ(sundayInfo->Info.Differs, 1);
  ASSERT_EQ(sundayInfo->Changes.size(), 1u);
  EXPECT_EQ(*base::MarshalJSON(Json(sundayInfo->Changes[0])),
            R"({"path":"ui.edition","before":"venue","after":"church"})");
  EXPECT_EQ(sundayInfo->Settings["cloud"]["key"], "********");

  // A view with no changes says so with an empty list; a count of 0 macros
  // is left out.
  store_.Macros = nullptr;
  auto same = store_.SaveProfile("Same", "");
  ASSERT_TRUE(same);
  Json view = *store_.ReadProfile("Same");
  EXPECT_EQ(*base::MarshalJSON(view["changes"]), "[]");
  EXPECT_FALSE(view.contains("macros"));
  EXPECT_FALSE(view.contains("note"));
}

TEST_F(StoreTest, ProfileLinks) {
  WriteText(store_.Path, kConfig);
  ASSERT_TRUE(store_.SaveProfile("Gig", "first"));
  auto linked = store_.LinkProfile("Gig", {.Backup = "b-17", .BackupName = "Before doors", .Band = "/shows/band.json"});
  ASSERT_TRUE(linked) << linked.error().Message();
  EXPECT_EQ(linked->Links.Backup, "b-17");

  // Saving again changes the note and the time, and keeps the links.
  clock_.Advance(std::chrono::hours(1));
  auto again = store_.SaveProfile("Gig", "second");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Note, "second");
  EXPECT_EQ(again->Saved, clock_.Now());
  EXPECT_EQ(again->Links.BackupName, "Before doors");
  EXPECT_EQ(again->Links.Band, "/shows/band.json");
  std::string meta = ReadText(dir_ / "profiles" / "Gig" / "profile.json");
  EXPECT_EQ(meta, "{\n  \"name\": \"Gig\",\n  \"note\": \"second\",\n  \"saved\": \"" +
                      clock_.Now().Local().FormatRFC3339Nano() +
                      "\",\n  \"backup\": \"b-17\",\n  \"backup_name\": \"Before doors\",\n  \"band\": "
                      "\"/shows/band.json\"\n}");

  auto cleared = store_.LinkProfile("Gig", {});
  ASSERT_TRUE(cleared);
  std::string json = JSONOf(*cleared);
  for (const char* key : {"\"backup\"", "\"backup_name\"", "\"band\""}) EXPECT_EQ(json.find(key), std::string::npos);
}

TEST_F(StoreTest, ActivateProfile) {
  WriteText(store_.Path, kConfig);
  FakeMacros macros;
  store_.Macros = &macros;
  ASSERT_TRUE(store_.SaveProfile("Good", ""));
  fs::path good = dir_ / "profiles" / "Good";
  const std::string other =
      "console: {host: 10.0.0.9}\n"
      "listeners: [{name: foh, address: 10.0.0.3}]\n";
  WriteText(good / "proxy.yaml", other);

  // Not a valid configuration: nothing is written, macros included.
  ASSERT_TRUE(store_.SaveProfile("Bad", ""));
  WriteText(dir_ / "profiles" / "Bad" / "proxy.yaml", "console: {host: 10.0.0.9}\n");
  auto bad = store_.ActivateProfile("Bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "profile Bad isn't a valid configuration: at least one listener is required");
  EXPECT_EQ(ReadText(store_.Path), kConfig);
  EXPECT_EQ(macros.imported, "");
  EXPECT_FALSE(fs::exists(Backups()));

  // Macros that do not read stop it before anything is written.
  WriteText(good / "macros.json", "[1,2]");
  auto unreadable = store_.ActivateProfile("Good");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().Message(), "profile Good's macros can't be read: want a JSON object");
  EXPECT_EQ(ReadText(store_.Path), kConfig);

  WriteText(good / "macros.json", macros.library);
  auto backup = store_.ActivateProfile("Good");
  ASSERT_TRUE(backup) << backup.error().Message();
  EXPECT_EQ(ReadText(store_.Path), other);  // the profile's bytes, unchanged
  EXPECT_EQ(ReadText(*backup), kConfig);
  EXPECT_EQ(macros.imported, macros.library);
  EXPECT_TRUE(store_.ReadProfile("Good")->Info.Active);

  // The library refuses the import: the settings are in place already.
  clock_.Advance(std::chrono::seconds(1));
  macros.importErr = base::NewError("a recording is in progress: stop it first");
  auto refused = store_.ActivateProfile("Good");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "the settings are in place, but the macros weren't loaded: a recording is in progress: stop it first");
  const auto* after = base::As<AfterBackup>(refused.error());
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(fs::exists(after->Backup));
  EXPECT_TRUE(base::Is(refused.error(), ErrMacrosNotLoaded));

  // Without a macro library the profile's macros.json is ignored.
  store_.Macros = nullptr;
  WriteText(good / "macros.json", "not json at all");
  EXPECT_TRUE(store_.ActivateProfile("Good"));

  // Deleting removes the folder with everything in it.
  ASSERT_FALSE(store_.DeleteProfile("Good"));
  EXPECT_FALSE(fs::exists(good));

  // An export failure.
  store_.Macros = &macros;
  macros.exportErr = base::NewError("json: broken");
  auto failed = store_.SaveProfile("Later", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the macros: json: broken");
}

}  // namespace
}  // namespace tovanel::settings
