#pragma once
// What the update manager's and the helper's tests share: a temporary
// folder, a signed feed served on loopback, and a manager wired to both.

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/testkit/waiters.h"
#include "internal/updates/client.h"
#include "internal/updates/fakeserver_test.h"
#include "internal/updates/helper.h"
#include "internal/updates/keys_test.h"
#include "internal/updates/manager.h"

namespace tovanel::updates::testing {

inline std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovanel-updates-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_FALSE(base::WriteFileAtomic(path, text, 0644));
}

inline std::string ReadText(const std::string& path) {
  auto r = base::ReadFile(path);
  return r ? *r : "";
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A package file built by dpkg-deb, which needs no root.
inline std::string BuildDeb(const TempDir& dir, const std::string& name, const std::string& version) {
  std::string root = dir / ("pkg-" + name + "-" + version);
  WriteText(root + "/DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                          "\nArchitecture: amd64\nMaintainer: Test <t@example.invalid>\n"
                                          "Description: test package\n");
  WriteText(root + "/usr/share/doc/" + name + "/v", version);
  std::string out = dir / (name + "-" + version + ".deb");
  auto r = RunProgram({}, "dpkg-deb", {"--root-owner-group", "--build", root, out});
  EXPECT_FALSE(r.Err) << r.Err.Message();
  return ReadText(out);
}

// A feed service: the feed document and its detached signature, a release
// list, and downloads, all on loopback.
class FeedService {
 public:
  FeedService() : key_("tov-test") {}

  Verifier Keys() const { return Verifier{{key_.Public()}}; }
  const KeyPair& Key() const { return key_; }
  FakeServer& Server() { return server_; }
  std::string URL(std::string_view path = "/latest.json") const { return server_.URL(path); }

  // Publishes doc (a feed object) signed at path, with an optional channel.
  void Publish(const base::Json& doc, const std::string& channel = "", const std::string& path = "/latest.json") {
    std::string body = doc.dump();
    Answer a{200, "OK", {}, body};
    if (!channel.empty()) a.Headers.push_back({"X-Tovanel-Channel", channel});
    server_.Serve(path, a);
    server_.Serve(path + ".sig", Answer{200, "OK", {}, key_.SigFile(body)});
  }

  // An asset of bytes served at path, signed for version.
  base::Json Asset(const std::string& path, std::string_view bytes, std::string_view version) {
    std::string sha = Sha256Hex(bytes);
    server_.Serve(path, Answer{200, "OK", {}, std::string(bytes)});
    return base::Json{{"url", server_.URL(path)},
                      {"sha256", sha},
                      {"size", static_cast<int64_t>(bytes.size())},
                      {"signature", key_.SignArtifact(Clean(version), sha)},
                      {"keyId", key_.ID()}};
  }

  // A feed for version whose main download and deb-amd64 package are signed.
  base::Json Feed(const std::string& version) {
    base::Json main = Asset("/app-" + version + ".zip", "app " + version, version);
    base::Json deb = Asset("/deb-" + version + ".deb", "deb " + version, version);
    base::Json doc{{"version", version},
                   {"url", main["url"]},
                   {"sha256", main["sha256"]},
                   {"size", main["size"]},
                   {"signature", main["signature"]},
                   {"keyId", main["keyId"]},
                   {"notes", "What's new in " + version}};
    doc["packages"] = base::Json{{"deb-amd64", deb}};
    return doc;
  }

 private:
  KeyPair key_;
  FakeServer server_;
};

// A manager with its state in a temporary folder, a fake clock, and a feed
// client that trusts the test key and reaches the loopback feed.
struct ManagerSetup {
  TempDir dir;
  FeedService feed;
  base::FakeClock clock{base::Time::Date(2026, 3, 10, 14, 0, 0, 0)};
  testkit::LogWaiter logs;
  std::unique_ptr<Manager> m = std::make_unique<Manager>();

  ManagerSetup() {
    m->Current = "0.4.8";
    m->File = dir / "updates.json";
    m->FeedURL = feed.URL();
    m->Releases = feed.URL("/releases.json");
    auto c = std::make_shared<Client>();
    c->Keys = feed.Keys();
    m->Client = c;
    m->clock = &clock;
    m->Log = logs.Logger(&clock);
    m->Deb.RequestFile = dir / "req/request.json";
    m->Deb.StatusFile = dir / "status/status.json";
    m->Deb.Unit = dir / "tovanel-update.path";
  }

  void InstallUnit() { WriteText(m->Deb.Unit, "[Path]\n"); }

  base::Json StateJSON() { return base::ParseJSON(ReadText(m->File)).value_or(base::Json()); }
};

}  // namespace tovanel::updates::testing
