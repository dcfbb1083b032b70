#include "internal/tlsutil/tlsutil.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::tlsutil {

namespace {

using namespace std::chrono_literals;

constexpr auto kValidFor = std::chrono::hours(825 * 24);
constexpr auto kBackdate = std::chrono::hours(1);

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BigPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The library's last error, in words, after what failed.
base::Error sslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::NewError(std::string(what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Errorf("{}: {}", what, buf);
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The path's state: 0 present, ENOENT missing, another errno for a failed
// look-up.
int lookUp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return 0;
  return errno;
}

base::Error addExtension(X509* cert, int nid, bool critical, void* value) {
  if (X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1) {
    return sslError("x509: adding an extension");
  }
  return {};
}

// An IP address in the form a certificate holds it (4 bytes for IPv4, also
// when written as an IPv4-mapped IPv6 address), or nothing for a name.
std::optional<std::string> ipBytes(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(buf, kMapped, 12) == 0) return std::string(reinterpret_cast<char*>(buf + 12), 4);
    return std::string(reinterpret_cast<char*>(buf), 16);
  }
  return std::nullopt;
}

base::Result<NamesPtr> altNames(const std::vector<std::string>& hosts) {
  NamesPtr names(sk_GENERAL_NAME_new_null());
  if (!names) return std::unexpected(sslError("x509: names"));
  for (const std::string& h : hosts) {
    if (h.empty()) continue;
    GENERAL_NAME* gn = GENERAL_NAME_new();
    if (gn == nullptr) return std::unexpected(sslError("x509: names"));
    if (auto ip = ipBytes(h)) {
      ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
      ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(ip->data()), static_cast<int>(ip->size()));
      GENERAL_NAME_set0_value(gn, GEN_IPADD, value);
    } else {
      for (unsigned char ch : h) {
        if (ch >= 0x80) {
          GENERAL_NAME_free(gn);
          return std::unexpected(base::Errorf("x509: {} cannot be encoded as an IA5String", base::Quote(h)));
        }
      }
      ASN1_IA5STRING* value = ASN1_IA5STRING_new();
      ASN1_STRING_set(value, h.data(), static_cast<int>(h.size()));
      GENERAL_NAME_set0_value(gn, GEN_DNS, value);
    }
    sk_GENERAL_NAME_push(names.get(), gn);
  }
  return names;
}

}  // namespace

namespace detail {

base::Result<PEMPair> SelfSigned(const std::vector<std::string>& hosts) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(sslError("ecdsa: generating the key"));

  // A serial number below 2^127: 16 random bytes with the top bit cleared.
  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return std::unexpected(sslError("reading random bytes"));
  serialBytes[0] &= 0x7f;
  BigPtr serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
  if (!serial) return std::unexpected(sslError("x509: serial number"));

  X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(sslError("x509: new certificate"));
  X509_set_version(cert.get(), X509_VERSION_3);
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return std::unexpected(sslError("x509: serial number"));
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tovanel (self-signed)"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tovanel"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);

  time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -static_cast<long>(std::chrono::seconds(kBackdate).count()),
                       &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, static_cast<long>(std::chrono::seconds(kValidFor).count()),
                       &now) == nullptr) {
    return std::unexpected(sslError("x509: validity"));
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return std::unexpected(sslError("x509: public key"));

  {
    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(usage, 0, 1);  // digital signature
    base::Error err = addExtension(cert.get(), NID_key_usage, true, usage);
    ASN1_BIT_STRING_free(usage);
    if (err) return std::unexpected(err);
  }
  {
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
    base::Error err = addExtension(cert.get(), NID_ext_key_usage, false, eku);
    sk_ASN1_OBJECT_free(eku);
    if (err) return std::unexpected(err);
  }
  {
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    bc->ca = 0;
    base::Error err = addExtension(cert.get(), NID_basic_constraints, true, bc);
    BASIC_CONSTRAINTS_free(bc);
    if (err) return std::unexpected(err);
  }
  auto names = altNames(hosts);
  if (!names) return std::unexpected(names.error());
  if (sk_GENERAL_NAME_num(names->get()) > 0) {
    if (auto err = addExtension(cert.get(), NID_subject_alt_name, false, names->get())) return std::unexpected(err);
  }

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return std::unexpected(sslError("x509: signing"));

  BioPtr certOut(BIO_new(BIO_s_mem()));
  BioPtr keyOut(BIO_new(BIO_s_mem()));
  if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), cert.get()) != 1 ||
      PEM_write_bio_PKCS8PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(sslError("x509: encoding"));
  }
  return PEMPair{bioText(certOut.get()), bioText(keyOut.get())};
}

}  // namespace detail

base::Result<Certificate> FromPEM(std::string certPEM, std::string keyPEM) {
  Certificate c;
  BioPtr in(BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size())));
  X509Ptr leaf;
  for (;;) {
    X509Ptr cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    unsigned char* der = nullptr;
    int n = i2d_X509(cert.get(), &der);
    if (n <= 0) return std::unexpected(sslError("tls: certificate"));
    c.Chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    if (!leaf) leaf = std::move(cert);
  }
  ERR_clear_error();
  if (c.Chain.empty()) return std::unexpected(base::NewError("tls: failed to find any PEM data in certificate input"));

  BioPtr keyIn(BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key) return std::unexpected(base::NewError("tls: failed to find any PEM data in key input"));
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(base::NewError("tls: private key does not match public key"));
  }
  c.CertPEM = std::move(certPEM);
  c.KeyPEM = std::move(keyPEM);
  return c;
}

base::Result<Loaded> LoadOrCreate(const std::string& certPath, const std::string& keyPath,
                                  const std::vector<std::string>& hosts) {
  int certState = lookUp(certPath);
  int keyState = lookUp(keyPath);
  if (certState == 0 && keyState == 0) {
    auto certPEM = base::ReadFile(certPath);
    if (!certPEM) return std::unexpected(certPEM.error());
    auto keyPEM = base::ReadFile(keyPath);
    if (!keyPEM) return std::unexpected(keyPEM.error());
    auto c = FromPEM(std::move(*certPEM), std::move(*keyPEM));
    if (!c) return std::unexpected(c.error());
    return Loaded{std::move(*c), false};
  }
  if (certState != ENOENT || keyState != ENOENT) {
    return std::unexpected(
        base::Errorf("tls: need both {} and {} (or neither, to generate them)", certPath, keyPath));
  }

  auto pair = detail::SelfSigned(hosts);
  if (!pair) return std::unexpected(pair.error());
  for (const std::string& p : {certPath, keyPath}) {
    std::string dir = std::filesystem::path(p).parent_path().string();
    if (dir.empty()) continue;
    if (auto err = base::EnsureDir(dir, 0750)) return std::unexpected(err);
  }
  if (auto err = base::WriteFileAtomic(keyPath, pair->Key, 0600)) return std::unexpected(err);
  if (auto err = base::WriteFileAtomic(certPath, pair->Cert, 0644)) return std::unexpected(err);
  auto c = FromPEM(std::move(pair->Cert), std::move(pair->Key));
  if (!c) return std::unexpected(c.error());
  return Loaded{std::move(*c), true};
}

std::string Fingerprint(const Certificate& c) {
  if (c.Chain.empty()) return "";
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(c.Chain.front().data()), c.Chain.front().size(), sum);
  std::string out;
  out.reserve(2 * sizeof sum);
  for (unsigned char b : sum) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace tovanel::tlsutil
