/*
 * Keeps one-time codes and phone sessions in one JSON document, and makes the policies a paired
 * phone is judged by. A code starts in NewFor or NewForDay, can be looked at with Peek, and is
 * turned into a session by Claim; Check then finds that session by its token's hash on later
 * requests. The public Store methods follow one order: take mu_, load(), read the clock once, test
 * the rules, and only then change data_ and write(). Codes and sessions that end stay in the maps
 * and are told apart by their times, through CodeWaiting and Connected.
 */
#include "internal/pairing/pairing.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/auth/random.h"
#include "internal/base/hex_internal.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/handoff/handoff.h"
#include "internal/policy/policy.h"

namespace tovanel::pairing {

// The JSON library finds these by argument-dependent lookup, so they must sit in the namespace of
// the types. The keys come from each type's Fields().
void to_json(base::Json& j, const RoleInfo& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RoleInfo& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Code& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Code& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Session& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Session& v) { base::FromJSON(j, v); }

namespace {

constexpr auto kClaimWindow = std::chrono::minutes(15);
constexpr auto kShortestAccess = std::chrono::minutes(5);
constexpr auto kSeenWrite = std::chrono::minutes(1);
// The refusal in newCode spells this number out in its text, so the two change together.
constexpr size_t kMaxWaiting = 20;
constexpr int kDaysAhead = 14;
constexpr size_t kCodeBytes = 16;    // 22 characters
constexpr size_t kSessionBytes = 9;  // 12 characters
constexpr size_t kMinToken = 32;
constexpr size_t kMaxToken = 128;
// Counted in characters, not bytes: thirty times "É" fits, though it takes 60 bytes in UTF-8.
constexpr size_t kMaxNameRunes = 30;

// Two hex digits a byte, high half first, so byte 0xA5 becomes "a5" and the whole hash 64
// characters. Claim and Check must both use this form, since sessions are matched by comparing the
// text.
std::string TokenHash(std::string_view token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> sum{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), sum.data());
  std::string out;
  for (unsigned char b : sum) {
    out.push_back(base::kLowerHex[b >> 4]);
    out.push_back(base::kLowerHex[b & 15]);
  }
  return out;
}

// Runs of white space as one blank, none at the ends, n characters at most.
std::string PhoneName(std::string_view s, size_t n) {
  std::string out;
  size_t runes = 0;
  bool blank = false;
  for (size_t at = 0; at < s.size();) {
    base::Rune r = base::DecodeRune(s.substr(at));
    if (base::IsSpace(r.r)) {
      // A blank is only noted here and written once a word follows, which drops blanks at the end
      // and joins a run into one. With nothing written yet it isn't even noted, which drops those
      // at the start.
      blank = !out.empty();
    } else {
      if (blank) {
        if (runes == n) break;
        out.push_back(' ');
        ++runes;
        blank = false;
      }
      // Tested again because the blank above may have taken the last place: after 29 characters
      // and a blank, the next word has no room, and the blank is taken off below.
      if (runes == n) break;
      out.append(s.substr(at, r.len));
      ++runes;
    }
    at += r.len;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();  // a cut right after a word
  return out;
}

bool KnownRole(std::string_view role) {
  for (const RoleInfo& r : Roles()) {
    if (r.ID == role) return true;
  }
  return false;
}

// The end is exclusive: at exactly Expires the session is over.
bool Connected(const Session& s, base::Time at) { return s.Revoked.IsZero() && at.Before(s.Expires); }

// From plays no part here. A code for a coming Saturday counts as waiting from the moment it is
// made, so it is listed, linked and counted towards the limit, while peek still refuses it until
// its day.
bool CodeWaiting(const Code& c, base::Time at) { return c.Used.IsZero() && c.Revoked.IsZero() && at.Before(c.Expires); }

// Midnight in the zone t carries, so callers pass Local() times to get the day as the venue's
// clock has it.
base::Time StartOfDay(base::Time t) {
  const base::CivilTime c = t.Civil();
  return base::Time::Date(c.year, c.month, c.day, 0, 0, 0, 0, t.GetZone());
}

// Grants changes only. What a role may read comes from the role it extends.
policy::RuleSpec SetRule(std::vector<std::string> paths) {
  policy::RuleSpec r;
  r.Allow = {"set"};
  for (std::string& p : paths) r.Paths.push_back(std::move(p));
  return r;
}

std::shared_ptr<const policy::Policy> CompilePhoneRoles(const std::map<std::string, policy::RoleSpec>& roles) {
  auto pol = policy::Compile(roles, {});
  // The roles are this file's own: a fault is a fault of the build.
  if (!pol) throw std::logic_error("the phone policy: " + pol.error().Message());
  return *pol;
}

// The send names of the buses and matrices among the paths ("3", "MX2").
std::vector<std::string> SendNames(std::span<const std::string> mixes) {
  std::vector<std::string> out;
  for (const std::string& m : mixes) {
    std::string_view p = m;
    std::string_view prefix;
    if (p.starts_with("/bus/")) prefix = "";
    else if (p.starts_with("/mtx/")) prefix = "MX";
    else continue;
    // Both prefixes are five characters long, so one offset serves for either.
    std::string_view n = p.substr(5);
    // Only a plain number from 1 to 999 passes: "/bus/03" and "/bus/1234" are dropped. The name
    // ends up inside a path pattern in MixRoles::For, where a "*" let through would open the sends
    // to every mix.
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string_view::npos || n[0] == '0') continue;
    out.push_back(std::string(prefix) + std::string(n));
  }
  // Sorted and without doubles, so {"/mtx/2", "/bus/3"} and {"/bus/3", "/mtx/2"} give the same
  // list and so the same key in MixRoles::For.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// KnownRole reads this list, so a role added here is accepted by NewFor and NewForDay at once.
std::vector<RoleInfo> Roles() {
  return {
      {.ID = "readonly", .Label = "Read-only", .Can = "Watch the meters and the show"},
      {.ID = "band", .Label = "Band member", .Can = "Their own monitor mix: what's in it and how loud"},
      {.ID = "volunteer", .Label = "Volunteer", .Can = "Cues, levels and mutes"},
      {.ID = "operator", .Label = "Operator", .Can = "Mixing and setup, but not settings or logins"},
  };
}

std::shared_ptr<const policy::Policy> PhonePolicy() {
  // A static local is set up once even when several threads arrive together; later calls share the
  // same policy.
  static const std::shared_ptr<const policy::Policy> pol = [] {
    std::map<std::string, policy::RoleSpec> roles;
    std::vector<std::string> paths;
    // Six kinds of strip with a fader and a mute each give twelve patterns; the mute groups below
    // have only their mute.
    for (const char* strip : {"main", "ch", "aux", "bus", "mtx", "dca"}) {
      paths.push_back(fmt::format("/{}/*/fdr", strip));
      paths.push_back(fmt::format("/{}/*/mute", strip));
    }
    paths.push_back("/mgrp/*/mute");
    roles["phone-volunteer"] = {.Extends = "observer", .Macros = "run", .Rules = {SetRule(std::move(paths))}};
    // No rule of its own, so it changes nothing. MixRoles::For falls back to it when no mix is
    // given.
    roles["phone-band"] = {.Extends = "observer"};
    return CompilePhoneRoles(roles);
  }();
  return pol;
}

std::shared_ptr<const policy::Role> MixRoles::For(std::span<const std::string> mixes) {
  const std::vector<std::string> sends = SendNames(mixes);
  if (sends.empty()) return PhonePolicy()->Role("phone-band");
  std::string key;
  // The blank after each name keeps sets apart: "1" and "2" give "1 2 ", while "12" gives "12 ".
  for (const std::string& s : sends) key += s + " ";
  base::MutexLock lock(mu_);
  // A new key starts with an empty pointer, which is what marks the role as still to be made.
  // Should compiling throw, the slot stays empty and the next call tries again.
  auto& slot = byMixes_[key];
  if (!slot) {
    std::vector<std::string> paths;
    // The wildcards stand for the strip's kind, its number and the setting of the send: for "3"
    // the pattern covers "/ch/7/send/3/lvl" but not "/ch/7/send/4/lvl".
    for (const std::string& s : sends) paths.push_back("/*/*/send/" + s + "/*");
    std::map<std::string, policy::RoleSpec> roles;
    roles["phone-mix"] = {.Extends = "observer", .Rules = {SetRule(std::move(paths))}};
    slot = CompilePhoneRoles(roles)->Role("phone-mix");
  }
  return slot;
}

// The night's one rule, as every handoff link has it.
base::Time EndOfNight(base::Time t) { return handoff::EndOfNight(t.Local()); }

base::Time Store::now() { return base::ClockOr(clock).Now(); }

base::Error Store::load() {
  // Saving over a damaged file would sign every phone out mid-show.
  return base::LoadStore(File, read_, seen_, data_, [&](const std::string& bytes, Doc& doc) {
    base::Error err = base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) {
      base::ReadField(j, "codes", doc.Codes);
      base::ReadField(j, "sessions", doc.Sessions);
    });
    // The path goes in front of the message for whoever must repair the file; the first error
    // stays on as the cause.
    return err ? base::WrapMessage(File + ": " + err.Message(), err) : err;
  });
}

