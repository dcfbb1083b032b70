// Render: a small, closed Markdown dialect to HTML that cannot carry
// markup of its own. The whole text is escaped before any tag is added, so
// the only tags that can come out are the ones written here.
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/html.h"
#include "internal/base/text.h"
#include "internal/releases/patterns.h"
#include "internal/releases/releases.h"

namespace tovanel::releases {

namespace detail {

re2::RE2::Options ByteOptions() {
  // Byte semantics: every special character of these patterns is ASCII, so
  // valid UTF-8 reads the same either way, and invalid bytes are simply
  // bytes that match no class they are not in.
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

std::string Unescape(std::string_view s) {
  // One pass, so "&amp;lt;" gives "&lt;" and never "<".
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (const auto& [name, c] : kEntities) {
        if (s.substr(i, name.size()) == name) {
          out += c;
          i += name.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// Copies text into the result with fn's answer in place of each match, left to right; an answer is
// not searched again. Element 0 of what fn gets is the whole match, and the pieces point into
// text.
std::string ReplaceEach(std::string_view text, const re2::RE2& re,
                        const std::function<std::string(std::span<const re2::StringPiece>)>& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<size_t>(n));
  std::string out;
  size_t pos = 0;
  const re2::StringPiece whole(text.data(), text.size());
  // The search starts at pos but still sees the whole text, so ^ matches only at the true start
  // and not wherever a search resumes.
  while (pos <= text.size() && re.Match(whole, pos, text.size(), re2::RE2::UNANCHORED, m.data(), n)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    const size_t end = start + m[0].size();
    out.append(text.substr(pos, start - pos));
    out += fn(m);
    if (end == start) {
      // An empty match: keep the next byte and look on after it.
      if (end < text.size()) out += text[end];
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  // After an empty match at the very end pos is size + 1, where substr would throw.
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// A group that took no part in the match has null data and gives an empty view, so Inline can join
// both alternatives of Strong() without asking which one matched.
std::string_view Group(std::span<const re2::StringPiece> m, size_t i) {
  if (i >= m.size() || m[i].data() == nullptr) return {};
  return std::string_view(m[i].data(), m[i].size());
}

}  // namespace detail

namespace {

using detail::Group;

const re2::RE2& BulletLine() {
  static const re2::RE2 re(R"(^[-*+]\s+(.*)$)", detail::ByteOptions());
  return re;
}
// The number is not captured, and Render writes a plain ol tag, so a list that starts at "7."
// shows from 1.
const re2::RE2& NumberedLine() {
  static const re2::RE2 re(R"(^\d+[.)]\s+(.*)$)", detail::ByteOptions());
  return re;
}
const re2::RE2& CodeSpan() {
  static const re2::RE2 re("`([^`]+)`", detail::ByteOptions());
  return re;
}
const re2::RE2& Link() {
  static const re2::RE2 re(R"(\[([^\]]+)\]\(([^)\s]+)\))", detail::ByteOptions());
  return re;
}
const re2::RE2& SafeTarget() {
  static const re2::RE2 re(R"(^(https://[^\s"'<>]+|#[a-z][a-z0-9/_-]*)$)", detail::ByteOptions());
  return re;
}
// The text must touch its markers, so "** a **" does not match, and the lazy .*? stops at the
// nearest closing marker: "**a** b **c**" is two matches.
const re2::RE2& Strong() {
  static const re2::RE2 re(R"(\*\*(\S(?:.*?\S)?)\*\*|__(\S(?:.*?\S)?)__)", detail::ByteOptions());
  return re;
}
const re2::RE2& Emphasis() {
  static const re2::RE2 re(R"(\*(\S(?:.*?\S)?)\*)", detail::ByteOptions());
  return re;
}
// A marker beside a word character does not count, so snake_case_name stays whole. The neighbours
// are part of the match, so the callback must write groups 1 and 3 back.
const re2::RE2& UnderscoreEmphasis() {
  static const re2::RE2 re(R"((^|[^\w])_(\S(?:.*?\S)?)_([^\w]|$))", detail::ByteOptions());
  return re;
}

// The closing NUL keeps number 1 from being found inside number 10. The string must come through
// EscapeHTML unchanged for Inline to find it again.
std::string Placeholder(size_t i) {
  std::string p(1, '\0');
  p += std::to_string(i);
  p += '\0';
  return p;
}

// One paragraph's or list item's text.
std::string Inline(std::string_view text) {
  std::vector<std::string> spans;
  // Code goes first: its raw text is escaped once and parked in spans, so the stars in "`a*b*c`"
  // are not read as emphasis.
  std::string s = detail::ReplaceEach(text, CodeSpan(), [&](std::span<const re2::StringPiece> m) {
    spans.push_back("<code>" + base::EscapeHTML(Group(m, 1)) + "</code>");
    return Placeholder(spans.size() - 1);
  });
  // Has to come before the steps that add tags, or those tags would be escaped too.
  s = base::EscapeHTML(s);
  s = detail::ReplaceEach(s, Link(), [](std::span<const re2::StringPiece> m) {
    // The target is escaped by now, so a quote in it reads "&#34;" and would get past the
    // pattern's ban. It is checked raw and escaped again for the attribute, which also keeps "&"
    // from ending up as "&amp;amp;".
    std::string target = detail::Unescape(Group(m, 2));
    std::string label(Group(m, 1));
    if (!re2::RE2::FullMatch(target, SafeTarget())) return label;
    return "<a href=\"" + base::EscapeHTML(target) + "\">" + label + "</a>";
  });
  // Has to precede Emphasis(), which on "**a**" would match "**a*", take "*a" as its text and
  // leave a star over.
  s = detail::ReplaceEach(s, Strong(), [](std::span<const re2::StringPiece> m) {
    return "<strong>" + std::string(Group(m, 1)) + std::string(Group(m, 2)) + "</strong>";
  });
  s = detail::ReplaceEach(s, Emphasis(), [](std::span<const re2::StringPiece> m) {
    return "<em>" + std::string(Group(m, 1)) + "</em>";
  });
  s = detail::ReplaceEach(s, UnderscoreEmphasis(), [](std::span<const re2::StringPiece> m) {
    return std::string(Group(m, 1)) + "<em>" + std::string(Group(m, 2)) + "</em>" + std::string(Group(m, 3));
  });
  // Code comes back last, out of the patterns' reach. A placeholder may be gone, dropped with a
  // refused link target; its span is then skipped.
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string p = Placeholder(i);
    if (size_t at = s.find(p); at != std::string::npos) s.replace(at, p.size(), spans[i]);
  }
  return s;
}

// The text of a list line and its list's tag; false for any other line.
bool ListItem(std::string_view line, std::string& text, std::string& kind) {
  re2::StringPiece item;
  if (re2::RE2::FullMatch(line, BulletLine(), &item)) {
    kind = "ul";
  } else if (re2::RE2::FullMatch(line, NumberedLine(), &item)) {
    kind = "ol";
  } else {
    return false;
  }
  text.assign(item.data(), item.size());
  return true;
}

}  // namespace

// Reads line by line with a paragraph or a list open, never both: a list line ends the paragraph,
// and a plain line joins an open list's last item. Inline runs only when a block closes, so
// emphasis may span lines.
std::string Render(std::string_view markdown) {
  std::string out;
  std::vector<std::string> para;
  std::string list_kind;  // "" while no list is open
  std::vector<std::string> items;

  auto end_para = [&] {
    if (para.empty()) return;
    std::string joined;
    for (size_t i = 0; i < para.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += para[i];
    }
    out += "<p>" + Inline(joined) + "</p>";
    para.clear();
  };
  auto end_list = [&] {
    if (list_kind.empty()) return;
    out += "<" + list_kind + ">";
    for (const auto& it : items) out += "<li>" + Inline(it) + "</li>";
    out += "</" + list_kind + ">";
    list_kind.clear();
    items.clear();
  };

  size_t pos = 0;
  while (pos <= markdown.size()) {
    size_t nl = markdown.find('\n', pos);
    if (nl == std::string_view::npos) nl = markdown.size();
    std::string_view line = base::TrimSpaceUnicode(markdown.substr(pos, nl - pos));
    pos = nl + 1;

    if (line.empty()) {
      end_para();
      end_list();
      continue;
    }
    std::string text, kind;
    if (ListItem(line, text, kind)) {
      end_para();
      if (list_kind != kind) {
        end_list();
        list_kind = kind;
      }
      items.push_back(std::move(text));
      continue;
    }
    // An open list has at least one item, since list_kind is set just before the push above, so
    // back() is valid.
    if (!list_kind.empty()) {
      items.back() += ' ';
      items.back() += line;
    } else {
      para.emplace_back(line);
    }
  }
  end_para();
  end_list();
  return out;
}

}  // namespace tovanel::releases
