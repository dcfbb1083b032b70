/*
 * Answers questions about one link from its own record: how far a fader may move at a tap, which
 * paths a grant touches, and whether a PIN or a date still lets the link in. The queries are
 * const, and the caller passes in the present level or time. HashPIN and CheckPIN are a pair that
 * must agree on one stored form: salt in hex, a colon, then the hash in hex. EndOfNight stands
 * apart from the records and turns a moment into the end of its night.
 */
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/auth/random.h"
#include "internal/base/hex_internal.h"
#include "internal/base/record_json.h"
#include "internal/handoff/handoff.h"

namespace tovanel::handoff {

// nlohmann/json finds these pairs by argument-dependent lookup, so they have to stay in the
// namespace of their types.
void to_json(base::Json& j, const Level& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Level& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Mute& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Mute& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const GroupGrant& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GroupGrant& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Grant& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Grant& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Link& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Link& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Notice& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Notice& v) { base::FromJSON(j, v); }

namespace {

constexpr double kLinkWindowDB = 6;
constexpr double kLimitSlackDB = 0.05;
constexpr size_t kPINSaltBytes = 16;

std::string LinkHex(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(base::kLowerHex[p[i] >> 4]);
    out.push_back(base::kLowerHex[p[i] & 15]);
  }
  return out;
}

// The salt goes in as its hex text, not as raw bytes. HashPIN and CheckPIN both pass that text,
// and changing one side alone would make stored PINs fail.
std::string SaltedPINHash(std::string_view salt, std::string_view pin) {
  std::string in;
  in.reserve(salt.size() + pin.size());
  in.append(salt).append(pin);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> sum{};
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sum.data());
  return LinkHex(sum.data(), sum.size());
}

}  // namespace

base::Result<double> Level::Next(double present, int dir) const {
  const double step = Step > 0 ? Step : 1;
  double next;
  if (dir > 0) {
    // Tested before the limits, because an off fader lies far below the window and would otherwise
    // come back at Min() instead of the chosen level.
    if (Off(present)) return std::round(Base * 10) / 10;
    if (present >= Max() - kLimitSlackDB) return std::unexpected(ErrAsFarAsItGoes);
    // The clamp also lifts a level from below the window: Base -10 and step 2 take -20 to -18,
    // then to Min() at -16.
    next = std::clamp(present + step, Min(), Max());
  } else {
    if (present <= Min() + kLimitSlackDB) return std::unexpected(ErrAsFarAsItGoes);
    next = std::max(present - step, Min());
  }
  // Rounded last, so 0.33 plus a step of 0.25 gives 0.58 and returns 0.6.
  return std::round(next * 10) / 10;
}

bool Level::Off(double present) { return present <= kLevelOff + kLimitSlackDB; }

bool Grant::Empty() const { return *this == Grant{}; }

// Membership alone is not enough: at least two Balance entries must have a granted level. The path
// asked about need not be one of those.
bool Grant::InBalance(std::string_view path) const {
  if (std::find(Balance.begin(), Balance.end(), path) == Balance.end()) return false;
  int granted = 0;
  for (const std::string& b : Balance) {
    if (std::any_of(Levels.begin(), Levels.end(), [&](const Level& l) { return l.Path == b; })) ++granted;
  }
  return granted >= 2;
}

bool Grant::Part(std::string_view path) const { return std::find(Parts.begin(), Parts.end(), path) != Parts.end(); }

std::vector<std::string> Grant::Paths() const {
  std::vector<std::string> out;
  auto add = [&](const std::string& p) {
    if (!p.empty()) out.push_back(p);
  };
  for (const Level& l : Levels) add(l.Path);
  for (const Mute& m : Mutes) add(m.Path);
  add(Feedback);
  for (const GroupGrant& g : Groups) {
    for (const Level& l : g.Levels) add(l.Path);
    for (const Level& l : g.Members) add(l.Path);
  }
  for (const std::string& m : Mics) add(m);
  // unique drops equal neighbours only, so the sort has to come first; a fader that is both a
  // level and Feedback is then listed once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string Link::Actor() const {
  if (Kind == "room") return Room + " page";
  if (Kind == "mix") return Name + " (mixing)";
  if (Kind == "cues" || Kind == "stage") return Name + " (stage manager)";
  if (Kind == "usher") return Name + " (usher)";
  if (Kind == "helper") return Name + " (helper)";
  if (Kind == "stream") return Name + " (livestream)";
  return Name + " (volunteer)";
}

bool Link::CheckPIN(std::string_view typed) const {
  // A link without a PIN accepts whatever is typed, while a stored value without a colon accepts
  // nothing.
  if (PIN.empty()) return true;
  const size_t colon = PIN.find(':');
  if (colon == std::string::npos) return false;
  const std::string want = PIN.substr(colon + 1);
  const std::string got = SaltedPINHash(std::string_view(PIN).substr(0, colon), typed);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // buffers.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), got.size()) == 0;
}

bool Link::Retired() const { return Kind == "mix" && Grant.Mix.empty(); }

// The end is exclusive: a link is no longer valid at the exact moment in Expires. A zero time
// means not set.
bool Link::Valid(base::Time now) const { return Revoked.IsZero() && (Expires.IsZero() || Expires.After(now)); }

namespace {

constexpr auto kLongestNight = std::chrono::hours(12);
constexpr auto kNightsLastHour = std::chrono::hours(1);

// The next 04:00 in now's zone, no later than 12 hours after now.
base::Time nextFour(base::Time now) {
  const base::CivilTime c = now.Civil();
  const base::Zone zone = now.GetZone();
  base::Time four = base::Time::Date(c.year, c.month, c.day, 4, 0, 0, 0, zone);
  // At 04:00 sharp this already picks the next day. Day 29 of a 28-day February is carried by Date
  // into 1 March.
  if (!now.Before(four)) four = base::Time::Date(c.year, c.month, c.day + 1, 4, 0, 0, 0, zone);
  const base::Time cap = now.Add(kLongestNight);
  return four.Before(cap) ? four : cap;
}

}  // namespace

base::Time EndOfNight(base::Time now) {
  const base::Time end = nextFour(now);
  if (end.Sub(now) >= kNightsLastHour) return end;
  // Made in the night's last hour, "tonight" means the night to come: a
  // link or code handed out on the way out of a late show must outlast the
  // minutes left, and the one making it has nothing else to choose from.
  const base::Time later = nextFour(now.Add(kNightsLastHour));
  // nextFour caps from the shifted time, which could reach 13 hours from now. At 03:52 it is asked
  // from 04:52 and answers 16:52, and this cap brings that back to 15:52.
  const base::Time cap = now.Add(kLongestNight);
  return later.After(cap) ? cap : later;
}

base::Result<std::string> HashPIN(std::string_view pin) {
  std::array<uint8_t, kPINSaltBytes> salt{};
  // A failed random read is returned to the caller, so no hash is ever made from the zero-filled
  // salt.
  if (base::Error err = auth::RandomBytes(salt)) return std::unexpected(err);
  const std::string salt_hex = LinkHex(salt.data(), salt.size());
  return salt_hex + ":" + SaltedPINHash(salt_hex, pin);
}

}  // namespace tovanel::handoff