base::Error Store::write() {
  base::Json doc = base::Json::object();
  doc["codes"] = base::Json::object();
  for (const auto& [code, c] : data_.Codes) doc["codes"][code] = c;
  doc["sessions"] = base::Json::object();
  for (const auto& [id, s] : data_.Sessions) doc["sessions"][id] = s;
  auto text = base::MarshalJSONIndent(doc, "  ");
  if (!text) return text.error();
  // Waiting codes sign a phone in: readable by the engine's user alone.
  return base::WriteStoreFile(File, *text, 0600, seen_);
}

size_t Store::waiting(base::Time at) const {
  return static_cast<size_t>(std::count_if(data_.Codes.begin(), data_.Codes.end(),
                                           [&](const auto& e) { return CodeWaiting(e.second, at); }));
}

base::Result<Code> Store::peek(std::string_view code, base::Time at) {
  auto it = data_.Codes.find(std::string(code));
  if (it == data_.Codes.end()) return std::unexpected(ErrEnded);
  const Code& c = it->second;
  // Used is tested before the expiry, so a code that was claimed says so even after its window has
  // closed.
  if (!c.Used.IsZero()) return std::unexpected(ErrUsed);
  // Unknown, revoked and expired codes get the same answer. At exactly Expires the code has ended.
  if (!c.Revoked.IsZero() || !at.Before(c.Expires)) return std::unexpected(ErrEnded);
  if (!c.From.IsZero() && at.Before(c.From)) {
    // The text names the day, so this error isn't equal to ErrNotYet; callers find the cause with
    // base::Is.
    return std::unexpected(base::WrapMessage(
        "this code works on " + c.From.Local().Format("Monday, January 2") + ": open it again then", ErrNotYet));
  }
  return c;
}

