#pragma once
// The generator of the console tree and the effects models built into the
// engine. The engine carries the generator's output (builtin.json.gz,
// fx-models.json.gz and the assembler file that embeds them), and a test
// regenerates that output byte for byte; in the engine itself only
// BuiltinParam (builtin.h) walks the tables, for one leaf's record.
//
// To regenerate after changing a table:
//
//   WINGSIM_REGENERATE=1 build/<dir>/internal/wingsim/wingsim_test --gtest_filter='BuiltinData.*'
//
// The tables are our own declarations of a WING Rack on firmware 3.1: strip
// families times their counts, io groups times their sockets, the status,
// configuration, card and control trees, and the effects models. Each node is
// a list of items: leaves with the kind text of their describe line ("fader
// [-oo .. 10.0 dB], 1024 steps") and a default as a client would write it,
// and sub-nodes declared the same way. The generator writes every node's
// child list and describe text and stores each leaf's default exactly as the
// simulator's own value code stores a written value, so the tree reads back
// like a console that has just been reset.

#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim::gen {

struct Item;
using Items = std::vector<Item>;

// How a leaf's default is stored.
enum class Form {
  kAuto,  // by its record; a list of numbers is held as the console holds its sample rates ("sff")
  kText,  // a list held as its item alone ("s"), whatever its items look like
  kTime,  // a time reply: "H:MM:SS", position over ten hours, milliseconds
};

struct Item {
  std::string Name;
  std::string Kind;  // the describe kind text; empty for a sub-node
  std::string Def;   // the default, as a client would write it
  bool RO = false;   // "r/o" before the kind
  Form StoredAs = Form::kAuto;
  std::function<Items()> Sub;  // the items of a sub-node
};

inline Item Leaf(std::string name, std::string kind, std::string def, Form form = Form::kAuto) {
  return Item{std::move(name), std::move(kind), std::move(def), false, form, nullptr};
}
// A read-only leaf: the console shows it but refuses writes.
inline Item Status(std::string name, std::string kind, std::string def, Form form = Form::kAuto) {
  return Item{std::move(name), std::move(kind), std::move(def), true, form, nullptr};
}
inline Item Node(std::string name, std::function<Items()> sub) {
  return Item{std::move(name), "", "", false, Form::kAuto, std::move(sub)};
}

// The kind texts the console tree and the effects models share: a list of
// the given items, and an on/off switch.
inline std::string list(const std::string& items) { return "list [" + items + "]"; }
inline const std::string kOn = "int [0 .. 1]";

// The root of the console tree.
Items ConsoleRoot();

// One parameter of an effects model, as its describe line gives it.
struct FXParam {
  std::string Name;
  std::string Def;
  std::string Kind;
  bool RO = false;
};

struct FXModel {
  std::string Name;
  std::vector<FXParam> Params;  // the model's own parameters, in describe order
};

// The 64 effects models in the console's order.
const std::vector<FXModel>& FXModels();

// The six lines every effects slot begins with, for a slot loaded with model.
std::vector<FXParam> FXCommon(const std::string& model);

// The describe text of an effects slot loaded with the model, every line
// ending in "\n", the defaults in the value column.
std::string FXModelText(const FXModel& m);

// One describe line: the name from column 3, the value from column 18 and
// the kind from column 38, "r/o " in the four columns before the kind.
std::string DescribeLine(const std::string& name, const std::string& value, bool ro, const std::string& kind);

// The tree as the generator builds it from the tables.
base::Result<Snapshot> BuildTree();

// The effects models as one JSON object: model name → describe text.
base::Result<std::string> FXModelsJSON();

// One generated file: its name inside internal/wingsim and its bytes.
struct File {
  std::string Name;
  std::string Bytes;
};

// Every generated file: "builtin.json.gz", "fx-models.json.gz" and
// "builtin_data.S", which embeds the other two and names their sizes and
// checksums (so that regenerated data rebuilds the object that carries it).
base::Result<std::vector<File>> Files();

// data gzip-compressed at the default level, with no name and no time in
// the header.
base::Result<std::string> Gzip(std::string_view data);

}  // namespace tovanel::wingsim::gen
