#pragma once
// The head of one HTTP/1.1 request as the tests' fake servers read it: the
// request line and the header fields, names lower-cased. Enough for fakes that
// check what a client sent; no folding, no validation beyond the line shape.

#include <map>
#include <string>
#include <string_view>

#include "internal/base/text.h"

namespace tovanel::testkit {

struct RequestHead {
  std::string Method;
  std::string Target;
  std::map<std::string, std::string> Headers;  // lower-case names; the first of a repeated name
};

// `head` is everything before the blank line that ends the head.
inline RequestHead ParseRequestHead(std::string_view head) {
  RequestHead h;
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  size_t sp = first.find(' ');
  h.Method = std::string(first.substr(0, sp));
  if (sp != std::string_view::npos) {
    size_t t0 = sp + 1;
    size_t last = first.rfind(' ');
    h.Target = std::string(first.substr(t0, last > t0 ? last - t0 : std::string_view::npos));
  }
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      h.Headers.emplace(base::ToLower(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1))));
    }
    pos = e + 2;
  }
  return h;
}

}  // namespace tovanel::testkit
