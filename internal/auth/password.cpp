/*
 * Turns passwords into Argon2id hash texts, reads such texts back and checks passwords against
 * them, and bounds the memory of derivations running at once. Hashing, checking and the decoy
 * check meet in Derive, which holds the caller's gate while the library call runs. ParseHash
 * reverses Format and yields the Hash that Verify works on. The gate's tickets and amounts change
 * under one mutex, and both admission and release wake the waiters, since either can let the next
 * ticket in.
 */
#include "internal/auth/password.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>

#include "internal/auth/gate.h"
#include "internal/auth/random.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"

namespace tovanel::auth {

namespace {

constexpr uint32_t kVersion = 19;
constexpr size_t kSaltLen = 16;
constexpr size_t kKeyLen = 32;

// Standard base64 without padding.
std::string Encode64(const std::vector<uint8_t>& b) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For 16 bytes the buffer
  // is 25, the call returns 24, and dropping two '=' leaves 22 characters.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Strict decoding of unpadded standard base64: only the 64 characters of the
// alphabet, and a length that unpadded base64 can have.
bool Decode64(std::string_view s, std::vector<uint8_t>& out) {
  if (s.size() % 4 == 1) return false;
  // EVP_DecodeBlock itself lets '=' and surrounding blanks through, so the alphabet is checked
  // first.
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
  }
  std::string padded(s);
  size_t pad = (4 - s.size() % 4) % 4;
  padded.append(pad, '=');
  out.assign(padded.size() / 4 * 3, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes, which are cut off here: 22 characters get a pad
  // of 2, decode to 18 bytes and leave 16.
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

// Derives the key with the gate held for the memory it takes.
bool Derive(MemoryGate& gate, std::string_view password, const std::vector<uint8_t>& salt, uint32_t memory,
            uint32_t passes, uint8_t threads, std::vector<uint8_t>& key) {
  // The amount is in KiB, the unit of Argon2's memory cost, so the gate's budget must be too. The
  // library wants passes before memory, the reverse of this function's order, and takes the output
  // length from key, which the caller sizes beforehand.
  GateHold hold(gate, memory);
  int rc = argon2id_hash_raw(passes, memory, threads, password.data(), password.size(), salt.data(), salt.size(),
                             key.data(), key.size());
  return rc == ARGON2_OK;
}

// Reads an unsigned decimal number the way a scanf-style %d reads one into
// an unsigned field of the given width: blanks skipped, digits required.
base::Error ScanUint(std::string_view& s, uint64_t max, uint64_t& v) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (s.empty()) return base::NewError("unexpected EOF");
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return base::NewError("expected integer");
  std::string_view tok = s.substr(0, n);
  auto res = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // from_chars catches what exceeds 64 bits; the comparison catches the narrower field, such as
  // 256 where max is 255.
  if (res.ec != std::errc() || v > max) {
    return base::Errorf("unsigned integer overflow on token {}", tok);
  }
  s.remove_prefix(n);
  return {};
}

base::Error ScanLiteral(std::string_view& s, std::string_view lit) {
  for (char c : lit) {
    if (s.empty()) return base::NewError("unexpected EOF");
    if (s.front() != c) return base::NewError("input does not match format");
    s.remove_prefix(1);
  }
  return {};
}

std::string Format(const Params& p, const std::vector<uint8_t>& salt, const std::vector<uint8_t>& key) {
  return fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", kVersion, p.memory, p.passes, p.threads, Encode64(salt),
                     Encode64(key));
}

}  // namespace

void MemoryGate::Acquire(uint64_t amount) {
  base::MutexLock lock(mu_);
  // The ticket fixes the caller's place before the lock is let go for OnWait. serving_ cannot pass
  // it meanwhile, because only the ticket's holder moves serving_ on.
  uint64_t ticket = nextTicket_++;
  auto fits = [&]() NO_THREAD_SAFETY_ANALYSIS {
    // A large amount at the head holds back smaller ones behind it even when they would fit, so it
    // is not starved. The test for inUse_ == 0 is what admits an amount above the budget.
    return serving_ == ticket && (inUse_ == 0 || inUse_ + amount <= budget_);
  };
  if (!fits()) {
    if (OnWait) {
      lock.Unlock();
      OnWait();
      lock.Lock();
    }
    cv_.Wait(lock, fits);
  }
  inUse_ += amount;
  peak_ = std::max(peak_, inUse_);
  ++serving_;
  lock.Unlock();
  cv_.NotifyAll();  // the next in line may fit too
}

void MemoryGate::Release(uint64_t amount) {
  {
    base::MutexLock lock(mu_);
    // The amount must equal the one acquired: inUse_ is unsigned and would wrap below zero.
    inUse_ -= amount;
  }
  // Waking a single waiter would not do, as it might not be the one whose ticket is being served.
  cv_.NotifyAll();
}

uint64_t MemoryGate::InUse() {
  base::MutexLock lock(mu_);
  return inUse_;
}

uint64_t MemoryGate::Peak() {
  base::MutexLock lock(mu_);
  return peak_;
}

uint64_t MemoryGate::Arrivals() {
  base::MutexLock lock(mu_);
  return nextTicket_;
}

