/*
 * Turns YAML text into a tree of nodes, the tree into Json or typed fields, and Json back into
 * YAML text. ParseYAML feeds yaml-cpp's events to a builder that makes the tree; when yaml-cpp
 * gives up, the text is scanned a second time to word the error. Codecs pair a decode function,
 * which writes through a void pointer, with a shape that describes the type; list, map and record
 * codecs call the codecs of their items. An error gathers its path on the way up. The writer uses
 * the same shapes to order keys.
 */
#include "internal/base/yaml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace tovanel::base {

namespace {

// Aliases let a small text stand for a huge tree; these bound the tree as
// the aliases expand it.
constexpr size_t kMaxExpandedNodes = 2'000'000;
// Shared by both directions: Builder::Add refuses a taller tree and YamlWriter::Deep a deeper
// value. It also bounds the recursion of YamlToJson over a parsed tree.
constexpr int kMaxHeight = 1000;

// False for an empty text, so a bare sign doesn't pass as a number: IsCoreInt strips the sign from
// "-" and has nothing left to test.
bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsOct(char c) { return c >= '0' && c <= '7'; }
bool IsHexDigit(char c) { return IsDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only these spellings count, so "nULL" and "tRUE" stay strings.
bool IsCoreNull(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }
bool IsCoreTrue(std::string_view s) { return s == "true" || s == "True" || s == "TRUE"; }
bool IsCoreFalse(std::string_view s) { return s == "false" || s == "False" || s == "FALSE"; }
bool IsInf(std::string_view s) { return s == ".inf" || s == ".Inf" || s == ".INF"; }
bool IsNaN(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

// A prefixed number takes no sign: "0x1F" is an integer, while "-0x1F" loses its sign, fails on
// the x and ends as a string. Octal needs 0o, so "0777" passes as decimal digits.
bool IsCoreInt(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return AllOf(s.substr(2), IsOct);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return AllOf(s.substr(2), IsHexDigit);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return AllOf(s, IsDec);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsCoreFloatNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && IsDec(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDec(s[i])) ++i, ++frac_digits;
    // A dot needs a digit on at least one side: "1." and ".5" pass, "." doesn't.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDec(s[i])) ++i, ++exp_digits;
    // Digits must follow the e: "1e5" passes, "1e" and "1e+" don't.
    if (exp_digits == 0) return false;
  }
  // Anything left over spoils the number, so "1.2.3" stops at its second dot and is refused.
  return i == s.size();
}

// Infinity may carry a sign and not-a-number may not: "-.inf" is a float, "-.nan" a string.
bool IsCoreFloat(std::string_view s) {
  if (IsNaN(s)) return true;
  std::string_view u = s;
  if (!u.empty() && (u[0] == '-' || u[0] == '+')) u.remove_prefix(1);
  if (IsInf(u)) return true;
  return IsCoreFloatNumber(s);
}

// The order matters: the float grammar accepts "12" too, so integers are tried first.
YamlScalarKind ResolvePlain(std::string_view s) {
  if (IsCoreNull(s)) return YamlScalarKind::kNull;
  if (IsCoreTrue(s) || IsCoreFalse(s)) return YamlScalarKind::kBool;
  if (IsCoreInt(s)) return YamlScalarKind::kInt;
  if (IsCoreFloat(s)) return YamlScalarKind::kFloat;
  return YamlScalarKind::kString;
}

// ---------------------------------------------------------------- Parsing

// yaml-cpp writes the escapes \N and \_ as the single bytes 0x85 and 0xA0;
// the text was checked to be UTF-8, so such bytes are those characters.
std::string RepairEscapes(const std::string& v) {
  if (ValidUTF8(v)) return v;
  std::string out;
  out.reserve(v.size() + 4);
  for (size_t at = 0; at < v.size();) {
    Rune r = DecodeRune(std::string_view(v).substr(at));
    // DecodeRune gives U+FFFD with length 1 for a byte it can't decode. A real U+FFFD in the text
    // is three bytes long and is copied as it is.
    if (r.r == 0xFFFD && r.len == 1) {
      // The byte's value is also its code point: 0xA0 becomes U+00A0, the two bytes C2 A0, so out
      // can grow longer than v.
      AppendRune(out, static_cast<unsigned char>(v[at]));
    } else {
      out.append(v, at, r.len);
    }
    at += r.len;
  }
  return out;
}

// Thrown by Builder from inside yaml-cpp's event calls, which return nothing and so have no other
// way to stop the parser. It doesn't derive from std::exception and needs its own catch in
// ParseYAML.
struct BuildError {
  int line;
  std::string what;
};

Error SyntaxError(int line, std::string what) {
  YamlProblem p;
  p.kind = YamlProblem::Kind::kSyntax;
  p.line = line;
  p.what = std::move(what);
  return MakeError(std::move(p));
}

// A value's problem as seen from the record, list or map holding it under
// key ("host", "[2]"); any other error as it is.
Error Inside(Error err, std::string_view key) {
  // The cast succeeds only when the error carries a YamlProblem. Within returns a changed copy, so
  // the problem inside the given error isn't altered.
  if (const auto* node = dynamic_cast<const detail::TypedNode<YamlProblem>*>(err.node())) {
    return MakeError(node->value.Within(key));
  }
  return err;
}

// Builds the tree from yaml-cpp's events. Open pushes an unfinished list or map and Close pops it;
// finished nodes of every kind go through Add, which hangs them under the frame on top of the
// stack or makes them the root. Frames and anchors carry the expanded size and height, so the
// limits are checked while the tree grows.
class Builder final : public YAML::EventHandler {
 public:
  YamlNodePtr root;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto n = std::make_shared<YamlNode>();
    n->kind = YamlNode::Kind::kNull;
    // yaml-cpp counts lines from 0, nodes and messages from 1.
    n->line = mark.line + 1;
    Add(n, 1, 1, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An anchor enters the map when its node is complete, so an alias inside its own list or map
    // isn't found here. This keeps cycles out of the tree, which the recursive readers rely on.
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      throw BuildError{mark.line + 1, "this alias (*) names an anchor (&) that is not complete here: define it first"};
    }
    // The alias shares the anchored node instead of copying it, yet its full size counts again.
    // Anchor 0 means none, so nothing is recorded a second time.
    Add(it->second.node, it->second.size, it->second.height, 0);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto n = std::make_shared<YamlNode>();
    n->kind = YamlNode::Kind::kScalar;
    n->line = mark.line + 1;
    n->tag = tag;
    n->value = RepairEscapes(value);
    Add(n, 1, 1, anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kSequence, mark, tag, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(YamlNode::Kind::kMapping, mark, tag, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  // What a finished node adds to a parent that names it by alias. Size counts the node and
  // everything under it with aliases expanded; height is 1 for a scalar.
  struct Stats {
    YamlNodePtr node;
    size_t size;
    int height;
  };
  // A list or map whose end event hasn't come yet. Size and height start at 1 for the node itself,
  // which is also what an empty one reports.
  struct Frame {
    std::shared_ptr<YamlNode> node;
    YAML::anchor_t anchor;
    YamlNodePtr key;  // mappings: the key waiting for its value
    size_t size = 1;
    int height = 1;
  };

  void Open(YamlNode::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    auto n = std::make_shared<YamlNode>();
    n->kind = kind;
    n->line = mark.line + 1;
    n->tag = tag;
    stack_.push_back(Frame{n, anchor, nullptr});
  }

  void Close() {
    // The frame must be off the stack before Add runs, since Add attaches to the top one, and that
    // has to be the parent by then.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Add(f.node, f.size, f.height, f.anchor);
  }

  // For [&a [x, y, z], *a] the inner list has size 4 and height 2. The alias adds another 4, so
  // the outer list ends with size 1 + 4 + 4 = 9 and height 3.
  void Add(const YamlNodePtr& n, size_t size, int height, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = Stats{n, size, height};
    if (stack_.empty()) {
      if (!root) root = n;
      return;
    }
    Frame& top = stack_.back();
    top.size += size;
    top.height = std::max(top.height, height + 1);
    // Checked after each child, so the sum can't overflow: it is at most the limit plus one child
    // that kept the limit itself.
    if (top.size > kMaxExpandedNodes) {
      throw BuildError{n->line, "the document is too large once its aliases (*) are expanded"};
    }
    if (top.height > kMaxHeight) {
      throw BuildError{n->line, "the document is nested too deep"};
    }
    if (top.node->kind == YamlNode::Kind::kSequence) {
      top.node->items.push_back(n);
    } else if (!top.key) {
      // A map's keys and values arrive in turn. A null key is still a node, so an empty pointer
      // here means that no key is waiting, not that the key is null.
      top.key = n;
    } else {
      top.node->pairs.emplace_back(std::move(top.key), n);
      top.key = nullptr;
    }
  }

  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Stats> anchors_;
};

// ---------------------------------------------------------------- Syntax words
//
// yaml-cpp notices a mistake where it can no longer go on, which is often a
// line or two after it: an unclosed [ at the next key, a line out of line at
// the following one. The text is read again for the mistakes people make
// by hand, so the message names the line to mend.

struct TextLine {
  int number = 0;            // 1-based
  std::string_view text;     // without its line break
  size_t indent = 0;         // leading spaces
  bool tab = false;          // a tab among the leading white space
  std::string_view content;  // after the indentation, without a comment
  bool insideFlow = false;   // the line starts within [ ] or { }
};

// Text after its last character that is no comment: a # that starts the
// text or follows a blank, outside quotes.
std::string_view WithoutComment(std::string_view s) {
  // A quote opens only at the start of the text or after a blank, bracket, comma or colon, so the
  // apostrophe in don't is plain text. In name: "a # b" # note the first # lies inside quotes and
  // stays; the cut comes at the second, and the blank before it is trimmed.
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if ((c == '"' || c == '\'') && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '[' || s[i - 1] == '{' ||
                                    s[i - 1] == ',' || s[i - 1] == ':')) {
      quote = c;
    } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      s = s.substr(0, i);
      break;
    }
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Where a value may start on a line in block context: the text before it
// is empty, or ends with "key:", "-" or "?" and blanks.
bool AtValueStart(std::string_view before) {
  while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
  // In a: [1 the bracket follows a colon and opens a list; in note: see [1] it follows a word and
  // is plain text.
  if (before.empty()) return true;
  const char last = before.back();
  return last == ':' || last == '-' || last == '?';
}

// An opening bracket and its line, kept on ReadLines' stack until a closing one pops it.
struct Opened {
  char bracket;
  int line;
};

// The lines of text, each marked with whether it starts inside brackets,
// and the first [ or { that is never closed (bracket 0 when all are).
std::vector<TextLine> ReadLines(std::string_view text, Opened& unclosed) {
  std::vector<TextLine> lines;
  std::vector<Opened> open;
  unclosed = Opened{0, 0};
  int number = 0;
  // The bound is <= so that an empty text still gives one line, and a text ending in a line break
  // gives a last empty one. After the final line, start is size + 1 and the loop ends.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    TextLine l;
    l.number = ++number;
    l.text = text.substr(start, end - start);
    // Taken before the line's own brackets are read, since the flag tells where the line starts.
    l.insideFlow = !open.empty();
    size_t i = 0;
    while (i < l.text.size() && (l.text[i] == ' ' || l.text[i] == '\t')) {
      if (l.text[i] == '\t') l.tab = true;
      ++i;
    }
    // A tab ends the count: two spaces, a tab and a word give indent 2 with the tab flag set. A
    // line of spaces alone counts its full length.
    l.indent = l.text.find_first_not_of(' ') == std::string_view::npos ? l.text.size() : l.text.find_first_not_of(' ');
    l.content = WithoutComment(l.text.substr(i));
    // The brackets of the line, outside quotes.
    const std::string_view body = l.content;
    char quote = 0;
    for (size_t k = 0; k < body.size(); ++k) {
      const char c = body[k];
      if (quote != 0) {
        // Backslashes escape in double quotes and not in single ones. Skipping the next character
        // keeps \" from ending the text.
        if (c == '\\' && quote == '"') {
          ++k;
        } else if (c == quote) {
          quote = 0;
        }
        continue;
      }
      // Inside brackets the block rule doesn't apply, as values there also start after commas and
      // on new lines.
      const bool start_here = !open.empty() || AtValueStart(body.substr(0, k));
      // The letter or digit before it keeps an apostrophe as in [don't] from opening a quote
      // inside brackets.
      if ((c == '"' || c == '\'') && start_here && (k == 0 || !std::isalnum(static_cast<unsigned char>(body[k - 1])))) {
        quote = c;
      } else if ((c == '[' || c == '{') && start_here) {
        open.push_back({c, l.number});
      } else if ((c == ']' || c == '}') && !open.empty()) {
        open.pop_back();
      }
    }
    lines.push_back(l);
    start = end + 1;
  }
  // The oldest bracket left on the stack. When a [ is forgotten, complete pairs on later lines
  // come and go above it, so it ends up in front with its own line.
  if (!open.empty()) unclosed = open.front();
  return lines;
}

// The first line up to last (all when 0) whose indentation does not fit
// the lines above it, with what is wrong; line 0 when none is found.
std::pair<int, std::string> MisplacedLine(const std::vector<TextLine>& lines, int last) {
  std::vector<size_t> levels;  // indentations of the open groups, outermost first
  bool opens = true;           // the line before may have lines under it
  const TextLine* before = nullptr;
  size_t scalar_indent = std::string::npos;  // inside a | or > text, deeper than this
  for (const TextLine& l : lines) {
    // yaml-cpp has stopped by this line, so the lines below it are left out of the search.
    if (last > 0 && l.number > last) break;
    if (l.content.empty()) continue;  // blank or a comment
    // Lines deeper than the one that ended in | or > are its text and follow no indentation rule.
    // The first line that isn't deeper ends the text and is judged like the others.
    if (scalar_indent != std::string::npos) {
      if (l.indent > scalar_indent) continue;
      scalar_indent = std::string::npos;
    }
    if (l.insideFlow) continue;
    if (l.tab) return {l.number, "this line is indented with a tab: use spaces, not tabs, to indent"};
    const size_t indent = l.indent;
    if (levels.empty()) {
      levels.push_back(indent);
    } else if (indent > levels.back()) {
      // Here before is set: levels got its first entry from an earlier line, and that line also
      // set before at the end of its turn.
      if (!opens) {
        const std::string_view prev = before->content;
        // With server above and a deeper host: x below, a colon was probably forgotten and the
        // message offers server:. With name: x above, the deeper line itself is out of place.
        if (prev.find(':') == std::string_view::npos && !prev.starts_with("-")) {
          return {l.number, fmt::format("this line is indented under line {}, which has no colon: when the lines "
                                        "under it are its settings, write it as {}:",
                                        before->number, prev)};
        }
        return {l.number, fmt::format("this line is indented further than line {} above it: line it up with the "
                                      "settings of its group",
                                      before->number)};
      }
      levels.push_back(indent);
    } else {
      while (!levels.empty() && levels.back() > indent) levels.pop_back();
      // With a: at indent 0, b: 1 at 4 and c: 2 at 2, the loop above drops 4 and leaves 0. That
      // isn't 2, so the line with c is reported.
      if (levels.empty() || levels.back() != indent) {
        return {l.number, fmt::format("this line is indented by {} spaces, which lines up with no setting above it: "
                                      "line it up with the settings of its group",
                                      indent)};
      }
    }
    // What may stand under this line.
    std::string_view c = l.content;
    if (c == "-" || c.starts_with("- ")) {
      // For "- name: x" at indent 2, at ends as 2 and level 4 is pushed, so port: 1 on the next
      // line at 4 lines up with name. The next dash at 2 drops that level again.
      size_t at = 1;
      while (at < c.size() && c[at] == ' ') ++at;
      const std::string_view rest = c.substr(at);
      if (rest.empty()) {
        opens = true;
      } else if (rest.find(": ") != std::string_view::npos || rest.ends_with(":")) {
        // The item is a group: its settings line up with its first one.
        levels.push_back(indent + at);
        opens = rest.ends_with(":");
      } else {
        opens = false;
      }
    } else {
      // A line that ends in a colon waits for lines under it; one such as name: x has its value
      // and takes none.
      opens = c.ends_with(":");
    }
    if (c.ends_with("|") || c.ends_with(">") || c.ends_with("|-") || c.ends_with(">-") || c.ends_with("|+") ||
        c.ends_with(">+")) {
      scalar_indent = indent;
    }
    before = &l;
  }
  return {0, ""};
}

// yaml-cpp's reason and line for text, said where the mistake is.
Error SyntaxProblemOf(std::string_view text, int line, const std::string& reason) {
  // The checks that rest on yaml-cpp's reason come before the search for misplaced lines, because
  // a bracket or quote left open can make sound lines after it look out of place.
  Opened unclosed;
  const std::vector<TextLine> lines = ReadLines(text, unclosed);
  const bool flow = reason.find("flow") != std::string::npos;
  if (flow && unclosed.bracket != 0) {
    return SyntaxError(unclosed.line, unclosed.bracket == '[' ? "this [ is never closed: end the list with ]"
                                                              : "this { is never closed: end it with }");
  }
  if (reason.starts_with("unknown escape character") || reason.find("hex number") != std::string::npos ||
      reason.starts_with("invalid unicode")) {
    // yaml-cpp notices it at the end of the text; the mistake is on the
    // first line with a backslash in double quotes.
    int at = line;
    // When the line isn't known (0), the whole text is searched. If no line holds a backslash
    // after a double quote, at keeps yaml-cpp's own line.
    for (const TextLine& l : lines) {
      const size_t quote = l.content.find('"');
      if ((line <= 0 || l.number <= line) && quote != std::string_view::npos &&
          l.content.find('\\', quote) != std::string_view::npos) {
        at = l.number;
        break;
      }
    }
    return SyntaxError(at,
                       "a \\ in double quotes starts an escape such as \\n: write \\\\ for a backslash, or put the "
                       "text in single quotes");
  }
  if (reason.find("EOF in scalar") != std::string::npos || reason.find("end of quoted") != std::string::npos) {
    return SyntaxError(line, "a quoted text here is never closed: end it with the same quote");
  }
  // MisplacedLine gives 0 when the indentation fits, and the checks go on below.
  if (auto [at, what] = MisplacedLine(lines, line); at > 0) return SyntaxError(at, what);
  // An unclosed bracket was reported at the top, so a flow error that gets this far is put down to
  // a closing bracket without a partner.
  if (flow) return SyntaxError(line, "a ] or } here has no [ or { before it: check the brackets");
  for (const TextLine& l : lines) {
    if (l.number == line && l.tab) return SyntaxError(line, "this line holds a tab: use spaces, not tabs");
  }
  return SyntaxError(line,
                     "this line doesn't fit the lines around it: check its indentation, and that each setting is "
                     "written as name: value");
}

}  // namespace

// Lists and maps give kNull as well, so a caller has to look at kind before it relies on the
// answer.
YamlScalarKind YamlNode::Resolve() const {
  if (kind != Kind::kScalar) return YamlScalarKind::kNull;
  // yaml-cpp gives the tag ? to a plain scalar that has none of its own. Its text then decides the
  // kind: 12 is an integer, while "12" in quotes comes with another tag and is a string.
  if (tag == "?") return ResolvePlain(value);
  // An explicit tag decides without a look at the value: !!int abc resolves to an integer here and
  // is refused later, when ParseCoreInt can't read it.
  if (tag == "tag:yaml.org,2002:null") return YamlScalarKind::kNull;
  if (tag == "tag:yaml.org,2002:bool") return YamlScalarKind::kBool;
  if (tag == "tag:yaml.org,2002:int") return YamlScalarKind::kInt;
  if (tag == "tag:yaml.org,2002:float") return YamlScalarKind::kFloat;
  return YamlScalarKind::kString;  // quoted, block, !!str and other tags
}

std::string YamlNode::ShortTag() const {
  switch (kind) {
    case Kind::kNull: return "!!null";
    case Kind::kSequence: return "!!seq";
    case Kind::kMapping: return "!!map";
    case Kind::kScalar: break;
  }
  // The switch above lets only scalars through, so a null from Resolve here is a real null scalar.
  switch (Resolve()) {
    case YamlScalarKind::kNull: return "!!null";
    case YamlScalarKind::kBool: return "!!bool";
    case YamlScalarKind::kInt: return "!!int";
    case YamlScalarKind::kFloat: return "!!float";
    case YamlScalarKind::kString: break;
  }
  return "!!str";
}

Result<YamlNodePtr> ParseYAML(std::string_view text) {
  // Only UTF-8 text without control characters: a NUL byte would also make
  // yaml-cpp take the text for UTF-16 or UTF-32.
  int line = 1;
  for (size_t at = 0; at < text.size();) {
    Rune r = DecodeRune(text.substr(at));
    if (r.r == 0xFFFD && r.len == 1) {
      return std::unexpected(SyntaxError(line, "this line is not UTF-8 text: save the file as UTF-8"));
    }
    if ((r.r < 0x20 && r.r != '\t' && r.r != '\n' && r.r != '\r') || r.r == 0x7f) {
      return std::unexpected(SyntaxError(line, "this line holds a control character: take it out"));
    }
    // Counted here because errors of this loop are found before yaml-cpp runs and have no mark to
    // take a line from.
    if (r.r == '\n') ++line;
    at += r.len;
  }
  std::istringstream in{std::string(text)};
  Builder b;
  // The order of the catches matters: DeepRecursion is a YAML::Exception and bad_alloc a
  // std::exception, so each has to stand before its base. Running out of memory says nothing about
  // the text and goes on to the caller.
  try {
    YAML::Parser parser(in);
    // Called once, so the first document of the text is the one that is read. False means there is
    // none, as in a text that is blank or holds comments alone.
    if (!parser.HandleNextDocument(b)) return std::unexpected(ErrNoDocument);
  } catch (const BuildError& e) {
    return std::unexpected(SyntaxError(e.line, e.what));
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp's own guard, whose words are only "bad file".
    return std::unexpected(SyntaxError(e.mark.line + 1, "the document is nested too deep"));
  } catch (const YAML::Exception& e) {
    // A null mark has no line to give; 0 makes SyntaxProblemOf search without a last line.
    return std::unexpected(SyntaxProblemOf(text, e.mark.is_null() ? 0 : e.mark.line + 1, e.msg));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(SyntaxError(0, std::string("the document can't be read: ") + e.what()));
  }
  if (!b.root) return std::unexpected(ErrNoDocument);
  return b.root;
}

// For servers[0].prot with keyOnly set, the walk back stops at the dot and gives prot. A path that
// ends in an index, such as hosts[2], leaves an empty key, so the whole path is given.
std::string YamlProblem::Subject() const {
  if (!keyOnly || path.empty()) return path;
  size_t at = path.size();
  while (at > 0 && path[at - 1] != '.' && path[at - 1] != ']') --at;
  std::string key = path.substr(at);
  return key.empty() ? path : key;
}

std::string YamlProblem::Words() const {
  std::string subject = Subject();
  if (kind == Kind::kSyntax) return what;
  if (subject.empty()) subject = "the document";
  return subject + " " + what;
}

std::string YamlProblem::Message() const {
  if (line <= 0) return "yaml: " + Words();
  return fmt::format("yaml: line {}: {}", line, Words());
}

// Paths are built from the inside out: port within server becomes server.port, then
// [2].server.port within an item, then hosts[2].server.port. An index joins the name before it
// without a dot, which is what the test for [ is for.
YamlProblem YamlProblem::Within(std::string_view key) const {
  YamlProblem out = *this;
  if (kind == Kind::kSyntax) return out;
  if (path.empty()) {
    out.path = std::string(key);
  } else if (path.front() == '[') {
    out.path = std::string(key) + path;
  } else {
    out.path = std::string(key) + "." + path;
  }
  return out;
}

Error YamlWithin(Error err, std::string_view key) { return Inside(std::move(err), key); }

Error YamlErrorAt(const YamlNode& n, std::string_view what) {
  YamlProblem p;
  p.kind = YamlProblem::Kind::kValue;
  p.line = n.line;
  p.what = std::string(what);
  return MakeError(std::move(p));
}

// Takes the type names that shapes carry. A name matched by none of the tests, such as a record's,
// counts as a group of settings. YamlKindError compares against those very words, so they must
// change in both places.
std::string YamlWants(std::string_view type) {
  for (std::string_view whole : {"int", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"}) {
    if (type == whole) return "a whole number";
  }
  if (type == "float32" || type == "float64") return "a number";
  if (type == "bool") return "true or false";
  if (type == "string") return "a text";
  if (type == "duration") return "a time such as 5s or 250ms";
  if (type.starts_with("[]")) return "a list";
  if (type.starts_with("map[")) return "names with their values";
  return "a group of settings";
}

namespace {

// What a value is, in words: a text as written, else its kind.
std::string Given(const YamlNode& n) {
  switch (n.kind) {
    case YamlNode::Kind::kScalar:
      return Quote(n.value);
    case YamlNode::Kind::kSequence:
      return "a list";
    case YamlNode::Kind::kMapping:
      return "a group of settings";
    case YamlNode::Kind::kNull:
      break;
  }
  return "nothing";
}

}  // namespace

Error YamlKindError(const YamlNode& n, std::string_view type_name) {
  std::string what = "wants " + YamlWants(type_name) + ", not " + Given(n);
  // "host:127.0.0.1" is one text to YAML: the setting and its value need a
  // space between them.
  const bool group = YamlWants(type_name) == "a group of settings";
  if (group && n.kind == YamlNode::Kind::kScalar) {
    // For port:80 the colon is at 4 and an 8 follows, so the message ends with (port: 80). A colon
    // at the very end has nothing after it and gets no hint.
    const size_t colon = n.value.find(':');
    if (colon != std::string::npos && colon + 1 < n.value.size() && n.value[colon + 1] != ' ') {
      what += ": put a space after the colon (" + n.value.substr(0, colon) + ": " + n.value.substr(colon + 1) + ")";
    }
  }
  if (type_name.starts_with("[]") && n.kind == YamlNode::Kind::kMapping) {
    what += ": start each item with \"- \"";
  }
  return YamlErrorAt(n, what);
}

// ---------------------------------------------------------------- Shapes

int YamlShape::FieldIndex(std::string_view key) const {
  // The first match wins, and -1 means the key isn't known. The index also serves as the key's
  // rank when YamlWriter sorts a record.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

YamlShapePtr YamlScalarShape(std::string type_name) {
  auto s = std::make_shared<YamlShape>();
  s->kind = YamlShape::Kind::kScalar;
  s->typeName = std::move(type_name);
  return s;
}

YamlShapePtr YamlListShape(YamlShapePtr elem) {
  auto s = std::make_shared<YamlShape>();
  s->kind = YamlShape::Kind::kList;
  // Built before elem is moved away, since elem can't be read after that. A list of int gives
  // []int; YamlWants knows lists by this prefix.
  s->typeName = "[]" + elem->typeName;
  s->elem = std::move(elem);
  return s;
}

YamlShapePtr YamlMapShape(YamlShapePtr elem) {
  auto s = std::make_shared<YamlShape>();
  s->kind = YamlShape::Kind::kMap;
  // The key part is fixed, as map keys are read as text: a map of bool gives map[string]bool.
  s->typeName = "map[string]" + elem->typeName;
  s->elem = std::move(elem);
  return s;
}

// ---------------------------------------------------------------- Readers

namespace {

// A core-schema integer as a signed value (false when out of range).
bool ParseCoreInt(std::string_view s, int64_t& out) {
  int base = 10;
  // from_chars takes no prefix, so it is cut off first: 0x1F gives 31 and 0o17 gives 15. The
  // digits are read unsigned and then held against INT64_MAX, because a prefixed number has no
  // sign.
  if (HasPrefix(s, "0x") || HasPrefix(s, "0o")) {
    base = s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
    uint64_t u = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  auto v = ParseInt(s, 64);
  if (!v) return false;
  out = *v;
  return true;
}

bool ParseCoreUint(std::string_view s, uint64_t& out) {
  int base = 10;
  if (HasPrefix(s, "0x") || HasPrefix(s, "0o")) {
    base = s[1] == 'x' ? 16 : 8;
    s.remove_prefix(2);
  } else if (HasPrefix(s, "+")) {
    // from_chars refuses a leading plus, which the core schema allows.
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '-') return false;
  // from_chars can stop early and still report success, so the end is compared too: for 12a it
  // stores 12 and stops at the a. As out may be written on failure, the callers pass a local
  // variable.
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseCoreFloat(std::string_view s, double& out) {
  if (IsNaN(s)) {
    out = std::nan("");
    return true;
  }
  std::string_view u = s;
  bool neg = false;
  if (!u.empty() && (u[0] == '-' || u[0] == '+')) {
    neg = u[0] == '-';
    u.remove_prefix(1);
  }
  if (IsInf(u)) {
    out = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  // A float field takes the prefixed integer forms as well: 0x10 reads as 16.
  if (HasPrefix(s, "0x") || HasPrefix(s, "0o")) {
    uint64_t v = 0;
    if (!ParseCoreUint(s, v)) return false;
    out = static_cast<double>(v);
    return true;
  }
  auto v = ParseFloat(s, 64);
  if (!v) return false;
  out = *v;
  return true;
}

}  // namespace

// A null leaves out as it was, so a key with nothing after it keeps the field's present value; the
// readers below do the same. Any scalar will do here: an unquoted 80 gives the text 80 as written.
Error YamlReadString(const YamlNode& n, std::string& out) {
  if (n.kind == YamlNode::Kind::kNull) return {};
  if (n.kind != YamlNode::Kind::kScalar) return YamlKindError(n, "string");
  out = n.value;
  return {};
}

Error YamlReadBool(const YamlNode& n, bool& out) {
  if (n.kind == YamlNode::Kind::kNull) return {};
  if (n.kind != YamlNode::Kind::kScalar || n.Resolve() != YamlScalarKind::kBool) return YamlKindError(n, "bool");
  // The value is tested again because a tag may have made the kind: !!bool yes resolves to a
  // boolean but has neither core spelling, and ends as an error.
  if (IsCoreTrue(n.value)) {
    out = true;
  } else if (IsCoreFalse(n.value)) {
    out = false;
  } else {
    return YamlKindError(n, "bool");
  }
  return {};
}

Error YamlReadInt(const YamlNode& n, int64_t& out, std::string_view type_name) {
  if (n.kind == YamlNode::Kind::kNull) return {};
  int64_t v = 0;
  // The kind is checked before the digits: a quoted "5" is a string and is refused, though
  // ParseCoreInt could read it. v is local, so a failure leaves out untouched.
  if (n.kind != YamlNode::Kind::kScalar || n.Resolve() != YamlScalarKind::kInt || !ParseCoreInt(n.value, v)) {
    return YamlKindError(n, type_name);
  }
  out = v;
  return {};
}

Error YamlReadUint(const YamlNode& n, uint64_t& out, std::string_view type_name) {
  if (n.kind == YamlNode::Kind::kNull) return {};
  uint64_t v = 0;
  if (n.kind != YamlNode::Kind::kScalar || n.Resolve() != YamlScalarKind::kInt || !ParseCoreUint(n.value, v)) {
    return YamlKindError(n, type_name);
  }
  out = v;
  return {};
}

Error YamlReadFloat(const YamlNode& n, double& out, std::string_view type_name) {
  if (n.kind == YamlNode::Kind::kNull) return {};
  double v = 0;
  YamlScalarKind k = n.Resolve();
  // Whole numbers pass too: 3 fills a float field with 3.0.
  if (n.kind != YamlNode::Kind::kScalar || (k != YamlScalarKind::kInt && k != YamlScalarKind::kFloat) ||
      !ParseCoreFloat(n.value, v)) {
    return YamlKindError(n, type_name);
  }
  out = v;
  return {};
}

Error YamlReadDuration(const YamlNode& n, Duration& out) {
  if (n.kind == YamlNode::Kind::kNull) return {};
  if (n.kind != YamlNode::Kind::kScalar) return YamlKindError(n, "duration");
  // Resolve isn't asked here: 5s is a plain string to YAML, and ParseDuration judges the text,
  // quoted or not.
  auto d = ParseDuration(n.value);
  if (!d) return YamlKindError(n, "duration");
  out = *d;
  return {};
}

Error YamlCheckMapKeys(const YamlNode& n, std::vector<std::string>& keys) {
  keys.clear();
  keys.reserve(n.pairs.size());
  // The keys come out in the order of n.pairs, so callers use one index for both. A null key
  // counts as the empty name, and 1 and "1" are the same key, since the text is compared.
  std::unordered_map<std::string_view, int> seen;
  for (const auto& [k, v] : n.pairs) {
    if (k->kind == YamlNode::Kind::kSequence || k->kind == YamlNode::Kind::kMapping) {
      return SyntaxError(k->line, "a key is a name, not a list or a group: check the line's brackets");
    }
    keys.push_back(k->kind == YamlNode::Kind::kNull ? std::string() : k->value);
  }
  // A loop of its own, because seen holds views into keys: the strings must stay where they are
  // from the first entry on.
  for (size_t i = 0; i < keys.size(); ++i) {
    auto [it, fresh] = seen.emplace(keys[i], n.pairs[i].first->line);
    if (!fresh) {
      YamlProblem p;
      p.kind = YamlProblem::Kind::kRepeatedKey;
      p.line = n.pairs[i].first->line;
      p.path = keys[i];
      p.what = fmt::format("is given twice (first on line {}): keep one", it->second);
      return MakeError(std::move(p));
    }
  }
  return {};
}

Result<Json> YamlToJson(const YamlNode& n) {
  // Goes as deep as the tree, whose height ParseYAML has bounded. Each level adds its key or index
  // to an error from below, so a bad value is reported with its path from the top.
  switch (n.kind) {
    case YamlNode::Kind::kNull:
      return Json(nullptr);
    case YamlNode::Kind::kSequence: {
      Json arr = Json::array();
      for (size_t i = 0; i < n.items.size(); ++i) {
        auto v = YamlToJson(*n.items[i]);
        if (!v) return std::unexpected(Inside(v.error(), fmt::format("[{}]", i)));
        arr.push_back(std::move(*v));
      }
      return arr;
    }
    case YamlNode::Kind::kMapping: {
      std::vector<std::string> keys;
      if (Error err = YamlCheckMapKeys(n, keys)) return std::unexpected(err);
      Json obj = Json::object();
      for (size_t i = 0; i < keys.size(); ++i) {
        auto v = YamlToJson(*n.pairs[i].second);
        if (!v) return std::unexpected(Inside(v.error(), keys[i]));
        obj[keys[i]] = std::move(*v);
      }
      return obj;
    }
    case YamlNode::Kind::kScalar:
      break;
  }
  switch (n.Resolve()) {
    case YamlScalarKind::kNull:
      return Json(nullptr);
    case YamlScalarKind::kBool: {
      bool b = false;
      if (Error err = YamlReadBool(n, b)) return std::unexpected(err);
      return Json(b);
    }
    case YamlScalarKind::kInt: {
      // Tried from narrow to wide: up to 9223372036854775807 the number fits int64, up to
      // 18446744073709551615 uint64. Beyond that, as with 20000000000000000000, it becomes a
      // double and may lose digits.
      int64_t i = 0;
      if (ParseCoreInt(n.value, i)) return Json(i);
      uint64_t u = 0;
      if (ParseCoreUint(n.value, u)) return Json(u);
      double d = 0;
      if (ParseCoreFloat(n.value, d)) return Json(d);
      return std::unexpected(YamlKindError(n, "int"));
    }
    case YamlScalarKind::kFloat: {
      double d = 0;
      if (!ParseCoreFloat(n.value, d)) return std::unexpected(YamlKindError(n, "float64"));
      return Json(d);
    }
    case YamlScalarKind::kString:
      break;
  }
  return Json(n.value);
}

YamlCodec<Json> YamlAnyCodec() {
  auto shape = std::make_shared<YamlShape>();
  shape->typeName = "any";
  return YamlCodec<Json>(
      [](const YamlNode& n, Json& out) -> Error {
        // A null is stored as Json null here, where the scalar readers would skip it. out is
        // assigned after the whole value has been converted, so an error leaves it alone.
        auto v = YamlToJson(n);
        if (!v) return v.error();
        out = std::move(*v);
        return {};
      },
      std::move(shape));
}

// ---------------------------------------------------------------- Codecs

namespace detail {

namespace {

// A core is const once made, so several codecs can hold the same one.
YamlCodecCorePtr MakeCore(std::function<Error(const YamlNode&, void*)> decode, YamlShapePtr shape) {
  return std::make_shared<const YamlCodecCore>(YamlCodecCore{std::move(decode), std::move(shape)});
}

// Whole numbers of every width go through 64 bits; the value is read and
// written at the field's own width and signedness.
template <class I>
Error OutOfRange(const YamlNode& n) {
  return YamlErrorAt(n, fmt::format("wants a whole number from {} to {}, not {}", std::numeric_limits<I>::min(),
                                    std::numeric_limits<I>::max(), Quote(n.value)));
}

template <class I>
Error DecodeInteger(const YamlNode& n, void* out, const std::string& name) {
  I field;
  std::memcpy(&field, out, sizeof(I));
  if constexpr (std::is_signed_v<I>) {
    // Starts from the field's own value: on a null YamlReadInt leaves v alone, and the same number
    // is written back.
    int64_t v = field;
    if (Error err = YamlReadInt(n, v, name)) return err;
    // 300 for an int8_t passes the 64-bit reader and is caught here, with the range -128 to 127 in
    // the message. Without the test the cast would store another number.
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return OutOfRange<I>(n);
    field = static_cast<I>(v);
  } else {
    uint64_t v = field;
    if (Error err = YamlReadUint(n, v, name)) {
      int64_t negative = 0;
      // For an unsigned field, -5 fails in YamlReadUint with the words "wants a whole number",
      // though it is one. When the text reads as a signed integer, the range is reported instead.
      if (n.kind == YamlNode::Kind::kScalar && n.Resolve() == YamlScalarKind::kInt && ParseCoreInt(n.value, negative)) {
        return OutOfRange<I>(n);
      }
      return err;
    }
    if (v > std::numeric_limits<I>::max()) return OutOfRange<I>(n);
    field = static_cast<I>(v);
  }
  std::memcpy(out, &field, sizeof(I));
  return {};
}

template <class I>
YamlCodecCorePtr IntegerCore(std::string name) {
  // The shape takes its copy of the name before the lambda's capture moves the name away.
  YamlShapePtr shape = YamlScalarShape(name);
  return MakeCore([name = std::move(name)](const YamlNode& n, void* out) { return DecodeInteger<I>(n, out, name); },
                  std::move(shape));
}

template <class F>
YamlCodecCorePtr FloatCore(std::string name) {
  YamlShapePtr shape = YamlScalarShape(name);
  return MakeCore(
      [name = std::move(name)](const YamlNode& n, void* out) -> Error {
        F& field = *static_cast<F*>(out);
        // As with integers, v starts from the field so that a null writes the old value back.
        double v = field;
        if (Error err = YamlReadFloat(n, v, name)) return err;
        field = static_cast<F>(v);
        return {};
      },
      std::move(shape));
}

// Decodes a sequence or mapping into a new container, then moves it into
// the field, so a failing item leaves the field as it was.
class Made {
 public:
  // The destructor returns the container through ops.destroy on success and on error alike.
  // Copying is deleted because two owners would destroy it twice. The ops are held by reference
  // and must outlive the object.
  explicit Made(const YamlContainerOps& ops) : ops_(ops), c_(ops.make()) {}
  ~Made() { ops_.destroy(c_); }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  void* Get() const { return c_; }

 private:
  const YamlContainerOps& ops_;
  void* c_;
};

}  // namespace

YamlCodecCorePtr YamlStringCore() {
  // Built on the first call and shared from then on. The language makes the start of a local
  // static thread-safe, and the lambda keeps no state.
  static const YamlCodecCorePtr core =
      MakeCore([](const YamlNode& n, void* out) { return YamlReadString(n, *static_cast<std::string*>(out)); },
               YamlScalarShape("string"));
  return core;
}

YamlCodecCorePtr YamlBoolCore() {
  static const YamlCodecCorePtr core =
      MakeCore([](const YamlNode& n, void* out) { return YamlReadBool(n, *static_cast<bool*>(out)); },
               YamlScalarShape("bool"));
  return core;
}

YamlCodecCorePtr YamlIntegerCore(std::string type_name, size_t bytes, bool is_signed) {
  // The width and sign choose the code, and the name serves the shape and the messages. This way
  // one field type can have different widths on different platforms.
  switch (bytes) {
    case 1:
      return is_signed ? IntegerCore<int8_t>(std::move(type_name)) : IntegerCore<uint8_t>(std::move(type_name));
    case 2:
      return is_signed ? IntegerCore<int16_t>(std::move(type_name)) : IntegerCore<uint16_t>(std::move(type_name));
    case 4:
      return is_signed ? IntegerCore<int32_t>(std::move(type_name)) : IntegerCore<uint32_t>(std::move(type_name));
    default:
      return is_signed ? IntegerCore<int64_t>(std::move(type_name)) : IntegerCore<uint64_t>(std::move(type_name));
  }
}

YamlCodecCorePtr YamlFloatCore(size_t bytes) {
  return bytes == sizeof(float) ? FloatCore<float>("float32") : FloatCore<double>("float64");
}

YamlCodecCorePtr YamlDurationCore() {
  static const YamlCodecCorePtr core =
      MakeCore([](const YamlNode& n, void* out) { return YamlReadDuration(n, *static_cast<Duration*>(out)); },
               YamlScalarShape("duration"));
  return core;
}

YamlCodecCorePtr YamlOptionalCore(YamlCodecCorePtr item, const YamlContainerOps& ops) {
  // Read before item is moved into the lambda below.
  YamlShapePtr shape = item->shape;
  // Only a scalar's shape is copied: records are known by their shape's
  // address (their secret keys, for one).
  if (shape && shape->kind == YamlShape::Kind::kScalar && !shape->optional) {
    // The copy is marked, not the original, since that shape also belongs to the item's own codec,
    // where the value isn't optional.
    auto marked = std::make_shared<YamlShape>(*shape);
    marked->optional = true;
    shape = std::move(marked);
  }
  return MakeCore(
      [item = std::move(item), &ops](const YamlNode& n, void* out) -> Error {
        // Handled before the item's codec is asked: a scalar codec takes a null as "leave it",
        // while for an optional it means no value.
        if (n.kind == YamlNode::Kind::kNull) {
          ops.clear(out);
          return {};
        }
        Made made(ops);
        // ops.add gives the address to decode into. The field is touched by assign alone, after
        // the item has succeeded.
        if (Error err = item->decode(n, ops.add(made.Get(), std::string()))) return err;
        ops.assign(out, made.Get());
        return {};
      },
      std::move(shape));
}

YamlCodecCorePtr YamlListCore(YamlCodecCorePtr item, const YamlContainerOps& ops) {
  // The lambda keeps a reference to ops, so they must live as long as the codec. A null empties
  // the list, while a key that isn't in the text never reaches this code and leaves the field as
  // it was.
  YamlShapePtr shape = YamlListShape(item->shape);
  return MakeCore(
      [item = std::move(item), &ops, name = shape->typeName](const YamlNode& n, void* out) -> Error {
        if (n.kind == YamlNode::Kind::kNull) {
          ops.clear(out);
          return {};
        }
        if (n.kind != YamlNode::Kind::kSequence) return YamlKindError(n, name);
        Made made(ops);
        ops.reserve(made.Get(), n.items.size());
        static const std::string no_key;
        for (size_t i = 0; i < n.items.size(); ++i) {
          // The address from ops.add is used at once, so it doesn't matter if the next add moves
          // the items.
          if (Error err = item->decode(*n.items[i], ops.add(made.Get(), no_key))) {
            return Inside(std::move(err), fmt::format("[{}]", i));
          }
        }
        ops.assign(out, made.Get());
        return {};
      },
      shape);
}

YamlCodecCorePtr YamlMapCore(YamlCodecCorePtr item, const YamlContainerOps& ops) {
  YamlShapePtr shape = YamlMapShape(item->shape);
  return MakeCore(
      [item = std::move(item), &ops, name = shape->typeName](const YamlNode& n, void* out) -> Error {
        if (n.kind == YamlNode::Kind::kNull) {
          ops.clear(out);
          return {};
        }
        if (n.kind != YamlNode::Kind::kMapping) return YamlKindError(n, name);
        std::vector<std::string> keys;
        // Repeated keys are refused before the container is made, so each add below brings a new
        // name.
        if (Error err = YamlCheckMapKeys(n, keys)) return err;
        Made made(ops);
        for (size_t i = 0; i < n.pairs.size(); ++i) {
          if (Error err = item->decode(*n.pairs[i].second, ops.add(made.Get(), keys[i]))) {
            return Inside(std::move(err), keys[i]);
          }
        }
        ops.assign(out, made.Get());
        return {};
      },
      shape);
}

// The type behind a record codec. fields and shape->fields grow together and share their
// positions, and index leads from a key to that position; YamlAddField keeps the three in step.
struct YamlRecordCore {
  struct Field {
    YamlCodecCorePtr codec;
    YamlMemberAtFn at;
    YamlMemberPtr member;
  };
  std::shared_ptr<YamlShape> shape;
  std::string words;  // what people call the record, for messages; may be empty
  std::vector<Field> fields;
  std::unordered_map<std::string, size_t> index;
};

std::shared_ptr<YamlRecordCore> YamlNewRecord(std::string type_name, std::string words) {
  auto r = std::make_shared<YamlRecordCore>();
  r->words = std::move(words);
  r->shape = std::make_shared<YamlShape>();
  r->shape->kind = YamlShape::Kind::kRecord;
  r->shape->typeName = std::move(type_name);
  return r;
}

void YamlAddField(YamlRecordCore& record, std::string key, YamlCodecCorePtr codec, YamlMemberAtFn at,
                  const YamlMemberPtr& member) {
  // The codec's shape is read first, because the codec itself is moved into the field two lines
  // on.
  record.shape->fields.emplace_back(key, codec->shape);
  // The size before push_back is the position the new field will have.
  record.index[key] = record.fields.size();
  record.fields.push_back({std::move(codec), at, member});
}

YamlCodecCorePtr YamlRecordCodec(const std::shared_ptr<const YamlRecordCore>& record) {
  // The lambda shares the record and looks fields up at each call, so a field added after the
  // codec was made is still found.
  return MakeCore(
      [record](const YamlNode& n, void* out) -> Error {
        if (n.kind == YamlNode::Kind::kNull) return {};
        if (n.kind != YamlNode::Kind::kMapping) return YamlKindError(n, record->shape->typeName);
        std::vector<std::string> keys;
        if (Error err = YamlCheckMapKeys(n, keys)) return err;
        // Walks the keys of the text, not the fields, so a field that isn't named keeps its value.
        // Members are decoded in place: when a key fails, the ones before it have already been
        // written.
        for (size_t i = 0; i < n.pairs.size(); ++i) {
          auto it = record->index.find(keys[i]);
          if (it == record->index.end()) {
            YamlProblem p;
            p.kind = YamlProblem::Kind::kUnknownKey;
            p.line = n.pairs[i].first->line;
            p.path = keys[i];
            // When the record has words of its own, the message names the key alone. The path
            // still grows on the way up and stays in the problem for callers.
            p.keyOnly = !record->words.empty();
            for (const auto& [key, shape] : record->shape->fields) p.keys.push_back(key);
            p.nearest = Closest(keys[i], p.keys);
            p.what = record->words.empty() ? "is not a key Tovanel knows" : "is not a key of " + record->words;
            if (!p.nearest.empty()) p.what += ": did you mean " + p.nearest + "?";
            return MakeError(std::move(p));
          }
          const YamlRecordCore::Field& f = record->fields[it->second];
          // f.at turns the record's address into the member's, and the field's codec writes there.
          if (Error err = f.codec->decode(*n.pairs[i].second, f.at(out, f.member))) {
            return Inside(std::move(err), keys[i]);
          }
        }
        return {};
      },
      record->shape);
}

}  // namespace detail

Result<Json> DecodeYAMLValue(std::string_view text) {
  auto root = ParseYAML(text);
  if (!root) {
    // A text without a document counts as null here, not as an error.
    if (root.error() == ErrNoDocument) return Json(nullptr);
    return std::unexpected(root.error());
  }
  return YamlToJson(**root);
}

// ---------------------------------------------------------------- Writing

namespace {

// ResolvePlain takes these words for strings, but YAML 1.1 names them as booleans. Lower-casing
// covers NO and On as well.
bool IsOldBool(std::string_view s) {
  std::string l = ToLower(s);
  return l == "y" || l == "n" || l == "yes" || l == "no" || l == "on" || l == "off";
}

bool IsDecOrUnderscore(char c) { return IsDec(c) || c == '_'; }

// Numbers as YAML 1.1 readers take them (1_000, 0777, 0b101, 1:30, 1.),
// which other tools may still apply to the file.
bool IsOldNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (HasPrefix(s, "0b")) return AllOf(s.substr(2), [](char c) { return c == '0' || c == '1' || c == '_'; });
  if (HasPrefix(s, "0x")) return AllOf(s.substr(2), [](char c) { return IsHexDigit(c) || c == '_'; });
  if (AllOf(s, IsDecOrUnderscore)) return true;
  // Sexagesimal: 1:30, 190:20:30.15.
  if (IsDec(s[0]) && s.find(':') != std::string_view::npos) {
    // 1:30 is 90 in base 60. The first part may have many digits and the later ones have one or
    // two, so 1:300 isn't a number. A fraction may follow the last part only.
    std::string_view rest = s;
    size_t colon = rest.find(':');
    if (!AllOf(rest.substr(0, colon), IsDecOrUnderscore)) return false;
    rest.remove_prefix(colon + 1);
    while (true) {
      size_t next = rest.find(':');
      std::string_view part = rest.substr(0, next);
      if (next == std::string_view::npos) {
        size_t dot = part.find('.');
        std::string_view digits = part.substr(0, dot);
        if (digits.empty() || digits.size() > 2 || !AllOf(digits, IsDec)) return false;
        if (dot != std::string_view::npos && !part.substr(dot + 1).empty() &&
            !AllOf(part.substr(dot + 1), IsDecOrUnderscore)) {
          return false;
        }
        return true;
      }
      if (part.empty() || part.size() > 2 || !AllOf(part, IsDec)) return false;
      rest.remove_prefix(next + 1);
    }
  }
  // 1.1 floats: ([0-9][0-9_]*)?\.[0-9_]*([eE][-+][0-9]+)?
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  // Either side of the dot may be empty, so "1_0." is a number. "1.2.3" isn't, because its
  // fraction holds another dot.
  std::string_view whole = s.substr(0, dot);
  if (!whole.empty() && !AllOf(whole, IsDecOrUnderscore)) return false;
  std::string_view frac = s.substr(dot + 1);
  size_t e = frac.find_first_of("eE");
  std::string_view fd = frac.substr(0, e);
  if (!fd.empty() && !AllOf(fd, IsDecOrUnderscore)) return false;
  if (e == std::string_view::npos) return true;
  std::string_view ex = frac.substr(e + 1);
  // The exponent needs its sign in this grammar: 1_0.5e+3 is a number and 1_0.5e3 isn't.
  if (ex.size() < 2 || (ex[0] != '-' && ex[0] != '+')) return false;
  return AllOf(ex.substr(1), IsDec);
}

bool LooksLikeDate(std::string_view s) {
  // The size test comes first and makes s[4] and s[5] valid to read. Some texts that aren't dates
  // pass too and are merely quoted.
  return s.size() >= 8 && AllOf(s.substr(0, 4), IsDec) && s[4] == '-' && IsDec(s[5]);
}

bool NeedsQuotes(std::string_view s) {
  // Has to come first, since the tests below read the first and last characters.
  if (s.empty()) return true;
  if (!ValidUTF8(s)) return true;
  // A text such as true, 12 or ~ would be read back as another kind, so quotes keep it a string.
  if (ResolvePlain(s) != YamlScalarKind::kString) return true;
  if (IsOldBool(s) || IsOldNumber(s) || LooksLikeDate(s)) return true;
  // The merge key and the default key of YAML 1.1.
  if (s == "<<" || s == "=") return true;
  // These have a meaning of their own at the start of a value. The dash also covers the document
  // marker ---; -x is quoted as well, though YAML would take it plain.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return true;
  if (HasPrefix(s, "...")) return true;
  // A reader drops the blanks around a plain scalar.
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (s.back() == ':') return true;
  // A colon or # matters here together with its blank: a:b and a#b stay plain.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    if (r.r < 0x20 || r.r == 0x7f) return true;
    if (r.r >= 0x80 && (!IsPrint(r.r) || r.r == 0xFEFF)) return true;
    i += r.len;
  }
  return false;
}

void AppendDoubleQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    bool bad = r.r == 0xFFFD && r.len == 1;
    std::string_view raw = s.substr(i, r.len);
    // Advanced before the switch, whose continue statements go straight to the next character.
    i += r.len;
    if (bad) {
      // YAML has no escape for a raw byte, as \xFF there means the character U+00FF. The
      // replacement character stands in for the byte.
      out += "\\uFFFD";
      continue;
    }
    switch (r.r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1b: out += "\\e"; continue;
      default: break;
    }
    if (r.r < 0x20 || r.r == 0x7f) {
      // Control characters without a short escape: 0x01 becomes \x01.
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(r.r));
    } else if (r.r >= 0x80 && (!IsPrint(r.r) || r.r == 0xFEFF)) {
      if (r.r <= 0xFFFF) {
        out += fmt::format("\\u{:04X}", static_cast<unsigned>(r.r));
      } else {
        out += fmt::format("\\U{:08X}", static_cast<unsigned>(r.r));
      }
    } else {
      out += raw;
    }
  }
  out += '"';
}

// YAML lets a plain key run to 1024 characters; a quoted key longer than
// this, with room to spare, is written as an explicit one.
constexpr size_t kLongestImplicitKey = 1000;

// Writes Json as block-style YAML into out_. Map and Seq hand each child to Value, which calls
// them again for nested blocks or Scalar for the rest, while depth counts the levels. The first
// error is kept in err_ and the walk goes on, so out_ is of use only when Top returns no error.
class YamlWriter {
 public:
  explicit YamlWriter(bool keep_order) : keep_order_(keep_order) {}

  Error Top(const Json& v, const YamlShape* shape) {
    if (IsBlockMap(v)) {
      Map(v, shape, 0, false, 0);
    } else if (IsBlockSeq(v)) {
      Seq(v, shape, 0, false, 0);
    } else {
      Scalar(v);
      out_ += '\n';
    }
    return err_;
  }
  std::string Take() { return std::move(out_); }

 private:
  // Empty maps and lists have no block form, so both tests turn them away and Scalar writes {} or
  // [].
  static bool IsBlockMap(const Json& v) { return v.is_object() && !v.empty(); }
  static bool IsBlockSeq(const Json& v) { return v.is_array() && !v.empty(); }

  bool Deep(int depth) {
    if (depth > kMaxHeight) {
      if (!err_) err_ = NewError("yaml: value nested too deep");
      return true;
    }
    return false;
  }

  void Indent(int n) { out_.append(static_cast<size_t>(n), ' '); }

  void Scalar(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; break;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: out_ += std::to_string(v.get<int64_t>()); break;
      case Json::value_t::number_unsigned: out_ += std::to_string(v.get<uint64_t>()); break;
      case Json::value_t::number_float: {
        double d = v.get<double>();
        // The spellings that IsNaN and IsInf accept, so these values come back as floats.
        if (std::isnan(d)) {
          out_ += ".nan";
        } else if (std::isinf(d)) {
          out_ += d > 0 ? ".inf" : "-.inf";
        } else {
          out_ += FormatFloat(d, 'g', 64);
        }
        break;
      }
      case Json::value_t::string: out_ += YamlQuote(v.get_ref<const std::string&>()); break;
      case Json::value_t::array: out_ += "[]"; break;
      case Json::value_t::object: out_ += "{}"; break;
      case Json::value_t::binary:
      case Json::value_t::discarded:
        if (!err_) err_ = NewError("yaml: unsupported value");
        break;
    }
  }

  // The value after "key:" or "- ": nested blocks go on the following lines
  // (a map in a list item starts on the item's line).
  void Value(const Json& v, const YamlShape* shape, int indent, bool after_dash, int depth) {
    // For {"a": [{"b": 1, "c": 2}]} the line a: ends first. Seq then writes two spaces and a dash,
    // and Map goes on in that line with b: 1; c: 2 follows at indent 4, right under b.
    if (IsBlockMap(v)) {
      if (!after_dash) out_ += '\n';
      Map(v, shape, indent, after_dash, depth + 1);
    } else if (IsBlockSeq(v)) {
      if (!after_dash) out_ += '\n';
      Seq(v, shape, indent, after_dash, depth + 1);
    } else {
      if (!after_dash) out_ += ' ';
      Scalar(v);
      out_ += '\n';
    }
  }

  void Map(const Json& v, const YamlShape* shape, int indent, bool first_inline, int depth) {
    if (Deep(depth)) return;
    std::vector<std::pair<const std::string*, const Json*>> entries;
    // Pointers into v, which doesn't change while they are in use, so sorting moves no Json
    // values.
    for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    const bool record = shape != nullptr && shape->kind == YamlShape::Kind::kRecord;
    if (record) {
      // Known keys rank by their place in the shape, and unknown ones share the rank after the
      // last and go by name. With fields host and port, the keys zeta, port, alpha, host come out
      // as host, port, alpha, zeta.
      auto rank = [&](const std::string* k) {
        int i = shape->FieldIndex(*k);
        return i < 0 ? static_cast<int>(shape->fields.size()) : i;
      };
      std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        int ra = rank(a.first), rb = rank(b.first);
        if (ra != rb) return ra < rb;
        return ra == static_cast<int>(shape->fields.size()) && *a.first < *b.first;
      });
    } else if (!keep_order_) {
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    bool first = true;
    for (const auto& [k, val] : entries) {
      // The first entry after a dash already stands in its column.
      if (!(first && first_inline)) Indent(indent);
      first = false;
      std::string key = YamlQuote(*k);
      // The size counts bytes, which are at least as many as the characters YAML limits. The key
      // gets a line of its own after the ?, and the colon starts the next line at the same indent.
      if (key.size() > kLongestImplicitKey) {
        out_ += "? ";
        out_ += key;
        out_ += '\n';
        Indent(indent);
      } else {
        out_ += key;
      }
      out_ += ':';
      // Stays null for a key the shape doesn't know, and the value is then written without a
      // shape.
      const YamlShape* child = nullptr;
      if (record) {
        int i = shape->FieldIndex(*k);
        if (i >= 0) child = shape->fields[static_cast<size_t>(i)].second.get();
      } else if (shape != nullptr && shape->kind == YamlShape::Kind::kMap) {
        child = shape->elem.get();
      }
      Value(*val, child, indent + 2, false, depth);
    }
  }

