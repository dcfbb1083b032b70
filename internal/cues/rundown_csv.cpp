// CSV run sheets: records read leniently, as spreadsheets and hand-made
// files write them, then one draft per record.

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/cues/rundown_internal.h"

namespace tovanel::cues {
namespace {

const re2::RE2& headerName() {
  static const re2::RE2 kPattern(R"((?i)^(item|what|cue|segment|element|title|name|time)$)");
  return kPattern;
}

// Reads records from CSV bytes: a comma between fields, any number of
// fields per record, and lenient quotes: a quote may stand inside an
// unquoted field, and a lone quote inside a quoted field is kept. Lines
// end in LF or CR LF; blank lines are no records. On bytes in memory
// nothing can fail.
class CSVRecords {
 public:
  explicit CSVRecords(std::string_view data) : rest_(data) {}

  // The next record, or false at the end.
  bool Next(std::vector<std::string>& fields) {
    fields.clear();
    std::string_view line;
    do {
      if (!readLine(line)) return false;
    } while (line == "\n");

    for (;;) {
      if (line.empty() || line[0] != '"') {
        size_t comma = line.find(',');
        std::string_view field = line.substr(0, comma);
        if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') field.remove_suffix(1);
        fields.emplace_back(field);
        if (comma == std::string_view::npos) return true;
        line.remove_prefix(comma + 1);
        continue;
      }
      // A quoted field, which may run over several lines.
      line.remove_prefix(1);
      std::string field;
      for (;;) {
        size_t quote = line.find('"');
        if (quote != std::string_view::npos) {
          field.append(line.substr(0, quote));
          line.remove_prefix(quote + 1);
          if (!line.empty() && line[0] == '"') {
            field += '"';  // "" stands for one quote
            line.remove_prefix(1);
          } else if (!line.empty() && line[0] == ',') {
            line.remove_prefix(1);
            fields.push_back(std::move(field));
            break;
          } else if (line.empty() || line == "\n") {
            fields.push_back(std::move(field));
            return true;
          } else {
            field += '"';  // a lone quote is kept
          }
        } else if (!line.empty()) {
          field.append(line);
          if (!readLine(line)) {
            fields.push_back(std::move(field));
            return true;
          }
        } else {
          // The file ended inside the quotes.
          fields.push_back(std::move(field));
          return true;
        }
      }
    }
  }

 private:
  // The next line with its LF (CR LF as LF); the last one may lack it.
  bool readLine(std::string_view& line) {
    if (rest_.empty()) {
      line = {};
      return false;
    }
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line = rest_;
      rest_ = {};
      // A CR before the end of the file belongs to no field.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return true;
    }
    std::string_view raw = rest_.substr(0, nl + 1);
    rest_.remove_prefix(nl + 1);
    if (raw.size() >= 2 && raw[raw.size() - 2] == '\r') {
      crlf_.assign(raw.substr(0, raw.size() - 2));
      crlf_ += '\n';
      line = crlf_;
    } else {
      line = raw;
    }
    return true;
  }

  std::string_view rest_;
  std::string crlf_;  // the current line when it ended in CR LF
};

}  // namespace

std::optional<Draft> recordDraft(const std::vector<std::string>& fields, bool first) {
  std::string time, name, notes;
  for (const std::string& raw : fields) {
    std::string_view f = base::TrimSpaceUnicode(raw);
    if (f.empty()) continue;
    if (time.empty() && name.empty()) {
      time = wholeTime(f);
      if (!time.empty()) continue;
    }
    if (name.empty()) {
      name = std::string(f);
    } else {
      if (!notes.empty()) notes += "; ";
      notes += f;
    }
  }
  if (name.empty()) return std::nullopt;
  if (first && time.empty() && re2::RE2::FullMatch(name, headerName())) return std::nullopt;
  return Draft{clip(name, kMostDraftName), clip(notes, kMostDraftNotes), time};
}

std::vector<Draft> splitCSV(std::string_view data) {
  std::vector<Draft> out;
  CSVRecords records(data);
  std::vector<std::string> fields;
  for (size_t number = 0; out.size() < kMostDrafts && records.Next(fields); ++number) {
    if (auto d = recordDraft(fields, number == 0)) out.push_back(std::move(*d));
  }
  return out;
}

}  // namespace tovanel::cues
