/*
 * Keeps phone numbers and mix links in memory and in one JSON file, and makes the tokens of new
 * links. A public method takes mu_, calls load() to pick up a file replaced on disk, works on
 * data_ and, where it changed something, ends in write(), which saves the whole document. Renew
 * takes no lock itself: it calls Revoke and Link one after the other. Expired links stay in data_
 * until a write drops them, so Lookup, Valid and live() compare Expires with the clock themselves.
 * Link and Revoke also see to it that the Changed hook runs once mu_ is free.
 */
#include "internal/stage/people_store.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/library/entry.h"

namespace tovanel::stage {

// The JSON library finds this pair by argument-dependent lookup when a MixLink is assigned to or
// read from a Json value, so both must stay in MixLink's namespace.
void to_json(base::Json& j, const MixLink& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, MixLink& v) { base::FromJSON(j, v); }

namespace {

constexpr auto kLinkLife = std::chrono::hours(12);
constexpr auto kSeenEvery = std::chrono::seconds(60);
constexpr size_t kMaxHolderBytes = 40;

// The inner key of Phones: NORA and nora both become "nora", so a lookup is a plain find. Reading
// and writing must both go through it.
std::string PlayerKey(std::string_view player) { return base::ToLowerUnicode(player); }

// 16 random bytes as URL-safe base64 without padding: 22 characters.
base::Result<std::string> RandomToken() {
  std::array<unsigned char, 16> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    return std::unexpected(base::NewError("the system's random source failed"));
  }
  // Sixteen bytes make six groups of three, the last one short, so 4 * 6 = 24 characters, and one
  // more byte for the NUL that EVP_EncodeBlock appends.
  std::array<unsigned char, 4 * ((raw.size() + 2) / 3) + 1> text{};
  const int n = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(raw.size()));
  std::string out(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // + and / have meanings of their own in a URL; - and _ take their places in the URL-safe
  // alphabet.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

}  // namespace

base::Time People::now() { return base::ClockOr(clock).Now().UTC(); }

base::Error People::load() {
  return base::LoadStore(File, read_, seen_, data_, [](const std::string& bytes, Doc& doc) {
    return base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) {
      base::ReadField(j, "phones", doc.Phones);
      base::ReadField(j, "links", doc.Links);
    });
  });
}

base::Error People::write() {
  const base::Time t = now();
  // Strictly before now: a link whose Expires equals t survives this write, though live(), Lookup
  // and Valid already refuse it.
  std::erase_if(data_.Links, [&](const auto& l) { return l.second.Expires < t; });
  base::Json doc = base::Json::object();
  // Set up as an object first, so that an empty map is written as {} and not as null; the same
  // goes for links below.
  doc["phones"] = base::Json::object();
  for (const auto& [band, players] : data_.Phones) doc["phones"][band] = players;
  doc["links"] = base::Json::object();
  for (const auto& [token, link] : data_.Links) doc["links"][token] = link;
  auto text = base::MarshalJSONIndent(doc, "  ");
  if (!text) return text.error();
  // Phone numbers and live tokens: readable by the engine's user alone.
  return WriteStoreFile(File, *text, 0600, seen_);
}

// Scans the links, since they are keyed by token and not by player. The pointer leads into
// data_.Links: use it under the lock, and not after its entry is erased.
const MixLink* People::live(std::string_view band_file, std::string_view player, base::Time at) const {
  for (const auto& [_, l] : data_.Links) {
    if (l.Band == band_file && base::EqualFoldUnicode(l.Player, player) && at < l.Expires) return &l;
  }
  return nullptr;
}

std::string People::Phone(std::string_view band, std::string_view player) {
  base::MutexLock lock(mu_);
  if (load()) return "";
  auto b = data_.Phones.find(library::Slug(band));
  if (b == data_.Phones.end()) return "";
  auto p = b->second.find(PlayerKey(player));
  return p == b->second.end() ? "" : p->second;
}

base::Error People::SetPhone(std::string_view band, std::string_view player, std::string_view number) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  // Creates the band's map when it is missing, also when the number is only being removed, so an
  // empty map can remain in the file.
  auto& numbers = data_.Phones[library::Slug(band)];
  if (number.empty()) {
    numbers.erase(PlayerKey(player));
  } else {
    numbers[PlayerKey(player)] = std::string(number);
  }
  return write();
}

