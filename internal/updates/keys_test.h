#pragma once
// Test helpers: Ed25519 key pairs made at run time (no private key is ever
// stored) and signatures in the forms the feed uses.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/updates/artifact.h"
#include "internal/updates/verify.h"

namespace tovanel::updates::testing {

inline std::string Base64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

class KeyPair {
 public:
  explicit KeyPair(std::string id) : id_(std::move(id)) {
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1) EVP_PKEY_keygen(ctx.get(), &k);
    key_.reset(k);
  }

  const std::string& ID() const { return id_; }

  // The public half as the engine holds it.
  Key Public() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &n);
    return Key{id_, Base64(std::string_view(reinterpret_cast<const char*>(raw), n))};
  }

  // A signature of message in standard Base64.
  std::string Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return Base64(std::string_view(reinterpret_cast<const char*>(sig), n));
  }

  // A detached signature file naming this key.
  std::string SigFile(std::string_view doc) const { return id_ + " " + Sign(doc) + "\n"; }

  // An artifact signature, built independently of ArtifactMessage.
  std::string SignArtifact(std::string_view release, std::string_view sha256_lower) const {
    return Sign(std::string(kArtifactContext) + std::string(release) + "\n" + std::string(sha256_lower) + "\n");
  }

 private:
  std::string id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace tovanel::updates::testing
