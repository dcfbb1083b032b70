#pragma once
// The desktop updater's records: the engine's install order, one release
// note, the update feed as the app reads it itself, and the result the swap
// watchdog leaves behind.
//
//   auto feed = UpdateFeed::Parse(body);           // none: no feed with a version
//   if (feed) show(feed->WhatsNew());              // "• Faster start\n• Phones pair by code"
//   auto order = base::DecodeJSON<UpdateOrder>(view_member_text);
//   auto result = base::DecodeJSON<UpdateResult>(file_text);   // strict: all five texts
//
// What the engine or the feed sends is read tolerantly: a member may be
// missing, a number stands where text is expected (2048.0 reads "2048",
// 1e3 "1000"), and a value of the wrong kind reads as empty; only a value
// that is no object fails. What the app's own watchdog writes is read
// strictly. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::appupdate {

// One JSON value that should be text but may arrive as a number. Strings
// come as they are; a whole number in the signed 64-bit range as its digits
// (no point, no exponent, -0 as "0"); any other number as its shortest
// decimal text (2048.5, 1e+20, 18446744073709551615); true, false, null,
// objects and arrays as none.
struct Lenient {
  std::optional<std::string> string{};
  friend bool operator==(const Lenient&, const Lenient&) = default;
};

struct UpdateNote {
  std::string title{};
  std::string body{};
  std::string kind{};
  std::vector<std::string> editions{};  // empty unless every element is text
  std::string view{};
  friend bool operator==(const UpdateNote&, const UpdateNote&) = default;
};

// What the engine orders the app to install. Texts as they come, the digest
// lower-cased; size 0 when not given or unreadable.
struct UpdateOrder {
  std::string version{};
  std::string url{};
  std::string sha256{};
  int64_t size = 0;
  std::string minimumMacOS{};  // empty: no least system version
  std::string signature{};     // Base64 Ed25519 over the artifact message
  std::string keyId{};
  friend bool operator==(const UpdateOrder&, const UpdateOrder&) = default;
};

// The feed document. Every text trimmed, the digest lower-cased; the notes
// may come as "items" or, when "notes" holds a list, from there ("items"
// wins when both are lists).
struct UpdateFeed {
  std::string version{};
  std::string url{};
  std::string sha256{};
  int64_t size = 0;
  std::string minimumMacOS{};
  std::string notes{};  // the summary
  std::vector<UpdateNote> items{};
  std::string notesUrl{};
  std::string releaseNotes{};
  std::string signature{};
  std::string keyId{};

  // None for bytes that are no JSON object and for a feed whose version is
  // no version.
  static std::optional<UpdateFeed> Parse(std::string_view bytes);

  // "• " and the title of each of the first six items, one a line; the
  // summary when there are no items.
  std::string WhatsNew() const;

  friend bool operator==(const UpdateFeed&, const UpdateFeed&) = default;
};

// How an install went: "installed", "rolled_back" or "failed", as the swap
// watchdog writes it. Read strictly, written with its keys in field order.
struct UpdateResult {
  std::string version{};
  std::string from{};
  std::string state{};
  std::string message{};
  std::string at{};  // "2026-03-01T09:30:00Z", kept as text
  friend bool operator==(const UpdateResult&, const UpdateResult&) = default;
};

// The size member's rule: an optional sign and ASCII digits, nothing else,
// within 64 bits; 0 otherwise.
int64_t SizeFrom(std::string_view text);

// The decoders throw base::JSONError for a value that is no object (and,
// for UpdateResult, for a member that is missing or no string).
void from_json(const base::Json& j, Lenient& v);
void from_json(const base::Json& j, UpdateNote& v);
void from_json(const base::Json& j, UpdateOrder& v);
void from_json(const base::Json& j, UpdateFeed& v);
void from_json(const base::Json& j, UpdateResult& v);
void to_json(base::Json& j, const UpdateResult& v);

}  // namespace tovanel::appupdate
