#pragma once
// What the run-sheet readers share: the kinds of file, the time of day at
// the front of a text, clipping, and the two file readers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cues/rundown.h"

namespace tovanel::cues {

enum class FileKind { kNone, kCSV, kDocx, kText, kPicture };

// The kind of a file from its content type and its name; the tests run in
// the order of the enum, so "text/csv" is CSV and not text.
FileKind fileKind(std::string_view content_type, std::string_view file_name);

// A time of day at the front of a text, with the blanks and the one dash,
// colon or bar after it.
struct LeadingTime {
  bool Matched = false;  // the pattern matched
  size_t Length = 0;     // bytes of the match
  std::string Clock{};   // "HH:MM"; empty when the numbers are no time of day (25:00)
};
LeadingTime leadingTime(std::string_view s);

// The time of a field that is nothing but a time of day, as "HH:MM", or "".
std::string wholeTime(std::string_view s);

// The text trimmed and, when longer than n characters, cut to n-1 and "…".
std::string clip(std::string_view s, size_t n);

// The text without a UTF-8 byte-order mark at its front.
std::string_view withoutBOM(std::string_view s);

// The drafts of CSV bytes: a comma between fields, any number of fields per
// record, lenient quotes.
std::vector<Draft> splitCSV(std::string_view data);

// The draft of one record's fields, read as splitCSV reads a record: a
// time of day first when a field is nothing else, then the name, then
// notes joined by "; ". None when the record has no name, or when it is a
// first record that only heads the columns.
std::optional<Draft> recordDraft(const std::vector<std::string>& fields, bool first);

// What a word-processor file holds, in reading order: runs of paragraphs
// (their text, a line each, list levels as indents) and tables, each row a
// list of its cells' texts (a cell's paragraphs joined by a blank).
struct DocxBlock {
  std::string Text{};
  std::vector<std::vector<std::string>> Rows{};  // a table's; empty for paragraphs
  bool Table = false;
  bool operator==(const DocxBlock&) const = default;
};

// The blocks of a word-processor file. Errors are the sentences for the
// person (or the archive reader's own, when the document part cannot be
// opened).
base::Result<std::vector<DocxBlock>> docxBlocks(std::string_view data);

// The drafts of the blocks, at most kMostDrafts: paragraphs as SplitText
// reads lines, every table row by row as splitCSV reads records (a
// table's first row may head its columns).
std::vector<Draft> splitDocx(const std::vector<DocxBlock>& blocks);

}  // namespace tovanel::cues