  void Seq(const Json& v, const YamlShape* shape, int indent, bool first_inline, int depth) {
    if (Deep(depth)) return;
    const YamlShape* child =
        shape != nullptr && shape->kind == YamlShape::Kind::kList ? shape->elem.get() : nullptr;
    bool first = true;
    for (const auto& item : v) {
      if (!(first && first_inline)) Indent(indent);
      first = false;
      out_ += "- ";
      // Two columns on is where the text after the dash begins, so the later lines of a nested map
      // or list line up there.
      Value(item, child, indent + 2, true, depth);
    }
  }

  bool keep_order_;
  std::string out_;
  Error err_;
};

}  // namespace

// Serves keys and string values alike. Text goes out plain when NeedsQuotes finds no reason
// against it, else in double quotes, which can escape what a plain text can't hold.
std::string YamlQuote(std::string_view s) {
  std::string out;
  if (NeedsQuotes(s)) {
    AppendDoubleQuoted(out, s);
  } else {
    out = s;
  }
  return out;
}

Result<std::string> EncodeYAML(const Json& v, const YamlShapePtr& shape) {
  // Without a shape there is no field order to follow, so the order in which Json gives the keys
  // is kept.
  YamlWriter w(shape == nullptr);
  // Checked before Take, so a half-written text is never returned.
  if (Error err = w.Top(v, shape.get())) return std::unexpected(err);
  return w.Take();
}

}  // namespace tovanel::base
