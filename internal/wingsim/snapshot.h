#pragma once
// A console's whole parameter tree as the simulator loads and saves it.
//
// A snapshot file is one compact JSON object, gzip-compressed when the file
// name ends in ".gz":
//
//   {"source":"...","identity":"WING,10.0.0.2,FOH,wing-rack,S123,3.1-0",
//    "nodes":{"/":["ch",...],"/ch":["1",...],...},
//    "leaves":{"/ch/1/fdr":{"t":"sff","a":["-oo",0,-144]},...},
//    "descs":{"/ch/1":"  fdr            -oo                 fader [...",...},
//    "hashes":{"/ch/1/fdr":305419896}}
//
// "hashes" is left out when there are none; numbers read back as 64-bit
// floats.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/osc/osc.h"

namespace tovanel::wingsim {

// One stored argument: a text or a number. Numbers read from a file are
// doubles; whole numbers that the simulator makes itself are int64_t.
using Arg = std::variant<std::string, double, int64_t>;

// One leaf's value as the console answers it: "sfi" [display text, position
// 0..1, raw integer], "sff" [display text, position, value] or "s" [text].
struct Reply {
  std::string Tags;
  std::vector<Arg> Args;

  // The value as an OSC message at path: tag "f" sends the number as a 32-bit
  // float, "i" as a 32-bit integer (truncated towards zero), any other tag
  // (or a missing one) the value's text.
  osc::Message Message(const std::string& path) const;

  friend bool operator==(const Reply&, const Reply&) = default;
};

struct Snapshot {
  std::string Source;    // where the snapshot came from
  std::string Identity;  // "WING,<ip>,<name>,<model code>,<serial>,<firmware>"
  std::map<std::string, std::vector<std::string>> Nodes;  // node path → child names in the console's order
  std::map<std::string, Reply> Leaves;                    // leaf path → value
  std::map<std::string, std::string> Descs;               // node path → describe text
  std::map<std::string, uint32_t> Hashes;                 // path → native hash (may be empty)

  // Writes the file (created or truncated in place, mode 0640),
  // gzip-compressed when the name ends in ".gz". A failure can leave an
  // empty or partly written file.
  base::Error Save(const std::string& file) const;

  // "5980 nodes, 29692 parameters (s:8264 sff:7138 sfi:14290), 5979 descriptions".
  std::string Stats() const;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Reads a snapshot file (gzip when the name ends in ".gz"). Errors opening
// the file or reading its gzip header come back as they are; decoding errors
// read "<file>: <cause>".
base::Result<Snapshot> Load(const std::string& file);

// The console tree built into the engine, as a new snapshot the caller owns.
base::Result<Snapshot> Builtin();

// Decodes the JSON of a snapshot file named file (named in errors).
base::Result<Snapshot> DecodeSnapshot(const std::string& file, std::string_view json);

// The JSON of a snapshot file, as Save writes it before any compression.
base::Result<std::string> EncodeSnapshot(const Snapshot& s);

// The whole file ("open <file>: no such file or directory" and the like).
base::Result<std::string> ReadFile(const std::string& file);

// The numeric reading of a stored value (0 for a text).
double NumberOf(const Arg& v);

// The default text form of a stored value: texts unchanged, numbers in their
// shortest form (exponent form from 1e+06 up and below 0.0001).
std::string TextOf(const Arg& v);

// The numeric reading of a written value: integers and floats of every
// width; anything else 0.
double NumberOf(const osc::Value& v);

// The default text form of a written value ("true", "<nil>", "[1 2]" for a
// byte list, numbers shortest).
std::string TextOf(const osc::Value& v);

}  // namespace tovanel::wingsim
