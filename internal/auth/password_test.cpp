/*
 * Exercises password hashing and the memory gate through their public functions. Most derivations
 * use the cheap parameters, since one at the defaults takes 64 MiB and three passes. Parsing is
 * checked against a table of texts and exact messages, the hash format against the reference
 * Argon2 library in both directions, and the gate with real threads. Tests that derive make their
 * own gate, so the Arrivals and Peak they read count their own work alone.
 */
#include "internal/auth/password.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/gate.h"

namespace tovanel::auth {
namespace {

// Cheap parameters for checking logic; the real ones are exercised once.
constexpr Params kCheap{8192, 1, 1};

// The 97 characters are 31 up to and including the '$' before the salt, 22 of salt, a '$' and 43
// of key.
TEST(HashPassword, RealParametersGiveTheExactForm) {
  MemoryGate gate;
  auto h = HashPassword("correct horse", gate);
  ASSERT_TRUE(h.has_value()) << h.error().Message();
  EXPECT_EQ(h->size(), 97u);
  EXPECT_TRUE(h->starts_with("$argon2id$v=19$m=65536,t=3,p=2$")) << *h;
  EXPECT_EQ(h->find('='), h->find("=19"));  // no padding anywhere
  auto parsed = ParseHash(*h);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  EXPECT_EQ(parsed->Memory(), 65536u);
  EXPECT_EQ(parsed->Passes(), 3u);
  EXPECT_EQ(parsed->Threads(), 2);
  EXPECT_EQ(parsed->KeyLen(), 32u);
  EXPECT_TRUE(parsed->Verify("correct horse", gate));
  EXPECT_FALSE(parsed->Verify("correct horse ", gate));
}

// Hashing refuses an empty password, while checking one simply does not match. The two hashes of
// "pw" share password and parameters, so only the salts can make them differ.
TEST(HashPassword, EmptyPasswordAndFreshSalts) {
  MemoryGate gate;
  auto empty = HashPassword("", gate);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "password is empty");

