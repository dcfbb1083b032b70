#pragma once
// The data built into the engine: the console tree that wingsim::Builtin
// (snapshot.h) decodes, and the effects-model file, each a gzip-compressed
// JSON file generated from our own tables (builtin_gen.h).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/wingsim/param.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// The embedded bytes: the tree's snapshot file and the effects-model file.
std::string_view BuiltinData();
std::string_view BuiltinFXData();

// The effects models: model name → the describe text of an effects slot
// loaded with that model, every line ending in "\n".
base::Result<std::map<std::string, std::string>> BuiltinFXModels();

// A leaf's record as the built-in tree's tables declare it (its kind,
// range, steps or list), for planners that must write only what the
// console takes. With a model, the leaf's node is taken to hold that
// model: an effects slot's parameters are then that model's, and any other
// node holding a model other than its built-in one has none (its shape
// isn't carried). None for a path the tables lack.
std::optional<Param> BuiltinParam(std::string_view path, std::string_view model = {});

// A gzip stream, decompressed.
base::Result<std::string> Gunzip(std::string_view in);

}  // namespace tovanel::wingsim
