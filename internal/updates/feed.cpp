/*
 * Turns update documents into records and answers questions about versions. A feed is read in two
 * passes: the JSON reader first accepts the whole text, then a small scanner cuts out each
 * top-level value as written, so that a version given as a number keeps its digits. Single members
 * are read leniently, a wrong type counting as absent, while nested lists and packages go through
 * the field tables. Release lists use those tables directly and drop entries that don't fit. The
 * version helpers work on plain strings and need no feed.
 */
#include "internal/updates/feed.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/semver/semver.h"

namespace tovanel::updates {

namespace {

// ---- The top-level members of a document as raw JSON text ----

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks a document that the JSON reader has already accepted, so that each
// member's value can be taken exactly as written (a number keeps its digits:
// "version": 1.10 is the text 1.10).
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void Space() {
    while (i_ < s_.size() && IsJSONSpace(s_[i_])) ++i_;
  }
  // Moves past the character only on a match; on a mismatch just the white space before it is
  // consumed, so another Take can follow.
  bool Take(char c) {
    Space();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool Peek(char c) {
    Space();
    return i_ < s_.size() && s_[i_] == c;
  }
  // The JSON reader accepts a byte order mark, so the scanner has to step over it too, or the
  // first Take would fail. It sets an absolute position and belongs before any other call.
  void SkipBOM() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
  }
  // One whole value; empty when the text ends first.
  std::string_view Value() {
    Space();
    size_t start = i_;
    if (i_ >= s_.size()) return {};
    char c = s_[i_];
    if (c == '"') {
      if (!String()) return {};
    } else if (c == '{' || c == '[') {
      // Both kinds of bracket share one counter, which is enough because the reader has already
      // checked that they pair up. For {"a":[1]} the depth goes 1, 2, 1, 0 and the value ends
      // there.
      int depth = 0;
      while (i_ < s_.size()) {
        char d = s_[i_];
        if (d == '"') {
          // Strings are skipped whole, so a bracket inside one doesn't change the depth.
          if (!String()) return {};
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) break;
      }
      if (depth != 0) return {};
    } else {
      while (i_ < s_.size() && !IsJSONSpace(s_[i_]) && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']') ++i_;
    }
    return s_.substr(start, i_ - start);
  }

 private:
  bool String() {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '\\') {
        ++i_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

using Members = std::map<std::string, std::string, std::less<>>;

base::Result<Members> RawMembers(std::string_view doc) {
  std::string fixed;
  if (!base::ValidUTF8(doc)) {
    // Bad bytes are replaced rather than refused, and before both passes, so that the reader and
    // the scanner see the same text. doc then points into fixed, which has to live as long as the
    // scan.
    fixed = base::ToValidUTF8(doc);
    doc = fixed;
  }
  auto j = base::ParseJSON(doc);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) {
    return std::unexpected(base::Errorf("type must be object, but is {}", j->type_name()));
  }
  Scanner sc(doc);
  sc.SkipBOM();
  Members out;
  auto broken = [] { return std::unexpected(base::NewError("unexpected end of input")); };
  if (!sc.Take('{')) return broken();
  if (sc.Take('}')) return out;
  for (;;) {
    std::string_view key_text = sc.Value();
    // Keys are decoded by the reader, so one written with escapes still matches its plain name.
    auto key = base::ParseJSON(key_text);
    if (key_text.empty() || !key || !key->is_string() || !sc.Take(':')) return broken();
    std::string_view value = sc.Value();
    if (value.empty()) return broken();
    // A key given twice: the last one counts, as the reader keeps it.
    out.insert_or_assign(key->get<std::string>(), std::string(value));
    if (sc.Take(',')) continue;
    if (sc.Take('}')) return out;
    return broken();
  }
}

// A member read as text: a string's value, a number as written, "" for
// anything else or when absent; trimmed.
std::string TextMember(const Members& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.empty()) return "";
  const std::string& raw = it->second;
  // The first character is enough to tell the type, since the text has already been accepted as
  // JSON.
  char c = raw.front();
  if (c == '"') {
    auto v = base::ParseJSON(raw);
    if (!v || !v->is_string()) return "";
    return std::string(base::TrimSpace(v->get_ref<const std::string&>()));
  }
  if (c == '-' || (c >= '0' && c <= '9')) return std::string(base::TrimSpace(raw));
  return "";
}

// A size: a whole JSON number in range, else the member as text read as a
// decimal integer, else 0.
int64_t SizeMember(const Members& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) return 0;
  const std::string& raw = it->second;
  // A number with a fraction or an exponent isn't tried here. A quoted "1234" fails here because
  // of its quotes and is read below, once TextMember has taken them off.
  bool integer_syntax = raw.find_first_of(".eE") == std::string::npos;
  if (integer_syntax) {
    if (auto n = base::ParseInt(raw)) return *n;
  }
  auto n = base::ParseInt(TextMember(m, key));
  return n ? *n : 0;
}

