/*
 * Keeps contact cards in a map read once from a JSON file and written back whole after each
 * change. The public operations on single cards and on the list take mu_, call load(), and then
 * find cards by key(), so spelling differences meet in one entry. Changes are made on a copy from
 * cardFor(), put into cards_ and passed to save(). SetAt adds a version check around Get and Set
 * under the separate saves_ lock. Photos are files of their own; a card holds only the file's
 * name, so the order of writing and removing them matters.
 */
#include "internal/serviceplan/contacts.h"

#include <openssl/sha.h>
#include <re2/re2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/base/record_json.h"
#include "internal/base/sniff.h"
#include "internal/base/text.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/texting/texting.h"

namespace tovanel::serviceplan {
namespace {

constexpr int kMostContactName = 60;
constexpr const char* kGiveAName = "give a name";

const re2::RE2& emailPattern() {
  static const re2::RE2 kEmail(R"(^[^@\s]{1,64}@[^@\s]+\.[^@\s]{2,}$)");
  return kEmail;
}

// The file extension of a picture type the cards keep; "" for any other.
std::string_view photoExtension(std::string_view type) {
  if (type == "image/jpeg") return ".jpg";
  if (type == "image/png") return ".png";
  if (type == "image/webp") return ".webp";
  return "";
}

// 16 hexadecimal digits from the person and the bytes, so that the same
// photo of the same person always gets the same name and a new one a new
// name.
std::string photoFileName(std::string_view key, std::string_view bytes, std::string_view ext) {
  // The line feed marks where the key ends. Without it the key "ann" with bytes "xy" and the key
  // "annx" with bytes "y" would give the same digest input. A key made from a checked name has no
  // line feed in it.
  std::string data;
  data.reserve(key.size() + 1 + bytes.size());
  data.append(key).append(1, '\n').append(bytes);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string name;
  // The first 8 of the digest's 32 bytes, two digits each, make the 16 digits; {:02x} keeps the
  // leading zero, so the length is fixed.
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
  name += ext;
  return name;
}

// A stored photo name reduced to its last element, so a name with folders
// in it can't lead outside the photo folder; "" when nothing is left.
std::string photoInFolder(std::string_view stored) {
  // "../secret.txt" becomes "secret.txt", but the last element of ".." is ".." itself, which is
  // why the bare name check follows.
  std::string last = std::filesystem::path(stored).filename().string();
  return base::IsBareName(last) ? last : "";
}

}  // namespace

void to_json(base::Json& j, const Contact& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Contact& v) { base::FromJSON(j, v); }

// Lookups and inserts in cards_ go through this; an entry put in under a raw name would not be
// found again.
std::string Contacts::key(std::string_view name) { return base::ToLowerUnicode(base::TrimSpaceUnicode(name)); }

std::string Contacts::dir() const {
  if (!Dir.empty()) return Dir;
  return (std::filesystem::path(File).parent_path() / "avatars").string();
}

base::Time Contacts::now() { return base::ClockOr(clock).Now().UTC(); }

// read_ becomes true only after a good read or when there is no file, so a failed read is tried
// again by the next operation. Callers return on an error before they reach save(), which keeps an
// unreadable file from being replaced by an empty list.
base::Error Contacts::load() {
  if (read_) return {};
  cards_.clear();
  auto bytes = base::ReadFile(File);
  if (!bytes) {
    if (!base::IsNotExist(bytes.error())) return bytes.error();
    read_ = true;
    return {};
  }
  // Decoded into a list of its own, so a file that fails halfway leaves nothing in cards_.
  std::vector<Contact> list;
  if (base::Error err = base::DecodeJSONWith(*bytes, 0, [&](const base::Json& j) { j.get_to(list); })) {
    return base::WrapMessage(fmt::format("contacts: {}", err.Message()), err);
  }
  // When two cards in the file share a key, the later one replaces the earlier. std::move only
  // casts here; the card is moved by the assignment itself, after key() has read its name.
  for (auto& c : list) cards_[key(c.Name)] = std::move(c);
  read_ = true;
  return {};
}

// Does not undo anything on failure: cards_ keeps the change, and the next successful save writes
// it along.
base::Error Contacts::save() {
  base::Json list = base::Json::array();
  for (const auto& [_, c] : cards_) list.push_back(c);  // in key order
  auto text = base::MarshalJSONIndent(list, "  ");
  if (!text) return text.error();
  const std::string folder = std::filesystem::path(File).parent_path().string();
  // A File without a folder part, such as "contacts.json", has no parent to create.
  if (!folder.empty()) {
    if (base::Error err = base::EnsureDir(folder, 0700)) return err;
  }
  return base::WriteFileAtomic(File, *text, 0600);
}

// Answers a copy and inserts nothing, so a caller that fails later leaves the stored card as it
// was. The limit applies to new keys only; existing cards can be changed when the store is full.
base::Result<Contact> Contacts::cardFor(const std::string& k) {
  if (auto have = cards_.find(k); have != cards_.end()) return have->second;
  if (cards_.size() >= kMostContacts) {
    return std::unexpected(base::Errorf("there are {} people's details already: remove some first", kMostContacts));
  }
  return Contact{};
}

// Keyed by name, not by key(). No two entries collide, since equal names would have had equal keys
// and so be one card.
base::Result<std::map<std::string, Contact>> Contacts::All() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  std::map<std::string, Contact> out;
  for (const auto& [_, c] : cards_) out[c.Name] = c;
  return out;
}

