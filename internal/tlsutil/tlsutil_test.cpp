#include "internal/tlsutil/tlsutil.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::tlsutil {
namespace {

using TempDir = testkit::TempDirTest;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr Parse(const Certificate& c) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(c.Chain.front().data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(c.Chain.front().size())));
}

// The subject alternative names in order, IP addresses as text.
std::vector<std::string> AltNames(X509* x) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      out.push_back("dns:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                                         static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName))));
    } else if (gn->type == GEN_IPADD) {
      char buf[INET6_ADDRSTRLEN];
      int len = ASN1_STRING_length(gn->d.iPAddress);
      inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(gn->d.iPAddress), buf, sizeof buf);
      out.push_back("ip:" + std::string(buf));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

TEST_F(TempDir, MakesThePairOnceAndLoadsItAfter) {
  std::string cert = Path("tls/sub/web.crt"), key = Path("keys/web.key");
  auto made = LoadOrCreate(cert, key, {"foh.local"});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(made->Created);
  EXPECT_EQ(Mode(key), 0600u);
  EXPECT_EQ(Mode(cert), 0644u);
  EXPECT_EQ(Mode(Path("tls/sub")), 0750u);
  EXPECT_EQ(Mode(Path("keys")), 0750u);
  auto keyText = base::ReadFile(key);
  ASSERT_TRUE(keyText);
  EXPECT_EQ(keyText->rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  auto certText = base::ReadFile(cert);
  ASSERT_TRUE(certText);
  EXPECT_EQ(certText->rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

  std::string fp = Fingerprint(made->Cert);
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto loaded = LoadOrCreate(cert, key, {"another.name"});
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_FALSE(loaded->Created);
  EXPECT_EQ(Fingerprint(loaded->Cert), fp);
}

TEST_F(TempDir, OneFileAloneIsRefusedAndNothingIsWritten) {
  struct Case {
    bool cert, key;
  };
  for (Case c : {Case{true, false}, Case{false, true}}) {
    std::filesystem::remove_all(Path("t"));
    std::filesystem::create_directories(Path("t"));
    std::string cert = Path("t/web.crt"), key = Path("t/web.key");
    if (c.cert) {
      ASSERT_FALSE(base::WriteFileAtomic(cert, "x", 0644));
    }
    if (c.key) {
      ASSERT_FALSE(base::WriteFileAtomic(key, "x", 0600));
    }
    auto r = LoadOrCreate(cert, key, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "tls: need both " + cert + " and " + key + " (or neither, to generate them)");
    EXPECT_EQ(std::filesystem::exists(cert), c.cert);
    EXPECT_EQ(std::filesystem::exists(key), c.key);
  }
}

TEST_F(TempDir, LoadErrorsComeBackUnchanged) {
  std::string cert = Path("web.crt"), key = Path("web.key");
  ASSERT_FALSE(base::WriteFileAtomic(cert, "not a certificate", 0644));
  ASSERT_FALSE(base::WriteFileAtomic(key, "not a key", 0600));
  auto r = LoadOrCreate(cert, key, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "tls: failed to find any PEM data in certificate input");

  // A key of another pair.
  auto a = detail::SelfSigned({});
  auto b = detail::SelfSigned({});
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(base::WriteFileAtomic(cert, a->Cert, 0644));
  ASSERT_FALSE(base::WriteFileAtomic(key, b->Key, 0600));
  r = LoadOrCreate(cert, key, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "tls: private key does not match public key");
}

TEST(SelfSigned, TheCertificateAsMade) {
  auto before = std::chrono::system_clock::now();
  auto pair = detail::SelfSigned({"foh.local", "192.168.1.10", "", "fe80::1", "::ffff:10.0.0.1"});
  ASSERT_TRUE(pair) << pair.error().Message();
  auto c = FromPEM(pair->Cert, pair->Key);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_EQ(c->Chain.size(), 1u);
  X509Ptr x = Parse(*c);
  ASSERT_TRUE(x);

  EXPECT_EQ(AltNames(x.get()),
            (std::vector<std::string>{"dns:foh.local", "ip:192.168.1.10", "ip:fe80::1", "ip:10.0.0.1"}));

  char subject[256], issuer[256];
  X509_NAME_oneline(X509_get_subject_name(x.get()), subject, sizeof subject);
  X509_NAME_oneline(X509_get_issuer_name(x.get()), issuer, sizeof issuer);
  EXPECT_STREQ(subject, "/O=Tovanel (self-signed)/CN=Tovanel");
  EXPECT_STREQ(issuer, subject);

  // Valid from an hour before it was made, for 825 days.
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x.get()), X509_get0_notAfter(x.get())), 1);
  EXPECT_EQ(static_cast<long>(days) * 86400 + secs, 825L * 86400 + 3600);
  time_t made = std::chrono::system_clock::to_time_t(before);
  EXPECT_LE(X509_cmp_time(X509_get0_notBefore(x.get()), &made), 0);
  time_t lateEnough = made - 3600 + 60;
  EXPECT_LE(X509_cmp_time(X509_get0_notBefore(x.get()), &lateEnough), 0);
  time_t tooEarly = made - 3600 - 60;
  EXPECT_GE(X509_cmp_time(X509_get0_notBefore(x.get()), &tooEarly), 0);

  EXPECT_EQ(X509_get_key_usage(x.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(x.get()), 0);
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1);  // signed by its own key

  const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
  EXPECT_LE(ASN1_STRING_length(serial), 16);
  EXPECT_NE(serial->type, V_ASN1_NEG_INTEGER);
}

TEST(SelfSigned, NoHostsNoAlternativeNames) {
  auto pair = detail::SelfSigned({});
  ASSERT_TRUE(pair);
  auto c = FromPEM(pair->Cert, pair->Key);
  ASSERT_TRUE(c);
  X509Ptr x = Parse(*c);
  EXPECT_EQ(X509_get_ext_by_NID(x.get(), NID_subject_alt_name, -1), -1);
}

TEST(Fingerprint, OfAnEmptyCertificateIsEmpty) { EXPECT_EQ(Fingerprint(Certificate{}), ""); }

}  // namespace
}  // namespace tovanel::tlsutil
