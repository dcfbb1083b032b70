#pragma once
// Password hashes: Argon2id in the PHC string form
//
//   $argon2id$v=19$m=65536,t=3,p=2$<salt>$<key>
//
// with salt and key in standard base64 without padding. New hashes use 64 MiB,
// 3 passes, 2 lanes, a 16-byte salt and a 32-byte key (97 characters in all);
// a parsed hash is verified with its own parameters, whatever they are.
//
// Every derivation (HashPassword, Verify, VerifyNobody) passes the gate it is
// handed (auth/gate.h), which bounds the memory of the derivations running at
// once, so a burst of logins waits its turn instead of exhausting memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::auth {

class MemoryGate;

// Argon2id cost parameters.
struct Params {
  uint32_t memory = 65536;  // KiB
  uint32_t passes = 3;
  uint8_t threads = 2;
};

// The parameters of every hash HashPassword makes.
inline constexpr Params kDefaultParams{};

// A new hash of the password with a fresh random salt. Errors: "password is
// empty", or the random source's failure.
base::Result<std::string> HashPassword(std::string_view password, MemoryGate& gate);

// The same with other cost parameters, in the same text form. For tests that
// check logic without paying for the real cost, and for nothing else: the
// engine's hashes come from HashPassword.
base::Result<std::string> HashPasswordWith(std::string_view password, Params params, MemoryGate& gate);

// A parsed hash.
class Hash {
 public:
  Hash() = default;

  // Whether the password derives the stored key (compared in constant time).
  // A default-constructed Hash verifies nothing.
  bool Verify(std::string_view password, MemoryGate& gate) const;

  uint32_t Memory() const { return memory_; }
  uint32_t Passes() const { return passes_; }
  uint8_t Threads() const { return threads_; }
  size_t KeyLen() const { return key_.size(); }

 private:
  friend base::Result<Hash> ParseHash(std::string_view text);
  friend const Hash& DecoyHash();

  uint32_t memory_ = 0;
  uint32_t passes_ = 0;
  uint8_t threads_ = 0;
  std::vector<uint8_t> salt_;
  std::vector<uint8_t> key_;
};

// Reads a hash text. Errors, checked in this order:
//   not an argon2id hash (want "$argon2id$v=19$m=...,t=...,p=...$salt$hash"; make one with tovanel-engine -hash-password)
//   argon2 version "v=16": want v=19
//   argon2 parameters "m=1,t=x,p=2": expected integer
//   argon2 parameters "m=1,t=1,p=1" are out of range   (m 8192..1048576, t 1..20, p 1..255)
//   argon2 salt is invalid   (not base64, or under 8 bytes)
//   argon2 hash is invalid   (not base64, or under 16 bytes)
base::Result<Hash> ParseHash(std::string_view text);

// Verifies the password against a decoy hash with the parameters of new
// hashes, made from random bytes when first needed, and ignores the outcome:
// a login for an unknown user costs as long as one for a known user.
void VerifyNobody(std::string_view password, MemoryGate& gate);

// The decoy hash itself (no password is known for it).
const Hash& DecoyHash();

}  // namespace tovanel::auth
