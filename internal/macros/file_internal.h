#pragma once
// macros.json and the exported library as bytes, shared by the manager, its
// tests and the fuzz target.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/macros/macros.h"

namespace tovanel::macros {

// The file's record: every macro in cue-list order, the cue list, the lock.
struct SavedFile {
  std::vector<Macro> macros;
  CueList cue;
  bool locked = false;
};

// The file's bytes: keys in record order, one blank per level, no final
// newline, null for an empty list.
base::Result<std::string> encodeSaved(const SavedFile& s);
// Reads the file's bytes; null lists and maps read as empty, null macro
// entries are skipped, unknown keys ignored. The error is the reader's reason.
base::Result<SavedFile> decodeSaved(std::string_view bytes);

// The cue list's JSON; a null order when empty and null_empty is set (the
// file), [] otherwise (exports and views).
base::Json cueJSON(const CueList& c, bool null_empty);

// A value as JSON: numbers, texts, switches and nothing; anything else as
// its text.
base::Json valueJSON(const osc::Value& v);

}  // namespace tovanel::macros
