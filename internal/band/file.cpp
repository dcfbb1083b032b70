#include "internal/band/file.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "internal/base/text.h"

namespace tovanel::band {

namespace {

base::Error DecodeError(std::string_view why) { return base::NewError("band file: " + std::string(why)); }

}  // namespace

Parsed Parse(std::string_view yaml) {
  if (base::TrimSpace(yaml).empty()) return {std::nullopt, DecodeError("EOF")};
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    if (root.IsNull()) return {std::nullopt, DecodeError("EOF")};
    if (!root.IsMap()) return {std::nullopt, DecodeError("the file must be a mapping of keys")};
    File f;
    if (YAML::Node b = root["band"]; b && !b.IsNull()) {
      if (!b.IsScalar()) {
        return {std::nullopt, DecodeError(fmt::format("line {}: band must be a text", b.Mark().line + 1))};
      }
      f.Band = b.Scalar();
    }
    return {std::move(f), base::Error()};
  } catch (const YAML::Exception& e) {
    return {std::nullopt, DecodeError(e.what())};
  } catch (const std::exception& e) {
    return {std::nullopt, DecodeError(e.what())};
  }
}

}  // namespace tovanel::band