std::pair<Contact, bool> Contacts::Get(std::string_view name) {
  base::MutexLock lock(mu_);
  // An error counts as true, so a failed read answers "not found". A caller that must tell the two
  // apart can use All().
  if (load()) return {Contact{}, false};
  auto have = cards_.find(key(name));
  if (have == cards_.end()) return {Contact{}, false};
  return {have->second, true};
}

namespace {

// Only these two fields enter the version, so a new photo or a new spelling of the name doesn't
// make an open page stale.
base::Json detailsOf(const Contact& card) { return base::Json{{"phone", card.Phone}, {"email", card.Email}}; }

}  // namespace

std::string DetailsVersion(const Contact& card) { return base::ListVersion(detailsOf(card)); }

// Neither callback may run with mu_ held, because Get and Set each lock it themselves. saves_ is
// what holds the comparison and the write together. On a refusal Set isn't called, so the card
// answered is an empty one.
std::pair<Contact, base::Error> Contacts::SetAt(std::string_view name, std::optional<std::string_view> phone,
                                                std::optional<std::string_view> email,
                                                const std::optional<std::string>& version) {
  std::pair<Contact, base::Error> out;
  out.second = base::SaveListAt(
      saves_, version, ErrCardStale,
      [&]() -> base::Result<base::Json> {
        auto [now, found] = Get(name);
        // A missing card has the version of Contact{}, which is what a page holds for a card not
        // made yet.
        return detailsOf(found ? now : Contact{});
      },
      [&] {
        out = Set(name, phone, email);
        return out.second;
      });
  return out;
}

// All input is checked before the lock is taken and before a card is touched, so a refused call
// changes nothing. nullopt and "" differ: the first leaves the field alone, the second clears it.
std::pair<Contact, base::Error> Contacts::Set(std::string_view name, std::optional<std::string_view> phone,
                                              std::optional<std::string_view> email) {
  auto person = line("The name", name, kMostContactName);
  if (!person) return {Contact{}, person.error()};
  if (person->empty()) return {Contact{}, base::NewError(kGiveAName)};
  std::optional<std::string> number;
  if (phone) {
    auto normal = texting::Normalize(*phone);
    if (!normal) return {Contact{}, normal.error()};
    number = std::move(*normal);
  }
  std::optional<std::string> address;
  if (email) {
    address = std::string(base::TrimSpaceUnicode(*email));
    // Empty text skips the pattern, since it is the way to clear the address.
    if (!address->empty() && !re2::RE2::FullMatch(*address, emailPattern())) {
      return {Contact{}, base::Errorf("{} doesn't look like an email address", base::Quote(*address))};
    }
  }
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Contact{}, err};
  const std::string k = key(*person);
  auto card = cardFor(k);
  if (!card) return {Contact{}, card.error()};
  // The spelling of the latest save replaces the stored one; the key stays the same.
  card->Name = *person;
  if (number) card->Phone = std::move(*number);
  if (address) card->Email = std::move(*address);
  card->Updated = now();
  cards_[k] = *card;
  // The card goes back even when the write fails, because it is already in memory by then.
  return {*card, save()};
}

