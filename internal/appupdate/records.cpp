/*
 * Turns JSON values into the updater's records, and an install result back into JSON. Orders,
 * notes and feeds take a tolerant path: lenientOf makes text of a string or number, the fields are
 * filled from that text, and odd members turn empty instead of failing. Feeds are also trimmed,
 * orders are not. Install results take a strict path, where the first missing or non-text member
 * throws.
 */
#include "internal/appupdate/records.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/appcore/updateversion.h"
#include "internal/base/text.h"

namespace tovanel::appupdate {

namespace {

void mustBeObject(const base::Json& j) { base::RequireObject(j, false); }

Lenient lenientOf(const base::Json& v) {
  if (v.is_string()) return {v.get<std::string>()};
  // nlohmann's is_number_integer is true for unsigned values as well, so these are left to the
  // next branch; reading 18446744073709551615 as int64_t would not keep its value.
  if (v.is_number_integer() && !v.is_number_unsigned()) return {std::to_string(v.get<int64_t>())};
  if (v.is_number_unsigned()) return {std::to_string(v.get<uint64_t>())};
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 2^63 is exact as a double: below it every whole double fits.
    constexpr double kTop = 9223372036854775808.0;
    // The upper bound is exclusive because casting 2^63 to int64_t is undefined. 1e3 passes and
    // gives 1000, -0.0 gives 0, while 2048.5 and 1e20 fall through to FormatFloat.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -kTop && d < kTop) {
      return {std::to_string(static_cast<int64_t>(d))};
    }
    return {base::FormatFloat(d, 'g')};
  }
  return {};
}

// The member's text through Lenient; empty when missing or none.
std::string textOf(const base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return "";
  return lenientOf(*it).string.value_or("");
}

std::string trimmedOf(const base::Json& j, const char* key) {
  return std::string(base::TrimSpaceUnicode(textOf(j, key)));
}

// A list of notes only when every element is an object.
std::optional<std::vector<UpdateNote>> notesOf(const base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<UpdateNote> out;
  for (const auto& e : *it) {
    // One element that is no object rejects the whole list. None differs from an empty list: on
    // none the feed keeps the items it had, while an empty list replaces them.
    if (!e.is_object()) return std::nullopt;
    out.push_back(e.get<UpdateNote>());
  }
  return out;
}

std::string strictText(const base::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw base::JSONError(std::string("the update result has no \"") + key + "\"");
  if (!it->is_string()) throw base::JSONError(std::string("the update result's \"") + key + "\" is no text");
  return it->get<std::string>();
}

}  // namespace

int64_t SizeFrom(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // ParseInt gets the text with its sign, so "-12" gives -12; a value past 64 bits gives 0. The
  // digit check has already turned away "2048.5" and "1e+20".
  auto v = base::ParseInt(text);
  return v ? *v : 0;
}

void from_json(const base::Json& j, Lenient& v) { v = lenientOf(j); }

void from_json(const base::Json& j, UpdateNote& v) {
  mustBeObject(j);
  v = {};
  v.title = textOf(j, "title");
  v.body = textOf(j, "body");
  v.kind = textOf(j, "kind");
  v.view = textOf(j, "view");
  if (auto it = j.find("editions"); it != j.end() && it->is_array()) {
    std::vector<std::string> editions;
    for (const auto& e : *it) {
      if (!e.is_string()) {
        // A single non-text element empties the list, so ["church", 3] reads as no editions, not
        // as church alone.
        editions.clear();
        break;
      }
      editions.push_back(e.get<std::string>());
    }
    v.editions = std::move(editions);
  }
}

void from_json(const base::Json& j, UpdateOrder& v) {
  mustBeObject(j);
  v = {};
  v.version = textOf(j, "version");
  v.url = textOf(j, "url");
  v.sha256 = base::ToLowerUnicode(textOf(j, "sha256"));
  v.size = SizeFrom(textOf(j, "size"));
  v.minimumMacOS = textOf(j, "minimumMacOS");
  v.signature = textOf(j, "signature");
  v.keyId = textOf(j, "keyId");
}

void from_json(const base::Json& j, UpdateFeed& v) {
  mustBeObject(j);
  v = {};
  v.version = trimmedOf(j, "version");
  v.url = trimmedOf(j, "url");
  v.sha256 = base::ToLowerUnicode(trimmedOf(j, "sha256"));
  v.size = SizeFrom(trimmedOf(j, "size"));
  v.minimumMacOS = trimmedOf(j, "minimumMacOS");
  v.notes = trimmedOf(j, "notes");
  // A list under "notes" has just been read as an empty summary, since arrays have no text. The
  // order of these two lines makes "items" win, even when it is an empty list.
  if (auto list = notesOf(j, "notes")) v.items = std::move(*list);
  if (auto list = notesOf(j, "items")) v.items = std::move(*list);
  v.notesUrl = trimmedOf(j, "notesUrl");
  v.releaseNotes = trimmedOf(j, "releaseNotes");
  v.signature = trimmedOf(j, "signature");
  v.keyId = trimmedOf(j, "keyId");
}

std::optional<UpdateFeed> UpdateFeed::Parse(std::string_view bytes) {
  auto j = base::ParseJSON(bytes);
  if (!j || !j->is_object()) return std::nullopt;
  UpdateFeed feed = j->get<UpdateFeed>();
  if (!appcore::UpdateVersion::IsVersion(feed.version)) return std::nullopt;
  return feed;
}

std::string UpdateFeed::WhatsNew() const {
  if (items.empty()) return notes;
  std::string out;
  for (size_t i = 0; i < items.size() && i < 6; ++i) {
    if (i > 0) out += '\n';
    out += "\u2022 " + items[i].title;
  }
  return out;
}

void from_json(const base::Json& j, UpdateResult& v) {
  if (!j.is_object()) throw base::JSONError(std::string("the update result is no object but ") + j.type_name());
  // The fields are assigned one by one, so a throw leaves the earlier ones already set in v.
  v.version = strictText(j, "version");
  v.from = strictText(j, "from");
  v.state = strictText(j, "state");
  v.message = strictText(j, "message");
  v.at = strictText(j, "at");
}

void to_json(base::Json& j, const UpdateResult& v) {
  j = base::Json::object();
  j["version"] = v.version;
  j["from"] = v.from;
  j["state"] = v.state;
  j["message"] = v.message;
  j["at"] = v.at;
}

}  // namespace tovanel::appupdate
