/*
 * Signs documents and artifact messages with test key pairs and checks which signatures a Verifier
 * accepts and which end in ErrUnsigned. The fixture lists two keys: a makes the signatures checked
 * there, while b mostly stands for a listed key that didn't sign. A base::Error is true when it
 * holds an error, so EXPECT_FALSE on a check means the signature was accepted. Later tests build
 * their own key lists, by hand or through KeysFrom, to see which entries serve as keys.
 */
#include "internal/updates/verify.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/updates/artifact.h"
#include "internal/updates/keys_test.h"

namespace tovanel::updates {
namespace {

using testing::KeyPair;

// Already in lower case and without blanks, as ArtifactMessage writes a digest, so the expected
// bytes can be put together from it unchanged.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class VerifyTest : public ::testing::Test {
 protected:
  KeyPair a{"tov-2026a"};
  KeyPair b{"tov-2026b"};
  // Built from a and b, so it must stay declared after them: members are initialised in the order
  // of their declaration.
  Verifier keys{{a.Public(), b.Public()}};
};

TEST(ArtifactMessage, Bytes) {
  EXPECT_EQ(kArtifactContext.size(), 21u);
  for (char c : kArtifactContext.substr(0, 20)) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  EXPECT_EQ(ArtifactMessage("v0.5.0-beta.3", "  9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\n"),
            std::string(kArtifactContext) + "0.5.0\n" + kDigest + "\n");
}

TEST(ParseSig, Fields) {
  struct Case {
    std::string text, id, sig;
  };
  const Case cases[] = {
      {"tov-2026a abc==", "tov-2026a", "abc=="},
      {"  \ttov-2026a \n\n  abc==\r\n", "tov-2026a", "abc=="},
      {"abc==\n", "", "abc=="},
      {"a b c", "", ""},
      {"", "", ""},
      {" \n ", "", ""},
  };
  for (const auto& c : cases) {
    SigFile s = ParseSig(c.text);
    EXPECT_EQ(s.KeyID, c.id) << c.text;
    EXPECT_EQ(s.Signature, c.sig) << c.text;
  }
}

TEST_F(VerifyTest, File) {
  const std::string doc = R"({"version":"0.5.0"})";
  std::string sig = a.Sign(doc);
  struct Case {
    std::string name, file;
    bool ok;
  };
  // The id decides which keys are tried. An id the list lacks falls back to the whole list, so
  // "tov-2030z" passes through a's key; "tov-2026b" is listed, so b's key alone is tried and a's
  // signature fails.
  const std::vector<Case> cases = {
      {"named key", "tov-2026a " + sig, true},
      {"no key named", sig + "\n", true},
      {"unknown id, made by a listed key", "tov-2030z " + sig, true},
      {"names the other listed key", "tov-2026b " + sig, false},
      {"three fields", "tov-2026a " + sig + " extra", false},
      {"empty", "", false},
      {"not base64", "tov-2026a !!!!", false},
      {"short", "tov-2026a " + sig.substr(0, 40), false},
      {"other document", "tov-2026a " + a.Sign(doc + " "), false},
  };
  for (const auto& c : cases) {
    base::Error err = keys.VerifyFile(doc, c.file);
    if (c.ok) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      EXPECT_EQ(err, ErrUnsigned) << c.name;
    }
  }
  // The bytes exactly as received: one more blank is another document.
  EXPECT_EQ(keys.VerifyFile(doc + "\n", "tov-2026a " + sig), ErrUnsigned);
  EXPECT_EQ(ErrUnsigned.Message(), "This update isn't signed by Tovanel, so it wasn't installed.");
}

TEST_F(VerifyTest, Artifact) {
  std::string sig = a.SignArtifact("0.5.0", kDigest);
  // One signature serves all three spellings, because the message holds just the release part,
  // 0.5.0.
  for (const char* v : {"0.5.0", "0.5.0-beta.3", "v0.5.0"}) {
    EXPECT_FALSE(keys.VerifyArtifact(v, kDigest, sig, "tov-2026a")) << v;
  }
  EXPECT_FALSE(keys.VerifyArtifact("0.5.0", " " + base::ToUpper(kDigest), sig, ""));
  std::string other = kDigest;
  // The digest starts with 9, so this changes exactly one digit.
  other[0] = '0';
  EXPECT_EQ(keys.VerifyArtifact("0.5.0", other, sig, "tov-2026a"), ErrUnsigned);
  EXPECT_EQ(keys.VerifyArtifact("0.5.1", kDigest, sig, "tov-2026a"), ErrUnsigned);
  EXPECT_EQ(keys.VerifyArtifact("0.5.0", kDigest, sig, "tov-2026b"), ErrUnsigned);
  EXPECT_EQ(keys.VerifyArtifact("0.5.0", kDigest, "", "tov-2026a"), ErrUnsigned);
}

