/*
 * Pins down the update checks with tables of inputs and exact results, the user's sentences
 * included. Links, bundles and teams are plain text in and out; the digest tests work on files in
 * a temporary folder. The signature tests share a fixture with two key pairs and one message for
 * version 1.4.0, and move from the form of a signature through the choice of key to the whole
 * artifact check. The last test covers where the keys come from, by changing the environment.
 */
#include "internal/appupdate/checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "internal/testkit/env.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/keys_test.h"

namespace tovanel::appupdate {
namespace {

using updates::testing::KeyPair;

TEST(UpdateChecks, Links) {
  struct Case {
    const char* link;
    // No row allows a link in a release copy and refuses it in a test copy: testCopy only ever
    // adds links.
    bool release;  // allowed in a release copy
    bool test;     // allowed in a test copy
  };
  const std::vector<Case> cases = {
      {"https://cloud.tovanel.app/mac/Tovanel-1.4.0.dmg", true, true},
      {"https://example.org:8443/a?b=c#d", true, true},
      {"https://[2001:db8::1]/x", true, true},
      {"http://127.0.0.1:8080/T.dmg", false, true},
      {"http://localhost/T.dmg", false, true},
      {"http://[::1]:9/T.dmg", false, true},
      {"http://127.0.0.2/T.dmg", false, false},
      {"http://LOCALHOST/T.dmg", false, false},
      {"http://example.org/T.dmg", false, false},
      {"HTTPS://cloud.tovanel.app/T.dmg", false, false},
      {"HTTP://127.0.0.1/T.dmg", false, false},
      {"file:///tmp/T.dmg", false, false},
      {"ftp://127.0.0.1/T.dmg", false, false},
      {"https:///T.dmg", false, false},
      {"https:T.dmg", false, false},
      {"cloud.tovanel.app/T.dmg", false, false},
      {"https://cloud.tovanel.app/a b.dmg", false, false},
      {"https://cloud.tovanel.app:x/T.dmg", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateChecks::Allowed(c.link, false), c.release) << c.link;
    EXPECT_EQ(UpdateChecks::Allowed(c.link, true), c.test) << c.link;
  }
}

// Write, Path and dir come from the base fixture.
class Digest : public testkit::TempDirTest {};

TEST_F(Digest, File) {
  std::string empty = Write("empty", "");
  // An empty file ends the read loop at its first read, leaving the well-known SHA-256 of no
  // bytes.
  EXPECT_EQ(UpdateChecks::SHA256(empty).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // 2.5 MiB: two whole chunks and half of one.
  std::string big(5 << 19, '\0');
  // The shifted term changes every 2048 bytes, so a stretch of the file is not simply the one
  // before it over again.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 11));
  std::string path = Write("big.dmg", big);
  unsigned char whole[SHA256_DIGEST_LENGTH];
  // OpenSSL's one-call digest over the whole buffer gives the expected value without any chunking.
  SHA256(reinterpret_cast<const unsigned char*>(big.data()), big.size(), whole);
  std::string want;
  // The width of two keeps a leading zero: the byte 0x0a must give "0a", not "a".
  for (unsigned char b : whole) want += fmt::format("{:02x}", b);
  EXPECT_EQ(UpdateChecks::SHA256(path).value(), want);

  auto missing = UpdateChecks::SHA256(Path("missing.dmg"));
  ASSERT_FALSE(missing);
  // Only the file's name is looked for, as the rest of the text depends on the system's wording of
  // the error.
  EXPECT_NE(missing.error().Message().find("missing.dmg"), std::string::npos) << missing.error().Message();
  EXPECT_FALSE(UpdateChecks::SHA256(dir));  // a folder does not read
}

TEST(UpdateChecks, Bundle) {
  const std::string id = "app.tovanel.Tovanel";
  struct Case {
    appcore::InfoDictionary info;
    const char* version;
    std::optional<std::string> want;
  };
  // Cleaning takes off the "v" and the "-beta.2" but adds nothing, so "1.4" does not match
  // "1.4.0". The identifier is compared with its capitals, and an absent one is called "something
  // else".
  const std::vector<Case> cases = {
      {{{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", "1.4.0"}}, "v1.4.0-beta.2", std::nullopt},
      {{{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", "1.4"}},
       "1.4.0",
       "The download is version 1.4, not 1.4.0, so it wasn't installed."},
      {{{"CFBundleIdentifier", id}}, "1.4.0", "The download is version , not 1.4.0, so it wasn't installed."},
      {{{"CFBundleIdentifier", "app.tovanel.tovanel"}, {"CFBundleShortVersionString", "1.4.0"}},
       "1.4.0",
       "The download isn't Tovanel (it's app.tovanel.tovanel), so it wasn't installed."},
      {{{"CFBundleShortVersionString", "1.4.0"}},
       "1.4.0",
       "The download isn't Tovanel (it's something else), so it wasn't installed."},
      {{}, "1.4.0", "The download isn't Tovanel (it's something else), so it wasn't installed."},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateChecks::Bundle(c.info, id, c.version), c.want) << c.version;
}

TEST(UpdateChecks, Teams) {
  struct Output {
    const char* text;
    std::optional<std::string> want;
  };
  // The key must start its line, so the row with a leading blank finds no team. A first line of
  // "not set" ends the search, even though SECOND follows it.
  const std::vector<Output> outputs = {
      {"Executable=/Applications/Tovanel.app/Contents/MacOS/Tovanel\nTeamIdentifier=AB12CD34EF\n", "AB12CD34EF"},
      {"Format=app bundle\nTeamIdentifier= \t AB12CD34EF \t\nSealed Resources version=2\n", "AB12CD34EF"},
      {"TeamIdentifier=not set\n", std::nullopt},
      {"TeamIdentifier=\n", std::nullopt},
      {"\n\nTeamIdentifier=FIRST\nTeamIdentifier=SECOND\n", "FIRST"},
      {"TeamIdentifier=not set\nTeamIdentifier=SECOND\n", std::nullopt},
      {" TeamIdentifier=AB12\nAuthority=Developer ID\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& o : outputs) EXPECT_EQ(UpdateChecks::TeamID(o.text), o.want) << o.text;

  struct Pair {
    std::optional<std::string> current, next;
    std::optional<std::string> want;
  };
  // The first two rows have no current team and pass whatever the download has. Once there is one,
  // a missing team is refused, and so is one that differs only in its capitals.
  const std::vector<Pair> pairs = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "OTHER", std::nullopt},
      {"AB12", "AB12", std::nullopt},
      {"AB12", std::nullopt,
       "The download isn't signed by the same developer as this Tovanel (not signed), so it wasn't installed."},
      {"AB12", "ab12", "The download isn't signed by the same developer as this Tovanel (ab12), so it wasn't installed."},
  };
  for (const auto& p : pairs) EXPECT_EQ(UpdateChecks::Team(p.current, p.next), p.want);
}

// The first line of each signed message, newline included. It is spelled out here, so a change to
// the bytes that the message builder writes fails these tests.
constexpr std::string_view kTag = "tovanel-artifact-v01\n";

TEST(UpdateVerifier, ArtifactMessage) {
  struct Case {
    const char* version;
    std::optional<std::string> line;  // none: refused
  };
  const std::vector<Case> cases = {
      {"v1.4.0-beta.2", "1.4.0"},
      {" 1.4.0\n", "1.4.0"},
      {"dev", "dev"},
      {"", ""},
      {"1.4.0+7", "1.4.0+7"},
      {"vdev", "dev"},
      // The engine's bytes: its line stops at the first "-", where the
      // updater's own rule would skip the empty piece and keep "1.4.0".
      {"-1.4.0", ""},
      // The engine trims ASCII blanks and keeps "dev", where the updater's
      // own rule would use " dev " untrimmed.
      {" dev ", "dev"},
      // The engine trims ASCII blanks only; the updater's own rule would
      // also take the no-break space off.
      {"\u00a01.4.0", "\u00a01.4.0"},
      // No release part at all.
      {"v", std::nullopt},
      {"-", std::nullopt},
      {" v-- ", std::nullopt},
  };
  for (const auto& c : cases) {
    // The digest goes in with blanks and capitals and must come out as "ab12cd": the message holds
    // it trimmed and in lower case.
    auto m = UpdateVerifier::ArtifactMessage(c.version, " AB12CD \n");
    // No message and an empty version line are different results: "" still gives a message, whose
    // second line is empty, while "v" gives none.
    if (!c.line) {
      EXPECT_EQ(m, std::nullopt) << c.version;
      continue;
    }
    EXPECT_EQ(m, std::string(kTag) + *c.line + "\nab12cd\n") << c.version;
  }
}

// Members are initialised in the order they stand, so the key pairs must come before the verifier
// built from their public halves, and digest before message.
class Signatures : public ::testing::Test {
 protected:
  KeyPair first{"tov-2026a"};
  KeyPair second{"tov-2026b"};
  UpdateVerifier verifier{{{first.Public(), second.Public()}}};
  // 64 characters, the length of a SHA-256 in hexadecimal. Parentheses matter here: braces would
  // make a string of two characters.
  const std::string digest = std::string(64, 'a');
  const std::string message = std::string(kTag) + "1.4.0\n" + digest + "\n";
};

TEST_F(Signatures, Forms) {
  std::string good = first.Sign(message);
  struct Case {
    std::string signature;
    bool valid;
  };
  // A 64-byte signature in Base64 with one byte taken off or put on.
  std::string raw(64, 'x');
  // Blanks and line ends around the Base64 text are tolerated, as a signature read from a file may
  // carry them. A "*" in the middle is outside the Base64 alphabet and spoils it.
  const std::vector<Case> cases = {
      {good, true},
      {"\n" + good, true},
      {good + "\n", true},
      {" " + good + "\r\n", true},
      {updates::testing::Base64(raw.substr(0, 63)), false},
      {updates::testing::Base64(raw + "x"), false},
      {good.substr(0, 10) + "*" + good.substr(11), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verifier.Valid(message, c.signature, "tov-2026a"), c.valid) << c.signature;
  // The signature is good, but one more byte in the message makes it fail.
  EXPECT_FALSE(verifier.Valid(message + "x", good, std::nullopt));
}

TEST_F(Signatures, KeyChoice) {
  std::string byFirst = first.Sign(message), bySecond = second.Sign(message);
  // A key id that names a usable key limits the check to that key, so the second key's signature
  // fails under the first key's id although the verifier holds both.
  EXPECT_TRUE(verifier.Valid(message, byFirst, "tov-2026a"));
  EXPECT_FALSE(verifier.Valid(message, bySecond, "tov-2026a"));
  EXPECT_TRUE(verifier.Valid(message, bySecond, "tov-2026b"));
  // No id, an empty id and an id that no key has all lead to the same result: either key may
  // verify.
  for (std::optional<std::string_view> id : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                             std::optional<std::string_view>("tov-2027z")}) {
    EXPECT_TRUE(verifier.Valid(message, byFirst, id));
    EXPECT_TRUE(verifier.Valid(message, bySecond, id));
  }
  // A key id naming a slot that holds no key falls back to every usable key.
  UpdateVerifier half{{{updates::Key{"tov-2026a", "PLACEHOLDER"}, second.Public()}}};
  EXPECT_TRUE(half.Valid(message, bySecond, "tov-2026a"));
}

TEST_F(Signatures, Artifacts) {
  std::string sig = first.Sign(message);
  // The version cleans to 1.4.0, and the digest is trimmed and lowered to 64 times "a", so the
  // rebuilt bytes equal the fixture's message and its signature fits.
  EXPECT_EQ(verifier.CheckArtifact("v1.4.0-beta.2", " " + std::string(64, 'A') + "\n", sig, "tov-2026a"),
            std::nullopt);
  const std::string refused = "This update isn't signed by Tovanel, so it wasn't installed.";
  EXPECT_EQ(UpdateVerifier::Unsigned(), refused);
  // From here on one input at a time is changed. A different version or digest gives a different
  // message, which the signature does not cover.
  EXPECT_EQ(verifier.CheckArtifact("1.4.1", digest, sig, "tov-2026a"), refused);
  EXPECT_EQ(verifier.CheckArtifact("1.4.0", std::string(64, 'b'), sig, "tov-2026a"), refused);
  EXPECT_EQ(verifier.CheckArtifact("1.4.0", digest, std::nullopt, "tov-2026a"), refused);
  EXPECT_EQ(verifier.CheckArtifact("1.4.0", digest, "", std::nullopt), refused);
  // This signature really covers a message with an empty version line, yet "v" is refused before a
  // key is tried, because ArtifactMessage returns none for it.
  EXPECT_EQ(verifier.CheckArtifact("v", digest, first.Sign(std::string(kTag) + "\n" + digest + "\n"), std::nullopt),
            refused);

  // Only placeholders: nothing is ever installed, the built-in slots included.
  UpdateVerifier none{{{updates::Key{"tov-2026a", "PLACEHOLDER: first"}, updates::Key{"tov-2026b", "PLACEHOLDER"}}}};
  EXPECT_EQ(none.CheckArtifact("1.4.0", digest, sig, std::nullopt), refused);
  // The built-in check below applies only while each built-in slot is a placeholder; with a usable
  // key among them it is skipped.
  bool builtinUsable = false;
  for (const auto& k : updates::BuiltinKeys().Keys) builtinUsable |= !k.Placeholder();
  if (!builtinUsable) {
    EXPECT_EQ(UpdateVerifier{updates::BuiltinKeys()}.CheckArtifact("1.4.0", digest, sig, {}), refused);
  }
}

TEST_F(Signatures, KeysFromTheEnvironment) {
  std::string sig = second.Sign(message);
  {
    // The setting is the key id, a blank and the public key. The inner block ends its scope before
    // the other settings are tried.
    testkit::ScopedEnv key("TOVANEL_UPDATE_KEY", second.ID() + " " + second.Public().Public);
    EXPECT_EQ(UpdateVerifier::FromEnvironment().CheckArtifact("1.4.0", digest, sig, "tov-2026b"), std::nullopt);
  }
  // Unset, empty and unreadable settings must all give the built-in keys. The cast gives the list
  // one element type, since a bare nullptr has a type of its own.
  for (const char* setting : {static_cast<const char*>(nullptr), "", "tov-2026b not-a-key"}) {
    testkit::ScopedEnv key("TOVANEL_UPDATE_KEY", setting);
    auto keys = UpdateVerifier::FromEnvironment().keys.Keys;
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(keys.size(), updates::BuiltinKeys().Keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].ID, updates::BuiltinKeys().Keys[i].ID);
      EXPECT_EQ(keys[i].Public, updates::BuiltinKeys().Keys[i].Public) << (setting ? setting : "unset");
    }
  }
}

}  // namespace
}  // namespace tovanel::appupdate
