// The choice of importer, the text importer, reading lines of text into
// drafts, and tidying drafts that came from elsewhere.

#include "internal/cues/rundown.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/cues/rundown_internal.h"

namespace tovanel::cues {
namespace {

// The patterns. In RE2 "\s" is ASCII white space and "\b" a boundary of
// ASCII word characters, which is what a sheet's punctuation needs; "(?i)"
// folds case.
const re2::RE2& timePattern() {
  // The minutes need two digits, and the word boundary keeps the marker from biting into a word:
  // in "9:30 Prayer" the P is not taken for p.m. A separator after the time belongs to the match,
  // so "9:30 - Welcome" leaves "Welcome".
  static const re2::RE2 kPattern(R"((?i)^\s*(\d{1,2})[:.](\d{2})\s*(a\.?m\.?|p\.?m\.?|a|p)?\b\s*[-–—:|]?\s*)");
  return kPattern;
}
const re2::RE2& afterMarkerPoint() {
  static const re2::RE2 kPattern(R"(^\.\s*[-–—:|]?\s*)");
  return kPattern;
}
const re2::RE2& markdownMarks() {
  // Heading hashes need a blank after them, so the "#3" of "#3 Song" stays for bullet().
  static const re2::RE2 kPattern(R"(^\s*#{1,6}\s+|\*\*|__)");
  return kPattern;
}
const re2::RE2& noteLine() {
  static const re2::RE2 kPattern(R"((?i)^(note|notes|nb|n\.b\.)\s*[:\-]\s*)");
  return kPattern;
}
const re2::RE2& bullet() {
  // A letter counts as a bullet only with a blank after its point, so "J.S. Bach" keeps its
  // initials.
  static const re2::RE2 kPattern(R"(^\s*(?:[-*•·▪◦–—>]+|\d{1,2}[.)]|#\d+[.)]?|[A-Za-z][.)](?:\s))\s*)");
  return kPattern;
}
const re2::RE2& sheetHeading() {
  static const re2::RE2 kPattern(
      R"((?i)^(order of (worship|service|events)|rundown|run of show|run sheet|bulletin|program(me)?|service order|cue sheet)\b)");
  return kPattern;
}
const re2::RE2& separator() {
  // A dash or bar needs white space on both sides, so the hyphen in "Pre-service" does not split
  // the name; a tab splits by itself.
  static const re2::RE2 kPattern(R"(\s+[-–—|]\s+|\t+)");
  return kPattern;
}
const re2::RE2& trailingParens() {
  static const re2::RE2 kPattern(R"(^(.*\S)\s*\(([^()]+)\)\s*$)");
  return kPattern;
}
const re2::RE2& picturePattern() {
  static const re2::RE2 kPattern(R"(\.(jpe?g|png|gif|webp|hei[cf]|tiff?|bmp)$)");
  return kPattern;
}

// The first match of re in s as [start, end), or false.
bool findIn(const re2::RE2& re, std::string_view s, size_t& start, size_t& end) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), re2::RE2::UNANCHORED, &m, 1)) return false;
  start = static_cast<size_t>(m.data() - s.data());
  end = start + m.size();
  return true;
}

// s without a match of an anchored pattern at its front.
std::string_view cutFront(const re2::RE2& re, std::string_view s) {
  size_t start = 0, end = 0;
  if (!findIn(re, s, start, end)) return s;
  return s.substr(end);
}

std::string_view trim(std::string_view s) { return base::TrimSpaceUnicode(s); }

// Compares single bytes, so chars must be ASCII; part of a longer character in chars could cut one
// in s in half.
std::string trimRightOf(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += base::DecodeRune(s.substr(i)).len) ++n;
  return n;
}

// The line's notes with one more: a line feed between, clipped.
void addNote(Draft& d, std::string_view note) {
  note = trim(note);
  if (note.empty()) return;
  // The joined text is clipped again, so repeated notes cannot pass the limit.
  d.Notes = clip(d.Notes.empty() ? std::string(note) : d.Notes + "\n" + std::string(note), kMostDraftNotes);
}

