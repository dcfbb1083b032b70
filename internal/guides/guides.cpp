// The guides as the build embedded them (CMakeLists.txt makes the assembler
// table), and their renderer. The renderer shares the release notes'
// escaping: the whole text of a block is escaped before any tag is added,
// so the only tags that come out are the ones written here.

#include "internal/guides/guides.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/html.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/releases/patterns.h"

extern "C" {
// Turns the Markdown guides linked into the binary into listed names, raw text and HTML. List
// reads the embedded table once, sorts it by title and hands out copies; Get checks a name against
// a pattern before it searches the same table. HTML walks the text line by line, gathering an open
// paragraph or list until something closes it, and passes the text of each block outside code
// fences through Inline, which escapes first and tags afterwards. Page wraps that fragment with
// the escaped Title and a link to the style sheet.
struct TovanelGuideFile {
  const char* Name;
  const char* Data;
  uint64_t Size;
};
// The table ends with an entry whose Name is null, and both loops over it stop there. The text is
// read by Size, so Data needs no closing zero byte.
extern const TovanelGuideFile kTovanelGuideFiles[];
}

namespace tovanel::guides {

// The hook by which a Guide, or a vector of them, goes straight into a base::Json value; the keys
// come from Guide::Fields.
void to_json(base::Json& j, const Guide& v) { base::ToJSON(j, v); }

namespace {

using releases::detail::ByteOptions;

// The first character must be a letter or digit, so "-x" and the empty name fail. Like the
// patterns below, it is compiled on first use and then kept.
const re2::RE2& NamePattern() {
  static const re2::RE2 re("^[a-z0-9][a-z0-9-]*$", ByteOptions());
  return re;
}
const re2::RE2& Bold() {
  static const re2::RE2 re(R"(\*\*([^*]+)\*\*)", ByteOptions());
  return re;
}
// RE2 has no lookbehind, so the character before the star is captured as group 1 and must be put
// back by the replacement. The text may not start with a space, which leaves "2 * 3 * 4" alone.
const re2::RE2& Italic() {
  static const re2::RE2 re(R"((^|[^*])\*([^*\s][^*]*)\*)", ByteOptions());
  return re;
}
const re2::RE2& Code() {
  static const re2::RE2 re("`([^`]+)`", ByteOptions());
  return re;
}
// The target takes lower-case letters, digits and hyphens, so a scheme's colon, a slash or a dot
// keeps the whole thing plain text.
const re2::RE2& Link() {
  static const re2::RE2 re(R"(\[([^\]]+)\]\(([a-z0-9-]+)\))", ByteOptions());
  return re;
}
const re2::RE2& Ordered() {
  static const re2::RE2 re(R"(^\d+\. )", ByteOptions());
  return re;
}

std::string_view Trim(std::string_view s) { return base::TrimSpace(s); }

// One paragraph, list item, heading, quote or table cell.
std::string Inline(std::string_view text) {
  // Escaping must come first: done later, it would escape the tags added below as well.
  std::string s = base::EscapeHTML(text);
  re2::RE2::GlobalReplace(&s, Code(), R"(<code>\1</code>)");
  // Strong goes before emphasis so that "*a **b** c*" nests. The other way round, emphasis would
  // match "*a *" and break the double stars.
  re2::RE2::GlobalReplace(&s, Bold(), R"(<strong>\1</strong>)");
  re2::RE2::GlobalReplace(&s, Italic(), R"(\1<em>\2</em>)");
  re2::RE2::GlobalReplace(&s, Link(), R"(<a href="\2">\1</a>)");
  return s;
}

// The views point into text, so the caller must keep that string alive and unchanged. A final
// newline yields one more, empty line, and empty text yields a single empty line.
std::vector<std::string_view> Lines(const std::string& text) {
  std::vector<std::string_view> out;
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    out.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// Splits a table row after dropping the bars at both ends: "| 1 | 2 |" gives " 1 " and " 2 ",
// still untrimmed. Without that, the outer bars would add empty cells.
std::vector<std::string_view> Cells(std::string_view row) {
  while (!row.empty() && row.front() == '|') row.remove_prefix(1);
  while (!row.empty() && row.back() == '|') row.remove_suffix(1);
  std::vector<std::string_view> out;
  while (true) {
    size_t bar = row.find('|');
    out.push_back(row.substr(0, bar));
    if (bar == std::string_view::npos) break;
    row.remove_prefix(bar + 1);
  }
  return out;
}

std::vector<Guide> Listed() {
  std::vector<Guide> out;
  for (const TovanelGuideFile* f = kTovanelGuideFiles; f->Name != nullptr; ++f) {
    std::string name = f->Name;
    if (name.ends_with(".md")) name.resize(name.size() - 3);
    out.push_back({.Name = std::move(name), .Title = Title(std::string_view(f->Data, f->Size))});
  }
  // Plain byte order, so capitals sort before small letters: "A Stream Deck" comes ahead of "A
  // horn section".
  std::sort(out.begin(), out.end(), [](const Guide& a, const Guide& b) { return a.Title < b.Title; });
  return out;
}

}  // namespace

std::vector<Guide> List() {
  // Built on the first call and shared by later ones; the table is fixed at build time, so it
  // can't go stale.
  static const std::vector<Guide> list = Listed();
  return list;
}

base::Result<std::string> Get(std::string_view name) {
  // The name rule is what keeps slashes, points and capitals away from the
  // files.
  if (!re2::RE2::FullMatch(name, NamePattern())) return std::unexpected(ErrNoGuide);
  // The table keeps names with their ending, while callers give them without it.
  const std::string file = std::string(name) + ".md";
  for (const TovanelGuideFile* f = kTovanelGuideFiles; f->Name != nullptr; ++f) {
    if (file == f->Name) return std::string(f->Data, f->Size);
  }
  return std::unexpected(ErrNoGuide);
}

// The line must begin with "# " in its first column, as nothing is trimmed before the check: " #
// Indented" and "## Two" are passed over. Trimming afterwards also removes a carriage return left
// at the line's end.
std::string Title(std::string_view markdown) {
  std::string_view rest = markdown;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with("# ")) return std::string(Trim(line.substr(2)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return "Guide";
}

std::string HTML(std::string_view markdown) {
  std::string text(markdown);
  // Code block lines are copied untrimmed, so carriage returns have to go here. After an erase, at
  // stands on the newline, and the search goes on from there.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  const std::vector<std::string_view> lines = Lines(text);

  std::string out;
  std::vector<std::string_view> para;
  std::string list;  // "ul", "ol" or "" for none open
  // Closes whatever is open. At most one of para and list is non-empty, because starting either
  // closes the other. The paragraph's lines are joined before Inline runs, so emphasis may span a
  // line break.
  auto flush = [&] {
    if (!para.empty()) {
      std::string joined;
      for (size_t i = 0; i < para.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += para[i];
      }
      out += "<p>" + Inline(joined) + "</p>\n";
      para.clear();
    }
    if (!list.empty()) {
      out += "</" + list + ">\n";
      list.clear();
    }
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    // Blocks are recognised on the trimmed line, so indentation doesn't nest anything: an indented
    // "- x" is an ordinary item.
    const std::string_view line = Trim(lines[i]);
    if (line.empty()) {
      flush();
    } else if (line.starts_with("```")) {
      flush();
      std::string code;
      size_t j = i + 1;
      // Words after the opening fence, such as "yaml", are dropped. The lines inside keep their
      // indentation and are escaped but not passed to Inline, so stars and brackets stay as typed.
      for (; j < lines.size() && !Trim(lines[j]).starts_with("```"); ++j) {
        if (j > i + 1) code += '\n';
        code += base::EscapeHTML(lines[j]);
      }
      out += "<pre><code>" + code + "</code></pre>\n";
      i = j;  // the closing fence, or past the end
    } else if (line.starts_with('#')) {
      flush();
      // Counts the leading hashes, at most 4; a line of hashes alone has no other character to
      // find, so its length is used. "#####word" gives level 4 with "#word" as its text.
      const size_t hashes = std::min<size_t>(line.find_first_not_of('#') == std::string_view::npos
                                                 ? line.size()
                                                 : line.find_first_not_of('#'),
                                             4);
      const std::string level = std::to_string(hashes);
      out += "<h" + level + ">" + Inline(Trim(line.substr(hashes))) + "</h" + level + ">\n";
    } else if (line.starts_with("> ")) {
      flush();
      out += "<blockquote>" + Inline(line.substr(2)) + "</blockquote>\n";
    } else if (line.starts_with('|')) {
      flush();
      std::string table = "<table>\n";
      bool first = true;
      size_t j = i;
      for (; j < lines.size() && Trim(lines[j]).starts_with('|'); ++j) {
        const std::vector<std::string_view> cells = Cells(Trim(lines[j]));
        std::string all;
        for (std::string_view c : cells) all += c;
        // Skips the rule row under the header, as "|:-:|---|" joins to ":-:---". A row whose cells
        // are all blank is skipped too.
        if (all.find_first_not_of(" -:") == std::string::npos) continue;
        // The first row kept is the header, whether or not a rule row follows it.
        const char* tag = first ? "th" : "td";
        first = false;
        table += "<tr>";
        for (std::string_view c : cells) {
          table += std::string("<") + tag + ">" + Inline(Trim(c)) + "</" + tag + ">";
        }
        table += "</tr>\n";
      }
      out += table + "</table>\n";
      // j is the first line past the table, and the loop's own ++i will step onto it.
      i = j - 1;
    } else {
      std::string kind;
      std::string_view item;
      if (line.starts_with("- ")) {
        kind = "ul";
        item = line.substr(2);
      } else if (re2::RE2::PartialMatch(line, Ordered())) {
        kind = "ol";
        // The pattern has matched digits followed by ". ", so the first ". " ends the number. The
        // number itself is dropped: a list from 3 is shown from 1.
        item = line.substr(line.find(". ") + 2);
      }
      if (!kind.empty()) {
        // An item joins the open list only if the kind is the same; list is set after flush, which
        // clears it.
        if (!para.empty() || list != kind) {
          flush();
          out += "<" + kind + ">\n";
          list = kind;
        }
        out += "<li>" + Inline(item) + "</li>\n";
      } else {
        // Text under an item closes the list instead of continuing the item. With no list open,
        // flush must not run, or each line would become its own paragraph.
        if (!list.empty()) flush();
        para.push_back(line);
      }
    }
  }
  // Closes a paragraph or list that runs to the end of the text.
  flush();
  return out;
}

// Title returns raw text, so it is escaped here; HTML does its own escaping.
std::string Page(std::string_view markdown) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         base::EscapeHTML(Title(markdown)) +
         " \u00b7 Tovanel guide</title><link rel=\"stylesheet\" href=\"guide.css\"></head>\n<body>"
         "<header class=\"bar\"><span><a href=\"../guides.html\">Tovanel guide</a></span><span>Print it: \u2318P or "
         "Ctrl+P</span></header>\n<main>\n" +
         HTML(markdown) + "</main></body></html>";
}

std::string_view StyleSheet() {
  // The view refers to a literal that lives as long as the program. A closing parenthesis followed
  // by a double quote inside the CSS would end the raw string.
  static constexpr std::string_view kCSS = R"(:root { color-scheme: light; }
body { font: 16px/1.6 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #1c1c1c; background: #fff; max-width: 46rem; margin: 2rem auto; padding: 0 1rem; }
h1 { font-size: 2rem; line-height: 1.15; margin: 0 0 1rem; }
h2 { font-size: 1.35rem; margin: 2rem 0 .5rem; padding-bottom: .25rem; border-bottom: 1px solid #ddd; }
h3 { font-size: 1.1rem; margin: 1.5rem 0 .25rem; }
table { border-collapse: collapse; width: 100%; margin: 1rem 0; font-size: .95rem; }
th, td { border: 1px solid #ccc; padding: .4rem .6rem; text-align: left; vertical-align: top; }
th { background: #f3f3f3; }
code { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: .9em; background: #f3f3f3; padding: .1em .3em; border-radius: 3px; }
pre { background: #f3f3f3; padding: .6rem .8rem; border-radius: 4px; overflow-x: auto; }
pre code { background: none; padding: 0; }
blockquote { margin: 1rem 0; padding: .5rem 1rem; border-left: 4px solid #e0a030; background: #fff8e8; }
.bar { display: flex; justify-content: space-between; align-items: center; gap: 1rem; font-size: .85rem; color: #595959; margin-bottom: 1.5rem; padding-bottom: .5rem; border-bottom: 1px solid #eee; }
.bar a { color: #0b57a8; }
@media print {
  .bar { display: none; }
  body { max-width: none; margin: 0; }
  h2 { break-after: avoid; }
  table, blockquote { break-inside: avoid; }
}
)";
  return kCSS;
}

}  // namespace tovanel::guides