// Reads raw JSON into a record by its plain rules; nothing when it does not
// decode.
template <class T>
std::optional<T> Decode(std::string_view raw) {
  auto j = base::ParseJSON(raw);
  if (!j) return std::nullopt;
  try {
    T out{};
    // A null gives a default value, not nullopt, so callers treat it as an empty list or map that
    // was really sent.
    if (!j->is_null()) j->get_to(out);
    return out;
  } catch (const std::exception&) {
    // One element of the wrong type makes the whole list or map count as undecodable.
    return std::nullopt;
  }
}

using base::Field, base::kOmitEmpty;

// This table serves both directions: a member not listed here is neither read nor written.
constexpr auto kItemFields =
    base::Fields(Field("title", &Item::Title, ""), Field("body", &Item::Body, kOmitEmpty, ""),
                 Field("kind", &Item::Kind, kOmitEmpty, ""), Field("editions", &Item::Editions, kOmitEmpty, ""),
                 Field("view", &Item::View, kOmitEmpty, ""), Field("issue", &Item::Issue, kOmitEmpty, ""),
                 Field("version", &Item::Version, kOmitEmpty, ""), Field("html", &Item::HTML, kOmitEmpty, ""));

constexpr auto kAssetFields = base::Fields(
    Field("url", &Asset::URL, ""), Field("sha256", &Asset::SHA256, ""), Field("size", &Asset::Size, kOmitEmpty, ""),
    Field("signature", &Asset::Signature, kOmitEmpty, ""), Field("keyId", &Asset::KeyID, kOmitEmpty, ""));

constexpr auto kReleaseFields =
    base::Fields(Field("version", &Release::Version, ""), Field("date", &Release::Date, kOmitEmpty, ""),
                 Field("summary", &Release::Summary, kOmitEmpty, ""), Field("items", &Release::Items, kOmitEmpty, ""));

// Read by Feed::UnmarshalJSON, which also checks what it reads.
constexpr auto kFeedFields = base::Fields(
    Field("version", &Feed::Version, ""), Field("build", &Feed::Build, kOmitEmpty, ""),
    Field("url", &Feed::URL, kOmitEmpty, ""), Field("sha256", &Feed::SHA256, kOmitEmpty, ""),
    Field("size", &Feed::Size, kOmitEmpty, ""), Field("minimumMacOS", &Feed::MinimumMacOS, kOmitEmpty, ""),
    Field("notes", &Feed::Notes, kOmitEmpty, ""), Field("items", &Feed::Items, kOmitEmpty, ""),
    Field("notesUrl", &Feed::NotesURL, kOmitEmpty, ""), Field("releaseNotes", &Feed::ReleaseNotes, kOmitEmpty, ""),
    Field("published", &Feed::Published, kOmitEmpty, ""), Field("packages", &Feed::Packages, kOmitEmpty, ""),
    Field("signature", &Feed::Signature, kOmitEmpty, ""), Field("keyId", &Feed::KeyID, kOmitEmpty, ""));

}  // namespace