  auto a = HashPasswordWith("pw", kCheap, gate);
  auto b = HashPasswordWith("pw", kCheap, gate);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=8192,t=1,p=1$")) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(ParseHash(*a)->Verify("pw", gate));
  EXPECT_TRUE(ParseHash(*b)->Verify("pw", gate));
  EXPECT_FALSE(ParseHash(*b)->Verify("pW", gate));
  EXPECT_FALSE(ParseHash(*b)->Verify("", gate));
}

TEST(ParseHash, Faults) {
  const std::string salt = "c29tZXNhbHRzb21lc2FsdA";                      // 16 bytes
  const std::string key = "a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U";  // 32 bytes
  // Joins the four variable pieces, so that a case can spoil one and keep the others valid.
  auto with = [&](std::string v, std::string params, std::string s, std::string k) {
    return "$argon2id$" + v + "$" + params + "$" + s + "$" + k;
  };
  const std::string notArgon =
      R"(not an argon2id hash (want "$argon2id$v=19$m=...,t=...,p=...$salt$hash"; make one with tovanel-engine -hash-password))";
  struct Case {
    std::string text, err;  // err "" = accepted
  };
  // Lengths sit on both sides of the limits: 11 salt characters decode to 8 bytes and pass, 10
  // decode to 7 and fail, and 20 key characters give 15, one short of 16. A lone "A" fails sooner,
  // as unpadded base64 cannot have a length of 1 modulo 4.
  const Case cases[] = {
      {with("v=19", "m=65536,t=3,p=2", salt, key), ""},
      {with("v=19", "m=8192,t=1,p=1", salt, key), ""},
      {with("v=19", "m=1048576,t=20,p=255", salt, key), ""},
      {with("v=19", "m=65536,t=3,p=2trailing", salt, key), ""},  // text after the last number is ignored
      {"", notArgon},
      {"argon2id$v=19$m=65536,t=3,p=2$" + salt + "$" + key, notArgon},
      {"$argon2i$v=19$m=65536,t=3,p=2$" + salt + "$" + key, notArgon},
      {with("v=19", "m=65536,t=3,p=2", salt, key) + "$", notArgon},
      {with("v=16", "m=65536,t=3,p=2", salt, key), R"(argon2 version "v=16": want v=19)"},
      {with("v=x", "m=65536,t=3,p=2", salt, key), R"(argon2 version "v=x": want v=19)"},
      {with("19", "m=65536,t=3,p=2", salt, key), R"(argon2 version "19": want v=19)"},
      {with("v=19", "m=8191,t=3,p=2", salt, key), R"(argon2 parameters "m=8191,t=3,p=2" are out of range)"},
      {with("v=19", "m=1048577,t=3,p=2", salt, key), R"(argon2 parameters "m=1048577,t=3,p=2" are out of range)"},
      {with("v=19", "m=65536,t=0,p=2", salt, key), R"(argon2 parameters "m=65536,t=0,p=2" are out of range)"},
      {with("v=19", "m=65536,t=21,p=2", salt, key), R"(argon2 parameters "m=65536,t=21,p=2" are out of range)"},
      {with("v=19", "m=65536,t=3,p=0", salt, key), R"(argon2 parameters "m=65536,t=3,p=0" are out of range)"},
      {with("v=19", "m=65536,t=3,p=256", salt, key),
       R"(argon2 parameters "m=65536,t=3,p=256": unsigned integer overflow on token 256)"},
      {with("v=19", "m=65536,t=x,p=2", salt, key), R"(argon2 parameters "m=65536,t=x,p=2": expected integer)"},
      {with("v=19", "m=65536,p=2", salt, key), R"(argon2 parameters "m=65536,p=2": input does not match format)"},
      {with("v=19", "m=65536,t=3", salt, key), R"(argon2 parameters "m=65536,t=3": unexpected EOF)"},
      {with("v=19", "m=99999999999999999999,t=3,p=2", salt, key),
       R"(argon2 parameters "m=99999999999999999999,t=3,p=2": unsigned integer overflow on token 99999999999999999999)"},
      {with("v=19", "m=65536,t=3,p=2", "c29tZXNhbHQ", key), ""},                       // 8 bytes
      {with("v=19", "m=65536,t=3,p=2", "AAAAAAAAAA", key), "argon2 salt is invalid"},  // 7 bytes
      {with("v=19", "m=65536,t=3,p=2", salt + "==", key), "argon2 salt is invalid"},   // padded
      {with("v=19", "m=65536,t=3,p=2", "c29tZX-hbHRzb21lc2FsdA", key), "argon2 salt is invalid"},
      {with("v=19", "m=65536,t=3,p=2", salt, "AAAAAAAAAAAAAAAAAAAA"), "argon2 hash is invalid"},  // 15 bytes
      {with("v=19", "m=65536,t=3,p=2", salt, key + "="), "argon2 hash is invalid"},
      {with("v=19", "m=65536,t=3,p=2", salt, "A"), "argon2 hash is invalid"},
  };
  for (const auto& c : cases) {
    auto h = ParseHash(c.text);
    if (c.err.empty()) {
      EXPECT_TRUE(h.has_value()) << c.text << ": " << h.error().Message();
    } else {
      // ASSERT ends the test here, because error() must not be called on a result that holds a
      // value.
      ASSERT_FALSE(h.has_value()) << c.text;
      EXPECT_EQ(h.error().Message(), c.err) << c.text;
    }
  }
}

// The 12-byte salt and 64-byte key differ from the lengths HashPassword writes, so they show that
// both lengths come from the text rather than from constants.
TEST(ParseHash, ReadsHashesOfTheReferenceLibraryWithLongKeys) {
  MemoryGate gate;
  const std::string pw = "long key";
  const std::string salt = "saltsaltsalt";
  // argon2_encodedlen includes the terminating NUL, which also ends the string_view that ParseHash
  // gets from encoded.data().
  std::vector<char> encoded(argon2_encodedlen(1, 8192, 1, salt.size(), 64, Argon2_id));
  ASSERT_EQ(argon2id_hash_encoded(1, 8192, 1, pw.data(), pw.size(), salt.data(), salt.size(), 64, encoded.data(),
                                  encoded.size()),
            ARGON2_OK);
  auto h = ParseHash(encoded.data());
  ASSERT_TRUE(h.has_value()) << h.error().Message();
  EXPECT_EQ(h->KeyLen(), 64u);
  EXPECT_TRUE(h->Verify(pw, gate));
  EXPECT_FALSE(h->Verify("long kez", gate));

  // And the reference library accepts ours.
  auto ours = HashPasswordWith("ours", kCheap, gate);
  ASSERT_TRUE(ours);
  // The 4 is the password's length; the library reads parameters and salt out of the text.
  EXPECT_EQ(argon2id_verify(ours->c_str(), "ours", 4), ARGON2_OK);
}

// Time is not measured: equal parameters and one arrival at the gate stand for equal cost.
TEST(VerifyNobody, CostsOneDerivationWithTheParametersOfNewHashes) {
  MemoryGate gate;
  const Hash& d = DecoyHash();
  EXPECT_EQ(d.Memory(), kDefaultParams.memory);
  EXPECT_EQ(d.Passes(), kDefaultParams.passes);
  EXPECT_EQ(d.Threads(), kDefaultParams.threads);
  EXPECT_EQ(d.KeyLen(), 32u);
  uint64_t before = gate.Arrivals();
  VerifyNobody("anything", gate);
  EXPECT_EQ(gate.Arrivals(), before + 1);
  EXPECT_FALSE(Hash().Verify("anything", gate));  // an empty hash verifies nothing
}

TEST(MemoryGate, BoundsWhatRunsAtOnceInArrivalOrder) {
  MemoryGate gate(100);
  std::promise<void> waiting;
  // set_value throws on a second call, so this callback suits exactly one waiting caller.
  gate.OnWait = [&] { waiting.set_value(); };
  gate.Acquire(60);
  // 60 + 40 equals the budget, which is still allowed.
  gate.Acquire(40);  // fits beside it
  EXPECT_EQ(gate.InUse(), 100u);
  std::atomic<bool> in{false};
  std::jthread t([&] {
    gate.Acquire(30);
    in = true;
    gate.Release(30);
  });
  // OnWait runs after the ticket is taken and the amount found too large, 100 + 30 against 100, so
  // the thread cannot be in before a release.
  waiting.get_future().wait();  // the third one waits for room
  EXPECT_FALSE(in);
  // This leaves 60 in use, and 60 + 30 is within 100, so the thread gets in.
  gate.Release(40);
  t.join();
  EXPECT_TRUE(in);
  EXPECT_EQ(gate.Peak(), 100u);
  gate.Release(60);
  gate.OnWait = nullptr;
  gate.Acquire(500);  // more than the budget runs alone
  EXPECT_EQ(gate.InUse(), 500u);
  gate.Release(500);
  EXPECT_EQ(gate.Arrivals(), 4u);  // every caller, the one that waited too
}

// The default budget of 262144 KiB has room for 32 derivations of 8192 KiB. The 48 threads
// together ask for 393216, so without the gate they could go past it.
TEST(MemoryGate, ConcurrentVerificationsStayWithinTheBudget) {
  MemoryGate gate;
  auto h = ParseHash(*HashPasswordWith("pw", kCheap, gate));
  ASSERT_TRUE(h);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 48; ++i) threads.emplace_back([&] { EXPECT_TRUE(h->Verify("pw", gate)); });
  // Destroying a jthread joins it, so every check has ended and Peak and InUse are final.
  threads.clear();
  EXPECT_LE(gate.Peak(), 4 * uint64_t{kDefaultParams.memory});
  EXPECT_EQ(gate.InUse(), 0u);
}

}  // namespace
}  // namespace tovanel::auth
