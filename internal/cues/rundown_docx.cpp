// Word-processor run sheets: the paragraphs and tables of
// word/document.xml inside the .docx archive, read in place from the
// upload's bytes and streamed through an XML tokenizer, never loaded whole.
// A sheet laid out as a table is read row by row, as its CSV would be: a
// row's cells are one item's time, name and notes, never lines of their own.
// The document's title and subtitle head the sheet: they are no items.

#include <zip.h>

// The declarations of expat's entity-expansion limits stand behind this
// switch; Debian's library is built with it.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "internal/cues/rundown_internal.h"

namespace tovanel::cues {
namespace {

const base::Error ErrNotDocx =
    base::NewError("that isn't a Word document Tovanel can read: save it as .docx or text, or paste it");
const base::Error ErrDocxNoText = base::NewError("that Word document has no text");
const base::Error ErrDocxTooBig = base::NewError("that Word document is too big");
const base::Error ErrDocxUnreadable = base::NewError("that Word document can't be read: save it as text, or paste it");

// An entity may make at most this many times the bytes it was written in,
// once the expanded text passes the threshold; both are expat's defaults,
// set here so that they stay on whatever the library's build says.
constexpr float kMostAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 8 << 20;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFreer {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// What the document's tokens write.
struct DocxWriter {
  XML_Parser parser = nullptr;
  std::vector<DocxBlock> blocks;
  size_t bytes = 0;         // text kept so far, in every block
  bool collecting = false;  // inside a text run
  bool started = false;     // an element began
  bool tooLong = false;     // the text passed the limit
  int tables = 0;           // tables open around the tokens; a nested one is its cell's text
  bool cellGap = false;     // the cell's next text starts after a blank
  int paras = 0;            // paragraphs open outside tables; a text box's are inside one
  size_t paraBlock = 0;     // the block the outer paragraph's text starts in ...
  size_t paraAt = 0;        // ... and where in its text
  bool title = false;       // the outer paragraph is the document's title or subtitle

  // Entities can make far more text than the bytes read: the text has the
  // document part's own limit.
  bool room(size_t n) {
    if (tooLong) return false;
    if (bytes + n > kMostDocumentBytes) {
      tooLong = true;
      XML_StopParser(parser, XML_FALSE);
      return false;
    }
    bytes += n;
    return true;
  }

  // Text outside tables, appended to the paragraphs' block.
  void write(std::string_view s) {
    if (!room(s.size())) return;
    if (blocks.empty() || blocks.back().Table) blocks.emplace_back();
    blocks.back().Text.append(s);
  }

  // Text inside a table: the open cell's, if any.
  void writeCell(std::string_view s) {
    if (s.empty() || blocks.empty() || !blocks.back().Table || blocks.back().Rows.empty() ||
        blocks.back().Rows.back().empty()) {
      return;
    }
    std::string& cell = blocks.back().Rows.back().back();
    const bool gap = cellGap && !cell.empty();
    if (!room(s.size() + (gap ? 1 : 0))) return;
    if (gap) cell += ' ';
    cellGap = false;
    cell.append(s);
  }
};

// The local name of an element or attribute, whatever its namespace prefix.
std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The value of the attribute val, whatever its prefix; empty when none.
std::string_view valOf(const XML_Char** attrs) {
  for (const XML_Char** a = attrs; a[0] != nullptr; a += 2) {
    if (localName(a[0]) == "val") return a[1];
  }
  return {};
}

// A paragraph style that heads the document rather than naming an item:
// the word processor's own Title and Subtitle.
bool titleStyle(std::string_view style) {
  auto is = [style](std::string_view want) {
    return style.size() == want.size() && std::equal(style.begin(), style.end(), want.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  return is("title") || is("subtitle");
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* w = static_cast<DocxWriter*>(user);
  w->started = true;
  std::string_view local = localName(name);
  if (local == "tbl") {
    if (w->tables++ == 0) w->blocks.push_back(DocxBlock{.Text = {}, .Rows = {}, .Table = true});
  } else if (w->tables > 0) {
    // Only the outer table's rows and cells are records; breaks and tabs
    // inside a cell part its words.
    if (w->tables == 1 && local == "tr") {
      w->blocks.back().Rows.emplace_back();
    } else if (w->tables == 1 && local == "tc" && !w->blocks.back().Rows.empty()) {
      w->blocks.back().Rows.back().emplace_back();
      w->cellGap = false;
    } else if (local == "t") {
      w->collecting = true;
    } else if (local == "br" || local == "cr" || local == "tab") {
      w->cellGap = true;
    }
  } else if (local == "p") {
    // The document's title is no item of the sheet: its paragraph's text
    // is taken back at its end, so the paragraph's start is kept.
    if (w->paras++ == 0) {
      if (w->blocks.empty() || w->blocks.back().Table) w->blocks.emplace_back();
      w->paraBlock = w->blocks.size() - 1;
      w->paraAt = w->blocks.back().Text.size();
      w->title = false;
    }
  } else if (local == "pStyle") {
    if (w->paras == 1 && titleStyle(valOf(attrs))) w->title = true;
  } else if (local == "t") {
    w->collecting = true;
  } else if (local == "br" || local == "cr") {
    w->write("\n");
  } else if (local == "tab") {
    // Also a tab stop of a paragraph's properties: a tab all the same.
    w->write("\t");
  } else if (local == "ilvl") {
    // A nested list item starts indented, so that the lines read it as a
    // note of the item before.
    for (const XML_Char** a = attrs; a[0] != nullptr; a += 2) {
      if (localName(a[0]) == "val" && std::string_view(a[1]) != "0") w->write("  ");
    }
  }
}

void XMLCALL onEnd(void* user, const XML_Char* name) {
  auto* w = static_cast<DocxWriter*>(user);
  std::string_view local = localName(name);
  if (local == "t") {
    w->collecting = false;
  } else if (local == "tbl") {
    if (w->tables > 0) --w->tables;
  } else if (local == "p") {
    if (w->tables > 0) {
      w->cellGap = true;
    } else {
      w->write("\n");
      if (w->paras > 0 && --w->paras == 0 && w->title) {
        std::string& text = w->blocks[w->paraBlock].Text;
        text.resize(std::min(w->paraAt, text.size()));
      }
    }
  }
}

void XMLCALL onText(void* user, const XML_Char* s, int len) {
  auto* w = static_cast<DocxWriter*>(user);
  if (!w->collecting) return;
  const std::string_view text(s, static_cast<size_t>(len));
  if (w->tables > 0) {
    w->writeCell(text);
  } else {
    w->write(text);
  }
}

}  // namespace

base::Result<std::vector<DocxBlock>> docxBlocks(std::string_view data) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &zerr);
  if (source == nullptr) {
    zip_error_fini(&zerr);
    return std::unexpected(ErrNotDocx);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &zerr));
  zip_error_fini(&zerr);
  if (!archive) {
    zip_source_free(source);
    return std::unexpected(ErrNotDocx);
  }

  zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", 0);
  if (index < 0) return std::unexpected(ErrDocxNoText);
  auto entry = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.get(), entry, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
      st.size > kMostDocumentBytes) {
    return std::unexpected(ErrDocxTooBig);
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), entry, 0));
  if (!file) return std::unexpected(base::NewError(zip_strerror(archive.get())));

  std::unique_ptr<XML_ParserStruct, ParserFreer> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::unexpected(base::NewError("cannot make an XML reader"));
  DocxWriter w;
  w.parser = parser.get();
  XML_SetUserData(parser.get(), &w);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  // No external entity is ever read (no handler is set for them either),
  // and internal ones are held to expat's amplification limit.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMostAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kAmplificationThreshold);

  char buf[64 * 1024];
  size_t read = 0;
  while (read < kMostDocumentBytes) {
    zip_int64_t n = zip_fread(file.get(), buf, std::min(sizeof buf, kMostDocumentBytes - read));
    if (n < 0) return std::unexpected(ErrDocxUnreadable);
    if (n == 0) break;
    read += static_cast<size_t>(n);
    if (XML_Parse(parser.get(), buf, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK) {
      return std::unexpected(ErrDocxUnreadable);
    }
  }
  if (XML_Parse(parser.get(), nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
    // A part without a single element has no text, which is no error.
    if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_ELEMENTS && !w.started) return std::vector<DocxBlock>{};
    return std::unexpected(ErrDocxUnreadable);
  }
  return std::move(w.blocks);
}

std::vector<Draft> splitDocx(const std::vector<DocxBlock>& blocks) {
  std::vector<Draft> out;
  for (const DocxBlock& b : blocks) {
    if (out.size() >= kMostDrafts) break;
    if (!b.Table) {
      for (Draft& d : SplitText(b.Text)) {
        if (out.size() >= kMostDrafts) break;
        out.push_back(std::move(d));
      }
      continue;
    }
    for (size_t row = 0; row < b.Rows.size() && out.size() < kMostDrafts; ++row) {
      if (auto d = recordDraft(b.Rows[row], row == 0)) out.push_back(std::move(*d));
    }
  }
  return out;
}

}  // namespace tovanel::cues