base::Result<Code> Store::newCode(Code c, base::Time at) {
  // Codes made for a coming day hold a place until that day is over; the 15-minute ones free
  // theirs by expiring.
  if (waiting(at) >= kMaxWaiting) {
    return std::unexpected(base::NewError("20 codes are waiting to be scanned: cancel some first"));
  }
  auto random = auth::RandomText(kCodeBytes);
  if (!random) return std::unexpected(random.error());
  // The prefix is part of the code from here on: it is in the map key, in the path Links gives,
  // and in what Peek and Claim expect back.
  c.Code = (CodePrefix ? CodePrefix() : std::string()) + *random;
  c.Created = at;
  data_.Codes[c.Code] = c;
  if (base::Error err = write()) return std::unexpected(err);
  return c;
}

base::Result<Session> Store::Check(std::string_view token, std::string_view addr) {
  base::MutexLock lock(mu_);
  // Returned as it is and not as ErrGone, so a file that can't be read doesn't tell a phone it was
  // disconnected.
  if (base::Error err = load()) return std::unexpected(err);
  const base::Time t = now();
  const std::string hash = TokenHash(token);
  for (auto& [_, s] : data_.Sessions) {
    // A revoked or expired session is passed over, so its token ends in ErrGone like one never
    // seen.
    if (s.Hash != hash || !Connected(s, t)) continue;
    const bool due = t.Sub(s.LastSeen) >= kSeenWrite || s.Addr != addr;
    s.LastSeen = t;
    s.Addr = std::string(addr);
    if (due) (void)write();  // a sighting: the next write takes it along
    return s;
  }
  return std::unexpected(ErrGone);
}

