#pragma once
// The contact cards of the people who serve: a mobile number, an email
// address and a photo per person, found by name whatever its case and the
// blanks around it. Kept in contacts.json beside services.json, the photos
// as files in a folder beside it ("avatars").
//
//   serviceplan::Contacts contacts;
//   contacts.File = data_dir + "/contacts.json";
//   auto [card, err] = contacts.Set("Choir Lead", "(555) 123-4567", "");   // phone "+15551234567"
//   auto [found, ok] = contacts.Get(" choir lead ");                     // the same card
//   auto [with_photo, err2] = contacts.SetAvatar("Choir Lead", jpeg_bytes);
//   auto photo = contacts.Avatar("Choir Lead");                          // bytes and "image/jpeg"
//
// One lock guards the cards and both kinds of file; every operation holds
// it from its read of contacts.json to its write (Avatar reads the photo
// after letting go). The file is read on the first operation; one that does
// not decode is never written over: every operation fails with "contacts: "
// and the reason until it is mended or removed. Each change writes the whole
// file anew through "contacts.json.tmp" (mode 0600, its folder 0700); a
// change whose write fails stays in memory and reaches the file with the
// next good write. Photos are kept byte for byte, named by a digest of the
// person and the bytes, and read back only from the photo folder.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::serviceplan {

inline constexpr size_t kMostContacts = 500;
inline constexpr size_t kMostPhotoBytes = 512 * 1024;

// Avatar's answer for a person without a card or without a photo.
inline const base::Error ErrNoPhoto = base::NewError("file does not exist");

struct Contact {
  std::string Name{};    // as entered, trimmed
  std::string Phone{};   // international form ("+15415550123")
  std::string Email{};
  std::string Avatar{};  // the photo's file name in the photo folder
  base::Time Updated{};  // UTC, the last Set or SetAvatar
  bool operator==(const Contact&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("name", &Contact::Name, "the person's name as entered"),
                        base::Field("phone", &Contact::Phone, o, "mobile number in international form"),
                        base::Field("email", &Contact::Email, o, "email address"),
                        base::Field("avatar", &Contact::Avatar, o, "the photo's file name"),
                        base::Field("updated", &Contact::Updated, "when the card last changed, UTC"));
  }
};
void to_json(base::Json& j, const Contact& v);
void from_json(const base::Json& j, Contact& v);

// A stored photo and its type by its bytes.
struct Photo {
  std::string Bytes{};
  std::string Type{};  // "image/jpeg", "image/png" or "image/webp"
};

// A card's save replaces its number and address (the photo has its own
// save): one made on an older read of them is refused with this sentence.
inline const base::Error ErrCardStale =
    base::NewError("someone else changed these contact details since you opened them: reload to see theirs");
// The version of the card's number and address as a page reads them; of
// Contact{} for a card not made yet.
std::string DetailsVersion(const Contact& card);

class Contacts {
 public:
  std::string File;              // path of contacts.json
  std::string Dir;               // the photo folder; "" for "avatars" beside File
  base::Clock* clock = nullptr;  // the system clock when null

  // Every card by its name as stored.
  base::Result<std::map<std::string, Contact>> All() EXCLUDES(mu_);
  // The card of the name; none also when the file can't be read.
  std::pair<Contact, bool> Get(std::string_view name) EXCLUDES(mu_);
  // Stores the card's number (normalised; "" clears it) and address ("" too),
  // keeping its photo; one not given (nullopt) stays as the card has it. The
  // name is checked first, then the number, then the address. A new name is
  // refused once kMostContacts cards are stored.
  std::pair<Contact, base::Error> Set(std::string_view name, std::optional<std::string_view> phone,
                                      std::optional<std::string_view> email) EXCLUDES(mu_);
  // Set of the card as a page read it at version (none: unchecked), under
  // ListSaves: details changed since are refused as stale (ErrCardStale)
  // and nothing is written.
  std::pair<Contact, base::Error> SetAt(std::string_view name, std::optional<std::string_view> phone,
                                        std::optional<std::string_view> email,
                                        const std::optional<std::string>& version) EXCLUDES(mu_, saves_);
  // Gives the card a photo (a JPEG, PNG or WebP of at most kMostPhotoBytes),
  // or takes it off (empty). The new photo's file is written before the old
  // one is removed, and the old one only once the card naming the new one
  // is in contacts.json: when the photo can't be written, the stored card
  // stays as it was and no card is answered.
  std::pair<Contact, base::Error> SetAvatar(std::string_view name, std::string_view photo) EXCLUDES(mu_);
  // The card's photo; ErrNoPhoto without a card or a photo. Bytes that no
  // longer read as a picture are typed "application/octet-stream", never
  // as anything a browser would run.
  base::Result<Photo> Avatar(std::string_view name) EXCLUDES(mu_);
  // Moves the card to the new name (trimmed; the caller has checked it),
  // keeping everything else. Nothing changes, and no error, for a change of
  // case or blanks alone, an old name without a card or a new name that has
  // one.
  base::Error Rename(std::string_view from, std::string_view to) EXCLUDES(mu_);

 private:
  // A person's key: the name trimmed and lower-cased.
  static std::string key(std::string_view name);
  // The photo folder.
  std::string dir() const;
  base::Time now();
  base::Error load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  // The card for a name that may be new, or why it can't be stored.
  base::Result<Contact> cardFor(const std::string& k) REQUIRES(mu_);

  // The turn of the versioned saves (the *At calls) from reading the
  // version to writing (base/listsave.h), so that of two saves sent with one
  // version only the first passes. Taken before the store's own lock.
  base::Mutex saves_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_;
  std::map<std::string, Contact> cards_ GUARDED_BY(mu_);  // by key
  bool read_ GUARDED_BY(mu_) = false;
};

}  // namespace tovanel::serviceplan
