#pragma once
// The console's own texts inside its OSC answers: its identity, its node
// dumps and its error replies, and the requests that produce them.
//
//   request                     answer                          read by
//   kIdentityRequest ("/?")      "/*" with "WING,ip,name,..."    IdentityReply, ParseIdentity
//   BulkRequest(path)           path with the node-dump text    ParseBulk
//   anything it can't serve     "/*" with e.g. "BUFFER OVERFLOW" ErrorReply
//   a bare read of a parameter  path ,sfi display float int     SettableInt
//
// Pure functions and constants: any thread may use them at any time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/osc/osc.h"

namespace tovanel::wing {

// Who a console says it is, in the order of its identity text.
struct Identity {
  std::string Model;     // the console family word ("WING")
  std::string IP;        // its IPv4 address as text
  std::string Name;      // the name set on the console
  std::string Hardware;  // the variant: ngc-full, wing-compact, wing-rack
  std::string Serial;
  std::string Firmware;

  // The identity text: the six fields joined with commas.
  std::string String() const;

  friend bool operator==(const Identity&, const Identity&) = default;
};

// The question "who are you?": address "/?", no arguments.
inline const osc::Message kIdentityRequest{"/?", "", {}};

// Reads "WING,127.0.0.1,Virtual WING,wing-rack,VIRTUAL,3.1-0". Trailing NUL,
// CR and LF are dropped; fields past the sixth are ignored. Error:
// "not a WING identity: %q" when fewer than six fields or the first is empty.
base::Result<Identity> ParseIdentity(std::string_view text);

// The identity in an answer at "/*" whose first text argument begins with
// "WING," and reads as an identity; nothing otherwise.
std::optional<Identity> IdentityReply(const osc::Message& m);

// The console's error text (possibly empty) of an answer at "/*" that is not
// an identity; nothing for every other message.
std::optional<std::string> ErrorReply(const osc::Message& m);

// The request for a node's dump: the path with the one text argument "*".
osc::Message BulkRequest(std::string path);

// One item of a node dump.
struct Entry {
  // The parameter's path relative to the node, parts joined with "/".
  std::string Key;
  // A number as a 64-bit float, or a text.
  std::variant<double, std::string> Value;
  // True when the value was written in single quotes (and so stays a text).
  bool Quoted = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Reads a node-dump text such as
//   name='Vox 1',icon=105,in.set.inv=0,trim=-3.5,.conn.grp=A,..mute=1
// into its entries in text order. A dot in a key opens a sub-node for the
// entries that follow; each leading dot closes one. Never fails: pieces
// without "=", empty keys and keys of dots only are passed over.
std::vector<Entry> ParseBulk(std::string_view text);

// The integer of a read answer with tags exactly "sfi" whose display text,
// trimmed of white space, is a decimal integer; nothing otherwise.
std::optional<int64_t> SettableInt(const osc::Message& m);

}  // namespace tovanel::wing