base::Result<Code> Store::Peek(std::string_view code) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return peek(code, now());
}

base::Result<Session> Store::Claim(std::string_view code, std::string_view token, std::string_view addr) {
  // Declared before the lock so that it is destroyed after it, C++ destroying locals in reverse
  // order. Changed can then call Links or any other method of the store without waiting on its own
  // lock.
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  const base::Time t = now();
  auto c = peek(code, t);
  if (!c) return std::unexpected(c.error());
  if (token.size() < kMinToken || token.size() > kMaxToken) {
    return std::unexpected(base::NewError("that isn't a session token"));
  }
  const std::string hash = TokenHash(token);
  // Ended sessions are compared too, so a phone needs a new token to pair again. Check finds a
  // session by hash alone, and one hash must never lead to two.
  for (const auto& [_, s] : data_.Sessions) {
    if (s.Hash == hash) return std::unexpected(base::NewError("that session token is taken"));
  }
  auto id = auth::RandomText(kSessionBytes);
  if (!id) return std::unexpected(id.error());
  // A code made for a day has no Until, so its night is counted from the claim: claimed Saturday
  // at 23:00, the session lasts until Sunday 04:00.
  Session s{.ID = *id,
            .Hash = hash,
            .Role = c->Role,
            .For = c->For,
            .Created = t,
            .Expires = c->Until.IsZero() ? EndOfNight(t) : c->Until,
            .LastSeen = t,
            .Addr = std::string(addr)};
  // Every refusal lies above this line, so a failed check leaves the code free to be used. The
  // mark and the session go out in one write, so the file doesn't get one without the other.
  data_.Codes[c->Code].Used = t;
  data_.Sessions[s.ID] = s;
  if (base::Error err = write()) return std::unexpected(err);
  return s;
}

base::Result<Session> Store::SetName(std::string_view id, std::string_view name) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  auto it = data_.Sessions.find(std::string(id));
  if (it == data_.Sessions.end() || !Connected(it->second, now())) return std::unexpected(ErrGone);
  std::string cut = PhoneName(name, kMaxNameRunes);
  // Reached by an empty name or one of white space only; a name that is too long is cut, not
  // refused.
  if (cut.empty()) return std::unexpected(base::NewError("give a name: it goes in the undo history"));
  it->second.Name = std::move(cut);
  if (base::Error err = write()) return std::unexpected(err);
  return it->second;
}

base::Result<Code> Store::NewFor(std::string_view role, base::Time until, std::string_view by,
                                 std::string_view for_name) {
  if (!KnownRole(role)) return std::unexpected(base::Errorf("no such role: {}", base::Quote(role)));
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  const base::Time t = now();
  // Filled in before the length is tested. EndOfNight gives at least an hour, so only a time
  // chosen by the caller can fail below, one in the past included.
  if (until.IsZero()) until = EndOfNight(t);
  if (until.Sub(t) < kShortestAccess) {
    return std::unexpected(base::NewError("a phone connects for at least a few minutes"));
  }
  return newCode({.Role = std::string(role),
                  .Until = until,
                  .Expires = t.Add(kClaimWindow),
                  .For = std::string(for_name),
                  .By = std::string(by)},
                 t);
}