// Takes a time of day off the front of s when one is there.
void takeTime(std::string& s, std::string& time) {
  LeadingTime t = leadingTime(s);
  if (!t.Matched || t.Clock.empty()) return;
  time = t.Clock;
  // The new string is built before s is overwritten, since the view points into s.
  s = std::string(trim(std::string_view(s).substr(t.Length)));
}

// Runs of white space as single spaces.
std::string oneLine(std::string_view s) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s.substr(i));
    // An invalid byte decodes as U+FFFD with length 1 and is copied as it stands; a real U+FFFD
    // takes three bytes.
    bool space = !(r.r == 0xFFFD && r.len == 1) && base::IsSpace(r.r);
    if (space) {
      blank = true;
    } else {
      // The space is written only when more text follows, so none is left at either end.
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

}  // namespace

// ---- JSON ----

void to_json(base::Json& j, const Source& v) {
  j = base::Json::object();
  if (!v.Text.empty()) j["text"] = v.Text;
  if (!v.File.empty()) j["file"] = base::EncodeBase64(v.File);
  if (!v.Type.empty()) j["type"] = v.Type;
  if (!v.FileName.empty()) j["name"] = v.FileName;
}

void from_json(const base::Json& j, Source& v) {
  base::ReadField(j, "text", v.Text);
  std::string file;
  base::ReadField(j, "file", file);
  auto bytes = base::DecodeBase64(file);
  // The decoder's offset means nothing to the person who chose the file.
  if (!bytes) throw base::JSONFieldError("file", "the file's bytes in Base64, as the page sends them");
  v.File = std::move(*bytes);
  base::ReadField(j, "type", v.Type);
  base::ReadField(j, "name", v.FileName);
}

void to_json(base::Json& j, const Draft& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Draft& v) { base::FromJSON(j, v); }

// ---- Shared pieces ----

FileKind fileKind(std::string_view content_type, std::string_view file_name) {
  std::string type = base::ToLowerUnicode(trim(content_type.substr(0, content_type.find(';'))));
  std::string name = base::ToLowerUnicode(file_name);
  // CSV is tested before the text/ prefix, which "text/csv" also has. Type or name is enough, so
  // "text/plain" with a name ending in .csv is CSV.
  if (type == "text/csv" || base::HasSuffix(name, ".csv")) return FileKind::kCSV;
  if (type == kDocxType || base::HasSuffix(name, ".docx")) return FileKind::kDocx;
  if (base::HasPrefix(type, "text/") || base::HasSuffix(name, ".txt") || base::HasSuffix(name, ".md")) {
    return FileKind::kText;
  }
  if (base::HasPrefix(type, "image/") || type == "application/pdf" || base::HasSuffix(name, ".pdf") ||
      re2::RE2::PartialMatch(name, picturePattern())) {
    return FileKind::kPicture;
  }
  return FileKind::kNone;
}

LeadingTime leadingTime(std::string_view s) {
  LeadingTime t;
  re2::StringPiece groups[4];
  if (!timePattern().Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), re2::RE2::UNANCHORED, groups, 4)) {
    return t;
  }
  // Matched without a Clock means something shaped like a time that is none, such as "24:00". In
  // SplitText an indented line that starts so becomes an item of its own, not a note.
  t.Matched = true;
  t.Length = groups[0].size();
  // "p.m." ends in a point, where the pattern's word boundary cannot fall:
  // the match stops before that point. The point belongs to the marker, and
  // the blanks and the separator after it to the match.
  std::string_view marker_text(groups[3].data(), groups[3].size());
  if (marker_text.size() > 1 && marker_text[1] == '.' && marker_text.back() != '.' && s.substr(t.Length, 1) == ".") {
    size_t start = 0, end = 0;
    // For "9:30 p.m. - Welcome" the match is 8 bytes long and ". - " adds 4, so the rest starts at
    // "Welcome".
    if (findIn(afterMarkerPoint(), s.substr(t.Length), start, end)) t.Length += end;
  }
  // One or two digits, then two: they always read.
  int hour = std::stoi(std::string(groups[1].data(), groups[1].size()));
  int minute = std::stoi(std::string(groups[2].data(), groups[2].size()));
  std::string marker;
  for (char c : marker_text) {
    if (c != '.') marker += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // 12:15 pm stays 12:15, 12:15 am becomes 00:15, and an hour already past 12 keeps its value
  // whatever the marker.
  if (base::HasPrefix(marker, "p") && hour < 12) hour += 12;
  if (base::HasPrefix(marker, "a") && hour == 12) hour = 0;
  if (hour > 23 || minute > 59) return t;
  t.Clock = fmt::format("{:02d}:{:02d}", hour, minute);
  return t;
}