// Works on a copy of the card until the new photo's file is on disk. The returns before cards_[k]
// therefore leave both the memory and contacts.json as they were.
std::pair<Contact, base::Error> Contacts::SetAvatar(std::string_view name, std::string_view photo) {
  auto person = line("The name", name, kMostContactName);
  if (!person || person->empty()) return {Contact{}, base::NewError(kGiveAName)};
  std::string_view ext;
  if (!photo.empty()) {
    if (photo.size() > kMostPhotoBytes) {
      return {Contact{}, base::Errorf("the photo is {} KB: keep it under {} KB", photo.size() / 1024,
                                      kMostPhotoBytes / 1024)};
    }
    // The type is taken from the bytes, so neither a file name nor a sender's claim decides the
    // extension.
    ext = photoExtension(base::SniffContentType(photo));
    if (ext.empty()) return {Contact{}, base::NewError("the photo should be a JPEG, PNG or WebP picture")};
  }
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Contact{}, err};
  const std::string k = key(*person);
  auto card = cardFor(k);
  if (!card) return {Contact{}, card.error()};
  // Must be read before the card's Avatar is cleared. It is reduced to a bare name because it is
  // used for a removal below.
  const std::string old = photoInFolder(card->Avatar);
  card->Name = *person;
  card->Avatar.clear();
  card->Updated = now();
  const std::string folder = dir();
  if (!photo.empty()) {
    const std::string file = photoFileName(k, photo, ext);
    if (base::Error err = base::EnsureDir(folder, 0700)) return {Contact{}, err};
    if (base::Error err = base::WriteFileAtomic(folder + "/" + file, photo, 0600)) return {Contact{}, err};
    card->Avatar = file;
  }
  cards_[k] = *card;
  base::Error err = save();
  // The old photo goes once no card in the file names it any more; when
  // the write failed it stays, unnamed, rather than a card naming nothing.
  if (!err && !old.empty() && old != card->Avatar) {
    // Setting the same photo again gives the same file name, and the comparison above then keeps
    // the file. The error code form of remove doesn't throw; a file that can't be removed is
    // merely left behind.
    std::error_code ignored;
    std::filesystem::remove(folder + "/" + old, ignored);
  }
  return {*card, err};
}

// The lock covers only finding the file's name, so reading the photo doesn't hold up other
// operations.
base::Result<Photo> Contacts::Avatar(std::string_view name) {
  std::string file;
  {
    base::MutexLock lock(mu_);
    if (base::Error err = load()) return std::unexpected(err);
    auto have = cards_.find(key(name));
    if (have == cards_.end()) return std::unexpected(ErrNoPhoto);
    file = photoInFolder(have->second.Avatar);
  }
  if (file.empty()) return std::unexpected(ErrNoPhoto);
  auto bytes = base::ReadFile(dir() + "/" + file, kMostPhotoBytes);
  if (!bytes) return std::unexpected(bytes.error());
  std::string type = base::SniffContentType(*bytes);
  // Goes by the bytes as they are now, not by the file's extension.
  if (photoExtension(type).empty()) type = "application/octet-stream";
  return Photo{.Bytes = std::move(*bytes), .Type = std::move(type)};
}

base::Error Contacts::Rename(std::string_view from, std::string_view to) {
  const std::string old_key = key(from), new_key = key(to);
  // Compared before anything is read: a change from "choir lead" to "Choir Lead" returns here, and
  // the stored spelling stays.
  if (old_key == new_key) return {};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto have = cards_.find(old_key);
  if (have == cards_.end() || cards_.contains(new_key)) return {};
  // Moved out before the erase, which makes the iterator and its card invalid.
  Contact card = std::move(have->second);
  cards_.erase(have);
  // Avatar and Updated are left alone. The photo's file keeps the name made from the old key, and
  // it is still found because the card holds that name.
  card.Name = std::string(base::TrimSpaceUnicode(to));
  cards_[new_key] = std::move(card);
  return save();
}

}  // namespace tovanel::serviceplan