base::Result<Code> Store::NewForDay(std::string_view role, base::Time day, std::string_view by,
                                    std::string_view for_name) {
  if (!KnownRole(role)) return std::unexpected(base::Errorf("no such role: {}", base::Quote(role)));
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  const base::Time t = now();
  // The hour of the day passed in is dropped: Saturday 15:00 opens at Saturday 00:00.
  const base::Time start = StartOfDay(day.Local());
  const base::Time today = StartOfDay(t.Local());
  if (start.Before(today)) return std::unexpected(base::NewError("that day has passed: choose today or a day to come"));
  // Today and the fourteenth day from it are accepted, the fifteenth is refused.
  if (start.After(today.AddDate(0, 0, kDaysAhead))) {
    return std::unexpected(base::NewError("a code can be made up to two weeks ahead"));
  }
  // Scanned any time that day; the phone's access then ends with the night.
  return newCode({.Role = std::string(role),
                  .Expires = start.AddDate(0, 0, 1),
                  .From = start,
                  .For = std::string(for_name),
                  .By = std::string(by)},
                 t);
}

std::pair<bool, base::Error> Store::Revoke(std::string_view id) {
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {false, err};
  const base::Time t = now();
  // Sessions are looked up first, then codes. Something already ended counts as not found: the
  // answer is false without an error, and nothing is written.
  if (auto s = data_.Sessions.find(std::string(id)); s != data_.Sessions.end() && Connected(s->second, t)) {
    s->second.Revoked = t;
    // The first value says that something was found, not that it was saved; callers need the error
    // as well.
    return {true, write()};
  }
  if (auto c = data_.Codes.find(std::string(id)); c != data_.Codes.end() && CodeWaiting(c->second, t)) {
    c->second.Revoked = t;
    return {true, write()};
  }
  return {false, base::Error{}};
}

std::pair<std::vector<std::string>, base::Error> Store::RevokeAll() {
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {{}, err};
  const base::Time t = now();
  std::vector<std::string> ended;
  for (auto& [id, s] : data_.Sessions) {
    if (!Connected(s, t)) continue;
    s.Revoked = t;
    ended.push_back(id);
  }
  // Codes are taken back along with the sessions, or a phone could scan its way back in. They
  // aren't in the returned list, which holds session ids only.
  for (auto& [_, c] : data_.Codes) {
    if (CodeWaiting(c, t)) c.Revoked = t;
  }
  return {ended, write()};  // the map's order is the ids' order
}

Waiting Store::Active() {
  base::MutexLock lock(mu_);
  // An unreadable file gives the same empty lists as a store with nothing in it, as the return
  // type has no place for an error.
  if (load()) return {};
  const base::Time t = now();
  Waiting out;
  for (const auto& [_, c] : data_.Codes) {
    if (CodeWaiting(c, t)) out.Codes.push_back(c);
  }
  for (const auto& [_, s] : data_.Sessions) {
    if (Connected(s, t)) out.Sessions.push_back(s);
  }
  // Entries made at the same moment keep the map's order, so the list doesn't shuffle between
  // calls.
  std::stable_sort(out.Codes.begin(), out.Codes.end(), [](const Code& a, const Code& b) { return b.Created.Before(a.Created); });
  std::stable_sort(out.Sessions.begin(), out.Sessions.end(),
                   [](const Session& a, const Session& b) { return b.Created.Before(a.Created); });
  return out;
}

std::vector<cloud::Link> Store::Links() {
  base::MutexLock lock(mu_);
  if (load()) return {};
  const base::Time t = now();
  std::vector<cloud::Link> out;
  for (const auto& [code, c] : data_.Codes) {
    // A code for a coming day is linked before it opens, so the phone that scans it early can be
    // told which day to come back.
    if (CodeWaiting(c, t)) out.push_back({.Path = "/p/" + code, .Expires = c.Expires});
  }
  return out;
}

}  // namespace tovanel::pairing
