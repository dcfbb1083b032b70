#pragma once
// The engine's own release notes: one Markdown file per release, carried
// inside the executable (notes/<version>.md), read into records, each item's
// small Markdown rendered to safe HTML, picked for one edition, and version
// texts compared and cleaned for the what's-new and update pages.
//
//   auto all = releases::Load();                          // newest first
//   if (!all) return "The release notes in this build can't be read: " + all.error().Message();
//   for (const auto& r : releases::Between(*all, releases::Clean(since), current))
//     send(r.ForEdition("church"));
//
// A note file:
//
//   ---
//   version: 0.4.8
//   date: 2026-11-30
//   summary: One sentence for everyone.
//   summaries: {church: One sentence for the church edition.}
//   ---
//   ## New
//   ### An item's title
//   <!-- editions: church, events · view: stage · issue: 56 -->
//   Its body, a little Markdown: **strong**, *em*, `code`, [links](https://...),
//   - bullet and 1. numbered lists.
//
// The rendered HTML holds only the tags p, ul, ol, li, code, strong, em and
// a, and a link only ever points to an https address or a "#page" anchor:
// everything is escaped before any tag is added.
//
// Everything here is pure: any thread may call it at once.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::releases {

// One item of a release.
struct Item {
  std::string Title;                  // title: the "### " heading, trimmed
  std::string Body;                   // body: its Markdown, trimmed
  std::string HTML;                   // html: Render(Body)
  std::string Kind;                   // kind: new, improved, fixed or safety
  std::vector<std::string> Editions;  // editions: lower-case keys, or "all"; never empty
  std::string View;                   // view: a page key, left out when empty
  int64_t Issue = 0;                  // issue: left out when zero

  // Whether the item is written for the edition: its editions hold "all"
  // or exactly that key.
  bool For(std::string_view edition) const;
  bool operator==(const Item&) const = default;
};
void to_json(base::Json& j, const Item& it);

// One release: its front matter and its items.
struct Release {
  std::string Version;                          // version: X.Y.Z, the file's name
  std::string Date;                             // date: YYYY-MM-DD (not checked)
  std::string Summary;                          // summary
  std::map<std::string, std::string> Titles;    // titles: per edition, left out when empty
  std::map<std::string, std::string> Summaries; // summaries: per edition, left out when empty
  std::string Title;                            // title: left out when empty
  std::vector<Item> Items;                      // items, in file order
  std::string Markdown;                         // the text after the front matter; never sent

  // A copy for one edition: its own title and summary where it has them,
  // and only the items written for it (an empty list when none are).
  Release ForEdition(std::string_view edition) const;
  bool operator==(const Release&) const = default;
};
void to_json(base::Json& j, const Release& r);

// The kinds and their display names: new "New", improved "Improved", fixed
// "Fixed", safety "Safety". The what's-new page shows safety, new,
// improved, fixed, in that order.
const std::map<std::string, std::string>& KindNames();

// One note file. Errors (the first ends the parse; %q is the trimmed line):
//   the file starts with front matter: ---, version, date, summary, ---
//   the front matter has no closing ---
//   front matter: <the YAML reader's error>
//   line %d: %q: the sections are ## New, ## Improved, ## Fixed and ## Safety
//   line %d: %q comes before a ## New, Improved, Fixed or Safety section
//   line %d: %q: use ## for a kind and ### for an item
//   line %d: a comment goes right under its item's ### heading
//   line %d: %q: write key: value, like editions: church
//   line %d: %q: the comment takes editions, view and issue
//   line %d: issue %q isn't a number
//   line %d: %q is outside an item: put it under a ### heading
base::Result<Release> Parse(std::string_view bytes);

// A little Markdown as safe HTML: paragraphs, bullet and numbered lists,
// code spans, links, strong and emphasis. Never fails.
std::string Render(std::string_view markdown);

// One file of a read-only tree.
struct File {
  std::string_view Name;  // its path in the tree: "notes/0.4.8.md"
  std::string_view Data;
};

// Every "<folder>/*.md" of the tree, in name order, parsed; newest version
// first. A parse error becomes "<path>: <cause>"; a file whose name is not
// its version "<path>: version is %q: the file must be named <version>.md".
// Any error ends the load.
base::Result<std::vector<Release>> LoadFS(std::span<const File> tree, std::string_view folder);

// The notes built into the engine.
std::span<const File> Embedded();
// LoadFS of the built-in notes and the folder "notes".
base::Result<std::vector<Release>> Load();

// The first release whose version compares equal to version.
std::optional<Release> Find(const std::vector<Release>& list, std::string_view version);

// Version texts as lists of numbers ("v" and "-..." or "+..." suffixes
// dropped, a piece that is no number counting 0, a missing one 0): -1, 0 or
// 1. So 0.4.10 > 0.4.9 and 1.2 == 1.2.0 == 1.2.0-beta.
int Compare(std::string_view a, std::string_view b);

// The X.Y.Z form of a version text ("v1.2.3+build" gives "1.2.3"), or ""
// when it is not three numbers.
std::string Clean(std::string_view version);

// The releases, in the list's order, above from (no bound when empty) and
// not above to (no bound when empty).
std::vector<Release> Between(const std::vector<Release>& list, std::string_view from, std::string_view to);

}  // namespace tovanel::releases
