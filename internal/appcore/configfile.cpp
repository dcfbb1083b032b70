#include "internal/appcore/configfile.h"

#include <re2/re2.h>

#include <string>

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

// The two patterns are written as the configuration's authors meant them:
// "\s" is any Unicode white space, "\d" any decimal digit (one of another
// script matches and then fails to read as a number), and "." stops at every
// line end, a carriage return included, so a file with CRLF line ends has no
// block form.
#define TOVANEL_WS R"(\t\n\f\r\x0B\p{Z}\x{85})"
#define TOVANEL_DOT R"([^\n\r\x0B\f\x{85}\x{2028}\x{2029}])"
constexpr const char* kFlow = R"((?m)^admin:[ \t]*\{[^}]*listen:[ \t]*"?[^")" TOVANEL_WS R"(,}]*:(\p{Nd}+))";
constexpr const char* kBlock = R"((?m)^admin:[ \t]*(?:#)" TOVANEL_DOT R"(*)?\n(?:(?:[ \t]+)" TOVANEL_DOT
                               R"(*|[ \t]*)\n)*?[ \t]+listen:[ \t]*"?[^")" TOVANEL_WS R"(#]*:(\p{Nd}+))";
#undef TOVANEL_WS
#undef TOVANEL_DOT

}  // namespace

std::optional<int64_t> ConfigFile::AdminPort(std::string_view text) {
  for (const char* pattern : {kFlow, kBlock}) {
    RE2 re(pattern);
    if (!re.ok()) continue;
    std::string digits;
    if (!RE2::PartialMatch(text, re, &digits)) continue;
    if (digits.empty()) return std::nullopt;
    auto n = base::ParseInt(digits);
    if (!n || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return *n;
  }
  return std::nullopt;
}

}  // namespace tovanel::appcore