// ---- Records ----

bool Item::For(std::string_view edition) const {
  // No edition means "standard", and an item without editions is for everyone. An item listing
  // only "pro" is therefore hidden from "".
  if (edition.empty()) edition = "standard";
  if (Editions.empty()) return true;
  return std::any_of(Editions.begin(), Editions.end(),
                     [&](const std::string& e) { return e == "all" || e == edition; });
}

// Gives the feed's own top-level download the same shape as an entry of Packages.
Asset Feed::Main() const { return Asset{URL, SHA256, Size, Signature, KeyID}; }

base::Error Feed::UnmarshalJSON(std::string_view doc) {
  auto m = RawMembers(doc);
  if (!m) return m.error();
  // Everything is gathered in a local record and moved over at the end, so an error leaves the
  // current one as it was. Only text that isn't a JSON object is an error; a missing version
  // passes here.
  Feed f;
  f.Version = TextMember(*m, "version");
  f.Build = TextMember(*m, "build");
  f.URL = TextMember(*m, "url");
  // Hex digests may come in either case; lower case gives one form to compare.
  f.SHA256 = base::ToLower(TextMember(*m, "sha256"));
  f.Size = SizeMember(*m, "size");
  f.MinimumMacOS = TextMember(*m, "minimumMacOS");
  f.NotesURL = TextMember(*m, "notesUrl");
  f.ReleaseNotes = TextMember(*m, "releaseNotes");
  f.Published = TextMember(*m, "published");
  f.Signature = TextMember(*m, "signature");
  f.KeyID = TextMember(*m, "keyId");
  if (auto it = m->find("notes"); it != m->end()) {
    auto j = base::ParseJSON(it->second);
    if (j && j->is_string()) {
      // "notes" may be text or a list of items. As text it is kept as sent, untrimmed, unlike the
      // other members.
      f.Notes = j->get<std::string>();
    } else if (auto items = Decode<std::vector<Item>>(it->second); items && f.Items.empty()) {
      f.Items = std::move(*items);
    }
  }
  if (auto it = m->find("items"); it != m->end()) {
    // Runs after "notes" so that a readable "items" wins, even a null, which empties the list. If
    // it doesn't decode, items from "notes" stay.
    if (auto items = Decode<std::vector<Item>>(it->second)) f.Items = std::move(*items);
  }
  // front() has a character to read, because RawMembers refuses empty values. Any type but an
  // object or null is ignored.
  if (auto it = m->find("packages"); it != m->end() && (it->second.front() == '{' || it->second == "null")) {
    if (auto p = Decode<std::map<std::string, Asset>>(it->second)) f.Packages = std::move(*p);
  }
  for (auto& item : f.Items) {
    // Items without a version belong to the feed's own release; those that name one keep it.
    if (item.Version.empty()) item.Version = f.Version;
  }
  *this = std::move(f);
  return {};
}

base::Result<Feed> Parse(std::string_view doc) {
  Feed f;
  if (auto err = f.UnmarshalJSON(doc)) {
    return std::unexpected(base::WrapMessage("the update feed isn't readable: " + err.Message(), err));
  }
  // Checked here and not in UnmarshalJSON, so a Feed converted by from_json may lack a usable
  // version.
  if (!semver::Parse(f.Version)) return std::unexpected(base::NewError("the update feed has no version"));
  return f;
}

