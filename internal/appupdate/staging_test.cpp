/*
 * Builds gzip tars in memory, serves them from a fake server under a signed order, and runs Stage
 * on real folders in a temporary directory. goodApp lists the entries, tarOf packs them, and the
 * fixture's serve and host make an order and a host that agree with each other. The tests change
 * parts of these, then check the path or the sentence Stage gives and what it leaves on disk.
 * Messages are compared whole, so a reworded sentence in Stage has to be changed here too.
 */
#include "internal/appupdate/staging.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"
#include "internal/updates/keys_test.h"

namespace tovanel::appupdate {
namespace {

namespace fs = std::filesystem;
using updates::testing::FakeServer;
using updates::testing::KeyPair;

// One entry of the test tar. The defaults describe a plain file, so a case can add one with just a
// name, a type and its data; directories ignore data.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string data{};  // a file's bytes, a link's target
  mode_t mode = 0644;
};

// A gzip tar of the entries, written by libarchive.
std::string tarOf(const std::vector<Entry>& entries) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // libarchive hands its output over in blocks; the callback appends each to out and returns n,
  // which tells the library that the whole block was taken.
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* o, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(o)->append(static_cast<const char*>(buf), n);
        return la_ssize_t(n);
      },
      nullptr);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(en.get(), e.name.c_str());
    archive_entry_set_filetype(en.get(), e.type);
    archive_entry_set_perm(en.get(), e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en.get(), e.data.c_str());
    // The size has to be set before the header is written: a tar header carries it, and libarchive
    // takes no more data for the entry than it says.
    if (e.type == AE_IFREG) archive_entry_set_size(en.get(), la_int64_t(e.data.size()));
    archive_write_header(a.get(), en.get());
    if (e.type == AE_IFREG) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  // Closing writes the tar's end marker and the rest of the gzip stream into out, so it must come
  // before the return; without it the archive is cut short.
  archive_write_close(a.get());
  return out;
}

// The identifier matches the bundleID that host() gives; the version varies, so that a bundle can
// disagree with its order.
std::string plist(const std::string& version) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>app.tovanel.Tovanel</string>
<key>CFBundleShortVersionString</key><string>)" +
         version + "</string>\n</dict></plist>\n";
}

// Parents come before their children. The modes 0755, 0750 and 0644 differ, so a copy that evens
// them out is noticed. The link is read from Contents/Resources: ../MacOS/tovanel-engine leads to
// Contents/MacOS/tovanel-engine, which stays inside the app.
std::vector<Entry> goodApp(const std::string& top = "Tovanel.app", const std::string& version = "1.4.2") {
  return {{top, AE_IFDIR, "", 0755},
          {top + "/Contents", AE_IFDIR, "", 0755},
          {top + "/Contents/Info.plist", AE_IFREG, plist(version), 0644},
          {top + "/Contents/MacOS", AE_IFDIR, "", 0755},
          {top + "/Contents/MacOS/Tovanel", AE_IFREG, "#!/bin/sh\nexit 0\n", 0755},
          {top + "/Contents/MacOS/tovanel-engine", AE_IFREG, "#!/bin/sh\nexit 0\n", 0750},
          {top + "/Contents/Resources", AE_IFDIR, "", 0755},
          {top + "/Contents/Resources/engine", AE_IFLNK, "../MacOS/tovanel-engine", 0777}};
}

class Staging : public ::testing::Test {
 protected:
  // Declared before app and updates, whose initialisers call tmp.Path; members are initialised in
  // the order they are declared.
  testkit::TempDir tmp{"stage"};
  KeyPair key{"tov-test"};
  FakeServer server;
  // The folder's name has spaces, brackets and a plus sign, so a path that goes through a shell, a
  // glob or URL decoding on the way comes out wrong.
  std::string app = tmp.Path("Apps [1] +x/Tovanel.app");
  std::string updates = tmp.Path("Updates");

  // Makes the bundle's folder but not updates, which is Stage's to create when it gets that far.
  void SetUp() override { fs::create_directories(app); }

