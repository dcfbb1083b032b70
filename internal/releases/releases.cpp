/*
 * Turns note files into release records and picks among them by version and edition. LoadFS
 * selects a folder's files, hands each to Parse and sorts the results with Compare. Parse decodes
 * the front matter through the YAML codec, then walks the body line by line with one item open at
 * a time, whose marker goes to ParseAttrs and whose text goes to Render. The first error ends the
 * work and gains its line number and path on the way up. The shared state is a few function-local
 * statics, built on first use and constant from then on.
 */
#include "internal/releases/releases.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/releases/patterns.h"

namespace tovanel::releases {

namespace {

// The anchors make the lazy group stretch to a closing mark with nothing but space after it.
// Indented markers match too.
const re2::RE2& CommentLine() {
  static const re2::RE2 re(R"(^\s*<!--(.*?)-->\s*$)", detail::ByteOptions());
  return re;
}
const re2::RE2& ThreeNumbers() {
  static const re2::RE2 re(R"(^\d+\.\d+\.\d+$)", detail::ByteOptions());
  return re;
}

// Items and Markdown have no key here because Parse fills them from the body. A key that isn't
// listed is a decoding error.
const base::YamlCodec<Release>& FrontMatterYaml() {
  static const base::YamlCodec<Release> codec = base::YamlRecord<Release>("releases.Release")
                                                    .Field("version", &Release::Version)
                                                    .Field("date", &Release::Date)
                                                    .Field("summary", &Release::Summary)
                                                    .Field("titles", &Release::Titles)
                                                    .Field("summaries", &Release::Summaries)
                                                    .Field("title", &Release::Title);
  return codec;
}

std::string_view Trim(std::string_view s) { return base::TrimSpaceUnicode(s); }

// The kind key of a section heading's text; empty for none of the four.
std::string KindOf(std::string_view text) {
  // Case doesn't matter in the heading, but the key comes back in its fixed spelling: "nEw" gives
  // "new".
  for (const auto& [key, name] : KindNames()) {
    if (base::EqualFold(text, name)) return key;
  }
  return "";
}

// The parts of a marker: cut at every middle dot, ";" or "|".
std::vector<std::string_view> MarkerParts(std::string_view text) {
  // The parts are views into text. The middle dot takes two bytes in UTF-8, hence the width of 2;
  // at the last byte substr yields one byte, which can't match it. Separators at the ends or side
  // by side give empty parts, which ParseAttrs skips.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t width = 0;
    if (text[i] == ';' || text[i] == '|') {
      width = 1;
    } else if (text.substr(i, 2) == "\u00b7") {
      width = 2;
    }
    if (width == 0) {
      ++i;
      continue;
    }
    parts.push_back(text.substr(start, i - start));
    i += width;
    start = i;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A marker's attributes into the item; the message without its line.
base::Error ParseAttrs(std::string_view text, Item& it) {
  // Parts apply in order, so a repeated key overwrites the earlier value. On an error the item may
  // be half filled; Parse then gives up the whole release.
  for (std::string_view raw : MarkerParts(text)) {
    std::string_view part = Trim(raw);
    if (part.empty()) continue;
    // The first colon splits the part, so a value may hold more of them: "view: a:b" sets the view
    // to "a:b".
    size_t colon = part.find(':');
    if (colon == std::string_view::npos) {
      return base::Errorf("{}: write key: value, like editions: church", base::Quote(part));
    }
    std::string key = base::ToLower(Trim(part.substr(0, colon)));
    std::string_view value = Trim(part.substr(colon + 1));
    if (key == "editions" || key == "edition") {
      std::vector<std::string> eds;
      size_t s = 0;
      for (;;) {
        size_t comma = value.find(',', s);
        std::string_view piece = Trim(value.substr(s, comma == std::string_view::npos ? value.npos : comma - s));
        if (!piece.empty()) eds.push_back(base::ToLower(piece));
        if (comma == std::string_view::npos) break;
        s = comma + 1;
      }
      // Keeps Editions from being empty: "editions:" with no value, or with commas alone, means
      // everyone.
      if (eds.empty()) eds.push_back("all");
      it.Editions = std::move(eds);
    } else if (key == "view") {
      it.View = std::string(value);
    } else if (key == "issue") {
      std::string_view digits = value;
      if (base::HasPrefix(digits, "#")) digits.remove_prefix(1);
      auto n = base::ParseInt(digits);
      if (!n) return base::Errorf("issue {} isn't a number", base::Quote(value));
      it.Issue = *n;
    } else {
      return base::Errorf("{}: the comment takes editions, view and issue", base::Quote(key));
    }
  }
  return {};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The numbers of a version text.
std::vector<int64_t> Parts(std::string_view v) {
  // " 2.0.0+b " becomes 2, 0, 0. A find without a hit returns npos, and substr then keeps the
  // whole text. The loop pushes before it tests for the end, so even an empty text yields one
  // number, 0.
  v = base::TrimSpace(v);
  if (base::HasPrefix(v, "v")) v.remove_prefix(1);
  v = v.substr(0, v.find('-'));
  v = v.substr(0, v.find('+'));
  std::vector<int64_t> out;
  size_t s = 0;
  for (;;) {
    size_t dot = v.find('.', s);
    std::string_view piece = v.substr(s, dot == std::string_view::npos ? v.npos : dot - s);
    auto n = base::ParseInt(piece);
    out.push_back(n ? *n : 0);
    if (dot == std::string_view::npos) break;
    s = dot + 1;
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const std::map<std::string, std::string>& KindNames() {
  static const std::map<std::string, std::string> names = {
      {"new", "New"}, {"improved", "Improved"}, {"fixed", "Fixed"}, {"safety", "Safety"}};
  return names;
}

// The match is exact, and ParseAttrs stores lower-case keys, so callers pass lower case: "Church"
// doesn't match "church".
bool Item::For(std::string_view edition) const {
  return std::any_of(Editions.begin(), Editions.end(), [&](const std::string& e) { return e == "all" || e == edition; });
}

// Fields come out in the order they are set here, which the test's exact JSON text relies on.
void to_json(base::Json& j, const Item& it) {
  j = base::Json::object();
  j["title"] = it.Title;
  j["body"] = it.Body;
  j["html"] = it.HTML;
  j["kind"] = it.Kind;
  j["editions"] = it.Editions;
  if (!it.View.empty()) j["view"] = it.View;
  if (it.Issue != 0) j["issue"] = it.Issue;
}

void to_json(base::Json& j, const Release& r) {
  j = base::Json::object();
  j["version"] = r.Version;
  j["date"] = r.Date;
  j["summary"] = r.Summary;
  if (!r.Titles.empty()) j["titles"] = r.Titles;
  if (!r.Summaries.empty()) j["summaries"] = r.Summaries;
  if (!r.Title.empty()) j["title"] = r.Title;
  // Built as an array first, so a release without items gives [] and not null.
  base::Json items = base::Json::array();
  for (const auto& it : r.Items) items.push_back(it);
  j["items"] = std::move(items);
}

base::Result<Release> Parse(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Drops a carriage return only right before a newline; a lone one stays in the text.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }

  if (!base::HasPrefix(text, "---\n")) {
    return std::unexpected(base::NewError("the file starts with front matter: ---, version, date, summary, ---"));
  }
  // The views from here on point into the local text, so whatever the release keeps is copied out
  // of them.
  std::string_view rest = std::string_view(text).substr(4);
  std::string_view front;
  std::string_view body;
  // An empty front matter needs its own branch: the newline before its closing line went with the
  // first 4 bytes, so the search below would miss it.
  if (base::HasPrefix(rest, "---\n")) {
    body = rest.substr(4);
  } else {
    size_t close = rest.find("\n---\n");
    if (close == std::string_view::npos) {
      return std::unexpected(base::NewError("the front matter has no closing ---"));
    }
    // The front matter keeps its last newline, and the body begins after the 5 bytes of the
    // closing line with its newlines. With "a: b", the closing line and "x", close is 4 and the
    // body starts at 9.
    front = rest.substr(0, close + 1);
    body = rest.substr(close + 5);
  }

  Release r;
  if (base::Error err = base::DecodeYAML(front, FrontMatterYaml(), r)) {
    return std::unexpected(base::WrapMessage("front matter: " + err.Message(), err));
  }
  r.Items.clear();
  r.Markdown = std::string(body);

  // Line numbers count from the file's first line.
  int line_no = 1 + static_cast<int>(std::count(text.begin(), text.begin() + (body.data() - text.data()), '\n'));
  // The state of the walk: kind is the current section, empty before the first one; open is the
  // item being read and lines its text so far. marker_may holds from an item's heading to its
  // first marker or text line.
  std::string kind;
  std::optional<Item> open;
  std::vector<std::string> lines;
  bool marker_may = false;

  // Runs before each new heading and once after the loop, and does nothing when no item is open.
  // The reset is needed because a moved-from optional still counts as filled.
  auto close_item = [&] {
    if (!open) return;
    open->Body = std::string(Trim(Joined(lines)));
    open->HTML = Render(open->Body);
    r.Items.push_back(std::move(*open));
    open.reset();
    lines.clear();
  };

  size_t pos = 0;
  // The <= lets the walk reach a last line without a newline; a body that ends in one gives an
  // extra empty line, which Trim removes later. Counting in the loop header keeps line_no right
  // across every continue.
  for (; pos <= body.size(); ++line_no) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    std::string_view line = body.substr(pos, nl - pos);
    pos = nl + 1;
    std::string_view trimmed = Trim(line);

    if (base::HasPrefix(line, "## ")) {
      close_item();
      kind = KindOf(Trim(line.substr(3)));
      if (kind.empty()) {
        return std::unexpected(base::Errorf("line {}: {}: the sections are ## New, ## Improved, ## Fixed and ## Safety",
                                            line_no, base::Quote(trimmed)));
      }
      continue;
    }
    if (base::HasPrefix(line, "### ")) {
      if (kind.empty()) {
        return std::unexpected(base::Errorf("line {}: {} comes before a ## New, Improved, Fixed or Safety section",
                                            line_no, base::Quote(trimmed)));
      }
      close_item();
      // Without a marker, or with one that names no editions, the item is for everyone.
      open = Item{.Title = std::string(Trim(line.substr(4))), .Kind = kind, .Editions = {"all"}};
      marker_may = true;
      continue;
    }
    // Catches what the two checks above let through, such as "##New" and "#### Deep". An indented
    // # is plain text, since line isn't trimmed here.
    if (base::HasPrefix(line, "#")) {
      return std::unexpected(
          base::Errorf("line {}: {}: use ## for a kind and ### for an item", line_no, base::Quote(trimmed)));
    }
    re2::StringPiece inner;
    if (re2::RE2::FullMatch(line, CommentLine(), &inner)) {
      if (!open || !marker_may) {
        return std::unexpected(base::Errorf("line {}: a comment goes right under its item's ### heading", line_no));
      }
      if (base::Error err = ParseAttrs(std::string_view(inner.data(), inner.size()), *open)) {
        return std::unexpected(base::WrapMessage(fmt::format("line {}: {}", line_no, err.Message()), err));
      }
      marker_may = false;
      continue;
    }
    // Blank lines stay in the item to part its paragraphs. They leave marker_may alone, so a
    // marker may follow its heading after a gap.
    if (trimmed.empty()) {
      if (open) lines.emplace_back();
      continue;
    }
    if (!open) {
      return std::unexpected(base::Errorf("line {}: {} is outside an item: put it under a ### heading", line_no,
                                          base::Quote(trimmed)));
    }
    lines.emplace_back(line);
    marker_may = false;
  }
  // The last item has no heading after it to close it.
  close_item();
  return r;
}

Release Release::ForEdition(std::string_view edition) const {
  Release out = *this;
  const std::string key(edition);
  // An empty title for the edition falls back to the common one, and the summary below does the
  // same.
  if (auto it = Titles.find(key); it != Titles.end() && !it->second.empty()) out.Title = it->second;
  if (auto it = Summaries.find(key); it != Summaries.end() && !it->second.empty()) out.Summary = it->second;
  out.Items.clear();
  for (const auto& it : Items) {
    if (it.For(edition)) out.Items.push_back(it);
  }
  return out;
}

base::Result<std::vector<Release>> LoadFS(std::span<const File> tree, std::string_view folder) {
  std::string prefix(folder);
  // With the slash, "notes" doesn't also take in "notes2/a.md".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<const File*> files;
  for (const auto& f : tree) {
    if (!base::HasPrefix(f.Name, prefix)) continue;
    std::string_view name = f.Name.substr(prefix.size());
    if (name.find('/') != std::string_view::npos || !base::HasSuffix(name, ".md")) continue;
    files.push_back(&f);
  }
  // Name order decides which file's error is reported when several are bad.
  std::sort(files.begin(), files.end(), [](const File* a, const File* b) { return a->Name < b->Name; });

  std::vector<Release> out;
  for (const File* f : files) {
    auto r = Parse(f->Data);
    if (!r) {
      return std::unexpected(base::WrapMessage(fmt::format("{}: {}", f->Name, r.error().Message()), r.error()));
    }
    std::string_view stem = BaseName(f->Name);
    // The filter above let through only names ending in ".md", so three bytes are there to remove.
    stem.remove_suffix(3);
    // Compared as text, not with Compare: "1.2" in a file named 1.2.0.md is an error.
    if (stem != r->Version) {
      return std::unexpected(base::Errorf("{}: version is {}: the file must be named {}.md", f->Name,
                                          base::Quote(r->Version), r->Version));
    }
    out.push_back(std::move(*r));
  }
  // The swapped arguments put the newest first. Versions that compare equal, like 1.2 and 1.2.0,
  // stay in name order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Release& a, const Release& b) { return Compare(b.Version, a.Version) < 0; });
  return out;
}

std::optional<Release> Find(const std::vector<Release>& list, std::string_view version) {
  for (const auto& r : list) {
    if (Compare(r.Version, version) == 0) return r;
  }
  return std::nullopt;
}

int Compare(std::string_view a, std::string_view b) {
  const auto pa = Parts(a);
  const auto pb = Parts(b);
  const size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = i < pa.size() ? pa[i] : 0;
    const int64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Makes the same cuts as Parts; change both together, or a cleaned version may no longer compare
// equal to its source.
std::string Clean(std::string_view version) {
  std::string_view v = base::TrimSpace(version);
  if (base::HasPrefix(v, "v")) v.remove_prefix(1);
  v = v.substr(0, v.find('-'));
  v = v.substr(0, v.find('+'));
  if (!re2::RE2::FullMatch(v, ThreeNumbers())) return "";
  return std::string(v);
}

std::vector<Release> Between(const std::vector<Release>& list, std::string_view from, std::string_view to) {
  std::vector<Release> out;
  for (const auto& r : list) {
    // An empty bound is tested first because Compare would read it as version 0, and an empty to
    // would then drop every release above 0.
    if (!from.empty() && Compare(r.Version, from) <= 0) continue;
    if (!to.empty() && Compare(r.Version, to) > 0) continue;
    out.push_back(r);
  }
  return out;
}

}  // namespace tovanel::releases