// Takes a bare array or an object with a "releases" member. There is no error to handle: an
// unreadable document gives an empty list.
std::vector<Release> ParseReleases(std::string_view doc) {
  auto j = base::ParseJSON(doc);
  if (!j) return {};
  const base::Json* list = nullptr;
  if (j->is_array()) {
    list = &*j;
  } else if (j->is_object()) {
    auto it = j->find("releases");
    if (it == j->end() || it->is_null()) return {};
    list = &*it;
  }
  if (list == nullptr || !list->is_array()) return {};
  std::vector<Release> out;
  for (const auto& e : *list) {
    Release r;
    try {
      if (!e.is_null()) e.get_to(r);
    } catch (const std::exception&) {
      // Only this entry is lost; the rest of the list is still read.
      continue;
    }
    if (!semver::Parse(r.Version)) continue;
    // The release's version replaces whatever an item says, whereas a feed fills in only blank
    // ones.
    for (auto& item : r.Items) item.Version = r.Version;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Item> Since(const std::vector<Release>& releases, std::string_view from, std::string_view to) {
  std::vector<Item> out;
  for (const auto& r : releases) {
    // The lower bound is left out and the upper one kept: from 0.4.8 to 0.5.0 takes 0.4.9 and
    // 0.5.0 but not 0.4.8. Items keep the order of the releases given.
    if (semver::Compare(r.Version, from) > 0 && semver::Compare(r.Version, to) <= 0) {
      out.insert(out.end(), r.Items.begin(), r.Items.end());
    }
  }
  return out;
}

std::string Full(std::string_view version) {
  auto v = semver::Parse(version);
  // Text that isn't a version comes back unchanged.
  return v ? v->String() : std::string(version);
}

bool IsAlpha(std::string_view version) {
  auto v = semver::Parse(version);
  // Only the first prerelease part counts, and it must match exactly: 0.5.0-alpha.1 is an alpha,
  // 0.5.0-beta.1 and 0.5.0 are not.
  return v && !v->Prerelease.empty() && v->Prerelease.front() == "alpha";
}

base::Time AlphaBuilt(std::string_view version) {
  auto v = semver::Parse(version);
  if (!v || v->Prerelease.size() < 2 || v->Prerelease[0] != "alpha") return {};
  const std::string& date = v->Prerelease[1];
  // The part after "alpha" must be exactly eight digits, so a plain counter as in 0.5.0-alpha.1
  // gives the zero time.
  if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  // The layout reads four digits of year, two of month and two of day; eight digits that don't
  // parse as a date also give the zero time.
  auto t = base::Parse("20060102", date);
  return t ? *t : base::Time();
}

std::string Clean(std::string_view version) {
  std::string_view s = base::TrimSpace(version);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // Works on the text without parsing it: "v0.5.0-alpha.1" becomes "0.5.0". Without a hyphen, find
  // returns npos and the whole rest is kept.
  return std::string(s.substr(0, s.find('-')));
}

// ---- JSON ----

void to_json(base::Json& j, const Item& v) { base::ToJSONWith(j, v, kItemFields); }
// These overloads are what get_to finds, also for nested values: reading a Release reads its items
// through this one.
void from_json(const base::Json& j, Item& v) { base::FromJSONWith(j, v, kItemFields); }

void to_json(base::Json& j, const Asset& v) { base::ToJSONWith(j, v, kAssetFields); }
void from_json(const base::Json& j, Asset& v) { base::FromJSONWith(j, v, kAssetFields); }

void to_json(base::Json& j, const Release& v) { base::ToJSONWith(j, v, kReleaseFields); }
void from_json(const base::Json& j, Release& v) { base::FromJSONWith(j, v, kReleaseFields); }

void to_json(base::Json& j, const Feed& v) { base::ToJSONWith(j, v, kFeedFields); }

void from_json(const base::Json& j, Feed& v) {
  // UnmarshalJSON needs text, so the value is written out again. Numbers were parsed by then, so
  // code that needs their digits as sent has to call UnmarshalJSON on the original document.
  auto text = base::MarshalJSON(j);
  if (!text) throw base::JSONError(text.error().Message());
  // A conversion hook has no return value, so a failure leaves as an exception.
  if (auto err = v.UnmarshalJSON(*text)) throw base::JSONError(err.Message());
}

}  // namespace tovanel::updates
