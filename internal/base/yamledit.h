#pragma once
// Line-preserving edits of a YAML file that people keep by hand (the
// engine's configuration, band files): an edit changes the lines of the one setting it
// names and no other byte, so every comment, blank line, the header, the
// quoting and the indentation of the rest stay as they were. Nothing here
// writes a whole document anew: that is EncodeYAML's (yaml.h).
//
//   auto edited = base::YamlSetLines(bytes, {"proxy", "name"}, Json("Tovanel Rig"), shape);
//   if (!edited) {
//     if (const auto* r = base::As<base::YamlEditRefusal>(edited.error())) ... r->line, r->why
//   }
//
// The editor knows block mappings of plain (or simply quoted) keys, each
// setting's scalar on its key's line, and lists under a key:
// - a scalar set on a scalar: the value's bytes on its key's line are
//   replaced; what follows them on the line (a comment) stays;
// - a key the file lacks: added at the end of the map it belongs in, at
//   that map's indentation (a key of the top level at the end of the
//   file), written as EncodeYAML writes it, in the shape's key order;
// - any other value (a list, a map in place of a value, a value in place
//   of a map): the key's lines written anew, the comment on the key's line
//   kept, when no comment is among its lines.
// A removal takes the key's lines out and keeps the comments among them
// (a comment on the key's line stays as a line of its own).
//
// A setting written in flow style ({…} or […]), on its key's line or
// spread over the lines below it, and a whole document in braces, are
// edited inside with YamlFlow::kRewrite: a scalar's bytes replaced, a pair
// or item put in or taken out beside the others, so the rest of the node
// (its spacing, quoting, line breaks and comments) stays; where a change
// doesn't fit the node's shape (a map in place of a value) that one node
// is written anew in flow style. A map written empty on its key's line
// ({}) takes a key as block lines below it, as an empty list ([]) takes an
// item (YamlInsertAt). Without kRewrite, such a setting is refused as
// below, for a caller that leaves it to the person.
//
// Refused, with a YamlEditRefusal that names the line and why, the text
// left as it is: a setting in flow style with an anchor, alias, tag or
// explicit key inside, or (without kRewrite) at all; a flow node written
// anew or a pair taken out across a comment; a setting with an anchor,
// alias or tag, or on several lines (a block scalar, a value on the lines
// below its key, a text over a line end, an explicit "? key"); a file of
// more than one document, with directives, or indented with tabs. Every
// edit is read back and must give exactly the document before with that
// one change (numbers by value, a map's keys in any order); one that
// doesn't is refused too.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/yaml.h"

namespace tovanel::base {

// One step of a path: a key of a map, or an item of a list by its place
// (from 0). A list's items are edited on their lines where each is a scalar
// after its dash or a block mapping whose first key is on the dash's line.
struct YamlStep {
  std::string key;
  int item = -1;  // >= 0: an item, not a key

