// The line editor: a scan of the text's block structure (which line holds
// which key, how far its value reaches), the edit on those lines, and a
// read-back of the result against the document the edit means.

#include "internal/base/yamledit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovanel::base {

namespace {

constexpr size_t kNone = std::string_view::npos;

constexpr std::string_view kFlow = "is written in flow style, as {…} or […]";
constexpr std::string_view kAnchor = "has an anchor, alias or tag: &, * or !";
constexpr std::string_view kSeveral = "spreads over several lines";
constexpr std::string_view kCommentsAmong = "has comments among its lines";
constexpr std::string_view kNotAMap = "holds a value, not a group of settings";
constexpr std::string_view kReadBack = "can't be changed on its lines alone";

Error Refuse(int line, std::string_view why) { return MakeError(YamlEditRefusal{line, std::string(why)}); }

// The text's lines, without their line ends.
struct Lines {
  std::string_view text;
  std::vector<std::string_view> at;
  std::vector<size_t> begin;  // each line's first byte in text
  std::string eol = "\n";     // the file's own line end, for lines added

  explicit Lines(std::string_view t) : text(t) {
    size_t i = 0;
    while (i < t.size()) {
      size_t nl = t.find('\n', i);
      size_t stop = nl == kNone ? t.size() : nl;
      size_t end = stop > i && t[stop - 1] == '\r' ? stop - 1 : stop;
      if (at.empty() && nl != kNone && end != stop) eol = "\r\n";
      begin.push_back(i);
      at.push_back(t.substr(i, end - i));
      i = nl == kNone ? t.size() : nl + 1;
    }
  }
  size_t size() const { return at.size(); }
  // The bytes from line i's start (text's end for size()).
  size_t Offset(size_t i) const { return i < begin.size() ? begin[i] : text.size(); }
  // The line that holds the byte at off.
  size_t LineAt(size_t off) const {
    return static_cast<size_t>(std::upper_bound(begin.begin(), begin.end(), off) - begin.begin()) - 1;
  }
};

bool Blank(std::string_view l) { return l.find_first_not_of(" \t") == kNone; }
bool Comment(std::string_view l) {
  size_t p = l.find_first_not_of(" \t");
  return p != kNone && l[p] == '#';
}
bool ContentLine(std::string_view l) { return !Blank(l) && !Comment(l); }
// Spaces before the first other byte; -1 when a tab is among them.
int IndentOf(std::string_view l) {
  size_t p = l.find_first_not_of(' ');
  if (p == kNone) return static_cast<int>(l.size());
  return l[p] == '\t' ? -1 : static_cast<int>(p);
}
bool Dash(std::string_view t) { return !t.empty() && t[0] == '-' && (t.size() == 1 || t[1] == ' ' || t[1] == '\t'); }
bool Space(char c) { return c == ' ' || c == '\t'; }

// Where a quoted scalar that opens at p closes on its line (the offset of
// the closing quote), or kNone; escapes: whether a double-quoted one has
// backslashes.
size_t QuoteEnd(std::string_view l, size_t p, bool* escapes = nullptr) {
  const char q = l[p];
  for (size_t i = p + 1; i < l.size(); ++i) {
    if (q == '"' && l[i] == '\\') {
      if (escapes != nullptr) *escapes = true;
      ++i;
      continue;
    }
    if (l[i] != q) continue;
    if (q == '\'' && i + 1 < l.size() && l[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i;
  }
  return kNone;
}

// The key of a mapping line whose text starts at c: its text and the
// offset just past its ':'; nullopt for a line that is no such key.
struct Key {
  std::string text;
  size_t colonEnd = 0;
};
std::optional<Key> KeyAt(std::string_view l, size_t c) {
  if (c >= l.size()) return std::nullopt;
  auto colonAt = [&](size_t i) { return i < l.size() && l[i] == ':' && (i + 1 == l.size() || Space(l[i + 1])); };
  const char first = l[c];
  if (first == '"' || first == '\'') {
    bool escapes = false;
    size_t close = QuoteEnd(l, c, &escapes);
    if (close == kNone || escapes) return std::nullopt;
    size_t i = close + 1;
    while (i < l.size() && Space(l[i])) ++i;
    if (!colonAt(i)) return std::nullopt;
    std::string text;
    for (size_t k = c + 1; k < close; ++k) {
      text += l[k];
      if (first == '\'' && l[k] == '\'') ++k;
    }
    return Key{text, i + 1};
  }
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(first) != kNone) return std::nullopt;
  for (size_t i = c; i < l.size(); ++i) {
    if (l[i] == '#' && Space(l[i - 1])) return std::nullopt;
    if (colonAt(i)) {
      size_t end = i;
      while (end > c && Space(l[end - 1])) --end;
      return Key{std::string(l.substr(c, end - c)), i + 1};
    }
  }
  return std::nullopt;
}

// Where a scalar that opens at p ends on its line (before a comment and
// the spaces before it); kNone for a quoted one that goes on past the line
// or is followed by more than a comment.
size_t ScalarEnd(std::string_view line, size_t p) {
  size_t end = kNone;
  if (line[p] == '"' || line[p] == '\'') {
    size_t close = QuoteEnd(line, p);
    if (close != kNone) {
      end = close + 1;
      size_t after = end;
      while (after < line.size() && Space(line[after])) ++after;
      if (after < line.size() && line[after] != '#') end = kNone;
    }
  } else {
    end = line.size();
    for (size_t q = p + 1; q < line.size(); ++q) {
      if (line[q] == '#' && Space(line[q - 1])) {
        end = q;
        break;
      }
    }
    while (end > p && Space(line[end - 1])) --end;
  }
  return end;
}

// A node in flow style as the text holds it, over as many lines as it
// takes: each scalar's, pair's and item's bytes, so that an edit inside it
// changes those and leaves the person's spacing, quoting and line breaks.
struct FlowNode {
  enum class Kind { kMap, kSeq, kScalar } kind = Kind::kScalar;
  size_t begin = 0, end = 0;    // in the text; a value left empty ({a: }) has begin == end
  std::vector<std::string> keys;  // kMap
  std::vector<size_t> keyAt;      // kMap: where each key's bytes begin
  std::vector<FlowNode> items;    // kMap: the keys' values; kSeq: the items
};

// Reads a flow node from the text as the YAML reader does, for the shapes
// people write: plain or quoted scalars, maps of key: value and lists,
// nested, comments after a node on its line. Anything else (an anchor, a
// tag, an explicit key, a pair in a list, a key without its value, a text
// going on over a line end) is why's, and the node is no edit's.
class FlowParser {
 public:
  explicit FlowParser(std::string_view text) : t_(text) {}

  std::optional<FlowNode> Parse(size_t at) {
    i_ = at;
    return Node(0);
  }
  std::string_view why;
  std::vector<size_t> comments;  // where each comment inside starts

  bool CommentIn(size_t from, size_t to) const {
    return std::any_of(comments.begin(), comments.end(), [&](size_t c) { return c >= from && c < to; });
  }

 private:
  static constexpr int kDeepest = 64;

  std::nullopt_t Fail(std::string_view w) {
    if (why.empty()) why = w;
    return std::nullopt;
  }
  bool LineEnd(char c) const { return c == '\n' || c == '\r'; }
  bool CommentStart(size_t i) const {
    return t_[i] == '#' && (i == 0 || Space(t_[i - 1]) || LineEnd(t_[i - 1]));
  }
  void Skip() {
    while (i_ < t_.size()) {
      if (Space(t_[i_]) || LineEnd(t_[i_])) {
        ++i_;
      } else if (CommentStart(i_)) {
        comments.push_back(i_);
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }
  bool At(char c) const { return i_ < t_.size() && t_[i_] == c; }

  // A key's text: a plain scalar as written, a quoted one without its
  // quotes; nullopt for one with escapes.
  std::optional<std::string> Word(const FlowNode& n) const {
    std::string_view w = t_.substr(n.begin, n.end - n.begin);
    if (w.empty()) return std::nullopt;
    if (w.front() == '"') {
      if (w.find('\\') != std::string_view::npos) return std::nullopt;
      return std::string(w.substr(1, w.size() - 2));
    }
    if (w.front() == '\'') {
      std::string out;
      for (size_t k = 1; k + 1 < w.size(); ++k) {
        out += w[k];
        if (w[k] == '\'') ++k;
      }
      return out;
    }
    return std::string(w);
  }

  std::optional<FlowNode> Node(int depth) {
    if (depth > kDeepest || i_ >= t_.size()) return Fail(kFlow);
    FlowNode n;
    n.begin = i_;
    const char c = t_[i_];
    if (c == '{' || c == '[') {
      const bool map = c == '{';
      const char close = map ? '}' : ']';
      n.kind = map ? FlowNode::Kind::kMap : FlowNode::Kind::kSeq;
      ++i_;
      Skip();
      while (!At(close)) {
        if (map) {
          const size_t keyAt = i_;
          auto key = Node(depth + 1);
          if (!key) return std::nullopt;
          auto word = key->kind == FlowNode::Kind::kScalar ? Word(*key) : std::nullopt;
          if (!word) return Fail(kFlow);
          Skip();
          if (!At(':')) return Fail(kFlow);
          ++i_;
          Skip();
          FlowNode value;
          value.begin = value.end = i_;
          if (!At(',') && !At('}')) {
            auto v = Node(depth + 1);
            if (!v) return std::nullopt;
            value = std::move(*v);
          }
          n.keys.push_back(std::move(*word));
          n.keyAt.push_back(keyAt);
          n.items.push_back(std::move(value));
        } else {
          auto v = Node(depth + 1);
          if (!v) return std::nullopt;
          n.items.push_back(std::move(*v));
          Skip();
          if (At(':')) return Fail(kFlow);
        }
        Skip();
        if (At(',')) {
          ++i_;
          Skip();
        } else if (!At(close)) {
          return Fail(kFlow);
        }
      }
      ++i_;
      n.end = i_;
      return n;
    }
    if (c == '&' || c == '*' || c == '!') return Fail(kAnchor);
    if (std::string_view("?|>%@`,:]}#").find(c) != kNone) return Fail(kFlow);
    if (c == '"' || c == '\'') {
      const size_t close = QuoteEnd(t_, i_);
      if (close == kNone || t_.substr(i_, close - i_).find('\n') != std::string_view::npos) return Fail(kSeveral);
      i_ = n.end = close + 1;
      return n;
    }
    size_t j = i_;
    for (; j < t_.size(); ++j) {
      const char d = t_[j];
      if (LineEnd(d) || std::string_view(",[]{}").find(d) != kNone) break;
      if (d == ':' && (j + 1 == t_.size() || Space(t_[j + 1]) || LineEnd(t_[j + 1]) ||
                       std::string_view(",[]{}").find(t_[j + 1]) != kNone))
        break;
      if (CommentStart(j)) break;
    }
    size_t end = j;
    while (end > i_ && Space(t_[end - 1])) --end;
    n.end = end;
    i_ = j;
    // A plain text that goes on past its line end is one text over several.
    if (j < t_.size() && LineEnd(t_[j])) {
      size_t k = j;
      while (k < t_.size() && (Space(t_[k]) || LineEnd(t_[k]))) ++k;
      if (k < t_.size() && std::string_view(",]}:#").find(t_[k]) == kNone) return Fail(kSeveral);
    }
    return n;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// One key of a block mapping as the text holds it.
struct Entry {
  enum class Form {
    kScalar,  // a scalar on the key's line
    kEmpty,   // nothing after the key: null
    kMap,     // a block mapping on the lines below
    kSeq,     // a block list on the lines below
    kFlow,    // a flow node that opens on the key's line (flowBegin, flowEnd), perhaps closing on a later one
    kOpaque,  // something the editor doesn't edit (why)
  };
  YamlPath path;
  size_t line = 0;
  int indent = 0;
  Form form = Form::kEmpty;
  std::string_view why;
  size_t keyEnd = 0;                    // in the line, just past the ':'
  size_t valueBegin = 0, valueEnd = 0;  // kScalar: the value's bytes in the line; kFlow: where it opens
  size_t flowBegin = 0, flowEnd = 0;    // kFlow: the node's bytes in the text
  int childIndent = 0;                  // kMap
  size_t end = 0;                       // one past the entry's last content line
  bool commentsAmong = false;           // comment lines between the key's line and end
};

// The block structure of a document's text, or why the file as a whole
// can't be edited.
struct Scan {
  std::vector<Entry> entries;
  int rootIndent = 0;
  int failLine = 0;  // with why: 0 for the file as a whole
  std::string_view why;

  const Entry* Find(const YamlPath& path, size_t depth) const {
    for (const auto& e : entries) {
      if (e.path.size() == depth && std::equal(e.path.begin(), e.path.end(), path.begin())) return &e;
    }
    return nullptr;
  }
};

class Scanner {
 public:
  explicit Scanner(const Lines& lines) : l_(lines) {}

  Scan Run() {
    size_t start = 0;
    // The document's start marker may open the text; another marker at the
    // left edge starts a second document.
    const size_t first = NextContent(0);
    if (first < l_.size() && l_.at[first].starts_with("%")) return Failed(0, "starts with YAML directives, lines of %");
    for (size_t i = first; i < l_.size(); ++i) {
      std::string_view t = l_.at[i];
      bool marker = (t.starts_with("---") || t.starts_with("...")) && (t.size() == 3 || Space(t[3]));
      if (!marker) continue;
      if (i == first && t.starts_with("---")) {
        if (ContentLine(t.substr(3))) return Failed(0, "starts its settings on the --- line");
        start = i + 1;
        continue;
      }
      return Failed(0, "holds more than one document, parted by --- or ...");
    }
    size_t top = NextContent(start);
    if (top < l_.size()) {
      int c = IndentOf(l_.at[top]);
      if (c < 0) return Failed(0, "is indented with tabs");
      scan_.rootIndent = c;
      if (l_.at[top][static_cast<size_t>(c)] == '{') {
        // The whole document in flow style: one node, edited inside.
        Entry e;
        e.line = top;
        e.indent = c;
        e.keyEnd = static_cast<size_t>(c);
        size_t next = top + 1;
        if (!FlowValue(top, static_cast<size_t>(c), -1, l_.size(), e, next)) return Failed(static_cast<int>(top) + 1, e.why);
        scan_.entries.push_back(std::move(e));
        return std::move(scan_);
      }
      size_t next = Map(top, c, {});
      if (!Failed() && next < l_.size())
        Fail(static_cast<int>(next) + 1, "is indented less than the settings above it");
    }
    return std::move(scan_);
  }

 private:
  // The first reason the file can't be edited is the one said.
  void Fail(int line, std::string_view why) {
    if (Failed()) return;
    scan_.failLine = line;
    scan_.why = why;
  }
  Scan Failed(int line, std::string_view why) {
    Fail(line, why);
    return std::move(scan_);
  }
  bool Failed() const { return !scan_.why.empty(); }

  size_t NextContent(size_t i) const {
    while (i < l_.size() && !ContentLine(l_.at[i])) ++i;
    return i;
  }
  // The first content line from i indented no deeper than k (or, with
  // items, a list's item at k counts as deeper).
  size_t SkipDeeper(size_t i, int k, bool items) {
    for (i = NextContent(i); i < l_.size(); i = NextContent(i + 1)) {
      int ind = IndentOf(l_.at[i]);
      if (ind < 0) {
        Fail(0, "is indented with tabs");
        return l_.size();
      }
      if (ind > k) continue;
      if (items && ind == k && Dash(l_.at[i].substr(static_cast<size_t>(ind)))) continue;
      return i;
    }
    return l_.size();
  }
  // The last content line before i.
  size_t LastContentBefore(size_t i) const {
    while (i > 0 && !ContentLine(l_.at[i - 1])) --i;
    return i;
  }

  // The mapping whose keys are at indentation c, from line i; the first
  // content line after it.
  // dashLine: the line of a list's item whose first key follows its dash.
  size_t Map(size_t i, int c, const YamlPath& prefix, size_t dashLine = kNone) {
    for (i = NextContent(i); i < l_.size() && !Failed(); i = NextContent(i)) {
      std::string_view line = l_.at[i];
      int ind = i == dashLine ? c : IndentOf(line);
      if (ind < 0) {
        Fail(0, "is indented with tabs");
        break;
      }
      if (ind < c) return i;
      if (ind > c) {
        Fail(static_cast<int>(i) + 1, "is indented deeper than the settings around it");
        break;
      }
      auto key = KeyAt(line, static_cast<size_t>(c));
      if (!key) {
        std::string_view t = line.substr(static_cast<size_t>(c));
        Fail(static_cast<int>(i) + 1, t.starts_with("?") ? std::string_view("has a key on several lines, after ?")
                                                         : std::string_view("isn't a setting written as key: value"));
        break;
      }
      Entry e;
      e.path = prefix;
      e.path.push_back(key->text);
      e.line = i;
      e.indent = c;
      e.keyEnd = key->colonEnd;
      size_t p = e.keyEnd;
      while (p < line.size() && Space(line[p])) ++p;
      size_t next = i + 1;
      auto opaque = [&](std::string_view why) {
        e.form = Entry::Form::kOpaque;
        e.why = why;
        next = SkipDeeper(i + 1, c, false);
      };
      if (p == line.size() || line[p] == '#') {
        // What the lines below hold: a list, a map, a value, or nothing.
        const size_t k = NextContent(i + 1);
        const bool below = k < l_.size();
        const int kind = below ? IndentOf(l_.at[k]) : c;
        if (kind < 0) {
          Fail(0, "is indented with tabs");
          break;
        }
        const std::string_view kt = below ? l_.at[k].substr(static_cast<size_t>(kind)) : std::string_view();
        if (kind > c && Dash(kt)) {
          e.form = Entry::Form::kSeq;
          next = SkipDeeper(k, c, false);
          Items(k, kind, e.path, next);
        } else if (kind > c && KeyAt(l_.at[k], static_cast<size_t>(kind))) {
          e.form = Entry::Form::kMap;
          e.childIndent = kind;
          size_t at = scan_.entries.size();
          scan_.entries.push_back(e);
          next = Map(k, kind, e.path);
          if (Failed()) break;
          Entry& m = scan_.entries[at];
          m.end = LastContentBefore(next);
          m.commentsAmong = CommentsAmong(m.line, m.end);
          i = next;
          continue;
        } else if (kind > c) {
          opaque(kSeveral);
        } else if (below && kind == c && Dash(kt)) {
          e.form = Entry::Form::kSeq;
          next = SkipDeeper(k, c, true);
          Items(k, kind, e.path, next);
        } else {
          e.form = Entry::Form::kEmpty;
        }
      } else if (line[p] == '{' || line[p] == '[') {
        if (!FlowValue(i, p, c, l_.size(), e, next)) opaque(e.why);
      } else if (line[p] == '&' || line[p] == '*' || line[p] == '!') {
        opaque(kAnchor);
      } else if (line[p] == '|' || line[p] == '>') {
        opaque(kSeveral);
      } else {
        const size_t end = ScalarEnd(line, p);
        if (end == kNone) {
          opaque(kSeveral);
        } else {
          e.form = Entry::Form::kScalar;
          e.valueBegin = p;
          e.valueEnd = end;
          // A plain text continued on deeper lines is one value over several.
          size_t k = NextContent(i + 1);
          if (k < l_.size() && IndentOf(l_.at[k]) > c) opaque(kSeveral);
        }
      }
      if (Failed()) break;
      if (e.form != Entry::Form::kFlow) {
        e.end = e.form == Entry::Form::kScalar || e.form == Entry::Form::kEmpty ? i + 1 : LastContentBefore(next);
      }
      e.commentsAmong = e.commentsAmong || CommentsAmong(e.line, e.end);
      scan_.entries.push_back(std::move(e));
      i = next;
    }
    return i < l_.size() ? i : l_.size();
  }

  // A list's items, from line i to stop, their dashes at column d: each
  // item a scalar or a block mapping that opens on the dash's line is an
  // entry of its own; any other item is opaque.
  void Items(size_t i, int d, const YamlPath& prefix, size_t stop) {
    int n = 0;
    for (i = NextContent(i); i < stop && !Failed(); ++n) {
      std::string_view line = l_.at[i];
      if (IndentOf(line) != d || !Dash(line.substr(static_cast<size_t>(d)))) {
        Fail(static_cast<int>(i) + 1, "is indented deeper than the settings around it");
        return;
      }
      Entry e;
      e.path = prefix;
      e.path.push_back(YamlStep::Item(n));
      e.line = i;
      e.indent = d;
      e.keyEnd = static_cast<size_t>(d) + 1;
      size_t p = e.keyEnd;
      while (p < line.size() && Space(line[p])) ++p;
      size_t next = kNone;
      auto opaque = [&](std::string_view why) {
        e.form = Entry::Form::kOpaque;
        e.why = why;
        next = SkipDeeper(i + 1, d, false);
      };
      const char first = p < line.size() ? line[p] : '#';
      if (first == '#') {
        opaque(kSeveral);
      } else if (first == '&' || first == '*' || first == '!') {
        opaque(kAnchor);
      } else if (first == '|' || first == '>' || Dash(line.substr(p)) || first == '?') {
        opaque(kSeveral);
      } else if (first == '{' || first == '[') {
        if (!FlowValue(i, p, d, stop, e, next)) opaque(e.why);
      } else if (KeyAt(line, p)) {
        e.form = Entry::Form::kMap;
        e.childIndent = static_cast<int>(p);
        const size_t at = scan_.entries.size();
        scan_.entries.push_back(e);
        next = Map(i, static_cast<int>(p), e.path, i);
        if (Failed()) return;
        Entry& m = scan_.entries[at];
        m.end = LastContentBefore(next);
        m.commentsAmong = CommentsAmong(m.line, m.end);
        i = NextContent(next);
        continue;
      } else {
        const size_t end = ScalarEnd(line, p);
        const size_t k = NextContent(i + 1);
        if (end == kNone || (k < stop && IndentOf(l_.at[k]) > d)) {
          opaque(kSeveral);
        } else {
          e.form = Entry::Form::kScalar;
          e.valueBegin = p;
          e.valueEnd = end;
          next = i + 1;
        }
      }
      if (e.form != Entry::Form::kFlow) e.end = e.form == Entry::Form::kOpaque ? LastContentBefore(next) : i + 1;
      e.commentsAmong = e.commentsAmong || CommentsAmong(e.line, e.end);
      scan_.entries.push_back(std::move(e));
      i = NextContent(next);
    }
  }

  // The flow node that opens at byte p of line i, the value of a key or an
  // item at column c, as an entry: its bytes, its last line, the line after
  // it (next). False, with why in e, for one that is no edit's: one the
  // flow reader doesn't take, one with more than a comment after it on its
  // last line, or one followed by deeper lines.
  bool FlowValue(size_t i, size_t p, int c, size_t stop, Entry& e, size_t& next) {
    FlowParser fp(l_.text);
    const size_t at = l_.Offset(i) + p;
    auto node = fp.Parse(at);
    e.why = kFlow;
    if (!node) {
      if (!fp.why.empty()) e.why = fp.why;
      return false;
    }
    const size_t last = l_.LineAt(node->end - 1);
    const std::string_view l = l_.at[last];
    const size_t after = node->end - l_.Offset(last);
    size_t q = after;
    while (q < l.size() && Space(l[q])) ++q;
    if (q < l.size() && (l[q] != '#' || q == after)) return false;
    const size_t k = NextContent(last + 1);
    if (k < stop && IndentOf(l_.at[k]) > c) return false;
    e.why = {};
    e.form = Entry::Form::kFlow;
    e.valueBegin = p;
    e.flowBegin = at;
    e.flowEnd = node->end;
    e.end = last + 1;
    e.commentsAmong = fp.CommentIn(at, node->end);
    next = last + 1;
    return true;
  }

  bool CommentsAmong(size_t line, size_t end) const {
    for (size_t i = line + 1; i < end; ++i) {
      if (Comment(l_.at[i])) return true;
    }
    return false;
  }

  const Lines& l_;
  Scan scan_;
};

// Equal as documents: numbers by value whatever their kind, a map's keys
// in any order.
bool Same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) {
      double x = a.get<double>(), y = b.get<double>();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !Same(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The document the text reads as: a mapping (an empty text is an empty one).
Result<Json> ReadDoc(std::string_view text) {
  auto v = DecodeYAMLValue(text);
  if (!v) return v;
  if (v->is_null()) return Json::object();
  if (!v->is_object()) return std::unexpected(Refuse(0, "holds no group of settings at its top"));
  return v;
}

const YamlShape* ShapeAt(const YamlShape* shape, const YamlPath& path, size_t depth) {
  for (size_t i = 0; i < depth && shape != nullptr; ++i) {
    if (path[i].IsItem()) {
      shape = shape->kind == YamlShape::Kind::kList ? shape->elem.get() : nullptr;
    } else if (shape->kind == YamlShape::Kind::kMap) {
      shape = shape->elem.get();
    } else if (shape->kind == YamlShape::Kind::kRecord) {
      int f = shape->FieldIndex(path[i].key);
      shape = f < 0 ? nullptr : shape->fields[static_cast<size_t>(f)].second.get();
    } else {
      shape = nullptr;
    }
  }
  return shape;
}

// key: value as the emitter writes it, each line indented by indent and
// ended by eol.
Result<std::string> Emit(std::string_view key, const Json& value, const YamlShapePtr& shape, int indent,
                         const std::string& eol) {
  Json one = Json::object();
  one[std::string(key)] = value;
  auto out = EncodeYAML(one, shape);
  if (!out) return out;
  std::string text;
  const std::string pad(static_cast<size_t>(indent), ' ');
  size_t i = 0;
  while (i < out->size()) {
    size_t nl = out->find('\n', i);
    if (nl == std::string::npos) nl = out->size();
    text += pad;
    text.append(*out, i, nl - i);
    text += eol;
    i = nl + 1;
  }
  return text;
}

// A scalar as the emitter writes it; nullopt for a list or map with items.
std::optional<std::string> ScalarText(const Json& v) {
  if ((v.is_object() || v.is_array()) && !v.empty()) return std::nullopt;
  auto out = EncodeYAML(v);
  if (!out) return std::nullopt;
  std::string s = std::move(*out);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A text as a flow node's scalar: as the emitter would quote it, and
// double-quoted besides where a plain one would hold a flow indicator or
// a key's colon.
std::string FlowWord(std::string_view s) {
  std::string q = YamlQuote(s);
  if (q.starts_with('"') || q.find_first_of(",[]{}:#") == std::string::npos) return q;
  // Plain, so it holds no line break or control byte: only these escape.
  std::string out = "\"";
  for (char c : q) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value in flow style on one line: {key: value, …} and […].
std::optional<std::string> FlowText(const Json& v) {
  std::string out;
  if (v.is_object() || v.is_array()) {
    out += v.is_object() ? "{" : "[";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      if (v.is_object()) out += FlowWord(it.key()) + ": ";
      auto item = FlowText(it.value());
      if (!item) return std::nullopt;
      out += *item;
    }
    return out + (v.is_object() ? "}" : "]");
  }
  if (v.is_string()) return FlowWord(v.get_ref<const std::string&>());
  return ScalarText(v);
}

// The edited text, read back: it must be exactly want.
Result<std::string> Checked(std::string text, const Json& want, int line) {
  auto got = DecodeYAMLValue(text);
  if (!got) return std::unexpected(Refuse(line, kReadBack));
  Json doc = got->is_null() ? Json::object() : std::move(*got);
  if (!Same(doc, want)) return std::unexpected(Refuse(line, kReadBack));
  return text;
}

// The entry with the longest part of path as its own (depth: how many keys
// of it); nullptr and depth 0 for the top.
const Entry* Deepest(const Scan& scan, const YamlPath& path, size_t& depth) {
  for (depth = path.size(); depth > 0; --depth) {
    if (const Entry* e = scan.Find(path, depth)) return e;
  }
  // A document in flow style is one entry, of no key.
  return scan.Find(path, 0);
}

std::string Replace(std::string_view text, size_t from, size_t to, std::string_view with) {
  std::string out;
  out.reserve(text.size() + with.size());
  out.append(text.substr(0, from));
  out.append(with);
  out.append(text.substr(to));
  return out;
}

// The value want holds at path, or nullptr.
const Json* At(const Json& want, const YamlPath& path, size_t depth) {
  const Json* at = &want;
  for (size_t i = 0; i < depth; ++i) {
    const YamlStep& s = path[i];
    if (s.IsItem()) {
      if (!at->is_array() || static_cast<size_t>(s.item) >= at->size()) return nullptr;
      at = &(*at)[static_cast<size_t>(s.item)];
    } else {
      if (!at->is_object() || !at->contains(s.key)) return nullptr;
      at = &(*at)[s.key];
    }
  }
  return at;
}
const Json* At(const Json& want, const YamlPath& path) { return At(want, path, path.size()); }

// The place at path in doc to set (a null map on the way takes keys, and
// the last key is added when missing), or nullptr: a value that is no map
// on the way, or an item the list lacks.
Json* SetPlace(Json& doc, const YamlPath& path) {
  Json* at = &doc;
  for (size_t i = 0; i < path.size(); ++i) {
    const YamlStep& s = path[i];
    if (s.IsItem()) {
      if (!at->is_array() || static_cast<size_t>(s.item) >= at->size()) return nullptr;
      at = &(*at)[static_cast<size_t>(s.item)];
      continue;
    }
    if (at->is_null() && i > 0) *at = Json::object();
    if (!at->is_object()) return nullptr;
    at = &(*at)[s.key];
  }
  return at;
}

// How an edit reads the text it edits: on its own, the text read first
// and the result read back against the document it means; or as one of a
// run of edits towards one document, which reads the text once, hands the
// document each edit means to the next and leaves the read-back to the end.
// A run also keeps the text's scan through an edit that only replaced a
// scalar's bytes on its line: the lines stay, and the offsets after it
// move by as many bytes.
struct Pass {
  bool check = true;
  std::optional<Json> doc;  // the document the text reads as, when known
  std::optional<Scan> scan;  // the text's scan, when known

  Result<Json> Before(std::string_view text) const {
    if (doc) return *doc;
    return ReadDoc(text);
  }
  const Scan& ScanOf(const Lines& lines) {
    if (!scan) scan = Scanner(lines).Run();
    return *scan;
  }
  Result<std::string> Done(std::string text, Json want, int line) {
    scan.reset();
    if (check) {
      auto checked = Checked(std::move(text), want, line);
      if (!checked) return checked;
      text = std::move(*checked);
    }
    doc = std::move(want);
    return text;
  }
  // Done, for the bytes [at, to) replaced by with, all on one line; of
  // the entry whose scalar they were (scalar), or inside a flow node.
  Result<std::string> Replaced(std::string_view text, size_t at, size_t to, std::string_view with, Json want, int line,
                               const Entry* scalar) {
    std::optional<Scan> kept;
    if (!check && with.find('\n') == std::string_view::npos) kept = std::move(scan);
    auto out = Done(Replace(text, at, to, with), std::move(want), line);
    if (!out || !kept) return out;
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(with.size()) - static_cast<std::ptrdiff_t>(to - at);
    auto move = [&](size_t& off) { off = static_cast<size_t>(static_cast<std::ptrdiff_t>(off) + delta); };
    for (Entry& x : kept->entries) {
      if (x.form != Entry::Form::kFlow) continue;
      if (x.flowBegin > at) move(x.flowBegin);
      if (x.flowEnd > at) move(x.flowEnd);
    }
    if (scalar != nullptr) move(kept->entries[static_cast<size_t>(scalar - kept->entries.data())].valueEnd);
    scan = std::move(kept);
    return out;
  }
};

// Where the comment after e's value starts on the value's last line (last
// gets that line), or kNone.
size_t CommentAfter(const Lines& lines, const Entry& e, size_t& last) {
  last = e.line;
  size_t from = e.keyEnd;
  if (e.form == Entry::Form::kScalar) from = e.valueEnd;
  if (e.form == Entry::Form::kFlow) {
    last = lines.LineAt(e.flowEnd - 1);
    from = e.flowEnd - lines.Offset(last);
  }
  return lines.at[last].find('#', from);
}

enum class FlowOp { kSet, kRemove, kInsert };

// The text with a change made inside the flow node of e: a scalar's bytes
// replaced, a pair or an item put in or taken out beside the others, or,
// where the change doesn't fit the node's shape, that node written anew in
// flow style; every other byte of it (spacing, quoting, line breaks,
// comments) stays. value: kSet's and kInsert's; want: the document after.
Result<std::string> FlowEdit(std::string_view text, const Entry& e, const YamlPath& path, FlowOp op,
                             const Json* value, std::string_view next, const Json& want, int line, Pass& p) {
  FlowParser fp(text);
  auto root = fp.Parse(e.flowBegin);
  if (!root) return std::unexpected(Refuse(line, fp.why.empty() ? kFlow : fp.why));
  const size_t top = e.path.size();
  // Node n anew as want holds it at depth k of path; the entry's own node
  // given a scalar takes it as a block line holds it.
  auto anew = [&](const FlowNode& n, size_t k) -> Result<std::string> {
    const Json* v = At(want, path, k);
    if (v == nullptr) return std::unexpected(Refuse(line, kReadBack));
    if (fp.CommentIn(n.begin, n.end)) return std::unexpected(Refuse(line, kCommentsAmong));
    std::optional<std::string> out = k == top && !v->is_object() && !v->is_array() ? ScalarText(*v) : FlowText(*v);
    if (!out) return std::unexpected(Refuse(line, kReadBack));
    if (n.kind == FlowNode::Kind::kScalar && k > top) return p.Replaced(text, n.begin, n.end, *out, want, line, nullptr);
    return p.Done(Replace(text, n.begin, n.end, *out), want, line);
  };
  auto keyOf = [](const FlowNode& n, std::string_view key) {
    return static_cast<size_t>(std::find(n.keys.begin(), n.keys.end(), key) - n.keys.begin());
  };
  const FlowNode* n = &*root;
  const size_t stop = op == FlowOp::kSet ? path.size() : path.size() - 1;
  for (size_t k = top; k < stop; ++k) {
    const YamlStep& s = path[k];
    if (s.IsItem() && n->kind == FlowNode::Kind::kSeq) {
      if (static_cast<size_t>(s.item) >= n->items.size()) return std::unexpected(Refuse(line, kReadBack));
      n = &n->items[static_cast<size_t>(s.item)];
      continue;
    }
    if (s.IsItem() || n->kind != FlowNode::Kind::kMap) return anew(*n, k);
    if (const size_t at = keyOf(*n, s.key); at < n->keys.size()) {
      n = &n->items[at];
      continue;
    }
    if (op != FlowOp::kSet) return std::unexpected(Refuse(line, kReadBack));
    // A key the map lacks: a pair of its own, before the key named next
    // where the map has it, after its last pair otherwise.
    const Json* v = At(want, path, k + 1);
    std::optional<std::string> flow = v != nullptr ? FlowText(*v) : std::nullopt;
    if (!flow) return std::unexpected(Refuse(line, kReadBack));
    const std::string pair = FlowWord(s.key) + ": " + *flow;
    if (const size_t at = keyOf(*n, next); k + 1 == path.size() && !next.empty() && at < n->keys.size()) {
      return p.Done(Replace(text, n->keyAt[at], n->keyAt[at], pair + ", "), want, line);
    }
    if (n->items.empty()) return p.Done(Replace(text, n->begin + 1, n->begin + 1, pair), want, line);
    return p.Done(Replace(text, n->items.back().end, n->items.back().end, ", " + pair), want, line);
  }
  if (op == FlowOp::kSet) return anew(*n, path.size());

  const YamlStep& last = path.back();
  if (op == FlowOp::kInsert) {
    if (!last.IsItem() || n->kind != FlowNode::Kind::kSeq || static_cast<size_t>(last.item) > n->items.size())
      return std::unexpected(Refuse(line, kReadBack));
    std::optional<std::string> flow = FlowText(*value);
    if (!flow) return std::unexpected(Refuse(line, kReadBack));
    const size_t at = static_cast<size_t>(last.item);
    if (n->items.empty()) return p.Done(Replace(text, n->begin + 1, n->begin + 1, *flow), want, line);
    if (at < n->items.size()) {
      return p.Done(Replace(text, n->items[at].begin, n->items[at].begin, *flow + ", "), want, line);
    }
    return p.Done(Replace(text, n->items.back().end, n->items.back().end, ", " + *flow), want, line);
  }
  // Taken out with the comma after it, or, the last, with the one before.
  size_t at = kNone;
  if (last.IsItem() && n->kind == FlowNode::Kind::kSeq && static_cast<size_t>(last.item) < n->items.size()) {
    at = static_cast<size_t>(last.item);
  } else if (!last.IsItem() && n->kind == FlowNode::Kind::kMap && keyOf(*n, last.key) < n->keys.size()) {
    at = keyOf(*n, last.key);
  }
  if (at == kNone) return std::unexpected(Refuse(line, kReadBack));
  auto start = [&](size_t j) { return n->kind == FlowNode::Kind::kMap ? n->keyAt[j] : n->items[j].begin; };
  size_t from = start(at), to = n->items[at].end;
  if (at + 1 < n->items.size()) {
    to = start(at + 1);
  } else if (at > 0) {
    from = n->items[at - 1].end;
  }
  if (fp.CommentIn(from, to)) return std::unexpected(Refuse(line, kCommentsAmong));
  return p.Done(Replace(text, from, to, ""), want, line);
}

}  // namespace

std::string YamlEditRefusal::Message() const {
  if (line <= 0) return "the file " + why;
  return "line " + std::to_string(line) + " " + why;
}

namespace {

// The lines of e written anew with value (the emitter's block form, in the
// shape's order), the key as the file writes it and a comment after its
// value kept; refused when comments are among its lines.
Result<std::string> KeyLinesAnew(std::string_view text, const Lines& lines, const Entry& e, const Json& value,
                                 const YamlShapePtr& shape, const Json& want, int line, Pass& p) {
  if (e.commentsAmong) return std::unexpected(Refuse(line, kCommentsAmong));
  const std::string_view l = lines.at[e.line];
  size_t commentLine = e.line;
  const size_t commentAt = CommentAfter(lines, e, commentLine);
  const YamlPath& path = e.path;
  const YamlShapePtr at(shape, ShapeAt(shape.get(), path, path.size() - 1));
  std::string block;
  if (path.back().IsItem()) {
    // An item anew: a list of one as the emitter writes it, at the dash's column.
    auto out = EncodeYAML(Json::array({value}), YamlShapePtr(shape, ShapeAt(shape.get(), path, path.size() - 1)));
    if (!out) return std::unexpected(out.error());
    const std::string pad(static_cast<size_t>(e.indent), ' ');
    for (size_t i = 0; i < out->size();) {
      size_t nl = out->find('\n', i);
      if (nl == std::string::npos) nl = out->size();
      block += pad + out->substr(i, nl - i) + lines.eol;
      i = nl + 1;
    }
    block.replace(0, static_cast<size_t>(e.indent) + 1, l.substr(0, e.keyEnd));
  } else {
    auto emitted = Emit(path.back().key, value, at, e.indent, lines.eol);
    if (!emitted) return std::unexpected(emitted.error());
    block = std::move(*emitted);
    // The key as the file writes it (quoted or not, spaces before its ':').
    const std::string written = std::string(static_cast<size_t>(e.indent), ' ') + YamlQuote(path.back().key) + ":";
    if (!block.starts_with(written)) return std::unexpected(Refuse(line, kReadBack));
    block.replace(0, written.size(), l.substr(0, e.keyEnd));
  }
  if (commentAt != kNone) {
    const std::string_view cl = lines.at[commentLine];
    size_t firstEnd = block.find(lines.eol);
    size_t pad = commentAt;
    while (pad > 0 && Space(cl[pad - 1])) --pad;
    block.insert(firstEnd, cl.substr(pad));
  }
  size_t to = lines.Offset(e.end);
  // The last line of a file without a line end keeps going without one.
  if (e.end >= lines.size() && !text.empty() && text.back() != '\n') block.resize(block.size() - lines.eol.size());
  return p.Done(Replace(text, lines.Offset(e.line), to, block), want, line);
}

Result<std::string> SetAt(Pass& p, std::string_view text, const YamlPath& path, const Json& value,
                          const YamlShapePtr& shape, YamlFlow flow, std::string_view next) {
  if (path.empty() || path.front().IsItem()) return std::unexpected(NewError("yaml: no setting named to set"));
  auto before = p.Before(text);
  if (!before) return std::unexpected(before.error());
  const Lines lines(text);
  const Scan& scan = p.ScanOf(lines);
  if (!scan.why.empty()) return std::unexpected(Refuse(scan.failLine, scan.why));
  size_t depth = 0;
  const Entry* e = Deepest(scan, path, depth);
  const int line = e != nullptr ? static_cast<int>(e->line) + 1 : 0;

  // The document the edit means.
  Json want = *before;
  Json* place = SetPlace(want, path);
  if (place == nullptr) return std::unexpected(Refuse(line, kNotAMap));
  *place = value;

  if (e != nullptr && e->form == Entry::Form::kFlow) {
    if (flow == YamlFlow::kRefuse) return std::unexpected(Refuse(line, kFlow));
    // A key into a map written empty on its key's line ({}): the key's
    // lines anew in block style, as a list written empty takes its items.
    const Json* was = At(*before, e->path);
    if (depth < path.size() && !e->path.empty() && was != nullptr && was->is_object() && was->empty()) {
      return KeyLinesAnew(text, lines, *e, *At(want, e->path), shape, want, line, p);
    }
    return FlowEdit(text, *e, path, FlowOp::kSet, &value, next, want, line, p);
  }
  if (e != nullptr && e->form == Entry::Form::kOpaque) return std::unexpected(Refuse(line, e->why));
  // A key the text has through an alias is none of the scan's: its
  // deepest entry above was opaque, or the top holds it so.
  if (depth < path.size() && At(*before, path) != nullptr) return std::unexpected(Refuse(line, kReadBack));

  if (depth == path.size()) {
    std::optional<std::string> scalar = ScalarText(value);
    // A scalar in place of a scalar or of nothing: its bytes on the line.
    if (scalar && (e->form == Entry::Form::kScalar || e->form == Entry::Form::kEmpty)) {
      const size_t lineStart = lines.Offset(e->line);
      if (e->form == Entry::Form::kScalar) {
        return p.Replaced(text, lineStart + e->valueBegin, lineStart + e->valueEnd, *scalar, std::move(want), line, e);
      }
      return p.Done(Replace(text, lineStart + e->keyEnd, lineStart + e->keyEnd, " " + *scalar), std::move(want), line);
    }
    return KeyLinesAnew(text, lines, *e, value, shape, want, line, p);
  }

  // A key the map lacks: at the end of the map's lines, at its keys'
  // indentation; a key of the top at the end of the file.
  if (e != nullptr && e->form != Entry::Form::kMap && e->form != Entry::Form::kEmpty) {
    return std::unexpected(Refuse(line, kNotAMap));
  }
  for (size_t i = depth; i < path.size(); ++i) {
    if (path[i].IsItem()) return std::unexpected(Refuse(line, kReadBack));
  }
  Json nested = value;
  for (size_t i = path.size() - 1; i > depth; --i) {
    Json outer = Json::object();
    outer[path[i].key] = std::move(nested);
    nested = std::move(outer);
  }
  int indent = scan.rootIndent;
  size_t where = lines.size();
  if (e != nullptr) {
    indent = e->form == Entry::Form::kMap ? e->childIndent : e->indent + 2;
    where = e->form == Entry::Form::kMap ? e->end : e->line + 1;
  }
  const Entry* after = nullptr;
  if (!next.empty() && (e == nullptr || e->form == Entry::Form::kMap)) {
    YamlPath at(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
    at.push_back(std::string(next));
    after = scan.Find(at, at.size());
  }
  if (after != nullptr) {
    // Before the key named next and the comment lines right above it; the
    // first key of an item shares the dash's line, so nothing goes above it.
    const std::string_view l = lines.at[after->line];
    const size_t lead = l.find_first_not_of(' ');
    if (lead != kNone && static_cast<int>(lead) < after->indent) {
      after = nullptr;
    } else {
      where = after->line;
      while (where > 0 && Comment(lines.at[where - 1])) --where;
    }
  }
  auto emitted =
      Emit(path[depth].key, nested, YamlShapePtr(shape, ShapeAt(shape.get(), path, depth)), indent, lines.eol);
  if (!emitted) return std::unexpected(emitted.error());
  std::string block = std::move(*emitted);
  size_t offset = lines.Offset(where);
  std::string lead;
  if (offset == text.size() && !text.empty() && text.back() != '\n') lead = lines.eol;
  // A new group at the top stands apart from the one above, as groups of
  // settings do.
  bool group = block.find(lines.eol) + lines.eol.size() < block.size();
  if (e == nullptr && after == nullptr && group && !lines.at.empty() && !Blank(lines.at.back())) lead += lines.eol;
  return p.Done(Replace(text, offset, offset, lead + block), std::move(want), line);
}

Result<std::string> RemoveAt(Pass& p, std::string_view text, const YamlPath& path, YamlFlow flow) {
  if (path.empty() || path.front().IsItem()) return std::unexpected(NewError("yaml: no setting named to remove"));
  auto before = p.Before(text);
  if (!before) return std::unexpected(before.error());
  Json want = *before;
  Json* parent = const_cast<Json*>(At(want, path, path.size() - 1));
  const YamlStep& last = path.back();
  if (parent == nullptr) return std::string(text);
  if (last.IsItem()) {
    if (!parent->is_array() || static_cast<size_t>(last.item) >= parent->size()) return std::string(text);
    // The last item out: the list stays, empty, as its key's value.
    if (parent->size() == 1) {
      YamlPath list(path.begin(), path.end() - 1);
      return SetAt(p, text, list, Json::array(), nullptr, flow, {});
    }
    parent->erase(static_cast<size_t>(last.item));
  } else {
    if (!parent->is_object() || !parent->contains(last.key)) return std::string(text);
    parent->erase(last.key);
    if (parent != &want && parent->empty()) *parent = nullptr;
  }

  const Lines lines(text);
  const Scan& scan = p.ScanOf(lines);
  if (!scan.why.empty()) return std::unexpected(Refuse(scan.failLine, scan.why));
  size_t depth = 0;
  const Entry* e = Deepest(scan, path, depth);
  const int line = e != nullptr ? static_cast<int>(e->line) + 1 : 0;
  if (e != nullptr && e->form == Entry::Form::kFlow) {
    if (flow == YamlFlow::kRefuse) return std::unexpected(Refuse(line, kFlow));
    if (depth < path.size()) {
      // The node's last key out: the key left bare, as a map emptied is.
      const Json* node = At(want, e->path);
      if (node == nullptr || node->is_null()) {
        return p.Done(Replace(text, lines.Offset(e->line) + e->keyEnd, e->flowEnd, ""), std::move(want), line);
      }
      // A map emptied inside the node stays in it, as {}.
      if (!last.IsItem() && parent->is_null()) *parent = Json::object();
      return FlowEdit(text, *e, path, FlowOp::kRemove, nullptr, {}, want, line, p);
    }
  }
  if (e != nullptr && e->form == Entry::Form::kOpaque) return std::unexpected(Refuse(line, e->why));
  if (e == nullptr || depth < path.size()) return std::unexpected(Refuse(line, kReadBack));
  // The first key of an item shares its line with the dash: taking the
  // line out would take the item's other keys out of it.
  if (!last.IsItem() && path.size() >= 2 && path[path.size() - 2].IsItem()) {
    const std::string_view l = lines.at[e->line];
    const size_t lead = l.find_first_not_of(' ');
    if (lead != kNone && static_cast<int>(lead) < e->indent && Dash(l.substr(lead)))
      return std::unexpected(Refuse(line, kReadBack));
  }

  // The comments among its lines stay, and so does one after its value.
  std::string kept;
  size_t commentLine = e->line;
  const size_t commentAt = CommentAfter(lines, *e, commentLine);
  if (commentAt != kNone) {
    kept += std::string(static_cast<size_t>(e->indent), ' ') + std::string(lines.at[commentLine].substr(commentAt)) +
            lines.eol;
  }
  for (size_t i = e->line + 1; i < e->end; ++i) {
    if (Comment(lines.at[i])) kept += std::string(lines.at[i]) + lines.eol;
  }
  size_t to = lines.Offset(e->end);
  if (e->end >= lines.size() && !text.empty() && text.back() != '\n' && !kept.empty()) {
    kept.resize(kept.size() - lines.eol.size());
  }
  return p.Done(Replace(text, lines.Offset(e->line), to, kept), std::move(want), line);
}

Result<std::string> InsertAt(Pass& p, std::string_view text, const YamlPath& path, const Json& value,
                             const YamlShapePtr& shape) {
  if (path.size() < 2 || !path.back().IsItem()) return std::unexpected(NewError("yaml: no list item named to add"));
  auto before = p.Before(text);
  if (!before) return std::unexpected(before.error());
  const YamlPath listPath(path.begin(), path.end() - 1);
  const size_t at = static_cast<size_t>(path.back().item);
  Json want = *before;
  Json* list = const_cast<Json*>(At(want, listPath));
  if (list != nullptr && list->is_null()) *list = Json::array();
  if (list == nullptr || !list->is_array() || at > list->size()) return std::unexpected(Refuse(0, kReadBack));
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), value);

  const Lines lines(text);
  const Scan& scan = p.ScanOf(lines);
  if (!scan.why.empty()) return std::unexpected(Refuse(scan.failLine, scan.why));
  size_t depth = 0;
  const Entry* e = Deepest(scan, listPath, depth);
  if (e == nullptr) return std::unexpected(Refuse(0, kReadBack));
  const int line = static_cast<int>(e->line) + 1;
  if (e->form == Entry::Form::kOpaque) return std::unexpected(Refuse(line, e->why));
  const Json* had = At(*before, listPath);
  const bool empty = had == nullptr || had->is_null() || had->empty();
  // A list in flow style takes the item beside the others; an empty one
  // on its key's line is written below it in block style, as lists are.
  if (e->form == Entry::Form::kFlow && (depth < listPath.size() || !empty)) {
    return FlowEdit(text, *e, path, FlowOp::kInsert, &value, {}, want, line, p);
  }
  if (depth < listPath.size()) return std::unexpected(Refuse(line, kReadBack));
  if (e->form != Entry::Form::kSeq) {
    if (!empty) return std::unexpected(Refuse(line, kReadBack));
    return KeyLinesAnew(text, lines, *e, *At(want, listPath), shape, want, line, p);
  }
  // Before the item at its place, or after the last one, at their dashes' column.
  YamlPath near = listPath;
  near.push_back(YamlStep::Item(static_cast<int>(at == 0 ? 0 : at - 1)));
  if (at < had->size()) near.back().item = static_cast<int>(at);
  const Entry* item = scan.Find(near, near.size());
  if (item == nullptr) return std::unexpected(Refuse(line, kReadBack));
  size_t where = at < had->size() ? item->line : item->end;
  if (item->form == Entry::Form::kOpaque && where == item->end) where = e->end;
  auto out = EncodeYAML(Json::array({value}), YamlShapePtr(shape, ShapeAt(shape.get(), listPath, listPath.size())));
  if (!out) return std::unexpected(out.error());
  const std::string pad(static_cast<size_t>(item->indent), ' ');
  std::string block;
  for (size_t i = 0; i < out->size();) {
    size_t nl = out->find('\n', i);
    if (nl == std::string::npos) nl = out->size();
    block += pad + out->substr(i, nl - i) + lines.eol;
    i = nl + 1;
  }
  const size_t offset = lines.Offset(where);
  std::string lead;
  if (offset == text.size() && !text.empty() && text.back() != '\n') lead = lines.eol;
  return p.Done(Replace(text, offset, offset, lead + block), std::move(want), line);
}

// The key the items of both lists are known by, "id" or "name", when
// every item of each has it as a text of its own; "" when they share none.
std::string ItemKey(const Json& a, const Json& b) {
  for (const char* key : {"id", "name"}) {
    auto unique = [&](const Json& list) {
      std::vector<std::string> seen;
      for (const auto& item : list) {
        if (!item.is_object()) return false;
        auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return false;
        const auto& name = it->get_ref<const std::string&>();
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return false;
        seen.push_back(name);
      }
      return true;
    };
    if (unique(a) && unique(b)) return key;
  }
  return "";
}

void Changes(const Json& was, const Json& now, YamlPath& path, const YamlTarget& how, std::vector<YamlChange>& out) {
  using Kind = YamlChange::Kind;
  if (was == now) return;
  auto unsaid = [&](const std::string& key, const Json& v) { return how.unsaid && how.unsaid(key, v); };
  auto push = [&](Kind kind, const Json* value, const Json* before, std::string next = {}) {
    out.push_back(YamlChange{kind, path, value, before, std::move(next)});
  };
  if (was.is_object() && now.is_object()) {
    for (auto it = was.begin(); it != was.end(); ++it) {
      if (now.contains(it.key()) || unsaid(it.key(), it.value())) continue;
      path.push_back(it.key());
      push(Kind::kRemove, nullptr, &it.value());
      path.pop_back();
    }
    for (auto it = now.begin(); it != now.end(); ++it) {
      auto had = was.find(it.key());
      if (had == was.end() && unsaid(it.key(), it.value())) continue;
      path.push_back(it.key());
      if (had == was.end()) {
        // In the order of the document meant: before the next key the text has.
        std::string next;
        for (auto n = std::next(it); !how.keysAtEnd && n != now.end() && next.empty(); ++n) {
          if (was.contains(n.key())) next = n.key();
        }
        push(Kind::kSet, &it.value(), nullptr, std::move(next));
      } else if (*had != it.value() && !unsaid(it.key(), *had) && how.cleared && how.cleared(it.key(), it.value())) {
        // Set back to what reads as nothing, it goes as the text had it
        // before it was given (an undo leaves the bytes it found).
        push(Kind::kRemove, nullptr, &*had);
      } else {
        Changes(*had, it.value(), path, how, out);
      }
      path.pop_back();
    }
    return;
  }
  if (!how.wholeLists && was.is_array() && now.is_array() && !now.empty()) {
    auto atItem = [&](size_t i, const auto& change) {
      path.push_back(YamlStep::Item(static_cast<int>(i)));
      change();
      path.pop_back();
    };
    // A list that had no items takes them one by one, each on lines of its own.
    if (was.empty()) {
      for (size_t j = 0; j < now.size(); ++j) atItem(j, [&] { push(Kind::kInsert, &now[j], nullptr); });
      return;
    }
    if (was.size() == now.size()) {
      for (size_t i = 0; i < now.size(); ++i) atItem(i, [&] { Changes(was[i], now[i], path, how, out); });
      return;
    }
    // Items known by a key, kept in their order: items out from the last,
    // items in from the first, then the items kept, at their new places.
    if (const std::string key = ItemKey(was, now); !key.empty()) {
      std::vector<int> from(now.size(), -1);  // each new item's place in was
      std::vector<bool> kept(was.size(), false);
      int lastFrom = -1;
      bool inOrder = true;
      for (size_t j = 0; j < now.size(); ++j) {
        for (size_t i = 0; i < was.size(); ++i) {
          if (was[i][key] != now[j][key]) continue;
          from[j] = static_cast<int>(i);
          kept[i] = true;
          inOrder = inOrder && from[j] > lastFrom;
          lastFrom = from[j];
        }
      }
      if (inOrder) {
        for (size_t i = was.size(); i-- > 0;) {
          if (!kept[i]) atItem(i, [&] { push(Kind::kRemove, nullptr, &was[i]); });
        }
        for (size_t j = 0; j < now.size(); ++j) {
          if (from[j] < 0) atItem(j, [&] { push(Kind::kInsert, &now[j], nullptr); });
        }
        for (size_t j = 0; j < now.size(); ++j) {
          if (from[j] >= 0) atItem(j, [&] { Changes(was[static_cast<size_t>(from[j])], now[j], path, how, out); });
        }
        return;
      }
    }
  }
  push(Kind::kSet, &now, &was);
}

}  // namespace

Result<std::string> YamlSetLines(std::string_view text, const std::vector<std::string>& path, const Json& value,
                                 const YamlShapePtr& shape, YamlFlow flow) {
  return YamlSetAt(text, YamlPath(path.begin(), path.end()), value, shape, flow);
}

Result<std::string> YamlRemoveLines(std::string_view text, const std::vector<std::string>& path, YamlFlow flow) {
  return YamlRemoveAt(text, YamlPath(path.begin(), path.end()), flow);
}

Result<std::string> YamlSetAt(std::string_view text, const YamlPath& path, const Json& value,
                              const YamlShapePtr& shape, YamlFlow flow, std::string_view next) {
  Pass p;
  return SetAt(p, text, path, value, shape, flow, next);
}

Result<std::string> YamlRemoveAt(std::string_view text, const YamlPath& path, YamlFlow flow) {
  Pass p;
  return RemoveAt(p, text, path, flow);
}

Result<std::string> YamlInsertAt(std::string_view text, const YamlPath& path, const Json& value,
                                 const YamlShapePtr& shape) {
  Pass p;
  return InsertAt(p, text, path, value, shape);
}

std::vector<YamlChange> YamlChanges(const Json& was, const Json& now, const YamlTarget& how) {
  std::vector<YamlChange> out;
  YamlPath path;
  Changes(was, now, path, how, out);
  return out;
}

Result<std::string> YamlEditTo(std::string_view text, const Json& want, const YamlTarget& how) {
  auto before = ReadDoc(text);
  if (!before) return std::unexpected(before.error());
  const std::vector<YamlChange> changes = YamlChanges(*before, want, how);
  std::string out(text);
  if (changes.empty()) return out;
  Pass p;
  p.check = false;
  p.doc = std::move(*before);
  for (const YamlChange& c : changes) {
    Result<std::string> edited = c.kind == YamlChange::Kind::kSet
                                     ? SetAt(p, out, c.path, *c.value, how.shape, YamlFlow::kRewrite, c.next)
                                 : c.kind == YamlChange::Kind::kRemove ? RemoveAt(p, out, c.path, YamlFlow::kRewrite)
                                                                       : InsertAt(p, out, c.path, *c.value, how.shape);
    if (!edited) return edited;
    out = std::move(*edited);
  }
  // Read back once, as the edits one by one would have been.
  return Checked(std::move(out), *p.doc, 0);
}

}  // namespace tovanel::base