  // Serves the bytes and gives an order that is true of them. The signature covers version and
  // sha256, so a test that changes either must sign again unless it wants a refusal; the size is
  // not part of the signed message.
  UpdateOrder serve(const std::string& bytes) {
    server.Serve("/T.tar.gz", {200, "OK", {}, bytes});
    auto digest = *UpdateChecks::SHA256(tmp.Write("served.tar.gz", bytes));
    UpdateOrder o{.version = "1.4.2", .url = server.URL("/T.tar.gz"), .sha256 = digest, .size = int64_t(bytes.size())};
    o.signature = key.Sign(*UpdateVerifier::ArtifactMessage(o.version, o.sha256));
    o.keyId = "tov-test";
    return o;
  }
  // testCopy is on because the fake server's link isn't https, which a normal copy refuses. The
  // verifier knows just the fixture's own key.
  StageHost host() {
    return {.app = app, .updatesDir = updates, .bundleID = "app.tovanel.Tovanel", .testCopy = true,
            .verifier = UpdateVerifier{{{key.Public()}}}, .system = "12.0.0"};
  }
  std::string staged() const { return tmp.Path("Apps [1] +x/.Tovanel 1.4.2 update.app"); }
  // Looks at the name itself and does not follow links, so a dangling link counts as present. The
  // error code keeps a missing path from throwing.
  bool has(const std::string& p) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  }
};

TEST_F(Staging, StagesACopyThatKeepsModesAndLinks) {
  auto order = serve(tarOf(goodApp()));
  // A checksum in capitals is taken as well. The signed message is built from the checksum's text,
  // so the order is signed again after the change.
  order.sha256 = base::ToUpper(order.sha256);
  order.signature = key.Sign(*UpdateVerifier::ArtifactMessage(order.version, order.sha256));
  // Equal to the system version in host(), and so just new enough; the refusal table below has
  // 12.0.1 against 12.0.0.
  order.minimumMacOS = "12.0.0";
  auto got = Stage(order, host());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, staged());
  EXPECT_EQ(testkit::TempDir::Mode(staged() + "/Contents/MacOS/Tovanel") & 0777, 0755u);
  EXPECT_EQ(testkit::TempDir::Mode(staged() + "/Contents/MacOS/tovanel-engine") & 0777, 0750u);
  EXPECT_EQ(fs::read_symlink(staged() + "/Contents/Resources/engine"), "../MacOS/tovanel-engine");
  EXPECT_FALSE(has(updates + "/Tovanel-1.4.2.tar.gz"));
  EXPECT_FALSE(has(updates + "/mount-1.4.2"));
}