base::Result<std::string> HashPassword(std::string_view password, MemoryGate& gate) {
  return HashPasswordWith(password, kDefaultParams, gate);
}

base::Result<std::string> HashPasswordWith(std::string_view password, Params params, MemoryGate& gate) {
  if (password.empty()) return std::unexpected(base::NewError("password is empty"));
  std::vector<uint8_t> salt(kSaltLen);
  if (auto err = RandomBytes(salt)) return std::unexpected(err);
  std::vector<uint8_t> key(kKeyLen);
  if (!Derive(gate, password, salt, params.memory, params.passes, params.threads, key)) {
    return std::unexpected(base::NewError("argon2: cannot derive the key"));
  }
  return Format(params, salt, key);
}

base::Result<Hash> ParseHash(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    size_t d = text.find('$', start);
    pieces.push_back(text.substr(start, d == std::string_view::npos ? std::string_view::npos : d - start));
    if (d == std::string_view::npos) break;
    start = d + 1;
  }
  // The leading '$' yields an empty first piece, so a full hash has six: empty, name, version,
  // parameters, salt and key. A trailing '$' makes seven and is refused.
  if (pieces.size() != 6 || !pieces[0].empty() || pieces[1] != "argon2id") {
    return std::unexpected(base::NewError(
        "not an argon2id hash (want \"$argon2id$v=19$m=...,t=...,p=...$salt$hash\"; make one with "
        "tovanel-engine -hash-password)"));
  }

  std::string_view v = pieces[2];
  bool versionOK = false;
  if (base::HasPrefix(v, "v=")) {
    std::string_view num = v.substr(2);
    while (!num.empty() && (num.front() == ' ' || num.front() == '\t')) num.remove_prefix(1);
    // from_chars takes no plus sign, so one is dropped here. Characters after the number are not
    // looked at.
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    int64_t n = 0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), n);
    versionOK = res.ec == std::errc() && res.ptr != num.data() && n == kVersion;
  }
  if (!versionOK) {
    return std::unexpected(base::Errorf("argon2 version {}: want v={}", base::Quote(v), kVersion));
  }

  std::string_view p = pieces[3];
  uint64_t m = 0, t = 0, th = 0;
  base::Error err = ScanLiteral(p, "m=");
  if (!err) err = ScanUint(p, UINT32_MAX, m);
  if (!err) err = ScanLiteral(p, ",t=");
  if (!err) err = ScanUint(p, UINT32_MAX, t);
  if (!err) err = ScanLiteral(p, ",p=");
  if (!err) err = ScanUint(p, UINT8_MAX, th);
  if (err) return std::unexpected(base::Errorf("argon2 parameters {}: {}", base::Quote(pieces[3]), err.Message()));
  // p=256 never gets this far, as ScanUint reports it as an overflow. The upper memory limit, 1
  // GiB, is four times the default gate budget, so under that budget such a hash is derived alone.
  if (m < 8192 || m > 1048576 || t < 1 || t > 20 || th < 1 || th > 255) {
    return std::unexpected(base::Errorf("argon2 parameters {} are out of range", base::Quote(pieces[3])));
  }

  Hash h;
  h.memory_ = static_cast<uint32_t>(m);
  h.passes_ = static_cast<uint32_t>(t);
  h.threads_ = static_cast<uint8_t>(th);
  if (!Decode64(pieces[4], h.salt_) || h.salt_.size() < 8) {
    return std::unexpected(base::NewError("argon2 salt is invalid"));
  }
  if (!Decode64(pieces[5], h.key_) || h.key_.size() < 16) {
    return std::unexpected(base::NewError("argon2 hash is invalid"));
  }
  return h;
}

bool Hash::Verify(std::string_view password, MemoryGate& gate) const {
  // A comparison of zero bytes would count as equal. Leaving here also keeps an empty Hash from
  // the gate.
  if (key_.empty()) return false;
  // The output length is an input to Argon2, so a 64-byte key is matched only by deriving 64
  // bytes, not by a prefix.
  std::vector<uint8_t> got(key_.size());
  if (!Derive(gate, password, salt_, memory_, passes_, threads_, got)) return false;
  return CRYPTO_memcmp(got.data(), key_.data(), key_.size()) == 0;
}

const Hash& DecoyHash() {
  // Random salt and random key: a well-formed hash for which nobody knows a
  // password, made fresh by every process rather than shipped as a text.
  static const Hash decoy = [] {
    Hash h;
    h.memory_ = kDefaultParams.memory;
    h.passes_ = kDefaultParams.passes;
    h.threads_ = kDefaultParams.threads;
    h.salt_.resize(kSaltLen);
    h.key_.resize(kKeyLen);
    if (RandomBytes(h.salt_) || RandomBytes(h.key_)) {
      // Without a random source the decoy still costs the same to verify;
      // an all-zero key is as unreachable as a random one.
      std::fill(h.key_.begin(), h.key_.end(), 0);
    }
    return h;
  }();
  return decoy;
}

void VerifyNobody(std::string_view password, MemoryGate& gate) { (void)DecoyHash().Verify(password, gate); }

}  // namespace tovanel::auth
