#pragma once
// Reading a week's run sheet (an order of worship, a run of show, a cue
// sheet, a bulletin) into draft cues: an ordered list of items, each with a
// name, notes and, where the sheet gives one, a time of day. The person
// checks the drafts and keeps the ones they want; nothing here is stored.
//
// Readers are importers. The text importer reads pasted text, plain text
// and Markdown files, CSV and word-processor (.docx) files; a second
// importer (the AI reader) reads pictures and PDFs. Pick chooses one for an
// upload, with the text importer as the fallback:
//
//   cues::Source src{.File = bytes, .Type = "text/csv", .FileName = "sheet.csv"};
//   const cues::Importer& reader = cues::Pick(src, {ai.get()});
//   auto drafts = reader.Split(ctx, src);   // or an error worded for the person
//   if (const auto* re = base::As<cues::ReadError>(drafts.error())) ... re->Setup
//   if (base::Is(drafts.error(), cues::ErrNeedsAIReader)) ... offer to paste instead
//
//   cues::SplitText("9:30 Welcome (the pastor) - lights down");
//   // {Name "Welcome", Notes "the pastor; lights down", Time "09:30"}
//
// Characters are counted as Unicode code points, never as bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::cues {

// What an import is given; also the JSON body of the import request. Each
// key is left out of JSON when empty. A file, when there is one, is read
// and the text ignored.
struct Source {
  std::string Text{};      // text: the run sheet, pasted
  std::string File{};      // file: the uploaded bytes (standard Base64 in JSON)
  std::string Type{};      // type: the content type the browser reported, maybe with parameters
  std::string FileName{};  // name: the file's name as uploaded
};

void to_json(base::Json& j, const Source& v);
void from_json(const base::Json& j, Source& v);

// One draft cue.
struct Draft {
  std::string Name{};   // 1 to 60 characters
  std::string Notes{};  // up to 500 characters
  std::string Time{};   // "HH:MM" on the 24-hour clock, or empty
  bool operator==(const Draft&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &Draft::Name, "the item's title"),
                        base::Field("notes", &Draft::Notes, base::kOmitEmpty, "notes from the sheet"),
                        base::Field("time", &Draft::Time, base::kOmitEmpty, "the time of day the sheet gives, HH:MM"));
  }
};

void to_json(base::Json& j, const Draft& v);
void from_json(const base::Json& j, Draft& v);

// A failure worded for the person, found anywhere in an error's chain with
// base::As<ReadError>.
struct ReadError {
  std::string Text{};  // the whole sentence; also the error's text
  bool Setup = false;  // the remedy lies in the AI service's settings (key, account, model)
  std::string Message() const { return Text; }
};

// The text importer's answer to a picture, a PDF or a file of no kind it
// reads: one shared value, so that the import can offer pasting instead.
inline const base::Error ErrNeedsAIReader = base::NewError(
    "reading a picture or a PDF needs the AI reader, which isn't set up here: paste the rundown's text instead");

// Limits.
inline constexpr size_t kMostFileBytes = 8 << 20;       // a file the text importer reads
inline constexpr size_t kMostDocumentBytes = 32 << 20;  // word/document.xml, declared and read
inline constexpr size_t kMostDrafts = 120;
inline constexpr size_t kMostDraftName = 60;
inline constexpr size_t kMostDraftNotes = 500;

// The word-processor file's content type.
inline constexpr std::string_view kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// A reader of run sheets.
class Importer {
 public:
  virtual ~Importer() = default;
  // A short name, reported to the page as the reader that was used.
  virtual std::string Name() const = 0;
  // Whether this importer reads files of the content type.
  virtual bool Reads(std::string_view content_type) const = 0;
  // The drafts in the sheet's order (an empty list when it finds none), or
  // an error. The context carries cancellation and the caller's deadline.
  virtual base::Result<std::vector<Draft>> Split(const base::Context& ctx, const Source& src) const = 0;
  // Whether it can read now; a reader that needs settings (a key) says no
  // until it has them. Most readers always can.
  virtual bool Ready() const { return true; }
};

// Pasted text, plain text and Markdown, CSV and word-processor files. It
// ignores the context: its work is bounded by the size limits.
class TextImporter final : public Importer {
 public:
  std::string Name() const override { return "text"; }
  bool Reads(std::string_view content_type) const override;
  base::Result<std::vector<Draft>> Split(const base::Context& ctx, const Source& src) const override;
};

// The importer to use for src: pasted text always goes to the text
// importer; a file to the first importer of the list (absent entries
// skipped) that reads its content type, or the one derived from its name
// when the upload gave none; else to the text importer, which then refuses
// what it cannot read. Never absent.
const Importer& Pick(const Source& src, const std::vector<const Importer*>& importers);

// The drafts of a text, line by line.
std::vector<Draft> SplitText(std::string_view text);

// Drafts that came from elsewhere (the AI service), tidied: names on one
// line, trimmed and clipped, notes clipped, times only when they read as a
// time of day; at most 120.
std::vector<Draft> CleanDrafts(const std::vector<Draft>& drafts);

}  // namespace tovanel::cues
