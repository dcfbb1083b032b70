/*
 * Runs Download end to end against an HTTP server on loopback, and feeds detail::Extract hand-made
 * archives straight from a file. The fixture starts the server on its own thread before each test
 * and joins it afterwards. A test picks what is served by setting the body or a handler, and
 * points a Platform at the server's address with the digest it wants pinned. The checks cover the
 * error text and also what is left in the folder, since a failed download must leave no new file
 * behind.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/server.h"
#include "internal/tunnel/tunnel.h"
#include "internal/tunnel/tunnel_test.h"

namespace tovanel::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::Member;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The default handler answers this path alone and sends 404 for others, so a Download that asks
// for another release or build fails the tests.
constexpr std::string_view kPath = "/2026.9.3/cloudflared-darwin-arm64.tgz";

// Lower-case hex, two digits to a byte: 0x0a becomes "0a", so the result has 64 characters for any
// input, the empty one included.
std::string SHA256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string hex;
  for (unsigned char c : md) hex += fmt::format("{:02x}", c);
  return hex;
}

// A release area on loopback that serves one archive, or whatever the test
// tells it.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel pick a free port; Mac() reads the chosen one back from the listener.
    // Listening starts before the server thread does, so an early request waits in the queue
    // instead of being refused.
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l) << l.error().Message();
    listener = std::move(*l);
    srv.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) {
      // Counted before the handler is chosen, so a count of zero means that no request came in at
      // all.
      ++requests;
      if (handler) return handler(w, r);
      if (r.Path != kPath) {
        w.WriteHeader(404);
        (void)w.Write("404 page not found\n");
        return;
      }
      (void)w.Write(body);
    };
    serving = std::jthread([this](std::stop_token st) { (void)srv.Serve(listener, st); });
  }
  void TearDown() override {
    // The server thread uses srv, listener and, through the handler, the fixture itself, so it is
    // joined before those go away.
    serving.request_stop();
    serving.join();
  }
  // A Mac on Apple silicon whose pinned digest is the served archive's.
  Platform Mac(const std::string& pinned) {
    Platform p;
    p.OS = "darwin";
    p.Arch = "arm64";
    p.Digests = {{"arm64", pinned}};
    p.ReleaseBase = "http://" + listener.LocalEndpoint().String();
    return p;
  }
  Platform Serving(const std::string& archive) {
    // The handler reads body on the server's side, so this must be set before Download sends its
    // request. The last call decides what is served.
    body = archive;
    return Mac(SHA256Hex(archive));
  }

  httpd::Server srv;
  base::TcpListener listener;
  std::jthread serving;
  std::string body;
  std::function<void(httpd::ResponseWriter&, httpd::Request&)> handler;
  // Atomic because the server's side counts while the test's thread reads.
  std::atomic<int> requests{0};
  // A handler that waits on these runs on the server's connection thread,
  // which may still be leaving it when the test body ends: they live as
  // long as the server does.
  base::Notifier sent, release;
  TempDir tmp;
};

TEST_F(DownloadTest, RefusedBeforeAnyWorkWhereItCannotWork) {
  const std::string dir = tmp / "data";
  // An empty digest counts as none, even on the right system and processor.
  Platform no_digest = Mac("");
  Platform linux_pc = Serving(testing::Tgz({{Member::kFile, "cloudflared", "x"}}));
  // Everything else about this platform would work, its digest and archive included, so the system
  // alone causes the refusal.
  linux_pc.OS = "linux";
  // BuiltPlatform() is expected to be refused too, so this test holds for builds whose own
  // platform has no download.
  for (const Platform& p : {BuiltPlatform(), no_digest, linux_pc}) {
    EXPECT_FALSE(CanDownload(p));
    auto got = Download(std::stop_token(), dir, p);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrUnsupported));
    EXPECT_EQ(got.error().Message(),
              "Tovanel downloads cloudflared on a Mac only: install the cloudflared package from Cloudflare instead");
  }
  // The refusal comes before the folder is made and before anything is asked of the server.
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(requests.load(), 0);
  // Two characters are no SHA-256, yet CanDownload agrees: it asks whether a digest is there, not
  // whether it is well formed.
  EXPECT_TRUE(CanDownload(Mac("ab")));
}

TEST_F(DownloadTest, UnpacksFromASubFolderAndReplacesTheLastOne) {
  const std::string dir = tmp / "data";
  // The second round runs over the files of the first, so it shows that both the program and its
  // digest file are replaced.
  for (std::string program : {"#!/bin/sh\necho one\n", "#!/bin/sh\necho two\n"}) {
    Platform p = Serving(testing::Tgz({{Member::kDir, "./bin", ""},
                                       {Member::kFile, "./bin/README", "read me"},
                                       {Member::kFile, "./bin/cloudflared", program}}));
    auto got = Download(std::stop_token(), dir, p);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, Downloaded(dir));
    EXPECT_EQ(testing::ReadAll(*got), program);
    EXPECT_EQ(testing::ModeOf(*got), 0755);
    EXPECT_EQ(testing::ModeOf(DigestFile(*got)), 0600);
    EXPECT_FALSE(VerifyDigest(*got));
    // Neither the README nor the archive nor a temporary file may stay beside the two results.
    EXPECT_THAT(testing::Names(dir), ElementsAre("cloudflared", "cloudflared.sha256"));
  }
  // Find takes a data folder's program when its digest file lies beside it, so Download's result
  // must pass the same owner and mode checks.
  EXPECT_EQ(Find("", {dir}), Downloaded(dir));
}

TEST_F(DownloadTest, FailuresKeepNothingAndLeaveTheOldProgram) {
  const std::string dir = tmp / "data";
  std::filesystem::create_directories(dir);
  testing::WriteFile(Downloaded(dir), "old", 0755);
  const std::string archive = testing::Tgz({{Member::kFile, "cloudflared", "new"}});

  struct Case {
    std::string name;
    std::function<Platform()> setup;
    std::string want;  // the whole message, or its start when it ends in "*"
  };
  std::string one_off = archive;
  // Flipping one bit keeps the length, so the checksum is what has to notice.
  one_off[one_off.size() / 2] ^= 1;
  // Serving pins the digest of whatever it serves, so the last two cases pass the checksum and
  // fail in unpacking instead.
  const Case cases[] = {
      {"404", [&] { return Serving(archive); }, ""},
      {"one byte differs",
       [&] {
         Platform p = Serving(one_off);
         // Pins the intact archive while the changed one is served; the message quotes the first
         // 12 digits of what arrived.
         p.Digests["arm64"] = SHA256Hex(archive);
         return p;
       },
       fmt::format("the cloudflared download doesn't match its checksum, so it wasn't kept (got {}\u2026)",
                   SHA256Hex(one_off).substr(0, 12))},
      {"longer than the limit",
       [&] {
         Platform p = Serving(archive);
         // The expected digest is that of the first 20 bytes: reading ends at the limit, and what
         // was read is hashed and refused.
         p.ArchiveLimit = 20;
         return p;
       },
       fmt::format("the cloudflared download doesn't match its checksum, so it wasn't kept (got {}\u2026)",
                   SHA256Hex(archive.substr(0, 20)).substr(0, 12))},
      {"no program in it", [&] { return Serving(testing::Tgz({{Member::kSymlink, "cloudflared", "/bin/sh"}})); },
       "the cloudflared download has no cloudflared in it"},
      {"not gzip", [&] { return Serving("plain text, not an archive"); },
       "the cloudflared download isn't a .tgz: gzip: invalid header"},
  };
  for (const auto& c : cases) {
    Platform p = c.setup();
    // The request path now starts with "/elsewhere", which the default handler doesn't know.
    if (c.name == "404") p.ReleaseBase += "/elsewhere";
    auto got = Download(std::stop_token(), dir, p);
    ASSERT_FALSE(got) << c.name;
    const std::string want =
        c.name == "404" ? "couldn't download cloudflared: the download answered 404 Not Found" : c.want;
    EXPECT_EQ(got.error().Message(), want) << c.name;
    // The old program had no digest file, so a "cloudflared.sha256" here would be a leftover of
    // the failed download.
    EXPECT_THAT(testing::Names(dir), ElementsAre("cloudflared")) << c.name;
    EXPECT_EQ(testing::ReadAll(Downloaded(dir)), "old") << c.name;
  }
}

TEST_F(DownloadTest, TransportFailuresAndStops) {
  const std::string dir = tmp / "data";
  // Nothing listens there any more.
  Platform gone = Serving("x");
  {
    // The listener closes at the end of this block, which leaves an address with a port that was
    // free a moment ago.
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    gone.ReleaseBase = "http://" + l->LocalEndpoint().String();
  }
  auto got = Download(std::stop_token(), dir, gone);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Message(), StartsWith("couldn't download cloudflared: "));

  // A stop while the body comes in.
  handler = [&](httpd::ResponseWriter& w, httpd::Request&) {
    // Promises 100000 bytes and sends 1000, so Download is still waiting for the rest when the
    // stop comes.
    w.Header().Set("Content-Length", "100000");
    (void)w.Write(std::string(1000, 'x'));
    (void)w.Flush();
    sent.Notify();
    // Returning now would end the response early, and Download might report that instead of the
    // stop.
    release.WaitFor(10s);
  };
  std::stop_source stop;
  std::jthread stopper([&] {
    if (sent.WaitFor(10s)) stop.request_stop();
  });
  got = Download(stop.get_token(), dir, Mac(SHA256Hex("y")));
  // Lets the handler go at once rather than after its ten seconds.
  release.Notify();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "couldn't download cloudflared: stopped");
  // The stop stays recognisable as ErrStopped beneath the added "couldn't download cloudflared: ".
  EXPECT_TRUE(base::Is(got.error(), base::ErrStopped));
  EXPECT_TRUE(testing::Names(dir).empty());
}

TEST(Extract, Archives) {
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::string want_error;  // empty: unpacked, with body "program"
  };
  // The last part of a member's path must be exactly the program's name and the member a regular
  // file; folders and links are passed over. The first match wins, so "second" is not unpacked.
  const Case cases[] = {
      {"at the top", {{Member::kFile, "cloudflared", "program"}}, ""},
      {"behind a dot folder", {{Member::kDir, "./", ""}, {Member::kFile, "./cloudflared", "program"}}, ""},
      {"a folder and a link of that name first",
       {{Member::kDir, "a/cloudflared", ""},
        {Member::kSymlink, "b/cloudflared", "/etc/passwd"},
        {Member::kFile, "c/d/cloudflared", "program"},
        {Member::kFile, "e/cloudflared", "second"}},
       ""},
      {"only a link", {{Member::kSymlink, "cloudflared", "/bin/sh"}}, "the cloudflared download has no cloudflared in it"},
      {"only a hard link",
       {{Member::kFile, "other", "program"}, {Member::kHardlink, "cloudflared", "other"}},
       "the cloudflared download has no cloudflared in it"},
      {"a longer name", {{Member::kFile, "cloudflared-helper", "program"}},
       "the cloudflared download has no cloudflared in it"},
      {"a body too long", {{Member::kFile, "cloudflared", std::string(5000, 'p')}},
       "the cloudflared in the download is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    testing::WriteFile(tmp / "a.tgz", testing::Tgz(c.members), 0600);
    int fd = ::open((tmp / "a.tgz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The limit applies to the unpacked program: 5000 bytes are over 4096, however small the
    // archive is.
    base::Error err = detail::Extract(fd, tmp / "cloudflared", 4096);
    ::close(fd);
    if (c.want_error.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(testing::ReadAll(tmp / "cloudflared"), "program") << c.name;
      EXPECT_EQ(testing::ModeOf(tmp / "cloudflared"), 0755) << c.name;
      EXPECT_THAT(testing::Names(tmp.Path()), ElementsAre("a.tgz", "cloudflared")) << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), c.want_error) << c.name;
      // A refused archive leaves no partly written program behind.
      EXPECT_THAT(testing::Names(tmp.Path()), ElementsAre("a.tgz")) << c.name;
    }
  }
}

TEST(Extract, DamagedArchive) {
  TempDir tmp;
  // Bytes that do not compress, so half the archive is half the program.
  std::string body(100000, '\0');
  // A fixed start value gives the same bytes on every run.
  uint32_t x = 2463534242u;
  for (auto& c : body) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::string archive = testing::Tgz({{Member::kFile, "cloudflared", body}});
  testing::WriteFile(tmp / "a.tgz", archive.substr(0, archive.size() / 2), 0600);
  int fd = ::open((tmp / "a.tgz").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The limit of 1048576 is far above the 100000 bytes, so the cut archive is what fails, not the
  // size.
  base::Error err = detail::Extract(fd, tmp / "cloudflared", 1 << 20);
  ::close(fd);
  ASSERT_TRUE(err);
  EXPECT_THAT(testing::Names(tmp.Path()), ElementsAre("a.tgz"));
}

}  // namespace
}  // namespace tovanel::tunnel
