/*
 * Checks Ed25519 signatures on update documents and artifacts against a list of public keys.
 * VerifyFile and VerifyArtifact reduce their input to a message, a signature and a key id and
 * leave the answer to Valid, which stops at the first key that fits. ParseSig splits signature
 * files and also the entries of the key setting, so KeysFrom finds a public key in the Signature
 * field. A failed check comes back as ErrUnsigned, without the cause.
 */
#include "internal/updates/verify.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "internal/base/text.h"
#include "internal/updates/artifact.h"
#include "internal/updates/feed.h"

namespace tovanel::updates {

namespace {

// The public halves of the release signing keys. Their private halves never
// enter the repository; until the release keys exist the slots hold
// placeholders and every update is refused.
const Verifier kBuiltin{{
    {"tov-2026a", "PLACEHOLDER: public key tov-2026a (32 bytes, Base64)"},
    {"tov-2026b", "PLACEHOLDER: public key tov-2026b (32 bytes, Base64)"},
}};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding; line breaks inside are skipped, anything
// else out of place fails.
std::optional<std::string> DecodeBase64(std::string_view in) {
  std::string s;
  s.reserve(in.size());
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      // Padding is accepted only as the third or fourth character of the last group.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, or three bytes, less one for each "=". "TQ==" has T = 19 and
    // Q = 16, so n >> 16 is 77 and the single byte "M" comes out.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool Ed25519Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so OpenSSL takes no digest here and wants the whole message in
  // one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL can report an error with a negative value, which would count as true, so the result is
  // compared with 1.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool Key::Placeholder() const { return base::HasPrefix(Public, "PLACEHOLDER"); }

const Verifier& BuiltinKeys() { return kBuiltin; }

bool Verifier::Valid(std::string_view message, std::string_view signature, std::string_view key_id) const {
  auto sig = DecodeBase64(base::TrimSpace(signature));
  if (!sig || sig->size() != 64) return false;
  bool named_known = false;
  // The id narrows the search when it names a usable key. With an empty or unknown id, the usable
  // keys are all tried.
  if (!key_id.empty()) {
    for (const auto& k : Keys) {
      if (!k.Placeholder() && k.ID == key_id) named_known = true;
    }
  }
  for (const auto& k : Keys) {
    if (k.Placeholder()) continue;
    if (named_known && k.ID != key_id) continue;
    auto pub = DecodeBase64(k.Public);
    if (!pub || pub->size() != 32) continue;
    if (Ed25519Verify(*pub, message, *sig)) return true;
  }
  return false;
}

base::Error Verifier::VerifyFile(std::string_view doc, std::string_view sig_file) const {
  SigFile s = ParseSig(sig_file);
  return Valid(doc, s.Signature, s.KeyID) ? base::Error() : ErrUnsigned;
}

base::Error Verifier::VerifyArtifact(std::string_view version, std::string_view sha256, std::string_view signature,
                                     std::string_view key_id) const {
  if (signature.empty()) return ErrUnsigned;
  return Valid(ArtifactMessage(version, sha256), signature, key_id) ? base::Error() : ErrUnsigned;
}

base::Result<Verifier> KeysFrom(std::string_view setting) {
  // A blank setting means the built-in keys; any other setting replaces them and doesn't add to
  // them.
  if (base::TrimSpace(setting).empty()) return BuiltinKeys();
  Verifier out;
  size_t start = 0;
  // start may equal the size, so a trailing comma yields one more, empty part, which is refused
  // for its missing key id. After the last part start is one past the size, which ends the loop.
  while (start <= setting.size()) {
    size_t comma = setting.find(',', start);
    std::string_view part = setting.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? setting.size() + 1 : comma + 1;
    SigFile pair = ParseSig(part);
    // ParseSig reads a lone field as a signature without an id, so a key given without its id
    // stops here. One bad entry fails the whole setting.
    if (pair.KeyID.empty()) {
      return std::unexpected(base::Errorf("trusted update key {}: want a key id and its Base64 public key",
                                          base::Quote(base::TrimSpace(part))));
    }
    auto raw = DecodeBase64(pair.Signature);
    Key k{pair.KeyID, pair.Signature};
    if (!raw || raw->size() != 32 || k.Placeholder()) {
      return std::unexpected(
          base::Errorf("trusted update key {}: not a 32-byte public key in Base64", base::Quote(pair.KeyID)));
    }
    out.Keys.push_back(std::move(k));
  }
  return out;
}

SigFile ParseSig(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  // Any count other than one or two gives empty fields. Valid then refuses the signature, as it
  // decodes to 0 bytes and not 64.
  if (fields.size() == 2) return {std::string(fields[0]), std::string(fields[1])};
  if (fields.size() == 1) return {"", std::string(fields[0])};
  return {};
}

// Signer and verifier must build this text byte for byte alike. The hash is trimmed and put in
// lower case, so "AB12" and " ab12 " give the same message.
std::string ArtifactMessage(std::string_view version, std::string_view sha256) {
  std::string m(kArtifactContext);
  m += Clean(version);
  m += '\n';
  m += base::ToLower(base::TrimSpace(sha256));
  m += '\n';
  return m;
}

}  // namespace tovanel::updates
