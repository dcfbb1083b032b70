/*
 * Turns request targets into decoded paths and queries, and decides which paths are clean enough
 * to be handled. ParseTarget splits before it decodes, so an escaped "?" or "#" stays part of the
 * path, and it keeps the raw path beside the decoded one. AnswerUncleanPath needs both forms: the
 * raw one shows escaped slashes, and the decoded one is compared with what CleanPath makes of it.
 * A path that would change is sent back through RedirectToPath, and CheckPath calls the next
 * handler only when nothing was answered.
 */
#include "internal/httpd/path.h"

#include <fmt/format.h>

#include "internal/base/slashpath.h"
#include "internal/base/text.h"

namespace tovanel::httpd {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

base::Result<std::string> Unescape(std::string_view s, bool plus_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape cut off by the end of the text counts as bad: -1 stands for the missing digit,
      // and substr clamps, so "/a%2" is reported as "%2".
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        std::string_view bad = s.substr(i, 3);
        return std::unexpected(base::Errorf("invalid URL escape {}", base::Quote(bad)));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Result<Target> ParseTarget(std::string_view target) {
  static const base::Error kInvalid = base::NewError("invalid target");
  if (target.empty()) return std::unexpected(kInvalid);
  Target t;
  if (target == "*") {
    t.Path = t.RawPath = "*";
    return t;
  }
  if (target[0] != '/') {
    // Absolute form: scheme "://" authority path.
    size_t i = 0;
    while (i < target.size() && IsSchemeChar(target[i], i == 0)) ++i;
    if (i == 0 || target.substr(i, 3) != "://") return std::unexpected(kInvalid);
    std::string scheme = base::ToLower(target.substr(0, i));
    if (scheme != "http" && scheme != "https") return std::unexpected(kInvalid);
    target.remove_prefix(i + 3);
    size_t slash = target.find_first_of("/?#");
    if (slash == std::string_view::npos) {
      target = "/";
    } else {
      target.remove_prefix(slash);
      if (target[0] != '/') return std::unexpected(kInvalid);
    }
  }
  // The fragment goes first, so a "?" after the "#" does not start a query: "/x#a?b" gives the
  // path "/x" and no query.
  if (size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  std::string_view raw = target;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    raw = target.substr(0, q);
    t.RawQuery = std::string(target.substr(q + 1));
  }
  auto path = Unescape(raw);
  if (!path) return std::unexpected(path.error());
  // Looked for after decoding, which also finds one sent as %00.
  if (path->find('\0') != std::string::npos) return std::unexpected(base::NewError("NUL in path"));
  t.Path = std::move(*path);
  t.RawPath = std::string(raw);
  return t;
}

std::string EscapePath(std::string_view path) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKeep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // Without the cast, a byte of 0x80 or above would be formatted as a negative number where
      // char is signed.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string CleanPath(std::string_view p) {
  // Cleaned as if rooted, so ".." never climbs above "/".
  // fmt rather than "/" + p: GCC 12 warns falsely (-Wrestrict) on a string
  // put behind a literal.
  std::string out = base::CleanSlashPath(p.empty() || p[0] != '/' ? fmt::format("/{}", p) : std::string(p));
  // The slash comes back only if p itself ended in one: "/a/b/./" gives "/a/b/", but "/a/b/."
  // gives "/a/b". The root already ends in one.
  if (!p.empty() && p.back() == '/' && out != "/") out.push_back('/');
  return out;
}

bool HasEncodedSlash(std::string_view raw_path) {
  for (size_t i = 0; i + 2 < raw_path.size(); ++i) {
    if (raw_path[i] == '%' && raw_path[i + 1] == '2' && (raw_path[i + 2] == 'f' || raw_path[i + 2] == 'F')) {
      return true;
    }
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    // Pairs are cut apart before they are decoded, so a %26 or %3D inside a name or value stays
    // data.
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    // Without a "=" the whole pair is the key and the value is empty: "flag" gives ("flag", "").
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

void RedirectToPath(ResponseWriter& w, const Request& r, std::string_view path) {
  std::string loc = EscapePath(path);
  if (!r.RawQuery.empty()) loc += "?" + r.RawQuery;
  Redirect(w, loc, 301);
}

bool AnswerUncleanPath(ResponseWriter& w, const Request& r) {
  // This check has to come first: "/m%2F..%2Fapi" decodes to "/m/../api", which the comparison
  // below would redirect to "/api" instead of refusing.
  if (HasEncodedSlash(r.RawPath)) {
    WriteError(w, "invalid path: encoded slash", 400);
    return true;
  }
  std::string clean = CleanPath(r.Path);
  if (clean == r.Path) return false;
  RedirectToPath(w, r, clean);
  return true;
}

Handler CheckPath(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    if (r.Path != "*" && AnswerUncleanPath(w, r)) return;
    next(w, r);
  };
}

std::string LoggedPath(std::string_view path) {
  // Each prefix ends in a slash, so "/phone/x" is not taken for "/p/". What follows the token is
  // kept: "/api/h/abc/do" becomes "/api/h/{token}/do".
  for (std::string_view prefix : {"/h/", "/api/h/", "/m/", "/api/me/", "/p/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    std::string out(prefix);
    out += "{token}";
    if (slash != std::string_view::npos) out += rest.substr(slash);
    return out;
  }
  return std::string(path);
}

}  // namespace tovanel::httpd
