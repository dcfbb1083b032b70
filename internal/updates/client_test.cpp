/*
 * Exercises the update client against local fake HTTP and HTTPS servers, checking both what it
 * returns and what it puts on the wire. Address, token and wording rules are tested as plain
 * functions from tables of cases; fetches, release lists and downloads run through a fixture that
 * holds a signing key, a server, a client trusting that key and a temporary folder. A fetch test
 * usually has the server offer a document and its ".sig", calls the client, then reads the
 * server's recorded requests to see which headers travelled. Download tests look at the
 * destination folder instead, since a failure must leave neither a ".part" nor a changed file.
 * Requests pile up on a server for its whole life, so tests that call the client several times
 * count on the order of those calls.
 */
#include "internal/updates/client.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/tlsutil/tlsutil.h"
#include "internal/updates/fakeserver_test.h"
#include "internal/updates/keys_test.h"

namespace tovanel::updates {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Answer;
using testing::FakeServer;
using testing::KeyPair;
using testing::Redirect;

// Writes the digest as lower-case hex, two digits for each byte so that a leading zero is kept:
// SHA-256's 32 bytes give 64 characters, the length Download asks of an asset's checksum.
std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// The item has no version of its own, which lets FetchesAndVerifies see that it takes the feed's
// "0.5.0".
const std::string kFeed = R"({"version":"0.5.0","items":[{"title":"Faster start"}]})";

TEST(CheckURL, Addresses) {
  struct Case {
    std::string in;
    std::string err;  // empty: accepted
    std::string host_port;
  };
  // HostPort gives the port only when the address names one and puts the brackets back around an
  // IPv6 host. In the errors the address is quoted with control characters escaped, so a trailing
  // line break shows as a backslash and an n.
  const Case cases[] = {
      {"https://cloud.tovanel.app/mac/latest.json", "", "cloud.tovanel.app"},
      {"HTTPS://cloud.tovanel.app:8443/x", "", "cloud.tovanel.app:8443"},
      {"http://localhost/feed.json", "", "localhost"},
      {"http://localhost:8080/feed.json", "", "localhost:8080"},
      {"http://127.0.0.1/f", "", "127.0.0.1"},
      {"http://127.9.9.9:1/f", "", "127.9.9.9:1"},
      {"http://[::1]:5/f", "", "[::1]:5"},
      {"http://[::ffff:127.0.0.1]/f", "", "[::ffff:127.0.0.1]"},
      {"http://192.168.1.10/latest.json", "updates come over https only", ""},
      {"http://localhost.example.com/x", "updates come over https only", ""},
      {"http://[::2]/x", "updates come over https only", ""},
      {"ftp://127.0.0.1/x", "updates come over https only", ""},
      {"latest.json", "not a link: \"latest.json\"", ""},
      {"", "not a link: \"\"", ""},
      {"https:///x", "not a link: \"https:///x\"", ""},
      {"https://bad host/x", "not a link: \"https://bad host/x\"", ""},
      {"https://x/\n", "not a link: \"https://x/\\n\"", ""},
  };
  for (const auto& c : cases) {
    auto a = CheckURL(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(a) << c.in << ": " << a.error().Message();
      EXPECT_EQ(a->HostPort(), c.host_port) << c.in;
    } else {
      // ASSERT rather than EXPECT, because error() on the next line may only be read when the
      // result holds an error.
      ASSERT_FALSE(a) << c.in;
      EXPECT_EQ(a.error().Message(), c.err) << c.in;
    }
  }
}

TEST(MayAuthorize, OnlyTheCloudHostOverHTTPSOrTheGivenHost) {
  struct Case {
    std::string url, auth_host;
    bool want;
  };
  const Case cases[] = {
      {"https://cloud.tovanel.app/mac/latest.json", "", true},
      {"https://cloud.tovanel.app:443/mac/latest.json", "", false},
      {"https://cloud.tovanel.app.evil.example/x", "", false},
      {"https://feeds.example.org/latest.json", "", false},
      {"http://localhost/latest.json", "", false},
      {"http://127.0.0.1:8080/x", "127.0.0.1:8080", true},
      {"http://127.0.0.1/x", "127.0.0.1:8080", false},
      {"https://cloud.tovanel.app/x", "127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    auto a = CheckURL(c.url);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(detail::MayAuthorize(*a, c.auth_host), c.want) << c.url << " / " << c.auth_host;
  }
}

// Gives each test its own key, server, client and empty folder. GoogleTest builds a new fixture
// object for every test, so recorded requests, auth_calls and changes to the client don't carry
// over.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Trusts the fixture's key alone. With no key given the client would fall back to its built-in
    // ones, and nothing ServeFeed signs would be accepted.
    client.Keys = Verifier{{key.Public()}};
    // mkdtemp overwrites the six X characters in place, so it needs a writable string; tmpl holds
    // the real folder name only after the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "updates-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The feed and its signature at path on s.
  void ServeFeed(FakeServer& s, const std::string& path, const std::string& doc, std::string channel = "") {
    // The signature covers exactly the bytes of doc and is served at path + ".sig", the address
    // FetchChannel derives from the feed's. Calling this again for the same path replaces both
    // answers, which keeps the pair matching.
    Answer a{200, "OK", {}, doc};
    if (!channel.empty()) a.Headers.emplace_back("X-Tovanel-Channel", channel);
    s.Serve(path, a);
    s.Serve(path + ".sig", Answer{200, "OK", {}, key.SigFile(doc)});
  }

  // Counts the token callback's calls and returns the token with blanks.
  void WithToken(const std::string& auth_host) {
    // An empty auth_host leaves the client's default rule in force, under which the fake servers
    // get no token; pass a server's HostPort() to have it sent there.
    client.AuthHost = auth_host;
    client.Auth = [this](std::stop_token) {
      ++auth_calls;
      // The blanks and the line break are deliberate: the tests expect "Bearer secret-token", so
      // the client has to trim what the callback returns before it builds the header.
      return std::string(" secret-token \n");
    };
  }

  // Puts a space after each name, so an empty folder gives "" and a single file gives "a.deb ".
  // Directory order is unspecified, so compare the result only where at most one file is expected.
  static std::string Listing(const std::string& dir) {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out += e.path().filename().string() + " ";
    return out;
  }

  // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and drops
  // the file type. If stat fails the test is marked failed and the zeroed struct gives 0.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  KeyPair key{"tov-2026a"};
  FakeServer srv;
  Client client;
  // Atomic because a client shared between threads may run Auth on several of them.
  std::atomic<int> auth_calls{0};
  std::string dir;
};

// Follows one good fetch from end to end. The channel "  Beta " comes back as "beta", trimmed and
// in lower case.
TEST_F(ClientTest, FetchesAndVerifies) {
  ServeFeed(srv, "/linux/latest.json", kFeed, "  Beta ");
  WithToken(srv.HostPort());
  client.UserAgent = "Tovanel/0.4.8 (linux; amd64)";
  auto got = client.FetchChannel({}, srv.URL("/linux/latest.json"), "beta");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Feed.Version, "0.5.0");
  ASSERT_EQ(got.Feed.Items.size(), 1u);
  EXPECT_EQ(got.Feed.Items[0].Version, "0.5.0");
  EXPECT_EQ(got.Channel, "beta");
  // One call for two requests: the token is asked for once per fetch and goes with both the feed
  // and its signature.
  EXPECT_EQ(auth_calls.load(), 1);

