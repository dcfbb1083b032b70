#pragma once
// The update feed as the cloud service publishes it: one JSON document per
// platform and channel describing the newest build, and the list of past
// releases with their notes.
//
//   auto feed = updates::Parse(body);              // after its signature held
//   if (!feed) return feed.error();                // "the update feed has no version"
//   auto notes = updates::Since(updates::ParseReleases(list), "0.4.8", feed->Version);
//
// Feed documents are read leniently (numbers where text is expected, a size
// given as text, a digest in upper case, notes as a list of items); nested
// items, assets and the release list by their plain record rules. Written
// back (the update manager's state file), a feed leaves out every key but
// `version` when it is empty. Everything here is a pure function.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tovanel::updates {

// One release-note item.
struct Item {
  std::string Title;
  std::string Body;
  std::string Kind;
  // Edition keys the item concerns; "all" stands for every edition.
  std::vector<std::string> Editions;
  // The page of the web application the item is about.
  std::string View;
  int64_t Issue = 0;
  std::string Version;
  std::string HTML;

  // Whether the item concerns the edition ("" is "standard"): an item
  // without editions concerns all of them.
  bool For(std::string_view edition) const;

  friend bool operator==(const Item&, const Item&) = default;
};

// One downloadable file.
struct Asset {
  std::string URL;
  std::string SHA256;  // hexadecimal, 64 characters
  int64_t Size = 0;    // 0: unknown
  std::string Signature;  // Ed25519 artifact signature, standard Base64
  std::string KeyID;

  friend bool operator==(const Asset&, const Asset&) = default;
};

// One update feed document.
struct Feed {
  std::string Version;
  std::string Build;
  std::string URL;     // the main artifact (the macOS app)
  std::string SHA256;  // lower case
  int64_t Size = 0;
  std::string MinimumMacOS;
  std::string Notes;  // short summary
  std::vector<Item> Items;
  std::string NotesURL;
  std::string ReleaseNotes;  // the release's page
  std::string Published;
  // Downloads besides the main artifact: "deb-amd64", "deb-arm64"...
  std::map<std::string, Asset> Packages;
  std::string Signature;
  std::string KeyID;

  // The main artifact as an asset.
  Asset Main() const;

  // Fills the feed from a document by the lenient rules; on an error (not
  // JSON, not an object) the feed is left as it was.
  base::Error UnmarshalJSON(std::string_view doc);

  friend bool operator==(const Feed&, const Feed&) = default;
};

// One entry of the release list.
struct Release {
  std::string Version;
  std::string Date;
  std::string Summary;
  std::vector<Item> Items;

  friend bool operator==(const Release&, const Release&) = default;
};

// A feed document that must carry a version. Errors:
//   the update feed isn't readable: <reason>
//   the update feed has no version
base::Result<Feed> Parse(std::string_view doc);

// The release list, given as a list or as {"releases": [...]}, in document
// order; entries that do not read or carry no version are left out, and
// every item takes its release's version. Anything unreadable gives an
// empty list.
std::vector<Release> ParseReleases(std::string_view doc);

// The items of every release newer than from and not newer than to, in
// release order. A from that is no version takes every release up to to; a
// to that is no version takes nothing.
std::vector<Item> Since(const std::vector<Release>& releases, std::string_view from, std::string_view to);

// The normal form of a version text, or the text unchanged when it is none.
std::string Full(std::string_view version);

// Whether the text is a version whose first pre-release identifier is
// exactly "alpha".
bool IsAlpha(std::string_view version);

// The build date of an alpha version (x.y.z-alpha.YYYYMMDD) at midnight UTC;
// the zero time for anything else.
base::Time AlphaBuilt(std::string_view version);

// The release part of a version text: trimmed, one leading lower-case "v"
// dropped, cut at the first "-" (1.2.3+7 stays as it is).
std::string Clean(std::string_view version);

void to_json(base::Json& j, const Item& v);
void from_json(const base::Json& j, Item& v);
void to_json(base::Json& j, const Asset& v);
void from_json(const base::Json& j, Asset& v);
void to_json(base::Json& j, const Release& v);
void from_json(const base::Json& j, Release& v);
// A stored feed is read back by the same lenient rules as a fetched one.
void to_json(base::Json& j, const Feed& v);
void from_json(const base::Json& j, Feed& v);

}  // namespace tovanel::updates
