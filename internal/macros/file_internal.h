#pragma once
// macros.json and the exported library as bytes, shared by the manager, its
// tests and the fuzz target.

#include <optional>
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

// The run log beside macros.json (<file>.runs): JSON lines, the first
// naming the bytes of the library file it follows ({"base": their SHA-256
// in hex}), then one line per pointer move ({"next": 3}) and per run
// ({"ran": id, "at": time, "set": {path: value}}). GO, Back and runs append
// a line instead of writing the library afresh; every save of the library
// starts the log again.
struct LogLine {
  std::optional<int64_t> next;  // a pointer move
  std::string ran;              // a run: the macro's id
  base::Time at{};
  ValueMap set{};
};
struct RunLog {
  std::string base;  // "" when the first line names none
  std::vector<LogLine> lines;
};
std::string logHeader(std::string_view base);
std::string nextLine(int64_t next);
std::string ranLine(std::string_view id, base::Time at, const ValueMap& set);
// The log's lines in order. A line that doesn't decode (the last one torn by
// a crash mid-append) is skipped.
RunLog decodeLog(std::string_view log);

// The cue list's JSON; a null order when empty and null_empty is set (the
// file), [] otherwise (exports and views).
base::Json cueJSON(const CueList& c, bool null_empty);

// A value as JSON: numbers, texts, switches and nothing; anything else as
// its text.
base::Json valueJSON(const osc::Value& v);

}  // namespace tovanel::macros
