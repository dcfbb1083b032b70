#pragma once
// Line-preserving edits of a YAML file that people keep by hand (the
// engine's configuration): an edit changes the lines of the one setting it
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
// A setting written in flow style ({…} or […]) that opens and closes on
// its key's line is, with YamlFlow::kRewrite, an edit's unit: a change to
// it or to any key inside it writes that node anew, in flow style, in
// place of its bytes on the line (the key, what precedes it and a comment
// after it stay; the node's own quoting and spacing are the emitter's).
// Without it, such a setting is refused as below, for a caller that leaves
// it to the person.
//
// Refused, with a YamlEditRefusal that names the line and why, the text
// left as it is: a setting, or the map a key would go into, written in
// flow style over several lines, with an anchor, alias or tag inside, or
// (without kRewrite) at all; a setting with an anchor, alias or tag, or on
// several lines (a block scalar, a value on the lines below its key, a quoted text
// over a line end, an explicit "? key"); a file of more than one document,
// with directives, or indented with tabs. Every edit is read back and must
// give exactly the document before with that one change (numbers by
// value, a map's keys in any order); one that doesn't is refused too.

#include <string>
#include <utility>
#include <string_view>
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

}  // namespace tovanel::base