  auto reqs = srv.Requests();
  // The order is part of the check: the document is requested first, then its signature, and both
  // carry the same headers.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, "/linux/latest.json");
  EXPECT_EQ(reqs[1].Target, "/linux/latest.json.sig");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Header("cache-control"), "no-cache") << r.Target;
    EXPECT_EQ(r.Header("user-agent"), "Tovanel/0.4.8 (linux; amd64)") << r.Target;
    EXPECT_EQ(r.Header("authorization"), "Bearer secret-token") << r.Target;
    EXPECT_EQ(r.Header("x-tovanel-max-channel"), "beta") << r.Target;
  }
}

TEST_F(ClientTest, NoTokenAndNoChannelHeaderUnlessGiven) {
  ServeFeed(srv, "/latest.json", kFeed);
  // Without AuthHost only the cloud service's host over HTTPS gets it.
  WithToken("");
  auto got = client.FetchChannel({}, srv.URL("/latest.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Channel, "");
  // Where the token may not go, the callback isn't run at all, so a caller's token source is not
  // troubled for nothing.
  EXPECT_EQ(auth_calls.load(), 0);
  for (const auto& r : srv.Requests()) {
    EXPECT_FALSE(r.Has("authorization")) << r.Target;
    EXPECT_FALSE(r.Has("x-tovanel-max-channel")) << r.Target;
    EXPECT_FALSE(r.Has("user-agent")) << r.Target;
  }
}

// Tells three outcomes apart: a failure of the feed request keeps its own message, any failure
// around the signature becomes ErrUnsigned, and sizes exactly at a limit are accepted.
TEST_F(ClientTest, FeedFailures) {
  // Trailing blanks are legal JSON whitespace, so the padded feed still parses at exactly
  // kFeedLimit, 1,048,576 bytes. big_bad is one byte longer and is served with a good signature of
  // its own, which leaves its size as the only reason to refuse it.
  const std::string big_ok = kFeed + std::string(kFeedLimit - kFeed.size(), ' ');
  const std::string big_bad = big_ok + " ";
  std::string sig_ok = key.SigFile(kFeed);
  // Both padded signatures start with the same valid text and differ by one blank: 4,096 bytes are
  // accepted and 4,097 are not. The accepted case also shows that blanks after a signature do no
  // harm.
  std::string sig_long = sig_ok + std::string(kSigLimit + 1 - sig_ok.size(), ' ');
  std::string sig_limit = sig_ok + std::string(kSigLimit - sig_ok.size(), ' ');
  // Has the same name as the fixture's key but is another key pair, so the client finds a trusted
  // key by that name and must refuse on the signature itself.
  KeyPair stranger("tov-2026a");
  struct Case {
    std::string name;
    Answer feed, sig;
    std::string err;  // "" accepted; "unsigned"; else the message with HOST for the server
  };
  const std::vector<Case> cases = {
      {"signature 404", Answer{200, "OK", {}, kFeed}, testing::NotFound(), "unsigned"},
      {"signature 500", Answer{200, "OK", {}, kFeed}, Answer{500, "Internal Server Error", {}, "x"}, "unsigned"},
      {"feed 404", testing::NotFound(), Answer{200, "OK", {}, sig_ok}, "HOST answered 404 Not Found"},
      {"feed of 1,048,576 bytes", Answer{200, "OK", {}, big_ok}, Answer{200, "OK", {}, key.SigFile(big_ok)}, ""},
      {"feed of 1,048,577 bytes", Answer{200, "OK", {}, big_bad}, Answer{200, "OK", {}, key.SigFile(big_bad)},
       "HOST sent too much"},
      {"signature of 4,096 bytes", Answer{200, "OK", {}, kFeed}, Answer{200, "OK", {}, sig_limit}, ""},
      {"signature of 4,097 bytes", Answer{200, "OK", {}, kFeed}, Answer{200, "OK", {}, sig_long}, "unsigned"},
      {"another key", Answer{200, "OK", {}, kFeed}, Answer{200, "OK", {}, stranger.SigFile(kFeed)}, "unsigned"},
      {"signature of another document", Answer{200, "OK", {}, kFeed},
       Answer{200, "OK", {}, key.SigFile(kFeed + "\n")}, "unsigned"},
      {"empty signature", Answer{200, "OK", {}, kFeed}, Answer{200, "OK", {}, ""}, "unsigned"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so no answer of an earlier case can be served by mistake. Its
    // address is known only now, which is why the table writes HOST and the message is completed
    // below.
    FakeServer s;
    s.Serve("/latest.json", c.feed);
    s.Serve("/latest.json.sig", c.sig);
    auto got = client.FetchChannel({}, s.URL("/latest.json"), "");
    if (c.err.empty()) {
      EXPECT_FALSE(got.Err) << c.name << ": " << got.Err.Message();
      EXPECT_EQ(got.Feed.Version, "0.5.0") << c.name;
    } else if (c.err == "unsigned") {
      EXPECT_EQ(got.Err, ErrUnsigned) << c.name << ": " << got.Err.Message();
      // On any failure the feed comes back empty, so a caller that overlooks Err still has no
      // version to act on.
      EXPECT_EQ(got.Feed.Version, "") << c.name;
    } else {
      std::string want = c.err;
      want.replace(want.find("HOST"), 4, s.HostPort());
      EXPECT_EQ(got.Err.Message(), want) << c.name;
      EXPECT_EQ(got.Feed.Version, "") << c.name;
    }
  }
}

// The channel is reported once the signature holds, before the document is parsed: a signed HTML
// page fails to read, yet "STABLE" comes back as "stable". The second feed does parse, but "beta"
// is no version number, so it counts as having none.
TEST_F(ClientTest, SignedButUnreadableStillReportsTheChannel) {
  ServeFeed(srv, "/latest.json", "<html>maintenance</html>", "STABLE");
  auto got = client.FetchChannel({}, srv.URL("/latest.json"), "");
  EXPECT_TRUE(got.Err.Message().starts_with("the update feed isn't readable: ")) << got.Err.Message();
  EXPECT_EQ(got.Channel, "stable");
  ServeFeed(srv, "/latest.json", R"({"version":"beta"})");
  EXPECT_EQ(client.FetchChannel({}, srv.URL("/latest.json"), "").Err.Message(), "the update feed has no version");
}

TEST_F(ClientTest, BuiltinKeysAcceptNothing) {
  ServeFeed(srv, "/latest.json", kFeed);
  Client plain;  // no keys of its own: the built-in placeholders
  EXPECT_EQ(plain.FetchChannel({}, srv.URL("/latest.json"), "").Err, ErrUnsigned);
  // Signed for version 0.5.0 and the digest of "x" with the fixture's key: the client without keys
  // refuses it, while the fixture's client accepts it.
  Asset a{"https://x/a.deb", Sha256Hex("x"), 1, key.SignArtifact("0.5.0", Sha256Hex("x")), "tov-2026a"};
  EXPECT_EQ(plain.VerifyAsset("0.5.0", a), ErrUnsigned);
  // The signature was made for 0.5.0 and holds for 0.5.0-beta.1 as well.
  EXPECT_FALSE(client.VerifyAsset("0.5.0-beta.1", a));
  // Changing the digest while keeping the signature must break it, since the signature binds the
  // file's checksum as well as the version.
  a.SHA256 = Sha256Hex("y");
  EXPECT_EQ(client.VerifyAsset("0.5.0", a), ErrUnsigned);
}

TEST_F(ClientTest, ServerGone) {
  std::string gone = testing::GoneURL("/latest.json");
  auto got = client.FetchChannel({}, gone, "");
  ASSERT_TRUE(got.Err);
  // No answer to the feed request is a transport error and must stay distinct from ErrUnsigned,
  // which would tell people that the feed itself is bad.
  EXPECT_NE(got.Err, ErrUnsigned);
  EXPECT_TRUE(got.Err.Message().starts_with("Get \"" + gone + "\": ")) << got.Err.Message();
  // What people read of it: the host and what to do.
  const std::string host = CheckURL(gone)->HostPort();
  EXPECT_EQ(CheckWords(gone, got.Err), host + " didn't answer: check this computer's internet connection");
  EXPECT_TRUE(client.Releases({}, testing::GoneURL("/releases.json")).empty());
  std::string dest = dir + "/tovanel.deb";
  auto err = client.Download({}, Asset{testing::GoneURL("/a.deb"), Sha256Hex("x"), 1, "", ""}, dest, seconds(10));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("Get \"")) << err.Message();
  // The refused connection leaves neither a ".part" nor a destination file behind.
  EXPECT_EQ(Listing(dir), "");
}

// A failed check in a person's words, whatever the HTTP client said: never
// "Get" and the client's own text.
TEST(CheckWords, WhatHappenedAndWhatToDo) {
  const std::string feed = "https://tovanel.app/linux/latest.json";
  const std::string get = "Get \"" + feed + "\": ";
  // err is built the way a request fails: the transport's text outside, the kind of failure
  // reachable inside through base::Is. CheckWords must choose its sentence by that kind, since the
  // outer text depends on the HTTP library.
  struct Case {
    base::Error err;
    std::string want;
  } cases[] = {
      {base::WrapMessage(get + "Could not resolve host: tovanel.app", ErrNoSuchHost),
       "this computer couldn't find tovanel.app on the network: check its internet connection"},
      {base::WrapMessage(get + "Failed to connect to tovanel.app port 443", ErrNoAnswer),
       "tovanel.app didn't answer: check this computer's internet connection"},
      {base::WrapMessage(get + "Operation timed out after 30000 milliseconds", ErrTooSlow),
       "tovanel.app took too long to answer: try again later"},
      {base::WrapMessage(get + "SSL certificate problem: certificate has expired", ErrNotChecked),
       "the connection to tovanel.app couldn't be checked as safe: check this computer's date and time, and the "
       "network's proxy"},
      {base::NewError(get + "something else"), "tovanel.app couldn't be reached: try again later"},
      {ErrUnsigned, ErrUnsigned.Message()},
  };
  for (const Case& c : cases) {
    const std::string said = CheckWords(feed, c.err);
    EXPECT_EQ(said, c.want) << c.err.Message();
    EXPECT_EQ(said.find("Get "), std::string::npos);
  }
}

// The answer is held back for 1,500 ms against a limit of 300 ms, so the request must end on the
// client's own Timeout.
TEST_F(ClientTest, ClientTimeOutBoundsAFeed) {
  srv.Serve("/latest.json", Answer{200, "OK", {}, kFeed, -1, milliseconds(1500)});
  client.HTTP = HTTPClient{milliseconds(300), ""};
  auto got = client.FetchChannel({}, srv.URL("/latest.json"), "");
  ASSERT_TRUE(got.Err);
  EXPECT_TRUE(got.Err.Message().find("timed out") != std::string::npos) << got.Err.Message();
}

TEST_F(ClientTest, StopEndsAFetch) {
  srv.Serve("/latest.json", Answer{200, "OK", {}, kFeed, 100000, {}, true});
  std::stop_source stop;
  // Declared after stop, so it is destroyed, and thereby joined, before the stop source it refers
  // to goes away.
  std::jthread stopper([&] {
    // Stop once the request is in.
    EXPECT_TRUE(srv.WaitRequests("/latest.json", 1));
    stop.request_stop();
  });
  // The answer never completes, so the fetch can end early only through the stop. The error must
  // be recognisable as ErrStopped, which lets a caller tell a cancelled check from a failed one.
  auto got = client.FetchChannel(stop.get_token(), srv.URL("/latest.json"), "");
  EXPECT_TRUE(base::Is(got.Err, base::ErrStopped)) << got.Err.Message();
}

// Each hop must pass the same check as the first address, and the token
// stays with the origin it was meant for.
TEST_F(ClientTest, Redirects) {
  FakeServer other_host("127.0.0.2");
  FakeServer other_port;
  ServeFeed(other_host, "/feed.json", kFeed);
  ServeFeed(other_port, "/feed.json", kFeed);
  ServeFeed(srv, "/moved/feed.json", kFeed);
  srv.Serve("/to-host.json", Redirect(other_host.URL("/feed.json")));
  srv.Serve("/to-host.json.sig", Redirect(other_host.URL("/feed.json.sig")));
  srv.Serve("/to-port.json", Redirect(other_port.URL("/feed.json"), 301));
  srv.Serve("/to-port.json.sig", Redirect(other_port.URL("/feed.json.sig"), 301));
  // The feed uses an absolute path and the signature a relative one. Both resolve against the
  // redirecting address, so "moved/feed.json.sig" from /same.json.sig becomes
  // /moved/feed.json.sig.
  srv.Serve("/same.json", Redirect("/moved/feed.json"));
  srv.Serve("/same.json.sig", Redirect("moved/feed.json.sig"));
  srv.Serve("/to-ftp.json", Redirect("ftp://127.0.0.1/feed.json"));
  // Away and back: the token does not come back either.
  other_host.Serve("/back.json", Redirect(srv.URL("/moved/feed.json")));
  srv.Serve("/away.json", Redirect(other_host.URL("/back.json")));
  srv.Serve("/away.json.sig", Redirect(other_host.URL("/feed.json.sig")));
  WithToken(srv.HostPort());

  // One entry per request for target, oldest first, with "" where the header was absent. The lists
  // grow over the whole test, so the expectations below depend on the order of the fetches.
  auto tokens = [](FakeServer& s, const std::string& target) {
    std::vector<std::string> out;
    for (const auto& r : s.RequestsFor(target)) out.push_back(r.Header("authorization"));
    return out;
  };
  using V = std::vector<std::string>;

  auto got = client.FetchChannel({}, srv.URL("/to-host.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(tokens(srv, "/to-host.json"), V{"Bearer secret-token"});
  EXPECT_EQ(tokens(other_host, "/feed.json"), V{""});
  EXPECT_EQ(tokens(other_host, "/feed.json.sig"), V{""});

  got = client.FetchChannel({}, srv.URL("/to-port.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(tokens(other_port, "/feed.json"), V{""});
  EXPECT_EQ(tokens(other_port, "/feed.json.sig"), V{""});

  got = client.FetchChannel({}, srv.URL("/same.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(tokens(srv, "/moved/feed.json"), V{"Bearer secret-token"});
  EXPECT_EQ(tokens(srv, "/moved/feed.json.sig"), V{"Bearer secret-token"});

  got = client.FetchChannel({}, srv.URL("/away.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  // The first entry is left from the /same.json fetch. The second belongs to this one, which went
  // srv, other_host, srv and arrived without the token although it ended where it began. The extra
  // parentheses keep the macro from splitting at the comma in the braces.
  EXPECT_EQ(tokens(srv, "/moved/feed.json"), (V{"Bearer secret-token", ""}));

  got = client.FetchChannel({}, srv.URL("/to-ftp.json"), "");
  // The bare message, without the "Get ..." prefix of transport errors: a redirect refused by the
  // address check reports that check's own error.
  EXPECT_EQ(got.Err.Message(), "updates come over https only");
}

TEST_F(ClientTest, AtMostTenRedirects) {
  // /r0 -> /r1 -> ... -> /rN, which is the feed.
  auto chain = [&](int n) {
    // The /c{n}/ prefix keeps the two chains apart on one server. chain(10) serves r0 to r9 as
    // redirects and r10 as the feed, so exactly ten hops are followed; chain(11) needs one more.
    for (int i = 0; i < n; ++i) srv.Serve(fmt::format("/c{}/r{}", n, i), Redirect(fmt::format("/c{}/r{}", n, i + 1)));
    srv.Serve(fmt::format("/c{}/r{}", n, n), Answer{200, "OK", {}, kFeed});
    // The signature's address is made from the one first asked for, r0, and not from where the
    // feed was found, so ".sig" is served at the start of the chain without redirects.
    srv.Serve(fmt::format("/c{}/r0.sig", n), Answer{200, "OK", {}, key.SigFile(kFeed)});
    return client.FetchChannel({}, srv.URL(fmt::format("/c{}/r0", n)), "");
  };
  auto ten = chain(10);
  EXPECT_FALSE(ten.Err) << ten.Err.Message();
  auto eleven = chain(11);
  ASSERT_TRUE(eleven.Err);
  EXPECT_TRUE(eleven.Err.Message().ends_with(": stopped after 10 redirects")) << eleven.Err.Message();
}

// The self-signed certificate is handed to the client as its CAPEM, so it vouches for itself. The
// same server is refused once CAPEM is empty and the system's certificates are used.
TEST_F(ClientTest, OverHTTPSWithATrustedCertificate) {
  auto pem = tlsutil::detail::SelfSigned({"127.0.0.1"});
  ASSERT_TRUE(pem) << pem.error().Message();
  FakeServer tls("127.0.0.1", pem->Cert, pem->Key);
  ServeFeed(tls, "/mac/latest.json", kFeed, "stable");
  WithToken(tls.HostPort());
  client.HTTP = HTTPClient{seconds(30), pem->Cert};
  auto got = client.FetchChannel({}, tls.URL("/mac/latest.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Feed.Version, "0.5.0");
  EXPECT_EQ(got.Channel, "stable");
  EXPECT_EQ(tls.RequestsFor("/mac/latest.json").at(0).Header("authorization"), "Bearer secret-token");

  // The system's store does not know the certificate.
  client.HTTP = HTTPClient{seconds(30), ""};
  got = client.FetchChannel({}, tls.URL("/mac/latest.json"), "");
  ASSERT_TRUE(got.Err);
  EXPECT_NE(got.Err, ErrUnsigned);

  // A plain-HTTP feed that moves to HTTPS keeps its document but not the
  // token (another scheme and port).
  client.HTTP = HTTPClient{seconds(30), pem->Cert};
  WithToken(srv.HostPort());
  srv.Serve("/latest.json", Redirect(tls.URL("/mac/latest.json")));
  srv.Serve("/latest.json.sig", Redirect(tls.URL("/mac/latest.json.sig")));
  got = client.FetchChannel({}, srv.URL("/latest.json"), "");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  // back() picks the latest request. The first one, made directly to tls, did carry the token.
  EXPECT_EQ(tls.RequestsFor("/mac/latest.json").back().Header("authorization"), "");
}

TEST_F(ClientTest, Releases) {
  // The second release is dropped because "next" is no version, so one remains, and its item takes
  // the release's version "0.4.9".
  const std::string list = R"({"releases":[{"version":"0.4.9","items":[{"title":"n"}]},{"version":"next"}]})";
  srv.Serve("/releases.json", Answer{200, "OK", {}, list});
  // kReleasesLimit is 4,194,304 bytes. One byte above it the whole list is refused, though its
  // JSON is complete well before the limit; at exactly the limit it still reads.
  srv.Serve("/huge.json", Answer{200, "OK", {}, list + std::string(kReleasesLimit + 1 - list.size(), ' ')});
  srv.Serve("/limit.json", Answer{200, "OK", {}, list + std::string(kReleasesLimit - list.size(), ' ')});
  srv.Serve("/html.json", Answer{200, "OK", {}, "<html>"});
  WithToken(srv.HostPort());
  auto rs = client.Releases({}, srv.URL("/releases.json"));
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Items.at(0).Version, "0.4.9");
  EXPECT_EQ(client.Releases({}, srv.URL("/limit.json")).size(), 1u);
  for (const char* path : {"/huge.json", "/html.json", "/missing.json"}) {
    EXPECT_TRUE(client.Releases({}, srv.URL(path)).empty()) << path;
  }
  EXPECT_TRUE(client.Releases({}, "http://192.168.1.10/releases.json").empty());
  // The list carries notes only: no token goes with it.
  EXPECT_EQ(auth_calls.load(), 0);
  EXPECT_FALSE(srv.RequestsFor("/releases.json").at(0).Has("authorization"));
}

TEST_F(ClientTest, Downloads) {
  // A body of 1,000 bytes lets the one-byte cases show exact counts in their errors: 1001 and 999
  // against 1000.
  const std::string body(1000, 'p');
  const std::string sum = Sha256Hex(body);
  srv.Serve("/ok.deb", Answer{200, "OK", {}, body});
  srv.Serve("/long.deb", Answer{200, "OK", {}, body + "x"});
  srv.Serve("/short.deb", Answer{200, "OK", {}, body.substr(1)});
  srv.Serve("/empty.deb", Answer{200, "OK", {}, ""});
  srv.Serve("/moved.deb", Redirect(srv.URL("/ok.deb")));
  srv.Serve("/ftp.deb", Redirect("ftp://127.0.0.1/ok.deb"));
  FakeServer mirror("127.0.0.2");
  mirror.Serve("/ok.deb", Answer{200, "OK", {}, body});
  srv.Serve("/mirror.deb", Redirect(mirror.URL("/ok.deb")));
  // path chooses what the server sends, while sha and size are what the asset claims. A size of 0
  // means unknown: the length isn't compared, and the digest alone decides, which is how the empty
  // body ends as a checksum error.
  struct Case {
    std::string name, path, sha;
    int64_t size;
    std::string err;  // "" for success; HOST stands for the server
  };
  const std::vector<Case> cases = {
      {"whole", "/ok.deb", sum, 1000, ""},
      {"digest in upper case", "/ok.deb", base::ToUpper(sum), 1000, ""},
      {"size unknown", "/ok.deb", sum, 0, ""},
      {"one byte more", "/long.deb", sum, 1000, "the download is 1001 bytes, not 1000"},
      {"one byte less", "/short.deb", sum, 1000, "the download is 999 bytes, not 1000"},
      {"other digest", "/ok.deb", Sha256Hex("other"), 1000, "the download doesn't match its checksum"},
      {"empty body", "/empty.deb", sum, 0, "the download doesn't match its checksum"},
      {"missing", "/missing.deb", sum, 1000, "HOST answered 404 Not Found"},
      {"redirected", "/moved.deb", sum, 1000, ""},
      {"redirected to another host", "/mirror.deb", sum, 1000, ""},
      {"redirected to ftp", "/ftp.deb", sum, 1000, "updates come over https only"},
  };
  for (const auto& c : cases) {
    std::string dest = dir + "/tovanel_0.5.0_amd64.deb";
    // Puts a file with other content and mode 0644 at dest before each case. Success must then
    // show the new body with mode 0600, and failure must still show "old".
    ASSERT_FALSE(base::WriteFileAtomic(dest, "old", 0644));
    base::Error err = client.Download({}, Asset{srv.URL(c.path), c.sha, c.size, "", ""}, dest, seconds(20));
    if (c.err.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(*base::ReadFile(dest), body) << c.name;
      EXPECT_EQ(Mode(dest), 0600u) << c.name;
    } else {
      std::string want = c.err;
      if (auto at = want.find("HOST"); at != std::string::npos) want.replace(at, 4, srv.HostPort());
      EXPECT_EQ(err.Message(), want) << c.name;
      EXPECT_EQ(*base::ReadFile(dest), "old") << c.name;
    }
    // Holds for success and failure alike: the destination is the only file in the folder, so the
    // ".part" was either renamed or removed.
    EXPECT_EQ(Listing(dir), "tovanel_0.5.0_amd64.deb ") << c.name;
  }
  EXPECT_FALSE(mirror.Requests().at(0).Has("authorization"));
}

TEST_F(ClientTest, DownloadNeedsADigestBeforeAnyRequest) {
  srv.Serve("/a.deb", Answer{200, "OK", {}, "x"});
  // One digit too few, one too many and none at all are refused alike, and the empty request list
  // below shows that this happens before the network is touched.
  for (std::string sha : {std::string(63, 'a'), std::string(65, 'a'), std::string()}) {
    base::Error err = client.Download({}, Asset{srv.URL("/a.deb"), sha, 1, "", ""}, dir + "/a.deb", seconds(5));
    EXPECT_EQ(err.Message(), "the update feed has no checksum for this download");
  }
  EXPECT_TRUE(srv.Requests().empty());
  // A digest of 64 digits passes the length check, so this call gets as far as the address and
  // fails there.
  EXPECT_EQ(client.Download({}, Asset{"http://192.168.1.10/a.deb", std::string(64, 'a'), 1, "", ""}, dir + "/a.deb",
                            seconds(5))
                .Message(),
            "updates come over https only");
}

TEST_F(ClientTest, DownloadSendsOnlyTheUserAgent) {
  const std::string body = "package";
  srv.Serve("/a.deb", Answer{200, "OK", {}, body});
  // The server is the very host the token is meant for, and still a download must neither ask for
  // the token nor send it.
  WithToken(srv.HostPort());
  client.UserAgent = "Tovanel-updater/0.4.8";
  ASSERT_FALSE(client.Download({}, Asset{srv.URL("/a.deb"), Sha256Hex(body), 7, "", ""}, dir + "/a.deb", seconds(5)));
  const auto r = srv.Requests().at(0);
  EXPECT_EQ(r.Header("user-agent"), "Tovanel-updater/0.4.8");
  EXPECT_FALSE(r.Has("authorization"));
  EXPECT_FALSE(r.Has("cache-control"));
  EXPECT_FALSE(r.Has("x-tovanel-max-channel"));
  EXPECT_EQ(auth_calls.load(), 0);
}

TEST_F(ClientTest, DownloadTimeLimits) {
  const std::string body(4000, 'q');
  // Longer than the client's own time-out, within the download's limit.
  srv.Serve("/slow.deb", Answer{200, "OK", {}, body, -1, milliseconds(800)});
  // Never finishes.
  srv.Serve("/stuck.deb", Answer{200, "OK", {}, body, 8000, {}, true});
  // Shorter than the 800 ms the slow answer takes, so that download succeeds only because Download
  // goes by its own limit and not by HTTP.Timeout.
  client.HTTP = HTTPClient{milliseconds(300), ""};
  std::string dest = dir + "/a.deb";
  EXPECT_FALSE(client.Download({}, Asset{srv.URL("/slow.deb"), Sha256Hex(body), 4000, "", ""}, dest, seconds(20)));
  // Clears the finished file, so the empty listings below can only be the work of the failed
  // downloads.
  ASSERT_EQ(::unlink(dest.c_str()), 0);

  base::Error err =
      client.Download({}, Asset{srv.URL("/stuck.deb"), Sha256Hex(body), 8000, "", ""}, dest, milliseconds(500));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().find("timed out") != std::string::npos) << err.Message();
  EXPECT_EQ(Listing(dir), "");

  std::stop_source stop;
  std::jthread stopper([&] {
    // Waits for a second request because the timed-out download above already made the first;
    // waiting for one would stop the download before it had begun.
    EXPECT_TRUE(srv.WaitRequests("/stuck.deb", 2));
    stop.request_stop();
  });
  err = client.Download(stop.get_token(), Asset{srv.URL("/stuck.deb"), Sha256Hex(body), 8000, "", ""}, dest,
                        seconds(60));
  EXPECT_TRUE(base::Is(err, base::ErrStopped)) << err.Message();
  EXPECT_EQ(Listing(dir), "");
}

TEST_F(ClientTest, DownloadOverAStalePartFile) {
  const std::string body = "fresh";
  srv.Serve("/a.deb", Answer{200, "OK", {}, body});
  std::string dest = dir + "/a.deb";
  // The old ".part" is longer than the new body: without truncation "fresh" would be followed by
  // the rest of the old text and fail the checks. It also has mode 0644, so the 0600 seen below
  // shows that the earlier mode isn't inherited.
  ASSERT_FALSE(base::WriteFileAtomic(dest + ".part", "stale and longer", 0644));
  ASSERT_FALSE(client.Download({}, Asset{srv.URL("/a.deb"), Sha256Hex(body), 5, "", ""}, dest, seconds(5)));
  EXPECT_EQ(*base::ReadFile(dest), body);
  EXPECT_EQ(Mode(dest), 0600u);
  EXPECT_EQ(Listing(dir), "a.deb ");
}

TEST_F(ClientTest, DownloadIntoAMissingFolder) {
  srv.Serve("/a.deb", Answer{200, "OK", {}, "x"});
  base::Error err =
      client.Download({}, Asset{srv.URL("/a.deb"), Sha256Hex("x"), 1, "", ""}, dir + "/nope/a.deb", seconds(5));
  // The error names the ".part" path, the file that is really opened, and the missing folder isn't
  // created on the way.
  EXPECT_EQ(err.Message(), "open " + dir + "/nope/a.deb.part: no such file or directory");
}

}  // namespace
}  // namespace tovanel::updates