TEST_F(Staging, RefusalsAndWhatTheyLeave) {
  // The three flags say what must exist after the refusal: the downloaded archive, the unpacking
  // folder and the staged copy.
  struct Case {
    std::string name;
    std::function<void(UpdateOrder&, StageHost&)> change;
    std::string message;
    bool image, mount, stagedLeft;
    std::vector<Entry> entries = goodApp();
  };
  std::string cloud = " didn't send the update. Try again later.";
  // The rows follow how far Stage gets. Refusals before or at the download's own checks leave
  // nothing, a refused entry leaves the archive and an emptied unpacking folder, and later
  // refusals leave just the archive. The link row points from Tovanel.app/Contents to
  // ../../../Apps: two steps up reach the top of the unpacked tree and the third leaves it.
  std::vector<Case> cases{
      {"http on a normal copy", [](UpdateOrder&, StageHost& h) { h.testCopy = false; },
       "The update's link isn't https, so it wasn't downloaded.", false, false, false},
      {"system too old", [](UpdateOrder& o, StageHost&) { o.minimumMacOS = "12.0.1"; },
       "Tovanel 1.4.2 needs macOS 12.0.1 or later; this Mac has 12.0.0.", false, false, false},
      {"not found", [&](UpdateOrder& o, StageHost&) { o.url = server.URL("/missing.tar.gz"); }, "tovanel.app" + cloud,
       false, false, false},
      {"a byte too many", [](UpdateOrder& o, StageHost&) { o.size += 1; },
       "The download is the wrong size, so it wasn't installed.", false, false, false},
      {"checksum", [](UpdateOrder& o, StageHost&) { o.sha256 = std::string(64, 'a'); },
       "The download doesn't match its checksum, so it wasn't installed.", false, false, false},
      {"signature", [](UpdateOrder& o, StageHost&) { o.signature = KeyPair("tov-test").Sign("other"); },
       "This update isn't signed by Tovanel, so it wasn't installed.", false, false, false},
      {"a name that climbs out", {}, "The download has an entry that reaches outside it (Tovanel.app/../../evil), so it wasn't installed.",
       true, true, false, [] { auto e = goodApp(); e.push_back({"Tovanel.app/../../evil", AE_IFREG, "x"}); return e; }()},
      {"an absolute name", {}, "The download has an entry that reaches outside it (/tmp/evil), so it wasn't installed.",
       true, true, false, [] { auto e = goodApp(); e.push_back({"/tmp/evil", AE_IFREG, "x"}); return e; }()},
      {"a link that leads out", {}, "The download has an entry that reaches outside it (Tovanel.app/Contents/out), so it wasn't installed.",
       true, true, false, [] { auto e = goodApp(); e.push_back({"Tovanel.app/Contents/out", AE_IFLNK, "../../../Apps"}); return e; }()},
      {"app in a subfolder", {}, "The download has no app in it, so it wasn't installed.", true, false, false,
       goodApp("Folder/Tovanel.app")},
      {"another version inside", {}, "The download is version 1.4.1, not 1.4.2, so it wasn't installed.", true, false,
       false, goodApp("Tovanel.app", "1.4.1")},
      {"copy changed before its check",
       [&](UpdateOrder&, StageHost& h) {
         // Runs between the copy and its comparison. The added line changes the file's hash and
         // leaves its mode alone.
         h.copied = [](const std::string& s) {
           std::ofstream(s + "/Contents/MacOS/Tovanel", std::ios::app) << "echo changed\n";
         };
       },
       "The new app's signature doesn't check out, so it wasn't installed.", true, false, false},
      {"mode changed before its check",
       [&](UpdateOrder&, StageHost& h) {
         // The reverse of the row above: the bytes stay and the mode goes from 0750 to 0777, so
         // the comparison has to look at modes too.
         h.copied = [](const std::string& s) { ::chmod((s + "/Contents/MacOS/tovanel-engine").c_str(), 0777); };
       },
       "The new app's signature doesn't check out, so it wasn't installed.", true, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before left, so that the checks for the archive and the unpacking folder
    // speak of this row alone.
    fs::remove_all(updates);
    auto order = serve(tarOf(c.entries));
    auto h = host();
    // Applied after serve() and host(), so it spoils an order that was right until then. Rows with
    // an empty change rely on their entries instead.
    if (c.change) c.change(order, h);
    auto got = Stage(order, h);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.message);
    EXPECT_EQ(has(updates + "/Tovanel-1.4.2.tar.gz"), c.image);
    EXPECT_EQ(has(updates + "/mount-1.4.2"), c.mount);
    // The bad entry is the last in its tar, after a whole good app, so an empty folder shows that
    // nothing of the app stays behind either.
    if (c.mount) {
      EXPECT_TRUE(fs::is_empty(updates + "/mount-1.4.2"));
    }
    EXPECT_EQ(has(staged()), c.stagedLeft);
    EXPECT_FALSE(has(tmp.Path("evil")));
    EXPECT_FALSE(has("/tmp/evil"));
  }
}

TEST_F(Staging, AFolderItMayNotWriteIsRefusedFirst) {
  // Root passes over permission bits, so the refusal would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  auto order = serve(tarOf(goodApp()));
  std::string folder = tmp.Path("Apps [1] +x");
  ::chmod(folder.c_str(), 0555);
  // The folder's mode is put back before the first ASSERT, which leaves the test when it fails and
  // would otherwise leave a read-only folder behind.
  auto got = Stage(order, host());
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Tovanel can't replace itself in " + folder +
                                       " (it needs an administrator). Download the new version and drag it there.");
  // Neither the updates folder nor a request to the server exists, so the refusal comes before any
  // work is done.
  EXPECT_FALSE(has(updates));
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tovanel::appupdate