base::Error People::Rename(std::string_view band, std::string_view band_file, std::string_view from,
                           std::string_view to) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  if (auto b = data_.Phones.find(library::Slug(band)); b != data_.Phones.end()) {
    if (auto p = b->second.find(PlayerKey(from)); p != b->second.end()) {
      // Taken out and erased before it is stored again: when the names differ only in case both
      // have the same key, and erasing last would lose the number. A number already under the new
      // name is replaced.
      std::string number = std::move(p->second);
      b->second.erase(p);
      b->second[PlayerKey(to)] = std::move(number);
    }
  }
  // Only the player changes; the token, which is the map key, stays, so a link already handed out
  // goes on working after the rename.
  for (auto& [_, l] : data_.Links) {
    if (l.Band == band_file && base::EqualFoldUnicode(l.Player, from)) l.Player = std::string(to);
  }
  return write();
}

std::pair<MixLink, base::Error> People::Link(std::string_view band_file, std::string_view player) {
  // Declared before the lock and so destroyed after it: the hook finds mu_ free and may call the
  // store.
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (auto err = load()) return {MixLink{}, err};
  const base::Time t = now();
  if (const MixLink* l = live(band_file, player, t)) {
    if (!Routed || Routed(l->Token)) return {*l, base::Error{}};
    // Made before the rig's id changed (a cloud registration): the relay
    // no longer hands it here, so the person gets one that opens.
    const std::string old = l->Token;
    // l points into this entry and must not be used from here on. The write at the end saves the
    // removal together with the new link.
    data_.Links.erase(old);
  }
  auto random = RandomToken();
  if (!random) return {MixLink{}, random.error()};
  MixLink l{.Token = (TokenPrefix ? TokenPrefix() : std::string()) + *random,
            .Band = std::string(band_file),
            .Player = std::string(player),
            .Created = t,
            .Expires = t.Add(kLinkLife)};
  data_.Links[l.Token] = l;
  return {l, write()};
}

std::pair<MixLink, base::Error> People::Renew(std::string_view band_file, std::string_view player) {
  if (auto err = Revoke(band_file, player)) return {MixLink{}, err};
  return Link(band_file, player);
}

void People::Texted(std::string_view token) {
  base::MutexLock lock(mu_);
  if (load()) return;
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end()) return;
  it->second.LastText = now().Truncate(std::chrono::seconds(1));
  (void)write();  // the next write takes it along
}

void People::Seen(std::string_view token) {
  base::MutexLock lock(mu_);
  if (load()) return;
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end()) return;
  const base::Time t = now().Truncate(std::chrono::seconds(1));
  MixLink& l = it->second;
  // Measured from the last recorded visit, not the last one made: after a record at 0 s, a visit
  // at 30 s is skipped and leaves LastSeen alone, and one at 61 s is written.
  if (!l.LastSeen.IsZero() && t.Sub(l.LastSeen) < kSeenEvery) return;
  if (l.Opened.IsZero()) l.Opened = t;
  l.LastSeen = t;
  (void)write();  // the next write takes it along
}

base::Error People::SetHolder(std::string_view token, std::string_view holder) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end()) return ErrLinkExpired;
  // A character split by the cut is written as U+FFFD.
  it->second.Holder = std::string(base::TrimSpaceUnicode(holder).substr(0, kMaxHolderBytes));
  return write();
}

base::Result<MixLink> People::Lookup(std::string_view token) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  auto it = data_.Links.find(std::string(token));
  if (it == data_.Links.end() || !now().Before(it->second.Expires)) return std::unexpected(ErrLinkExpired);
  return it->second;
}

// Returns copies, so the caller may use them after the lock is released.
std::vector<MixLink> People::Valid() {
  base::MutexLock lock(mu_);
  if (load()) return {};
  const base::Time t = now();
  std::vector<MixLink> out;
  for (const auto& [_, l] : data_.Links) {
    if (t.Before(l.Expires)) out.push_back(l);
  }
  return out;
}

// Unlike Link, this neither makes a link nor asks Routed, so it can return one that Link would
// replace.
std::pair<MixLink, bool> People::Active(std::string_view band_file, std::string_view player) {
  base::MutexLock lock(mu_);
  if (load()) return {MixLink{}, false};
  if (const MixLink* l = live(band_file, player, now())) return {*l, true};
  return {MixLink{}, false};
}

base::Error People::Revoke(std::string_view band_file, std::string_view player) {
  const base::AfterUnlock told(Changed);
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  std::erase_if(data_.Links, [&](const auto& e) {
    return e.second.Band == band_file && (player.empty() || base::EqualFoldUnicode(e.second.Player, player));
  });
  return write();
}

}  // namespace tovanel::stage
