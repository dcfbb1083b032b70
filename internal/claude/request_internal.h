#pragma once
// What Client::JSON is asked to send, inside the package only: the blocks
// and the schema are JSON values, so this header carries nlohmann's whole
// header, which the package's callers never need.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::claude {

// One content block of a message: a JSON object ({"type": "text", "text": ...},
// a document or an image).
using Block = base::Json;

struct Request {
  std::string System{};           // may be empty
  std::vector<Block> Content{};   // the user message's blocks, in order
  std::optional<Block> Schema{};  // the JSON Schema of the answer, or none
  int MaxTokens = 0;              // 0 or less: 16000
};

}  // namespace tovanel::claude
