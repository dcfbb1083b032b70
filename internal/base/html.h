#pragma once
// Text put into HTML, in an element or a quoted attribute: the five
// characters that could end either are replaced by their references.
//
//   base::EscapeHTML("<b>Tom's \"mix\" & more</b>")
//   // "&lt;b&gt;Tom&#39;s &#34;mix&#34; &amp; more&lt;/b&gt;"

#include <string>
#include <string_view>

namespace tovanel::base {

inline std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tovanel::base
