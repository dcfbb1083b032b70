#pragma once
// The band file: one act's YAML description.
//
// For now this holds only what the setup bundle reads of it, the band's name.
// The full record (line-up, inputs, stage plot, strict decoding and
// validation) grows in this package around the same Parse, so callers of
// Parse keep working unchanged when it arrives.

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::band {

struct File {
  // YAML and JSON key `band`: the band's name.
  std::string Band{};
};

// What Parse gives: the decoded file (absent when the bytes don't decode)
// and the first problem found (none when the file is good). A file can come
// back together with an error when it decodes but isn't valid.
struct Parsed {
  std::optional<File> file;
  base::Error err;
};

// Reads the bytes of a band file. A decoding fault, an empty input included,
// gives no file and "band file: <decoder's words>". No side effects.
Parsed Parse(std::string_view yaml);

}  // namespace tovanel::band