// The whole of s must be a time: "9:30 am" gives "09:30", "9:30 Welcome" gives an empty string.
std::string wholeTime(std::string_view s) {
  LeadingTime t = leadingTime(s);
  if (!t.Matched || t.Clock.empty() || !trim(s.substr(t.Length)).empty()) return "";
  return t.Clock;
}

std::string clip(std::string_view s, size_t n) {
  s = trim(s);
  if (runeCount(s) <= n) return std::string(s);
  size_t at = 0;
  // Keeps n - 1 characters and leaves one for the ellipsis: a 61-character name clipped to 60
  // becomes 59 and the "…". Stepping by decoded lengths keeps the cut between characters.
  for (size_t kept = 0; kept + 1 < n; ++kept) at += base::DecodeRune(s.substr(at)).len;
  return std::string(trim(s.substr(0, at))) + "…";
}

std::string_view withoutBOM(std::string_view s) {
  if (base::HasPrefix(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

// ---- Choosing ----

const Importer& Pick(const Source& src, const std::vector<const Importer*>& importers) {
  // Static, because Pick returns a reference that must outlive the call. An importer from the list
  // must likewise outlive the use of the result.
  static const TextImporter kText;
  if (src.File.empty()) return kText;
  std::string type = src.Type;
  if (type.empty()) {
    switch (fileKind("", src.FileName)) {
      case FileKind::kCSV:
        type = "text/csv";
        break;
      case FileKind::kDocx:
        type = kDocxType;
        break;
      case FileKind::kText:
        type = "text/plain";
        break;
      case FileKind::kPicture:
        type = base::HasSuffix(base::ToLowerUnicode(src.FileName), ".pdf") ? "application/pdf" : "image/*";
        break;
      case FileKind::kNone:
        break;
    }
  }
  for (const Importer* i : importers) {
    if (i != nullptr && i->Reads(type)) return *i;
  }
  // A type no importer claims, such as application/octet-stream, can still be read here: Split
  // looks at the file name too, so "sheet.csv" goes through as CSV.
  return kText;
}

// ---- The text importer ----

bool TextImporter::Reads(std::string_view content_type) const {
  FileKind k = fileKind(content_type, "");
  return k == FileKind::kCSV || k == FileKind::kDocx || k == FileKind::kText;
}

base::Result<std::vector<Draft>> TextImporter::Split(const base::Context& /*ctx*/, const Source& src) const {
  if (src.File.empty()) return SplitText(src.Text);
  if (src.File.size() > kMostFileBytes) {
    return std::unexpected(base::Errorf("that file is too big (the most is {} MB)", kMostFileBytes >> 20));
  }
  switch (fileKind(src.Type, src.FileName)) {
    case FileKind::kCSV:
      // A spreadsheet's "CSV UTF-8" starts with a byte-order mark, which is
      // no part of the first field.
      return splitCSV(withoutBOM(src.File));
    case FileKind::kDocx: {
      auto blocks = docxBlocks(src.File);
      if (!blocks) return std::unexpected(blocks.error());
      return splitDocx(*blocks);
    }
    case FileKind::kText:
      if (!base::ValidUTF8(src.File)) {
        return std::unexpected(base::NewError("that file isn't text: save the rundown as text or Word, or paste it"));
      }
      return SplitText(withoutBOM(src.File));
    case FileKind::kPicture:
    case FileKind::kNone:
      break;
  }
  return std::unexpected(ErrNeedsAIReader);
}

// ---- Lines of text ----

std::vector<Draft> SplitText(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF and a lone CR both become one line feed, so a Windows line end does not add a blank
    // line.
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }

  std::vector<Draft> out;
  std::string_view rest = norm;
  for (bool more = true; more && out.size() < kMostDrafts;) {
    size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    // Set before any continue, so the loop ends after the last line even when that line is
    // skipped.
    more = nl != std::string_view::npos;
    if (more) rest.remove_prefix(nl + 1);

    if (trim(raw).empty()) continue;
    // Judged on the raw line, since trimming removes the indentation. It is false until there is a
    // draft, so out.back() below has one to add to.
    bool indented = !out.empty() && (base::HasPrefix(raw, "  ") || base::HasPrefix(raw, "\t"));
    std::string marked(raw);
    // Marks go before the bullet is cut: in "**Welcome**" the bullet pattern would take the front
    // stars and leave the last two.
    re2::RE2::GlobalReplace(&marked, markdownMarks(), "");
    std::string line(trim(marked));

    if (!out.empty()) {
      size_t start = 0, end = 0;
      if (findIn(noteLine(), line, start, end)) {
        addNote(out.back(), std::string_view(line).substr(end));
        continue;
      }
    }
    // An indented line is a note to the item above unless it starts with a time.
    if (indented && !leadingTime(line).Matched) {
      addNote(out.back(), cutFront(bullet(), line));
      continue;
    }

    std::string time;
    // The time is taken first, as the bullet pattern would read the "9." of "9.30 Welcome" as a
    // list number.
    takeTime(line, time);
    line = std::string(trim(cutFront(bullet(), line)));
    // "1. 9:00 Welcome": the time stands after the bullet.
    if (time.empty()) takeTime(line, time);

    if (line.empty()) continue;
    // A heading is dropped only before the first item and without a time: "9:00 Program" is an
    // item.
    if (out.empty() && time.empty() && re2::RE2::PartialMatch(line, sheetHeading())) continue;

    std::string name = line, notes;
    size_t start = 0, end = 0;
    if (findIn(separator(), line, start, end)) {
      std::string_view before = trim(std::string_view(line).substr(0, start));
      if (!before.empty()) {
        name = std::string(before);
        notes = std::string(trim(std::string_view(line).substr(end)));
      }
    }
    std::string head, inside;
    // Done after the separator cut, which can leave the parentheses at the end of the name. A name
    // that is all parentheses, such as "(Welcome)", does not match and stays.
    if (re2::RE2::FullMatch(name, trailingParens(), &head, &inside)) {
      name = head;
      notes = notes.empty() ? inside : inside + "; " + notes;
    }
    name = trimRightOf(name, " :;,");
    // A line of punctuation alone, such as ";", ends here.
    if (name.empty()) continue;
    out.push_back(Draft{clip(name, kMostDraftName), clip(notes, kMostDraftNotes), time});
  }
  return out;
}

// ---- Drafts from elsewhere ----

std::vector<Draft> CleanDrafts(const std::vector<Draft>& drafts) {
  std::vector<Draft> out;
  for (const Draft& d : drafts) {
    // Counts the drafts kept, so nameless ones do not use up the limit.
    if (out.size() >= kMostDrafts) break;
    std::string name = trimRightOf(trim(oneLine(d.Name)), " :;,");
    if (name.empty()) continue;
    // A time with other text beside it becomes empty, and the draft stays.
    out.push_back(Draft{clip(name, kMostDraftName), clip(d.Notes, kMostDraftNotes), wholeTime(trim(d.Time))});
  }
  return out;
}

}  // namespace tovanel::cues