  YamlStep(std::string k) : key(std::move(k)) {}  // NOLINT: a key reads as itself
  YamlStep(const char* k) : key(k) {}             // NOLINT
  static YamlStep Item(int at) {
    YamlStep s("");
    s.item = at;
    return s;
  }
  bool IsItem() const { return item >= 0; }
  bool operator==(const YamlStep&) const = default;
};
using YamlPath = std::vector<YamlStep>;

// Why a setting's lines can't be edited, in words a person acts on.
struct YamlEditRefusal {
  int line = 0;     // 1-based: the setting's line, or that of the map a key would go into; 0: the file as a whole
  std::string why;  // after the line: "is written in flow style, as {…} or […]"
  // "line 12 is written in flow style, as {…} or […]"; "the file holds
  // more than one document" for the file as a whole.
  std::string Message() const;
};

// What an edit does with a setting in flow style on a line of its own.
enum class YamlFlow {
  kRefuse,   // refused: the person changes it
  kRewrite,  // that node written anew on its line, in flow style
};

// The text with the setting at path (keys from the top) set to value: the
// edits above. A missing map on the way is added with the key (meters and
// meters.udp_port for {"meters", "udp_port"}). shape (the document's, as a
// record codec's Shape()) orders the keys of a map or list written anew;
// null keeps the value's order. Errors: the text's own when it doesn't
// read as YAML; a YamlEditRefusal otherwise.
Result<std::string> YamlSetLines(std::string_view text, const std::vector<std::string>& path, const Json& value,
                                 const YamlShapePtr& shape = nullptr, YamlFlow flow = YamlFlow::kRefuse);

// The text without the setting at path; the text as it is when the file
// doesn't have it. A map left without keys reads as nothing (null).
Result<std::string> YamlRemoveLines(std::string_view text, const std::vector<std::string>& path,
                                    YamlFlow flow = YamlFlow::kRefuse);

// The same edits on a path that may step into a list's items. A set of an
// item that the list lacks is refused; YamlInsertAt adds one. A key the
// map lacks goes before the lines of the key named next (and the comment
// lines right above it) when the map has it, at the map's end otherwise.
Result<std::string> YamlSetAt(std::string_view text, const YamlPath& path, const Json& value,
                              const YamlShapePtr& shape = nullptr, YamlFlow flow = YamlFlow::kRefuse,
                              std::string_view next = {});
// An item taken out keeps the comments among its lines, as a key does; a
// list left without items reads as an empty list ([]).
Result<std::string> YamlRemoveAt(std::string_view text, const YamlPath& path, YamlFlow flow = YamlFlow::kRefuse);
// The text with value as a new item of the list at path minus its last
// step, before the item at that step's place (at the list's end when the
// place is the list's length), at the dash column of the items around it.
// A list written empty on its key's line ([] or nothing) gets its key's
// lines anew in block style. shape is the document's, as for YamlSetLines.
Result<std::string> YamlInsertAt(std::string_view text, const YamlPath& path, const Json& value,
                                 const YamlShapePtr& shape = nullptr);

// ---- A text edited until it reads as another document ----

// How a text is edited towards a document.
struct YamlTarget {
  YamlShapePtr shape;  // orders the keys of what is written anew, as for YamlSetLines
  // Whether the text's reader takes a key with this value as if it were
  // left out (none is when empty): such a key is neither added where the
  // text lacks it nor taken out where the text has it, so a writer's
  // defaults never reach the text.
  std::function<bool(std::string_view key, const Json& value)> unsaid;
  // Whether a key the text gives a value, set to this one, goes from the
  // text (a socket unplugged again leaves the line as it was before it was
  // plugged); elsewhere it is written where it stands.
  std::function<bool(std::string_view key, const Json& value)> cleared;
  // A list that differs is one setting, set whole; otherwise its items are
  // edited where the two lists' items line up: by place when they are as
  // many, else by an "id" or "name" text every item has, in the same order.
  bool wholeLists = false;
  // A key the text lacks goes at the end of its map; otherwise before the
  // key that follows it in the document, where the text has that one.
  bool keysAtEnd = false;
};

// One edit of a text towards another document. In YamlChanges' order each
// path names the place as the text holds it when that edit comes: in a
// list, items out from the last, items in from the first, then the items
// kept, at their new places. Points into the two documents.
struct YamlChange {
  enum class Kind { kSet, kRemove, kInsert } kind = Kind::kSet;
  YamlPath path;
  const Json* value = nullptr;   // kSet, kInsert: in the document meant
  const Json* before = nullptr;  // kSet, kRemove: what the text held there; nullptr for a key it lacks
  std::string next;              // kSet of a key the map lacks: the key it goes before ("": at the map's end)
};

// The edits that take document was to now: a map both hold as a map key by
// key, a list as how says, anything else whole; in was's order, the keys
// now adds where now puts them. The changes point into was and now, which
// must outlive them.
std::vector<YamlChange> YamlChanges(const Json& was, const Json& now, const YamlTarget& how = {});

// The text edited so it reads as want, changing only the lines of what
// differs (YamlChanges, each made as YamlSetAt, YamlRemoveAt or
// YamlInsertAt make it, flow style rewritten inside): comments, quoting,
// order and every line of what is the same stay byte for byte, and a text
// that reads as want already comes back as it is. The text is read once
// and the result once: it must read as the edits mean. Errors: the text's
// own when it doesn't read as YAML; a YamlEditRefusal for the first change
// that can't be made on its lines, the text left to the caller to write
// whole or leave.
Result<std::string> YamlEditTo(std::string_view text, const Json& want, const YamlTarget& how = {});

}  // namespace tovanel::base