TEST_F(VerifyTest, PlaceholdersAcceptNothing) {
  const std::string doc = "{}";
  std::string sig = a.Sign(doc);
  // The second entry carries a's real public key behind the placeholder word and still must not
  // verify a's signature.
  Verifier only_placeholders{{{"tov-2026a", "PLACEHOLDER"}, {"tov-2026b", "PLACEHOLDER " + a.Public().Public}}};
  EXPECT_EQ(only_placeholders.VerifyFile(doc, sig), ErrUnsigned);
  EXPECT_EQ(only_placeholders.VerifyFile(doc, "tov-2026a " + sig), ErrUnsigned);
  EXPECT_EQ(only_placeholders.VerifyArtifact("1.0", kDigest, a.SignArtifact("1.0", kDigest), ""), ErrUnsigned);
  EXPECT_EQ(Verifier{}.VerifyFile(doc, sig), ErrUnsigned);

  // A placeholder with the named id does not keep the real key from being
  // tried.
  Verifier mixed{{{"tov-2026a", "PLACEHOLDER"}, {"tov-2026b", a.Public().Public}}};
  // The signature names tov-2026a, whose entry is unusable, so it counts as naming no usable key
  // and a's public key, listed here under the other id, gets its turn.
  EXPECT_FALSE(mixed.VerifyFile(doc, "tov-2026a " + sig));

  // Malformed public keys are skipped.
  Verifier broken{{{"x", "not base64"}, {"y", testing::Base64("short")}, a.Public()}};
  // "not base64" doesn't decode and "short" decodes to 5 bytes instead of 32; neither may stop the
  // loop before a's key.
  EXPECT_FALSE(broken.VerifyFile(doc, sig));
}

TEST(BuiltinKeys, AreTheTwoSlotsAndAcceptNothingYet) {
  const Verifier& k = BuiltinKeys();
  ASSERT_EQ(k.Keys.size(), 2u);
  EXPECT_EQ(k.Keys[0].ID, "tov-2026a");
  EXPECT_EQ(k.Keys[1].ID, "tov-2026b");
  KeyPair someone("tov-2026a");
  EXPECT_EQ(k.VerifyFile("{}", someone.SigFile("{}")), ErrUnsigned);
}

TEST_F(VerifyTest, KeysFromTheSetting) {
  // Empty or blank: the built-in keys.
  for (std::string_view blank : {"", "  \t"}) {
    auto builtin = KeysFrom(blank);
    ASSERT_TRUE(builtin) << builtin.error().Message();
    EXPECT_EQ(builtin->Keys.size(), BuiltinKeys().Keys.size());
  }
  // One key, or two with blanks around them, tried in their order.
  std::string doc = "{\"version\":\"0.5.0\"}";
  auto one = KeysFrom(a.ID() + " " + a.Public().Public);
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_EQ(one->Keys.size(), 1u);
  EXPECT_FALSE(one->VerifyFile(doc, a.SigFile(doc)));
  // The list lacks b, so b's signature is tried against a's key and fails.
  EXPECT_EQ(one->VerifyFile(doc, b.SigFile(doc)), ErrUnsigned);
  auto two = KeysFrom(" " + a.ID() + " " + a.Public().Public + " ,\t" + b.ID() + "  " + b.Public().Public + "\n");
  ASSERT_TRUE(two) << two.error().Message();
  ASSERT_EQ(two->Keys.size(), 2u);
  EXPECT_EQ(two->Keys[1].ID, b.ID());
  EXPECT_FALSE(two->VerifyFile(doc, b.SigFile(doc)));

  struct Case {
    std::string setting, err;
  };
  // A part without exactly two fields is quoted whole, a bad key by its id. A trailing comma
  // leaves an empty part, which is an error too. "AAAA" is valid Base64 but gives 3 bytes, so the
  // length is checked as well.
  const Case bad[] = {
      {a.Public().Public, "trusted update key \"" + a.Public().Public + "\": want a key id and its Base64 public key"},
      {"k1 abc def", "trusted update key \"k1 abc def\": want a key id and its Base64 public key"},
      {a.ID() + " " + a.Public().Public + ",", "trusted update key \"\": want a key id and its Base64 public key"},
      {"k1 abc=", "trusted update key \"k1\": not a 32-byte public key in Base64"},
      {"k1 AAAA", "trusted update key \"k1\": not a 32-byte public key in Base64"},
  };
  for (const auto& c : bad) {
    auto got = KeysFrom(c.setting);
    ASSERT_FALSE(got) << c.setting;
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace tovanel::updates
