#pragma once
// The data built into the engine: the console tree that wingsim::Builtin
// (snapshot.h) decodes, and the effects-model file, each a gzip-compressed
// JSON file generated from our own tables (builtin_gen.h).

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// The embedded bytes: the tree's snapshot file and the effects-model file.
std::string_view BuiltinData();
std::string_view BuiltinFXData();

// The effects models: model name → the describe text of an effects slot
// loaded with that model, every line ending in "\n".
base::Result<std::map<std::string, std::string>> BuiltinFXModels();

// A gzip stream, decompressed.
base::Result<std::string> Gunzip(std::string_view in);

}  // namespace tovanel::wingsim
